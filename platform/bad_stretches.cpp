#include "platform/bad_stretches.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/services.h"

namespace qt {

namespace {

std::mutex g_reportLock;
UnreadableReporter g_reporter;

std::mutex g_scopesLock;
std::vector<UnreadableScope*> g_scopes;  // the living scopes, outermost first

void Report(const std::vector<UnreadableRange>& ranges) {
    UnreadableReporter reporter;
    {
        std::lock_guard<std::mutex> hold(g_reportLock);
        reporter = g_reporter;
    }
    if (!reporter) return;
    for (const UnreadableRange& r : ranges) reporter(r);
}

// Adds range to a map of ranges by first byte, joined with every range it
// overlaps or touches (the first one's error is kept).
void Merge(std::map<std::uint64_t, UnreadableRange>& ranges, UnreadableRange range) {
    auto it = ranges.upper_bound(range.first);
    if (it != ranges.begin()) {
        auto before = std::prev(it);
        if (before->second.last + 1 >= range.first) it = before;
    }
    while (it != ranges.end() && it->second.first <= range.last + 1 && range.last != UINT64_MAX) {
        if (it->second.first < range.first) {
            range.first = it->second.first;
            range.error = it->second.error;
        }
        range.last = std::max(range.last, it->second.last);
        it = ranges.erase(it);
    }
    ranges[range.first] = range;
}

std::vector<UnreadableRange> Joined(const std::vector<UnreadableRange>& ranges) {
    std::map<std::uint64_t, UnreadableRange> map;
    for (const UnreadableRange& r : ranges) Merge(map, r);
    std::vector<UnreadableRange> out;
    for (const auto& entry : map) out.push_back(entry.second);
    return out;
}

}  // namespace

std::uint64_t PageUnit() {
    static const std::uint64_t page = [] {
        const long n = ::sysconf(_SC_PAGESIZE);
        return n >= static_cast<long>(kSectorSize) ? static_cast<std::uint64_t>(n) : std::uint64_t(4096);
    }();
    return page;
}

std::string UnreadableText(const UnreadableRange& range) {
    char text[96];
    std::snprintf(text, sizeof text, "Bytes 0x%" PRIX64 "-0x%" PRIX64 " of the PST file cannot be read: ", range.first,
                  range.last);
    return text + std::string(std::strerror(range.error));
}

bool MeansFileGone(int error) {
    return error == ENXIO || error == ENODEV || error == ESTALE || error == ENOTCONN || error == EBADF;
}

std::string FileGoneText(const std::string& reason) { return "The PST file can no longer be read: " + reason; }

bool LargelyUnreadable(std::uint64_t unreadable, std::uint64_t length) {
    return unreadable != 0 && unreadable >= length / 10;
}

std::string LargelyUnreadableText(std::uint64_t unreadable, std::uint64_t length) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "A large part of the PST file could not be read (%" PRIu64 " of %" PRIu64
                  " bytes): what lay there is missing.",
                  unreadable, length);
    return text;
}

void SetUnreadableReporter(UnreadableReporter reporter) {
    std::lock_guard<std::mutex> hold(g_reportLock);
    g_reporter = std::move(reporter);
}

// ---------------------------------------------------------------- scopes

UnreadableScope::UnreadableScope() {
    std::lock_guard<std::mutex> hold(g_scopesLock);
    g_scopes.push_back(this);
}

UnreadableScope::~UnreadableScope() { Finish(); }

void UnreadableScope::Finish() {
    bool outermost = false;
    {
        std::lock_guard<std::mutex> hold(g_scopesLock);
        auto it = std::find(g_scopes.begin(), g_scopes.end(), this);
        if (it == g_scopes.end()) return;  // finished already
        outermost = it == g_scopes.begin();
        g_scopes.erase(it);
    }
    if (outermost) Report(Met());
}

std::vector<UnreadableRange> UnreadableScope::Met() const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<UnreadableRange> out;
    for (const auto& entry : m_met) out.push_back(entry.second);
    return out;
}

std::uint64_t UnreadableScope::MetBytes() const {
    std::uint64_t bytes = 0;
    for (const UnreadableRange& r : Met()) bytes += r.last - r.first + 1;
    return bytes;
}

std::string UnreadableScope::GoneText() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_gone;
}

void UnreadableScope::NoteMet(const UnreadableRange& range) {
    std::lock_guard<std::mutex> hold(g_scopesLock);
    for (UnreadableScope* scope : g_scopes) {
        std::lock_guard<std::mutex> own(scope->m_lock);
        Merge(scope->m_met, range);
    }
}

void UnreadableScope::NoteGone(const std::string& text) {
    std::lock_guard<std::mutex> hold(g_scopesLock);
    for (UnreadableScope* scope : g_scopes) {
        std::lock_guard<std::mutex> own(scope->m_lock);
        if (scope->m_gone.empty()) scope->m_gone = text;
    }
}

bool UnreadableScope::AnyActive() {
    std::lock_guard<std::mutex> hold(g_scopesLock);
    return !g_scopes.empty();
}

// ---------------------------------------------------------------- the stretches of one file

const UnreadableRange* BadStretches::FirstOverlap(std::uint64_t from, std::uint64_t to) const {
    auto it = m_ranges.upper_bound(from);
    if (it != m_ranges.begin()) {
        auto before = std::prev(it);
        if (before->second.last >= from) return &before->second;
    }
    return it != m_ranges.end() && it->first < to ? &it->second : nullptr;
}

std::optional<UnreadableRange> BadStretches::Overlap(std::uint64_t from, std::uint64_t to) {
    if (!Any() || from >= to) return std::nullopt;
    std::lock_guard<std::mutex> hold(m_lock);
    const UnreadableRange* r = FirstOverlap(from, to);
    return r ? std::optional<UnreadableRange>(*r) : std::nullopt;
}

void BadStretches::Add(const UnreadableRange& range) {
    std::lock_guard<std::mutex> hold(m_lock);
    Merge(m_ranges, range);
    m_any.store(true, std::memory_order_release);
}

std::vector<UnreadableRange> BadStretches::Ranges() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<UnreadableRange> all;
    for (const auto& entry : m_ranges) all.push_back(entry.second);
    return all;
}

// Kept for a look at what reading around cost; bounded, as a disk that fails
// everywhere could fail without end.
void BadStretches::Failed(std::uint64_t offset, std::size_t n) {
    constexpr std::size_t kMaxFailedKept = std::size_t(1) << 16;
    m_anyFailed.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_failed.size() < kMaxFailedKept) m_failed.emplace_back(offset, n);
}

std::vector<std::pair<std::uint64_t, std::size_t>> BadStretches::FailedReads() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_failed;
}

std::string BadStretches::GoneText() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_goneText;
}

std::string BadStretches::MarkGone(const std::string& reason) {
    std::string text;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_goneText.empty()) m_goneText = FileGoneText(reason);
        text = m_goneText;
        m_gone.store(true, std::memory_order_release);
    }
    UnreadableScope::NoteGone(text);
    return text;
}

std::string BadStretches::GoneAgain() {
    const std::string text = GoneText();
    UnreadableScope::NoteGone(text);
    return text;
}

std::size_t BadStretches::Read(const StretchSource& source, std::uint64_t offset, std::uint8_t* p, std::size_t n,
                               std::optional<std::uint64_t> failedAt, int failedError, bool afterPartial) {
    if (Gone()) throw FileError(GoneAgain());
    const std::uint64_t length = source.length;
    if (offset >= length || n == 0) return 0;
    const std::uint64_t end = offset + std::min<std::uint64_t>(n, length - offset);
    const std::uint64_t unit = source.unit ? source.unit : kSectorSize;
    const std::uint64_t lastUnit = (length - 1) / unit;

    std::vector<UnreadableRange> found;  // new in this read
    std::vector<UnreadableRange> met;    // known or new, for the scopes
    std::vector<std::uint8_t> scratch;
    bool askedThere = false;

    struct Span {
        std::size_t done = 0;
        int error = 0;
        bool partial = false;  // the failing read came right after one that stopped short
    };
    auto readSpan = [&](std::uint64_t at, std::uint8_t* q, std::uint64_t k) {
        Span span;
        while (span.done < k) {
            const long long r = source.read(at + span.done, q + span.done, static_cast<std::size_t>(k - span.done));
            if (r < 0) {
                span.error = static_cast<int>(-r);
                return span;
            }
            if (r == 0) break;
            span.done += static_cast<std::size_t>(r);
            span.partial = true;
        }
        span.partial = false;
        return span;
    };
    // A failed read's error: the end of all reads when it says the file is
    // gone, or the file no longer stats as itself.
    auto judge = [&](int error) {
        if (MeansFileGone(error)) throw FileError(MarkGone(std::strerror(error)));
        if (!askedThere && source.stillThere) {
            askedThere = true;
            const std::string why = source.stillThere();
            if (!why.empty()) throw FileError(MarkGone(why));
        }
    };
    // The known range holding a unit, if any.
    auto knownAt = [&](std::uint64_t u) { return Overlap(u * unit, u * unit + 1); };
    // One unit read alone: 0, its errno, or -1 when the file ended before it.
    auto readUnit = [&](std::uint64_t u) {
        const std::uint64_t from = u * unit, to = std::min(from + unit, length);
        scratch.resize(static_cast<std::size_t>(unit));
        const Span span = readSpan(from, scratch.data(), to - from);
        if (span.error) return span.error;
        return span.done < to - from ? -1 : 0;
    };

    std::uint64_t pos = offset;
    bool pending = failedAt.has_value();  // the caller's read failed at offset
    bool stopped = false;
    while (pos < end && !stopped) {
        const std::optional<UnreadableRange> known = Overlap(pos, end);
        if (known && known->first <= pos) {  // never read again
            const std::uint64_t to = std::min(known->last + 1, end);
            std::memset(p + (pos - offset), 0, static_cast<std::size_t>(to - pos));
            met.push_back(*known);
            pos = to;
            continue;
        }
        const std::uint64_t stop = known ? known->first : end;
        Span span;
        if (pending) {
            span.error = failedError;
            span.partial = afterPartial;
            pending = false;
        } else {
            if (StopRequested()) break;
            span = readSpan(pos, p + (pos - offset), stop - pos);
        }
        pos += span.done;
        if (!span.error) {
            if (pos < stop) break;  // the file ended early
            continue;
        }
        judge(span.error);
        int error = span.error;
        // The stretch's first unit: the read's own when it lay in one unit,
        // or when the system stopped short there; else found unit by unit
        // (those before it read, it read once more, alone).
        std::optional<std::uint64_t> first;
        if (pos / unit == (stop - 1) / unit || (span.partial && pos % unit == 0)) {
            first = pos / unit;
        } else {
            bool ended = false;
            while (pos < stop) {
                if (StopRequested()) {
                    stopped = true;
                    break;
                }
                const std::uint64_t u = pos / unit;
                const std::uint64_t to = std::min((u + 1) * unit, stop);
                const Span one = readSpan(pos, p + (pos - offset), to - pos);
                if (one.error) {
                    judge(one.error);
                    error = one.error;
                    first = u;
                    break;
                }
                pos += one.done;
                if (pos < to) {
                    ended = true;
                    break;
                }
            }
            if (ended) break;
            if (!first) continue;  // stopped, or it read this time
        }
        // Ahead in growing steps until a unit reads (or the file ends), then
        // back from there to the stretch's last unit. What lies between two
        // failures found is lost with them.
        std::uint64_t lastBad = *first;
        std::optional<std::uint64_t> good;
        for (std::uint64_t step = 1; lastBad < lastUnit && !stopped; step *= 2) {
            std::uint64_t probe = *first + step;
            if (probe > lastUnit || probe < *first) probe = lastUnit;  // the file's last unit
            if (probe <= lastBad) probe = lastBad + 1;
            if (const std::optional<UnreadableRange> k = knownAt(probe)) {
                lastBad = std::min(k->last / unit, lastUnit);
                continue;
            }
            if (StopRequested()) {
                stopped = true;
                break;
            }
            const int e = readUnit(probe);
            if (e == 0) {
                good = probe;
                break;
            }
            if (e < 0) break;  // the file ended
            judge(e);
            lastBad = probe;
        }
        if (good && !stopped) {
            for (std::uint64_t u = *good - 1; u > lastBad; --u) {
                if (const std::optional<UnreadableRange> k = knownAt(u)) {
                    lastBad = k->last / unit;
                    break;
                }
                if (StopRequested()) {
                    stopped = true;
                    break;
                }
                const int e = readUnit(u);
                if (e == 0 || e < 0) continue;
                judge(e);
                lastBad = u;
                break;
            }
        }
        const UnreadableRange range{*first * unit, std::min((lastBad + 1) * unit, length) - 1, error};
        Add(range);
        found.push_back(range);
        met.push_back(range);
        const std::uint64_t to = std::min(range.last + 1, end);
        if (to > pos) std::memset(p + (pos - offset), 0, static_cast<std::size_t>(to - pos));
        pos = std::max(pos, to);
    }
    for (const UnreadableRange& r : met) UnreadableScope::NoteMet(r);
    if (!found.empty() && !UnreadableScope::AnyActive()) Report(Joined(found));
    return static_cast<std::size_t>(pos - offset);
}

}  // namespace qt
