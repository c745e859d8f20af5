// The Open command's checks and preparation: the refusals, the reset and the
// start lines, and the settings captured when the recovery starts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "app/core/app_core.h"
#include "app/core/recovery_driver.h"
#include "driver_support.h"
#include "recording_sink.h"

namespace qt {
namespace {

using namespace qt::test;

// The single app object is reused across the cases, which is harmless because each case sets path,
// mode and encoding again. An empty refusal means the start is accepted: mode 3 is refused only
// with encodings 2 and 3, and a missing or empty path is refused in every mode.
TEST(RecoveryStart, CheckRefusesMissingFilesAndDeepModeWithStrongEncodings) {
    const std::string dir = TempDir();
    const std::string file = dir + "/a.pst";
    std::fclose(std::fopen(file.c_str(), "wb"));
    struct Case {
        std::string path;
        int mode, encoding;
        const char16_t* refusal;
    };
    // The missing file with mode 3 and encoding 2 expects the path refusal rather than the
    // encryption one, so the path check wins when both would apply.
    const Case cases[] = {
        {file, 1, 1, u""},
        {file, 2, 2, u""},
        {file, 1, 3, u""},
        {file, 3, 0, u""},
        {file, 3, 1, u""},
        {file, 3, 2, kDeepHighEncryptionText},
        {file, 3, 3, kDeepDeflectEncryptionText},
        {dir + "/gone.pst", 1, 1, kInvalidPstPathText},
        {dir + "/gone.pst", 3, 2, kInvalidPstPathText},
        {"", 1, 1, kInvalidPstPathText},
    };
    CQuillmendAppCore app;
    for (const Case& c : cases) {
        app.m_strPstFilePath = Utf8ToUtf16(c.path);
        app.m_nRecoveryMode = c.mode;
        app.m_nEncryptionType = c.encoding;
        // The streamed path, mode and encoding name the failing case in the gtest output.
        EXPECT_EQ(CheckRecoveryStart(app), c.refusal) << c.path << " " << c.mode << " " << c.encoding;
    }
}

// The result depends on the process time zone. The format is abbreviated month, day and year, then
// a 12-hour time with dashes and an AM or PM suffix in brackets.
TEST(RecoveryStart, TimeTextUsesTheLogFormat) {
    // 2024-03-05 14:07:09 UTC is 15:07:09 in Berlin (the tests' zone).
    EXPECT_EQ(RecoveryTimeText(1709647629), u"Mar-05-2024(03-07-09-PM)");
}

// BeginRecovery must close the previous scan's reader, clear stale work folders, emit the start
// events in a fixed order and copy the app's settings into the new scan, so that later edits to
// the app have no effect on it.
TEST(RecoveryStart, BeginCapturesTheSettingsAndLaterChangesDoNotReachTheScan) {
    const fx::Variant v = fx::kAllVariants[1];  // ANSI, permutation
    fx::PstBuilder b(v.layout, v.encoding);
    b.AddMessage(b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox"), fx::MessageData{});
    const std::string path = WriteStore(b);

    CQuillmendAppCore app;
    app.m_strPstFilePath = Utf8ToUtf16(path);
    app.m_strTempFolderPath = Utf8ToUtf16(TempDir());
    app.m_nRecoveryMode = 1;
    app.m_nPstFileType = 1;
    app.m_nEncryptionType = 1;
    app.m_bSupportNonEnglish = 1;
    // These values must turn up unchanged on the new reader, which is checked further down.
    app.m_nExtraOption = 7;
    // A work folder left from before is emptied, and the folder an ended
    // run left beside it (its lock free) goes.
    const std::string stale = app.GetTempFolder() + "Tmp1.html";
    std::fclose(std::fopen(stale.c_str(), "wb"));
    // A finished run's folder holds an unlocked .lock file and a leftover file, and BeginRecovery
    // is expected to delete the whole folder.
    const std::string ended = Utf16ToUtf8(app.m_strTempFolderPath) + "/QuendaPSTVoVevuTmpv17/run-999991";
    ASSERT_EQ(::mkdir(ended.c_str(), 0700), 0);
    std::fclose(std::fopen((ended + "/.lock").c_str(), "wb"));
    std::fclose(std::fopen((ended + "/stdTmp.txt").c_str(), "wb"));

    // The previous scan's reader is opened on purpose, so that BeginRecovery has a live reader to
    // close.
    auto previous = ScanOf(path, v, 1);
    ASSERT_TRUE(previous->m_pReader);
    ASSERT_EQ(previous->m_pReader->OpenPstFile(path), 1);
    // The raw pointer is only printed if the check fails and is never dereferenced after
    // BeginRecovery.
    PstClass* oldReader = previous->m_pReader.get();
    RecordingSink sink;
    std::shared_ptr<ScanState> scan = BeginRecovery(app, previous, sink);
    EXPECT_FALSE(previous->m_pReader) << oldReader;  // closed and deleted
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    EXPECT_NE(access(ended.c_str(), F_OK), 0);

    // The exact sequence matters: the reset comes before the two log lines, and the timer starts
    // last, after the progress range is set.
    EXPECT_EQ(sink.Names(), (std::vector<std::string>{"reset", "tab 0", "caption", "log", "log", "progress-show",
                                                      "pos", "range", "timer-start"}));
    EXPECT_EQ(sink.captions, std::vector<std::u16string>{Utf8ToUtf16(path)});
    ASSERT_EQ(sink.log.size(), 2u);
    EXPECT_EQ(sink.LogUtf8()[0], path + " File is selected for recovery....");
    // "Mar-05-2024(03-07-09-PM)": A a letter, 9 a digit, P the AM or PM letter.
    const std::string prefix = "Quenda PST file Recovery process starts.  ";
    // The time line uses the current clock, so only its shape is checked. The length is asserted
    // first so that every index into line below stays in range.
    const std::string shape = "Aaa-99-9999(99-99-99-PM)";
    const std::string line = sink.LogUtf8()[1];
    ASSERT_EQ(line.size(), prefix.size() + shape.size()) << line;
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = line[prefix.size() + i], want = shape[i];
        const bool ok = want == 'A' ? std::isupper(static_cast<unsigned char>(c))
                        : want == 'a' ? std::islower(static_cast<unsigned char>(c))
                        : want == '9' ? std::isdigit(static_cast<unsigned char>(c))
                        : want == 'P' ? c == 'A' || c == 'P'
                                      : c == want;
        EXPECT_TRUE(ok) << line;
    }
    // The progress range upper bound is fixed at 1000 and does not depend on the file.
    EXPECT_EQ(sink.rangeUpper, 1000);

    ASSERT_TRUE(scan->m_pReader);
    // File type 1 gives the Pst32Class reader.
    EXPECT_NE(dynamic_cast<Pst32Class*>(scan->m_pReader.get()), nullptr);
    EXPECT_EQ(scan->m_pReader->m_nPstFileType, 1u);
    EXPECT_EQ(scan->m_pReader->m_nEncryptionType, 1u);
    EXPECT_EQ(scan->m_pReader->m_bSupportNonEnglish, 1u);
    EXPECT_EQ(scan->m_pReader->m_nExtraOption, 7u);

    // The dialogs may change the settings while the scan runs and after it:
    // the scan and its listing keep what they started with.
    app.m_nRecoveryMode = 3;
    // A path that does not exist would make the worker fail if it read the app instead of the
    // scan's own settings.
    app.m_nPstFileType = 2;
    app.m_strPstFilePath = u"/nowhere.pst";
    // The worker runs with the busy flag raised; the abort test below shows that the worker lowers
    // it when it ends.
    BusyFlag() = true;
    RecordingSink run;
    EXPECT_EQ(RunRecoveryWorker(*scan, run), 1);
    // The first log line names Standard mode, which is the mode captured at the start, not the 3
    // set above.
    EXPECT_EQ(run.log.front(), u"PST file recovery starts in Standard mode.");
    EXPECT_EQ(scan->Mode(), 1);
    EXPECT_EQ(scan->m_settings.m_strPstFilePath, path);
    BusyFlag() = true;
}

// Modes 1 to 3 run with the reader removed, and mode 4 keeps its reader but is not a known mode.
// Each run must return 0, end with the abort message and a final done-abort event, and leave the
// busy flag lowered.
TEST(RecoveryStart, AnUnknownLayoutOrModeAborts) {
    const fx::Variant v = fx::kAllVariants[3];
    fx::PstBuilder b(v.layout, v.encoding);
    const std::string path = WriteStore(b);
    for (int mode : {1, 2, 3, 4}) {
        auto scan = ScanOf(path, v, mode);
        if (mode != 4) scan->m_pReader.reset();  // as a layout other than 1 or 2 leaves it
        RecordingSink sink;
        BusyFlag() = true;
        EXPECT_EQ(RunRecoveryWorker(*scan, sink), 0) << mode;
        EXPECT_EQ(sink.messages.back(), kScanAbortedText);
        EXPECT_EQ(sink.Names().back(), "done-abort");
        EXPECT_FALSE(IsBusy());
    }
    BusyFlag() = true;
}

}  // namespace
}  // namespace qt
