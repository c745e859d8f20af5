/*
 * Exercises the platform layer: bounded little-endian byte reads, code-page and charset
 * conversion, path bytes round-tripping through UTF-16, address parsing, local-time conversion,
 * exclusive read-only opening, private unique entries and the per-process work folder. Tests that
 * change process-wide settings either save and restore them or make the change inside InChild, so
 * the parent keeps its own. OpenFolderForChild and InChild work as a pair: when run as root, the
 * folder is first handed to nobody so the child can make entries in it, and the parent then lists
 * what was left with Entries.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "platform/bytes.h"
#include "platform/file.h"
#include "platform/filetime.h"
#include "platform/text.h"
#include "platform/workfolder.h"
#include "test_support.h"

namespace qt {
namespace {

// Bytes are read lowest first: U32 at offset 1 takes 02 03 04 05 and gives 0x05040302. U64(2)
// would need indexes 2 to 9, but the last index is 8, so it throws. U8(9) is one past the end, yet
// Sub(9, 0) at the very end is allowed and empty.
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
    // (~0 - 3) + 8 overflows 64 bits, so FitsWithin must refuse it rather than compare a wrapped
    // sum; 8 + 8 reaches the limit 16 exactly, which still fits.
    EXPECT_FALSE(FitsWithin(~0ull - 3, 8, ~0ull));
    EXPECT_TRUE(FitsWithin(8, 8, 16));
}

// An invalid byte under 65001 becomes U+FFFD instead of ending the text, and a character the
// target page lacks (U+3042 in 1252) is written as '?'.
TEST(Text, ConvertsCodePagesAndReplacesInvalidBytes) {
    EXPECT_EQ(CodePageToUtf16("\xE4\x80", 1252), u"\u00E4\u20AC");
    EXPECT_EQ(CodePageToUtf16("\x82\xA0", 932), u"\u3042");
    EXPECT_EQ(CodePageToUtf16("a\xFF" "b", 65001), u"a\uFFFDb");
    EXPECT_EQ(Utf16ToUtf8(u"\u00E4\U0001F600"), "\xC3\xA4\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16ToCodePage(u"\u00E4\u3042", 1252), "\xE4?");
    // A lone high surrogate has no UTF-8 form, so it comes out as the three bytes of U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    const std::uint8_t le[] = {'h', 0, 'i', 0, 'x'};
    // Pairs are read low byte first; the odd fifth byte 'x' is dropped, so five bytes give two
    // characters.
    EXPECT_EQ(Utf16FromLe(le, sizeof le), u"hi");
}

TEST(Text, FileNamesKeepTheirBytesThroughUtf16AndShowInvalidOnesAsReplacements) {
    struct Case {
        std::string bytes;
        std::u16string shown;  // Utf16ToUtf8 of the UTF-16 text, read back
    } cases[] = {
        {"/x/caf\xE9.pst", u"/x/caf\uFFFD.pst"},                  // Latin-1
        {"/x/caf\xC3\xA9.pst", u"/x/caf\u00E9.pst"},             // UTF-8 stays text
        {"\xF0\x9F\x98\x80\xF0\x9F\x98", u"\U0001F600\uFFFD\uFFFD\uFFFD"},  // cut short
        {"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80", std::u16string(9, u'\uFFFD')},  // overlong, surrogate, too large
        {"\xFF\xFE" "a", u"\uFFFD\uFFFDa"},
    };
    // Path bytes must come back unchanged even when they are not valid UTF-8, while displaying
    // them gives one U+FFFD per bad byte; for example, the nine-byte overlong/surrogate/too-large
    // case gives nine replacements.
    for (const Case& c : cases) {
        const std::u16string text = PathToUtf16(c.bytes);
        EXPECT_EQ(Utf16ToPath(text), c.bytes) << c.bytes;
        EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), c.shown) << c.bytes;
    }
    // UTF-16 that did not come from a path is written as plain UTF-8.
    EXPECT_EQ(Utf16ToPath(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Text, UnknownOrWideCodePagesFallBackToTheDefaultCodePage) {
    // The default code page is process-wide, so it is saved here and restored at the end.
    const unsigned saved = AnsiCodePage();
    SetAnsiCodePage(1251);
    for (unsigned cp : {0u, 12345u, 1200u, 12000u}) {
        SCOPED_TRACE(cp);
        EXPECT_FALSE(IsEightBitCodePage(cp));
        // Page 0, an unknown number and the wide pages all decode 8-bit text in the default page
        // set above (1251).
        EXPECT_EQ(CodePageToUtf16("\xCF\xF0\xE8", cp), u"\u041F\u0440\u0438");
    }
    // A default code page that is no code page at all still gives text.
    SetAnsiCodePage(54321);
    EXPECT_EQ(CodePageToUtf16("a\xE9", 12345), u"a\u00E9");
    SetAnsiCodePage(saved);
}

// Stored 8-bit text that names no code page is read in the default code
// page, a MIME-only one as its script's Windows code page.
TEST(Text, DefaultTextCodePageIsACodePageOfStoredText) {
    const unsigned saved = AnsiCodePage();
    // Each pair is a setting and the page stored text is read in; 54321, known to no table here,
    // is used as it stands.
    for (const auto& [setting, text] : {std::pair{1251u, 1251u}, {50220u, 932u}, {50225u, 949u}, {52936u, 936u},
                                        {20127u, 1252u}, {54321u, 54321u}}) {
        SCOPED_TRACE(setting);
        SetAnsiCodePage(setting);
        EXPECT_EQ(DefaultTextCodePage(), text);
    }
    SetAnsiCodePage(50220);
    // Page 0 defers to DefaultTextCodePage, which for 50220 is 932 according to the table above.
    EXPECT_EQ(CodePageToUtf16("\x93\xfa\x96\x7b", 0), u"\u65E5\u672C");
    SetAnsiCodePage(saved);
}

TEST(Text, CodePageValuesNameTheCodePageOf8BitText) {
    struct Case {
        unsigned stored, text;
    };
    // Values with no 8-bit page of their own (0, 1200, 99999) map to 0.
    for (const Case c : {Case{932, 932}, Case{1251, 1251}, Case{50220, 932}, Case{50222, 932}, Case{51932, 932},
                         Case{20127, 1252}, Case{28591, 1252}, Case{28595, 1251}, Case{20866, 1251},
                         Case{51949, 949}, Case{52936, 936}, Case{65001, 65001}, Case{0, 0}, Case{1200, 0},
                         Case{99999, 0}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(TextCodePageOf(c.stored), c.text);
    }
}

TEST(Text, CharsetNamesReadBackAsTheirCodePage) {
    // Each label the writers put on 8-bit text converts that text back.
    // The stateful ones among them (their bytes shift between states) are
    // known as such, and Utf16ToCharset writes what the label reads.
    struct Case {
        unsigned page;
        std::u16string sample;
        bool stateful;
    } const cases[] = {
        {932, u"\u65E5\u672C\u8A9E", false}, {1251, u"\u041C\u043E\u0441\u043A\u0432\u0430", false},
        {1252, u"caf\u00E9 \u20AC", false},   {949, u"\uD55C\uAD6D\uC5B4", false},
        {936, u"\u4E2D\u6587", false},        {950, u"\u7E41\u9AD4", false},
        {1253, u"\u0395\u03BB\u03BB\u03AC\u03B4\u03B1", false},
        {51949, u"\uD55C\uAD6D\uC5B4", false}, {51936, u"\u4E2D\u6587", false},
        {20932, u"\u65E5\u672C\u8A9E", false}, {10000, u"caf\u00E9", false},
        {50220, u"\u65E5\u672C\u8A9E a", true}, {50221, u"\u65E5\u672C", true},
        {50225, u"\uD55C\uAD6D\uC5B4 a", true}, {52936, u"a \u4E2D\u6587", true},
        {65000, u"a+\u65E5\u672C", true},
    };
    // Text encoded by page number must decode under that page's charset name, and so must text
    // written by charset name. The stateful flag must agree whether it is asked for by number or
    // by name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string charset = CodePageCharsetName(c.page);
        const std::string bytes = Utf16ToCodePage(c.sample, c.page);
        EXPECT_EQ(CharsetToUtf16(bytes, charset), c.sample);
        EXPECT_EQ(CharsetToUtf16(Utf16ToCharset(c.sample, charset), charset), c.sample);
        EXPECT_EQ(IsStatefulCodePage(c.page), c.stateful);
        EXPECT_EQ(IsStatefulCharset(charset), c.stateful);
    }
    // HZ text closes its GB state, and opens with no switch to ASCII.
    EXPECT_EQ(Utf16ToCharset(u"\u4E2D a\u6587", "HZ-GB-2312"), "~{VP~} a~{ND~}");
    EXPECT_EQ(CodePageCharsetName(932), "Shift_JIS");
    EXPECT_EQ(CodePageCharsetName(28595), "ISO-8859-5");
    // An unknown charset name falls back to the default code page, so the result equals decoding
    // in AnsiCodePage directly.
    EXPECT_EQ(CharsetToUtf16("\xE9", "no-such-charset"), CodePageToUtf16("\xE9", AnsiCodePage()));
}

TEST(Text, EqualsAsciiNoCaseFoldsOnlyAsciiLetters) {
    struct Case {
        std::u16string_view a, b;
        bool equal;
    } const cases[] = {
        {u"SMTP", u"smtp", true},      {u"Bob@Example.COM", u"bob@example.com", true},
        {u"", u"", true},              {u"smtp", u"smtp ", false},
        {u"\u00C4", u"\u00E4", false}, {u"[", u"{", false},  // 0x5B and 0x7B differ by 32 too
    };
    // Only A–Z and a–z fold, and the lengths must match, so a trailing space makes two texts
    // unequal.
    for (const Case& c : cases) EXPECT_EQ(EqualsAsciiNoCase(c.a, c.b), c.equal) << Utf16ToUtf8(c.a);
}

TEST(Text, AddressOfTextTakesOnlyAnAddrSpec) {
    struct Case {
        std::u16string_view text;
        std::optional<std::u16string> address;
    } const cases[] = {
        {u"nobody@example.com", u"nobody@example.com"},
        {u"first.last+tag@mail.example.co.uk", u"first.last+tag@mail.example.co.uk"},
        {u"\"odd, name\"@example.com", u"\"odd, name\"@example.com"},
        {u"\"a\\\"b\"@example.com", u"\"a\\\"b\"@example.com"},
        {u"root@[192.0.2.1]", u"root@[192.0.2.1]"},
        {u"admin@localhost", u"admin@localhost"},
        {u"'one.off@example.net'", u"one.off@example.net"},  // a one-off's display name
        {u"", std::nullopt},
        {u"Doe, Jane", std::nullopt},
        {u"Jane <jane@example.com>", std::nullopt},
        {u"jane doe@example.com", std::nullopt},
        {u"@example.com", std::nullopt},
        {u"jane@", std::nullopt},
        {u".jane@example.com", std::nullopt},
        {u"ja..ne@example.com", std::nullopt},
        {u"jane@example..com", std::nullopt},
        {u"jane@-example.com", std::nullopt},
        {u"jane@example.com.", std::nullopt},
        {u"jane@exa_mple.com", std::nullopt},
        {u"\"open@example.com", std::nullopt},
        {u"j\u00E4ne@example.com", std::nullopt},
        {u"''", std::nullopt},
        {u"/O=EXCHANGELABS/OU=X/CN=JDOE", std::nullopt},
    };
    // An address comes back only when the whole text is one addr-spec. Quoted local parts and
    // bracketed literals are kept, and single quotes around the whole text are stripped. Display
    // names, angle brackets, empty parts, doubled or edge dots, labels with a leading hyphen or an
    // underscore, a trailing dot, and non-ASCII all give nullopt.
    for (const Case& c : cases) EXPECT_EQ(AddressOfText(c.text), c.address) << Utf16ToUtf8(c.text);
}

TEST(FileTime, ConvertsToLocalTimeWithTheOffsetInForceAtThatDate) {
    const test::TimeZone berlin("Europe/Berlin");
    const std::uint64_t winter = UnixToFileTime(1704110400);  // 2024-01-01 12:00 UTC
    const std::uint64_t summer = UnixToFileTime(1719835200);  // 2024-07-01 12:00 UTC
    // The offset used is the one in force on that date: Berlin is 12:00 + 1 in January and 12:00 +
    // 2 in July, while FileTimeToUtc ignores the zone.
    EXPECT_EQ(FileTimeToLocal(winter)->tm_hour, 13);
    EXPECT_EQ(FileTimeToLocal(summer)->tm_hour, 14);
    EXPECT_EQ(FileTimeToUtc(summer)->tm_hour, 12);
}

TEST(PlatformFile, OpensReadOnlyLocksAndReadsShortAtTheEnd) {
    std::string path = test::TempDir() + "/f.bin";
    std::ofstream(path) << "0123456789";
    PlatformFile a, b;
    ASSERT_TRUE(a.OpenReadOnly(path));
    EXPECT_FALSE(a.InUse());
    // While a holds the file, a second open fails and InUse tells that apart from other failures.
    EXPECT_FALSE(b.OpenReadOnly(path));  // held by the first one
    EXPECT_TRUE(b.InUse());
    EXPECT_EQ(FileInUseText(u"/x/a.pst"), u"/x/a.pst is in use by another process");
    char buf[8] = {};
    // ReadAt returns how many bytes it read: from offset 6 of the 10-byte file only 4 remain, and
    // at offset 100 there are none.
    EXPECT_EQ(a.ReadAt(6, buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(a.ReadAt(100, buf, 8), 0u);
    // ReadExact throws when fewer bytes exist than asked (8 + 4 > 10), and a read-only file
    // refuses writes.
    EXPECT_THROW(a.ReadExact(8, buf, 4), PstFormatError);
    EXPECT_THROW(a.WriteAt(0, "x", 1), FileError);
    a.Close();
    // Closing a releases its hold, so b's open now succeeds and clears InUse.
    EXPECT_TRUE(b.OpenReadOnly(path));
    EXPECT_FALSE(b.InUse());
    // Failures that have nothing to do with another holder leave InUse false.
    EXPECT_FALSE(a.OpenReadOnly(test::TempDir()));  // a folder is not a PST file
    EXPECT_FALSE(a.InUse());
    EXPECT_FALSE(a.OpenReadOnly(path + ".missing"));
    EXPECT_FALSE(a.InUse());
}

// The umask the state check after each test reads is the one in force.
TEST(TestSupport, ReadsTheUmaskWithoutSettingIt) {
    for (mode_t mask : {0u, 022u, 0477u, 0777u}) {
        const test::Umask umask(mask);
        // Every mask set, including 0 and 0777, reads back unchanged.
        EXPECT_EQ(test::CurrentUmask(), std::optional<mode_t>(mask)) << std::oct << mask;
    }
}

// Runs body in a child process and gives back what it returns. As root the
// child becomes nobody (whose folder the test makes the one to work in):
// root's rights would open a folder whatever its mode.
std::string InChild(const std::function<std::string()>& body) {
    return test::RunInChild([&]() -> std::string {
        // Groups are dropped first, then gid, then uid: once uid is nobody, the process could no
        // longer change the others.
        if (::getuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0))
            return body();
        // This text does not look like any result the callers accept, so a failed identity change
        // fails the test.
        return "cannot become nobody";
    });
}

// A fresh folder the child of InChild may make entries in, opened.
int OpenFolderForChild(std::string& path) {
    path = test::TempDir();
    if (::getuid() == 0) {
        // As root, the child runs as nobody and must own the folder to make entries in it.
        EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    // The descriptor is opened before InChild and used inside the body, so both processes refer to
    // the same folder.
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    // Names only, one level deep; "." and ".." are not listed.
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

// Under any umask, also one that takes the owner's own rights, the entry
// made is 0600 or 0700 and usable: the file written and read back, the folder
// listed and written in.
TEST(MakeUniqueEntryAt, MakesAPrivateUsableEntryUnderAnyUmask) {
    // Masks 0477 and 0777 remove the owner's own rights, so the entry's mode cannot depend on the
    // umask.
    for (mode_t mask : {022u, 077u, 0477u, 0777u}) {
        for (UniqueEntry kind : {UniqueEntry::kFile, UniqueEntry::kFolder}) {
            const bool file = kind == UniqueEntry::kFile;
            SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask << (file ? ", file" : ", folder"));
            std::string folder;
            const int dirFd = OpenFolderForChild(folder);
            ASSERT_GE(dirFd, 0);
            const std::string result = InChild([&]() -> std::string {
                const test::Umask umask(mask);
                std::string name;
                const int fd = MakeUniqueEntryAt(dirFd, "Tmp", ".x", kind, name);
                if (fd < 0) return std::string("not made: ") + std::strerror(errno);
                bool usable = false;
                if (file) {
                    char back[3] = {};
                    usable = ::write(fd, "abc", 3) == 3 && ::pread(fd, back, 3, 0) == 3 &&
                             std::string(back, 3) == "abc";
                } else {
                    const int inner = ::openat(fd, "inner", O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                    const int listFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
                    // A folder counts as usable only if a file can be made in it and it can be
                    // listed.
                    usable = inner >= 0 && dir != nullptr && ::readdir(dir) != nullptr;
                    if (dir) ::closedir(dir);
                    if (inner >= 0) ::close(inner);
                }
                ::close(fd);
                // The prefix "not usable: " makes the rfind check below fail and shows the name.
                return usable ? name : "not usable: " + name;
            });
            ::close(dirFd);
            ASSERT_EQ(result.rfind("Tmp", 0), 0u) << result;
            // Prefix "Tmp", six generated characters and ".x": 3 + 6 + 2 = 11.
            EXPECT_EQ(result.size(), 3u + 6u + 2u);
            // Exactly one entry is made, with no leftovers.
            EXPECT_EQ(Entries(folder), std::set<std::string>{result});
            struct stat st {};
            ASSERT_EQ(::lstat((folder + "/" + result).c_str(), &st), 0);
            EXPECT_TRUE(file ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode));
            // All permission bits are compared, so setuid, setgid and sticky bits must be clear
            // too.
            EXPECT_EQ(st.st_mode & 07777, file ? 0600u : 0700u);
        }
    }
}

// Made but impossible to open (no descriptor left to open it with): nothing
// is left behind, and the caller hears why.
TEST(MakeUniqueEntryAt, LeavesNothingBehindWhenItCannotOpenWhatItMade) {
    for (UniqueEntry kind : {UniqueEntry::kFile, UniqueEntry::kFolder}) {
        SCOPED_TRACE(kind == UniqueEntry::kFile ? "file" : "folder");
        std::string folder;
        const int dirFd = OpenFolderForChild(folder);
        ASSERT_GE(dirFd, 0);
        const std::string result = InChild([&]() -> std::string {
            // With the limit at dirFd + 1, the descriptors 0..dirFd are allowed; the dup loop
            // fills every free slot, so any further open fails with EMFILE.
            const rlimit limit{static_cast<rlim_t>(dirFd) + 1, static_cast<rlim_t>(dirFd) + 1};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return "no limit";
            while (::dup(dirFd) >= 0) {
            }
            std::string name;
            const int fd = MakeUniqueEntryAt(dirFd, "Tmp", "", kind, name);
            return fd < 0 ? std::strerror(errno) : "made " + name;
        });
        ::close(dirFd);
        EXPECT_EQ(result, std::strerror(EMFILE));
        // The entry made before the failed open must have been removed.
        EXPECT_TRUE(Entries(folder).empty());
    }
}

TEST(WorkFolder, IsPrivateAndEmptiedWithoutFollowingLinks) {
    std::string base = test::TempDir();
    std::string folder = GetWorkFolder(base);
    // The folder is the base, a fixed folder name, then run- followed by this process's id, ending
    // with a slash.
    ASSERT_EQ(folder, base + "/QuendaPSTVoVevuTmpv17/run-" + std::to_string(::getpid()) + "/");
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    PlatformFile work;
    ASSERT_TRUE(work.CreateReadWrite(folder + kStandardWorkFile));
    // Writing past the end extends the file: 24 + 3 = 27 bytes.
    work.WriteAt(24, "abc", 3);
    EXPECT_EQ(work.Length(), 27u);
    std::string outside = base + "/keep.txt";
    std::ofstream(outside) << "keep";
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "link").c_str()), 0);
    // Emptying removes the link itself without following it, so the file outside survives.
    EmptyWorkFolder(folder);
    EXPECT_NE(::access((folder + kStandardWorkFile).c_str(), F_OK), 0);
    EXPECT_EQ(::access(outside.c_str(), F_OK), 0);
    RemoveWorkFolder(folder);
    // A link planted in place of the folder is refused.
    std::string other = test::TempDir();
    ASSERT_EQ(::symlink(base.c_str(), (other + "/QuendaPSTVoVevuTmpv17").c_str()), 0);
    // A link standing at the fixed folder's name is not used as the folder; GetWorkFolder returns
    // "" instead.
    EXPECT_EQ(GetWorkFolder(other), "");
}

}  // namespace
}  // namespace qt
