// The file settings without widgets: the checks of OK in their order with
// what each step stores, and the layout and encoding detection on builder
// files of every layout and encoding, on damaged headers and on the corpus.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/core/file_settings.h"
#include "fixtures/pst_builder.h"
#include "fixtures/pst_variants.h"
#include "platform/bad_stretches.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/workfolder.h"
#include "storage/pst_class.h"
#include "test_support.h"

namespace qt {
namespace {

using namespace qt::fixtures;

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string BuildFile(const std::string& dir, Layout layout, Encoding encoding, const char* name) {
    PstBuilder b(layout, encoding);
    b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");
    std::string path = dir + "/" + name;
    b.BuildToFile(path);
    return path;
}

TEST(FileSettings, PstPathTestSearchesTheWholePathInAnyCase) {
    EXPECT_TRUE(ContainsPstNoCase(u"/x/archive.PST.bak"));
    EXPECT_TRUE(ContainsPstNoCase(u"/x.pSt/archive.ost"));
    EXPECT_TRUE(ContainsPstNoCase(u".pst"));
    EXPECT_FALSE(ContainsPstNoCase(u"/x/archive.ost"));
    EXPECT_FALSE(ContainsPstNoCase(u"/x/pst"));
    EXPECT_FALSE(ContainsPstNoCase(u""));
}

TEST(FileSettings, OkChecksInOrderAndStoresWhatEachPassedStepStores) {
    const std::string dir = test::TempDir();
    const std::u16string pst = Utf8ToUtf16(BuildFile(dir, Layout::Unicode, Encoding::None, "good.pst"));
    std::ofstream(dir + "/archive.PST.bak") << "x";
    std::ofstream(dir + "/archive.ost") << "x";
    std::filesystem::create_directory(dir + "/folder.pst");
    const std::u16string temp = Utf8ToUtf16(dir + "/");
    const std::string blocked = test::TempDir();
    std::ofstream(blocked + "/QuendaPSTVoVevuTmpv17") << "x";
    const std::u16string untouched = u"(untouched)";

    struct Case {
        const char* name;
        std::u16string pstPath, tempPath;
        int mode, layout, encryption;
        bool autoDetect;
        std::vector<std::u16string> messages;
        bool accepted;
        bool storesPath, storesTemp, storesDetails, storesNonEnglish;
    } cases[] = {
        {"ost file", Utf8ToUtf16(dir + "/archive.ost"), temp, 0, 0, 0, true,
         {kMsgInvalidPstPath}, false, false, false, false, false},
        {"missing file", Utf8ToUtf16(dir + "/missing.pst"), temp, 0, 0, 0, true,
         {kMsgInvalidPstPath}, false, false, false, false, false},
        {"folder named .pst", Utf8ToUtf16(dir + "/folder.pst"), temp, 0, 0, 0, true,
         {kMsgPstIsFolder}, false, false, false, false, false},
        {"folder", Utf8ToUtf16(dir), temp, 0, 0, 0, true, {kMsgPstIsFolder}, false, false, false, false, false},
        {"missing temp folder", pst, Utf8ToUtf16(dir + "/gone/"), 1, 1, 2, true,
         {kMsgInvalidTempPath}, false, true, false, false, false},
        {"a file where the work folder goes", pst, Utf8ToUtf16(blocked), 1, 1, 2, true,
         {WorkFolderNotMadeText(Utf8ToUtf16(blocked + "/QuendaPSTVoVevuTmpv17"))}, false, true, false, false, false},
        {"deep with high encryption", pst, temp, 2, 1, 1, true,
         {kMsgDeepHighEncryption}, false, true, true, true, false},
        {"manual details, deep with high encryption", pst, temp, 2, 0, 1, false,
         {kMsgCheckFileDetails, kMsgDeepHighEncryption}, false, true, true, true, false},
        {"manual details", pst, temp, 1, 1, 3, false,
         {kMsgCheckFileDetails}, true, true, true, true, true},
        {"detected details", pst, temp, 2, 1, 2, true, {}, true, true, true, true, true},
        {".PST inside the name", Utf8ToUtf16(dir + "/archive.PST.bak"), temp, 0, 0, 0, true,
         {}, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQuillmendAppCore app;
        app.m_strPstFilePath = untouched;
        app.m_strTempFolderPath = untouched;
        app.m_nRecoveryMode = app.m_nPstFileType = app.m_nEncryptionType = -7;
        app.m_bHandleAlignmentErrors = app.m_bSupportNonEnglish = -7;

        FileSettingsChoice choice;
        choice.pstPath = c.pstPath;
        choice.tempPath = c.tempPath;
        choice.modeIndex = c.mode;
        choice.layoutIndex = c.layout;
        choice.encryptionIndex = c.encryption;
        choice.autoDetect = c.autoDetect;
        choice.handleAlignment = true;
        choice.supportNonEnglish = false;
        OkOutcome out = ApplyFileSettings(choice, app);

        EXPECT_EQ(out.messages, c.messages);
        EXPECT_EQ(out.accepted, c.accepted);
        EXPECT_EQ(app.m_strPstFilePath, c.storesPath ? c.pstPath : untouched);
        EXPECT_EQ(app.m_strTempFolderPath, c.storesTemp ? c.tempPath : untouched);
        EXPECT_EQ(app.m_nRecoveryMode, c.storesTemp ? kRecoveryModeValues[c.mode] : -7);
        EXPECT_EQ(app.m_bHandleAlignmentErrors, c.storesTemp ? 1 : -7);
        EXPECT_EQ(app.m_nPstFileType, c.storesDetails ? kPstFileTypeValues[c.layout] : -7);
        EXPECT_EQ(app.m_nEncryptionType, c.storesDetails ? kEncryptionValues[c.encryption] : -7);
        EXPECT_EQ(app.m_bSupportNonEnglish, c.storesNonEnglish ? 0 : -7);
    }
}

class DetectionOnBuilderFiles : public ::testing::TestWithParam<Variant> {};

TEST_P(DetectionOnBuilderFiles, FillsLayoutAndEncodingFromTheHeader) {
    const Variant v = GetParam();
    const std::string path = BuildFile(test::TempDir(), v.layout, v.encoding, "store.pst");
    CQuillmendAppCore app;
    DetectionOutcome out = DetectFileSettings(Utf8ToUtf16(path), app);

    const bool ansi = v.layout == Layout::Ansi;
    const int crypt = v.layout == Layout::Unicode4k ? 3 : static_cast<int>(v.encoding);
    EXPECT_EQ(out.failed, 0);
    EXPECT_EQ(out.message, u"");
    EXPECT_EQ(out.layoutIndex, ansi ? 0 : 1);
    EXPECT_EQ(app.m_nPstFileType, ansi ? 1 : 2);
    EXPECT_EQ(app.m_nEncryptionType, crypt);
    // Combo order: Compressible, High, No, Deflect.
    const int index[] = {2, 0, 1, 3};
    EXPECT_EQ(out.encryptionIndex, index[crypt]);

    // The detection's reader has let the file go.
    PstClass again;
    EXPECT_EQ(again.OpenPstFile(path), 1);
}

INSTANTIATE_TEST_SUITE_P(Variants, DetectionOnBuilderFiles, ::testing::ValuesIn(kAllVariants),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileSettingsDetection, ReportsTheFirstFailingStepAndLeavesTheCombosAsItSays) {
    const std::string dir = test::TempDir();
    const std::string good = BuildFile(dir, Layout::Unicode, Encoding::Permute, "good.pst");
    Bytes unicode = test::ReadWholeFile(good);
    ASSERT_GT(unicode.size(), 0x5000u);

    std::ofstream(dir + "/archive.ost") << "x";
    std::filesystem::create_directory(dir + "/folder.pst");
    WriteBytes(dir + "/zeros.pst", Bytes(0x5000, 0));
    // Magic and a Unicode version, but the map pages stand 16 bytes further
    // on than the header says: the layout cannot be told.
    Bytes odd(0x5000, 0);
    odd[0] = '!', odd[1] = 'B', odd[2] = 'D', odd[3] = 'N', odd[10] = 23;
    odd[0x4600] = odd[0x4601] = 0x84;
    odd[0x4800] = odd[0x4801] = 0x83;
    WriteBytes(dir + "/version.pst", odd);
    Bytes crypt = unicode;
    crypt[513] = 7;  // bCryptMethod
    WriteBytes(dir + "/crypt.pst", crypt);
    PstClass holder;  // holds good.pst open, as another program would
    ASSERT_EQ(holder.OpenPstFile(good), 1);

    struct Case {
        std::string file;
        std::u16string message;
        int layoutIndex, encryptionIndex, storedType, storedCrypt;
    } cases[] = {
        {"archive.ost", kMsgInvalidPstPath, -1, -1, -7, -7},
        {"missing.pst", kMsgInvalidPstPath, -1, -1, -7, -7},
        {"folder.pst", kMsgPstIsFolder, -1, -1, -7, -7},
        {"", kMsgPstIsFolder, -1, -1, -7, -7},
        {"good.pst", kMsgFileInUse, -1, -1, -7, -7},
        {"zeros.pst", kMsgNoFileInformation, -1, -1, -7, -7},
        {"version.pst", kMsgNoFileVersion, 0, -1, -7, -7},
        {"crypt.pst", kMsgNoEncryption, 1, 2, 2, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CQuillmendAppCore app;
        app.m_nPstFileType = app.m_nEncryptionType = -7;
        DetectionOutcome out = DetectFileSettings(Utf8ToUtf16(dir + "/" + c.file), app);
        EXPECT_EQ(out.failed, 1);
        EXPECT_EQ(out.message, c.message);
        EXPECT_EQ(out.layoutIndex, c.layoutIndex);
        EXPECT_EQ(out.encryptionIndex, c.encryptionIndex);
        EXPECT_EQ(app.m_nPstFileType, c.storedType);
        EXPECT_EQ(app.m_nEncryptionType, c.storedCrypt);
    }
}

// A file whose device goes while its layout is looked for (reads from the
// map pages on fail with ENXIO), and the same file picked again in the run,
// when even its header no longer reads: the box names the reason, not a
// header or version that could not be told.
TEST(FileSettingsDetection, AFileThatIsGoneIsToldSo) {
    const std::string dir = test::TempDir();
    const std::string path = BuildFile(dir, Layout::Unicode, Encoding::Permute, "gone.pst");
    SetReadFaults([path](const std::string& opened, std::uint64_t offset, std::size_t n) {
        return opened == path && offset + n > 0x4000 ? ENXIO : 0;
    });
    const std::u16string gone = Utf8ToUtf16(FileGoneText(std::strerror(ENXIO)));
    for (const char* pick : {"first", "again"}) {
        SCOPED_TRACE(pick);
        CQuillmendAppCore app;
        app.m_nPstFileType = app.m_nEncryptionType = -7;
        const DetectionOutcome out = DetectFileSettings(Utf8ToUtf16(path), app);
        EXPECT_EQ(out.failed, 1);
        EXPECT_EQ(out.message, gone);
        EXPECT_EQ(app.m_nPstFileType, -7);
        EXPECT_EQ(app.m_nEncryptionType, -7);
    }
    SetReadFaults(nullptr);
}

// Root reads any file whatever its mode: this thread gives up that override
// for a while (its effective capabilities only; the permitted ones bring it
// back), so that a file of mode 000 is unreadable as for any other user.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_changed = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~WithoutReadOverride() {
        if (m_changed) ::syscall(SYS_capset, &m_header, m_saved);
    }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

TEST(FileSettings, AFileTheUserMayNotReadIsToldSoByTheDetectionAndOk) {
    const std::string dir = test::TempDir();
    const std::string path = BuildFile(dir, Layout::Unicode, Encoding::None, "mode000.pst");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    WithoutReadOverride asAnotherUser;
    const int fd = OpenRegularFileReadOnly(path);
    if (fd >= 0) {
        ::close(fd);
        GTEST_SKIP() << "the file stays readable here";
    }

    CQuillmendAppCore app;
    app.m_nPstFileType = -7;
    DetectionOutcome detected = DetectFileSettings(Utf8ToUtf16(path), app);
    EXPECT_EQ(detected.failed, 1);
    EXPECT_EQ(detected.message, kMsgNoReadPermission);
    EXPECT_EQ(app.m_nPstFileType, -7);

    FileSettingsChoice choice;
    choice.pstPath = Utf8ToUtf16(path);
    choice.tempPath = Utf8ToUtf16(dir);
    OkOutcome ok = ApplyFileSettings(choice, app);
    EXPECT_EQ(ok.messages, std::vector<std::u16string>{kMsgNoReadPermission});
    EXPECT_FALSE(ok.accepted);
}

// Runs with TMPDIR set for the test.
struct TmpdirGuard : test::EnvVar {
    explicit TmpdirGuard(const std::string& value) : EnvVar("TMPDIR", value.c_str()) {}
};

TEST(FileSettings, TheTemporaryFolderStartsAtTheUsersOwnAndOkRefusesAWorkFolderOfAnotherUser) {
    const std::string tmp = test::TempDir();
    TmpdirGuard tmpdir(tmp);
    const std::string own = tmp + "/quenda-tessaloom-" + std::to_string(::getuid());
    EXPECT_EQ(SystemTempPath(), Utf8ToUtf16(own + "/"));
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::u16string pst = Utf8ToUtf16(BuildFile(test::TempDir(), Layout::Unicode, Encoding::None, "a.pst"));
    auto ok = [&](const std::string& temp) {
        CQuillmendAppCore app;
        FileSettingsChoice choice;
        choice.pstPath = pst;
        choice.tempPath = Utf8ToUtf16(temp);
        OkOutcome out = ApplyFileSettings(choice, app);
        EXPECT_EQ(out.accepted, out.messages.empty());
        EXPECT_EQ(app.m_strTempFolderPath, out.accepted ? Utf8ToUtf16(temp) : u"");
        return out.messages;
    };
    EXPECT_EQ(ok(own + "/"), std::vector<std::u16string>{});

    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const uid_t other = 65534;
    // A shared temporary folder (sticky, as /tmp) whose work folder another
    // user made first.
    const std::string chosen = test::TempDir();
    ASSERT_EQ(::chmod(chosen.c_str(), 01777), 0);
    const std::string theirs = chosen + "/QuendaPSTVoVevuTmpv17";
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    EXPECT_EQ(ok(chosen), std::vector<std::u16string>{WorkFolderOfOtherUserText(Utf8ToUtf16(theirs))});
    EXPECT_EQ(ok(chosen + "/"), std::vector<std::u16string>{WorkFolderOfOtherUserText(Utf8ToUtf16(theirs))});

    // The user's own folder, taken by another user before the first start:
    // the dialog shows the folder of ours that stands in for it, where the
    // work files go, and OK takes it, as it takes the fixed name.
    const std::string tmp2 = test::TempDir();
    TmpdirGuard tmpdir2(tmp2);
    const std::string taken = tmp2 + "/quenda-tessaloom-" + std::to_string(::getuid());
    ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
    ASSERT_EQ(::chown(taken.c_str(), other, other), 0);
    const std::string standIn = Utf16ToUtf8(SystemTempPath());
    EXPECT_EQ(standIn.rfind(taken + "-", 0), 0u) << standIn;
    struct stat made {};
    ASSERT_EQ(::lstat(standIn.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    EXPECT_EQ(ok(standIn), std::vector<std::u16string>{});
    EXPECT_EQ(ok(taken + "/"), std::vector<std::u16string>{});
    EXPECT_TRUE(std::filesystem::exists(standIn + "QuendaPSTVoVevuTmpv17"));
    EXPECT_TRUE(std::filesystem::is_empty(taken));
    ReleaseAllWorkFolders();
    EXPECT_FALSE(std::filesystem::exists(standIn));
}

// What OK says for a temporary folder that is there but cannot hold the work
// folder safely, by the folder it names.
std::vector<std::u16string> OkMessagesFor(const std::u16string& temp, const std::u16string& pst) {
    CQuillmendAppCore app;
    FileSettingsChoice choice;
    choice.pstPath = pst;
    choice.tempPath = temp;
    OkOutcome out = ApplyFileSettings(choice, app);
    EXPECT_EQ(out.accepted, out.messages.empty());
    EXPECT_EQ(app.m_strTempFolderPath, out.accepted ? temp : u"");
    return out.messages;
}

TEST(FileSettings, OkNamesTheUsersOwnFolderWhenItCannotBeMade) {
    const std::u16string pst = Utf8ToUtf16(BuildFile(test::TempDir(), Layout::Unicode, Encoding::None, "a.pst"));
    const std::string own = "/quenda-tessaloom-" + std::to_string(::getuid());

    // $TMPDIR names a folder that is not there.
    const std::string missing = test::TempDir() + "/gone";
    {
        TmpdirGuard tmpdir(missing);
        const std::u16string shown = SystemTempPath();
        EXPECT_EQ(shown, Utf8ToUtf16(missing + own + "/"));
        const std::vector<std::u16string> named{WorkFolderNotMadeText(Utf8ToUtf16(missing + own))};
        EXPECT_EQ(OkMessagesFor(shown, pst), named);
        EXPECT_EQ(OkMessagesFor(Utf8ToUtf16(missing + own), pst), named);
    }
    // Any other missing folder keeps the general message.
    EXPECT_EQ(OkMessagesFor(Utf8ToUtf16(missing + own + "x/"), pst), std::vector<std::u16string>{kMsgInvalidTempPath});
}

TEST(FileSettings, OkRefusesATemporaryFolderOtherUsersMayChange) {
    const std::u16string pst = Utf8ToUtf16(BuildFile(test::TempDir(), Layout::Unicode, Encoding::None, "a.pst"));
    struct Case {
        mode_t mode;
        bool refused;
    } cases[] = {
        {0777, true}, {0770, true}, {0757, true}, {0775, true}, {0755, false}, {0700, false},
        {01777, false}, {01770, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        const std::string chosen = test::TempDir();
        ASSERT_EQ(::chmod(chosen.c_str(), c.mode), 0);
        const std::vector<std::u16string> named{TempFolderOpenToOthersText(Utf8ToUtf16(chosen))};
        EXPECT_EQ(OkMessagesFor(Utf8ToUtf16(chosen), pst), c.refused ? named : std::vector<std::u16string>{});
        EXPECT_EQ(OkMessagesFor(Utf8ToUtf16(chosen + "/"), pst), c.refused ? named : std::vector<std::u16string>{});
        // Nothing is made in a refused folder.
        EXPECT_EQ(std::filesystem::exists(chosen + "/QuendaPSTVoVevuTmpv17"), !c.refused);

        // Reached through a link, the folder it leads to is judged and named.
        const std::string link = test::TempDir() + "/link";
        ASSERT_EQ(::symlink(chosen.c_str(), link.c_str()), 0);
        EXPECT_EQ(OkMessagesFor(Utf8ToUtf16(link), pst), c.refused ? named : std::vector<std::u16string>{});

        // The user's own folder is made in $TMPDIR: a $TMPDIR open to others
        // is named, and the own folder is not made in it.
        TmpdirGuard tmpdir(chosen);
        const std::string own = chosen + "/quenda-tessaloom-" + std::to_string(::getuid());
        EXPECT_EQ(SystemTempPath(), Utf8ToUtf16(own + "/"));
        EXPECT_EQ(OkMessagesFor(SystemTempPath(), pst), c.refused ? named : std::vector<std::u16string>{});
        EXPECT_EQ(std::filesystem::exists(own), !c.refused);
    }
}

// Every folder on the path to the work folder, links resolved, must belong to
// root or to us and be closed to other writers unless it is sticky: the
// owner of a sticky folder can still rename what is in it.
TEST(FileSettings, OkTakesATemporaryFolderOnlyWhenNoFolderOnItsPathIsAnotherUsers) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    const std::u16string pst = Utf8ToUtf16(BuildFile(test::TempDir(), Layout::Unicode, Encoding::None, "a.pst"));
    enum class Owner { kUs, kOther };
    enum class Reached { kDirectly, kAsParent, kThroughLink };
    enum class Verdict { kTaken, kOpen, kTheirs };
    struct Case {
        Owner owner;
        mode_t mode;
        Verdict verdict;
    } cases[] = {
        {Owner::kUs, 0700, Verdict::kTaken},      {Owner::kUs, 0755, Verdict::kTaken},
        {Owner::kUs, 0777, Verdict::kOpen},       {Owner::kUs, 01777, Verdict::kTaken},
        {Owner::kOther, 0700, Verdict::kTheirs},  {Owner::kOther, 0755, Verdict::kTheirs},
        {Owner::kOther, 0777, Verdict::kOpen},    {Owner::kOther, 01777, Verdict::kTheirs},
    };
    for (const Case& c : cases) {
        for (Reached reached : {Reached::kDirectly, Reached::kAsParent, Reached::kThroughLink}) {
            SCOPED_TRACE(testing::Message() << (c.owner == Owner::kUs ? "ours " : "theirs ") << std::oct << c.mode
                                            << " reached " << static_cast<int>(reached));
            const std::string folder = test::TempDir();
            std::string chosen = folder;
            if (reached == Reached::kAsParent) {
                chosen = folder + "/mine";
                ASSERT_EQ(::mkdir(chosen.c_str(), 0700), 0);
            } else if (reached == Reached::kThroughLink) {
                chosen = test::TempDir() + "/link";
                ASSERT_EQ(::symlink(folder.c_str(), chosen.c_str()), 0);
            }
            ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
            if (c.owner == Owner::kOther) {
                ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
            }
            const std::u16string named = Utf8ToUtf16(folder);
            std::vector<std::u16string> expected;
            if (c.verdict == Verdict::kOpen) expected.push_back(TempFolderOpenToOthersText(named));
            if (c.verdict == Verdict::kTheirs) expected.push_back(TempFolderOfOtherUserText(named));
            EXPECT_EQ(OkMessagesFor(Utf8ToUtf16(chosen), pst), expected);
            EXPECT_EQ(std::filesystem::exists(chosen + "/QuendaPSTVoVevuTmpv17"), c.verdict == Verdict::kTaken);
            // The user's own folder in such a $TMPDIR: the same verdict.
            TmpdirGuard tmpdir(chosen);
            EXPECT_EQ(OkMessagesFor(SystemTempPath(), pst), expected);
            EXPECT_EQ(std::filesystem::exists(chosen + "/quenda-tessaloom-0"), c.verdict == Verdict::kTaken);
        }
    }
    // Root's sticky folder, as /tmp is, is taken.
    const std::string sticky = test::TempDir();
    ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
    EXPECT_EQ(OkMessagesFor(Utf8ToUtf16(sticky), pst), std::vector<std::u16string>{});

    // A link on the path is judged by its owner as a folder is: in a shared
    // sticky folder (a group's project folder, or /tmp) another user's link
    // to a private folder of ours could be pointed elsewhere at any time.
    for (mode_t mode : {01770, 01777}) {
        for (Owner owner : {Owner::kUs, Owner::kOther}) {
            SCOPED_TRACE(testing::Message() << "link " << (owner == Owner::kUs ? "ours" : "theirs") << " in "
                                            << std::oct << mode);
            const std::string shared = test::TempDir();
            ASSERT_EQ(::chmod(shared.c_str(), mode), 0);
            const std::string mine = test::TempDir();
            const std::string link = shared + "/scratch";
            ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
            if (owner == Owner::kOther) {
                ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
            }
            const std::vector<std::u16string> expected =
                owner == Owner::kUs ? std::vector<std::u16string>{}
                                    : std::vector<std::u16string>{TempFolderLinkOfOtherUserText(Utf8ToUtf16(link))};
            EXPECT_EQ(OkMessagesFor(Utf8ToUtf16(link), pst), expected);
            EXPECT_EQ(OkMessagesFor(Utf8ToUtf16(link + "/"), pst), expected);
            EXPECT_EQ(std::filesystem::exists(mine + "/QuendaPSTVoVevuTmpv17"), owner == Owner::kUs);
            // The same link as $TMPDIR.
            TmpdirGuard tmpdir(link);
            EXPECT_EQ(OkMessagesFor(SystemTempPath(), pst), expected);
        }
    }
}

TEST(FileSettingsDetection, AgreesWithTheCorpusManifest) {
    auto files = test::CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        CQuillmendAppCore app;
        DetectionOutcome out = DetectFileSettings(Utf8ToUtf16(f.path), app);
        if (!ContainsPstNoCase(Utf8ToUtf16(f.path))) {  // the .ost samples
            EXPECT_EQ(out.message, kMsgInvalidPstPath);
            continue;
        }
        ASSERT_EQ(out.failed, 0) << std::string(out.message.begin(), out.message.end());
        EXPECT_EQ(app.m_nPstFileType, f.layout == "ANSI" ? 1 : 2);
        EXPECT_EQ(app.m_nEncryptionType, f.layout == "Unicode4K" ? 3 : f.cryptMethod);
    }
}

}  // namespace
}  // namespace qt
