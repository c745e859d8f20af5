#include "app/core/pst_save_target.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/core/message_search.h"
#include "app/core/save_names.h"
#include "app/core/save_options.h"
#include "app/core/save_walk.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "platform/text.h"
#include "storage/pst_class.h"
#include "writers/pst/pst_item_copy.h"
#include "writers/writer_files.h"

namespace qt {
namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPstIpmSubtreeNid = 0x8022;  // a PST's "Top of Personal Folders"
constexpr std::uint64_t kPstNidTypeSearchFolder = 0x03;
constexpr std::uint64_t kPstMessageStoreNid = 0x21;
constexpr std::uint16_t kPstIpmSubtreeEntryId = 0x35E0, kPstIpmWastebasketEntryId = 0x35E3;

bool PstNameStartsNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && EqualsAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

// The node id an entry id of the source's store names ([MS-OXCDATA] 2.2.4.1:
// flags, provider UID, then the node id), or 0.
std::uint64_t StoreFolderNid(const SourceItem& store, std::uint16_t id) {
    const SourceProperty* p = FindProperty(store.m_properties, id);
    return p && p->m_data.size() >= 24 ? ByteView(p->m_data).U32(20) : 0;
}

}  // namespace

std::u16string RecoveredStoreName(const std::string& sourcePath) {
    std::string stem = fs::path(sourcePath).stem().string();
    if (stem.empty()) stem = "Recovered";
    return Utf8ToUtf16(stem) + u" (recovered)";
}

// The thread that builds and writes the new file's messages and closes its
// folders, in the order handed over. At most kMaxItems items (kMaxBytes of
// values, or one larger item) wait at a time: the walk waits for room. The
// first failure is kept; what comes after it is dropped.
class PstSaveTarget::WriterThread {
public:
    explicit WriterThread(pst::PstStoreWriter& writer) : m_writer(writer), m_thread([this] { Loop(); }) {}
    ~WriterThread() { Stop(true); }
    WriterThread(const WriterThread&) = delete;
    WriterThread& operator=(const WriterThread&) = delete;

    void AddMessage(std::uint32_t folder, std::unique_ptr<pst::MessageContent> message, std::size_t bytes) {
        Add({folder, std::move(message), bytes});
    }
    void CloseFolder(std::uint32_t folder) { Add({folder, nullptr, 0}); }

    // Until everything handed over is done: the writer is the caller's again.
    void Drain() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_walkWaits = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_queue.empty() && !m_busy; });
        m_walkWaits = false;
    }

    // Ends the thread, after the work handed over unless `discard`.
    void Stop(bool discard) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (discard) m_queue.clear();
            m_quit = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    bool Failed() const { return m_failed.load(std::memory_order_acquire); }
    // The first failure's reason (once Failed, read after Drain or Stop).
    const std::string& Error() const { return m_error; }

private:
    static constexpr std::size_t kMaxItems = 8;
    static constexpr std::size_t kMaxBytes = std::size_t(1) << 20;

    struct Work {
        std::uint32_t folder = 0;
        std::unique_ptr<pst::MessageContent> message;  // null: close the folder
        std::size_t bytes = 0;
    };

    void Add(Work work) {
        std::vector<std::unique_ptr<pst::MessageContent>> written;
        std::unique_lock<std::mutex> lock(m_mutex);
        written.swap(m_written);  // freed below, outside the lock
        if (m_queue.size() >= kMaxItems || (!m_queue.empty() && m_bytes + work.bytes > kMaxBytes)) {
            m_walkWaits = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] {
                return m_queue.size() < kMaxItems && (m_queue.empty() || m_bytes + work.bytes <= kMaxBytes);
            });
            m_walkWaits = false;
        }
        m_bytes += work.bytes;
        m_queue.push_back(std::move(work));
        if (m_threadWaits) m_changed.notify_all();
        lock.unlock();
        written.clear();
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_queue.empty()) {
                if (m_quit) return;
                m_threadWaits = true;
                m_changed.wait(lock, [this] { return m_quit || !m_queue.empty(); });
                m_threadWaits = false;
                continue;
            }
            Work work = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            lock.unlock();
            if (!Failed()) Do(work);
            lock.lock();
            m_bytes -= work.bytes;
            // A message goes back to the walk's thread, which made it, to be
            // freed there: memory is freed fastest by the thread that took it.
            if (work.message) m_written.push_back(std::move(work.message));
            m_busy = false;
            if (m_walkWaits) m_changed.notify_all();
        }
    }

    void Do(Work& work) {
        try {
            if (work.message)
                m_writer.AddMessage(work.folder, *work.message);
            else
                m_writer.CloseFolder(work.folder);
        } catch (const std::exception& e) {
            m_error = e.what();
            m_failed.store(true, std::memory_order_release);
        } catch (...) {
            m_error = "unknown error";
            m_failed.store(true, std::memory_order_release);
        }
    }

    pst::PstStoreWriter& m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Work> m_queue;
    std::vector<std::unique_ptr<pst::MessageContent>> m_written;  // done, for the walk's thread to free
    std::size_t m_bytes = 0;  // values of the messages queued
    bool m_busy = false;      // the thread works on one taken from the queue
    bool m_quit = false;
    bool m_walkWaits = false, m_threadWaits = false;
    std::atomic<bool> m_failed{false};
    std::string m_error;
    std::thread m_thread;  // last: it starts once the rest is made
};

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
#ifdef __GLIBC__
    // The scan before a save leaves megabytes free inside the heap, still
    // resident; handed back now, the save's footprint is what it uses.
    malloc_trim(0);
#endif
    if (const std::unique_ptr<SourceItem> store = t->m_source.Load(kPstMessageStoreNid)) {
        t->m_sourceIpmSubtree = StoreFolderNid(*store, kPstIpmSubtreeEntryId);
        t->m_sourceWastebasket = StoreFolderNid(*store, kPstIpmWastebasketEntryId);
    }
    t->m_path = path.string();
    t->m_sink = std::make_unique<pst::FileSink>(fd);
    t->m_writer = std::make_unique<pst::PstStoreWriter>(*t->m_sink, name);
    t->m_thread = std::make_unique<WriterThread>(*t->m_writer);
    return t;
}

PstSaveTarget::~PstSaveTarget() {
    m_thread.reset();
    m_writer.reset();
    m_sink.reset();
    if (!m_finished && !m_path.empty()) ::unlink(m_path.c_str());
}

bool PstSaveTarget::Failed() const { return m_failed || (m_thread && m_thread->Failed()); }

void PstSaveTarget::Fail(const std::exception& e) {
    if (!m_failed) m_error = Utf8ToUtf16(e.what());
    m_failed = true;
}

std::uint32_t PstSaveTarget::TopFolder() const { return m_writer->TopFolder(); }

std::uint32_t PstSaveTarget::AddFolder(std::uint32_t parent, const SavePathStep& step) {
    m_thread->Drain();  // the writer's folders change
    const std::uint64_t nid = NidOf(step);
    const std::u16string containerClass = nid ? pst::SourceContainerClass(m_source, nid) : std::u16string();
    const std::uint32_t made = m_writer->AddFolder(parent, step.name, containerClass);
    m_madeOrder.push_back(made);
    // The source's deleted items stay the store's deleted items: the folder
    // its store names, else one of that name right below the top.
    if (!m_deletedItemsSet &&
        (m_sourceWastebasket ? nid == m_sourceWastebasket
                             : parent == m_writer->TopFolder() && EqualsAsciiNoCase(step.name, u"Deleted Items"))) {
        m_writer->SetDeletedItems(made);
        m_deletedItemsSet = true;
    }
    return made;
}

std::uint64_t PstSaveTarget::NidOf(const SavePathStep& step) const {
    if (step.nodeIndex < 0 || static_cast<std::uint64_t>(step.nodeIndex) >= m_reader.m_nodes.size()) return 0;
    return m_reader.m_nodes[static_cast<std::size_t>(step.nodeIndex)].m_nid;
}

// The store's top folder: the folder tree's "Top of ..." item right below
// the file's own item.
bool PstSaveTarget::IsStoreTop(const Known& known) const {
    return known.depth == 1 &&
           (NidOf(*known.step) == kPstIpmSubtreeNid || PstNameStartsNoCase(known.step->name, u"Top of "));
}

void PstSaveTarget::Plan(const std::vector<SaveFolderJob>& jobs) {
    for (const SaveFolderJob& job : jobs) {
        bool hasParent = job.depth > 0;
        std::uint64_t parent = job.parentKey;
        for (std::size_t i = 0; i < job.path.size(); ++i) {
            m_known.emplace(job.path[i].key, Known{&job.path[i], job.depth + i, hasParent, parent});
            hasParent = true;
            parent = job.path[i].key;
        }
    }
    // The IPM subtree: the folder the store names, else a PST's "Top of ..."
    // folder, else (an OST's store names none) the mailbox's "IPM_SUBTREE",
    // else the first folder of that name.
    auto parentName = [&](const Known& known) -> std::u16string_view {
        const auto up = known.hasParent ? m_known.find(known.parentKey) : m_known.end();
        return up == m_known.end() ? std::u16string_view() : std::u16string_view(up->second.step->name);
    };
    for (int pass = 0; pass < 4 && !m_hasIpm; ++pass) {
        for (const SaveFolderJob& job : jobs) {
            for (const SavePathStep& step : job.path) {
                const Known& known = m_known.at(step.key);
                const bool ipm = pass == 0   ? m_sourceIpmSubtree != 0 && NidOf(step) == m_sourceIpmSubtree
                                 : pass == 1 ? IsStoreTop(known)
                                 : pass == 2 ? EqualsAsciiNoCase(step.name, u"IPM_SUBTREE") &&
                                                   EqualsAsciiNoCase(parentName(known), u"Root - Mailbox")
                                             : EqualsAsciiNoCase(step.name, u"IPM_SUBTREE");
                if (!ipm) continue;
                m_ipmKey = step.key;
                m_hasIpm = true;
                break;
            }
            if (m_hasIpm) break;
        }
    }
    if (!m_hasIpm) return;
    m_made[m_ipmKey] = m_writer->TopFolder();
    m_where[m_ipmKey] = Where::Inside;
    m_thread->Drain();
    m_writer->SetFolderName(m_writer->TopFolder(), m_known.at(m_ipmKey).step->name);
}

// Inside the IPM subtree, outside it, or not copied (a search folder, or
// below one): worked out once per tree item, from the nearest item above
// whose answer is known.
PstSaveTarget::Where PstSaveTarget::Classify(std::uint64_t key) {
    std::vector<std::uint64_t> up;
    Where where = Where::Outside;
    for (std::uint64_t at = key;;) {
        if (const auto it = m_where.find(at); it != m_where.end()) {
            where = it->second;
            break;
        }
        up.push_back(at);
        const auto known = m_known.find(at);
        if (known == m_known.end() || !known->second.hasParent) break;
        at = known->second.parentKey;
    }
    for (auto it = up.rbegin(); it != up.rend(); ++it) {
        const auto known = m_known.find(*it);
        if (known != m_known.end() && (NidOf(*known->second.step) & 0x1F) == kPstNidTypeSearchFolder)
            where = Where::Dropped;
        m_where[*it] = where;
    }
    return where;
}

PstSaveTarget::Place PstSaveTarget::FolderFor(const SaveFolderJob& job) {
    if (job.path.empty()) return {};
    if (!m_hasIpm) return {true, LegacyFolder(job)};
    const std::uint64_t key = job.path.back().key;
    switch (Classify(key)) {
        case Where::Inside: return {true, InsideFolder(key)};
        case Where::Outside: {
            const auto made = m_made.find(key);
            return {true, made == m_made.end() ? 0 : made->second};
        }
        case Where::Dropped: break;
    }
    return {};
}

// Up from the folder to the nearest item whose folder is made (the IPM
// subtree's at the latest), then down again, making each folder on the way.
std::uint32_t PstSaveTarget::InsideFolder(std::uint64_t key) {
    std::vector<const Known*> down;
    std::uint32_t at = m_writer->TopFolder();
    for (std::uint64_t k = key;;) {
        if (const auto made = m_made.find(k); made != m_made.end()) {
            at = made->second;
            break;
        }
        const auto known = m_known.find(k);
        if (known == m_known.end()) break;
        down.push_back(&known->second);
        if (!known->second.hasParent) break;
        k = known->second.parentKey;
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        at = AddFolder(at, *(*it)->step);
        m_made.emplace((*it)->step->key, at);
    }
    return at;
}

std::uint32_t PstSaveTarget::MakeFolder(const SaveFolderJob& job) {
    if (job.path.empty()) return m_writer->TopFolder();
    const std::uint64_t key = job.path.back().key;
    if (const auto made = m_made.find(key); made != m_made.end()) return made->second;
    SavePathStep step = job.path.back();
    step.name = PathName(key);
    const std::uint32_t folder = AddFolder(m_writer->TopFolder(), step);
    m_made.emplace(key, folder);
    return folder;
}

// A folder's path from the tree's top item, its names joined by "/" (the top
// item, the file's own, left out unless it is the folder), at most
// kMaxPathName characters.
const std::u16string& PstSaveTarget::PathName(std::uint64_t key) {
    static constexpr std::size_t kMaxPathName = 255;
    if (const auto self = m_known.find(key); self != m_known.end() && self->second.depth == 0)
        return self->second.step->name;
    std::vector<const Known*> down;
    const std::u16string* above = nullptr;
    for (std::uint64_t k = key;;) {
        if (const auto it = m_pathNames.find(k); it != m_pathNames.end()) {
            above = &it->second;
            break;
        }
        const auto known = m_known.find(k);
        if (known == m_known.end()) break;
        down.push_back(&known->second);
        if (!known->second.hasParent) break;
        k = known->second.parentKey;
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        const Known& known = **it;
        std::u16string name;
        if (known.depth == 0 && known.step->key != key) {
            name.clear();  // the file's own item
        } else {
            name = above && !above->empty() ? *above + u"/" + known.step->name : known.step->name;
            if (name.size() > kMaxPathName) name.resize(kMaxPathName);
        }
        above = &m_pathNames.insert_or_assign(known.step->key, std::move(name)).first->second;
    }
    static const std::u16string kNone;
    return above ? *above : kNone;
}

// Without an IPM subtree: the source file's own item stands for the new
// file's top; so does its "Top of ..." folder without the top.
std::uint32_t PstSaveTarget::LegacyFolder(const SaveFolderJob& job) {
    std::vector<const Known*> down;
    std::uint32_t at = m_writer->TopFolder();
    for (std::uint64_t key = job.path.back().key;;) {
        if (const auto made = m_made.find(key); made != m_made.end()) {
            at = made->second;
            break;
        }
        const auto known = m_known.find(key);
        if (known == m_known.end()) break;  // a parent no job named: the path starts at the top
        down.push_back(&known->second);
        if (!known->second.hasParent) break;
        key = known->second.parentKey;
    }
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        const Known& known = **it;
        if (at == m_writer->TopFolder() &&
            (known.depth == 0 || (m_options.withoutTopFolder && IsStoreTop(known)))) {
            m_made.emplace(known.step->key, at);
            continue;
        }
        at = AddFolder(at, *known.step);
        m_made.emplace(known.step->key, at);
    }
    return at;
}

PstSaveTarget::Result PstSaveTarget::Save(std::uint32_t folder, std::unique_ptr<SourceItem> item,
                                          std::string* reason) {
    reason->clear();
    if (Failed()) {
        *reason = m_error.empty() ? "the PST file cannot be written" : Utf16ToUtf8(m_error);
        return Result::Failed;
    }
    // A stop that came while the item was read may have ended a read in it
    // (a large value's check): what it holds is not the item, and nothing
    // of it is written.
    if (StopRequested()) return Result::Stopped;
    if (!item) return Result::Unreadable;
    const std::uint64_t filetime = pst::SourceItemFileTime(*item);
    const std::int64_t when = filetime ? FileTimeToUnix(filetime) : kZeroDate;
    if (!PassesDateFilter(m_options, when)) return Result::Skipped;
    // The parts the copy lacks make it a failure, written as it is: without
    // the parts other readers could not take whole, which are named too.
    pst::LeaveOutBrokenParts(*item);
    for (const std::string& lost : item->m_lostParts) *reason += (reason->empty() ? "" : "; ") + lost;
    if (HasLargeValue(*item)) return SaveLarge(folder, std::move(item), reason);
    try {
        // Named ids are given here, on the walk's thread; the writer thread
        // takes the copy.
        const std::size_t bytes = static_cast<std::size_t>(SourceItemBytes(*item));
        pst::LargeValueCopy none;  // the item has no large value
        auto message = std::make_unique<pst::MessageContent>(pst::CopyItem(std::move(*item), *m_writer, none));
        item.reset();
        m_thread->AddMessage(folder, std::move(message), bytes);
    } catch (const std::exception& e) {
        Fail(e);
        *reason = e.what();
        return Result::Failed;
    }
    return reason->empty() ? Result::Written : Result::Partial;
}

// An item with a large value is written here, on the walk's thread, which
// reads its large values again block by block into the file (the reader is
// the walk's alone): after the items handed over before it.
PstSaveTarget::Result PstSaveTarget::SaveLarge(std::uint32_t folder, std::unique_ptr<SourceItem> item,
                                               std::string* reason) {
    m_thread->Drain();
    if (m_thread->Failed()) {
        *reason = m_thread->Error();
        return Result::Failed;
    }
    try {
        const pst::PstStoreWriter::Mark mark = m_writer->MarkEnd();
        pst::LargeValueCopy large;
        large.progress = m_valueProgress;
        const pst::MessageContent message = pst::CopyItem(std::move(*item), *m_writer, large);
        item.reset();
        // One not read whole leaves the item out: the file is cut back to
        // where it began.
        if (!large.Whole()) m_writer->CutBack(mark);
        if (large.end == ValueStream::kStopped) return Result::Stopped;
        if (!large.Whole()) {
            *reason = large.part + ": " + kPartDataNotWhole;
            return Result::Failed;
        }
        m_writer->AddMessage(folder, message);
    } catch (const std::exception& e) {
        Fail(e);
        *reason = e.what();
        return Result::Failed;
    }
    return reason->empty() ? Result::Written : Result::Partial;
}

PstSaveTarget::Result PstSaveTarget::SaveNode(std::uint32_t folder, std::uint64_t nid, std::string* reason) {
    return Save(folder, Failed() ? nullptr : m_source.Load(nid), reason);
}

PstSaveTarget::Result PstSaveTarget::SaveDeepHit(std::uint32_t folder, std::uint64_t offset, std::uint32_t length,
                                                 std::string* reason) {
    return Save(folder, Failed() ? nullptr : m_source.LoadDeepHit(offset, length), reason);
}

void PstSaveTarget::CloseFolder(std::uint32_t folder) {
    // The top takes the items of every job whose path ends above it (the
    // file's own item, the store's top): it is written at Finish.
    if (Failed() || folder == m_writer->TopFolder()) return;
    m_thread->CloseFolder(folder);
}

bool PstSaveTarget::DropEmptyFolders(std::size_t mark, std::uint32_t folder) {
    if (Failed()) return false;
    m_thread->Drain();  // the folders' messages are in
    bool dropped = false;
    while (m_madeOrder.size() > mark) {
        const std::uint32_t made = m_madeOrder.back();
        if (!m_writer->RemoveEmptyFolder(made)) break;
        m_madeOrder.pop_back();
        dropped = dropped || made == folder;
        for (auto it = m_made.begin(); it != m_made.end();) it = it->second == made ? m_made.erase(it) : std::next(it);
    }
    // Without the folder it named, the store makes its own "Deleted Items".
    if (m_deletedItemsSet && !m_writer->HasDeletedItems()) m_deletedItemsSet = false;
    return dropped;
}

std::size_t PstSaveTarget::ItemCount() {
    m_thread->Drain();
    return m_writer->MessageCount();
}

bool PstSaveTarget::Finish(std::u16string* error) {
    m_thread->Stop(false);
    if (m_thread->Failed()) Fail(std::runtime_error(m_thread->Error()));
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
