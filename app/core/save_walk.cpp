#include "app/core/save_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>

#include "app/core/folder_tree_fill.h"
#include "app/core/message_search.h"
#include "app/core/pst_save_target.h"
#include "app/core/save_names.h"
#include "items/item_record.h"
#include "items/message_record.h"
#include "items/message_summary.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "platform/text.h"
#include "storage/pst_class.h"
#include "writers/text_output.h"
#include "writers/writer_files.h"

namespace qt {
namespace fs = std::filesystem;

bool IsListedItem(const std::u16string& nodeName, const std::u16string& messageClass) {
    return IsListedItemClass(messageClass) || nodeName == u"NID_TYPE_NORMAL_MESSAGE";
}

namespace {

// The node id of the store's folder tree top ("Top of Personal Folders").
constexpr std::uint64_t kIpmSubtreeNid = 0x8022;

// The date the filter goes by: delivery time, else creation time, else the
// zero date.
std::int64_t ItemDate(const ItemRecord& item) {
    if (item.m_pMessage) {
        if (auto t = FieldFileTime(item.m_pMessage->m_pMessageDeliveryTime)) return FileTimeToUnix(*t);
    }
    if (auto t = FieldFileTime(item.m_pCreationTime)) return FileTimeToUnix(*t);
    return kZeroDate;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    }
    return true;
}

std::string AddressOf(const std::u16string& sender) {
    std::size_t open = sender.rfind(u'<'), close = sender.rfind(u'>');
    if (open != std::u16string::npos && close != std::u16string::npos && close > open + 1) {
        return Utf16ToUtf8(sender.substr(open + 1, close - open - 1));
    }
    return {};
}

// Size of a regular file (0 for anything else, links included).
std::uint64_t FileSize(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size)
                                                                  : 0;
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string ReadAndRemove(const fs::path& path) {
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
            if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    ::unlink(path.c_str());
    return out;
}

// The file writers' kinds of output.
enum class Format { Eml, Vcf, Ics, Text };

const char* Extension(Format f) {
    switch (f) {
        case Format::Eml: return ".eml";
        case Format::Vcf: return ".vcf";
        case Format::Ics: return ".ics";
        case Format::Text: return ".txt";
    }
    return ".txt";
}

std::u16string Number(std::size_t n) { return U16(std::to_string(n)); }

class Walk {
public:
    Walk(PstClass& reader, const SaveOptions& options, const std::string& workFolder,
         const SaveCallbacks& callbacks)
        : m_reader(reader), m_options(options), m_work(workFolder), m_cb(callbacks) {}

    SaveCounts Run(const std::vector<SaveFolderJob>& jobs) {
        if (!HasWriter(m_options.type) || m_options.destination.empty()) return m_counts;
        if (m_options.type == kSavePst) {
            std::u16string error;
            m_pst = PstSaveTarget::Create(m_reader, m_options, &error);
            if (!m_pst) return Refuse(error);
        }
        m_total = CountItems(jobs);
        Progress();
        for (const SaveFolderJob& job : jobs) {
            if (!IsBusy() || (m_pst && m_pst->Failed())) break;
            SaveFolder(job);
        }
        m_counts.stopped = !IsBusy();
        if (m_pst) {
            std::u16string error;
            if (!m_pst->Finish(&error)) return Refuse(error);
            Log(u"Items saved to " + Utf8ToUtf16(m_pst->Path()) + u".");
        }
        return m_counts;
    }

private:
    // A save that leaves no file: nothing counts as saved.
    SaveCounts Refuse(const std::u16string& error) {
        Log(error);
        m_counts.written = m_counts.asText = m_counts.folders = 0;
        m_counts.error = error;
        return m_counts;
    }

    bool NodeValid(std::int64_t index) const {
        return index >= 0 && static_cast<std::uint64_t>(index) < m_reader.m_nodes.size();
    }

    // Calls fn with each child node of a folder in sibling order; a link out
    // of the list or back to a node already seen ends the chain.
    template <class Fn>
    void ForEachChild(std::int64_t folder, Fn&& fn) {
        if (!NodeValid(folder)) return;
        if (m_seen.size() != m_reader.m_nodes.size()) m_seen.assign(m_reader.m_nodes.size(), 0);
        if (++m_stamp == 0) {
            std::fill(m_seen.begin(), m_seen.end(), 0);
            m_stamp = 1;
        }
        m_seen[static_cast<std::size_t>(folder)] = m_stamp;
        std::int64_t index = m_reader.m_nodes[static_cast<std::size_t>(folder)].m_iFirstChild;
        while (NodeValid(index) && m_seen[static_cast<std::size_t>(index)] != m_stamp) {
            m_seen[static_cast<std::size_t>(index)] = m_stamp;
            const NodeRecord node = m_reader.m_nodes[static_cast<std::size_t>(index)];
            index = node.m_iNextSibling;
            if (!fn(node)) return;
        }
    }

    std::int64_t CountItems(const std::vector<SaveFolderJob>& jobs) {
        std::int64_t total = 0;
        for (const SaveFolderJob& job : jobs) {
            if (job.deepHits) {
                total += static_cast<std::int64_t>(m_reader.m_heapBlockHits.size());
            } else if (!job.path.empty()) {
                ForEachChild(job.path.back().nodeIndex, [&](const NodeRecord&) {
                    ++total;
                    return true;
                });
            }
        }
        return total;
    }

    void Progress() {
        if (m_cb.progress) m_cb.progress(m_done, m_total);
    }

    void Log(const std::u16string& line) {
        if (m_cb.log) m_cb.log(line);
    }

    // The store's top folder: the folder tree's "Top of ..." item right
    // below the file's own item.
    bool IsStoreTop(const SavePathStep& step) const {
        if (NodeValid(step.nodeIndex) &&
            m_reader.m_nodes[static_cast<std::size_t>(step.nodeIndex)].m_nid == kIpmSubtreeNid)
            return true;
        return StartsWithNoCase(step.name, u"Top of ");
    }

    // The folder of a tree path under the destination, made on first use.
    // Without the top, the file's own item and its "Top of ..." folder give
    // no folder: what lies below them starts at the destination.
    // A PST file is the store itself: the file's own item never becomes a
    // folder in it.
    std::size_t DroppedSteps(const std::vector<SavePathStep>& path) const {
        std::size_t dropped = 0;
        if ((m_options.withoutTopFolder || m_pst) && !path.empty()) {
            dropped = 1;
            if (m_options.withoutTopFolder && path.size() > 1 && IsStoreTop(path[1])) dropped = 2;
        }
        return dropped;
    }

    fs::path FolderFor(const std::vector<SavePathStep>& path) {
        const std::size_t dropped = DroppedSteps(path);
        fs::path at = m_options.destination;
        std::vector<std::uint64_t> keys;
        for (std::size_t i = 0; i < path.size(); ++i) {
            keys.push_back(path[i].key);
            if (i < dropped) continue;
            auto found = m_made.find(keys);
            if (found != m_made.end()) {
                at = found->second;
                continue;
            }
            fs::path made = CreateUniqueFolder(at, SafeComponent(path[i].name, "", "Folder"));
            if (made.empty()) return {};
            m_made.emplace(keys, made);
            at = made;
        }
        return at;
    }

    void SaveFolder(const SaveFolderJob& job) {
        if (job.path.empty()) return;
        const SavePathStep& last = job.path.back();
        if (!job.deepHits && !NodeValid(last.nodeIndex)) return;  // nothing behind the item
        fs::path folder = m_pst ? fs::path(".") : FolderFor(job.path);
        if (m_pst) m_pstFolder = m_pst->Folder(job.path, DroppedSteps(job.path));
        if (folder.empty()) {
            Log(u"Failed to create the folder for " + last.name + u".");
            ++m_counts.failed;
            return;
        }
        m_mboxFd = -1;
        if (m_options.type == kSaveMbox) {
            fs::path mbox = CreateUniqueFile(folder, SafeComponent(last.name, ".mbox", "Folder"), ".mbox", &m_mboxFd);
            if (mbox.empty()) {
                Log(u"Failed to create the mbox file for " + last.name + u".");
                ++m_counts.failed;
                return;
            }
        }
        const std::size_t writtenBefore = m_counts.written, failedBefore = m_counts.failed;
        if (job.deepHits) {
            SaveDeepHits(folder);
        } else {
            ForEachChild(last.nodeIndex, [&](const NodeRecord& node) {
                if (!IsBusy()) return false;
                SaveNode(folder, node);
                ++m_done;
                Progress();
                return true;
            });
        }
        if (m_mboxFd >= 0) {
            if (::close(m_mboxFd) != 0) ++m_counts.failed;
            m_mboxFd = -1;
        }
        if (m_pst) m_pst->CloseFolder(m_pstFolder);
        ++m_counts.folders;
        std::u16string line = last.name + u" folder saved: " + Number(m_counts.written - writtenBefore) + u" items";
        if (m_counts.failed > failedBefore)
            line += u", " + Number(m_counts.failed - failedBefore) + u" could not be saved";
        Log(line + u".");
    }

    void SaveNode(const fs::path& folder, const NodeRecord& node) {
        // The folder listing's rule: the listed classes first, the node's
        // name only for the others.
        const MessageSummary summary = *m_reader.ReadMessageSummary(node.m_nid);
        if (!IsListedItemClass(summary.m_messageClass) &&
            m_reader.GetFolderName(node.m_nid) != u"NID_TYPE_NORMAL_MESSAGE")
            return;
        if (summary.m_subject == u"unknown" || summary.m_messageClass.empty()) return;
        if (m_pst) return Count(m_pst->SaveNode(m_pstFolder, node.m_nid));
        SaveItem(folder, m_reader.ReadMessageWithEntryId(node.m_nid), summary, node.m_nid,
                 U16(std::to_string(node.m_nid)));
    }

    void SaveDeepHits(const fs::path& folder) {
        for (std::size_t i = 0; i < m_reader.m_heapBlockHits.size() && IsBusy(); ++i) {
            const HeapBlockHit hit = m_reader.m_heapBlockHits[i];
            ++m_done;
            Progress();
            const MessageSummary* read = m_reader.ReadMessageSummaryAt(hit.m_offset, hit.m_length);
            if (!read || !IsShownDeepHit(*read)) continue;
            const MessageSummary summary = *read;
            if (m_pst) {
                Count(m_pst->SaveDeepHit(m_pstFolder, hit.m_offset, hit.m_length));
                continue;
            }
            SaveItem(folder, m_reader.ReadMessageAtOffset(hit.m_offset, hit.m_length), summary, 0,
                     u"Item " + Number(i + 1));
        }
    }

    void Count(PstSaveTarget::Result result) {
        switch (result) {
            case PstSaveTarget::Result::Written: ++m_counts.written; break;
            case PstSaveTarget::Result::Skipped: ++m_counts.skipped; break;
            case PstSaveTarget::Result::Failed: ++m_counts.failed; break;
        }
    }

    // The format an item is written in.
    Format FormatOf(const ItemRecord& item) const {
        if (m_options.type != kSaveArchive) return Format::Eml;
        switch (item.m_kind) {
            case kItemContact: return Format::Vcf;
            case kItemAppointment: return Format::Ics;
            case kItemMail:
            case kItemReport: return Format::Eml;
            default: return Format::Text;
        }
    }

    void SaveItem(const fs::path& folder, std::unique_ptr<ItemRecord> item, const MessageSummary& summary,
                  std::uint64_t nid, const std::u16string& fallbackName) {
        if (!item) {
            ++m_counts.failed;
            return;
        }
        if (!PassesDateFilter(m_options, ItemDate(*item))) {
            ++m_counts.skipped;
            m_reader.FreeItemRecord(item);
            return;
        }
        bool ok = false;
        if (m_options.type == kSaveMbox) {
            ok = AppendMbox(*item, summary, nid);
        } else {
            std::u16string title = summary.m_subject;
            if (title.empty() || title == u"N/A") title = fallbackName;
            const std::string base = SafeComponent(title, ".eml", Utf16ToUtf8(fallbackName));
            const Format format = FormatOf(*item);
            ok = WriteFile(folder, base, format, *item, nid);
            if (!ok && format != Format::Text && WriteFile(folder, base, Format::Text, *item, nid)) {
                ok = true;
                ++m_counts.asText;
            }
        }
        m_reader.FreeItemRecord(item);
        if (ok)
            ++m_counts.written;
        else
            ++m_counts.failed;
    }

    // Writes the item to a new file base + extension (numbered when taken);
    // true when a file with content is there. A writer that makes nothing
    // leaves no empty file behind.
    bool WriteFile(const fs::path& folder, const std::string& base, Format format, ItemRecord& item,
                   std::uint64_t nid) {
        const char* extension = Extension(format);
        // The writers make the file themselves, new only: a taken name fails
        // and the next number is tried, so nothing is ever overwritten.
        NewFilesOnlyScope newOnly;
        for (int n = 1; n < 100000; ++n) {
            const fs::path path = folder / (base + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + extension);
            const std::u16string target = Utf8ToUtf16(path.string());
            std::u16string written = target;
            m_reader.m_nLastWriteResult = 0;
            switch (format) {
                case Format::Eml:
                    // A writer that cannot make the path picks a numbered name
                    // in the folder itself.
                    written = m_reader.SaveAsEml(&item, target, nid, 1, Utf8ToUtf16((folder / "").string()));
                    if (written.empty()) written = target;
                    break;
                case Format::Vcf: m_reader.SaveAsVcf(&item, target); break;
                case Format::Ics: m_reader.SaveAsIcs(&item, target); break;
                case Format::Text: m_reader.SaveBodyAsText(&item, target); break;
            }
            if (m_reader.m_nLastWriteResult == 1) {
                if (FileSize(path) > 0) return true;
                if (written != target) {
                    const fs::path other(Utf16ToUtf8(written));
                    return other.parent_path() == folder && FileSize(other) > 0;
                }
                ::unlink(path.c_str());  // written, but empty: leave nothing behind
                return false;
            }
            struct stat taken {};
            if (::lstat(path.c_str(), &taken) != 0) return false;  // failed for another reason
        }
        return false;
    }

    bool AppendMbox(ItemRecord& item, const MessageSummary& summary, std::uint64_t nid) {
        if (m_mboxFd < 0 || !item.m_pMessage || m_work.empty()) return false;
        int fd = -1;
        fs::path temp = CreateUniqueFile(m_work, "mbox-item", ".eml", &fd);
        if (temp.empty()) return false;
        ::close(fd);
        m_reader.SaveAsEml(&item, Utf8ToUtf16(temp.string()), nid, 1, Utf8ToUtf16((fs::path(m_work) / "").string()));
        std::string eml = ReadAndRemove(temp);
        if (eml.empty()) return false;
        // The mbox keeps the local line ends.
        std::string lf;
        lf.reserve(eml.size());
        for (std::size_t i = 0; i < eml.size(); ++i) {
            if (eml[i] == '\r' && i + 1 < eml.size() && eml[i + 1] == '\n') continue;
            lf += eml[i];
        }
        return WriteAll(m_mboxFd, MboxFromLine(AddressOf(summary.m_sender), ItemDate(item)) + MboxQuote(lf));
    }

    PstClass& m_reader;
    const SaveOptions& m_options;
    std::string m_work;
    const SaveCallbacks& m_cb;
    SaveCounts m_counts;
    std::int64_t m_done = 0, m_total = 0;
    std::map<std::vector<std::uint64_t>, fs::path> m_made;
    std::vector<std::uint32_t> m_seen;
    std::uint32_t m_stamp = 0;
    int m_mboxFd = -1;
    std::unique_ptr<PstSaveTarget> m_pst;
    std::uint32_t m_pstFolder = 0;
};

}  // namespace

SaveCounts RunSaveWalk(PstClass& reader, const std::vector<SaveFolderJob>& jobs, const SaveOptions& options,
                       const std::string& workFolder, const SaveCallbacks& callbacks) {
    Walk walk(reader, options, workFolder, callbacks);
    return walk.Run(jobs);
}

}  // namespace qt
