// Failing media: what the disk cannot read of the PST file, and what it
// costs to learn it. A read that fails is not read again sector by sector:
// the stretch that fails is found at the unit the system delivers, probed
// ahead in growing steps until a read succeeds and trimmed back from there
// (as tools made for failing media do), so that a stretch of N units costs
// about log2(N) + 2 failed reads and loses only its own bytes. The ranges
// found are shared by every open of the file in this run and never read
// again. An error that says the file or its device is gone is no bad
// sector: the file is then gone for the rest of the run, and every read of
// it fails at once, without touching the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qt {

// The unit of memory-backed files (and of the disk's own sectors): a file
// read through the page cache fails a page at a time (PageUnit()).
inline constexpr std::uint64_t kSectorSize = 512;
// The unit a buffered read of a file on disk fails in: the page size.
std::uint64_t PageUnit();

// Bytes [first, last] of the PST file that the disk could not read (whole
// units), and the system's reason.
struct UnreadableRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    int error = 0;
    bool operator==(const UnreadableRange&) const = default;
};

// "Bytes 0x1C000-0x1CFFF of the PST file cannot be read: Input/output error"
std::string UnreadableText(const UnreadableRange& range);

// True for an errno that says the file or its device is gone (a pulled
// stick, a dropped share, a closed descriptor), not a sector that fails.
bool MeansFileGone(int error);
// "The PST file can no longer be read: <reason>"
std::string FileGoneText(const std::string& reason);

// A scan during which at least a tenth of the file could not be read says so
// where it ends.
bool LargelyUnreadable(std::uint64_t unreadable, std::uint64_t length);
// "A large part of the PST file could not be read (<n> of <m> bytes): what it
// holds there is missing."
std::string LargelyUnreadableText(std::uint64_t unreadable, std::uint64_t length);

// Who hears of the unreadable ranges of a PST file: the program's log, a
// tool's standard error. Inside an UnreadableScope, the ranges its reads met,
// merged, when the outermost scope ends; outside any scope, each range once
// in the run, when a read first meets it. Process-wide; called on the thread
// that read (or ended the scope), never under a lock of the file layer. An
// empty function hears nothing.
using UnreadableReporter = std::function<void(const UnreadableRange&)>;
void SetUnreadableReporter(UnreadableReporter reporter);

// One operation (a scan, a save, a snapshot's save or load): collects the
// ranges every read meets while it lives, those found before as well, and
// names them, adjacent ones joined, when the outermost scope ends (Finish or
// the destructor). Scopes nest: an inner one collects too, and names nothing.
class UnreadableScope {
public:
    UnreadableScope();
    ~UnreadableScope();
    UnreadableScope(const UnreadableScope&) = delete;
    UnreadableScope& operator=(const UnreadableScope&) = delete;

    // Names what was met (when no outer scope lives) and stops collecting.
    void Finish();
    // The ranges met so far, in file order, adjacent ones joined.
    std::vector<UnreadableRange> Met() const;
    // Their bytes.
    std::uint64_t MetBytes() const;
    // FileGoneText of a file that went while the scope lived; else empty.
    std::string GoneText() const;

    // The file layer's side.
    static void NoteMet(const UnreadableRange& range);
    static void NoteGone(const std::string& text);
    // True while some scope lives.
    static bool AnyActive();

private:
    mutable std::mutex m_lock;
    std::map<std::uint64_t, UnreadableRange> m_met;
    std::string m_gone;
};

// How BadStretches reaches the file.
struct StretchSource {
    // One read as the system gives it: bytes read, 0 at the end, -errno.
    std::function<long long(std::uint64_t offset, std::uint8_t* p, std::size_t n)> read;
    std::uint64_t length = 0;  // the file's length
    std::uint64_t unit = kSectorSize;
    // Empty while the file still opens and stats as the file opened; else why
    // it does not (asked once a read has failed).
    std::function<std::string()> stillThere;
};

// The stretches of one file found unreadable, shared by every open of the
// file in this process, so that none is read twice in a run.
class BadStretches {
public:
    // Reads [offset, offset + n) around what cannot be read: a known range is
    // given as zero bytes without a read; a read that fails finds, skips and
    // trims its stretch, gives it as zero bytes and remembers it. `failedAt`:
    // a caller's read of [failedAt, offset + n) failed already with
    // `failedError` (afterPartial: right after a read that stopped short at
    // failedAt, as the system stops at the unit that fails). How many bytes
    // were given (short at the end of the file, or when a stop was asked
    // (StopRequested) between two reads). Throws FileError with FileGoneText
    // when the file is gone.
    std::size_t Read(const StretchSource& source, std::uint64_t offset, std::uint8_t* p, std::size_t n,
                     std::optional<std::uint64_t> failedAt = std::nullopt, int failedError = 0,
                     bool afterPartial = false);

    // True once any range is known.
    bool Any() const { return m_any.load(std::memory_order_acquire); }
    // True once any read of the file failed (a stop may have ended the read
    // before its stretch was known): later reads go through Read, which
    // honours a stop before each read.
    bool AnyFailed() const { return m_anyFailed.load(std::memory_order_acquire); }
    // The first range overlapping [from, to).
    std::optional<UnreadableRange> Overlap(std::uint64_t from, std::uint64_t to);
    std::vector<UnreadableRange> Ranges();
    // The reads that failed, as (offset, length) in order (the first 65,536).
    std::vector<std::pair<std::uint64_t, std::size_t>> FailedReads();
    void Failed(std::uint64_t offset, std::size_t n);

    // The file is gone: FileGoneText(reason) for every later read.
    bool Gone() const { return m_gone.load(std::memory_order_acquire); }
    std::string GoneText();
    // Marks the file gone and returns the text to throw.
    std::string MarkGone(const std::string& reason);
    // The text to throw for a read of a file found gone before, told to the
    // living scopes too: an operation that began after the file went (a
    // scan after the dialog's detection met it) ends with the reason.
    std::string GoneAgain();

private:
    void Add(const UnreadableRange& range);
    const UnreadableRange* FirstOverlap(std::uint64_t from, std::uint64_t to) const;

    std::mutex m_lock;
    std::map<std::uint64_t, UnreadableRange> m_ranges;  // by first byte; never overlapping
    std::vector<std::pair<std::uint64_t, std::size_t>> m_failed;
    std::atomic<bool> m_any{false};
    std::atomic<bool> m_anyFailed{false};
    std::atomic<bool> m_gone{false};
    std::string m_goneText;
};

}  // namespace qt
