#include "app/core/save_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_set>

#include "app/core/message_search.h"
#include "app/core/save_names.h"
#include "app/core/save_options.h"
#include "items/item_record.h"
#include "items/message_record.h"
#include "items/message_summary.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt {
namespace fs = std::filesystem;

bool IsListedItem(const std::u16string& nodeName, const std::u16string& messageClass) {
    return nodeName == u"NID_TYPE_NORMAL_MESSAGE" || messageClass == u"IPM.Contact" ||
           messageClass == u"IPM.Note" || messageClass == u"IPM.DistList";
}

namespace {

std::optional<std::int64_t> FileTimeOf(const FieldBuffer& field) {
    if (!field || field->size() < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | (*field)[static_cast<std::size_t>(i)];
    return FileTimeToUnix(v);
}

// Delivery time, else creation time, else the zero date.
std::int64_t ItemDate(const ItemRecord& item) {
    if (item.m_pMessage) {
        if (auto t = FileTimeOf(item.m_pMessage->m_pMessageDeliveryTime)) return *t;
    }
    if (auto t = FileTimeOf(item.m_pCreationTime)) return *t;
    return kZeroDate;
}

bool StartsWithNoCase(const std::u16string& text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char16_t a = text[i], b = prefix[i];
        if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
        if (b >= u'A' && b <= u'Z') b = static_cast<char16_t>(b - u'A' + u'a');
        if (a != b) return false;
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

std::uint64_t FileSize(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

class Walk {
public:
    Walk(PstClass& reader, const CQuillmendAppCore& app, const std::string& workFolder,
         const SaveCallbacks& callbacks)
        : m_reader(reader), m_app(app), m_work(workFolder), m_cb(callbacks),
          m_type(static_cast<SaveOutputType>(app.m_nSaveOutputType)),
          m_destination(Utf16ToUtf8(app.m_strSaveFolderPath)) {}

    SaveCounts Run(const std::vector<SaveFolderJob>& jobs) {
        if (!HasWriter(m_type) || m_destination.empty()) return m_counts;
        for (const SaveFolderJob& job : jobs) {
            if (!IsBusy()) break;
            SaveFolder(job);
        }
        return m_counts;
    }

private:
    // The folder of a tree path under the destination, made on first use.
    fs::path FolderFor(const std::vector<std::u16string>& path) {
        std::vector<std::u16string> kept;
        for (std::size_t i = 0; i < path.size(); ++i) {
            // Without the top: the store's own name and its "Top of ..." folder go.
            if (m_app.m_bSaveWithoutTopFolder && i == 0 && path.size() > 1) continue;
            if (m_app.m_bSaveWithoutTopFolder && i == 1 && StartsWithNoCase(path[i], u"Top of ")) continue;
            kept.push_back(path[i]);
        }
        fs::path at = m_destination;
        std::vector<std::u16string> prefix;
        for (const std::u16string& name : kept) {
            prefix.push_back(name);
            auto found = m_made.find(prefix);
            if (found != m_made.end()) {
                at = found->second;
                continue;
            }
            fs::path made = CreateUniqueFolder(at, SafeComponent(name, "", "Folder"));
            if (made.empty()) return {};
            m_made.emplace(prefix, made);
            at = made;
        }
        return at;
    }

    void SaveFolder(const SaveFolderJob& job) {
        fs::path folder = FolderFor(job.path);
        std::u16string name = job.path.empty() ? u"Folder" : job.path.back();
        if (folder.empty()) {
            Log(u"Failed to create folder for " + name + u".");
            return;
        }
        m_mbox.reset();
        if (m_type == kSaveMbox) {
            int fd = -1;
            fs::path mbox = CreateUniqueFile(folder, SafeComponent(name, ".mbox", "Folder"), ".mbox", &fd);
            if (mbox.empty()) {
                Log(u"Failed to create folder for " + name + u".");
                return;
            }
            m_mbox = std::make_unique<std::ofstream>();
            ::close(fd);
            m_mbox->open(mbox, std::ios::binary | std::ios::trunc);
        }
        const std::size_t before = m_counts.written;
        if (job.deepHits) {
            for (std::size_t i = 0; i < m_reader.m_heapBlockHits.size() && IsBusy(); ++i) {
                const HeapBlockHit hit = m_reader.m_heapBlockHits[i];
                MessageSummary* s = m_reader.ReadMessageSummaryAt(hit.m_offset, hit.m_length);
                if (!s || (s->m_displayTo.empty() && s->m_sender.empty() && s->m_subject.empty() &&
                           s->m_messageClass.empty())) {
                    continue;
                }
                MessageSummary summary = *s;
                std::unique_ptr<ItemRecord> item = m_reader.ReadMessageAtOffset(hit.m_offset, hit.m_length);
                SaveItem(folder, std::move(item), summary, 0, u"hit-" + U16(std::to_string(i)));
            }
        } else if (job.nodeIndex >= 0 && static_cast<std::size_t>(job.nodeIndex) < m_reader.m_nodes.size()) {
            const std::int64_t count = static_cast<std::int64_t>(m_reader.m_nodes.size());
            std::unordered_set<std::int64_t> visited;
            std::int64_t index = m_reader.m_nodes[static_cast<std::size_t>(job.nodeIndex)].m_iFirstChild;
            while (index >= 0 && index < count && IsBusy() && visited.insert(index).second) {
                const NodeRecord node = m_reader.m_nodes[static_cast<std::size_t>(index)];
                index = node.m_iNextSibling;
                std::u16string nodeName = m_reader.GetFolderName(node.m_nid);
                MessageSummary summary = *m_reader.ReadMessageSummary(node.m_nid);
                if (!IsListedItem(nodeName, summary.m_messageClass)) continue;
                if (summary.m_subject == u"unknown" || summary.m_messageClass.empty()) continue;
                std::unique_ptr<ItemRecord> item = m_reader.ReadMessageWithEntryId(node.m_nid);
                SaveItem(folder, std::move(item), summary, node.m_nid,
                         U16(std::to_string(node.m_nid)));
            }
        }
        if (m_mbox) {
            m_mbox->close();
            if (m_mbox->fail()) ++m_counts.failed;
            m_mbox.reset();
        }
        ++m_counts.folders;
        Log(name + u" folder saved: " + U16(std::to_string(m_counts.written - before)) + u" items.");
    }

    void SaveItem(const fs::path& folder, std::unique_ptr<ItemRecord> item, const MessageSummary& summary,
                  std::uint64_t nid, const std::u16string& fallback) {
        if (!item) {
            ++m_counts.failed;
            return;
        }
        if (!PassesDateFilter(m_app, ItemDate(*item))) {
            ++m_counts.skipped;
            m_reader.FreeItemRecord(item);
            return;
        }
        bool ok = false;
        if (m_type == kSaveMbox) {
            ok = AppendMbox(*item, summary, nid);
        } else {
            const char* ext = ".eml";
            int kind = m_type == kSaveArchive ? item->m_kind : kItemMail;
            if (!item->m_pMessage && kind == kItemMail) kind = kItemOther;
            if (kind == kItemContact) ext = ".vcf";
            else if (kind == kItemAppointment) ext = ".ics";
            else if (kind != kItemMail) ext = ".txt";
            std::u16string title = summary.m_subject;
            if (title.empty() || title == u"N/A") title = fallback;
            std::string base = SafeComponent(title, ext, Utf16ToUtf8(fallback));
            int fd = -1;
            fs::path path = CreateUniqueFile(folder, base, ext, &fd);
            if (!path.empty()) {
                ::close(fd);
                const std::u16string target = Utf8ToUtf16(path.string());
                if (kind == kItemContact) m_reader.SaveAsVcf(item.get(), target);
                else if (kind == kItemAppointment) m_reader.SaveAsIcs(item.get(), target);
                else if (kind == kItemMail) m_reader.SaveAsEml(item.get(), target, nid, 0, Utf8ToUtf16(folder.string() + "/"));
                else m_reader.SaveBodyAsText(item.get(), target);
                ok = FileSize(path) > 0;
                if (!ok) ::unlink(path.c_str());
            }
        }
        m_reader.FreeItemRecord(item);
        if (ok) {
            ++m_counts.written;
            if (m_cb.progress) m_cb.progress(m_counts.written);
        } else {
            ++m_counts.failed;
        }
    }

    bool AppendMbox(ItemRecord& item, const MessageSummary& summary, std::uint64_t nid) {
        if (!m_mbox || !item.m_pMessage || m_work.empty()) return false;
        int fd = -1;
        fs::path temp = CreateUniqueFile(m_work, "mbox-item", ".eml", &fd);
        if (temp.empty()) return false;
        ::close(fd);
        m_reader.SaveAsEml(&item, Utf8ToUtf16(temp.string()), nid, 0, Utf8ToUtf16(m_work + "/"));
        std::ifstream in(temp, std::ios::binary);
        std::string eml((std::istreambuf_iterator<char>(in)), {});
        in.close();
        ::unlink(temp.c_str());
        if (eml.empty()) return false;
        *m_mbox << MboxFromLine(AddressOf(summary.m_sender), ItemDate(item)) << MboxQuote(eml);
        return static_cast<bool>(*m_mbox);
    }

    void Log(const std::u16string& line) {
        if (m_cb.log) m_cb.log(line);
    }

    PstClass& m_reader;
    const CQuillmendAppCore& m_app;
    std::string m_work;
    const SaveCallbacks& m_cb;
    SaveOutputType m_type;
    std::string m_destination;
    SaveCounts m_counts;
    std::map<std::vector<std::u16string>, fs::path> m_made;
    std::unique_ptr<std::ofstream> m_mbox;
};

}  // namespace

SaveCounts RunSaveWalk(PstClass& reader, const std::vector<SaveFolderJob>& jobs,
                       const CQuillmendAppCore& app, const std::string& workFolder,
                       const SaveCallbacks& callbacks) {
    Walk walk(reader, app, workFolder, callbacks);
    return walk.Run(jobs);
}

}  // namespace qt
