// Saving checked folders of builder files: the hierarchy with and without the
// store's top, names and collisions, the kinds of the archive mode, the date
// filter, mbox framing, the refused output types, hostile names, Deep hits,
// a stop, and the command's checks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/core/file_settings.h"
#include "app/core/folder_listing.h"
#include "app/core/message_search.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "app/core/save_names.h"
#include "driver_support.h"
#include "full_folder.h"
#include "fixtures/pst_ltp_writer.h"
#include "fixtures/pst_variants.h"
#include "items/attachment_record.h"
#include "items/item_record.h"
#include "platform/filetime.h"
#include "platform/services.h"
#include "recording_sink.h"
#include "storage/pst_codec.h"
#include "writers/cfb_reader.h"
#include "writers/mime/message_writer.h"
#include "writers/msg/msg_writer.h"
#include "writers/pst/pst_store_writer.h"
#include "writers/text_output.h"

namespace qt {
namespace {

using namespace qt::test;
namespace fs = std::filesystem;

fx::MessageData Mail(const std::u16string& subject, std::int64_t when = 0) {
    fx::MessageData m;
    m.subject = subject;
    m.senderName = u"Ann Example";
    m.senderEmail = u"ann@example.com";
    m.body = u"Hello,\r\nFrom the body of " + subject + u"\r\n>From a quoted line\r\n";
    m.recipients.push_back({u"Bob", u"bob@example.com", 1, {}});
    if (when != 0) m.deliveryTime = UnixToFileTime(when);
    return m;
}

// Every file and folder below root, as relative paths with "/" after folders.
std::set<std::string> Listing(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        out.insert(e.is_directory() ? rel + "/" : rel);
    }
    return out;
}

std::string Dump(const std::set<std::string>& entries) {
    std::string out;
    for (const auto& e : entries) out += "  " + e + "\n";
    return out;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A scan of a builder file, finished, with every tree item as a save job.
struct Saved {
    std::shared_ptr<ScanState> scan;
    std::vector<SaveFolderJob> jobs;
};

Saved ScanAll(const std::string& path, int mode, fx::Layout layout = fx::Layout::Unicode,
              fx::Encoding encoding = fx::Encoding::Permute) {
    Saved s;
    s.scan = ScanOf(path, {layout, encoding, "store"}, mode);
    RecordingSink sink;
    BusyFlag() = true;
    EXPECT_EQ(RunRecoveryWorker(*s.scan, sink), 1) << [&] { std::string t; for (auto& l : sink.log) t += Utf16ToUtf8(l) + "\n"; return t; }();
    s.jobs = SaveJobsFromModel(*s.scan->m_pTree, [](int) { return true; });
    return s;
}

SaveOptions Options(SaveOutputType type, const std::string& dest, bool withoutTop) {
    SaveOptions o;
    o.type = type;
    o.destination = dest + "/";
    o.withoutTopFolder = withoutTop;
    return o;
}

SaveCounts Save(Saved& s, const SaveOptions& options, RecordingSink* record = nullptr) {
    RecordingSink local;
    RecordingSink& sink = record ? *record : local;
    BusyFlag() = true;
    BeginSave(options, sink);
    SaveCounts counts;
    SaveCallbacks cb;
    cb.log = [&](const std::u16string& l) { sink.AppendLog(l); };
    counts = RunSaveWalk(*s.scan->m_pReader, s.jobs, options, cb);
    return counts;
}

// Whether this build's EML writer makes files (a stub makes none, and
// saving then falls back to body text).
bool EmlWriterWrites(PstClass& reader) {
    const std::string dir = TempDir();
    for (const NodeRecord& node : reader.m_nodes) {
        if (reader.ReadMessageSummary(node.m_nid)->m_messageClass != u"IPM.Note") continue;
        auto item = reader.ReadMessageWithEntryId(node.m_nid);
        if (!item) continue;
        const std::string path = dir + "/probe.eml";
        reader.SaveAsEml(item.get(), Utf8ToUtf16(path), node.m_nid, 1, Utf8ToUtf16(dir + "/"));
        reader.FreeItemRecord(item);
        return fs::exists(path) && fs::file_size(path) > 0;
    }
    return false;
}

class SaveWalk : public ::testing::Test {
protected:
    void SetUp() override {
        fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
        const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
        b.AddMessage(inbox, Mail(u"Hello"));
        b.AddMessage(inbox, Mail(u"Hello"));
        b.AddMessage(inbox, Mail(u"Hello"));
        m_untitled = b.AddMessage(inbox, Mail(u""));
        const fx::Nid sub = b.AddFolder(inbox, u"Sub");
        b.AddMessage(sub, Mail(u"Inner"));
        const fx::Nid contacts = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Contacts", u"IPF.Contact");
        fx::MessageData c;
        c.messageClass = u"IPM.Contact";
        c.subject = u"Zoe Doe";
        c.extra.SetString(fx::pid::kDisplayName, u"Zoe Doe");
        c.extra.SetString(0x3A06, u"Zoe");
        c.extra.SetString(0x3A11, u"Doe");
        b.AddMessage(contacts, c);
        const fx::Nid calendar = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Calendar", u"IPF.Appointment");
        fx::MessageData a = Mail(u"Review");
        a.messageClass = u"IPM.Appointment";
        b.AddMessage(calendar, a);
        const fx::Nid notes = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Notes", u"IPF.StickyNote");
        fx::MessageData n = Mail(u"Remember");
        n.messageClass = u"IPM.StickyNote";
        b.AddMessage(notes, n);
        m_path = WriteStore(b, "Mailbox.pst");
    }
    void TearDown() override { BusyFlag() = true; }

    std::string m_path;
    fx::Nid m_untitled = 0;
};

TEST_F(SaveWalk, ArchiveKeepsTheHierarchyWritesEachKindAndNumbersCollisions) {
    Saved s = ScanAll(m_path, 1);
    const bool eml = EmlWriterWrites(*s.scan->m_pReader);
    const std::string mail = eml ? ".eml" : ".txt";
    const std::string dest = TempDir();
    const SaveCounts counts = Save(s, Options(kSaveArchive, dest, false));
    const auto files = Listing(dest);
    const std::string top = "Mailbox/Top of Personal Folders/";
    const std::string untitled = std::to_string(m_untitled);
    for (const std::string& f :
         {top + "Inbox/Hello" + mail, top + "Inbox/Hello (2)" + mail, top + "Inbox/Hello (3)" + mail,
          top + "Inbox/" + untitled + mail, top + "Inbox/Sub/Inner" + mail, top + "Contacts/Zoe Doe.vcf",
          top + "Calendar/Review.ics", top + "Notes/Remember.txt"})
        EXPECT_TRUE(files.count(f)) << f << "\n" << Dump(files);
    EXPECT_EQ(counts.written, 8u) << Dump(files);
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_EQ(counts.asText, eml ? 0u : 5u);
    EXPECT_FALSE(counts.stopped);

    EXPECT_NE(ReadText(dest + "/" + top + "Contacts/Zoe Doe.vcf").find("BEGIN:VCARD"), std::string::npos);
    EXPECT_NE(ReadText(dest + "/" + top + "Calendar/Review.ics").find("BEGIN:VCALENDAR"), std::string::npos);
    const std::string hello = ReadText(dest + "/" + top + "Inbox/Hello" + mail);
    if (eml) {
        EXPECT_NE(hello.find("Subject: Hello"), std::string::npos) << hello;
        EXPECT_NE(hello.find("ann@example.com"), std::string::npos) << hello;
    } else {
        EXPECT_NE(hello.find(std::string("F\0r\0o\0m\0 \0t\0h\0e", 15)), std::string::npos);  // UTF-16LE body
    }
}

// Items of one subject in one folder are the same file under numbered names:
// an item with an RTF body written as " (2)" or " (3)" has no more parts than
// the first (once, every name tried added an empty part per taken name).
TEST(SaveWalkNumbered, ANumberedNameHoldsTheSameMessage) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    const std::string rtf = "{\\rtf1\\ansi Rich {\\b words}.}";
    for (int i = 0; i < 3; ++i) {
        fx::MessageData m = Mail(u"Same");
        Bytes stream;
        AppendLe(stream, 12 + rtf.size(), 4);
        AppendLe(stream, rtf.size(), 4);
        AppendLe(stream, 0x414C454D, 4);  // stored, not compressed
        AppendLe(stream, 0, 4);
        stream.insert(stream.end(), rtf.begin(), rtf.end());
        m.extra.SetBinary(0x1009, stream);
        b.AddMessage(inbox, m);
    }
    Saved s = ScanAll(WriteStore(b, "Numbered.pst"), 1);
    if (!EmlWriterWrites(*s.scan->m_pReader)) GTEST_SKIP() << "no EML writer in this build";
    const std::string dest = TempDir();
    const SaveCounts counts = Save(s, Options(kSaveEml, dest, true));
    EXPECT_EQ(counts.written, 3u);
    EXPECT_EQ(counts.failed, 0u);
    auto parts = [](const std::string& eml) {
        std::size_t n = 0;
        for (std::size_t at = eml.find("\r\n--"); at != std::string::npos; at = eml.find("\r\n--", at + 1)) ++n;
        return n;
    };
    const std::string first = ReadText(dest + "/Inbox/Same.eml");
    ASSERT_NE(first.find("rtf-body.rtf"), std::string::npos) << first;
    for (const char* name : {"/Inbox/Same (2).eml", "/Inbox/Same (3).eml"}) {
        const std::string numbered = ReadText(dest + name);
        EXPECT_EQ(parts(numbered), parts(first)) << name << "\n" << numbered;
    }
}

TEST_F(SaveWalk, WithoutTheTopFoldersStartAtTheDestinationAndEmlModeWritesMail) {
    Saved s = ScanAll(m_path, 1);
    const bool eml = EmlWriterWrites(*s.scan->m_pReader);
    const std::string dest = TempDir();
    // Only Inbox (with Sub below it) checked, as the tree marks it.
    s.jobs = SaveJobsFromModel(*s.scan->m_pTree, [&](int id) {
        const std::u16string& text = s.scan->m_pTree->Item(id).m_strText;
        return text == u"Inbox" || text == u"Sub";
    });
    ASSERT_EQ(s.jobs.size(), 2u);
    const SaveCounts counts = Save(s, Options(kSaveEml, dest, true));
    const auto files = Listing(dest);
    const std::string mail = eml ? ".eml" : ".txt";
    EXPECT_EQ(files, (std::set<std::string>{"Inbox/", "Inbox/Hello" + mail, "Inbox/Hello (2)" + mail,
                                            "Inbox/Hello (3)" + mail, "Inbox/" + std::to_string(m_untitled) + mail,
                                            "Inbox/Sub/", "Inbox/Sub/Inner" + mail}))
        << Dump(files);
    EXPECT_EQ(counts.folders, 2u);
    EXPECT_EQ(counts.written, 5u);

    // A second save into the same place never overwrites: new folders.
    Save(s, Options(kSaveEml, dest, true));
    const auto again = Listing(dest);
    EXPECT_TRUE(again.count("Inbox (2)/Sub/Inner" + mail)) << Dump(again);
    EXPECT_TRUE(again.count("Inbox/Hello" + mail));
}

TEST_F(SaveWalk, RefusedTypesWriteNothing) {
    Saved s = ScanAll(m_path, 1);
    for (SaveOutputType type : {kSaveDbx}) {
        const std::string dest = TempDir();
        const SaveCounts counts = Save(s, Options(type, dest, false));
        EXPECT_EQ(counts.written + counts.folders + counts.failed, 0u) << type;
        EXPECT_TRUE(Listing(dest).empty()) << type;
        const std::u16string text = OutputTypeUnavailableText(type);
        EXPECT_NE(text.find(u"not available"), std::u16string::npos);
    }
    EXPECT_EQ(OutputTypeUnavailableText(kSavePst).rfind(u"Save as PST", 0), 0u);
}

TEST_F(SaveWalk, CommandChecksAndFolderNames) {
    EXPECT_EQ(CheckSaveStart(true, false, 3), kBusyRefusalText);
    EXPECT_EQ(CheckSaveStart(false, true, 0), kSaveNoTreeText);
    EXPECT_EQ(CheckSaveStart(false, false, 0), kSaveNothingCheckedText);
    EXPECT_EQ(CheckSaveStart(false, false, 1), u"");
    EXPECT_EQ(SaveFolderNameOf(u"/home/a/Mail.PST", 0, false), u"Mail");
    EXPECT_EQ(SaveFolderNameOf(u"C:\\x\\backup.ost", 0, false), u"backup");
    EXPECT_EQ(SaveFolderNameOf(u"Inbox.pst", 1, false), u"Inbox.pst");
    EXPECT_EQ(SaveFolderNameOf(u"Lost & Found[12]", 1, true), u"Lost & Found");
}

TEST(SaveWalkDates, FilterByDeliveryTimeInsideOrOutsideTheRanges) {
    fx::PstBuilder b(fx::Layout::Ansi, fx::Encoding::Cyclic);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    b.AddMessage(inbox, Mail(u"january", LocalDayStart(2024, 1, 31) + 23 * 3600));
    b.AddMessage(inbox, Mail(u"february", LocalDayStart(2024, 2, 1)));
    b.AddMessage(inbox, Mail(u"june", LocalDayStart(2024, 6, 15) + 3600));
    Saved s = ScanAll(WriteStore(b), 1, fx::Layout::Ansi, fx::Encoding::Cyclic);
    const bool eml = EmlWriterWrites(*s.scan->m_pReader);
    DateRangeList ranges;
    ASSERT_EQ(ranges.Add({2024, 1, 1}, {2024, 1, 31}), u"");
    ASSERT_EQ(ranges.Add({2024, 6, 1}, {2024, 6, 14}), u"");
    struct Case {
        int mode;
        std::set<std::string> kept;
    } cases[] = {{2, {"january"}}, {1, {"february", "june"}}};
    // MSG reads each item whole only, and takes its date from there.
    for (SaveOutputType type : {kSaveEml, kSaveMsg}) {
        for (const Case& c : cases) {
            SaveOptions o = Options(type, TempDir(), true);
            o.byDateRange = true;
            o.dateFilterMode = c.mode;
            o.ranges = ranges.Ranges();
            const SaveCounts counts = Save(s, o);
            std::set<std::string> kept;
            for (const std::string& f : Listing(o.destination))
                if (f.back() != '/') kept.insert(fs::path(f).stem().string());
            EXPECT_EQ(kept, c.kept) << type << " " << c.mode;
            EXPECT_EQ(counts.skipped, 3 - c.kept.size());
            EXPECT_EQ(counts.written, c.kept.size());
            EXPECT_EQ(counts.asText, eml || type == kSaveMsg ? 0u : c.kept.size());
        }
    }
}

TEST(SaveWalkMbox, OneMboxPerFolderWithQuotedFromLines) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    const fx::Nid sub = b.AddFolder(inbox, u"Sub");
    for (const char16_t* subject : {u"one", u"two", u"three"}) b.AddMessage(inbox, Mail(subject));
    b.AddMessage(sub, Mail(u"four"));
    const std::string path = WriteStore(b);

    Saved s = ScanAll(path, 1);
    const std::string dest = TempDir();
    const SaveCounts counts = Save(s, Options(kSaveMbox, dest, true));
    const auto files = Listing(dest);
    ASSERT_TRUE(files.count("Inbox/Inbox.mbox")) << Dump(files);
    ASSERT_TRUE(files.count("Inbox/Sub/Sub.mbox")) << Dump(files);
    const std::string box = ReadText(dest + "/Inbox/Inbox.mbox");
    EXPECT_EQ(counts.written, 4u);
    std::size_t separators = 0;
    std::istringstream lines(box);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("From ", 0) == 0) {
            ++separators;
            EXPECT_EQ(line.rfind("From ann@example.com ", 0), 0u) << line;
        }
        EXPECT_EQ(line.find('\r'), std::string::npos);
    }
    EXPECT_EQ(separators, 3u) << box;
    EXPECT_NE(box.find("\n>From the body of one\n>>From a quoted line\n"), std::string::npos) << box;
    EXPECT_EQ(box.substr(box.size() - 2), "\n\n");
    // A mail program's reader sees the messages.
    std::string out;
    EXPECT_EQ(RunCommand("/usr/bin/python3 -c \"import mailbox,sys; b=mailbox.mbox(sys.argv[1]); "
                         "print(len(b), all(m['Subject'] for m in b))\" '" +
                             dest + "/Inbox/Inbox.mbox'",
                         &out),
              0);
    EXPECT_EQ(out, "3 True\n");
}

// Mail saved as MBOX without the non-English option, as a mail program's
// reader takes it: recipients by address, and a subject, a name and a file
// name the default code page cannot hold, whole.
TEST(SaveWalkMbox, RecipientsAndTextOutsideTheCodePageReadBack) {
    if (RunCommand("test -x /usr/bin/python3") != 0) GTEST_SKIP() << "no /usr/bin/python3";
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    fx::MessageData m = Mail(u"\u4F1A\u8B70 plan");
    m.recipients.push_back({u"\u5C71\u7530 \u592A\u90CE", u"yamada@example.jp", 2, {}});
    m.attachments.push_back({u"C \u4F60\u597D.png", Bytes{1, 2, 3}, u"image/png", {}});
    b.AddMessage(inbox, m);
    Saved s = ScanAll(WriteStore(b), 1);
    s.scan->m_pReader->m_bSupportNonEnglish = 0;
    const std::string dest = TempDir();
    const SaveCounts counts = Save(s, Options(kSaveMbox, dest, true));
    EXPECT_EQ(counts.written, 1u);
    const std::string box = dest + "/Inbox/Inbox.mbox";
    ASSERT_TRUE(fs::exists(box)) << Dump(Listing(dest));
    std::string out;
    EXPECT_EQ(RunCommand("/usr/bin/python3 -c \"import mailbox, sys\n"
                         "from email.utils import getaddresses\n"
                         "from email.header import decode_header, make_header\n"
                         "for msg in mailbox.mbox(sys.argv[1]):\n"
                         "    cc = getaddresses(msg.get_all('CC', []))\n"
                         "    lines = [str(make_header(decode_header(msg['Subject']))),\n"
                         "             ' '.join(a for n, a in getaddresses(msg.get_all('From', []) + msg.get_all('To', []))),\n"
                         "             ' '.join(str(make_header(decode_header(n))) + '/' + a for n, a in cc),\n"
                         "             ' '.join(p.get_filename() for p in msg.walk() if p.get_filename())]\n"
                         "    sys.stdout.buffer.write(('|'.join(lines) + chr(10)).encode('utf-8'))\" '" + box + "'",
                         &out),
              0)
        << out;
    EXPECT_EQ(out,
              "\xE4\xBC\x9A\xE8\xAD\xB0 plan|ann@example.com bob@example.com|"
              "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E/yamada@example.jp|C \xE4\xBD\xA0\xE5\xA5\xBD.png\n");
}

TEST(SaveWalkNames, HostileNamesStayInsideTheDestination) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const std::u16string longSubject(300, u'x');
    std::vector<std::u16string> names = {u"..", u"CON", u"a/b", u"../../escape", u".", u"  ", u"nul.txt"};
    for (const std::u16string& name : names) {
        const fx::Nid folder = b.AddFolder(fx::PstBuilder::kIpmSubtree, name);
        for (const std::u16string& subject : names) b.AddMessage(folder, Mail(subject));
        b.AddMessage(folder, Mail(longSubject));
    }
    Saved s = ScanAll(WriteStore(b, "..pst"), 1);
    const std::string parent = TempDir();
    const std::string dest = parent + "/out";
    fs::create_directory(dest);
    for (bool withoutTop : {false, true}) {
        const SaveCounts counts = Save(s, Options(kSaveArchive, dest, withoutTop));
        EXPECT_EQ(counts.failed, 0u);
        EXPECT_EQ(counts.written, names.size() * (names.size() + 1)) << withoutTop;
    }
    EXPECT_EQ(Listing(parent).begin()->substr(0, 4), "out/");
    const fs::path root = fs::canonical(dest);
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
        EXPECT_FALSE(e.is_symlink());
        const fs::path real = fs::canonical(e.path());
        EXPECT_EQ(real.string().rfind(root.string() + "/", 0), 0u) << real;
        const std::string name = e.path().filename().string();
        EXPECT_LE(name.size(), kMaxSavedNameBytes);
        EXPECT_NE(name, "..");
        EXPECT_NE(name.find_first_not_of(". "), std::string::npos) << name;
        for (const char* device : {"CON", "nul."}) EXPECT_NE(name.rfind(device, 0), 0u) << name;
        if (e.is_regular_file()) ++files;
    }
    EXPECT_EQ(files, 2 * names.size() * (names.size() + 1));
    for (const auto& e : fs::directory_iterator(parent)) EXPECT_EQ(e.path().filename(), "out");
}

TEST(SaveWalkDeep, LostAndFoundSavesEveryHitAndStopEndsTheRun) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    for (int i = 0; i < 6; ++i) b.AddMessage(inbox, Mail(u"deep " + U16(std::to_string(i))));
    const std::string path = WriteStore(b);
    Saved s = ScanAll(path, 3);
    ASSERT_EQ(s.jobs.size(), 2u);  // the file's item (nothing behind it) and "Lost & Found"
    EXPECT_TRUE(s.jobs[1].deepHits);
    const std::string dest = TempDir();
    RecordingSink sink;
    BusyFlag() = true;
    const SaveOptions options = Options(kSaveArchive, dest, false);
    BeginSave(options, sink);
    ASSERT_EQ(SaveRecoveredDataThreadProc(*s.scan, s.jobs, options, sink), 1);
    EXPECT_FALSE(BusyFlag().load());
    std::set<std::string> stems;
    for (const std::string& f : Listing(dest))
        if (f.rfind("store/Lost & Found/", 0) == 0 && f.back() != '/') stems.insert(fs::path(f).stem().string());
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(stems.count("deep " + std::to_string(i))) << Dump(Listing(dest));
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0].rfind(u"Saving process completed: 6 items saved from 1 folder to ", 0), 0u)
        << Utf16ToUtf8(sink.messages[0]);
    EXPECT_EQ(sink.log.back(), sink.messages[0]);
    EXPECT_TRUE(std::count(sink.log.begin(), sink.log.end(), u"Lost & Found folder saved: 6 items."));
    EXPECT_EQ(sink.done, 1);

    // A stop after the first item ends the run; the box says so.
    s.scan.reset();  // the file is open for one reader at a time
    Saved t = ScanAll(path, 1);
    SaveCallbacks cb;
    std::size_t seen = 0;
    cb.progress = [&](std::int64_t done, std::int64_t) {
        seen = static_cast<std::size_t>(done);
        if (done >= 1) BusyFlag() = false;
    };
    BusyFlag() = true;
    const SaveCounts counts = RunSaveWalk(*t.scan->m_pReader, t.jobs, Options(kSaveArchive, TempDir(), false), cb);
    EXPECT_TRUE(counts.stopped);
    EXPECT_EQ(seen, 1u);
    EXPECT_LE(counts.written, 1u);
    EXPECT_EQ(SaveResultText(counts, Options(kSaveArchive, "/x", false)).rfind(u"Saving process was stopped: ", 0),
              0u);
    BusyFlag() = true;
}

// An attachment holding a mail: the embedded item's property context as the
// attachment's data.
fx::AttachmentData EmbeddedMail(const std::u16string& subject) {
    fx::PropList p;
    p.SetString(fx::pid::kMessageClass, u"IPM.Note");
    p.SetString(fx::pid::kSubject, subject);
    p.SetString(fx::pid::kBody, u"The body of " + subject);
    fx::SubnodeIds ids;
    fx::AttachmentData a;
    a.filename = subject;
    a.data = fx::BuildPropertyContext(p, fx::LtpOptions{}, ids).blocks.at(0);
    a.extra.SetInt32(fx::pid::kAttachMethod, 5);
    return a;
}

// A reader whose nested mail writes fail the way a full disk fails them.
// Every nested item's file (the private "Nested-" files of the work folder)
// fails as a full disk would.
class NestedWritesFail final : public PstClass {
public:
    std::u16string SaveAsEml(ItemRecord* item, const std::u16string& path, std::uint64_t nid, std::uint64_t counter,
                             const std::u16string& baseName) override {
        if (path.find(u"/Nested-") != std::u16string::npos) {
            ReportWrite(*this, -1, "EML", path, "cannot write the file: No space left on device");
            return path;
        }
        return PstClass::SaveAsEml(item, path, nid, counter, baseName);
    }
};

class SaveWalkEmbedded : public ::testing::Test {
protected:
    void SetUp() override {
        fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
        const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
        fx::MessageData outer = Mail(u"Outer");
        outer.attachments.push_back({u"notes.txt", Bytes{'h', 'i'}, u"text/plain", {}});
        outer.attachments.push_back(EmbeddedMail(u"Inner"));
        b.AddMessage(inbox, outer);
        b.AddMessage(inbox, Mail(u"Plain"));
        b.AddMessage(inbox, Mail(u"Plain"));  // a taken name: " (2)", no failure
        b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Empty");
        b.AddMessage(b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Single"), Mail(u"Alone"));
        m_path = WriteStore(b);
    }
    void TearDown() override { BusyFlag() = true; }

    Saved Scan(std::unique_ptr<PstClass> reader = nullptr) {
        Saved s;
        s.scan = ScanOf(m_path, {fx::Layout::Unicode, fx::Encoding::Permute, "store"}, 1);
        if (reader) {
            reader->m_nPstFileType = 2;
            reader->m_nEncryptionType = 1;
            s.scan->m_pReader = std::move(reader);
        }
        RecordingSink sink;
        BusyFlag() = true;
        EXPECT_EQ(RunRecoveryWorker(*s.scan, sink), 1);
        s.jobs = SaveJobsFromModel(*s.scan->m_pTree, [](int) { return true; });
        return s;
    }

    std::string m_path;
};

std::vector<std::u16string> FailureLines(const RecordingSink& sink) {
    std::vector<std::u16string> out;
    for (const std::u16string& line : sink.log)
        if (line.find(u"Failed") != std::u16string::npos) out.push_back(line);
    return out;
}

TEST_F(SaveWalkEmbedded, EveryOutputTypeKeepsTheEmbeddedMessage) {
    for (SaveOutputType type : {kSaveEml, kSaveArchive, kSaveMbox}) {
        SCOPED_TRACE(type);
        Saved s = Scan();
        const std::string dest = TempDir();
        RecordingSink sink;
        const SaveCounts counts = Save(s, Options(type, dest, true), &sink);
        EXPECT_EQ(counts.written, 4u);
        EXPECT_EQ(counts.failed, 0u);
        EXPECT_EQ(FailureLines(sink), std::vector<std::u16string>{});
        EXPECT_EQ(SavedMessageLines(dest), (std::multiset<std::string>{"Outer > Inner", "Plain", "Plain", "Alone"}));
        // No file for the empty folder, nor for the tops the option leaves out.
        const auto files = Listing(dest);
        for (const std::string& f : files)
            EXPECT_TRUE(f.back() == '/' || f.rfind("Inbox/", 0) == 0 || f.rfind("Single/", 0) == 0) << Dump(files);
        EXPECT_TRUE(std::count(sink.log.begin(), sink.log.end(), u"Empty folder saved: 0 items."));
        EXPECT_TRUE(std::count(sink.log.begin(), sink.log.end(), u"Single folder saved: 1 item."));
    }
}

TEST_F(SaveWalkEmbedded, AnEmbeddedMessageThatCannotBeWrittenFailsItsItem) {
    for (SaveOutputType type : {kSaveEml, kSaveArchive, kSaveMbox}) {
        SCOPED_TRACE(type);
        Saved s = Scan(std::make_unique<NestedWritesFail>());
        const std::string dest = TempDir();
        RecordingSink sink;
        const SaveCounts counts = Save(s, Options(type, dest, true), &sink);
        EXPECT_EQ(counts.written, 3u);
        EXPECT_EQ(counts.failed, 1u);
        const std::vector<std::u16string> failures = FailureLines(sink);
        ASSERT_EQ(failures.size(), 1u) << Utf16ToUtf8(failures.empty() ? u"" : failures.back());
        const std::string line = Utf16ToUtf8(failures[0]);
        EXPECT_EQ(line.rfind("Failed to save the item \"Outer\" to " + dest + "/Inbox/", 0), 0u) << line;
        EXPECT_NE(line.find(type == kSaveMbox ? "Inbox.mbox" : "Outer.eml"), std::string::npos) << line;
        EXPECT_NE(line.find("embedded item \"Inner\": cannot write the file: No space left on device"),
                  std::string::npos)
            << line;
        EXPECT_TRUE(std::count(sink.log.begin(), sink.log.end(), u"Inbox folder saved: 2 items, 1 could not be saved."));
        EXPECT_NE(SaveResultText(counts, Options(type, dest, true)).find(u" 1 item could not be saved."),
                  std::u16string::npos);
    }
}

// The work folder removed after the scan (by a cleaner, or by hand) is made
// again, with the same checks, when the save needs a temporary file for the
// embedded message, in Standard and in Deep mode.
TEST_F(SaveWalkEmbedded, AWorkFolderRemovedSinceTheScanIsMadeAgainForTheSave) {
    for (int mode : {1, 3}) {
        SCOPED_TRACE(mode);
        Saved s;
        s.scan = ScanOf(m_path, {fx::Layout::Unicode, fx::Encoding::Permute, "store"}, mode);
        RecordingSink scanSink;
        BusyFlag() = true;
        ASSERT_EQ(RunRecoveryWorker(*s.scan, scanSink), 1);
        s.jobs = SaveJobsFromModel(*s.scan->m_pTree, [](int) { return true; });
        const std::string shared = s.scan->m_settings.m_strTempFolderPath + "/QuendaPSTVoVevuTmpv17";
        ASSERT_FALSE(s.scan->WorkFolder().empty());
        ASSERT_TRUE(fs::exists(shared));
        fs::remove_all(shared);
        const std::string dest = TempDir();
        RecordingSink sink;
        const SaveCounts counts = Save(s, Options(kSaveEml, dest, true), &sink);
        EXPECT_EQ(counts.failed, 0u);
        EXPECT_EQ(FailureLines(sink), std::vector<std::u16string>{});
        EXPECT_EQ(SavedMessageLines(dest), (std::multiset<std::string>{"Outer > Inner", "Plain", "Plain", "Alone"}));
    }
}

// A second save of a file another one is saving: it says the file is in use,
// from the detection of its layout and from a recovery given the layout.
// A reader whose nested mail writer writes a file of a few MB (as a nested
// mail with a large attachment is).
class LargeNestedMail final : public PstClass {
public:
    static const std::string& Content() {
        static const std::string text = [] {
            std::string t = "From: Ann <ann@example.com>\r\nSubject: Inner\r\n\r\n";
            for (int i = 0; t.size() < 3 * 1048576; ++i) t += "line " + std::to_string(i) + std::string(60, 'x') + "\r\n";
            return t;
        }();
        return text;
    }
    std::u16string SaveAsEml(ItemRecord* item, const std::u16string& path, std::uint64_t nid, std::uint64_t counter,
                             const std::u16string& baseName) override {
        if (path.find(u"/Nested-") == std::u16string::npos)
            return PstClass::SaveAsEml(item, path, nid, counter, baseName);
        const std::string& text = Content();
        const bool ok = WriteOutputFile(path, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                                        false, nullptr) == WriteOutcome::kWritten;
        ReportWrite(*this, ok ? 1 : -1, "EML", path, "");
        return path;
    }
};

// A large nested item's file is attached as it is, read when the message is
// written, by the EML save and the attachment saver; no file of it stays in
// the work folder.
TEST_F(SaveWalkEmbedded, ALargeEmbeddedItemIsCopiedFromItsFile) {
    Saved s = Scan(std::make_unique<LargeNestedMail>());
    const std::string dest = TempDir();
    const SaveCounts counts = Save(s, Options(kSaveEml, dest, true));
    EXPECT_EQ(counts.failed, 0u);
    EXPECT_EQ(counts.written, 4u);
    const std::string outer = ReadText(dest + "/Inbox/Outer.eml");
    EXPECT_NE(outer.find("Content-Type: message/rfc822"), std::string::npos);
    EXPECT_NE(outer.find("\r\n\r\n" + LargeNestedMail::Content() + "\r\n--"), std::string::npos);

    PstClass& reader = *s.scan->m_pReader;
    for (const NodeRecord& node : reader.m_nodes) {
        if (reader.ReadMessageSummary(node.m_nid)->m_subject != u"Outer") continue;
        auto item = reader.ReadMessageWithEntryId(node.m_nid);
        ASSERT_TRUE(item);
        std::int32_t number = 1;
        for (const AttachmentRecord* a = item->m_pAttachments.get(); a && a->m_method != 5; a = a->m_pNext.get())
            ++number;
        const std::string saved = TempDir() + "/inner";
        reader.SaveAttachment(item.get(), Utf8ToUtf16(saved), number, node.m_nid);
        EXPECT_EQ(reader.m_nLastWriteResult, 1);
        EXPECT_TRUE(ReadText(saved + ".eml") == LargeNestedMail::Content());
        reader.FreeItemRecord(item);
    }
    for (const auto& e : fs::directory_iterator(s.scan->WorkFolder()))
        EXPECT_EQ(e.path().filename().string().find("Nested-"), std::string::npos) << e.path();
}

// A nested item whose temporary file the work folder cannot take (the disk
// full; here a file size limit below the item's size) fails its item, named
// with the work folder and the system's reason.
TEST_F(SaveWalkEmbedded, ANestedItemTheWorkFolderCannotTakeNamesTheFolder) {
    Saved s = Scan(std::make_unique<LargeNestedMail>());
    std::string folder = s.scan->WorkFolder();
    folder.pop_back();
    const std::string dest = TempDir();
    RecordingSink sink;
    SaveCounts counts;
    {
        test::FileSizeLimit limit(1048576);
        counts = Save(s, Options(kSaveEml, dest, true), &sink);
    }
    EXPECT_EQ(counts.written, 3u);
    EXPECT_EQ(counts.failed, 1u);
    const std::vector<std::u16string> failures = FailureLines(sink);
    ASSERT_EQ(failures.size(), 1u);
    const std::string line = Utf16ToUtf8(failures[0]);
    EXPECT_EQ(line.rfind("Failed to save the item \"Outer\" to " + dest + "/Inbox/Outer.eml (", 0), 0u) << line;
    EXPECT_NE(line.find("embedded item \"Inner\": unable to write to work folder \"" + folder +
                        "\": File too large"),
              std::string::npos)
        << line;
    EXPECT_TRUE(std::count(sink.log.begin(), sink.log.end(), u"Inbox folder saved: 2 items, 1 could not be saved."));
}

TEST_F(SaveWalkEmbedded, ASecondSaveOfOneFileSaysItIsInUse) {
    PlatformFile first;
    ASSERT_TRUE(first.OpenReadOnly(m_path));  // as the first save holds it
    const std::string inUse = m_path + " is in use by another process";
    for (const char* options : {"--as msg", "--as pst --layout unicode --encoding 1"}) {
        SCOPED_TRACE(options);
        std::string out;
        EXPECT_EQ(RunCommand(std::string(QT_PSTDUMP_PATH) + " save-all '" + m_path + "' '" + TempDir() + "/out' " +
                                 options + " 2>&1",
                             &out),
                  1);
        EXPECT_NE(out.find(inUse), std::string::npos) << out;
        EXPECT_EQ(out.find("cannot detect the layout"), std::string::npos) << out;
    }
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        auto scan = ScanOf(m_path, {fx::Layout::Unicode, fx::Encoding::Permute, "store"}, mode);
        RecordingSink sink;
        BusyFlag() = true;
        EXPECT_EQ(RunRecoveryWorker(*scan, sink), 0);
        EXPECT_TRUE(std::count(sink.log.begin(), sink.log.end(), Utf8ToUtf16(inUse + ".")));
    }
}

// pstdump makes its work folder where the program would: a $TMPDIR that
// another user may change is refused by name and nothing is made in it;
// --temp names a usable folder instead, in Standard and in Deep mode (where
// the embedded message goes through a temporary file), and the dump's
// process folder goes when it ends.
TEST_F(SaveWalkEmbedded, PstdumpMakesItsWorkFolderOnlyWhereNoOtherUserReaches) {
    // The saved files, each with its size.
    auto saved = [](const std::string& root) {
        std::map<std::string, std::uintmax_t> out;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = e.file_size();
        return out;
    };
    auto saveAll = [&](const std::string& tmpdir, const std::string& options, std::string& out) {
        const std::string dest = TempDir() + "/out";
        const int rc = RunCommand("TMPDIR='" + tmpdir + "' " + std::string(QT_PSTDUMP_PATH) + " save-all '" + m_path +
                                      "' '" + dest + "' --as eml " + options + " 2>&1",
                                  &out);
        return std::make_pair(rc, fs::exists(dest) ? saved(dest) : std::map<std::string, std::uintmax_t>{});
    };
    const std::string open = TempDir();
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string refusal = Utf16ToUtf8(TempFolderOpenToOthersText(Utf8ToUtf16(open)));
    for (const char* mode : {"standard", "deep"}) {
        SCOPED_TRACE(mode);
        std::string out;
        const auto [rc, good] = saveAll(TempDir(), std::string("--mode ") + mode, out);
        EXPECT_EQ(rc, 0) << out;
        EXPECT_TRUE(std::any_of(good.begin(), good.end(), [](const auto& f) { return f.first.find("Outer") != std::string::npos; }))
            << out;

        const auto [refusedRc, none] = saveAll(open, std::string("--mode ") + mode, out);
        EXPECT_EQ(refusedRc, 1);
        EXPECT_NE(out.find("pstdump: " + refusal), std::string::npos) << out;
        EXPECT_TRUE(none.empty());
        EXPECT_TRUE(fs::is_empty(open));

        const std::string chosen = TempDir();
        const auto [chosenRc, same] = saveAll(open, std::string("--mode ") + mode + " --temp '" + chosen + "'", out);
        EXPECT_EQ(chosenRc, 0) << out;
        EXPECT_EQ(same, good);
        EXPECT_TRUE(fs::is_empty(open));
        EXPECT_TRUE(fs::is_empty(chosen));  // its folders went with the dump
    }
    if (::getuid() == 0) {
        // Another user's sticky folder: its owner could rename ours away.
        const std::string theirs = TempDir();
        ASSERT_EQ(::chmod(theirs.c_str(), 01777), 0);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        std::string out;
        EXPECT_EQ(saveAll(theirs, "", out).first, 1);
        EXPECT_NE(out.find(Utf16ToUtf8(TempFolderOfOtherUserText(Utf8ToUtf16(theirs)))), std::string::npos) << out;
        EXPECT_TRUE(fs::is_empty(theirs));
        // Root's, as /tmp is: taken.
        const std::string roots = TempDir();
        ASSERT_EQ(::chmod(roots.c_str(), 01777), 0);
        EXPECT_EQ(saveAll(roots, "", out).first, 0) << out;
    }
}

// Every command that makes a work folder, in every mode, leaves nothing in
// the temporary folder it was given, so that another user can use that
// folder next.
TEST_F(SaveWalkEmbedded, PstdumpLeavesNothingInItsTemporaryFolder) {
    for (const char* command : {"tree", "list", "save-all"}) {
        for (const char* mode : {"standard", "advanced", "deep"}) {
            SCOPED_TRACE(std::string(command) + " " + mode);
            const std::string chosen = TempDir();
            const std::string dest = command == std::string("save-all") ? " '" + TempDir() + "/out'" : "";
            std::string out;
            EXPECT_EQ(RunCommand(std::string(QT_PSTDUMP_PATH) + " " + command + " '" + m_path + "'" + dest +
                                     " --mode " + mode + " --temp '" + chosen + "' 2>&1",
                                 &out),
                      0)
                << out;
            EXPECT_TRUE(fs::is_empty(chosen));
        }
    }
}

// A signal to pstdump, sent where the dump waits for it ($PSTDUMP_PAUSE_IN:
// mid-scan, after a list row, or once a folder's items are saved), and what
// the dump left. When the dump was started with the signal ignored (as
// nohup does with SIGHUP, or a shell with SIGINT for a background job),
// SIGCONT lets it go on after the signal.
struct Signalled {
    int status = -1;  // the exit status; -1 when the signal ended the dump
    std::string out;  // stdout
    std::string err;  // stderr
    bool tempEmpty = false;
};

Signalled SignalPstdump(const std::vector<std::string>& args, const char* where, int signal,
                        bool ignoredAtStart = false) {
    const std::string dir = TempDir(), temp = TempDir();
    const std::string err = dir + "/err.txt", out = dir + "/out.txt";
    std::vector<std::string> all{QT_PSTDUMP_PATH};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--temp", temp});
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    Signalled result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // As a shell starts it: the signal ignored (nohup, a background
        // job) or not, whatever this test program was started with.
        std::signal(signal, ignoredAtStart ? SIG_IGN : SIG_DFL);
        ::setenv("PSTDUMP_PAUSE_IN", where, 1);
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(126);
        ::execv(QT_PSTDUMP_PATH, argv.data());
        ::_exit(127);
    }
    if (pid < 0) return result;
    test::WaitFor([&] { return ReadText(err).find("pstdump: paused in the ") != std::string::npos; });
    EXPECT_NE(ReadText(err).find(std::string("pstdump: paused in the ") + where), std::string::npos) << ReadText(err);
    // The work folder is there when the signal comes.
    EXPECT_FALSE(fs::is_empty(temp));
    ::kill(pid, signal);
    if (ignoredAtStart) ::kill(pid, SIGCONT);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    result.out = ReadText(out);
    result.err = ReadText(err);
    result.tempEmpty = fs::is_empty(temp);
    return result;
}

// pstdump save-all under a signal: what SignalPstdump tells, the
// destination's path in the walk's lines as DEST, and the files saved.
struct SignalledSave : Signalled {
    std::set<std::string> saved;
};

SignalledSave SignalSaveAll(const std::string& pst, const char* where, int signal, bool ignoredAtStart = false) {
    const std::string dest = TempDir() + "/out";
    SignalledSave result;
    static_cast<Signalled&>(result) =
        SignalPstdump({"save-all", pst, dest, "--as", "eml"}, where, signal, ignoredAtStart);
    for (std::size_t at; (at = result.out.find(dest)) != std::string::npos;) result.out.replace(at, dest.size(), "DEST");
    if (fs::exists(dest)) result.saved = Listing(dest);
    return result;
}

// SIGTERM and SIGHUP (a log-out, the terminal closed) end pstdump as Ctrl-C
// does, its Stop: in the scan nothing is saved, in the save the items saved
// so far stay and the walk says it was stopped; the work folder is removed
// either way.
TEST(PstdumpSignals, SigtermAndSighupStopAsCtrlCAndLeaveNoWorkFolder) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    for (const char16_t* name : {u"First", u"Second", u"Third"}) {
        const fx::Nid folder = b.AddFolder(fx::PstBuilder::kIpmSubtree, name);
        for (int i = 0; i < 3; ++i) b.AddMessage(folder, Mail(std::u16string(name) + u" " + U16(std::to_string(i))));
    }
    const std::string pst = WriteStore(b);
    for (const char* where : {"scan", "save"}) {
        const SignalledSave stop = SignalSaveAll(pst, where, SIGINT);
        EXPECT_EQ(stop.status, 1) << where;
        EXPECT_TRUE(stop.tempEmpty) << where;
        if (where == std::string("scan")) {
            EXPECT_EQ(stop.out, "");
            EXPECT_TRUE(stop.saved.empty()) << Dump(stop.saved);
        } else {
            EXPECT_NE(stop.out.find("\nSaving process was stopped: 3 items saved from "), std::string::npos) << stop.out;
            EXPECT_EQ(std::count_if(stop.saved.begin(), stop.saved.end(),
                                    [](const std::string& e) { return e.find(".eml") != std::string::npos; }),
                      3)
                << Dump(stop.saved);
        }
        for (const int signal : {SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(where) + " " + ::strsignal(signal));
            const SignalledSave ended = SignalSaveAll(pst, where, signal);
            EXPECT_EQ(ended.status, 1);
            EXPECT_TRUE(ended.tempEmpty);
            EXPECT_EQ(ended.out, stop.out);
            EXPECT_EQ(ended.saved, stop.saved) << Dump(ended.saved);
        }
    }
    // Started with SIGHUP ignored (nohup) or SIGINT ignored (a background
    // job of a shell), the dump keeps them ignored: the save runs to its end.
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(std::string("ignored at start: ") + ::strsignal(signal));
        const SignalledSave kept = SignalSaveAll(pst, "save", signal, true);
        EXPECT_EQ(kept.status, 0) << kept.err;
        EXPECT_TRUE(kept.tempEmpty);
        EXPECT_NE(kept.out.find("\nSaving process completed: 9 items saved from "), std::string::npos) << kept.out;
        EXPECT_EQ(std::count_if(kept.saved.begin(), kept.saved.end(),
                                [](const std::string& e) { return e.find(".eml") != std::string::npos; }),
                  9)
            << Dump(kept.saved);
    }
}

// tree and list stopped by a signal mid-scan, or list within its listing:
// exit status 1 and a line that says so on stderr; a stopped tree prints
// nothing of the tree, a stopped list only the rows listed before the stop.
TEST(PstdumpSignals, TreeAndListStoppedSayItAndExitOne) {
    const std::string pst = TempDir() + "/store.pst";
    // Larger than the Deep scan's first progress step, so that it is paused
    // mid-scan.
    ASSERT_EQ(RunCommand(std::string(QT_PSTGEN_PATH) + " '" + pst + "' --messages 20 > /dev/null"), 0);
    ASSERT_GT(fs::file_size(pst), 0x20000u);
    struct Case {
        const char* command;
        const char* mode;
        const char* where;
        std::size_t rows;  // the lines on stdout before the stop
    } cases[] = {
        {"tree", "standard", "scan", 0}, {"tree", "advanced", "scan", 0}, {"tree", "deep", "scan", 0},
        {"list", "standard", "scan", 0}, {"list", "standard", "list", 1}, {"list", "deep", "list", 1},
    };
    for (const Case& c : cases) {
        std::string whole;
        ASSERT_EQ(RunCommand(std::string(QT_PSTDUMP_PATH) + " " + c.command + " '" + pst + "' --mode " + c.mode +
                                 " 2>/dev/null",
                             &whole),
                  0);
        for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
            SCOPED_TRACE(std::string(c.command) + " " + c.mode + " in the " + c.where + ", " + ::strsignal(signal));
            const Signalled stopped = SignalPstdump({c.command, pst, "--mode", c.mode}, c.where, signal);
            EXPECT_EQ(stopped.status, 1) << stopped.err;
            const std::string line =
                std::string("pstdump: the ") + (c.where == std::string("list") ? "listing" : "scan") + " was stopped\n";
            EXPECT_TRUE(stopped.err.size() >= line.size() &&
                        stopped.err.compare(stopped.err.size() - line.size(), line.size(), line) == 0)
                << stopped.err;
            EXPECT_EQ(std::count(stopped.out.begin(), stopped.out.end(), '\n'), static_cast<long>(c.rows))
                << stopped.out;
            EXPECT_EQ(whole.rfind(stopped.out, 0), 0u) << stopped.out;  // rows as a whole run lists them
            EXPECT_TRUE(stopped.tempEmpty);
        }
    }
}

// pstdump save-all runs the program's walk: the same log lines as the Save
// command with every folder checked, into a folder it makes.
TEST_F(SaveWalkEmbedded, PstdumpSaveAllRunsTheSavingWalk) {
    for (const char* as : {"eml", "archive", "mbox"}) {
        SCOPED_TRACE(as);
        const SaveOutputType type = as[0] == 'e' ? kSaveEml : as[0] == 'a' ? kSaveArchive : kSaveMbox;
        Saved s = Scan();
        const std::string ours = TempDir();
        RecordingSink sink;
        BusyFlag() = true;
        SaveOptions options = Options(type, ours, true);
        BeginSave(options, sink);
        SaveRecoveredDataThreadProc(*s.scan, s.jobs, options, sink);
        s.scan.reset();
        std::string expected;
        for (const std::u16string& line : sink.log) expected += Utf16ToUtf8(line) + "\n";

        const std::string theirs = TempDir() + "/made/here";
        std::string out;
        // The recovery's lines go to stderr: only the walk's are compared.
        EXPECT_EQ(RunCommand("(" + std::string(QT_PSTDUMP_PATH) + " save-all '" + m_path + "' '" + theirs +
                                 "' --as " + as + " 2>/dev/null)",
                             &out),
                  0)
            << out;
        for (std::size_t at; (at = expected.find(ours + "/")) != std::string::npos;)
            expected.replace(at, ours.size() + 1, theirs + "/");
        EXPECT_EQ(out, expected);
        EXPECT_EQ(Listing(theirs), Listing(ours));
    }

    std::string out;
    const std::string none = TempDir() + "/none";
    EXPECT_EQ(RunCommand(std::string(QT_PSTDUMP_PATH) + " save-all '" + m_path + "' '" + none + "' --as nonsense", &out),
              2);
    EXPECT_NE(out.find("unknown output type \"nonsense\""), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(none));
    out.clear();
    EXPECT_EQ(RunCommand(std::string(QT_PSTDUMP_PATH) + " --help", &out), 0);
    for (const char* command : {"header", "nodes", "blocks", "block", "tree", "list", "item", "props", "names", "rtf",
                                "save FILE NID --as eml|vcf|ics|txt", "save-all FILE DIR [--as eml|archive|mbox|msg|pst]"})
        EXPECT_NE(out.find(std::string("  ") + command + " "), std::string::npos) << command << "\n" << out;
    for (const char* option : {"--layout", "--encoding", "--mode", "--align", "--utf8", "--extra", "--codepage", "--body"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
}

}  // namespace
}  // namespace qt

namespace qt {
namespace {

TEST_F(SaveWalk, MsgModeWritesEveryKindAsMsgWithTheNamesOfTheOtherTypes) {
    Saved s = ScanAll(m_path, 1);
    const std::string dest = TempDir();
    const SaveCounts counts = Save(s, Options(kSaveMsg, dest, true));
    const auto files = Listing(dest);
    for (const std::string& f : std::vector<std::string>{
             "Inbox/Hello.msg", "Inbox/Hello (2).msg", "Inbox/Hello (3).msg",
             "Inbox/" + std::to_string(m_untitled) + ".msg", "Inbox/Sub/Inner.msg", "Contacts/Zoe Doe.msg",
             "Calendar/Review.msg", "Notes/Remember.msg"})
        EXPECT_TRUE(files.count(f)) << f << "\n" << Dump(files);
    EXPECT_EQ(counts.written, 8u) << Dump(files);
    EXPECT_EQ(counts.failed + counts.asText, 0u);
    // Each kind keeps its own message class.
    const std::string contact = ReadText(dest + "/Contacts/Zoe Doe.msg");
    const std::string cls = Utf16ToLeBytes(u"IPM.Contact");
    EXPECT_NE(contact.find(cls), std::string::npos);
    EXPECT_EQ(contact.rfind("\xD0\xCF\x11\xE0", 0), 0u);
}

TEST(SaveWalkDeep, LostAndFoundHitsAreWrittenAsMsg) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    for (int i = 0; i < 3; ++i) b.AddMessage(inbox, Mail(u"deep " + U16(std::to_string(i))));
    Saved s = ScanAll(WriteStore(b), 3);
    const std::string dest = TempDir();
    const SaveCounts counts = Save(s, Options(kSaveMsg, dest, false));
    EXPECT_EQ(counts.written, 3u);
    EXPECT_EQ(counts.failed + counts.asText, 0u);
    for (int i = 0; i < 3; ++i) {
        const std::string msg = ReadText(dest + "/store/Lost & Found/deep " + std::to_string(i) + ".msg");
        EXPECT_EQ(msg.rfind("\xD0\xCF\x11\xE0", 0), 0u) << Dump(Listing(dest));
        EXPECT_NE(msg.find(Utf16ToLeBytes(u"deep " + U16(std::to_string(i)))), std::string::npos);
    }
}

}  // namespace
}  // namespace qt

namespace qt {
namespace {

// The block of a builder file that holds exactly these bytes.
fx::Bid BlockHolding(const fx::BuildInfo& info, const Bytes& data) {
    for (const fx::BlockRecord& b : info.blocks)
        if (!b.internal && b.plain == data) return b.bid;
    return 0;
}

// A Standard scan of a file saved whole as type into a new folder (dest),
// without the top folders.
SaveCounts SaveFile(const std::string& file, SaveOutputType type, RecordingSink& sink, std::string& dest) {
    Saved s = ScanAll(file, 1);
    dest = TempDir();
    SaveOptions options = Options(type, dest, true);
    options.sourcePath = file;
    return Save(s, options, &sink);
}

// A damaged file saved as every type: the items EML counts failed are the
// ones every type counts failed, each named in the log with the part it lacks
// and why; the PST and MSG files are written all the same.
TEST(SaveWalkDamaged, EveryTypeCountsAndNamesTheSameLostParts) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    fx::MessageData whole = Mail(u"Whole");
    whole.attachments.push_back({u"small.txt", Bytes{'o', 'k'}, u"text/plain", {}});
    b.AddMessage(inbox, whole);
    // An attachment whose data block is gone.
    const Bytes lostData(6000, 'Z');
    fx::MessageData data = Mail(u"Lost data");
    data.attachments.push_back({u"kept.txt", Bytes{'o', 'k'}, u"text/plain", {}});
    data.attachments.push_back({u"big.bin", lostData, u"application/octet-stream", {}});
    b.AddMessage(inbox, data);
    // An embedded item (its context held as the attachment's data, in a
    // block of its own) whose block is gone.
    fx::AttachmentData inner = EmbeddedMail(u"Inner");
    inner.data.resize(5000, 0);
    fx::MessageData embedded = Mail(u"Lost inner");
    embedded.attachments.push_back(inner);
    b.AddMessage(inbox, embedded);
    b.AddMessage(inbox, Mail(u"Plain"));
    b.Build();
    const fx::Bid dataBlock = BlockHolding(b.Info(), lostData);
    const fx::Bid innerBlock = BlockHolding(b.Info(), inner.data);
    ASSERT_NE(dataBlock, 0u);
    ASSERT_NE(innerBlock, 0u);
    const std::string clean = WriteStore(b, "clean.pst");
    b.AddDamage(fx::Damage::DropBlock(dataBlock));
    b.AddDamage(fx::Damage::DropBlock(innerBlock));
    const std::string path = WriteStore(b);

    for (SaveOutputType type : {kSaveEml, kSaveMsg, kSavePst}) {  // undamaged, nothing is lost
        SCOPED_TRACE(type);
        RecordingSink sink;
        std::string dest;
        const SaveCounts counts = SaveFile(clean, type, sink, dest);
        EXPECT_EQ(counts.written, 4u);
        EXPECT_EQ(FailureLines(sink), std::vector<std::u16string>{});
    }

    const std::vector<std::pair<std::string, std::string>> lost = {
        {"Lost data", "attachment \"big.bin\": its data cannot be read whole"},
        {"Lost inner", "embedded item \"Inner\": it cannot be read"},
    };
    for (SaveOutputType type : {kSaveEml, kSaveMbox, kSaveMsg, kSavePst}) {
        SCOPED_TRACE(type);
        RecordingSink sink;
        std::string dest;
        const SaveCounts counts = SaveFile(path, type, sink, dest);
        EXPECT_EQ(counts.written, 2u);
        EXPECT_EQ(counts.failed, lost.size());
        const std::vector<std::u16string> failures = FailureLines(sink);
        ASSERT_EQ(failures.size(), lost.size());
        for (const auto& [title, reason] : lost) {
            const std::string start = "Failed to save the item \"" + title + "\" to " + dest + "/";
            const auto line = std::find_if(failures.begin(), failures.end(),
                                           [&](const std::u16string& l) { return Utf16ToUtf8(l).rfind(start, 0) == 0; });
            ASSERT_NE(line, failures.end()) << start;
            EXPECT_NE(Utf16ToUtf8(*line).find(" (" + reason + ")."), std::string::npos) << Utf16ToUtf8(*line);
        }
        EXPECT_TRUE(std::count(sink.log.begin(), sink.log.end(), u"Inbox folder saved: 2 items, 2 could not be saved."));
        if (type == kSaveMsg) {  // written without the lost parts
            EXPECT_TRUE(fs::exists(dest + "/Inbox/Lost data.msg"));
            EXPECT_TRUE(fs::exists(dest + "/Inbox/Lost inner.msg"));
        }
    }
}

}  // namespace
}  // namespace qt

namespace qt {
namespace {

// Saves a file of two items as type: one saved, the other counted failed,
// its one failure line naming it by its title and holding the reason.
// Where the save went.
std::string SaveOneFailing(const std::string& path, SaveOutputType type, const std::string& title,
                           const std::string& reason) {
    RecordingSink sink;
    std::string dest;
    const SaveCounts counts = SaveFile(path, type, sink, dest);
    EXPECT_EQ(counts.written, 1u);
    EXPECT_EQ(counts.failed, 1u);
    const std::vector<std::u16string> failures = FailureLines(sink);
    EXPECT_EQ(failures.size(), 1u);
    if (failures.size() != 1) return dest;
    EXPECT_EQ(Utf16ToUtf8(failures[0]).rfind("Failed to save the item \"" + title + "\"", 0), 0u);
    EXPECT_NE(Utf16ToUtf8(failures[0]).find(reason), std::string::npos) << Utf16ToUtf8(failures[0]);
    return dest;
}

// A block whose bytes no longer match its trailer's CRC is saved as far as it
// can be read, and the item is counted failed with the part named, in every
// save type; the whole items beside it are counted saved.
TEST(SaveWalkDamaged, AnItemWithABlockFailingItsCheckIsSavedAndCountedFailed) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    const Bytes picture(6000, 'P');
    fx::MessageData damaged = Mail(u"Changed byte");
    damaged.attachments.push_back({u"picture.bin", picture, u"application/octet-stream", {}});
    b.AddMessage(inbox, damaged);
    b.AddMessage(inbox, Mail(u"Whole"));
    const std::string path = WriteStore(b);
    const fx::Bid block = BlockHolding(b.Info(), picture);
    const fx::BlockRecord* record = b.Info().FindBlock(block);
    ASSERT_TRUE(record);
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(record->ib + 100));
        f.put('\0');
    }
    char id[32];
    std::snprintf(id, sizeof id, "0x%llX", static_cast<unsigned long long>(block));
    const std::string reason = std::string("attachment \"picture.bin\": block ") + id + " does not match its CRC";

    for (SaveOutputType type : {kSaveEml, kSaveMbox, kSaveMsg, kSavePst}) {
        SCOPED_TRACE(type);
        const std::string dest = SaveOneFailing(path, type, "Changed byte", reason);
        if (type == kSaveEml) {  // the attachment is kept as it reads
            const std::string eml = ReadText(dest + "/Inbox/Changed byte.eml");
            EXPECT_NE(eml.find("picture.bin"), std::string::npos);
        }
    }
}

// A block the disk cannot read costs its item, counted failed in every save
// type with the bytes named; the items beside it are saved whole.
TEST(SaveWalkDamaged, AnItemWithABlockTheDiskCannotReadIsCountedFailedWithTheBytesNamed) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    const Bytes picture(6000, 'P');
    fx::MessageData damaged = Mail(u"Unreadable");
    damaged.attachments.push_back({u"picture.bin", picture, u"application/octet-stream", {}});
    b.AddMessage(inbox, damaged);
    fx::MessageData whole = Mail(u"Whole");
    whole.attachments.push_back({u"small.txt", Bytes{'o', 'k'}, u"text/plain", {}});
    b.AddMessage(inbox, whole);
    const std::string path = WriteStore(b);
    const fx::BlockRecord* record = b.Info().FindBlock(BlockHolding(b.Info(), picture));
    ASSERT_TRUE(record);
    const std::uint64_t sector = (record->ib + 2000) / 512 * 512;
    char bytes[64];
    std::snprintf(bytes, sizeof bytes, "Bytes 0x%llX-0x%llX", static_cast<unsigned long long>(sector),
                  static_cast<unsigned long long>(sector + 511));
    const std::string reason =
        std::string("attachment \"picture.bin\": ") + bytes + " of the PST file cannot be read: Input/output error";
    for (SaveOutputType type : {kSaveEml, kSaveMbox, kSaveMsg, kSavePst}) {
        SCOPED_TRACE(type);
        test::UnreadableBytes unreadable(path, {{record->ib + 2000, record->ib + 2000}});
        const std::string dest = SaveOneFailing(path, type, "Unreadable", reason);
        if (type == kSaveEml) {
            EXPECT_NE(ReadText(dest + "/Inbox/Whole.eml").find("small.txt"), std::string::npos);
        }
    }
}

// Attachments without a name are named by their place in the attachment
// table, as the reads name them until their objects are read: two of them
// whose data are lost are two parts, each named once, in every save type.
TEST(SaveWalkDamaged, AttachmentsWithoutANameAreNamedByTheirNumberOnceEach) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    const Bytes first(6000, 'A'), third(6000, 'C');
    fx::MessageData m = Mail(u"No names");
    m.attachments.push_back({u"", first, u"application/octet-stream", {}});
    m.attachments.push_back({u"kept.txt", Bytes{'o', 'k'}, u"text/plain", {}});
    m.attachments.push_back({u"", third, u"application/octet-stream", {}});
    b.AddMessage(inbox, m);
    b.AddMessage(inbox, Mail(u"Whole"));
    b.Build();
    for (const Bytes* data : {&first, &third}) {
        const fx::Bid block = BlockHolding(b.Info(), *data);
        ASSERT_NE(block, 0u);
        b.AddDamage(fx::Damage::DropBlock(block));
    }
    const std::string path = WriteStore(b);
    const std::string reason =
        " (attachment 1: its data cannot be read whole; attachment 3: its data cannot be read whole).";

    for (SaveOutputType type : {kSaveEml, kSaveMbox, kSaveMsg, kSavePst}) {
        SCOPED_TRACE(type);
        RecordingSink sink;
        std::string dest;
        const SaveCounts counts = SaveFile(path, type, sink, dest);
        EXPECT_EQ(counts.written, 1u);
        const std::vector<std::u16string> failures = FailureLines(sink);
        ASSERT_EQ(failures.size(), 1u);
        const std::string line = Utf16ToUtf8(failures[0]);
        EXPECT_EQ(line.rfind("Failed to save the item \"No names\"", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), reason.size())), reason) << line;
    }
}

// What an embedded item's reads find damaged is the embedded item's, not a
// part of the item that holds it: a block of the inner item's attachment
// failing its check names "embedded item \"Inner\"" in every save type,
// never the outer item's own attachment of the same number.
TEST(SaveWalkDamaged, DamageInsideAnEmbeddedItemIsNamedByTheEmbeddedItem) {
    const Bytes outerData = fx::PatternBytes(6000, 1), innerData = fx::PatternBytes(6000, 2);
    pst::MemorySink sink;
    {
        pst::PstStoreWriter w(sink, u"store");
        const std::uint32_t inbox = w.AddFolder(w.TopFolder(), u"Inbox", u"IPF.Note");
        auto mail = [](const std::u16string& subject) {
            auto m = std::make_unique<pst::MessageContent>();
            m->props.SetString(fx::pid::kMessageClass, u"IPM.Note").SetString(fx::pid::kSubject, subject);
            return m;
        };
        auto unnamed = [](const Bytes& data) {
            pst::MessageContent::Attachment a;
            a.props.SetInt32(fx::pid::kAttachMethod, 1).SetBinary(fx::pid::kAttachDataBinary, data);
            return a;
        };
        std::unique_ptr<pst::MessageContent> outer = mail(u"Outer");
        outer->attachments.push_back(unnamed(outerData));
        pst::MessageContent::Attachment inner;
        inner.props.SetInt32(fx::pid::kAttachMethod, 5).SetString(fx::pid::kAttachLongFilename, u"Inner");
        inner.embedded = mail(u"Inner");
        inner.embedded->attachments.push_back(unnamed(innerData));
        outer->attachments.push_back(std::move(inner));
        w.AddMessage(inbox, *outer);
        w.Finish();
    }
    Bytes file = sink.Take();
    // The inner attachment's data block, as the file stores it: one byte
    // changed.
    Bytes stored(innerData.begin(), innerData.begin() + 64);
    PermuteEncode(stored.data(), stored.size());
    const auto at = std::search(file.begin(), file.end(), stored.begin(), stored.end());
    ASSERT_NE(at, file.end());
    at[100] ^= 0x01;
    const std::string path = TempDir() + "/nested.pst";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));

    for (SaveOutputType type : {kSaveEml, kSaveMbox, kSaveMsg, kSavePst}) {
        SCOPED_TRACE(type);
        RecordingSink record;
        std::string dest;
        SaveFile(path, type, record, dest);
        const std::vector<std::u16string> failures = FailureLines(record);
        ASSERT_EQ(failures.size(), 1u);
        static const std::regex named(
            R"(Failed to save the item "Outer" to .* \(embedded item "Inner": block 0x[0-9A-F]+ does not match its CRC\)\.)");
        EXPECT_TRUE(std::regex_match(Utf16ToUtf8(failures[0]), named)) << Utf16ToUtf8(failures[0]);
    }
}

}  // namespace
}  // namespace qt

namespace qt {
namespace {

std::string NodeHex(std::uint64_t id) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(id));
    return text;
}

// Message nodes whose list row cannot be read (a context block beyond the end
// of the file, a heap whose signature was hit) get no row, but the listing
// names each and counts them, and a save counts them failed with the node and
// why, beside the whole messages counted saved; in Standard and Advanced mode.
TEST(UnreadableItems, AreNamedByTheListingAndCountedFailedByTheSave) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::None);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    b.AddMessage(inbox, Mail(u"First whole"));
    const fx::Nid beyond = b.AddMessage(inbox, Mail(u"Beyond the end"));
    const fx::Nid hit = b.AddMessage(inbox, Mail(u"Signature hit"));
    // A readable message whose subject happens to be the failure strings'.
    b.AddMessage(inbox, Mail(u"unknown"));
    b.AddFolder(inbox, u"Sub");
    b.AddDamage(fx::Damage::NodeDataBeyondEnd(beyond));
    const std::string path = WriteStore(b);
    const fx::NodeRecord* beyondNode = b.Info().FindNode(beyond);
    const fx::NodeRecord* hitNode = b.Info().FindNode(hit);
    ASSERT_TRUE(beyondNode && hitNode);
    {
        // The heap's signature zeroed, the block's CRC made to match again:
        // only the heap is wrong.
        const fx::BlockRecord* block = b.Info().FindBlock(hitNode->bidData);
        ASSERT_TRUE(block);
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        Bytes bytes(block->cbStored);
        f.seekg(static_cast<std::streamoff>(block->ib));
        f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        ASSERT_EQ(bytes[2], 0xEC);
        ASSERT_EQ(bytes[3], 0xBC);
        bytes[2] = bytes[3] = 0;
        const std::uint32_t crc = PstCrc32(bytes.data(), bytes.size());
        f.seekp(static_cast<std::streamoff>(block->ib));
        f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Unicode trailer: cb, wSig, dwCRC, bid, at the end of the 64-byte units.
        const std::uint64_t trailer = block->ib + (block->cbStored + 16 + 63) / 64 * 64 - 16;
        const char le[4] = {char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
        f.seekp(static_cast<std::streamoff>(trailer + 4));
        f.write(le, 4);
    }
    // Each node with why, in the damage notes' words.
    const std::vector<std::pair<std::string, std::string>> reasons = {
        {"node " + NodeHex(beyond),
         "(its properties: block " + NodeHex(beyondNode->bidData) + " lies beyond the end of the file)."},
        {"node " + NodeHex(hit), "(its properties: block " + NodeHex(hitNode->bidData) + " holds no property context)."},
    };

    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Saved s = ScanAll(path, mode, fx::Layout::Unicode, fx::Encoding::None);
        int item = -1;
        for (std::size_t id = 0; id < s.scan->m_pTree->Size(); ++id)
            if (s.scan->m_pTree->Item(static_cast<int>(id)).m_strText == u"Inbox") item = static_cast<int>(id);
        ASSERT_GE(item, 0);
        RecordingSink listing;
        BusyFlag() = true;
        ASSERT_TRUE(BeginFolderListing(*s.scan, item, listing));
        ASSERT_EQ(FolderScanThreadProc(*s.scan, item, listing), 1);
        std::multiset<std::u16string> subjects;
        for (const GridItem& r : listing.rows) subjects.insert(r.summary.m_subject);
        EXPECT_EQ(subjects, (std::multiset<std::u16string>{u"First whole", u"unknown"}));
        const std::vector<std::string> log = listing.LogUtf8();
        for (const auto& [node, why] : reasons)
            EXPECT_EQ(std::count(log.begin(), log.end(), "The item of " + node + " could not be read " + why), 1)
                << testing::PrintToString(log);
        EXPECT_EQ(std::count(log.begin(), log.end(), "2 items in Inbox could not be read."), 1);

        for (SaveOutputType type : {kSaveEml, kSavePst}) {
            SCOPED_TRACE(type);
            const std::string dest = TempDir();
            SaveOptions options = Options(type, dest, true);
            options.sourcePath = path;
            RecordingSink sink;
            const SaveCounts counts = Save(s, options, &sink);
            EXPECT_EQ(counts.written, 2u);
            EXPECT_EQ(counts.failed, 2u);
            std::vector<std::string> failures;
            for (const std::u16string& line : FailureLines(sink)) failures.push_back(Utf16ToUtf8(line));
            std::vector<std::string> expected;
            for (const auto& [node, why] : reasons) expected.push_back("Failed to read the item of " + node + " " + why);
            std::sort(failures.begin(), failures.end());  // sibling order differs by mode
            EXPECT_EQ(failures, expected);
            EXPECT_EQ(std::count(sink.log.begin(), sink.log.end(), u"Inbox folder saved: 2 items, 2 could not be saved."), 1);
            EXPECT_NE(SaveResultText(counts, options).find(u"2 items saved from"), std::u16string::npos);
            EXPECT_NE(SaveResultText(counts, options).find(u" 2 items could not be saved."), std::u16string::npos);
        }
    }
}

}  // namespace
}  // namespace qt

namespace qt {
namespace {

// The files saved in the Inbox folder below dest.
std::set<std::string> InboxFiles(const std::string& dest) {
    std::set<std::string> out;
    for (const std::string& f : Listing(dest))
        if (f.rfind("Inbox/", 0) == 0 && f.back() != '/') out.insert(f);
    return out;
}

// Saving as MSG an item whose attachment of a few MB (over many blocks) is
// held as a large value: its file is made on the walk's own thread after the
// files of the items before it, the attachment streamed byte for byte. A
// block damaged in the middle of the attachment fails the item with the
// line the EML save logs; a stop while the attachment streams leaves no file
// of the item and counts it neither saved nor failed.
TEST(SaveWalkLargeMsg, StreamedOnTheWalksThreadFailedAsBeforeAndStoppedWithoutAFile) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    const Bytes big = fx::PatternBytes((3u << 20) + 777, 3);
    b.AddMessage(inbox, Mail(u"First"));
    fx::MessageData m = Mail(u"Big");
    m.attachments.push_back({u"big.bin", big, u"application/octet-stream", {}});
    b.AddMessage(inbox, m);
    b.AddMessage(inbox, Mail(u"Last"));
    b.Build();
    fx::Bid middle = 0;
    for (const fx::BlockRecord& r : b.Info().blocks) {
        if (r.internal || r.plain.size() < 1000) continue;
        const auto at = std::search(big.begin(), big.end(), r.plain.begin(), r.plain.end());
        if (at != big.end() && at - big.begin() > std::ptrdiff_t(big.size() / 3)) {
            middle = r.bid;
            break;
        }
    }
    ASSERT_NE(middle, 0u);
    const std::string clean = WriteStore(b, "clean.pst");
    const std::string msg = "Inbox/Big.msg";

    {
        RecordingSink sink;
        std::string dest;
        const SaveCounts counts = SaveFile(clean, kSaveMsg, sink, dest);
        EXPECT_EQ(counts.written, 3u);
        EXPECT_EQ(FailureLines(sink), std::vector<std::u16string>{});
        EXPECT_EQ(InboxFiles(dest), (std::set<std::string>{"Inbox/First.msg", msg, "Inbox/Last.msg"}));
        const test::CfbContents c = test::ReadCompoundFile(ReadWholeFile(dest + "/" + msg));
        ASSERT_EQ(c.error, "");
        EXPECT_EQ(c.streams.at("__attach_version1.0_#00000000/__substg1.0_37010102"), big);
    }

    // A block of the attachment whose bytes changed (read, noted), and one
    // that is gone (the attachment left out).
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        fx::PstBuilder damaged = b;
        if (drop) damaged.AddDamage(fx::Damage::DropBlock(middle));
        const std::string path = WriteStore(damaged);
        if (!drop) {
            const fx::BlockRecord* record = b.Info().FindBlock(middle);
            ASSERT_TRUE(record);
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(static_cast<std::streamoff>(record->ib + 100));
            f.put('\0');
        }
        // Deep mode too: the block is named once, under the attachment.
        std::map<std::pair<int, SaveOutputType>, std::string> lines;
        for (const int mode : {1, 3}) {
            Saved s = ScanAll(path, mode);
            for (SaveOutputType type : {kSaveEml, kSaveMsg}) {
                SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(type));
                RecordingSink sink;
                const std::string dest = TempDir();
                SaveOptions options = Options(type, dest, true);
                options.sourcePath = path;
                const SaveCounts counts = Save(s, options, &sink);
                EXPECT_EQ(counts.written, 2u);
                EXPECT_EQ(counts.failed, 1u);
                const std::vector<std::u16string> failures = FailureLines(sink);
                ASSERT_EQ(failures.size(), 1u);
                std::string line = Utf16ToUtf8(failures[0]);
                const std::string start = "Failed to save the item \"Big\" to " + dest +
                                          (mode == 3 ? "/Lost & Found/Big." : "/Inbox/Big.");
                ASSERT_EQ(line.rfind(start, 0), 0u) << line;
                lines[{mode, type}] = line.substr(start.size() + 3);
            }
        }
        const std::string& standard = lines[std::pair(1, kSaveEml)];
        for (const auto& [run, line] : lines) EXPECT_EQ(line, standard) << run.first << " " << run.second;
        EXPECT_NE(standard.find("attachment \"big.bin\": "), std::string::npos) << standard;
        if (!drop) {
            EXPECT_EQ(standard, " (attachment \"big.bin\": block " + NodeHex(middle) + " does not match its CRC).");
        }
    }

    // A stop while the attachment streams: the item before it (in the
    // folder's order) is saved, its own file is removed, the one after it
    // is not looked at.
    {
        StoppableWork stoppable;
        SetLargeValueWriteObserver([](std::uint64_t) { BusyFlag() = false; });
        RecordingSink sink;
        std::string dest;
        const SaveCounts counts = SaveFile(clean, kSaveMsg, sink, dest);
        SetLargeValueWriteObserver(nullptr);
        BusyFlag() = true;
        EXPECT_TRUE(counts.stopped);
        EXPECT_EQ(counts.written, 1u);
        EXPECT_EQ(counts.failed, 0u);
        EXPECT_EQ(FailureLines(sink), std::vector<std::u16string>{});
        const std::set<std::string> files = InboxFiles(dest);
        EXPECT_EQ(files.size(), 1u) << Dump(files);
        EXPECT_FALSE(files.count(msg)) << Dump(files);
    }
}

}  // namespace
}  // namespace qt
namespace qt {
namespace {

// Items with an attachment of a few MB over many blocks: read block by block
// into the EML file and the mbox, counted as the small ones are.
struct LargeFile {
    std::string path;
    Bytes big;
    fx::Bid middle = 0;  // a block in the middle of the big attachment
    std::uint64_t middleAt = 0;  // where it lies in the file
    fx::Bid small = 0;   // the block of a small attachment
};

// damage: 0 none, 1 a byte changed in the middle block of the big
// attachment and in the block of the small one (their CRCs no longer
// match), 2 both blocks gone.
// withFirst: a small mail "First" saved before the large one.
LargeFile MakeLargeFile(bool withSmall, int damage = 0, bool withFirst = true) {
    LargeFile f;
    f.big = fx::PatternBytes(3 * 1048576 + 2, 7);
    fx::BuilderOptions o;
    o.encoding = fx::Encoding::Permute;
    o.dataBlockSize = 4096;
    fx::PstBuilder b(o);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    // The folder lists its newest item first: "First" is saved before "Large".
    fx::MessageData large = Mail(u"Large");
    large.attachments.push_back({u"big.bin", f.big, u"application/octet-stream", {}});
    b.AddMessage(inbox, large);
    if (withFirst) b.AddMessage(inbox, Mail(u"First"));
    const Bytes smallData(4000, 'S');  // a block of its own, not a heap item
    if (withSmall) {
        fx::MessageData small = Mail(u"Small");
        small.attachments.push_back({u"small.bin", smallData, u"application/octet-stream", {}});
        b.AddMessage(inbox, small);
    }
    f.path = WriteStore(b);
    const std::size_t k = f.big.size() / 4096 / 2;
    f.middle = BlockHolding(b.Info(), Bytes(f.big.begin() + k * 4096, f.big.begin() + (k + 1) * 4096));
    f.small = withSmall ? BlockHolding(b.Info(), smallData) : 0;
    if (const fx::BlockRecord* record = b.Info().FindBlock(f.middle)) f.middleAt = record->ib;
    if (damage == 1) {
        std::fstream file(f.path, std::ios::in | std::ios::out | std::ios::binary);
        for (fx::Bid bid : {f.middle, f.small}) {
            const fx::BlockRecord* record = b.Info().FindBlock(bid);
            if (!record) continue;
            file.seekp(static_cast<std::streamoff>(record->ib + 100));
            file.put('\0');
        }
    } else if (damage == 2) {
        b.AddDamage(fx::Damage::DropBlock(f.middle));
        if (f.small) b.AddDamage(fx::Damage::DropBlock(f.small));
        f.path = WriteStore(b);
    }
    return f;
}

// The payload of the part named name in each message of an EML or mbox file
// equals the bytes of expected, as Python's email package decodes them.
bool PayloadIs(const std::string& file, bool mbox, const std::string& name, const Bytes& expected) {
    const std::string want = TempDir() + "/expected.bin";
    std::ofstream(want, std::ios::binary).write(reinterpret_cast<const char*>(expected.data()), expected.size());
    const std::string script =
        "import email,mailbox,sys\n"
        "f,mbox,name,want=sys.argv[1],sys.argv[2]=='1',sys.argv[3],open(sys.argv[4],'rb').read()\n"
        "msgs=list(mailbox.mbox(f)) if mbox else [email.message_from_binary_file(open(f,'rb'))]\n"
        "found=[p.get_payload(decode=True)==want for m in msgs for p in m.walk() if p.get_filename()==name]\n"
        "print(found==[True])\n";
    std::string out;
    RunCommand("/usr/bin/python3 -c \"" + script + "\" '" + file + "' " + (mbox ? "1" : "0") + " " + name + " '" +
                   want + "'",
               &out);
    return out == "True\n";
}

std::string BlockText(fx::Bid bid) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%llX", static_cast<unsigned long long>(bid));
    return id;
}

TEST(SaveWalkLarge, EmlAndMboxCarryTheAttachmentWhole) {
    if (RunCommand("test -x /usr/bin/python3") != 0) GTEST_SKIP() << "no /usr/bin/python3";
    const LargeFile f = MakeLargeFile(false);
    ASSERT_NE(f.middle, 0u);
    for (SaveOutputType type : {kSaveEml, kSaveMbox}) {
        SCOPED_TRACE(type);
        RecordingSink sink;
        std::string dest;
        const SaveCounts counts = SaveFile(f.path, type, sink, dest);
        EXPECT_EQ(counts.written, 2u);
        EXPECT_EQ(counts.failed, 0u);
        EXPECT_EQ(FailureLines(sink), std::vector<std::u16string>{});
        const bool mbox = type == kSaveMbox;
        EXPECT_TRUE(PayloadIs(dest + (mbox ? "/Inbox/Inbox.mbox" : "/Inbox/Large.eml"), mbox, "big.bin", f.big));
    }
}

// A block in the middle of a large attachment that does not match its CRC,
// or that is gone, fails its item as it fails an item with a small
// attachment: written as it reads, counted failed, the part (and for a
// CRC, the block) named in the log.
TEST(SaveWalkLarge, ADamagedBlockInTheMiddleFailsTheItemAsInASmallAttachment) {
    for (int damage : {1, 2}) {
        const LargeFile f = MakeLargeFile(true, damage);
        ASSERT_NE(f.middle, 0u);
        ASSERT_NE(f.small, 0u);
        const auto reason = [&](const char* name, fx::Bid block) {
            return std::string("attachment \"") + name + "\": " +
                   (damage == 1 ? "block " + BlockText(block) + " does not match its CRC"
                                : std::string("its data cannot be read whole"));
        };
        const std::vector<std::pair<std::string, std::string>> lost = {
            {"Large", reason("big.bin", f.middle)},
            {"Small", reason("small.bin", f.small)},
        };
        for (SaveOutputType type : {kSaveEml, kSaveMbox}) {
            SCOPED_TRACE(std::to_string(damage) + " " + std::to_string(type));
            RecordingSink sink;
            std::string dest;
            const SaveCounts counts = SaveFile(f.path, type, sink, dest);
            EXPECT_EQ(counts.written, 1u);
            EXPECT_EQ(counts.failed, 2u);
            const std::vector<std::u16string> failures = FailureLines(sink);
            ASSERT_EQ(failures.size(), lost.size());
            for (const auto& [title, why] : lost) {
                const std::string start = "Failed to save the item \"" + title + "\" to " + dest + "/";
                const auto line = std::find_if(failures.begin(), failures.end(), [&](const std::u16string& l) {
                    return Utf16ToUtf8(l).rfind(start, 0) == 0;
                });
                ASSERT_NE(line, failures.end()) << start;
                EXPECT_NE(Utf16ToUtf8(*line).find(" (" + why + ")."), std::string::npos) << Utf16ToUtf8(*line);
            }
            // As the small one, the large attachment is written as it reads
            // when only a CRC fails, and left out when a block is gone.
            if (type == kSaveEml) {
                EXPECT_EQ(ReadText(dest + "/Inbox/Large.eml").find("big.bin") != std::string::npos, damage == 1);
            }
        }
    }
}

// The files below a folder with their sizes.
std::map<std::string, std::uintmax_t> FileSizes(const fs::path& root) {
    std::map<std::string, std::uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[e.path().string()] = e.file_size();
    return out;
}

// A stop asked while a large attachment streams (on the walk's thread, the
// thread of the long operation) ends the save: the item is neither saved
// nor counted failed, leaves no EML file, and nothing of it stays in the
// mbox; the items before it stay saved. The message goes straight into the
// mbox: no file of it is made in the work folder on the way.
TEST(SaveWalkLarge, AStopInsideALargeItemLeavesNothingOfIt) {
    const LargeFile f = MakeLargeFile(false);
    for (SaveOutputType type : {kSaveEml, kSaveMbox}) {
        SCOPED_TRACE(type);
        Saved s = ScanAll(f.path, 1);
        const std::string dest = TempDir();
        SaveOptions options = Options(type, dest, true);
        options.sourcePath = f.path;
        const std::map<std::string, std::uintmax_t> work = FileSizes(s.scan->WorkFolder());
        std::map<std::string, std::uintmax_t> workWhileStreaming;
        StoppableWork stoppable;
        SetAttachmentBlockHook([&](std::uint64_t bytes) {
            if (bytes < 2 * 1048576 || !BusyFlag()) return;
            workWhileStreaming = FileSizes(s.scan->WorkFolder());
            BusyFlag() = false;
        });
        RecordingSink sink;
        const SaveCounts counts = Save(s, options, &sink);
        SetAttachmentBlockHook({});
        BusyFlag() = true;
        EXPECT_TRUE(counts.stopped);
        EXPECT_EQ(counts.written, 1u);
        EXPECT_EQ(counts.failed, 0u);
        EXPECT_EQ(FailureLines(sink), std::vector<std::u16string>{});
        std::set<std::string> files;  // the files, not the folders
        for (const std::string& e : Listing(dest))
            if (e.back() != '/') files.insert(e);
        if (type == kSaveEml) {
            EXPECT_EQ(files, std::set<std::string>{"Inbox/First.eml"});
        } else {
            EXPECT_EQ(files, std::set<std::string>{"Inbox/Inbox.mbox"});
            const std::string box = ReadText(dest + "/Inbox/Inbox.mbox");
            EXPECT_EQ(box.rfind("From ann@example.com ", 0), 0u);
            EXPECT_NE(box.find("Subject: First\n"), std::string::npos);
            EXPECT_EQ(box.find("Large"), std::string::npos);
            EXPECT_EQ(box.substr(box.size() - 2), "\n\n");
        }
        EXPECT_EQ(workWhileStreaming, work);
    }

    // The folder's only item stopped: no mbox is left.
    const LargeFile alone = MakeLargeFile(false, 0, false);
    Saved s = ScanAll(alone.path, 1);
    const std::string dest = TempDir();
    SaveOptions options = Options(kSaveMbox, dest, true);
    options.sourcePath = alone.path;
    StoppableWork stoppable;
    SetAttachmentBlockHook([&](std::uint64_t bytes) {
        if (bytes >= 1048576) BusyFlag() = false;
    });
    const SaveCounts counts = Save(s, options, nullptr);
    SetAttachmentBlockHook({});
    BusyFlag() = true;
    EXPECT_TRUE(counts.stopped);
    EXPECT_EQ(counts.written + counts.failed, 0u);
    for (const std::string& e : Listing(dest)) EXPECT_EQ(e.back(), '/') << e;
}

// The PST file cut short while a large attachment is read the second time,
// into what is written (a failing disk, a drive taken away): whatever the
// save type, the item is counted failed, not saved and not saved as text,
// with one line naming it, the attachment and why, the same for every type;
// nothing of it is left beside the item saved before it.
TEST(SaveWalkLarge, AnAttachmentCutShortOnItsSecondReadFailsItsItemInEveryType) {
    struct Case {
        SaveOutputType type;
        std::set<std::string> files;  // in Inbox afterwards (PST: not looked at)
    };
    const std::vector<Case> cases = {
        {kSaveEml, {"Inbox/First.eml"}},     {kSaveArchive, {"Inbox/First.eml"}},
        {kSaveMsg, {"Inbox/First.msg"}},     {kSaveMbox, {"Inbox/Inbox.mbox"}},
        {kSavePst, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const LargeFile f = MakeLargeFile(false);
        ASSERT_NE(f.middleAt, 0u);
        bool cut = false;
        SetStreamedBlockHook([&](std::uint64_t bytes) {
            if (cut || bytes < 1048576) return;
            cut = true;
            ASSERT_EQ(::truncate(f.path.c_str(), static_cast<off_t>(f.middleAt)), 0);
        });
        RecordingSink sink;
        std::string dest;
        const SaveCounts counts = SaveFile(f.path, c.type, sink, dest);
        SetStreamedBlockHook({});
        EXPECT_TRUE(cut);
        EXPECT_EQ(counts.written, 1u);
        EXPECT_EQ(counts.failed, 1u);
        EXPECT_EQ(counts.asText, 0u);
        const std::vector<std::u16string> failures = FailureLines(sink);
        ASSERT_EQ(failures.size(), 1u);
        const std::string line = Utf16ToUtf8(failures[0]);
        EXPECT_EQ(line.rfind("Failed to save the item \"Large\" to " + dest + "/", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(" (attachment \"big.bin\": its data cannot be read whole).")) << line;
        EXPECT_TRUE(std::count(sink.log.begin(), sink.log.end(), u"Inbox folder saved: 1 item, 1 could not be saved."));
        if (c.type == kSavePst) continue;
        EXPECT_EQ(InboxFiles(dest), c.files);
        if (c.type == kSaveMbox) {
            EXPECT_EQ(ReadText(dest + "/Inbox/Inbox.mbox").find("Large"), std::string::npos);
        }
    }
}

// A folder the walk made and a stop or a failure left empty goes, and so do
// the folders made on its way that are empty then; a folder whose source is
// empty, saved whole, stays (Empty, Outer, and the builder's Deleted Items
// and Search Root), even when a stop empties the folder below it, and a
// folder that went is made again for a folder below it saved later. Outer
// holds only Box, whose one item is large; Gone's only item cannot be read,
// nor can Broken's, whose Kid is whole.
TEST(SaveWalkFolders, AStopOrAFailureLeavesNoEmptyFolder) {
    fx::BuilderOptions o;
    o.encoding = fx::Encoding::Permute;
    o.dataBlockSize = 4096;
    fx::PstBuilder b(o);
    const fx::Nid outer = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Outer");
    fx::MessageData large = Mail(u"Large");
    large.attachments.push_back({u"big.bin", fx::PatternBytes(3 * 1048576 + 2, 7), u"application/octet-stream", {}});
    b.AddMessage(b.AddFolder(outer, u"Box"), large);
    b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Empty");
    b.AddDamage(fx::Damage::NodeDataBeyondEnd(b.AddMessage(b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Gone"), Mail(u"Lost"))));
    const fx::Nid broken = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Broken");
    b.AddDamage(fx::Damage::NodeDataBeyondEnd(b.AddMessage(broken, Mail(u"Lost too"))));
    b.AddMessage(b.AddFolder(broken, u"Kid"), Mail(u"Kid mail"));
    const std::string path = WriteStore(b);
    const std::vector<std::string> emptySources = {"Empty", "Deleted Items", "Search Root"};
    const std::vector<std::string> savedWhole = {"Empty", "Deleted Items", "Search Root", "Outer"};

    for (const auto& [type, ext] : {std::pair{kSaveEml, ".eml"}, std::pair{kSaveMsg, ".msg"}, std::pair{kSaveMbox, ""}}) {
        SCOPED_TRACE(type);
        const std::string box = type == kSaveMbox ? "Outer/Box/Box.mbox" : std::string("Outer/Box/Large") + ext;
        const std::string kid = type == kSaveMbox ? "Broken/Kid/Kid.mbox" : std::string("Broken/Kid/Kid mail") + ext;
        {
            RecordingSink sink;
            std::string dest;
            const SaveCounts counts = SaveFile(path, type, sink, dest);
            EXPECT_EQ(counts.written, 2u);
            EXPECT_EQ(counts.failed, 2u);
            std::set<std::string> expected = {"Outer/", "Outer/Box/", box, "Broken/", "Broken/Kid/", kid};
            for (const std::string& name : emptySources) expected.insert(name + "/");
            EXPECT_EQ(Listing(dest), expected) << Dump(Listing(dest));
        }
        // Stopped while the large attachment streams, with and without the
        // top folders: nothing is left of Box, and an empty folder is one
        // whose empty source was saved before the stop (Outer among them).
        for (const bool withoutTop : {true, false}) {
            SCOPED_TRACE(withoutTop);
            Saved s = ScanAll(path, 1);
            const std::string dest = TempDir();
            SaveOptions options = Options(type, dest, withoutTop);
            options.sourcePath = path;
            StoppableWork stoppable;
            const auto stop = [](std::uint64_t bytes) {
                if (bytes >= 1048576) BusyFlag() = false;
            };
            SetAttachmentBlockHook(stop);
            SetLargeValueWriteObserver(stop);
            RecordingSink sink;
            const SaveCounts counts = Save(s, options, &sink);
            SetAttachmentBlockHook({});
            SetLargeValueWriteObserver(nullptr);
            BusyFlag() = true;
            EXPECT_TRUE(counts.stopped);
            const std::set<std::string> listing = Listing(dest);
            std::set<std::string> emptyFolders, savedEmpty;
            for (const std::string& e : listing) {
                EXPECT_EQ(e.find("Box"), std::string::npos) << Dump(listing);
                if (e.back() == '/' && fs::is_empty(dest + "/" + e))
                    emptyFolders.insert(fs::path(e).parent_path().filename().string());
            }
            for (const std::string& name : savedWhole)
                if (std::count(sink.log.begin(), sink.log.end(), Utf8ToUtf16(name) + u" folder saved: 0 items.") == 1)
                    savedEmpty.insert(name);
            EXPECT_EQ(emptyFolders, savedEmpty) << Dump(listing);
            EXPECT_TRUE(savedEmpty.count("Outer")) << Dump(listing);
        }
    }
}

// Sets a resource limit of the process for as long as it lives.
class ResourceLimit {
public:
    ResourceLimit(int resource, rlim_t soft) : m_resource(resource) {
        ::getrlimit(resource, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = soft;
        ::setrlimit(resource, &limit);
    }
    ~ResourceLimit() { ::setrlimit(m_resource, &m_old); }
    ResourceLimit(const ResourceLimit&) = delete;
    ResourceLimit& operator=(const ResourceLimit&) = delete;

private:
    int m_resource;
    rlimit m_old{};
};

// A large message that fails part way into the mbox, as the mbox's disk
// fills up or as the PST file goes away while its attachment is read again,
// is cut off again: the mbox holds the message before it, whole, and the
// item is counted failed, named with the mbox and why.
TEST(SaveWalkLarge, AMessageFailingPartWayIsCutOffTheMbox) {
    struct Case {
        const char* name;
        bool diskFull;         // else the PST file is cut short while the attachment streams
        const char* reason;    // in the failure line
    };
    for (const Case c : {Case{"disk full", true, "(cannot write the file: File too large)."},
                         Case{"file cut short", false, "big.bin"}}) {
        SCOPED_TRACE(c.name);
        const LargeFile f = MakeLargeFile(false);
        Saved s = ScanAll(f.path, 1);
        const std::string dest = TempDir();
        SaveOptions options = Options(kSaveMbox, dest, true);
        options.sourcePath = f.path;
        SetAttachmentBlockHook([&](std::uint64_t bytes) {
            if (!c.diskFull && bytes >= 1048576) ::truncate(f.path.c_str(), 1048576);
        });
        const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        RecordingSink sink;
        SaveCounts counts;
        {
            ResourceLimit fileSize(RLIMIT_FSIZE, c.diskFull ? 1048576 : RLIM_INFINITY);
            counts = Save(s, options, &sink);
        }
        std::signal(SIGXFSZ, oldSignal);
        SetAttachmentBlockHook({});
        EXPECT_EQ(counts.written, 1u);
        EXPECT_EQ(counts.failed, 1u);
        const std::vector<std::u16string> failures = FailureLines(sink);
        ASSERT_EQ(failures.size(), 1u);
        const std::string line = Utf16ToUtf8(failures[0]);
        EXPECT_EQ(line.rfind("Failed to save the item \"Large\" to " + dest + "/Inbox/Inbox.mbox (", 0), 0u) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        const std::string box = ReadText(dest + "/Inbox/Inbox.mbox");
        EXPECT_EQ(box.rfind("From ann@example.com ", 0), 0u);
        EXPECT_NE(box.find("Subject: First\n"), std::string::npos);
        EXPECT_EQ(box.find("Large"), std::string::npos);
        EXPECT_EQ(box.substr(box.size() - 2), "\n\n");
    }
}

// An mbox file that cannot be made: each mail of its folder is counted
// failed, named with the mbox it was to go in.
TEST(SaveWalkMbox, AnMboxThatCannotBeMadeIsNamedInEachFailure) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    b.AddMessage(inbox, Mail(u"one"));
    b.AddMessage(inbox, Mail(u"two"));
    Saved s = ScanAll(WriteStore(b), 1);
    const std::string dest = TempDir();
    RecordingSink sink;
    SaveCounts counts;
    {
        // Every descriptor below the lowest free one is taken: no file opens.
        const int lowest = ::dup(0);
        ASSERT_GE(lowest, 0);
        ::close(lowest);
        ResourceLimit files(RLIMIT_NOFILE, static_cast<rlim_t>(lowest));
        counts = Save(s, Options(kSaveMbox, dest, true), &sink);
    }
    EXPECT_EQ(counts.written, 0u);
    EXPECT_EQ(counts.failed, 2u);
    const std::vector<std::u16string> failures = FailureLines(sink);
    ASSERT_EQ(failures.size(), 2u);
    for (const char* title : {"one", "two"}) {
        const std::u16string line = u"Failed to save the item \"" + U16(title) + u"\" to " + Utf8ToUtf16(dest) +
                                    u"/Inbox/Inbox.mbox (cannot create the mbox file: Too many open files).";
        EXPECT_EQ(std::count(failures.begin(), failures.end(), line), 1) << Utf16ToUtf8(line);
    }
    for (const std::string& e : Listing(dest)) EXPECT_EQ(e.back(), '/') << e;
}


// The folders a save's log names as saved, in order.
std::vector<std::string> SavedFolderLines(const RecordingSink& sink) {
    std::vector<std::string> out;
    for (const std::u16string& line : sink.log) {
        const std::size_t at = line.find(u" folder saved: ");
        if (at != std::u16string::npos) out.push_back(Utf16ToUtf8(line.substr(0, at)));
    }
    return out;
}

// "M folders" counts the same folders in every save type, and exactly those
// the log names as saved: an empty source folder and one the new PST file
// keeps no folder of its own for (the builder's "Search Root", outside the
// top, holds no item) count; Gone, whose only item cannot be read and
// whose folder is removed, does not. Stopped inside Box's large item, Box
// goes and is neither counted nor logged; Outer above it, saved whole
// before, stays and counts; Later and Search Root are not reached. Items
// are saved before the stop, so the PST file stays.
TEST(SaveWalkFolders, EveryTypeCountsTheSameFolders) {
    fx::BuilderOptions o;
    o.encoding = fx::Encoding::Permute;
    o.dataBlockSize = 4096;
    fx::PstBuilder b(o);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    b.AddMessage(inbox, Mail(u"One"));
    b.AddMessage(inbox, Mail(u"Two"));
    b.AddMessage(b.AddFolder(inbox, u"Sub"), Mail(u"Three"));
    b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Empty");
    const fx::Nid gone = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Gone");
    b.AddDamage(fx::Damage::NodeDataBeyondEnd(b.AddMessage(gone, Mail(u"Lost"))));
    const fx::Nid outer = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Outer");
    fx::MessageData large = Mail(u"Large");
    large.attachments.push_back({u"big.bin", fx::PatternBytes(3 * 1048576 + 2, 7), u"application/octet-stream", {}});
    b.AddMessage(b.AddFolder(outer, u"Box"), large);
    b.AddMessage(b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Later"), Mail(u"Four"));
    const std::string path = WriteStore(b);

    for (const bool stopped : {false, true}) {
        for (const bool withoutTop : {true, false}) {
            std::map<SaveOutputType, std::vector<std::string>> saved;
            for (const SaveOutputType type : {kSaveEml, kSaveMsg, kSaveMbox, kSaveArchive, kSavePst}) {
                SCOPED_TRACE(std::to_string(stopped) + " " + std::to_string(withoutTop) + " " + std::to_string(type));
                Saved s = ScanAll(path, 1);
                const std::string dest = TempDir();
                SaveOptions options = Options(type, dest, withoutTop);
                options.sourcePath = path;
                StoppableWork stoppable;
                if (stopped) {
                    SetStreamedBlockHook([](std::uint64_t bytes) {
                        if (bytes >= 1048576) BusyFlag() = false;
                    });
                }
                RecordingSink sink;
                const SaveCounts counts = Save(s, options, &sink);
                SetStreamedBlockHook({});
                BusyFlag() = true;
                EXPECT_EQ(counts.stopped, stopped);
                EXPECT_EQ(counts.written, stopped ? 3u : 5u);
                EXPECT_EQ(counts.failed, 1u);
                saved[type] = SavedFolderLines(sink);
                EXPECT_EQ(counts.folders, saved[type].size());
                const std::string text = Utf16ToUtf8(SaveResultText(counts, options));
                const std::string from = (stopped ? " 3 items saved from " : " 5 items saved from ") +
                                         std::to_string(counts.folders) + " folders to ";
                EXPECT_NE(text.find(from), std::string::npos) << text;
                const std::set<std::string> listing = Listing(dest);
                for (const std::string& e : listing) {
                    EXPECT_EQ(e.find("Gone"), std::string::npos) << Dump(listing);
                    EXPECT_TRUE(!stopped || e.find("Box") == std::string::npos) << Dump(listing);
                }
            }
            // The file's own item and the store's top count whether or not
            // they make a folder of their own.
            std::vector<std::string> expected = {"store", "Top of Personal Folders", "Deleted Items", "Inbox", "Sub",
                                                 "Empty", "Outer"};
            if (!stopped) expected.insert(expected.end(), {"Box", "Later", "Search Root"});
            EXPECT_EQ(saved[kSaveEml], expected);
            for (const auto& [type, lines] : saved) EXPECT_EQ(lines, saved[kSaveEml]) << type;
        }
    }
}

// A destination where no folder can be made (a file in place of the folder):
// each checked folder's items count once as could not be saved, those of
// its checked subfolders too, whatever the save type, and the log names
// only the folder whose making failed, with the items below it. The total
// is what a save into a folder that takes them counts.
TEST(SaveWalkFolders, AFolderThatCannotBeMadeFailsEveryItemBelowItOnce) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    b.AddMessage(inbox, Mail(u"One"));
    b.AddMessage(inbox, Mail(u"Two"));
    const fx::Nid sub = b.AddFolder(inbox, u"Sub");
    b.AddMessage(sub, Mail(u"Three"));
    b.AddMessage(b.AddFolder(sub, u"Deeper"), Mail(u"Four"));
    b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Empty");
    b.AddDamage(fx::Damage::NodeDataBeyondEnd(b.AddMessage(b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Gone"), Mail(u"Lost"))));
    b.AddMessage(b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Later"), Mail(u"Five"));
    const std::string path = WriteStore(b);

    struct Case {
        bool withoutTop;
        std::set<std::string> checked;       // tree items by name; empty: all
        std::size_t failed;
        std::vector<std::string> lines;  // "Failed to create the folder for ..." lines, in order
    };
    const Case cases[] = {
        {true, {}, 6,
         {"Deleted Items.", "Inbox: 4 items could not be saved.", "Empty.", "Gone: 1 item could not be saved.",
          "Later: 1 item could not be saved.", "Search Root."}},
        {false, {}, 6, {"store: 6 items could not be saved."}},
        // Sub is not checked: its items are not Inbox's, Deeper's are.
        {true, {"Inbox", "Deeper"}, 3, {"Inbox: 3 items could not be saved."}},
        {false, {"Deeper", "Later"}, 2, {"store: 2 items could not be saved."}},
    };
    for (const Case& c : cases) {
        for (const SaveOutputType type : {kSaveEml, kSaveMsg, kSaveMbox, kSaveArchive}) {
            SCOPED_TRACE(std::to_string(c.withoutTop) + " " + std::to_string(c.checked.size()) + " " +
                         std::to_string(type));
            Saved s = ScanAll(path, 1);
            const FolderTreeModel& tree = *s.scan->m_pTree;
            s.jobs = SaveJobsFromModel(tree, [&](int id) {
                return c.checked.empty() || c.checked.count(Utf16ToUtf8(tree.Item(id).m_strText)) != 0;
            });
            // Saved where folders can be made: the items the jobs hold.
            const std::string dest = TempDir();
            const SaveCounts whole = Save(s, Options(type, dest, c.withoutTop));
            EXPECT_EQ(whole.written + whole.failed, c.failed);

            const std::string file = TempDir() + "/file";
            std::ofstream(file) << "not a folder";
            RecordingSink sink;
            const SaveOptions options = Options(type, file, c.withoutTop);
            const SaveCounts counts = Save(s, options, &sink);
            EXPECT_EQ(counts.written, 0u);
            EXPECT_EQ(counts.failed, c.failed);
            std::vector<std::string> lines;
            for (const std::u16string& line : sink.log) {
                const std::u16string prefix = u"Failed to create the folder for ";
                if (line.rfind(prefix, 0) == 0) lines.push_back(Utf16ToUtf8(line.substr(prefix.size())));
            }
            EXPECT_EQ(lines, c.lines);
            const std::string text = Utf16ToUtf8(SaveResultText(counts, options));
            EXPECT_NE(text.find(" " + std::to_string(c.failed) + " items could not be saved."), std::string::npos)
                << text;
        }
    }
}

}  // namespace
}  // namespace qt
