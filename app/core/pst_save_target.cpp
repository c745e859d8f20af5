#include "app/core/pst_save_target.h"

#include <unistd.h>

#include <filesystem>

#include "app/core/message_search.h"
#include "app/core/save_names.h"
#include "app/core/save_options.h"
#include "app/core/save_walk.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "storage/pst_class.h"
#include "writers/pst/pst_item_copy.h"

namespace qt {
namespace fs = std::filesystem;

std::u16string RecoveredStoreName(const std::string& sourcePath) {
    std::string stem = fs::path(sourcePath).stem().string();
    if (stem.empty()) stem = "Recovered";
    return Utf8ToUtf16(stem) + u" (recovered)";
}

PstSaveTarget::PstSaveTarget(PstClass& reader, const SaveOptions& options)
    : m_reader(reader), m_options(options), m_source(reader) {}

std::unique_ptr<PstSaveTarget> PstSaveTarget::Create(PstClass& reader, const SaveOptions& options,
                                                     std::u16string* error) {
    std::unique_ptr<PstSaveTarget> t(new PstSaveTarget(reader, options));
    const std::u16string name = RecoveredStoreName(options.sourcePath);
    int fd = -1;
    const fs::path path =
        CreateUniqueFile(options.destination, SafeComponent(name, ".pst", "Recovered"), ".pst", &fd);
    if (path.empty()) {
        *error = u"Failed to create the PST file in " + Utf8ToUtf16(options.destination) + u".";
        return nullptr;
    }
    t->m_path = path.string();
    t->m_sink = std::make_unique<pst::FileSink>(fd);
    t->m_writer = std::make_unique<pst::PstStoreWriter>(*t->m_sink, name);
    return t;
}

PstSaveTarget::~PstSaveTarget() {
    m_writer.reset();
    m_sink.reset();
    if (!m_finished && !m_path.empty()) ::unlink(m_path.c_str());
}

void PstSaveTarget::Fail(const std::exception& e) {
    if (!m_failed) m_error = Utf8ToUtf16(e.what());
    m_failed = true;
}

std::uint32_t PstSaveTarget::Folder(const std::vector<SavePathStep>& path, std::size_t first) {
    std::uint32_t at = m_writer->TopFolder();
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < path.size(); ++i) {
        keys.push_back(path[i].key);
        if (i < first) continue;
        auto found = m_folders.find(keys);
        if (found != m_folders.end()) {
            at = found->second;
            continue;
        }
        at = AddFolder(at, path[i]);
        m_folders.emplace(keys, at);
    }
    return at;
}

std::uint32_t PstSaveTarget::TopFolder() const { return m_writer->TopFolder(); }

std::uint32_t PstSaveTarget::AddFolder(std::uint32_t parent, const SavePathStep& step) {
    std::u16string containerClass;
    if (step.nodeIndex >= 0 && static_cast<std::uint64_t>(step.nodeIndex) < m_reader.m_nodes.size())
        containerClass =
            pst::SourceContainerClass(m_source, m_reader.m_nodes[static_cast<std::size_t>(step.nodeIndex)].m_nid);
    return m_writer->AddFolder(parent, step.name, containerClass);
}

PstSaveTarget::Result PstSaveTarget::Save(std::uint32_t folder, std::unique_ptr<SourceItem> item) {
    if (m_failed || !item) return Result::Failed;
    const std::uint64_t filetime = pst::SourceItemFileTime(*item);
    const std::int64_t when = filetime ? FileTimeToUnix(filetime) : kZeroDate;
    if (!PassesDateFilter(m_options, when)) return Result::Skipped;
    try {
        m_writer->AddMessage(folder, pst::CopyItem(std::move(*item), *m_writer));
    } catch (const std::exception& e) {
        Fail(e);
        return Result::Failed;
    }
    return Result::Written;
}

PstSaveTarget::Result PstSaveTarget::SaveNode(std::uint32_t folder, std::uint64_t nid) {
    return Save(folder, m_failed ? nullptr : m_source.Load(nid));
}

PstSaveTarget::Result PstSaveTarget::SaveDeepHit(std::uint32_t folder, std::uint64_t offset, std::uint32_t length) {
    return Save(folder, m_failed ? nullptr : m_source.LoadDeepHit(offset, length));
}

void PstSaveTarget::CloseFolder(std::uint32_t folder) {
    // The top takes the items of every job whose path ends above it (the
    // file's own item, the store's top): it is written at Finish.
    if (m_failed || folder == m_writer->TopFolder()) return;
    try {
        m_writer->CloseFolder(folder);
    } catch (const std::exception& e) {
        Fail(e);
    }
}

bool PstSaveTarget::Finish(std::u16string* error) {
    if (!m_failed) {
        try {
            m_writer->Finish();
            m_finished = true;
        } catch (const std::exception& e) {
            Fail(e);
        }
    }
    if (m_failed) {
        *error = u"The PST file could not be written (" + m_error + u"), so it was removed.";
        m_writer.reset();
        m_sink.reset();
        ::unlink(m_path.c_str());
        m_path.clear();
    }
    return m_finished;
}

}  // namespace qt
