// Saving every folder of every sample file in archive mode: each folder gets
// as many files as its listing has rows, and every file is read back by an
// independent parser (Python's email package, vobject, icalendar).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core/folder_listing.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "driver_support.h"
#include "recording_sink.h"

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
                assert vobject.readOne(card_text(data), allowQP=True)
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
        if (RunRecoveryWorker(*scan, scanSink) != 1) continue;  // the recovery tests judge that
        for (int item = 0; item < static_cast<int>(scan->m_pTree->Size()); ++item) {
            // One folder alone: its job carries the whole path.
            const std::vector<SaveFolderJob> one =
                SaveJobsFromModel(*scan->m_pTree, [&](int id) { return id == item; });
            ASSERT_EQ(one.size(), 1u);
            const SaveFolderJob& job = one[0];
            RecordingSink listing;
            BusyFlag() = true;
            FolderScanThreadProc(*scan, item, listing);
            SaveOptions o;
            o.type = kSaveArchive;
            o.destination = TempDir() + "/";
            BusyFlag() = true;
            const SaveCounts counts = RunSaveWalk(*scan->m_pReader, {job}, o, scan->WorkFolder(), {});
            std::size_t written = 0;
            for (const auto& e : fs::recursive_directory_iterator(o.destination)) {
                if (!e.is_regular_file()) continue;
                ++written;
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
    EXPECT_EQ(RunCommand("/usr/bin/python3 '" + script + "' '" + all + "'", &out), 0) << out;
    EXPECT_NE(out.find("bad 0\n"), std::string::npos) << out;
    BusyFlag() = true;
}

}  // namespace
}  // namespace qt
