#include "app/core/snapshot.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <sys/file.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "app/core/file_settings.h"
#include "items/recovery.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/services.h"
#include "platform/text.h"
#include "platform/user_file.h"
#include "platform/workfolder.h"

namespace qt {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint32_t kMaxPathBytes = 1 << 16;

// A buffered writer that remembers the first failure.
class Out {
public:
    explicit Out(int fd) : m_fd(fd) {}
    void U32(std::uint32_t v) { Le(v, 4); }
    void U64(std::uint64_t v) { Le(v, 8); }
    void U8(std::uint8_t v) { Le(v, 1); }
    void Raw(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        m_buffer.insert(m_buffer.end(), p, p + n);
        if (m_buffer.size() >= kChunk) Flush();
    }
    // 0, or the errno of the first write that failed.
    int Flush() {
        if (m_error == 0) m_error = WriteAllBytes(m_fd, ByteView(m_buffer));
        m_buffer.clear();
        return m_error;
    }

private:
    void Le(std::uint64_t v, int bytes) {
        std::uint8_t b[8];
        for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        Raw(b, static_cast<std::size_t>(bytes));
    }
    int m_fd;
    int m_error = 0;
    std::vector<std::uint8_t> m_buffer;
};

// Reads fields from the snapshot through a buffer, never past its end.
class In {
public:
    explicit In(int fd) : m_fd(fd) {
        struct stat st {};
        m_left = ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    bool Raw(void* out, std::size_t n) {
        if (n > m_left) return false;
        auto* p = static_cast<std::uint8_t*>(out);
        while (n > 0) {
            if (m_at == m_buffer.size() && !Fill()) return false;
            const std::size_t take = std::min(n, m_buffer.size() - m_at);
            std::memcpy(p, m_buffer.data() + m_at, take);
            m_at += take;
            p += take;
            n -= take;
            m_left -= take;
        }
        return true;
    }
    bool U32(std::uint32_t& v) { return Le(v); }
    bool U64(std::uint64_t& v) { return Le(v); }
    bool U8(std::uint8_t& v) { return Le(v); }
    bool I64(std::int64_t& v) {
        std::uint64_t u = 0;
        if (!Le(u)) return false;
        v = static_cast<std::int64_t>(u);
        return true;
    }
    std::uint64_t Left() const { return m_left; }

private:
    bool Fill() {
        m_buffer.resize(kChunk);
        for (;;) {
            ssize_t r = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                m_buffer.clear();
                m_at = 0;
                return false;
            }
            m_buffer.resize(static_cast<std::size_t>(r));
            m_at = 0;
            return true;
        }
    }
    template <typename T>
    bool Le(T& v) {
        std::uint8_t b[sizeof(T)];
        if (!Raw(b, sizeof b)) return false;
        std::uint64_t x = 0;
        for (std::size_t i = sizeof(T); i-- > 0;) x = (x << 8) | b[i];
        v = static_cast<T>(x);
        return true;
    }
    int m_fd;
    std::uint64_t m_left = 0;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_at = 0;
};

void Log(const SnapshotLog& log, const std::u16string& line) {
    if (log) log(line);
}

// The sample record, written after the scan state so that a reader that
// stops at the last field of its mode reads the rest as before: the tag
// "QTSAMPLE", a u32 entry count, then per entry the offset (u64) and length (u32) of a
// stretch of the PST file and a digest (u64) of its bytes as the file held
// them when the snapshot was saved. A snapshot saved without one ends at
// the last field of its mode.
constexpr std::uint8_t kSampleTag[8] = {'Q', 'T', 'S', 'A', 'M', 'P', 'L', 'E'};
constexpr std::size_t kSampleEntrySize = 20;
// At most this many entries, so that Load reads little of a file of any
// size.
constexpr std::uint32_t kMaxSampleEntries = 256;
// More than any block with its trailer, or any Deep hit, takes.
constexpr std::uint64_t kMaxSampleLength = 1 << 17;

struct SampleEntry {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    std::uint64_t digest = 0;
};

// How the PST file compares with what a snapshot saw in it.
struct SampleMatch {
    bool changed = false;                       // a place holds other bytes
    std::optional<UnreadableRange> unreadable;  // no place could be read: the first that could not
    std::size_t read = 0;                       // the places that could be read
};

// FNV-1a, 64 bits: every change of one byte changes it.
std::uint64_t DigestOf(const Bytes& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// How a stretch of the PST file reads.
enum class StretchRead { kWhole, kShort, kUnreadable };

// Reads a stretch of the PST file into `buffer`: kWhole, kShort when the file
// ends inside it (or is not open), kUnreadable (and *bad, when given) when
// some of its bytes cannot be read from the disk.
StretchRead ReadStretch(const PlatformFile& file, std::uint64_t offset, std::uint64_t length, Bytes& buffer,
                        UnreadableRange* bad = nullptr) {
    buffer.resize(static_cast<std::size_t>(length));
    try {
        if (file.ReadAt(offset, buffer.data(), buffer.size()) != buffer.size()) return StretchRead::kShort;
    } catch (const FileError&) {
        return StretchRead::kShort;
    }
    if (const std::optional<UnreadableRange> range = file.UnreadableIn(offset, length)) {
        if (bad) *bad = *range;
        return StretchRead::kUnreadable;
    }
    return StretchRead::kWhole;
}

// The places of the sample that a file changed in place shows first,
// whatever the scan found: the header and the root pages of the node and
// block B-trees it names, as the file holds them (damaged or not; a root
// outside the file is no place).
std::vector<PstClass::FileSpan> AnchorSpans(PstClass& reader, std::uint64_t fileLength) {
    std::vector<PstClass::FileSpan> spans;
    const bool ansi = dynamic_cast<const Pst32Class*>(&reader) != nullptr;
    const std::uint64_t at = reader.m_nAdjustment > 0 ? static_cast<std::uint64_t>(reader.m_nAdjustment) : 0;
    const std::uint64_t headerLength = std::min<std::uint64_t>(ansi ? 512 : 564, fileLength > at ? fileLength - at : 0);
    if (headerLength == 0) return spans;
    spans.push_back(PstClass::FileSpan{at, headerLength});
    Bytes header;
    if (ReadStretch(reader.m_pstFile, at, headerLength, header) != StretchRead::kWhole) return spans;
    const ByteView h(header);
    const std::uint64_t pageSize = reader.m_b4KPages ? 4096 : 512;
    // Where the header names the roots' offsets (BREF ib of the NBT and BBT).
    const std::uint64_t fields[2] = {ansi ? 188u : 224u, ansi ? 196u : 240u};
    for (const std::uint64_t field : fields) {
        if (!h.Has(field, ansi ? 4 : 8)) continue;
        const std::uint64_t ib = ansi ? h.U32(field) : h.U64(field);
        const std::optional<std::uint64_t> pos = reader.AdjustedRange(ib, pageSize);
        if (pos && FitsWithin(*pos, pageSize, fileLength)) spans.push_back(PstClass::FileSpan{*pos, pageSize});
    }
    return spans;
}

// What the scan state's sample record holds: the anchor places first, then
// block records (Deep mode: hits), with the bytes of the block and its
// trailer (of the hit's block) as they are now: first, the PST file cut
// into equal stretches, the first record in list order that starts in
// each, so that the sample covers the whole file; then, up to the bound,
// records spread evenly over the list (all of a small scan). A place that
// cannot be read whole is left out. In file order, one entry for each place.
std::vector<SampleEntry> SampleOfScan(PstClass& reader, bool deep) {
    std::vector<SampleEntry> sample;
    const std::uint64_t fileLength = reader.m_nFileLength;
    if (fileLength == 0) return sample;
    const std::size_t count = deep ? reader.m_heapBlockHits.size() : reader.m_blockRecords.size();
    auto spanOf = [&](std::size_t i) -> std::optional<PstClass::FileSpan> {
        std::optional<PstClass::FileSpan> span;
        if (deep) {
            span = reader.HeapBlockHitSpan(reader.m_heapBlockHits[i]);
        } else if (reader.m_blockRecords[i].m_bid != 0) {
            // A record of id 0 only keeps the work file's record numbers
            // in step: it names no block.
            span = reader.BlockRecordSpan(reader.m_blockRecords[i]);
        }
        if (!span || span->length == 0 || span->length > kMaxSampleLength ||
            !FitsWithin(span->offset, span->length, fileLength))
            return std::nullopt;
        return span;
    };
    std::set<std::uint64_t> places;
    Bytes buffer;
    auto take = [&](const PstClass::FileSpan& span) {
        if (places.count(span.offset) != 0) return;
        if (ReadStretch(reader.m_pstFile, span.offset, span.length, buffer) != StretchRead::kWhole) return;
        places.insert(span.offset);
        sample.push_back(SampleEntry{span.offset, static_cast<std::uint32_t>(span.length), DigestOf(buffer)});
    };
    for (const PstClass::FileSpan& span : AnchorSpans(reader, fileLength)) take(span);
    const std::size_t slots = kMaxSampleEntries - sample.size();
    const std::uint64_t stretch = fileLength / slots + 1;
    std::vector<bool> tried(slots);
    for (std::size_t i = 0; i < count; ++i) {
        const auto span = spanOf(i);
        if (!span) continue;
        const std::size_t slot = static_cast<std::size_t>(span->offset / stretch);
        if (tried[slot]) continue;
        tried[slot] = true;
        take(*span);
    }
    if (sample.size() < kMaxSampleEntries) {
        const std::size_t step = std::max<std::size_t>(1, count / (kMaxSampleEntries - sample.size()));
        for (std::size_t i = 0; i < count && sample.size() < kMaxSampleEntries; i += step)
            if (const auto span = spanOf(i)) take(*span);
    }
    std::sort(sample.begin(), sample.end(),
              [](const SampleEntry& a, const SampleEntry& b) { return a.offset < b.offset; });
    return sample;
}

void WriteSampleRecord(Out& out, const std::vector<SampleEntry>& sample) {
    out.Raw(kSampleTag, sizeof kSampleTag);
    out.U32(static_cast<std::uint32_t>(sample.size()));
    for (const SampleEntry& e : sample) {
        out.U64(e.offset);
        out.U32(e.length);
        out.U64(e.digest);
    }
}

}  // namespace

SnapshotSettings SnapshotSettingsOf(const CQuillmendAppCore& app) {
    SnapshotSettings s;
    s.pstPath = app.m_strPstFilePath;
    s.layout = static_cast<std::uint32_t>(app.m_nPstFileType);
    s.encryption = static_cast<std::uint32_t>(app.m_nEncryptionType);
    s.alignment = static_cast<std::uint32_t>(app.m_bHandleAlignmentErrors);
    s.mode = static_cast<std::uint32_t>(app.m_nRecoveryMode);
    s.nonEnglish = static_cast<std::uint32_t>(app.m_bSupportNonEnglish);
    s.extra = static_cast<std::uint32_t>(app.m_nExtraOption);
    return s;
}

int WriteSnapshot(const std::string& snapshotPath, const SnapshotSettings& settings,
                  PstClass* reader, const SnapshotLog& log, std::string* error) {
    UnreadableScope reads;  // the ranges its reads meet, named when it ends
    // A save that fails says so last, with the reason the user is shown.
    auto failed = [&](const std::string& why) {
        if (error) *error = why;
        Log(log, why.empty() ? std::u16string(u"Failed to save snapshot for Tessaloom process.")
                             : u"Failed to save snapshot for Tessaloom process: " + Utf8ToUtf16(why) + u".");
        return 0;
    };
    Log(log, u"Saving snapshot for PST file: " + settings.pstPath);
    UserFileWrite file;
    if (!file.Open(snapshotPath)) return failed(file.Error());
    // Told once the file is there.
    const std::u16string created = u"Snapshot file : " + Utf8ToUtf16(snapshotPath) + u" is created.";
    Out out(file.Fd());
    // The path is stored as the system names the file (UTF-8, or the bytes
    // of a name that is not).
    const std::string path = Utf16ToPath(settings.pstPath);
    out.U32(static_cast<std::uint32_t>(path.size()));
    out.Raw(path.data(), path.size());
    for (std::uint32_t v : {settings.layout, settings.encryption, settings.alignment, settings.mode,
                            settings.nonEnglish, settings.extra}) {
        out.U32(v);
    }
    if (reader) {
        out.U64(reader->m_nFileLength);
        if (settings.mode == 3) {
            out.U64(static_cast<std::uint64_t>(reader->m_nAdjustment));
            out.U8(reader->m_nCryptMethod);
            out.U64(reader->m_heapBlockHits.size());
            for (const HeapBlockHit& hit : reader->m_heapBlockHits) {
                std::uint8_t b[12];
                PutLe(b, hit.m_offset, 8);
                PutLe(b + 8, hit.m_length, 4);
                out.Raw(b, sizeof b);
            }
        } else {
            const std::string work = reader->m_tempFile.Path();
            out.U32(static_cast<std::uint32_t>(work.size()));
            out.Raw(work.data(), work.size());
            // The work file's content is its records in order; they are all
            // in memory (the file may lag behind by the unflushed ones).
            out.U64(reader->m_blockRecords.size() * BlockRecord::kSize);
            std::uint8_t record[BlockRecord::kSize];
            for (const BlockRecord& r : reader->m_blockRecords) {
                r.WriteTo(record);
                out.Raw(record, sizeof record);
            }
            out.U64(static_cast<std::uint64_t>(reader->m_nAdjustment));
            out.U8(reader->m_nCryptMethod);
            out.U64(reader->m_nodes.size());
            std::uint8_t node[NodeRecord::kSize];
            for (const NodeRecord& n : reader->m_nodes) {
                n.WriteTo(node);
                out.Raw(node, sizeof node);
            }
            out.U64(reader->m_blockMap.size());
            for (const auto& [key, record_number] : reader->m_blockMap) {
                out.U64(key);
                out.U64(record_number);
            }
        }
        WriteSampleRecord(out, SampleOfScan(*reader, settings.mode == 3));
    }
    if (const int writeError = out.Flush(); writeError != 0) file.WriteFailed(writeError);
    if (!file.Commit()) return failed(file.Error());
    Log(log, created);
    Log(log, u"Writing PST file information in Snapshot file.");
    Log(log, u"Saving snapshot for selected PST file has been completed.");
    return 1;
}

namespace {

constexpr const char16_t* kCannotBeLoaded = u": the snapshot cannot be loaded.";
constexpr const char16_t* kDamaged = u"The snapshot file is damaged: ";

std::u16string DecimalText(std::uint64_t v) { return U16(std::to_string(v)); }

// What one entry of each list needs of the PST file, so that a count the
// file cannot hold is refused before anything is allocated for it:
// - a Deep hit is a stretch of at least one byte, and hits never overlap;
// - a block record comes from a BBT entry (12 or 24 bytes) or from a block
//   trailer found at the end of a 64-byte unit, so fewer than one per 8
//   bytes; the block map holds one key per record and the scan's sentinel;
// - a node other than the pseudo root comes from an NBT entry (16 or 32
//   bytes) with a node id of its own.
constexpr std::uint64_t kFileBytesPerHit = 1;
constexpr std::uint64_t kFileBytesPerBlock = 8;
constexpr std::uint64_t kFileBytesPerNode = 16;
// Lists grow as their entries are read, so that memory follows what the
// snapshot holds rather than what it claims; Stop is looked at this often.
constexpr std::uint64_t kEntriesPerStep = 1 << 16;

// The refusal of a snapshot file whose content is wrong: the field it names.
class SnapshotRefusal : public std::exception {
public:
    explicit SnapshotRefusal(std::u16string text) : m_text(std::move(text)) {}
    const char* what() const noexcept override { return "snapshot refused"; }
    const std::u16string& Text() const { return m_text; }

private:
    std::u16string m_text;
};

class StoppedLoad : public std::exception {};

[[noreturn]] void Damaged(const std::u16string& what) { throw SnapshotRefusal(kDamaged + what); }

// A read of one field, refused with the field's name when the file ends in it.
void ReadField(bool ok, const char16_t* field) {
    if (!ok) Damaged(std::u16string(u"it ends inside its ") + field + u".");
}

// A count no larger than the PST file can hold, nor than the entries of
// `entrySize` bytes that follow in the snapshot.
std::uint64_t BoundedCount(std::uint64_t count, std::uint64_t limit, std::uint64_t fileLength, const char16_t* field,
                           std::uint64_t entrySize, std::uint64_t left, const char16_t* entries) {
    if (count > limit) {
        Damaged(std::u16string(u"its ") + field + u" " + DecimalText(count) + u" is more than a PST file of " +
                DecimalText(fileLength) + u" bytes can hold.");
    }
    if (count > left / entrySize) Damaged(std::u16string(u"it ends inside its ") + entries + u".");
    return count;
}

void PollStopFlag(std::uint64_t i) {
    if (i % kEntriesPerStep == 0 && !IsBusy()) throw StoppedLoad();
}

template <typename T>
void ReserveFirstStep(std::vector<T>& list, std::uint64_t count) {
    list.reserve(static_cast<std::size_t>(std::min(count, kEntriesPerStep)));
}

bool IsSamePstFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Whether someone holds the lock the reader takes on the PST file.
bool IsPstLocked(const std::string& path) {
    const int fd = OpenRegularFileReadOnly(path);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // drops the lock if it was had
    return locked;
}

// How many block records or Deep hits of a snapshot saved without a sample
// record are looked up in the PST file: all of a small scan, else this many
// spread evenly over the list.
constexpr std::size_t kSampleSize = 512;

// The indexes of the sample of a list of n, in list order.
std::vector<std::size_t> SampleOf(std::size_t n) {
    std::vector<std::size_t> sample;
    const std::size_t take = std::min(n, kSampleSize);
    sample.reserve(take);
    for (std::size_t i = 0; i < take; ++i) sample.push_back(take < 2 ? i : i * (n - 1) / (take - 1));
    return sample;
}

// A snapshot saved without a sample record tells nothing of the bytes the
// file held, and the files it is for are damaged: a wrong CRC, or no block
// trailer at all, where a block record puts a block, may have been there
// when the file was scanned. Only what the file the snapshot was saved from
// cannot hold refuses it, looked at without the file's lock (the scan on
// screen may hold it): Deep mode, a sampled hit the Deep scan would not
// find there (the scan finds hits by their bytes alone); Standard mode, a
// sampled block record whose place holds the trailer of another block (its
// id or size another, its signature the one of that block at that place)
// that the index does not put there. The index of an Advanced scan also
// holds older entries, of blocks since freed, whose place may hold such a
// block in the very file scanned: there the file is refused only when some
// sampled places hold another block and none holds the record's own (the
// index also holds the blocks found by their trailers, which an unchanged
// file keeps). A file that cannot be opened is left to the open that
// follows.
SampleMatch PstFileHoldsScanState(PstClass& reader, const std::string& path, bool ownIndex) {
    SampleMatch match;
    if (!reader.m_pstFile.OpenReadOnly(path, false)) return match;
    struct Closer {
        PstClass& reader;
        ~Closer() { reader.CloseFile(); }
    } closer{reader};
    // A sampled place is judged, then passed over when its reads met bytes
    // the disk cannot read.
    std::size_t looked = 0;
    std::optional<UnreadableRange> firstBad;
    auto unreadable = [&](const std::optional<PstClass::FileSpan>& span) {
        if (!span) return false;
        const std::optional<UnreadableRange> bad = reader.m_pstFile.UnreadableIn(span->offset, span->length);
        if (bad && !firstBad) firstBad = bad;
        if (!bad) ++looked;
        return bad.has_value();
    };
    if (!reader.m_heapBlockHits.empty()) {
        for (std::size_t i : SampleOf(reader.m_heapBlockHits.size())) {
            const HeapBlockHit& hit = reader.m_heapBlockHits[i];
            const bool holds = reader.HoldsHeapBlockHit(hit);
            if (unreadable(reader.HeapBlockHitSpan(hit))) continue;
            if (!holds) {
                match.changed = true;
                return match;
            }
        }
        if (looked == 0) match.unreadable = firstBad;
        match.read = looked;
        return match;
    }
    const std::vector<BlockRecord>& records = reader.m_blockRecords;
    std::size_t found = 0, replaced = 0;
    for (std::size_t i : SampleOf(records.size())) {
        if (records[i].m_bid == 0) continue;
        const PstClass::RecordCheck check = reader.CheckBlockRecord(records[i]);
        if (unreadable(reader.BlockRecordSpan(records[i]))) continue;
        switch (check) {
            case PstClass::RecordCheck::Agrees:
            case PstClass::RecordCheck::Altered:
            case PstClass::RecordCheck::Superseded: ++found; break;
            case PstClass::RecordCheck::Replaced:
                if (ownIndex) {
                    match.changed = true;
                    return match;
                }
                ++replaced;
                break;
            case PstClass::RecordCheck::Garbled:
            case PstClass::RecordCheck::Outside: break;
        }
    }
    match.changed = found == 0 && replaced != 0;
    if (!match.changed && looked == 0) match.unreadable = firstBad;
    match.read = looked;
    return match;
}

std::u16string InUseText(const std::u16string& pstPath) {
    return FileInUseText(pstPath) + kCannotBeLoaded;
}

// True for a file of a filesystem the kernel makes of its own state.
bool OnKernelFilesystem(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case BPF_FS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC: return true;
        default: return false;
    }
}

// The PST file the snapshot names, as far as its path and length go.
std::u16string CheckPstLength(const std::u16string& pstPath, std::uint64_t length) {
    if (pstPath.empty()) return u"The snapshot names no PST file" + std::u16string(kCannotBeLoaded);
    struct stat st {};
    const int fd = OpenRegularFileReadOnly(Utf16ToPath(pstPath), &st);
    if (fd < 0) {
        return errno == EINVAL ? pstPath + u" is not a regular file" + kCannotBeLoaded
                               : pstPath + u" file not found to load recovery snapshot.";
    }
    // The kernel's own files (/proc/self/mem, ...) call themselves regular
    // files, but hold no file's bytes.
    if (OnKernelFilesystem(fd)) {
        ::close(fd);
        return pstPath + u" is not a regular file" + kCannotBeLoaded;
    }
    if (static_cast<std::uint64_t>(st.st_size) != length) {
        ::close(fd);
        return pstPath + u" is not the length the snapshot stored" + kCannotBeLoaded;
    }
    ::close(fd);
    return {};
}

}  // namespace

std::u16string CheckSnapshotPst(const std::u16string& pstPath, std::uint64_t length, std::int64_t adjustment,
                                std::optional<UnreadableRange>* headerUnread) {
    if (headerUnread) headerUnread->reset();
    std::u16string refusal = CheckPstLength(pstPath, length);
    if (!refusal.empty()) return refusal;
    // The header lies where the scan found it: shifted by a positive
    // adjustment factor. Read through the file layer, which names what the
    // disk cannot read.
    const std::uint64_t at = adjustment > 0 ? static_cast<std::uint64_t>(adjustment) : 0;
    std::uint8_t signature[4] = {};
    PlatformFile file;
    if (!file.OpenReadOnly(Utf16ToPath(pstPath), false)) return {};  // left to the open that follows
    std::size_t got = 0;
    try {
        got = file.ReadAt(at, signature, sizeof signature);
    } catch (const FileError&) {
        got = 0;
    }
    // A header the disk cannot read is passed over like any sampled place
    // (the caller is told why).
    if (const std::optional<UnreadableRange> bad = file.UnreadableIn(at, sizeof signature)) {
        if (headerUnread) *headerUnread = bad;
        return {};
    }
    if (got != sizeof signature || std::memcmp(signature, "!BDN", 4) != 0)
        return pstPath + u" is not a PST file" + kCannotBeLoaded;
    return {};
}

LoadedSnapshot LoadSnapshot(const std::string& snapshotPath, CQuillmendAppCore& app, MessageTarget* progress,
                            const SnapshotLog& log, const std::function<void()>& accepted, const std::string& heldPst) {
    LoadedSnapshot loaded;
    // A FIFO, a device or anything else that is not a regular file is never
    // opened: opening one could block this thread or act on a device.
    const int fd = OpenRegularFileReadOnly(snapshotPath);
    if (fd < 0) {
        loaded.result = SnapshotLoadResult::CannotOpen;
        return loaded;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return LoadSnapshotFrom(fd, app, progress, log, accepted, heldPst);
}

namespace {

// The sample record, when the snapshot goes on after the last field of its
// mode: one whole record, with no more entries than it may hold, each a
// stretch of the PST file no longer than a block, and nothing after it.
std::optional<std::vector<SampleEntry>> ReadSampleRecord(In& in, std::uint64_t fileLength) {
    const std::uint64_t left = in.Left();
    if (left == 0) return std::nullopt;
    std::uint8_t tag[sizeof kSampleTag] = {};
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof tag));
    if (!in.Raw(tag, head) || std::memcmp(tag, kSampleTag, head) != 0) {
        Damaged(u"it holds " + DecimalText(left) + u" bytes after its last field that are not a sample record.");
    }
    ReadField(head == sizeof tag, u"sample tag");
    std::uint32_t count = 0;
    ReadField(in.U32(count), u"sample count");
    if (count > kMaxSampleEntries) {
        Damaged(u"its sample count " + DecimalText(count) + u" is more than " + DecimalText(kMaxSampleEntries) +
                u".");
    }
    if (in.Left() < count * kSampleEntrySize) Damaged(u"it ends inside its sample entries.");
    if (in.Left() > count * kSampleEntrySize) Damaged(u"it holds bytes after its sample entries.");
    std::vector<SampleEntry> sample(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        SampleEntry& e = sample[i];
        ReadField(in.U64(e.offset) && in.U32(e.length) && in.U64(e.digest), u"sample entries");
        if (e.length == 0 || e.length > kMaxSampleLength || !FitsWithin(e.offset, e.length, fileLength)) {
            Damaged(u"its sample entry " + DecimalText(i) + u" (offset " + DecimalText(e.offset) + u", length " +
                    DecimalText(e.length) + u") is not a stretch of at most " + DecimalText(kMaxSampleLength) +
                    u" bytes inside the PST file of " + DecimalText(fileLength) + u" bytes.");
        }
    }
    return sample;
}

// Whether the PST file holds every stretch of the sample record with the
// bytes it held when the snapshot was saved, looked at without its lock (the
// scan on screen may hold it). A stretch the disk cannot read is passed over
// (the file layer logs it); only when none of them can be read is that told.
// A file that cannot be opened is left to the open that follows.
SampleMatch PstFileMatchesSample(PstClass& reader, const std::string& path, const std::vector<SampleEntry>& sample) {
    SampleMatch match;
    if (!reader.m_pstFile.OpenReadOnly(path, false)) return match;
    struct Closer {
        PstClass& reader;
        ~Closer() { reader.CloseFile(); }
    } closer{reader};
    Bytes buffer;
    std::size_t compared = 0;
    std::optional<UnreadableRange> firstBad;
    for (const SampleEntry& e : sample) {
        UnreadableRange bad;
        switch (ReadStretch(reader.m_pstFile, e.offset, e.length, buffer, &bad)) {
            case StretchRead::kUnreadable:
                if (!firstBad) firstBad = bad;
                continue;
            case StretchRead::kShort: match.changed = true; return match;
            case StretchRead::kWhole: break;
        }
        ++compared;
        if (DigestOf(buffer) != e.digest) {
            match.changed = true;
            return match;
        }
    }
    if (compared == 0) match.unreadable = firstBad;
    match.read = compared;
    return match;
}

// Reads and checks the whole snapshot into a new reader; throws Refused,
// StoppedLoad or an allocation failure. The PST file's path and length are
// checked as soon as the length is read, and every count against that
// length before its list is read.
std::unique_ptr<PstClass> ReadSnapshot(In& in, SnapshotSettings& s, std::string& path,
                                       std::optional<std::vector<SampleEntry>>& sample, MessageTarget* progress,
                                       const SnapshotLog& log) {
    std::uint32_t pathLength = 0;
    ReadField(in.U32(pathLength), u"PST path length");
    if (pathLength > kMaxPathBytes) {
        Damaged(u"its PST path length " + DecimalText(pathLength) + u" is more than " + DecimalText(kMaxPathBytes) +
                u" bytes.");
    }
    path.assign(pathLength, '\0');
    ReadField(in.Raw(path.data(), path.size()), u"PST path");
    s.pstPath = PathToUtf16(path);
    ReadField(in.U32(s.layout) && in.U32(s.encryption) && in.U32(s.alignment) && in.U32(s.mode) &&
                  in.U32(s.nonEnglish) && in.U32(s.extra),
              u"settings");
    Log(log, u"Getting  PST file settings. ");
    if (s.layout < 1 || s.layout > 2) Damaged(u"its PST layout is " + DecimalText(s.layout) + u" (1 or 2 expected).");
    if (s.mode < 1 || s.mode > 3) {
        Damaged(u"its recovery mode is " + DecimalText(s.mode) + u" (1, 2 or 3 expected).");
    }
    if (s.encryption > 3) Damaged(u"its encryption is " + DecimalText(s.encryption) + u" (0 to 3 expected).");
    Log(log, u"Detecting  PST file type. ");

    RecoverySettings rs;
    rs.m_nPstFileType = static_cast<int>(s.layout);
    rs.m_bSupportNonEnglish = s.nonEnglish != 0;
    rs.m_nEncryptionType = static_cast<int>(s.encryption);
    rs.m_nExtraOption = static_cast<int>(s.extra);
    std::unique_ptr<PstClass> reader = CreateReader(rs);
    if (!reader) Damaged(u"its PST layout has no reader.");
    if (s.encryption == 3) reader->m_b4KPages = 1;
    ReadField(in.U64(reader->m_nFileLength), u"PST file length");
    reader->m_hProgressWnd = progress;
    const std::uint64_t fileLength = reader->m_nFileLength;
    // Every count below is bounded by this length: it must be the PST
    // file's own before any of them is believed.
    if (std::u16string refusal = CheckPstLength(s.pstPath, fileLength); !refusal.empty())
        throw SnapshotRefusal(refusal);

    std::uint8_t crypt = 0;
    if (s.mode == 3) {
        std::uint64_t count = 0;
        ReadField(in.I64(reader->m_nAdjustment), u"adjustment factor");
        ReadField(in.U8(crypt), u"crypt method");
        ReadField(in.U64(count), u"hit count");
        BoundedCount(count, fileLength / kFileBytesPerHit, fileLength, u"hit count", 12, in.Left(), u"hits");
        reader->m_nCryptMethod = crypt;
        std::vector<HeapBlockHit>& hits = reader->m_heapBlockHits;
        ReserveFirstStep(hits, count);
        for (std::uint64_t i = 0; i < count; ++i) {
            PollStopFlag(i);
            std::uint8_t b[12];
            ReadField(in.Raw(b, sizeof b), u"hits");
            ByteView v(b, sizeof b);
            const HeapBlockHit hit{v.U64(0), v.U32(8)};
            if (hit.m_length == 0 || !FitsWithin(hit.m_offset, hit.m_length, fileLength)) {
                Damaged(u"its hit " + DecimalText(i) + u" (offset " + DecimalText(hit.m_offset) + u", length " +
                        DecimalText(hit.m_length) + u") does not lie inside the PST file of " +
                        DecimalText(fileLength) + u" bytes.");
            }
            hits.push_back(hit);
        }
        sample = ReadSampleRecord(in, fileLength);
        return reader;
    }

    // The stored work-file path is not used: the work file is made anew in
    // our own work folder under the mode's name, from the records read here.
    std::uint32_t workPathLength = 0;
    ReadField(in.U32(workPathLength), u"work-file path length");
    if (workPathLength > kMaxPathBytes) {
        Damaged(u"its work-file path length " + DecimalText(workPathLength) + u" is more than " +
                DecimalText(kMaxPathBytes) + u" bytes.");
    }
    std::string ignored(workPathLength, '\0');
    ReadField(in.Raw(ignored.data(), ignored.size()), u"work-file path");
    std::uint64_t length = 0;
    ReadField(in.U64(length), u"work-file length");
    if (length % BlockRecord::kSize != 0) {
        Damaged(u"its work-file length " + DecimalText(length) + u" is not a whole number of 24-byte block records.");
    }
    const std::uint64_t recordCount =
        BoundedCount(length / BlockRecord::kSize, fileLength / kFileBytesPerBlock, fileLength,
                     u"work-file record count", BlockRecord::kSize, in.Left(), u"work-file content");
    std::vector<BlockRecord>& records = reader->m_blockRecords;
    ReserveFirstStep(records, recordCount);
    for (std::uint64_t i = 0; i < recordCount; ++i) {
        PollStopFlag(i);
        std::uint8_t b[BlockRecord::kSize];
        ReadField(in.Raw(b, sizeof b), u"work-file content");
        records.push_back(BlockRecord::ReadFrom(ByteView(b, sizeof b)));
    }

    std::uint64_t nodeCount = 0;
    ReadField(in.I64(reader->m_nAdjustment), u"adjustment factor");
    ReadField(in.U8(crypt), u"crypt method");
    ReadField(in.U64(nodeCount), u"node count");
    BoundedCount(nodeCount, fileLength / kFileBytesPerNode + 1, fileLength, u"node count", NodeRecord::kSize, in.Left(),
                 u"node records");
    reader->m_nCryptMethod = crypt;
    ReserveFirstStep(reader->m_nodes, nodeCount);
    for (std::uint64_t i = 0; i < nodeCount; ++i) {
        PollStopFlag(i);
        std::uint8_t b[NodeRecord::kSize];
        ReadField(in.Raw(b, sizeof b), u"node records");
        NodeRecord n = NodeRecord::ReadFrom(ByteView(b, sizeof b));
        for (const auto& [link, name] : {std::pair{n.m_iFirstChild, u"first child"}, std::pair{n.m_iParent, u"parent"},
                                         std::pair{n.m_iNextSibling, u"next sibling"}}) {
            if (link == -1 || (link >= 0 && static_cast<std::uint64_t>(link) < nodeCount)) continue;
            Damaged(u"its node record " + DecimalText(i) + u" has " + name + u" link " + U16(std::to_string(link)) +
                    u", outside its " + DecimalText(nodeCount) + u" node records.");
        }
        reader->m_nodes.push_back(n);
    }
    reader->InvalidateNodeLookup();

    std::uint64_t mapCount = 0;
    ReadField(in.U64(mapCount), u"block map count");
    BoundedCount(mapCount, fileLength / kFileBytesPerBlock + 1, fileLength, u"block map count", 16, in.Left(),
                 u"block map entries");
    for (std::uint64_t i = 0; i < mapCount; ++i) {
        PollStopFlag(i);
        std::uint64_t key = 0, number = 0;
        ReadField(in.U64(key) && in.U64(number), u"block map entries");
        // Record numbers name a record of the work file; the sentinel
        // entry's number is a marker of the scan that made it.
        if (key != kBlockMapSentinel && (number < 1 || number > recordCount)) {
            Damaged(u"its block map entry " + DecimalText(i) + u" names record " + DecimalText(number) +
                    u", outside its " + DecimalText(recordCount) + u" work-file records.");
        }
        reader->m_blockMap.emplace(key, number);
    }
    reader->m_nNextBlockRecord = recordCount + 1;
    sample = ReadSampleRecord(in, fileLength);
    return reader;
}

}  // namespace

std::u16string SnapshotLoadFailedText(const std::string& fault) {
    return u"Load recovery snapshot process failed: " + Utf8ToUtf16(fault) + u".";
}

LoadedSnapshot LoadSnapshotFrom(int fd, CQuillmendAppCore& app, MessageTarget* progress, const SnapshotLog& log,
                                const std::function<void()>& accepted, const std::string& heldPst) {
    UnreadableScope reads;  // the ranges its reads meet, named when it ends
    LoadedSnapshot loaded;
    In in(fd);
    Log(log, u"Opening snapshot file. ");
    Log(log, u"Reading snapshot file. ");

    // The whole snapshot is read and checked, and the PST file it names
    // looked at and opened, before anything of the running program changes.
    SnapshotSettings& s = loaded.settings;
    std::string path;
    std::unique_ptr<PstClass> reader;
    std::optional<std::vector<SampleEntry>> sample;
    try {
        reader = ReadSnapshot(in, s, path, sample, progress, log);
    } catch (const SnapshotRefusal& r) {
        loaded.result = SnapshotLoadResult::Refused;
        loaded.refusal = r.Text();
        return loaded;
    } catch (const StoppedLoad&) {
        loaded.result = SnapshotLoadResult::Stopped;
        loaded.refusal = kSnapshotLoadStopped;
        return loaded;
    } catch (const std::bad_alloc&) {
        loaded.result = SnapshotLoadResult::Refused;
        loaded.refusal = kSnapshotTooLarge;
        return loaded;
    } catch (const std::length_error&) {
        loaded.result = SnapshotLoadResult::Refused;
        loaded.refusal = kSnapshotTooLarge;
        return loaded;
    }

    // The PST file must be the one the snapshot was made of: a regular file
    // with the PST signature and the stored length,
    std::optional<UnreadableRange> headerUnread;
    loaded.refusal = CheckSnapshotPst(s.pstPath, reader->m_nFileLength, reader->m_nAdjustment, &headerUnread);
    if (!loaded.refusal.empty()) {
        loaded.result = SnapshotLoadResult::Refused;
        return loaded;
    }
    // and hold what the snapshot saw in it: the bytes of its sample record,
    // or, in a snapshot saved without one, nothing that a damaged file could
    // not hold (a file of the same length may be another one, or changed
    // since).
    const SampleMatch match =
        sample ? PstFileMatchesSample(*reader, path, *sample) : PstFileHoldsScanState(*reader, path, s.mode == 1);
    if (match.unreadable) {
        loaded.result = SnapshotLoadResult::Refused;
        loaded.refusal = s.pstPath + u": " + Utf8ToUtf16(UnreadableText(*match.unreadable)) + kCannotBeLoaded;
        return loaded;
    }
    // A header that cannot be read is passed over only where some other
    // place the snapshot saw could be read.
    if (headerUnread && match.read == 0 && !match.changed) {
        loaded.result = SnapshotLoadResult::Refused;
        loaded.refusal = s.pstPath + u": " + Utf8ToUtf16(UnreadableText(*headerUnread)) + kCannotBeLoaded;
        return loaded;
    }
    if (match.changed) {
        loaded.result = SnapshotLoadResult::Refused;
        loaded.refusal = s.pstPath + u" has changed since the snapshot was saved" + kCannotBeLoaded;
        return loaded;
    }
    // Its work folder goes under the temporary folder in use: one that cannot
    // hold it is named here, while the scan on screen is still there.
    reader->UseTempFolder(Utf16ToUtf8(app.m_strTempFolderPath));
    loaded.refusal = WorkFolderRefusal(app.m_strTempFolderPath);
    if (!loaded.refusal.empty()) {
        loaded.result = SnapshotLoadResult::Refused;
        return loaded;
    }
    // It is opened for good, and locked, while the scan on screen is still
    // there: a file held by another process leaves that scan as it is. Only
    // when the scan on screen holds the same file is it let go first (the
    // lock is our own).
    bool letGo = false;
    if (reader->OpenPstFile(path) != 1) {
        const bool locked = IsPstLocked(path);
        if (locked && IsSamePstFile(path, heldPst)) {
            if (accepted) accepted();
            letGo = true;
        }
        if (!letGo || reader->OpenPstFile(path) != 1) {
            loaded.result = SnapshotLoadResult::Refused;
            loaded.refusal = locked || IsPstLocked(path) ? InUseText(s.pstPath)
                                                         : s.pstPath + u" file not found to load recovery snapshot.";
            return loaded;
        }
    }
    if (reader->m_pstFile.Length() != reader->m_nFileLength) {
        loaded.result = SnapshotLoadResult::Refused;
        loaded.refusal = s.pstPath + u" is not the length the snapshot stored" + kCannotBeLoaded;
        return loaded;
    }
    if (!letGo && accepted) accepted();

    app.m_nPstFileType = static_cast<int>(s.layout);
    app.m_nEncryptionType = static_cast<int>(s.encryption);
    app.m_bHandleAlignmentErrors = static_cast<int>(s.alignment);
    app.m_nRecoveryMode = static_cast<int>(s.mode);
    app.m_bSupportNonEnglish = static_cast<int>(s.nonEnglish);
    app.m_nExtraOption = static_cast<int>(s.extra);
    app.m_strPstFilePath = s.pstPath;
    Log(log, u"PST file open for scanning. ");
    if (s.mode != 3) {
        const std::string folder = app.GetTempFolder();
        if (folder.empty()) return loaded;
        const std::string work = folder + (s.mode == 2 ? kAdvancedWorkFile : kStandardWorkFile);
        // A work file that cannot be made or written fails the load by the
        // work folder's fault, which is named.
        auto workFolderFailed = [&] {
            if (reader->m_tempFile.WriteError() != 0)
                loaded.refusal = SnapshotLoadFailedText(WorkFolderWriteText(work, reader->m_tempFile.WriteError()));
            reader->m_tempFile.Close();
            RemoveWorkFile(work);
            return std::move(loaded);
        };
        if (!reader->m_tempFile.CreateReadWrite(work)) return workFolderFailed();
        try {
            reader->FlushBlockRecords();
        } catch (const std::exception&) {
            return workFolderFailed();
        }
        Log(log, u"loading PST file attributes.");
        reader->LoadNamedPropertyMap();
    }
    loaded.reader = std::move(reader);
    loaded.result = SnapshotLoadResult::Loaded;
    return loaded;
}

}  // namespace qt
