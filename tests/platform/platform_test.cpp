#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "platform/workfolder.h"
#include "test_support.h"

namespace qt {
namespace {

TEST(ByteView, ReadsLittleEndianAndRefusesReadsPastTheEnd) {
    const Bytes b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    ByteView v(b);
    EXPECT_EQ(v.U16(0), 0x0201);
    EXPECT_EQ(v.U32(1), 0x05040302u);
    EXPECT_EQ(v.U64(1), 0x0908070605040302ull);
    EXPECT_THROW(v.U64(2), PstFormatError);
    EXPECT_THROW(v.Sub(5, ~0ull), PstFormatError);  // would wrap if added naively
    EXPECT_THROW(v.U8(9), PstFormatError);
    EXPECT_TRUE(v.Sub(9, 0).empty());
    EXPECT_FALSE(FitsWithin(~0ull - 3, 8, ~0ull));
    EXPECT_TRUE(FitsWithin(8, 8, 16));
}

TEST(Text, ConvertsCodePagesAndReplacesInvalidBytes) {
    EXPECT_EQ(CodePageToUtf16("\xE4\x80", 1252), u"\u00E4\u20AC");
    EXPECT_EQ(CodePageToUtf16("\x82\xA0", 932), u"\u3042");
    EXPECT_EQ(CodePageToUtf16("a\xFF" "b", 65001), u"a\uFFFDb");
    EXPECT_EQ(Utf16ToUtf8(u"\u00E4\U0001F600"), "\xC3\xA4\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToCodePage(u"\u00E4\u3042", 1252), "\xE4?");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    const std::uint8_t le[] = {'h', 0, 'i', 0, 'x'};
    EXPECT_EQ(Utf16FromLe(le, sizeof le), u"hi");
}

TEST(FileTime, ConvertsToLocalTimeWithTheOffsetInForceAtThatDate) {
    // TZ is pinned to Europe/Berlin by the test runner.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const std::uint64_t winter = UnixToFileTime(1704110400);  // 2024-01-01 12:00 UTC
    const std::uint64_t summer = UnixToFileTime(1719835200);  // 2024-07-01 12:00 UTC
    EXPECT_EQ(FileTimeToLocal(winter)->tm_hour, 13);
    EXPECT_EQ(FileTimeToLocal(summer)->tm_hour, 14);
    EXPECT_EQ(FileTimeToUtc(summer)->tm_hour, 12);
}

TEST(PlatformFile, OpensReadOnlyLocksAndReadsShortAtTheEnd) {
    std::string path = test::TempDir() + "/f.bin";
    std::ofstream(path) << "0123456789";
    PlatformFile a, b;
    ASSERT_TRUE(a.OpenReadOnly(path));
    EXPECT_FALSE(b.OpenReadOnly(path));  // held by the first one
    char buf[8] = {};
    EXPECT_EQ(a.ReadAt(6, buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(a.ReadAt(100, buf, 8), 0u);
    EXPECT_THROW(a.ReadExact(8, buf, 4), PstFormatError);
    EXPECT_THROW(a.WriteAt(0, "x", 1), FileError);
    a.Close();
    EXPECT_TRUE(b.OpenReadOnly(path));
    EXPECT_FALSE(a.OpenReadOnly(test::TempDir()));  // a folder is not a PST file
    EXPECT_FALSE(a.OpenReadOnly(path + ".missing"));
}

TEST(WorkFolder, IsPrivateAndEmptiedWithoutFollowingLinks) {
    std::string base = test::TempDir();
    std::string folder = GetWorkFolder(base);
    ASSERT_EQ(folder, base + "/QuendaPSTVoVevuTmpv17/run-" + std::to_string(::getpid()) + "/");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    PlatformFile work;
    ASSERT_TRUE(work.CreateReadWrite(folder + kStandardWorkFile));
    work.WriteAt(24, "abc", 3);
    EXPECT_EQ(work.Length(), 27u);
    std::string outside = base + "/keep.txt";
    std::ofstream(outside) << "keep";
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "link").c_str()), 0);
    EmptyWorkFolder(folder);
    EXPECT_NE(::access((folder + kStandardWorkFile).c_str(), F_OK), 0);
    EXPECT_EQ(::access(outside.c_str(), F_OK), 0);
    RemoveWorkFolder(folder);
    // A link planted in place of the folder is refused.
    std::string other = test::TempDir();
    ASSERT_EQ(::symlink(base.c_str(), (other + "/QuendaPSTVoVevuTmpv17").c_str()), 0);
    EXPECT_EQ(GetWorkFolder(other), "");
}

}  // namespace
}  // namespace qt
