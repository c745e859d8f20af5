#include "app/core/pst_save_target.h"

#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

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
    m_thread->Drain();  // the writer's folders change
    std::u16string containerClass;
    if (step.nodeIndex >= 0 && static_cast<std::uint64_t>(step.nodeIndex) < m_reader.m_nodes.size())
        containerClass =
            pst::SourceContainerClass(m_source, m_reader.m_nodes[static_cast<std::size_t>(step.nodeIndex)].m_nid);
    return m_writer->AddFolder(parent, step.name, containerClass);
}

PstSaveTarget::Result PstSaveTarget::Save(std::uint32_t folder, std::unique_ptr<SourceItem> item,
                                          std::string* reason) {
    reason->clear();
    if (Failed()) {
        *reason = m_error.empty() ? "the PST file cannot be written" : Utf16ToUtf8(m_error);
        return Result::Failed;
    }
    if (!item) return Result::Unreadable;
    const std::uint64_t filetime = pst::SourceItemFileTime(*item);
    const std::int64_t when = filetime ? FileTimeToUnix(filetime) : kZeroDate;
    if (!PassesDateFilter(m_options, when)) return Result::Skipped;
    // The parts the copy lacks make it a failure, written as it is.
    for (const std::string& lost : item->m_lostParts) *reason += (reason->empty() ? "" : "; ") + lost;
    try {
        // Named ids are given here, on the walk's thread; the writer thread
        // takes the copy.
        const std::size_t bytes = static_cast<std::size_t>(SourceItemBytes(*item));
        auto message = std::make_unique<pst::MessageContent>(pst::CopyItem(std::move(*item), *m_writer));
        item.reset();
        m_thread->AddMessage(folder, std::move(message), bytes);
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
