// The MSG writer: the compound file read back by our own strict reader and by
// Python's olefile, builder items (many recipients, a DIFAT-sized attachment,
// named properties, 8-bit source text) and every item of the sample files.
#include "writers/msg/msg_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <sstream>

#include "../items/message_support.h"
#include "cfb_reader.h"
#include "fixtures/pst_builder.h"
#include "fixtures/pst_variants.h"
#include "items/attachment_record.h"
#include "items/field_rules.h"
#include "items/message_record.h"
#include "items/message_summary.h"
#include "mime_support.h"
#include "platform/services.h"
#include "writers/msg/compound_file.h"

namespace qt {
namespace {

using namespace qt::fixtures;
namespace fs = std::filesystem;

// Lowercase hex of the bytes, or "-" when there are none, so it matches the script's hx() and an
// empty name still gives a token on its line; "ab" gives "6162".
std::string Hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out.empty() ? "-" : out;
}

// zlib's CRC-32 from a zero seed is the value Python's zlib.crc32(d) & 0xffffffff prints, so both
// sides can format it with %08x and compare text.
std::uint32_t Crc(ByteView b) { return static_cast<std::uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

Bytes FileBytes(const std::string& path) { return test::ReadWholeFile(path); }

// Decodes little-endian UTF-16 stream bytes to UTF-8 so stream contents compare with plain
// literals; a stored terminator stays in the result as a trailing NUL.
std::string Text(const Bytes& utf16) { return Utf16ToUtf8(Utf16FromLe(utf16.data(), utf16.size())); }

// What olefile reads from each file: subject, sender name, body, recipient
// count, each attachment's name, size and CRC, embedded subjects.
constexpr const char* kOleScript = R"(
import olefile, sys, zlib
def hx(b): return b.hex() if b else '-'
def text(o, p):
    return o.openstream(p).read().decode('utf-16-le').encode('utf-8') if o.exists(p) else b''
def message(o, base, out, depth):
    pre = base + '/' if base else ''
    out.append('S %d %s' % (depth, hx(text(o, pre + '__substg1.0_0037001F'))))
    name = text(o, pre + '__substg1.0_0C1A001F') or text(o, pre + '__substg1.0_0042001F')
    out.append('N %s' % hx(name))
    out.append('B %08x' % (zlib.crc32(text(o, pre + '__substg1.0_1000001F')) & 0xffffffff))
    kids = sorted(set(e[len(base.split('/')) if base else 0] for e in o.listdir(streams=True, storages=True)
                      if '/'.join(e).startswith(pre) and len(e) > (len(base.split('/')) if base else 0)))
    out.append('R %d' % len([k for k in kids if k.startswith('__recip_version1.0_#')]))
    for k in kids:
        if not k.startswith('__attach_version1.0_#'): continue
        a = pre + k + '/'
        n = text(o, a + '__substg1.0_3707001F') or text(o, a + '__substg1.0_3704001F') or text(o, a + '__substg1.0_3001001F')
        d = o.openstream(a + '__substg1.0_37010102').read() if o.exists(a + '__substg1.0_37010102') else b''
        out.append('A %s %d %08x' % (hx(n), len(d), zlib.crc32(d) & 0xffffffff))
        if o.exists(a + '__substg1.0_3701000D'):
            message(o, a + '__substg1.0_3701000D', out, depth + 1)
            out.append('E %d' % depth)
for path in open(sys.argv[1]).read().split('\n'):
    if not path: continue
    out = ['F ' + path]
    try:
        o = olefile.OleFileIO(path)
        message(o, '', out, 0)
    except Exception as e:
        out.append('X %r' % e)
    print('\n'.join(out))
)";

// olefile's reading of each file, by path.
std::map<std::string, std::string> ReadWithOlefile(const std::vector<std::string>& paths) {
    // Stays empty when python3 or its olefile module is missing, so callers only index it after
    // HaveOlefile says yes.
    std::map<std::string, std::string> out;
    if (!test::HavePython() || test::RunCommand(std::string(test::kSystemPython) + " -c 'import olefile'") != 0)
        return out;
    // The paths reach the script through a file, one per line; the script skips empty lines, so
    // the trailing newline does no harm.
    const std::string list = test::TempDir() + "/files.txt";
    std::string all;
    for (const std::string& p : paths) all += p + "\n";
    test::WriteFile(list, all);
    std::string text;
    // The exit status is ignored: a file olefile cannot open shows up as an "X" line under its own
    // path rather than failing the run.
    test::RunPython(kOleScript, "'" + list + "'", &text);
    std::istringstream in(text);
    std::string line, current;
    // Each "F path" line starts a new file; every line after it, up to the next "F", is appended
    // with its newline to that path's text.
    while (std::getline(in, line)) {
        if (line.rfind("F ", 0) == 0)
            current = line.substr(2);
        else
            out[current] += line + "\n";
    }
    return out;
}

// True only when the system python3 runs and imports olefile; every comparison with olefile's
// reading is gated on this.
bool HaveOlefile() {
    return test::HavePython() && test::RunCommand(std::string(test::kSystemPython) + " -c 'import olefile'") == 0;
}

TEST(CompoundFileWriter, StreamsOfEverySizeReadBackInAnOrderedTree) {
    // The sizes straddle 64 and 4096 bytes and include zero, one byte and a stream that needs many
    // sectors.
    const std::vector<std::size_t> sizes = {0, 1, 63, 64, 65, 4095, 4096, 4097, 70000};
    CompoundFileWriter w;
    std::map<std::string, Bytes> expected;
    const auto storage = w.AddStorage(CompoundFileWriter::kRoot, u"Sub");
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        Bytes data = PatternBytes(sizes[i], static_cast<unsigned>(i));
        // Names "s", "sx", "sxx"… are unique and differ in length, which also exercises the
        // length-first ordering.
        const std::string name = "s" + std::string(i, 'x');
        expected[name] = data;
        w.AddStream(CompoundFileWriter::kRoot, U16(name), data);
    }
    // Names that order by length first, then case-blind.
    for (const char* name : {"b", "A", "ab", "AC", "Ab2", "zz", "\xC3\xA9t\xC3\xA9"}) {
        // The single stored byte is the name's first byte, enough to tell the streams apart; the
        // UTF-8 name is converted to UTF-16 before it is added.
        expected[std::string("Sub/") + name] = Bytes{static_cast<std::uint8_t>(name[0])};
        w.AddStream(storage, Utf8ToUtf16(name), Bytes{static_cast<std::uint8_t>(name[0])});
    }
    const std::string path = test::TempDir() + "/t.cfb";
    // The second argument asks for an exclusive write, which is why the repeat below returns
    // kExists.
    ASSERT_EQ(w.Write(Utf8ToUtf16(path), true, nullptr), WriteOutcome::kWritten);
    // The strict reader leaves error empty only when the whole structure checks out; streams come
    // back keyed "storage/name".
    const test::CfbContents c = test::ReadCompoundFile(FileBytes(path));
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.streams, expected);
    EXPECT_EQ(c.storages, std::set<std::string>{"Sub"});
    // Exclusive: an existing file is not replaced.
    EXPECT_EQ(w.Write(Utf8ToUtf16(path), true, nullptr), WriteOutcome::kExists);

    // Shorter names order first whatever their letters: "zz" has two characters against three, so
    // it comes before "Aaa".
    EXPECT_LT(CompoundFileWriter::CompareNames(u"zz", u"Aaa"), 0);
    EXPECT_EQ(CompoundFileWriter::CompareNames(u"abc", u"ABC"), 0);
    EXPECT_LT(CompoundFileWriter::CompareNames(u"abc", u"ABD"), 0);
    // The named-property stream CRC ([MS-OXMSG] example value for "x-mailer").
    EXPECT_EQ(MsgNameCrc(u"x-mailer"), 0xFF504E89u);
}

// olefile's reading of every stream of a compound file: "path size crc32"
// lines; empty when olefile is not there.
std::string OleStreams(const std::string& path) {
    // Without olefile this returns an empty string, so callers compare against it only inside a
    // HaveOlefile check.
    if (!HaveOlefile()) return {};
    static constexpr const char* kScript = R"(
import olefile, sys, zlib
o = olefile.OleFileIO(sys.argv[1])
print('V %d %d' % (o.dll_version, o.sectorsize))
for e in sorted(o.listdir(streams=True, storages=False)):
    d = o.openstream(e).read()
    print('%s %d %08x' % ('/'.join(e), len(d), zlib.crc32(d) & 0xffffffff))
)";
    std::string out;
    // The script prints "V major sector-size", then one "path size crc" line per stream in sorted
    // order.
    test::RunPython(kScript, "'" + path + "'", &out);
    return out;
}

// The lines OleStreams gives for streams read by our reader.
std::string StreamLines(const std::map<std::string, Bytes>& streams, int version) {
    // Rebuilds olefile's output from our reader's map: version 4 means 4096-byte sectors, anything
    // else 512; the lines follow the map's name order.
    std::string out = "V " + std::to_string(version) + " " + std::to_string(version == 4 ? 4096 : 512) + "\n";
    for (const auto& [name, data] : streams) {
        char line[32];
        // The leading space separates path from size and CRC, as the Python '%s %d %08x' format
        // does.
        std::snprintf(line, sizeof line, " %zu %08x\n", data.size(), Crc(data));
        out += name + line;
    }
    return out;
}

// A stream given by its size and a fill is written as the same bytes given
// whole would be; from the version-4 size on (lowered here) the file has
// 4 KB sectors, and both our reader and olefile read every stream back. A
// fill that fails, or gives fewer or more bytes than it said, leaves no file.
TEST(CompoundFileWriter, FilledStreamsAndVersion4) {
    // The 3 MB stream is above the 1 MB version-4 limit used below; the other sizes cover empty,
    // sub-sector and multi-sector streams.
    const std::vector<std::size_t> sizes = {0, 100, 4095, 4096, 70000, std::size_t(3) << 20};
    std::map<std::string, Bytes> expected;
    for (std::size_t i = 0; i < sizes.size(); ++i) expected["s" + std::to_string(i)] = PatternBytes(sizes[i], unsigned(i));
    expected["Sub/inner"] = PatternBytes(5000, 9);
    // In pieces of 1000 bytes, as a value's blocks arrive.
    auto fillOf = [](const Bytes& data, std::size_t extra = 0) {
        // The fill holds the bytes by reference, so the map entries it reads must stay alive until
        // Write has run.
        return [&data, extra](const std::function<bool(ByteView)>& write) {
            // Walks data.size() + extra bytes in 1000-byte pieces; 4096 bytes give four pieces of
            // 1000 and one of 96.
            for (std::size_t at = 0; at < data.size() + extra; at += 1000) {
                const std::size_t n = std::min<std::size_t>(1000, data.size() + extra - at);
                // Bytes past the real data are 7s, so a positive extra hands over more than was
                // declared: with extra 10 on 70000 bytes the last piece is ten 7s at offset 70000.
                const Bytes piece = at + n <= data.size() ? Bytes(data.begin() + at, data.begin() + at + n) : Bytes(n, 7);
                // Stops as soon as the writer refuses a piece and reports that refusal as the
                // fill's own failure.
                if (!write(piece)) return false;
            }
            return true;
        };
    };
    // Builds the same tree from whole buffers or from declared sizes with fills, so the two
    // written files can be compared byte for byte.
    auto build = [&](CompoundFileWriter& w, bool filled) {
        const auto sub = w.AddStorage(CompoundFileWriter::kRoot, u"Sub");
        for (const auto& [name, data] : expected) {
            // Keys starting "Sub/" go into the sub-storage under the rest of the key; the others
            // sit under the root.
            const bool inSub = name.rfind("Sub/", 0) == 0;
            const std::u16string leaf = U16(inSub ? name.substr(4) : name);
            const auto parent = inSub ? sub : CompoundFileWriter::kRoot;
            if (filled)
                w.AddStream(parent, leaf, data.size(), fillOf(data));
            else
                w.AddStream(parent, leaf, ByteView(data));
        }
    };
    const std::string dir = test::TempDir();
    CompoundFileWriter given, filled;
    build(given, false);
    build(filled, true);
    ASSERT_EQ(given.Write(Utf8ToUtf16(dir + "/given.cfb"), true, nullptr), WriteOutcome::kWritten);
    ASSERT_EQ(filled.Write(Utf8ToUtf16(dir + "/filled.cfb"), true, nullptr), WriteOutcome::kWritten);
    EXPECT_EQ(FileBytes(dir + "/given.cfb"), FileBytes(dir + "/filled.cfb"));

    // The last argument lowers the size from which a version-4 file is written; the 3 MB stream
    // exceeds 1 MB, so this file gets 4096-byte sectors.
    ASSERT_EQ(filled.Write(Utf8ToUtf16(dir + "/v4.cfb"), true, nullptr, 1u << 20), WriteOutcome::kWritten);
    const Bytes v4 = FileBytes(dir + "/v4.cfb");
    // Offset 26 of a compound file header holds the major version.
    EXPECT_EQ(ByteView(v4).U16(26), 4u);
    // A version-4 file is made of whole 4096-byte sectors, header included.
    EXPECT_EQ(v4.size() % 4096, 0u);
    const test::CfbContents c = test::ReadCompoundFile(v4);
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.version, 4u);
    EXPECT_EQ(c.streams, expected);
    // The file's own size counts as well as a stream's: a smaller limit
    // than the version-3 file, above every stream.
    CompoundFileWriter bySize;
    // Two 70000-byte streams: each is under the 100000 limit, but the file holding both is over
    // it, and that alone forces version 4.
    bySize.AddStream(CompoundFileWriter::kRoot, u"a", ByteView(expected["s4"]));
    bySize.AddStream(CompoundFileWriter::kRoot, u"b", ByteView(expected["s4"]));
    ASSERT_EQ(bySize.Write(Utf8ToUtf16(dir + "/bysize.cfb"), true, nullptr, 100000), WriteOutcome::kWritten);
    EXPECT_EQ(test::ReadCompoundFile(FileBytes(dir + "/bysize.cfb")).version, 4u);
    // olefile checks the same streams and sector sizes independently of our reader, for both
    // versions.
    if (HaveOlefile()) {
        EXPECT_EQ(OleStreams(dir + "/v4.cfb"), StreamLines(expected, 4));
        EXPECT_EQ(OleStreams(dir + "/filled.cfb"), StreamLines(expected, 3));
    }

    struct Bad {
        const char* what;
        CompoundFileWriter::StreamFill fill;
    };
    // The 70000-byte stream is the size each bad fill declares.
    const Bytes& data = expected["s4"];
    const Bad bad[] = {
        {"fewer bytes", [&](const std::function<bool(ByteView)>& write) { return write(ByteView(data).Sub(0, 1000)); }},
        {"more bytes", fillOf(data, 10)},
        {"a failed fill", [&](const std::function<bool(ByteView)>& write) { return write(ByteView(data)) && false; }},
    };
    // Each case writes a valid small stream before the faulty one, so the failure must discard a
    // file already partly written.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        CompoundFileWriter w;
        w.AddStream(CompoundFileWriter::kRoot, u"small", Bytes{1, 2, 3});
        w.AddStream(CompoundFileWriter::kRoot, u"big", data.size(), b.fill);
        std::string error;
        EXPECT_EQ(w.Write(Utf8ToUtf16(dir + "/bad.cfb"), true, &error), WriteOutcome::kFailed);
        EXPECT_FALSE(fs::exists(dir + "/bad.cfb"));
        // A failed write must also say why.
        EXPECT_NE(error, "");
    }
}

// Maps the builder layout to the name the corpus loader expects; any layout other than Ansi and
// Unicode4k becomes "Unicode".
std::unique_ptr<PstClass> Open(Layout layout, const Bytes& file) {
    test::CorpusFile f;
    f.layout = layout == Layout::Ansi ? "ANSI" : layout == Layout::Unicode4k ? "Unicode4K" : "Unicode";
    return test::Recover(f, std::make_shared<const Bytes>(file));
}

// The entries of the name map as (GUID index and kind, LID or name).
std::vector<std::pair<std::uint32_t, std::string>> NameMap(const test::CfbContents& c) {
    std::vector<std::pair<std::uint32_t, std::string>> out;
    // The entry stream holds 8-byte entries; the string stream holds names, each preceded by its
    // 4-byte byte length.
    const ByteView entries(c.streams.at("__nameid_version1.0/__substg1.0_00030102"));
    const ByteView strings(c.streams.at("__nameid_version1.0/__substg1.0_00040102"));
    for (std::size_t at = 0; at + 8 <= entries.size(); at += 8) {
        // The entry's second word has the kind in bit 0 and the property index from bit 16 up,
        // which the caller adds to 0x8000.
        const std::uint32_t word = entries.U32(at + 4);
        // Odd kind: the first word is an offset into the string stream, where a length and the
        // UTF-16 name follow.
        if (word & 1) {
            const std::uint32_t off = entries.U32(at);
            const ByteView name = strings.Sub(off + 4, strings.U32(off));
            out.emplace_back(word, Utf16ToUtf8(Utf16FromLe(name.data(), name.size())));
        } else {
            // Even kind: the first word is the numeric LID, kept as decimal text so both kinds key
            // the same map.
            out.emplace_back(word, std::to_string(entries.U32(at)));
        }
    }
    return out;
}

TEST(MsgWriter, BuilderItemsKeepRecipientsNamedPropertiesLargeDataAndText) {
    struct Case {
        Layout layout;
        std::size_t recipients, attachmentSize;
    } cases[] = {{Layout::Unicode, 200, 40u << 20}, {Layout::Ansi, 3, 9000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.layout));
        BuilderOptions o;
        o.layout = c.layout;
        PstBuilder b(o);
        const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
        // A numeric name in a well-known set, a string name in the public-strings set and a
        // numeric name in a GUID of the test's own.
        const std::uint16_t numeric = b.NamedPropertyId({kPsetidCommon, 0x8503, {}});
        const std::uint16_t named = b.NamedPropertyId({kPsPublicStrings, 0, u"x-mailer"});
        const Guid custom = GuidFromString("12345678-9ABC-DEF0-1122-334455667788");
        const std::uint16_t customId = b.NamedPropertyId({custom, 0x1234, {}});
        MessageData m;
        m.messageClass = u"IPM.Contact";
        m.subject = u"Caf\u00E9 numbers";
        m.subjectPrefix = u"RE: ";
        m.senderName = u"Ann";
        m.body = u"Body \u00E9";
        m.extra.SetBool(numeric, true).SetString(named, u"Quenda").SetInt32(customId, 7);
        // Count 2, offsets 12 and 14, then "a\0" and "bc": two 2-byte values after a 12-byte head.
        Bytes mv;  // two 8-bit or UTF-16 strings in the PST form
        AppendLe(mv, 2, 4);
        AppendLe(mv, 12, 4);
        AppendLe(mv, 14, 4);
        mv.insert(mv.end(), {'a', 0, 'b', 'c'});
        // The same bytes are tagged as multi-valued 8-bit strings under ANSI and as multi-valued
        // binary under Unicode, so each layout reaches a different writer path.
        m.extra.Set(0x6F20, PropValue{c.layout == Layout::Ansi ? std::uint16_t(0x101E) : std::uint16_t(0x1102), mv, {}});
        for (std::size_t i = 0; i < c.recipients; ++i)
            m.recipients.push_back({u"R" + U16(std::to_string(i)), u"r@example.com", 1, {}});
        const Bytes big = PatternBytes(c.attachmentSize, 5);
        m.attachments.push_back({u"big.bin", big, u"application/octet-stream", {}});
        const Nid nid = b.AddMessage(inbox, m);
        auto reader = Open(c.layout, b.Build());
        ASSERT_TRUE(reader);
        ItemSource source(*reader);
        const std::string path = test::TempDir() + "/item.msg";
        ASSERT_EQ(SaveItemAsMsg(source, nid, nullptr, Utf8ToUtf16(path)), 1);
        const test::CfbContents f = test::ReadCompoundFile(FileBytes(path));
        ASSERT_EQ(f.error, "");
        // DIFAT sectors appear only once the sector table outgrows what the header can point to,
        // which the 40 MB attachment does and the 9000-byte one does not.
        EXPECT_EQ(f.difatSectors > 0, c.attachmentSize > (7u << 20));
        EXPECT_EQ(Text(f.streams.at("__substg1.0_001A001F")), "IPM.Contact");
        // The prefix is joined to the subject in the written subject stream.
        EXPECT_EQ(Text(f.streams.at("__substg1.0_0037001F")), "RE: Caf\xC3\xA9 numbers");  // no marker
        EXPECT_EQ(Text(f.streams.at("__substg1.0_1000001F")), "Body \xC3\xA9");
        // Only the Unicode body stream is written, with no 8-bit copy beside it.
        EXPECT_FALSE(f.streams.count("__substg1.0_1000001E"));
        EXPECT_EQ(f.streams.at("__attach_version1.0_#00000000/__substg1.0_37010102"), big);
        std::size_t recipients = 0;
        for (const std::string& s : f.storages) recipients += s.rfind("__recip_version1.0_#", 0) == 0;
        EXPECT_EQ(recipients, c.recipients);
        // Storage names carry the index in eight hex digits: recipient 199 of 200 is 000000C7,
        // recipient 2 of 3 is 00000002.
        EXPECT_EQ(Text(f.streams.at("__recip_version1.0_#" + std::string(c.recipients > 16 ? "000000C7" : "00000002") +
                                    "/__substg1.0_3001001F")),
                  "R" + std::to_string(c.recipients - 1));
        // The header counts recipients and attachments.
        const ByteView header(f.streams.at("__properties_version1.0"));
        // Offsets 16 and 20 of the top-level property header hold the recipient and attachment
        // counts.
        EXPECT_EQ(header.U32(16), c.recipients);
        EXPECT_EQ(header.U32(20), 1u);

        // Named properties: the file's own ids from 0x8000, with the names.
        const auto map = NameMap(f);
        // Only the three named properties the message sets are mapped.
        ASSERT_EQ(map.size(), 3u);
        std::map<std::string, std::uint32_t> byName;
        for (const auto& [word, name] : map) byName[name] = word;
        // Only the low 16 bits are compared: the GUID index shifted left one, plus the kind bit;
        // index 3 is the first GUID stored in the file.
        EXPECT_EQ(byName.at(std::to_string(0x8503)) & 0xFFFF, 3u << 1);           // PSETID_Common: first custom GUID
        EXPECT_EQ(byName.at("x-mailer") & 0xFFFF, (2u << 1) | 1);                 // PS_PUBLIC_STRINGS, string
        EXPECT_EQ(byName.at(std::to_string(0x1234)) & 0xFFFF, 4u << 1);
        // 32 bytes are two 16-byte GUIDs, for PSETID_Common and the custom one; the public-strings
        // set takes no slot there.
        EXPECT_EQ(f.streams.at("__nameid_version1.0/__substg1.0_00020102").size(), 32u);
        // "x-mailer" in PS_PUBLIC_STRINGS lands in mapping stream 0x1000 + (crc ^ 5) % 31.
        const std::string bucket = "__nameid_version1.0/__substg1.0_" +
                                   std::string(1, "0123456789ABCDEF"[0]) + "";
        (void)bucket;
        // The CRC xored with the entry's low word (2 << 1 | 1 = 5), modulo 31: 0xFF504E89 ^ 5 is
        // 0xFF504E8C, which leaves 13, so the entry sits in stream 0x100D.
        const std::uint32_t stream = 0x1000 + ((0xFF504E89u ^ 5u) % 0x1F);
        char name[64];
        std::snprintf(name, sizeof name, "__nameid_version1.0/__substg1.0_%04X0102", stream);
        ASSERT_TRUE(f.streams.count(name));
        // That mapping stream starts with the name's CRC.
        EXPECT_EQ(ByteView(f.streams.at(name)).U32(0), 0xFF504E89u);
        // The upper half of the entry word is the property index; the property id is 0x8000 plus
        // it.
        const std::uint32_t stringId = 0x8000 + (byName.at("x-mailer") >> 16);
        std::snprintf(name, sizeof name, "__substg1.0_%04X001F", stringId);
        EXPECT_EQ(Text(f.streams.at(name)), "Quenda");

        // The multi-valued property: one stream per value and a length stream.
        if (c.layout == Layout::Ansi) {
            // The 8-bit values come out as UTF-16 streams; "a\0" keeps one terminator and "bc"
            // gains one, so the length stream records 4 and 6.
            EXPECT_EQ(Text(f.streams.at("__substg1.0_6F20101F-00000000")), std::string("a\0", 2));
            EXPECT_EQ(Text(f.streams.at("__substg1.0_6F20101F-00000001")), std::string("bc\0", 3));
            EXPECT_EQ(f.streams.at("__substg1.0_6F20101F"), (Bytes{4, 0, 0, 0, 6, 0, 0, 0}));
        } else {
            // Binary values are copied unchanged; the length stream has 8 bytes per value, each
            // starting with length 2.
            EXPECT_EQ(f.streams.at("__substg1.0_6F201102-00000001"), (Bytes{'b', 'c'}));
            EXPECT_EQ(f.streams.at("__substg1.0_6F201102"), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
        }
        if (HaveOlefile()) {
            const auto ole = ReadWithOlefile({path});
            // olefile must report the same recipient count and the attachment with the same name,
            // size and CRC.
            EXPECT_NE(ole.at(path).find("R " + std::to_string(c.recipients) + "\n"), std::string::npos) << ole.at(path);
            char line[64];
            std::snprintf(line, sizeof line, "A %s %zu %08x\n", Hex("big.bin").c_str(), big.size(), Crc(big));
            EXPECT_NE(ole.at(path).find(line), std::string::npos) << ole.at(path);
        }
        // Removed so the next case starts without a file at the same path.
        fs::remove(path);
    }
}

// An attachment of a few MB over many blocks is held as a large value and
// streamed from the PST file into the compound file: byte for byte in a
// version-3 file and in a version-4 one (its size lowered here). A stop
// asked while it streams, or a block that no longer reads as it did when
// the item was read, fails the write and leaves no file.
TEST(MsgWriter, LargeAttachmentStreamsFromThePstFile) {
    PstBuilder b(Layout::Unicode);
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    MessageData m;
    m.subject = u"Big";
    m.body = u"Body";
    // 3 MB plus an odd remainder, so the value spans many blocks and ends in a partial one.
    const Bytes big = PatternBytes((3u << 20) + 12345, 11);
    m.attachments.push_back({u"big.bin", big, u"application/octet-stream", {}});
    m.attachments.push_back({u"small.txt", Bytes{'o', 'k'}, u"text/plain", {}});
    const Nid nid = b.AddMessage(inbox, m);
    auto file = std::make_shared<Bytes>(b.Build());
    // A data block from the middle of the attachment.
    const pst::BlockRecord* middle = nullptr;
    for (const pst::BlockRecord& r : b.Info().blocks) {
        // Internal blocks and small ones, such as the two-byte attachment's, cannot be the big
        // attachment's data.
        if (r.internal || r.plain.size() < 1000) continue;
        const auto at = std::search(big.begin(), big.end(), r.plain.begin(), r.plain.end());
        // A block past the first third of the data means the truncation below cuts the file only
        // after streaming has begun.
        if (at != big.end() && at - big.begin() > std::ptrdiff_t(big.size() / 3)) {
            middle = &r;
            break;
        }
    }
    ASSERT_TRUE(middle);
    test::CorpusFile f;
    f.layout = "Unicode";
    // The buffer is shared with the reader; resizing it further down changes what the reader sees.
    auto reader = test::Recover(f, file);
    ASSERT_TRUE(reader);
    ItemSource source(*reader);
    const std::unique_ptr<SourceItem> item = source.Load(nid);
    ASSERT_TRUE(item);
    // The attachment is held as a large value read from the PST file during the write, which is
    // what lets a truncated file fail it.
    ASSERT_TRUE(HasLargeValue(*item));
    const std::string dir = test::TempDir();
    const std::string stream = "__attach_version1.0_#00000000/__substg1.0_37010102";

    // The default size gives a version-3 file; 1 MB, below the attachment's size, gives version 4.
    for (const std::uint64_t version4Size : {CompoundFileWriter::kVersion4Size, std::uint64_t(1) << 20}) {
        const bool v4 = version4Size != CompoundFileWriter::kVersion4Size;
        SCOPED_TRACE(v4);
        const std::string path = dir + (v4 ? "/v4.msg" : "/v3.msg");
        ASSERT_EQ(WriteMsgFile(*item, Utf8ToUtf16(path), true, nullptr, version4Size), WriteOutcome::kWritten);
        const test::CfbContents c = test::ReadCompoundFile(FileBytes(path));
        ASSERT_EQ(c.error, "");
        EXPECT_EQ(c.version, v4 ? 4u : 3u);
        EXPECT_EQ(c.streams.at(stream), big);
        EXPECT_EQ(c.streams.at("__attach_version1.0_#00000001/__substg1.0_37010102"), (Bytes{'o', 'k'}));
        // The property stream gives the attachment's size.
        const ByteView props(c.streams.at("__attach_version1.0_#00000000/__properties_version1.0"));
        bool sized = false;
        // Attachment property streams have an 8-byte header, then 16-byte entries whose third word
        // holds a stream's size.
        for (std::size_t at = 8; at + 16 <= props.size(); at += 16)
            if (props.U32(at) == 0x37010102u) sized = props.U32(at + 8) == big.size();
        EXPECT_TRUE(sized);
        if (HaveOlefile()) {
            char line[64];
            std::snprintf(line, sizeof line, "A %s %zu %08x\n", Hex("big.bin").c_str(), big.size(), Crc(big));
            const std::string ole = ReadWithOlefile({path}).at(path);
            EXPECT_NE(ole.find(line), std::string::npos) << ole;
            // olefile must see the same version and sector size as our reader.
            EXPECT_EQ(OleStreams(path).rfind(v4 ? "V 4 4096\n" : "V 3 512\n", 0), 0u);
        }
    }

    // A stop asked while the attachment streams.
    {
        StoppableWork stoppable;
        // The write stops once this flag is cleared; the observer clears it on its first call, so
        // the stop lands mid-stream.
        BusyFlag() = true;
        std::uint64_t seen = 0;
        SetLargeValueWriteObserver([&](std::uint64_t written) {
            seen = written;
            BusyFlag() = false;
        });
        std::string error;
        const std::string path = dir + "/stopped.msg";
        EXPECT_EQ(WriteMsgFile(*item, Utf8ToUtf16(path), true, &error), WriteOutcome::kFailed);
        // Observer and flag are reset before the checks, so a failed check leaves neither set for
        // later code.
        SetLargeValueWriteObserver(nullptr);
        BusyFlag() = true;
        EXPECT_GT(seen, 0u);
        // More than zero but less than all was written, so the stop was seen while the attachment
        // streamed.
        EXPECT_LT(seen, big.size());
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(error, "the save was stopped");
    }

    // The PST file changed since the item was read: it ends in the middle
    // of the attachment now.
    file->resize(middle->ib);
    const std::string path = dir + "/changed.msg";
    std::string error;
    // The file now ends at the chosen block's offset, so reading the attachment fails part way and
    // the error names the attachment.
    EXPECT_EQ(WriteMsgFile(*item, Utf8ToUtf16(path), true, &error), WriteOutcome::kFailed);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(error, "attachment \"big.bin\": its data cannot be read whole");
    {
        // Reasons() gives why the item write inside this scope failed; WriteMsgItem returns 0 when
        // nothing was made.
        WriteFailureScope failures;
        EXPECT_EQ(WriteMsgItem(*item, Utf8ToUtf16(path)), 0);  // nothing else is made of it
        EXPECT_EQ(failures.Reasons(), "attachment \"big.bin\": its data cannot be read whole");
    }
    EXPECT_FALSE(fs::exists(path));
}

// The string entries of every property stream of a message file, each with
// what is wrong with it: a stream that ends with a NUL, or a size that is not
// the stream's plus the terminator it leaves out. Empty when all are right.
std::vector<std::string> StringStreamFaults(const test::CfbContents& f) {
    std::vector<std::string> faults;
    for (const auto& [name, bytes] : f.streams) {
        const std::string leaf = "__properties_version1.0";
        // Only property streams, at any depth, are read; string streams are reached through their
        // entries.
        if (name.size() < leaf.size() || name.compare(name.size() - leaf.size(), leaf.size(), leaf) != 0) continue;
        const std::string storage = name.substr(0, name.size() - leaf.size());
        // The storage path without its trailing slash, used to tell what kind of object owns the
        // property stream.
        const std::string last = storage.empty() ? "" : storage.substr(0, storage.size() - 1);
        // Header before the entries: 32 bytes at the top level, 24 inside an embedded message's
        // storage, 8 for recipients and attachments.
        const std::size_t header = storage.empty() ? 32
                                   : last.size() >= 16 && last.compare(last.size() - 16, 16, "__substg1.0_3701000D") == 0
                                       ? 24
                                       : 8;
        const ByteView stream(bytes);
        for (std::size_t at = header; at + 16 <= stream.size(); at += 16) {
            const std::uint32_t tag = stream.U32(at);
            // Bytes per character: 2 for Unicode strings, 1 for 8-bit ones; other types are
            // skipped.
            const unsigned unit = (tag & 0xFFFF) == 0x001F ? 2 : (tag & 0xFFFF) == 0x001E ? 1 : 0;
            if (unit == 0) continue;
            char value[32];
            std::snprintf(value, sizeof value, "__substg1.0_%08X", tag);
            const auto found = f.streams.find(storage + value);
            if (found == f.streams.end()) {
                faults.push_back(storage + value + ": no stream");
                continue;
            }
            const Bytes& text = found->second;
            // A trailing NUL character counts as a fault: one zero byte for 8-bit text, two for
            // UTF-16.
            if (text.size() >= unit && text.back() == 0 && (unit == 1 || text[text.size() - 2] == 0))
                faults.push_back(storage + value + ": ends with a NUL");
            // The recorded size must be the stream's bytes plus one terminator: "Bob" in UTF-16 is
            // 6 bytes, so its entry must say 8.
            if (stream.U32(at + 8) != text.size() + unit)
                faults.push_back(storage + value + ": size " + std::to_string(stream.U32(at + 8)) + " for " +
                                 std::to_string(text.size()) + " bytes");
        }
    }
    return faults;
}

// Little-endian UTF-16 bytes of the string, embedded NULs included, as a PST value carries them.
Bytes Utf16Bytes(const std::u16string& s) {
    const std::string le = Utf16ToLeBytes(s);
    return Bytes(le.begin(), le.end());
}

// A multi-valued string in the PST form: count, offsets, values.
Bytes MultiValued(const std::vector<Bytes>& values) {
    Bytes out;
    AppendLe(out, values.size(), 4);
    // The first value starts after the count and the offsets: at 12 for two values.
    std::size_t offset = 4 + 4 * values.size();
    for (const Bytes& v : values) {
        AppendLe(out, offset, 4);
        offset += v.size();
    }
    for (const Bytes& v : values) out.insert(out.end(), v.begin(), v.end());
    return out;
}

// Strings the PST stores with their terminating NUL are written without it,
// in the single-valued streams of every kind of text and at every level; the
// value streams of a multi-valued string end with exactly one terminator. A
// copied PidTagStoreSupportMask without the Unicode bit gets it when the file
// holds Unicode text.
TEST(MsgWriter, StringsLeaveTheStoredTerminatorOutAndTheMaskSaysUnicode) {
    PstBuilder b(Layout::Unicode);
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    MessageData m;
    m.subject = u"Terminated";
    m.subjectMarker = false;
    m.body = u"Body";
    // These extra values end in one and two NULs; 0x340D is the mask, with only bit 1 set.
    m.extra.Set(0x001A, PropValue{0x001F, Utf16Bytes(std::u16string(u"IPM.Note\0", 9)), {}});
    m.extra.Set(0x0037, PropValue{0x001F, Utf16Bytes(std::u16string(u"Terminated\0\0", 12)), {}});
    m.extra.Set(0x340D, PropValue{0x0003, Bytes{0x01, 0x00, 0x00, 0x00}, {}});
    // One value with a stored NUL and one without; both must come out with exactly one terminator.
    m.extra.Set(0x6F20, PropValue{0x101F, MultiValued({Utf16Bytes(std::u16string(u"a\0", 2)), Utf16Bytes(u"bc")}), {}});
    RecipientData r{u"Bob", u"bob@example.com", 1, {}};
    r.extra.Set(0x3001, PropValue{0x001F, Utf16Bytes(std::u16string(u"Bob\0", 4)), {}});
    m.recipients.push_back(r);
    AttachmentData a{u"notes.txt", Bytes{'h', 'i'}, u"text/plain", {}};
    a.extra.Set(0x3707, PropValue{0x001F, Utf16Bytes(std::u16string(u"notes.txt\0", 10)), {}});
    m.attachments.push_back(a);
    const Nid nid = b.AddMessage(inbox, m);
    auto reader = Open(Layout::Unicode, b.Build());
    ASSERT_TRUE(reader);
    ItemSource source(*reader);
    const std::string path = test::TempDir() + "/item.msg";
    ASSERT_EQ(SaveItemAsMsg(source, nid, nullptr, Utf8ToUtf16(path)), 1);
    test::CfbContents f = test::ReadCompoundFile(FileBytes(path));
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(StringStreamFaults(f), std::vector<std::string>{});
    EXPECT_EQ(Text(f.streams.at("__substg1.0_001A001F")), "IPM.Note");
    EXPECT_EQ(Text(f.streams.at("__substg1.0_0037001F")), "Terminated");
    EXPECT_EQ(Text(f.streams.at("__recip_version1.0_#00000000/__substg1.0_3001001F")), "Bob");
    EXPECT_EQ(Text(f.streams.at("__attach_version1.0_#00000000/__substg1.0_3707001F")), "notes.txt");
    // "a" keeps one terminator and "bc" gains one: 4 and 6 bytes, as the length stream records.
    EXPECT_EQ(f.streams.at("__substg1.0_6F20101F-00000000"), (Bytes{'a', 0, 0, 0}));
    EXPECT_EQ(f.streams.at("__substg1.0_6F20101F-00000001"), (Bytes{'b', 0, 'c', 0, 0, 0}));
    EXPECT_EQ(f.streams.at("__substg1.0_6F20101F"), (Bytes{4, 0, 0, 0, 6, 0, 0, 0}));
    // The mask: the copied bits, and the Unicode one.
    auto maskOf = [](const test::CfbContents& c) -> std::int64_t {
        // Top-level entries start after the 32-byte header; the mask's value is the entry's third
        // word, and -1 means there is no entry.
        const ByteView props(c.streams.at("__properties_version1.0"));
        for (std::size_t at = 32; at + 16 <= props.size(); at += 16)
            if (props.U32(at) == 0x340D0003u) return props.U32(at + 8);
        return -1;
    };
    // Bit 1 copied from the source plus 0x00040000, added because the file holds Unicode text.
    EXPECT_EQ(maskOf(f), 0x00040001);
    fs::remove(path);

    // 8-bit text handed to the writer as it is: no NUL in its streams either,
    // and a mask that does not claim Unicode.
    SourceItem item;
    // A SourceItem built directly skips the PST reader, so the writer gets 8-bit strings exactly
    // as given.
    auto add = [](SourcePropertyList& list, std::uint16_t id, std::uint16_t type, Bytes data) {
        SourceProperty p;
        p.m_id = id;
        p.m_type = type;
        p.m_data = std::move(data);
        list.push_back(std::move(p));
    };
    add(item.m_properties, 0x001A, 0x001E, Bytes{'I', 'P', 'M', '.', 'N', 'o', 't', 'e', 0});
    // "x" with two NULs and 0x0E1D holding only a NUL: every trailing NUL goes, leaving "x" and an
    // empty stream.
    add(item.m_properties, 0x0037, 0x001E, Bytes{'x', 0, 0});
    add(item.m_properties, 0x0E1D, 0x001E, Bytes{0});
    add(item.m_properties, 0x340D, 0x0003, Bytes{0x01, 0x00, 0x00, 0x00});
    // "a\0" is already terminated and "bc" is not.
    add(item.m_properties, 0x6F21, 0x101E, MultiValued({Bytes{'a', 0}, Bytes{'b', 'c'}}));
    ASSERT_EQ(WriteMsgFile(item, Utf8ToUtf16(path), true, nullptr), WriteOutcome::kWritten);
    f = test::ReadCompoundFile(FileBytes(path));
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(StringStreamFaults(f), std::vector<std::string>{});
    EXPECT_EQ(f.streams.at("__substg1.0_001A001E"), (Bytes{'I', 'P', 'M', '.', 'N', 'o', 't', 'e'}));
    EXPECT_EQ(f.streams.at("__substg1.0_0037001E"), (Bytes{'x'}));
    EXPECT_EQ(f.streams.at("__substg1.0_0E1D001E"), Bytes{});
    EXPECT_EQ(f.streams.at("__substg1.0_6F21101E-00000000"), (Bytes{'a', 0}));
    EXPECT_EQ(f.streams.at("__substg1.0_6F21101E-00000001"), (Bytes{'b', 'c', 0}));
    // Only the copied bit, since no Unicode text is in this file.
    EXPECT_EQ(maskOf(f), 0x00000001);
    fs::remove(path);
}

// Every item of every sample file: our reader passes the file, olefile reads
// the item's fields, recipients, attachments and embedded messages.
TEST(MsgWriter, CorpusItemsOpenWithTheirFields) {
    const auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    const std::string dir = test::TempDir();
    std::map<std::string, std::string> expected;
    std::size_t embedded = 0;
    for (const test::CorpusFile& f : files) {
        SCOPED_TRACE(f.name);
        auto reader = test::Recover(f);
        // Files the reader cannot recover give no items and are passed over.
        if (!reader) continue;
        // The named-property map must be loaded before ReadMessage, which takes it from
        // m_ppNamedProps.
        reader->LoadNamedPropertyMap();
        ItemSource source(*reader);
        const bool ansi = f.layout == "ANSI";
        for (std::uint64_t nid : test::MessageNids(*reader)) {
            const auto item = source.Load(nid);
            auto model = reader->ReadMessage(reader->m_ppNamedProps.get(), nid);
            // Items either loader fails on are skipped, so both readings describe the same items.
            if (!item || !model) continue;
            // Files are named by a running count, unique across all sample files.
            const std::string path = dir + "/" + std::to_string(expected.size()) + ".msg";
            ASSERT_EQ(WriteMsgFile(*item, Utf8ToUtf16(path), true, nullptr), WriteOutcome::kWritten);
            const test::CfbContents c = test::ReadCompoundFile(FileBytes(path));
            EXPECT_EQ(c.error, "") << path;
            EXPECT_EQ(StringStreamFaults(c), std::vector<std::string>{}) << path;

            std::string want;
            const MessageSummary summary = *reader->ReadMessageSummary(nid);
            std::string subject = Utf16ToUtf8(summary.m_subject);
            // "N/A" stands for no subject, which olefile reads as an empty stream and the script
            // prints as "-".
            if (subject == "N/A") subject.clear();
            want += "S 0 " + Hex(subject) + "\n";
            // The body CRC is over UTF-8, like the script's, and over "" when the model has no
            // message, giving "B 00000000".
            const std::string body = model->m_pMessage ? Utf16ToUtf8(FieldText(model->m_pMessage->m_pBody, ansi, model->m_nCodePage)) : "";
            char line[128];
            std::snprintf(line, sizeof line, "B %08x\n", Crc(ByteView(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
            want += line;
            want += "R " + std::to_string(item->m_recipients.size()) + "\n";
            std::vector<std::string> attachments;
            for (AttachmentRecord* a = model->m_pAttachments.get(); a; a = a->m_pNext.get()) {
                // Method 5 attachments hold an embedded message rather than data; they are only
                // counted here, and olefile's matching line is dropped further down.
                if (a->m_method == 5) {
                    ++embedded;
                    continue;
                }
                const Bytes data = test::AttachmentData(*reader, *a);
                std::snprintf(line, sizeof line, " %zu %08x", data.size(), Crc(data));
                // A name the model keeps in UTF-16 although the file is ANSI.
                const FieldBuffer& n = a->m_pLongFileName;
                // For ASCII text a UTF-16 name's second byte is zero, so such a name is decoded as
                // UTF-16 even in an ANSI file.
                const bool wide = n && n->size() > 2 && (*n)[1] == 0;
                attachments.push_back("A " + Hex(Utf16ToUtf8(FieldText(n, ansi && !wide, model->m_nCodePage))) + line);
            }
            // Sorted because the two sides need not list attachments in the same order.
            std::sort(attachments.begin(), attachments.end());
            for (const std::string& a : attachments) want += a + "\n";
            expected[path] = want;
        }
    }
    // Over 200 items and at least one embedded message, or the comparison proves little.
    EXPECT_GT(expected.size(), 200u);
    EXPECT_GT(embedded, 0u);
    // The checks above have already run without Python; only olefile's comparison is skipped.
    if (!HaveOlefile()) GTEST_SKIP() << "no python3-olefile";
    std::vector<std::string> paths;
    for (const auto& [p, w] : expected) paths.push_back(p);
    const auto ole = ReadWithOlefile(paths);
    std::size_t embeddedRead = 0;
    int deepest = 0;
    for (const auto& [path, want] : expected) {
        ASSERT_TRUE(ole.count(path)) << path;
        const std::string& got = ole.at(path);
        // An "X" line is an exception olefile raised on the file.
        EXPECT_EQ(got.find("X "), std::string::npos) << got;
        // The top level's lines, in order, without the sender line and the
        // embedded messages' lines.
        std::istringstream in(got);
        std::string line, top;
        std::vector<std::string> attachments;
        int depth = 0;
        while (std::getline(in, line)) {
            // An "S" line opens a message at its depth; any depth above 0 is an embedded one.
            if (line.rfind("S ", 0) == 0) {
                depth = std::stoi(line.substr(2));
                embeddedRead += depth > 0;
                deepest = std::max(deepest, depth);
            }
            // An "E" line closes an embedded message and restores its parent's depth, so later
            // top-level attachment lines are kept.
            if (line.rfind("E ", 0) == 0) {
                depth = std::stoi(line.substr(2));
                continue;
            }
            // Sender lines are left out, as the expected text has none.
            if (depth > 0 || line.rfind("N ", 0) == 0) continue;
            // A data-less line (size 0, CRC 0) whose "A hexname" prefix is not expected is the
            // embedded message's attachment; line.find(' ', 2) ends that prefix.
            if (line.rfind("A ", 0) == 0 && line.find(" 0 00000000") != std::string::npos &&
                want.find(line.substr(0, line.find(' ', 2))) == std::string::npos)
                continue;  // the attachment that holds an embedded message (no data stream)
            if (line.rfind("A ", 0) == 0)
                attachments.push_back(line);
            else
                top += line + "\n";
        }
        // Sorted the same way as the expected lines before the two texts are compared.
        std::sort(attachments.begin(), attachments.end());
        for (const std::string& a : attachments) top += a + "\n";
        EXPECT_EQ(top, want) << path;
    }
    // olefile must find at least as many embedded messages as the model counted, since nested ones
    // add to its count.
    EXPECT_GE(embeddedRead, embedded);
    EXPECT_GE(deepest, 2);  // a message in a message in a message
}

}  // namespace
}  // namespace qt
