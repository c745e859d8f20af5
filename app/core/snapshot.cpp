#include "app/core/snapshot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "items/recovery.h"
#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/text.h"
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
    bool Flush() {
        std::size_t done = 0;
        while (m_ok && done < m_buffer.size()) {
            ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) m_ok = false;
            else done += static_cast<std::size_t>(n);
        }
        m_buffer.clear();
        return m_ok;
    }
    bool Ok() const { return m_ok; }

private:
    void Le(std::uint64_t v, int bytes) {
        std::uint8_t b[8];
        for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
        Raw(b, static_cast<std::size_t>(bytes));
    }
    int m_fd;
    bool m_ok = true;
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
                  PstClass* reader, const SnapshotLog& log) {
    int fd = ::open(snapshotPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return 0;
    Log(log, u"Saving snapshot for PST file: " + settings.pstPath);
    Log(log, u"Snapshot file : " + Utf8ToUtf16(snapshotPath) + u" is created.");
    Out out(fd);
    // Paths are stored in UTF-8, this system's file-name encoding.
    const std::string path = Utf16ToUtf8(settings.pstPath);
    out.U32(static_cast<std::uint32_t>(path.size()));
    out.Raw(path.data(), path.size());
    for (std::uint32_t v : {settings.layout, settings.encryption, settings.alignment, settings.mode,
                            settings.nonEnglish, settings.extra}) {
        out.U32(v);
    }
    Log(log, u"Writing PST file information in Snapshot file.");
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
    }
    bool ok = out.Flush();
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        ::unlink(snapshotPath.c_str());
        return 0;
    }
    Log(log, u"Saving snapshot for selected PST file has been completed.");
    return 1;
}

std::u16string CheckSnapshotPst(const std::u16string& pstPath, std::uint64_t length, std::int64_t adjustment) {
    struct stat st {};
    const int fd = OpenRegularFileReadOnly(Utf16ToUtf8(pstPath), &st);
    if (fd < 0) {
        return errno == EINVAL ? pstPath + u" is not a regular file: the snapshot cannot be loaded."
                               : pstPath + u" file not found to load recovery snapshot.";
    }
    // The header lies where the scan found it: shifted by a positive
    // adjustment factor.
    const std::uint64_t at = adjustment > 0 ? static_cast<std::uint64_t>(adjustment) : 0;
    std::uint8_t signature[4] = {};
    ssize_t got;
    do {
        got = ::pread(fd, signature, sizeof signature, static_cast<off_t>(at));
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof signature) || std::memcmp(signature, "!BDN", 4) != 0)
        return pstPath + u" is not a PST file: the snapshot cannot be loaded.";
    if (static_cast<std::uint64_t>(st.st_size) != length)
        return pstPath + u" is not the length the snapshot stored: the snapshot cannot be loaded.";
    return {};
}

LoadedSnapshot LoadSnapshot(const std::string& snapshotPath, CQuillmendAppCore& app,
                            MessageTarget* progress, const SnapshotLog& log,
                            const std::function<void()>& accepted) {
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
    return LoadSnapshotFrom(fd, app, progress, log, accepted);
}

LoadedSnapshot LoadSnapshotFrom(int fd, CQuillmendAppCore& app, MessageTarget* progress, const SnapshotLog& log,
                                const std::function<void()>& accepted) {
    LoadedSnapshot loaded;
    In in(fd);
    Log(log, u"Opening snapshot file. ");
    Log(log, u"Reading snapshot file. ");

    // The whole snapshot is read and checked, and the PST file it names
    // looked at, before anything of the running program changes.
    std::uint32_t pathLength = 0;
    if (!in.U32(pathLength) || pathLength > kMaxPathBytes || pathLength > in.Left()) return loaded;
    std::string path(pathLength, '\0');
    if (!in.Raw(path.data(), path.size())) return loaded;
    SnapshotSettings& s = loaded.settings;
    s.pstPath = Utf8ToUtf16(path);
    if (!in.U32(s.layout) || !in.U32(s.encryption) || !in.U32(s.alignment) || !in.U32(s.mode) ||
        !in.U32(s.nonEnglish) || !in.U32(s.extra)) {
        return loaded;
    }
    Log(log, u"Getting  PST file settings. ");
    if (s.layout < 1 || s.layout > 2 || s.mode < 1 || s.mode > 3 || s.encryption > 3) return loaded;
    Log(log, u"Detecting  PST file type. ");

    RecoverySettings rs;
    rs.m_nPstFileType = static_cast<int>(s.layout);
    rs.m_bSupportNonEnglish = s.nonEnglish != 0;
    rs.m_nEncryptionType = static_cast<int>(s.encryption);
    rs.m_nExtraOption = static_cast<int>(s.extra);
    std::unique_ptr<PstClass> reader = CreateReader(rs);
    if (!reader) return loaded;
    if (s.encryption == 3) reader->m_b4KPages = 1;
    if (!in.U64(reader->m_nFileLength)) return loaded;
    reader->m_hProgressWnd = progress;

    std::uint8_t crypt = 0;
    std::vector<std::uint8_t> records;  // the work file's content (Standard and Advanced)
    if (s.mode == 3) {
        std::uint64_t count = 0;
        if (!in.I64(reader->m_nAdjustment) || !in.U8(crypt) || !in.U64(count) ||
            count > in.Left() / 12) {
            return loaded;
        }
        reader->m_nCryptMethod = crypt;
        reader->m_heapBlockHits.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            std::uint8_t b[12];
            if (!in.Raw(b, sizeof b)) return loaded;
            ByteView v(b, sizeof b);
            reader->m_heapBlockHits.push_back({v.U64(0), v.U32(8)});
        }
    } else {
        // The stored work-file path is not used: the work file is made anew
        // in our own work folder under the mode's name.
        std::uint32_t workPathLength = 0;
        if (!in.U32(workPathLength) || workPathLength > kMaxPathBytes) return loaded;
        std::string ignored(workPathLength, '\0');
        if (!in.Raw(ignored.data(), ignored.size())) return loaded;
        std::uint64_t length = 0;
        if (!in.U64(length) || length > in.Left() || length % BlockRecord::kSize != 0) return loaded;
        records.resize(static_cast<std::size_t>(length));
        if (!in.Raw(records.data(), records.size())) return loaded;
        const std::uint64_t recordCount = length / BlockRecord::kSize;
        std::uint64_t nodeCount = 0;
        if (!in.I64(reader->m_nAdjustment) || !in.U8(crypt) || !in.U64(nodeCount) ||
            nodeCount > in.Left() / NodeRecord::kSize) {
            return loaded;
        }
        reader->m_nCryptMethod = crypt;
        reader->m_nodes.reserve(static_cast<std::size_t>(nodeCount));
        const auto linkOk = [&](std::int64_t link) {
            return link == -1 || (link >= 0 && static_cast<std::uint64_t>(link) < nodeCount);
        };
        for (std::uint64_t i = 0; i < nodeCount; ++i) {
            std::uint8_t b[NodeRecord::kSize];
            if (!in.Raw(b, sizeof b)) return loaded;
            NodeRecord n = NodeRecord::ReadFrom(ByteView(b, sizeof b));
            if (!linkOk(n.m_iFirstChild) || !linkOk(n.m_iParent) || !linkOk(n.m_iNextSibling)) {
                return loaded;
            }
            reader->m_nodes.push_back(n);
        }
        reader->InvalidateNodeLookup();
        std::uint64_t mapCount = 0;
        if (!in.U64(mapCount) || mapCount > in.Left() / 16) return loaded;
        for (std::uint64_t i = 0; i < mapCount; ++i) {
            std::uint64_t key = 0, number = 0;
            if (!in.U64(key) || !in.U64(number)) return loaded;
            // Record numbers name a record of the work file; the sentinel
            // entry's number is a marker of the scan that made it.
            if (key != kBlockMapSentinel && (number < 1 || number > recordCount)) return loaded;
            reader->m_blockMap.emplace(key, number);
        }
        reader->m_nNextBlockRecord = recordCount + 1;
    }

    // The PST file must be the one the snapshot was made of, as far as can be
    // told without reading it: a regular file with the PST signature and the
    // stored length. Only then is it opened for good (and locked).
    loaded.refusal = CheckSnapshotPst(s.pstPath, reader->m_nFileLength, reader->m_nAdjustment);
    if (!loaded.refusal.empty()) {
        loaded.result = SnapshotLoadResult::PstRefused;
        return loaded;
    }
    if (accepted) accepted();

    app.m_nPstFileType = static_cast<int>(s.layout);
    app.m_nEncryptionType = static_cast<int>(s.encryption);
    app.m_bHandleAlignmentErrors = static_cast<int>(s.alignment);
    app.m_nRecoveryMode = static_cast<int>(s.mode);
    app.m_bSupportNonEnglish = static_cast<int>(s.nonEnglish);
    app.m_nExtraOption = static_cast<int>(s.extra);
    app.m_strPstFilePath = s.pstPath;
    Log(log, u"PST file open for scanning. ");
    if (reader->OpenPstFile(path) != 1 || reader->m_pstFile.Length() != reader->m_nFileLength) {
        loaded.result = SnapshotLoadResult::PstNotFound;
        return loaded;
    }
    if (s.mode != 3) {
        const std::string folder = app.GetTempFolder();
        if (folder.empty()) return loaded;
        const std::string work = folder + (s.mode == 2 ? kAdvancedWorkFile : kStandardWorkFile);
        if (!reader->m_tempFile.CreateReadWrite(work)) return loaded;
        try {
            for (std::size_t done = 0; done < records.size();) {
                const std::size_t n = std::min(kChunk, records.size() - done);
                reader->m_tempFile.WriteAt(done, records.data() + done, n);
                done += n;
            }
        } catch (const std::exception&) {
            return loaded;
        }
        if (!records.empty() && reader->LoadBlockRecordsFromWorkFile() != 1) return loaded;
        Log(log, u"loading PST file attributes.");
        reader->LoadNamedPropertyMap();
    }
    loaded.reader = std::move(reader);
    loaded.result = SnapshotLoadResult::Loaded;
    return loaded;
}

}  // namespace qt
