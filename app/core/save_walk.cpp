#include "app/core/save_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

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
#include "writers/item_source.h"
#include "writers/mime/message_writer.h"
#include "writers/mime/mime_body.h"
#include "writers/msg/msg_writer.h"
#include "writers/text_output.h"
#include "writers/writer_files.h"

namespace qt {
namespace fs = std::filesystem;

namespace {

// The node id of the store's folder tree top ("Top of Personal Folders").
constexpr std::uint64_t kIpmSubtreeNid = 0x8022;

const char* const kNoMessageToWrite = "the item has no message to write";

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

// Size of a file a writer has just made: known without asking the file
// system when it was made new on this thread.
std::uint64_t WrittenFileSize(const fs::path& path) {
    if (auto size = NewFileSize(path.native())) return *size;
    return FileSize(path);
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

// The file writers' kinds of output.
enum class Format { Eml, Vcf, Ics, Text, Msg };

const char* Extension(Format f) {
    switch (f) {
        case Format::Eml: return ".eml";
        case Format::Vcf: return ".vcf";
        case Format::Ics: return ".ics";
        case Format::Text: return ".txt";
        case Format::Msg: return ".msg";
    }
    return ".txt";
}

std::u16string Number(std::size_t n) { return U16(std::to_string(n)); }

}  // namespace

std::u16string CountText(std::size_t n, const char16_t* one, const char16_t* many) {
    return Number(n) + u" " + (n == 1 ? one : many);
}

namespace {
// What became of one item's file.
struct Outcome {
    enum Result {
        kSaved,    // written whole
        kPartial,  // written, but without some of its parts
        kNone,     // not written
    } result = kNone;
    fs::path file;       // the file written, or the one meant
    std::string reason;  // why not (whole), for the log
    bool stopped = false;  // a stop request ended its write: nothing is left, nothing counted
    // Its file failed while its large values streamed into it (one that
    // cannot be read again whole): nothing else is made of the item.
    bool streamFailed = false;
};

// One try of a writer at a file name: 1 when it wrote, and the name it wrote
// (another one than asked when it had to pick one itself).
struct Attempt {
    int result = 0;
    std::u16string written;
};

// Writes a new file base + extension in folder, numbered " (2)", " (3)" ...
// while a name is taken, so that nothing is ever overwritten; writeOnce(target)
// makes the file, its failures going to the WriteFailureScope around it. A
// writer that makes nothing leaves no empty file behind. Touches nothing but
// the file system: it runs on the file thread too.
template <class WriteOnce>
Outcome WriteAttempts(const fs::path& folder, const std::string& base, const char* extension, WriteOnce&& writeOnce) {
    Outcome out;
    for (int n = 1; n < 100000; ++n) {
        const fs::path path = folder / (base + (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + extension);
        const std::u16string target = Utf8ToUtf16(path.string());
        WriteFailureScope failures;
        ForgetNewFile();
        const Attempt attempt = writeOnce(target);
        out.file = path;
        out.reason = failures.Reasons();
        if (attempt.result == 1) {
            const std::u16string& written = attempt.written;
            const fs::path other(Utf16ToUtf8(written));
            if (written != target && other.parent_path() == folder) out.file = other;
            if (WrittenFileSize(out.file) > 0) {
                out.result = failures.Empty() ? Outcome::kSaved : Outcome::kPartial;
                return out;
            }
            if (out.file == path) ::unlink(path.c_str());  // written, but empty: leave nothing behind
            if (out.reason.empty()) out.reason = "nothing to write";
            return out;
        }
        struct stat taken {};
        if (::lstat(path.c_str(), &taken) != 0) return out;  // failed for another reason
    }
    out.reason = "no free file name";
    return out;
}

// A second thread that makes the saving walk's EML files, in the order they
// are handed over: the walk reads and composes the next items while the file
// system creates and writes the files of the ones before. Work is taken in
// batches, so that neither thread wakes the other for every file.
class FileThread {
public:
    FileThread() = default;
    FileThread(const FileThread&) = delete;
    FileThread& operator=(const FileThread&) = delete;
    ~FileThread() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();  // after the work queued so far
    }

    // Queues work (which catches what it throws and sets its own done flag).
    void Add(std::function<void()> work) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) m_thread = std::thread([this] { Loop(); });
        m_queue.push_back(std::move(work));
        if (m_queue.size() >= kBatch || m_hurry) m_changed.notify_all();
    }

    // Until done is set by the work that sets it, queued before.
    void WaitFor(const std::atomic<bool>& done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_hurry = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return done.load(std::memory_order_acquire); });
        m_hurry = false;
    }

private:
    static constexpr std::size_t kBatch = 4;

    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_quit || m_queue.size() >= kBatch || (m_hurry && !m_queue.empty()); });
            if (m_queue.empty()) return;  // told to quit, and nothing left
            while (!m_queue.empty()) {
                std::function<void()> work = std::move(m_queue.front());
                m_queue.pop_front();
                lock.unlock();
                work();
                lock.lock();
                m_changed.notify_all();  // a waiter may be waiting for this one
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_queue;
    bool m_hurry = false;  // the walk waits: no batch to wait for
    bool m_quit = false;
    std::thread m_thread;
};

// ItemDate of an item read whole: its delivery time, else its creation time.
std::int64_t SourceDate(const SourceItem& item) {
    constexpr std::uint16_t kSysTime = 0x0040;
    for (std::uint16_t id : {std::uint16_t(0x0E06), std::uint16_t(0x3007)}) {
        for (const SourceProperty& p : item.m_properties) {
            if (p.m_id != id || p.m_type != kSysTime || p.m_data.size() != 8) continue;
            return FileTimeToUnix(ByteView(p.m_data).Le(0, 8));
        }
    }
    return kZeroDate;
}

// The content a composed message holds, all its parts included.
std::uint64_t ContentBytes(const CMimeBody& body) {
    std::uint64_t n = body.GetContentLength();
    for (const auto& part : body.Parts()) n += ContentBytes(*part);
    return n;
}

class Walk {
public:
    Walk(PstClass& reader, const SaveOptions& options, const SaveCallbacks& callbacks)
        : m_reader(reader), m_options(options), m_cb(callbacks) {}

    SaveCounts Run(const std::vector<SaveFolderJob>& jobs) {
        if (!HasWriter(m_options.type) || m_options.destination.empty()) return m_counts;
        if (m_options.type == kSavePst) {
            std::u16string error;
            m_pst = PstSaveTarget::Create(m_reader, m_options, &error);
            if (!m_pst) return Refuse(error);
            if (m_cb.valueProgress) m_pst->SetValueProgress(m_cb.valueProgress);
        }
        m_total = CountItems(jobs);
        for (const SaveFolderJob& job : jobs) Learn(job);
        if (m_pst) m_pst->Plan(jobs);
        Progress();
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            if (!IsBusy() || (m_pst && m_pst->Failed()) || Gone()) break;
            if (const SavePathStep* unmade = SaveFolder(jobs[i])) i = FailUnmade(jobs, i, *unmade);
        }
        if (Gone()) FailUnreached(jobs);
        m_counts.stopped = !IsBusy();
        if (m_pst) {
            const std::u16string path = Utf8ToUtf16(m_pst->Path());
            // Stopped before any item was in it, the file goes, as an emptied mbox does.
            if (m_counts.stopped && m_pst->ItemCount() == 0 && !m_pst->Failed()) {
                m_pst.reset();
                m_counts.folders = 0;
                Log(u"The save was stopped before any item was saved: " + path + u" was removed.");
                return m_counts;
            }
            std::u16string error;
            if (!m_pst->Finish(&error)) return Refuse(error);
            Log(u"The PST file " + path + u" holds " + CountText(m_pst->ItemCount(), u"item", u"items") + u".");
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

    // True once a read found the PST file gone: the walk ends.
    bool Gone() {
        if (m_counts.gone.empty()) m_counts.gone = Utf8ToUtf16(m_reader.m_pstFile.GoneText());
        return !m_counts.gone.empty();
    }

    // " (<why the file is gone>)" once it is: an item not read for that.
    std::u16string GoneNote() { return Gone() ? u" (" + m_counts.gone + u")" : std::u16string(); }

    // The PST file went: every item the walk did not reach (the children
    // after the first m_done, in the walk's order, that are messages, and
    // the Deep hits) could not be saved, for that reason.
    void FailUnreached(const std::vector<SaveFolderJob>& jobs) {
        std::int64_t passed = 0;
        std::size_t unreached = 0;
        for (const SaveFolderJob& job : jobs) {
            if (job.deepHits && job.rows >= 0) {  // the rows listed, less those reached
                passed += static_cast<std::int64_t>(m_reader.m_heapBlockHits.size());
                unreached += static_cast<std::size_t>(std::max<std::int64_t>(0, job.rows - m_deepShown));
            } else if (job.deepHits) {
                for (std::size_t i = 0; i < m_reader.m_heapBlockHits.size(); ++i) unreached += passed++ >= m_done;
            } else if (!job.path.empty()) {
                ForEachChild(job.path.back().nodeIndex, [&](const NodeRecord& node) {
                    unreached += passed++ >= m_done && PstClass::GetNidType(node.m_nid) == 4;
                    return true;
                });
            }
        }
        m_counts.failed += unreached;
        if (unreached != 0) Log(CountText(unreached, u"item", u"items") + u" could not be saved: " + m_counts.gone + u".");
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

    // The folder of a job under the destination, with the folders of its
    // path made on first use. Without the top, the file's own item and its
    // "Top of ..." folder give no folder: what lies below them starts at the
    // destination. Nesting stops at kMaxSaveNesting levels, or where the
    // folder's path would leave too little room for a file name below
    // PATH_MAX: a deeper folder is made beside its parent. Empty when a
    // folder cannot be made, *unmade then naming the tree item whose folder
    // it is.
    fs::path FolderFor(const SaveFolderJob& job, const SavePathStep** unmade) {
        // Up from the folder to the nearest item whose folder is made (or
        // the top), then down again, making each folder on the way.
        std::vector<const KnownStep*> down;
        const std::optional<std::int64_t> nearest = NearestMade(job.path.back().key, &down);
        *unmade = &job.path.back();
        if (!nearest) return {};  // a parent no job named
        std::int64_t at = *nearest;
        for (auto it = down.rbegin(); it != down.rend(); ++it) {
            const KnownStep& known = **it;
            const SavePathStep& step = *known.step;
            // The dropped top items stand for the destination itself.
            if (m_options.withoutTopFolder && at == kDestination &&
                (known.depth == 0 || (known.depth == 1 && IsStoreTop(step)))) {
                m_madeByKey.emplace(step.key, kDestination);
                continue;
            }
            const std::string component = SafeComponent(step.name, "", "Folder");
            std::int64_t holder = at;
            if (Nesting(holder) >= kMaxSaveNesting ||
                PathBytes(holder) + 1 + component.size() > kMaxFolderPathBytes) {
                holder = holder == kDestination ? kDestination : m_made[static_cast<std::size_t>(holder)].parent;
                if (!m_bToldNesting) {
                    m_bToldNesting = true;
                    Log(u"Folders nest at most " + Number(kMaxSaveNesting) +
                        u" levels deep (less where a path would grow too long): deeper folders are saved "
                        u"beside their parent folder.");
                }
            }
            const fs::path made = CreateUniqueFolder(PathOf(holder), component);
            if (made.empty()) {
                *unmade = &step;
                return {};
            }
            const std::string name = made.filename().string();
            m_made.push_back({holder, name, Nesting(holder) + 1, PathBytes(holder) + 1 + name.size(), step.key, false});
            at = static_cast<std::int64_t>(m_made.size() - 1);
            m_madeByKey.emplace(step.key, at);
        }
        return PathOf(at);
    }

    // The folder of the new PST file the current job's items go to: one
    // outside the source's IPM subtree is made with its first item.
    std::uint32_t PstFolder() {
        if (m_pstFolder == 0 && m_pstJob) m_pstFolder = m_pst->MakeFolder(*m_pstJob);
        return m_pstFolder;
    }

    // Every tree item the jobs name, with the item above it: a folder is
    // made when something below it is saved, whichever job named it.
    struct KnownStep {
        const SavePathStep* step;
        std::size_t depth;
        bool hasParent;
        std::uint64_t parentKey;
    };
    void Learn(const SaveFolderJob& job) {
        bool hasParent = job.depth > 0;
        std::uint64_t parent = job.parentKey;
        for (std::size_t i = 0; i < job.path.size(); ++i) {
            m_known.emplace(job.path[i].key, KnownStep{&job.path[i], job.depth + i, hasParent, parent});
            hasParent = true;
            parent = job.path[i].key;
        }
    }

    // Up from a tree item to the nearest one whose folder is made: that
    // folder (kDestination above the top), with the items passed on the way
    // in *down, nearest first. Nothing when a parent on the way is an item
    // no job named.
    std::optional<std::int64_t> NearestMade(std::uint64_t key, std::vector<const KnownStep*>* down) const {
        for (;;) {
            if (const auto made = m_madeByKey.find(key); made != m_madeByKey.end()) return made->second;
            const auto known = m_known.find(key);
            if (known == m_known.end()) return std::nullopt;
            if (down) down->push_back(&known->second);
            if (!known->second.hasParent) return kDestination;
            key = known->second.parentKey;
        }
    }

    // Removes the job's folder (or, when it could not be made, the last one
    // made on its way) when it is empty, then each folder above it that the
    // walk made on the way and that is empty now; a folder an earlier job
    // saved (KeepFolder) stays, empty or not. rmdir removes empty folders
    // only, and the destination itself is none of them. A later job that
    // needs one of them makes it again. True when the job's own folder went.
    bool RemoveLeftEmpty(const SaveFolderJob& job) {
        std::int64_t at = NearestMade(job.path.back().key, nullptr).value_or(kDestination);
        bool removed = false;
        while (at != kDestination && !m_made[static_cast<std::size_t>(at)].kept &&
               ::rmdir(PathOf(at).c_str()) == 0) {
            const MadeFolder& gone = m_made[static_cast<std::size_t>(at)];
            removed = removed || gone.key == job.path.back().key;
            m_madeByKey.erase(gone.key);
            at = gone.parent;
        }
        return removed;
    }

    // The job's folder is saved: no later job removes it.
    void KeepFolder(const SaveFolderJob& job) {
        const auto made = m_madeByKey.find(job.path.back().key);
        if (made != m_madeByKey.end() && made->second != kDestination)
            m_made[static_cast<std::size_t>(made->second)].kept = true;
    }

    // The folders made so far, each by its name in the folder that holds it
    // (a whole path per folder would cost memory by the square of a deep
    // tree's depth).
    struct MadeFolder {
        std::int64_t parent;  // kDestination or an index into m_made
        std::string name;
        std::size_t nesting;     // levels below the destination
        std::size_t pathBytes;   // length of its path
        std::uint64_t key;       // the tree item it was made for
        bool kept = false;       // a job's folder, saved
    };
    static constexpr std::int64_t kDestination = -1;
    // Room left below PATH_MAX for a file name (kMaxSavedNameBytes with a
    // number and an extension) and a temporary file beside it.
    static constexpr std::size_t kMaxFolderPathBytes = PATH_MAX - 512;

    std::size_t Nesting(std::int64_t made) const {
        return made == kDestination ? 0 : m_made[static_cast<std::size_t>(made)].nesting;
    }
    std::size_t PathBytes(std::int64_t made) const {
        return made == kDestination ? m_options.destination.size()
                                    : m_made[static_cast<std::size_t>(made)].pathBytes;
    }
    fs::path PathOf(std::int64_t made) const {
        std::vector<const std::string*> names;
        for (std::int64_t at = made; at != kDestination; at = m_made[static_cast<std::size_t>(at)].parent)
            names.push_back(&m_made[static_cast<std::size_t>(at)].name);
        fs::path path = m_options.destination;
        for (auto n = names.rbegin(); n != names.rend(); ++n) path /= **n;
        return path;
    }

    // Saves a job's folder; a folder that cannot be made is left to
    // FailUnmade, and returned: the tree item whose folder it is.
    const SavePathStep* SaveFolder(const SaveFolderJob& job) {
        if (job.path.empty()) return nullptr;
        const SavePathStep& last = job.path.back();
        if (!job.deepHits && !NodeValid(last.nodeIndex)) return nullptr;  // nothing behind the item
        const std::size_t pstFoldersBefore = m_pst ? m_pst->FoldersMade() : 0;
        const SavePathStep* unmade = nullptr;
        fs::path folder = m_pst ? fs::path(".") : FolderFor(job, &unmade);
        if (m_pst) {
            const PstSaveTarget::Place place = m_pst->FolderFor(job);
            if (!place.copied) {
                // A search folder: what it lists lives in other folders, and
                // the new file holds nothing of it. Saved with no item, as
                // the other types save it.
                ForEachChild(last.nodeIndex, [&](const NodeRecord&) {
                    ++m_done;
                    return true;
                });
                Progress();
                Saved(last.name, 0, 0);
                return nullptr;
            }
            m_pstFolder = place.folder;
            m_pstJob = &job;
        }
        if (folder.empty()) {
            RemoveLeftEmpty(job);  // the folders made on its way
            return unmade;
        }
        // An mbox file is made with the folder's first message: a folder
        // without mail leaves none behind.
        m_mbox = {};
        m_mbox.folder = folder;
        m_mbox.name = last.name;
        const std::size_t writtenBefore = m_counts.written, failedBefore = m_counts.failed;
        m_jobCut = false;
        if (job.deepHits) {
            SaveDeepHits(folder);
        } else {
            ForEachChild(last.nodeIndex, [&](const NodeRecord& node) {
                if (!IsBusy() || Gone()) {
                    m_jobCut = true;
                    return false;
                }
                SaveNode(folder, node);
                ++m_done;
                Progress();
                return true;
            });
        }
        FinishPending();
        CloseMbox();
        // Every file of the folder is made or removed by now. The folders
        // made for this job go again when a stop or failures left them
        // empty: such a folder is not saved, neither counted nor logged. An
        // empty source folder saved whole stays, and so does a folder saved
        // before (a later job never removes it), so the line logged here
        // stays true.
        const bool cut = m_jobCut || m_counts.failed > failedBefore;
        bool removed = false;
        if (!m_pst) {
            if (cut) removed = RemoveLeftEmpty(job);
            if (!removed) KeepFolder(job);
        } else if (m_pstFolder) {
            if (cut && m_pst->DropEmptyFolders(pstFoldersBefore, m_pstFolder)) {
                m_pstFolder = 0;
                removed = true;
            } else {
                m_pst->CloseFolder(m_pstFolder);
            }
        } else {
            // The new file makes a folder outside its top with the folder's
            // first item: one that got none holds nothing, and is saved
            // unless a stop or failures emptied it.
            removed = cut;
        }
        if (!removed) Saved(last.name, m_counts.written - writtenBefore, m_counts.failed - failedBefore);
        return nullptr;
    }

    // The folder of tree item `unmade` could not be made for jobs[first]:
    // that job's items and those of every later job below the item (in
    // pre-order they follow it) could not be saved. Each is counted once,
    // as the save would have counted it, from its list row alone, and the
    // item is named once in the log. Returns the last job so handled.
    std::size_t FailUnmade(const std::vector<SaveFolderJob>& jobs, std::size_t first, const SavePathStep& unmade) {
        // The tree items below the unmade one that the jobs name.
        std::unordered_set<std::uint64_t> below;
        bool under = false;
        for (const SavePathStep& step : jobs[first].path) {
            under = under || &step == &unmade;
            if (under) below.insert(step.key);
        }
        std::size_t failed = ItemsOf(jobs[first]);
        std::size_t last = first;
        while (last + 1 < jobs.size() && IsBusy()) {
            const SaveFolderJob& next = jobs[last + 1];
            if (next.depth == 0 || !below.count(next.parentKey)) break;
            for (const SavePathStep& step : next.path) below.insert(step.key);
            failed += ItemsOf(next);
            ++last;
        }
        m_counts.failed += failed;
        std::u16string line = u"Failed to create the folder for " + unmade.name;
        if (failed != 0) line += u": " + CountText(failed, u"item", u"items") + u" could not be saved";
        Log(line + u".");
        return last;
    }

    // The items a job's save would have counted (saved, failed or left out
    // by the date range): its folder's child nodes that are items or
    // unreadable messages, or the Deep hits the tree lists. Only their list
    // rows are read.
    std::size_t ItemsOf(const SaveFolderJob& job) {
        std::size_t items = 0;
        if (job.path.empty()) return 0;
        if (job.deepHits) {
            for (const HeapBlockHit& hit : m_reader.m_heapBlockHits) {
                if (!IsBusy()) break;
                ++m_done;
                Progress();
                const MessageSummary* read = m_reader.ReadMessageSummaryAt(hit.m_offset, hit.m_length);
                if (read && IsShownDeepHit(*read)) ++items;
            }
            return items;
        }
        ForEachChild(job.path.back().nodeIndex, [&](const NodeRecord& node) {
            if (!IsBusy()) return false;
            ++m_done;
            Progress();
            if (KindOfChild(m_reader, node.m_nid, *m_reader.ReadMessageSummary(node.m_nid)) != ChildKind::Other) ++items;
            return true;
        });
        return items;
    }

    // A checked folder whose save ended with its folder kept: counted once in
    // "M folders", whatever the output type, and logged.
    void Saved(const std::u16string& name, std::size_t written, std::size_t failed) {
        ++m_counts.folders;
        std::u16string line = name + u" folder saved: " + CountText(written, u"item", u"items");
        if (failed != 0) line += u", " + Number(failed) + u" could not be saved";
        Log(line + u".");
    }

    void SaveNode(const fs::path& folder, const NodeRecord& node) {
        // What the reads of this item find damaged or lost.
        m_damage.Clear();
        DamageScope damage(m_reader, &m_damage);
        // The folder listing's rule: the listed classes first, the node's
        // name only for the others.
        const MessageSummary& summary = *m_reader.ReadMessageSummary(node.m_nid, &m_blocks);
        switch (KindOfChild(m_reader, node.m_nid, summary)) {
            case ChildKind::Other: return;
            case ChildKind::Unread:
                // A message whose row cannot be read: counted, and named with why.
                FinishPending();
                ++m_counts.failed;
                Log(u"Failed to read the item of node " + NodeIdText(node.m_nid) + u" (" +
                    Utf8ToUtf16(UnreadReasonOf(m_damage)) + u").");
                return;
            case ChildKind::Listed: break;
        }
        if (m_pst) {
            std::string reason;
            const PstSaveTarget::Result result = m_pst->SaveNode(PstFolder(), node.m_nid, &reason);
            return CountPst(WithDamage(result, reason), TitleOf(summary, U16(std::to_string(node.m_nid))), reason);
        }
        if (m_options.type == kSaveMsg && SendMsg(folder, node.m_nid, summary)) return;
        SaveItem(folder, m_reader.ReadMessageWithEntryId(node.m_nid, &m_blocks), summary, node.m_nid,
                 U16(std::to_string(node.m_nid)));
    }

    void SaveDeepHits(const fs::path& folder) {
        for (std::size_t i = 0; i < m_reader.m_heapBlockHits.size(); ++i) {
            if (!IsBusy() || Gone()) {
                m_jobCut = true;
                break;
            }
            const HeapBlockHit hit = m_reader.m_heapBlockHits[i];
            ++m_done;
            Progress();
            m_damage.Clear();
            DamageScope damage(m_reader, &m_damage);
            const MessageSummary* read = m_reader.ReadMessageSummaryAt(hit.m_offset, hit.m_length);
            if (!read || !IsShownDeepHit(*read)) continue;
            ++m_deepShown;
            const MessageSummary summary = *read;
            m_hit = &hit;
            if (m_pst) {
                std::string reason;
                const PstSaveTarget::Result result = m_pst->SaveDeepHit(PstFolder(), hit.m_offset, hit.m_length, &reason);
                CountPst(WithDamage(result, reason), TitleOf(summary, u"Item " + Number(i + 1)), reason);
                continue;
            }
            SaveItem(folder, m_reader.ReadMessageAtOffset(hit.m_offset, hit.m_length), summary, 0,
                     u"Item " + Number(i + 1));
        }
    }

    // The item's parts its reads found damaged or lost, where lost does not
    // name that part already (a writer that could not use it says why).
    // A note of bytes the disk could not read takes the place of what a
    // writer said of the same part ("its data cannot be read whole"): it
    // says why.
    void AddDamage(std::vector<std::string>& lost) const {
        const std::vector<std::string>& notes = m_damage.Notes();
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const std::string_view part = NotedPart(notes[i]);
            const auto named =
                std::find_if(lost.begin(), lost.end(), [&](const std::string& l) { return NotedPart(l) == part; });
            if (named == lost.end())
                lost.push_back(notes[i]);
            else if (m_damage.Unread(i))
                *named = notes[i];
        }
    }

    // Adds a note to a reason ("; " between its notes) unless the reason
    // names its part already; with unread (bytes the disk could not read)
    // the note takes that part's place.
    static void AddNote(std::string& reason, const std::string& note, bool unread = false) {
        const std::string_view part = NotedPart(note);
        for (std::size_t at = 0; at < reason.size();) {
            const std::size_t end = std::min(reason.find("; ", at), reason.size());
            if (NotedPart(std::string_view(reason).substr(at, end - at)) == part) {
                if (unread) reason.replace(at, end - at, note);
                return;
            }
            at = end + 2;
        }
        reason += (reason.empty() ? "" : "; ") + note;
    }

    // The same for a reason; true when the item has damage.
    bool AddDamage(std::string& reason) const {
        const std::vector<std::string>& notes = m_damage.Notes();
        for (std::size_t i = 0; i < notes.size(); ++i) AddNote(reason, notes[i], m_damage.Unread(i));
        return !m_damage.Empty();
    }

    // An item of the new PST file written from damaged or lost parts is
    // written in part, the parts named in reason.
    // One that cannot be read is named with why, when its reads found it.
    PstSaveTarget::Result WithDamage(PstSaveTarget::Result result, std::string& reason) const {
        if (result == PstSaveTarget::Result::Unreadable) AddDamage(reason);
        if (result != PstSaveTarget::Result::Written && result != PstSaveTarget::Result::Partial) return result;
        return AddDamage(reason) ? PstSaveTarget::Result::Partial : result;
    }

    // Counts an item of the new PST file; one not written whole is a
    // failure, logged as the other types log theirs.
    void CountPst(PstSaveTarget::Result result, const std::u16string& title, const std::string& reason) {
        switch (result) {
            case PstSaveTarget::Result::Written: ++m_counts.written; break;
            case PstSaveTarget::Result::Skipped: ++m_counts.skipped; break;
            case PstSaveTarget::Result::Stopped:  // the walk ends here: not saved, nothing to tell
                m_jobCut = true;
                break;
            case PstSaveTarget::Result::Unreadable:
                ++m_counts.failed;
                Log(u"Failed to read the item \"" + title + u"\"" +
                    (Gone() || reason.empty() ? GoneNote() : u" (" + Utf8ToUtf16(reason) + u")") + u".");
                break;
            case PstSaveTarget::Result::Partial:
            case PstSaveTarget::Result::Failed: {
                Outcome outcome;
                outcome.file = m_pst->Path();
                outcome.reason = reason;
                Tally(outcome, title);
                break;
            }
        }
    }

    // The name an item goes by in the log: its subject, else the fallback.
    static std::u16string TitleOf(const MessageSummary& summary, const std::u16string& fallback) {
        return summary.m_subject.empty() || summary.m_subject == u"N/A" ? fallback : summary.m_subject;
    }

    // The format an item is written in.
    Format FormatOf(const ItemRecord& item) const {
        if (m_options.type == kSaveMsg) return Format::Msg;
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
        std::u16string title = summary.m_subject;
        if (title.empty() || title == u"N/A") title = fallbackName;
        // An EML file is built here and made on the file thread while the
        // next item is read; the items before it are told first.
        if (item && m_options.type != kSaveMbox && FormatOf(*item) == Format::Eml &&
            PassesDateFilter(m_options, ItemDate(*item)) && SendEml(folder, item, nid, title, fallbackName))
            return;
        FinishPending();
        if (!item) {
            ++m_counts.failed;
            // With why: the file's going, else what its reads found (bytes
            // the disk could not read).
            std::string reason;
            AddDamage(reason);
            Log(u"Failed to read the item \"" + title + u"\"" +
                (Gone() || reason.empty() ? GoneNote() : u" (" + Utf8ToUtf16(reason) + u")") + u".");
            return;
        }
        if (!PassesDateFilter(m_options, ItemDate(*item))) {
            ++m_counts.skipped;
            m_reader.FreeItemRecord(item);
            return;
        }
        Outcome outcome;
        if (m_options.type == kSaveMbox) {
            outcome = AppendMbox(*item, summary, nid);
            if (outcome.stopped) {  // nothing appended, nothing counted
                m_jobCut = true;
                m_reader.FreeItemRecord(item);
                return;
            }
        } else {
            const std::string base = SafeComponent(title, ".eml", Utf16ToUtf8(fallbackName));
            const Format format = FormatOf(*item);
            outcome = WriteFile(folder, base, format, *item, nid);
            if (outcome.result == Outcome::kNone && StopRequested()) {  // stopped inside the item: not counted
                m_jobCut = true;
                m_reader.FreeItemRecord(item);
                return;
            }
            // An item its writer makes nothing of is kept as body text (not
            // one whose file failed while its large values streamed).
            if (outcome.result == Outcome::kNone && format != Format::Text && !outcome.streamFailed) {
                const Outcome text = WriteFile(folder, base, Format::Text, *item, nid);
                if (text.result == Outcome::kSaved) {
                    outcome = text;
                    ++m_counts.asText;
                }
            }
        }
        AddLostParts(outcome, *item);
        if (outcome.result != Outcome::kNone && AddDamage(outcome.reason)) outcome.result = Outcome::kPartial;
        m_reader.FreeItemRecord(item);
        Tally(outcome, title);
    }

    // A Deep-mode item whose context refers to parts that could not be
    // found: a file written without them is written in part. A writer that
    // reads the item again (MSG) names them already.
    static void AddLostParts(Outcome& outcome, const ItemRecord& item) {
        if (item.m_lostParts.empty() || outcome.result == Outcome::kNone) return;
        outcome.result = Outcome::kPartial;
        for (const std::string& part : item.m_lostParts) AddNote(outcome.reason, part);
    }

    // Counts an item's outcome; a failure is logged with its reason.
    void Tally(const Outcome& outcome, const std::u16string& title) {
        if (outcome.result == Outcome::kSaved) {
            ++m_counts.written;
            return;
        }
        // Written in part, or not at all: a failure, with its reason.
        ++m_counts.failed;
        std::u16string line = u"Failed to save the item \"" + title + u"\" to " + Utf8ToUtf16(outcome.file.string());
        if (!outcome.reason.empty()) line += u" (" + Utf8ToUtf16(outcome.reason) + u")";
        Log(line + u".");
    }

    // An EML or MSG file made on the file thread, and what became of it.
    struct EmlJob {
        std::unique_ptr<ItemRecord> item;  // kept for a text file when the file cannot be made (MSG: read then)
        std::uint64_t nid = 0;
        std::u16string title;
        fs::path folder;
        std::string base;
        std::unique_ptr<CMimeMessage> message;    // EML: stored into its file on the file thread
        std::unique_ptr<SourceItem> source;       // MSG: the item read whole, written on the file thread
        std::vector<WriteFailure> buildFailures;  // told while building
        std::vector<std::string> lost;            // parts left empty
        Outcome outcome;
        std::exception_ptr error;
        std::uint64_t bytes = 0;         // the message's content, for the bound on what waits
        std::atomic<bool> done{false};   // set by the file thread when outcome (or error) is in
    };
    // At most this many items, and this much message content, wait for their
    // files at a time.
    static constexpr std::size_t kMaxJobs = 16;
    static constexpr std::uint64_t kMaxJobBytes = std::uint64_t(16) << 20;

    // Composes the item's EML message and hands it to the file thread; false
    // (the item untouched) when there is none.
    bool SendEml(const fs::path& folder, std::unique_ptr<ItemRecord>& item, std::uint64_t nid,
                 const std::u16string& title, const std::u16string& fallbackName) {
        auto job = std::make_unique<EmlJob>();
        {
            // As SaveAsEml builds it under WriteFile's scopes.
            NewFilesOnlyScope newOnly;
            WriteFailureScope failures;
            bool stopped = false;
            job->message = ComposeEmlFile(m_reader, *item, nid, &job->lost, &stopped);
            if (stopped) {  // ended inside the item: not written, not counted
                m_jobCut = true;
                FinishPending();
                m_reader.FreeItemRecord(item);
                return true;
            }
            if (!job->message) return false;
            // A Deep-mode item without what it refers to is saved in part.
            job->lost.insert(job->lost.end(), item->m_lostParts.begin(), item->m_lostParts.end());
            AddDamage(job->lost);
            job->buildFailures = failures.Failures();
        }
        job->base = SafeComponent(title, ".eml", Utf16ToUtf8(fallbackName));
        job->folder = folder;
        job->item = std::move(item);
        job->nid = nid;
        job->title = title;
        job->bytes = ContentBytes(*job->message);
        if (job->message->HasDeferredContent()) {
            // Its large parts stream from the file through the reader, which
            // is this thread's: written here, after the files queued before.
            FinishPending();
            job->outcome = WriteEml(*job);
            Tell(std::move(job));
            return true;
        }
        Queue(std::move(job), &WriteEml);
        return true;
    }

    // An MSG file needs only the item read whole: it is read once, here, and
    // written on the file thread. False (nothing done) when it cannot be
    // read; SaveItem then reads the item record and writes what it can.
    bool SendMsg(const fs::path& folder, std::uint64_t nid, const MessageSummary& summary) {
        if (!m_source) m_source = std::make_unique<ItemSource>(m_reader);
        auto job = std::make_unique<EmlJob>();
        job->source = m_source->Load(nid);
        if (!job->source) return false;
        AddDamage(job->source->m_lostParts);
        if (!PassesDateFilter(m_options, SourceDate(*job->source))) {
            FinishPending();
            ++m_counts.skipped;
            return true;
        }
        const std::u16string fallbackName = U16(std::to_string(nid));
        job->title = summary.m_subject.empty() || summary.m_subject == u"N/A" ? fallbackName : summary.m_subject;
        job->base = SafeComponent(job->title, ".eml", Utf16ToUtf8(fallbackName));
        job->folder = folder;
        job->nid = nid;
        job->bytes = SourceItemBytes(*job->source);
        if (HasLargeValue(*job->source)) {
            // Its large values stream from the PST file, which only this
            // thread reads: the items before it are made first, then its
            // file here.
            FinishPending();
            const Outcome outcome = WriteMsg(*job);
            if (outcome.result == Outcome::kNone && StopRequested()) {  // stopped: not counted
                m_jobCut = true;
                return true;
            }
            Tally(outcome, job->title);  // a file not made is not made as text either
            return true;
        }
        Queue(std::move(job), &WriteMsg);
        return true;
    }

    // The MSG file of an item read whole, on the file thread (on the walk's
    // own for an item with a large value): what SaveItemAsMsg writes, the
    // same names tried in the same order.
    static Outcome WriteMsg(const EmlJob& job) {
        NewFilesOnlyScope newOnly;
        return WriteAttempts(job.folder, job.base, Extension(Format::Msg), [&](const std::u16string& target) {
            return Attempt{WriteMsgItem(*job.source, target), target};
        });
    }

    // Hands a job to the file thread, which sets its outcome with write.
    void Queue(std::unique_ptr<EmlJob> job, Outcome (*write)(const EmlJob&)) {
        EmlJob* queued = job.get();
        m_jobBytes += job->bytes;
        m_jobs.push_back(std::move(job));
        m_fileThread.Add([queued, write] {
            try {
                queued->outcome = write(*queued);
            } catch (...) {
                queued->error = std::current_exception();
            }
            queued->done.store(true, std::memory_order_release);
        });
        TellFinished(false);
    }

    // WriteFile of a composed EML message, on the file thread: what
    // SaveAsEml writes and tells, the same names tried in the same order.
    static Outcome WriteEml(const EmlJob& job) {
        const std::u16string folderPrefix = Utf8ToUtf16((job.folder / "").string());
        // A message with deferred content is streamed into each file tried.
        const bool streamed = job.message->HasDeferredContent();
        const std::optional<Bytes> file = streamed ? std::nullopt : StoreEmlFile(*job.message);
        bool stopped = false;
        Outcome outcome = WriteAttempts(job.folder, job.base, Extension(Format::Eml), [&](const std::u16string& target) {
            for (const WriteFailure& f : job.buildFailures) NoteWriteFailure(f.path, f.reason);
            if (!file && !streamed) {
                NoteWriteFailure(target, kNoMessageToWrite);
                return Attempt{-1, target};
            }
            const EmlWrite w = streamed ? WriteStreamedEml(*job.message, target, 1, folderPrefix, true)
                                        : WriteBuiltEml(*file, target, 1, folderPrefix, true);
            stopped = stopped || w.stopped;
            if (w.result != 1) {
                NoteWriteFailure(w.name, w.error.empty() ? "the file cannot be written" : w.error);
            } else {
                for (const std::string& reason : job.lost) NoteWriteFailure(w.name, reason);
            }
            return Attempt{w.result, w.name.empty() ? target : w.name};
        });
        outcome.stopped = stopped;
        outcome.streamFailed = streamed && outcome.result == Outcome::kNone;
        return outcome;
    }

    // Counts the items handed to the file thread whose files are made, in
    // the order handed over; waits for more while too many wait, and for
    // all of them with all.
    void TellFinished(bool all) {
        while (!m_jobs.empty()) {
            EmlJob& front = *m_jobs.front();
            if (!front.done.load(std::memory_order_acquire)) {
                if (!all && m_jobs.size() <= kMaxJobs && m_jobBytes <= kMaxJobBytes) return;
                m_fileThread.WaitFor(front.done);
            }
            std::unique_ptr<EmlJob> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_jobBytes -= job->bytes;
            Tell(std::move(job));
        }
    }

    // Every item handed to the file thread, counted.
    void FinishPending() { TellFinished(true); }

    // Counts an item whose file the file thread made (an EML file that cannot
    // be made is kept as body text, as SaveItem does, unless it failed while
    // its large values streamed).
    void Tell(std::unique_ptr<EmlJob> job) {
        if (job->error) std::rethrow_exception(job->error);
        Outcome outcome = std::move(job->outcome);
        if (outcome.stopped) {  // no file, and not counted: the walk ends here
            m_jobCut = true;
            if (job->item) m_reader.FreeItemRecord(job->item);
            return;
        }
        const bool asText = outcome.result == Outcome::kNone && !outcome.streamFailed;
        if (asText && !job->item && job->source) job->item = m_reader.ReadMessageWithEntryId(job->nid);
        if (asText && job->item) {
            const Outcome text = WriteFile(job->folder, job->base, Format::Text, *job->item, job->nid);
            if (text.result == Outcome::kSaved) {
                outcome = text;
                ++m_counts.asText;
            }
        }
        if (job->item) m_reader.FreeItemRecord(job->item);
        Tally(outcome, job->title);
    }

    // Writes the item to a new file base + extension (numbered when taken).
    // A writer that makes nothing leaves no empty file behind.
    Outcome WriteFile(const fs::path& folder, const std::string& base, Format format, ItemRecord& item,
                      std::uint64_t nid) {
        // The writers make the file themselves, new only: a taken name fails
        // and the next number is tried, so nothing is ever overwritten. The
        // writers' failures come here, not to the log: a taken name is none.
        NewFilesOnlyScope newOnly;
        bool streamFailed = false;
        Outcome outcome = WriteAttempts(folder, base, Extension(format), [&](const std::u16string& target) {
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
                case Format::Msg:
                    if (!m_source) m_source = std::make_unique<ItemSource>(m_reader);
                    m_reader.m_nLastWriteResult = SaveItemAsMsg(*m_source, nid, nid ? nullptr : m_hit, target);
                    streamFailed = m_reader.m_nLastWriteResult == 0;
                    break;
            }
            return Attempt{m_reader.m_nLastWriteResult, written};
        });
        outcome.streamFailed = streamFailed && outcome.result == Outcome::kNone;
        return outcome;
    }

    // Appends the item's message to the folder's mbox file: the message
    // SaveAsEml writes, stored through the quoting straight into the mbox (a
    // large attachment block by block as it is read again). A message that
    // cannot be appended whole (a failed write or read, a stop) is cut off
    // again, so the mbox holds whole messages only.
    Outcome AppendMbox(ItemRecord& item, const MessageSummary& summary, std::uint64_t nid) {
        Outcome out;
        out.file = m_mbox.path.empty() ? m_mbox.folder / (MboxBase() + ".mbox") : m_mbox.path;
        if (!item.m_pMessage) {
            out.reason = kNoMessageToWrite;
            return out;
        }
        if (!OpenMbox(out)) return out;
        const std::u16string file = Utf8ToUtf16(out.file.string());
        WriteFailureScope failures;
        std::vector<std::string> lost;
        const std::unique_ptr<CMimeMessage> message = ComposeEmlFile(m_reader, item, nid, &lost, &out.stopped);
        if (out.stopped) return out;
        const off_t start = ::lseek(m_mbox.fd, 0, SEEK_END);
        int error = start < 0 ? errno : 0;
        MboxQuoter quoter(true, [&](std::string_view chunk) {
            if (WriteAll(m_mbox.fd, chunk)) return true;
            error = errno ? errno : EIO;
            return false;
        });
        const auto sink = [&](const std::uint8_t* data, std::size_t size) {
            return quoter.Add(std::string_view(reinterpret_cast<const char*>(data), size));
        };
        MimeStoreResult stored;
        if (!message) {
            stored.end = MimeStoreResult::kFailed;
        } else if (error != 0 || !WriteAll(m_mbox.fd, MboxFromLine(AddressOf(summary.m_sender), ItemDate(item)))) {
            if (error == 0) error = errno ? errno : EIO;
            stored.end = MimeStoreResult::kSinkFailed;
        } else if (message->HasDeferredContent()) {
            try {
                stored = message->StoreTo(sink);
            } catch (...) {
                stored.end = MimeStoreResult::kFailed;
            }
        } else if (const std::optional<Bytes> bytes = StoreEmlFile(*message)) {
            stored.end = sink(bytes->data(), bytes->size()) ? MimeStoreResult::kStored : MimeStoreResult::kSinkFailed;
        }
        if (stored.Stored() && !quoter.Finish()) stored.end = MimeStoreResult::kSinkFailed;
        if (!stored.Stored()) {
            // Nothing of the message stays in the mbox.
            if (start >= 0 && (::ftruncate(m_mbox.fd, start) != 0 || ::lseek(m_mbox.fd, start, SEEK_SET) < 0)) {
                m_mbox.failed = true;
                m_mbox.error = std::string("cannot cut the mbox file back: ") + std::strerror(errno);
            }
            switch (stored.end) {
                case MimeStoreResult::kStopped: out.stopped = true; return out;
                case MimeStoreResult::kSinkFailed:
                    out.reason = std::string("cannot write the file: ") + std::strerror(error ? error : EIO);
                    return out;
                case MimeStoreResult::kNotWhole: NoteWriteFailure(file, stored.reason); break;
                default: NoteWriteFailure(file, kNoMessageToWrite); break;
            }
            out.reason = failures.Reasons();
            return out;
        }
        for (const std::string& reason : lost) NoteWriteFailure(file, reason);
        out.reason = failures.Reasons();
        out.result = failures.Empty() ? Outcome::kSaved : Outcome::kPartial;
        return out;
    }

    // The name of the current folder's mbox file, without its extension (a
    // number follows it where it is taken).
    std::string MboxBase() const { return SafeComponent(m_mbox.name, ".mbox", "Folder"); }

    // The current folder's mbox file, made on first use.
    bool OpenMbox(Outcome& out) {
        if (m_mbox.fd >= 0) return true;
        if (m_mbox.failed) {
            out.reason = m_mbox.error;
            return false;
        }
        m_mbox.path = CreateUniqueFile(m_mbox.folder, MboxBase(), ".mbox", &m_mbox.fd);
        if (m_mbox.path.empty()) {
            m_mbox.failed = true;
            m_mbox.error = std::string("cannot create the mbox file: ") + std::strerror(errno);
            out.reason = m_mbox.error;
            return false;
        }
        out.file = m_mbox.path;
        return true;
    }

    void CloseMbox() {
        // A file every message was cut back from (stopped, failed) holds
        // nothing: it goes.
        struct stat st {};
        const bool empty = m_mbox.fd >= 0 && ::fstat(m_mbox.fd, &st) == 0 && st.st_size == 0;
        if (empty) {
            ::close(m_mbox.fd);
            ::unlink(m_mbox.path.c_str());
            m_mbox = {};
            return;
        }
        if (m_mbox.fd >= 0 && ::close(m_mbox.fd) != 0) {
            ++m_counts.failed;
            Log(u"Failed to write " + Utf8ToUtf16(m_mbox.path.string()) + u" (" + U16(std::strerror(errno)) + u").");
        }
        m_mbox = {};
    }

    PstClass& m_reader;
    const SaveOptions& m_options;
    const SaveCallbacks& m_cb;
    SaveCounts m_counts;
    std::int64_t m_done = 0, m_total = 0;
    std::int64_t m_deepShown = 0;  // Deep hits reached that the list shows
    std::vector<MadeFolder> m_made;
    std::unordered_map<std::uint64_t, std::int64_t> m_madeByKey;  // tree item key to kDestination or m_made
    std::unordered_map<std::uint64_t, KnownStep> m_known;
    bool m_bToldNesting = false;
    std::vector<std::uint32_t> m_seen;
    std::uint32_t m_stamp = 0;
    struct Mbox {
        fs::path folder;
        std::u16string name;  // the store folder's name
        fs::path path;        // the file, once made
        int fd = -1;
        bool failed = false;  // it cannot be made: the folder's other items fail too
        std::string error;
    } m_mbox;
    MessageBlocks m_blocks;                 // the blocks of the item being saved, read once
    DamageLog m_damage;                     // what the reads of the item being saved found damaged
    std::unique_ptr<ItemSource> m_source;  // MSG: items read whole
    const HeapBlockHit* m_hit = nullptr;   // the Deep-mode hit being saved
    std::unique_ptr<PstSaveTarget> m_pst;
    std::uint32_t m_pstFolder = 0;             // 0: not made yet
    bool m_jobCut = false;                     // a stop ended the current job, before or inside an item
    const SaveFolderJob* m_pstJob = nullptr;  // the job whose folder m_pstFolder is
    std::deque<std::unique_ptr<EmlJob>> m_jobs;  // items whose files the file thread makes, in order
    std::uint64_t m_jobBytes = 0;                // their messages' content
    FileThread m_fileThread;                     // last: it stops before the rest goes
};

}  // namespace

SaveCounts RunSaveWalk(PstClass& reader, const std::vector<SaveFolderJob>& jobs, const SaveOptions& options,
                       const SaveCallbacks& callbacks) {
    UnreadableScope reads;  // the ranges the save's reads meet, named when it ends
    Walk walk(reader, options, callbacks);
    SaveCounts counts = walk.Run(jobs);
    reads.Finish();
    return counts;
}

}  // namespace qt
