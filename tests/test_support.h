// Helpers shared by the test suites.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace qt::test {

// The sample files: ../shared/corpus relative to the project's root; empty
// when absent. Called from a running test, it gives this test program's own
// copy of the folder (made on the first call, in its temporary folder): the
// reader locks the files it opens, so test programs reading one sample at
// the same time each read their own. Called while the tests are being
// registered, it gives the shared folder, for listing only.
std::string CorpusDir();
// A fresh private temporary folder for one test (removed at exit).
std::string TempDir();
// Sets an environment variable (value null: unsets it) for as long as it
// lives, and then gives the variable back its value or its absence.
class EnvVar {
public:
    EnvVar(const char* name, const char* value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};
// Makes the folder the working folder for as long as it lives.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::string& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::string m_old;
};
// Sets TZ (and the C library's time zone, tzset) for as long as it lives.
class TimeZone {
public:
    explicit TimeZone(const char* zone);
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<EnvVar> m_tz;
};
// Sets the file mode creation mask for as long as it lives.
class Umask {
public:
    explicit Umask(mode_t mask);
    ~Umask();
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_old;
};
// The process's file mode creation mask, read without setting it (umask(2)
// would change it for every thread meanwhile, and a file another thread
// makes then would take the wrong mode): the "Umask:" line of
// /proc/self/status. Nothing when the system does not tell it.
std::optional<mode_t> CurrentUmask();
// Runs a shell command and returns its exit status; output goes to *out.
int RunCommand(const std::string& command, std::string* out = nullptr);
// The calling thread's processor time so far. Tests that bound how long
// something takes bound this, not wall time: other programs running on the
// machine do not add to it.
std::chrono::nanoseconds ThreadCpuTime();

// How long a test waits for work to end before it calls the work hung: a
// scan, a listing, a search, a save, a page to load, a window or box to show
// or go, a child process to get somewhere or to end. Every such wait gives
// back as soon as the work has ended, so a slow or busy machine only makes
// it last longer, and only a hang meets the bound. It lies well below the
// 900 s ctest allows each test program's shard (tools/test), so the wait that
// met a hang is reported, with the line it is on. A check that something
// does NOT happen waits a short, fixed time of its own instead.
inline constexpr std::chrono::milliseconds kHangBound = std::chrono::minutes(5);
// Polls done() every 10 ms until it holds, for kHangBound at most; returns
// done().
bool WaitFor(const std::function<bool()>& done);

}  // namespace qt::test

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/file.h"

namespace qt::test {

struct CorpusFile {
    std::string name, path, layout;  // layout: ANSI, Unicode or Unicode4K
    int cryptMethod = 0;
    int readpstItems = 0, pffexportItems = 0;
};
// The files listed in the corpus MANIFEST.tsv (empty when the corpus is absent).
std::vector<CorpusFile> CorpusFiles();
// The whole content of a file.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Runs body in a forked child process and gives back the text it returned
// ("no pipe" when none can be made). The child ends with _exit, running
// nothing of the parent's at exit.
std::string RunInChild(const std::function<std::string()>& body);

// While it lives, reads of the file opened read-only at `path` fail with EIO
// where they touch one of the ranges (first and last byte), as reads of
// sectors a disk cannot read fail; what the reads found unreadable is
// forgotten when it ends.
class UnreadableBytes {
public:
    UnreadableBytes(const std::string& path, std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges);
    ~UnreadableBytes();
    UnreadableBytes(const UnreadableBytes&) = delete;
    UnreadableBytes& operator=(const UnreadableBytes&) = delete;
};

// Hears the ranges the file layer names, for as long as it lives.
class HeardRanges {
public:
    HeardRanges();
    ~HeardRanges();
    HeardRanges(const HeardRanges&) = delete;
    HeardRanges& operator=(const HeardRanges&) = delete;
    std::vector<UnreadableRange> Heard();

private:
    std::mutex m_lock;
    std::vector<UnreadableRange> m_heard;
};

}  // namespace qt::test
