// Saving every folder of every sample file in archive mode: each folder gets
// as many files as its listing has rows, and every file is read back by an
// independent parser (Python's email package, vobject, icalendar); every
// vCard has an N and a non-empty FN line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/core/folder_listing.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "driver_support.h"
#include "items/attachment_record.h"
#include "items/field_rules.h"
#include "items/item_record.h"
#include "items/message_record.h"
#include "recording_sink.h"
#include "writers/mime/message_writer.h"

namespace qt {
namespace {

using namespace qt::test;
namespace fs = std::filesystem;

// vCard lines are 8-bit in the ANSI code page unless they name their
// charset; quoted-printable values are read as such.
constexpr const char* kParseScript = R"PY(
import email, sys, os, vobject, icalendar
def card_text(raw):
    out = []
    for line in raw.split(b'\r\n'):
        head = line.split(b':', 1)[0].decode('ascii', 'replace')
        cs = [p.split('=', 1)[1] for p in head.split(';') if p.upper().startswith('CHARSET=')]
        out.append(line.decode(cs[0] if cs else 'cp1252', 'replace'))
    return '\r\n'.join(out)
bad = 0
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(folder, name)
        data = open(path, 'rb').read()
        try:
            if name.endswith('.eml'):
                m = email.message_from_bytes(data)
                parts = list(m.walk())
                assert not any(p.defects for p in parts), [p.defects for p in parts]
            elif name.endswith('.vcf'):
                card = vobject.readOne(card_text(data), allowQP=True)
                # every contact of the sample files has a name of some kind
                assert 'n' in card.contents and card.fn.value.strip(), 'no N or empty FN'
            elif name.endswith('.ics'):
                try:
                    text = data.decode('utf-8')
                except UnicodeDecodeError:
                    text = data.decode('cp1252')
                icalendar.Calendar.from_ical(text)
        except Exception as e:
            bad += 1
            print(path, repr(e))
print('bad', bad)
)PY";

// A recovered scan of a sample file in Standard mode, UTF-8 output.
std::shared_ptr<ScanState> Recovered(const CorpusFile& f) {
    // Builds the scan state directly from the sample file's layout and encryption and runs the
    // worker synchronously. It returns null unless the worker reports success.
    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = Utf8ToUtf16(f.path);
    RecoverySettings& s = scan->m_settings;
    s.m_strPstFilePath = f.path;
    s.m_strTempFolderPath = TempDir();
    s.m_nRecoveryMode = 1;
    s.m_nPstFileType = f.layout == "ANSI" ? 1 : 2;
    // Unicode4K files always use encryption type 3, and the other layouts use the file's own crypt
    // method.
    s.m_nEncryptionType = f.layout == "Unicode4K" ? 3 : f.cryptMethod;
    s.m_bSupportNonEnglish = true;
    scan->m_pReader = CreateReader(s);
    RecordingSink sink;
    BusyFlag() = true;
    if (RunRecoveryWorker(*scan, sink) != 1) return nullptr;
    return scan;
}

// The subject an EML file carries for a message.
std::string SubjectOf(const ItemRecord& item) {
    const MessageRecord* m = item.m_pMessage.get();
    if (!m) return {};
    const bool ansi = false;  // the sample files with embedded messages are Unicode files
    // A subject record without text gives an empty subject; it does not fall back to the
    // conversation topic, which is used only when there is no subject record.
    if (m->m_pSubject) return m->m_pSubject->m_pText ? Utf16ToUtf8(FieldText(m->m_pSubject->m_pText, ansi, item.m_nCodePage)) : "";
    return Utf16ToUtf8(FieldText(m->m_pConversationTopic, ansi, item.m_nCodePage));
}

// The line SavedMessageLines gives for a message, from the item model: its
// subject, then its embedded messages at every depth.
void ExpectedLine(PstClass& r, ItemRecord& item, std::uint64_t nid, int depth, std::string& line) {
    // Appends " " plus depth '>' plus the subject for each attachment with method 5, and recurses
    // into each. For example, A holding B holding C gives "A > B >> C". Nested items are read with
    // nid 0, because they have no node of their own.
    if (!item.m_pAttachments) return;
    const std::uint64_t holder = HolderLevelOf(r, item, nid);
    for (AttachmentRecord* a = item.m_pAttachments.get(); a; a = a->m_pNext.get()) {
        if (a->m_method != 5) continue;
        std::unique_ptr<ItemRecord> nested = ReadNestedItem(r, holder, *a);
        if (!nested) {
            // Unreadable embedded items still add text, so the expected line shows that an item is
            // missing rather than silently shortening.
            line += " (an embedded item the model cannot read)";
            continue;
        }
        const NestedKind* kind = NestedKindOf(nested->m_kind);
        // Embedded items of other kinds are skipped along with anything they contain.
        if (!kind || std::string(kind->type) != "message/rfc822") continue;
        line += " " + std::string(depth, '>') + " " + SubjectOf(*nested);
        ExpectedLine(r, *nested, 0, depth + 1, line);
    }
}

// Only sample files whose names mention msgInMsg or submessage are used. Every readable item of
// type 4 yields one expected line, and each of the three output types must write exactly that many
// files, whose lines match as a multiset.
TEST(SaveCorpus, EmbeddedMessagesAtEveryDepthInEveryOutputType) {
    std::size_t files = 0, embedded = 0;
    for (const CorpusFile& f : CorpusFiles()) {
        if (f.name.find("msgInMsg") == std::string::npos && f.name.find("submessage") == std::string::npos) continue;
        SCOPED_TRACE(f.name);
        ++files;
        std::shared_ptr<ScanState> scan = Recovered(f);
        ASSERT_TRUE(scan);
        PstClass& r = *scan->m_pReader;
        std::multiset<std::string> expected;
        for (const NodeRecord& node : r.m_nodes) {
            if (PstClass::GetNidType(node.m_nid) != 4) continue;
            std::unique_ptr<ItemRecord> item = r.ReadMessageWithEntryId(node.m_nid);
            if (!item || !NestedKindOf(item->m_kind)) continue;
            std::string line = SubjectOf(*item);
            ExpectedLine(r, *item, node.m_nid, 1, line);
            // Counts '>' characters, so a two-level chain adds 1 + 2 = 3.
            embedded += static_cast<std::size_t>(std::count(line.begin(), line.end(), '>'));
            expected.insert(line);
            // Each item read here is released before the next node is read.
            r.FreeItemRecord(item);
        }
        // The predicate accepts every folder, so each listed folder becomes a job.
        const std::vector<SaveFolderJob> jobs = SaveJobsFromModel(*scan->m_pTree, [](int) { return true; });
        for (SaveOutputType type : {kSaveEml, kSaveArchive, kSaveMbox}) {
            SCOPED_TRACE(type);
            SaveOptions o;
            o.type = type;
            o.destination = TempDir() + "/";
            BusyFlag() = true;
            const SaveCounts counts = RunSaveWalk(r, jobs, o, {});
            EXPECT_EQ(counts.failed, 0u);
            EXPECT_EQ(counts.written, expected.size());
            EXPECT_EQ(SavedMessageLines(o.destination), expected);
        }
    }
    // The skip comes after the loop, so it fires only when no file matched.
    if (files == 0) GTEST_SKIP() << "no sample files with embedded messages";
    EXPECT_GE(embedded, 4u);  // msgInMsgInMsg alone holds two levels
    BusyFlag() = true;
}

// Each folder of each sample file is saved alone in archive mode. The number of files written must
// equal the folder's listing rows and the walk's count, and all the output is then copied under
// one tree so that a single Python run can parse every file.
TEST(SaveCorpus, EveryFolderSavesItsListedItemsAsParsableFiles) {
    const std::vector<CorpusFile> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    const std::string script = TempDir() + "/parse.py";
    std::ofstream(script) << kParseScript;
    const std::string all = TempDir();
    std::size_t saved = 0;
    for (const CorpusFile& f : files) {
        SCOPED_TRACE(f.name);
        auto scan = std::make_shared<ScanState>();
        scan->m_strPstFilePath = Utf8ToUtf16(f.path);
        RecoverySettings& s = scan->m_settings;
        s.m_strPstFilePath = f.path;
        s.m_strTempFolderPath = TempDir();
        s.m_nRecoveryMode = 1;
        s.m_nPstFileType = f.layout == "ANSI" ? 1 : 2;
        s.m_nEncryptionType = f.layout == "Unicode4K" ? 3 : f.cryptMethod;
        s.m_bSupportNonEnglish = true;
        scan->m_pReader = CreateReader(s);
        RecordingSink scanSink;
        BusyFlag() = true;
        // A file whose recovery fails is skipped here, since the recovery tests judge that
        // outcome.
        if (RunRecoveryWorker(*scan, scanSink) != 1) continue;  // the recovery tests judge that
        for (int item = 0; item < static_cast<int>(scan->m_pTree->Size()); ++item) {
            // One folder alone: its job carries the whole path.
            const std::vector<SaveFolderJob> one =
                SaveJobsFromModel(*scan->m_pTree, [&](int id) { return id == item; });
            ASSERT_EQ(one.size(), 1u);
            const SaveFolderJob& job = one[0];
            RecordingSink listing;
            BusyFlag() = true;
            // The listing rows from this scan are the reference count for the files saved below.
            FolderScanThreadProc(*scan, item, listing);
            SaveOptions o;
            o.type = kSaveArchive;
            o.destination = TempDir() + "/";
            BusyFlag() = true;
            const SaveCounts counts = RunSaveWalk(*scan->m_pReader, {job}, o, {});
            std::size_t written = 0;
            // The count covers every regular file under the destination, so it is right only if
            // the destination holds nothing but this walk's output.
            for (const auto& e : fs::recursive_directory_iterator(o.destination)) {
                if (!e.is_regular_file()) continue;
                ++written;
                // Keeping the sample file's name in the copy path stops folders with the same name
                // in different files from overwriting each other.
                const fs::path to = fs::path(all) / f.name / fs::relative(e.path(), o.destination);
                fs::create_directories(to.parent_path());
                fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
            }
            EXPECT_EQ(written, listing.rows.size()) << Utf16ToUtf8(job.path.back().name);
            EXPECT_EQ(counts.written, written);
            EXPECT_EQ(counts.failed, 0u);
            saved += written;
        }
    }
    EXPECT_GT(saved, 0u);
    std::string out;
    // The script must exit with status 0 and print "bad 0"; any file that fails to parse is
    // printed with its error in the output shown on failure.
    EXPECT_EQ(RunCommand("/usr/bin/python3 '" + script + "' '" + all + "'", &out), 0) << out;
    EXPECT_NE(out.find("bad 0\n"), std::string::npos) << out;
    BusyFlag() = true;
}

}  // namespace
}  // namespace qt
