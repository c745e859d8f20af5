#include "test_support.h"

#include <gtest/gtest.h>

#include "platform/services.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace qt::test {

namespace {

// A copy of a file that shares nothing with it but its blocks where the file
// system can clone them; a plain copy elsewhere. (A hard link would share the
// file and with it the reader's lock.)
void CopyPrivately(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = in < 0 ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool cloned = out >= 0 && ::ioctl(out, FICLONE, in) == 0;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    if (!cloned) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace

std::string CorpusDir() {
    const std::string shared = std::string(QT_SOURCE_DIR) + "/../shared/corpus";
    struct stat st {};
    if (::stat(shared.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    // Registration of the tests (before any runs) reads the list only.
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) return shared;
    static const std::string own = [&] {
        const std::filesystem::path dir = TempDir();
        for (const auto& entry : std::filesystem::directory_iterator(shared))
            if (entry.is_regular_file()) CopyPrivately(entry.path(), dir / entry.path().filename());
        return dir.string();
    }();
    return own;
}

namespace {
std::string g_tempBase;  // removed with everything in it when the test program ends
// The process that made the folders above: a forked child that ends through
// exit() runs the same atexit handlers and must leave them alone.
const pid_t g_testProgram = ::getpid();

// The folder every TempDir lies in, made once for the test program before
// any test runs: in the $TMPDIR the program was started with, whatever a test
// sets $TMPDIR to meanwhile and whichever test asks first.
const std::string& TempBase() {
    static const std::string& base = []() -> const std::string& {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qt-test-XXXXXX").string();
        if (char* p = ::mkdtemp(tmpl.data())) {
            g_tempBase = p;
            std::atexit([] {
                if (::getpid() != g_testProgram) return;
                std::error_code ignored;
                std::filesystem::remove_all(g_tempBase, ignored);
            });
        } else {
            std::fprintf(stderr, "cannot make a temporary folder in %s\n", tmpl.c_str());
            std::abort();
        }
        return g_tempBase;
    }();
    return base;
}
const bool g_tempBaseMade = !TempBase().empty();
}  // namespace

std::string TempDir() {
    static int counter = 0;
    std::string dir = TempBase() + "/" + std::to_string(++counter);
    std::filesystem::create_directories(dir);
    // The same mode whatever the umask: a group-writable folder is refused as
    // a temporary folder.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    return dir;
}

std::chrono::nanoseconds ThreadCpuTime() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kHangBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

EnvVar::EnvVar(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

EnvVar::~EnvVar() {
    if (m_old)
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

WorkingFolder::WorkingFolder(const std::string& folder) : m_old(std::filesystem::current_path().string()) {
    std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder() {
    std::error_code ignored;
    std::filesystem::current_path(m_old, ignored);
}

TimeZone::TimeZone(const char* zone) {
    m_tz.emplace("TZ", zone);
    ::tzset();
}
TimeZone::~TimeZone() {
    m_tz.reset();
    ::tzset();
}

Umask::Umask(mode_t mask) : m_old(::umask(mask)) {}
Umask::~Umask() { ::umask(m_old); }

std::optional<mode_t> CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return std::nullopt;
    std::optional<mode_t> mask;
    char line[256];
    while (!mask && std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) mask = static_cast<mode_t>(value & 0777);
    }
    std::fclose(status);
    return mask;
}

int RunCommand(const std::string& command, std::string* out) {
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (out) out->append(buf, n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qt::test

namespace {
// Long loops stop when the busy flag is off; tests run with it on unless they
// test cancelling.
const bool g_busyOn = [] {
    qt::BusyFlag() = true;
    return true;
}();

// Every test program runs with a home and desktop folders of its own in its
// temporary folder, removed when it ends: what the toolkit, GTK's list of
// recent files, WebKit and Mesa's shader cache write for the windows the
// tests open (and for the program they start, which inherits them) goes
// there, and the user's home is left as it was. Set before main, before any
// library has read them.
std::string g_home;
const bool g_privateHome = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qt-home-XXXXXX").string();
    const char* made = ::mkdtemp(tmpl.data());
    if (!made) return false;
    g_home = made;
    const std::pair<const char*, const char*> folders[] = {{"HOME", ""},
                                                          {"XDG_CONFIG_HOME", "/.config"},
                                                          {"XDG_CACHE_HOME", "/.cache"},
                                                          {"XDG_DATA_HOME", "/.local/share"},
                                                          {"XDG_STATE_HOME", "/.local/state"}};
    for (const auto& [name, below] : folders) ::setenv(name, (g_home + below).c_str(), 1);
    std::atexit([] {
        if (::getpid() != qt::test::g_testProgram) return;
        std::error_code ignored;
        std::filesystem::remove_all(g_home, ignored);
    });
    return true;
}();
}  // namespace

#include <fstream>
#include <sstream>

namespace qt::test {

std::vector<CorpusFile> CorpusFiles() {
    std::vector<CorpusFile> files;
    const std::string dir = CorpusDir();
    if (dir.empty()) return files;
    std::ifstream in(dir + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '\t')) cols.push_back(col);
        if (cols.size() < 12) continue;
        CorpusFile f;
        f.name = cols[0];
        f.path = dir + "/" + cols[0];
        f.layout = cols[7];
        f.cryptMethod = std::stoi(cols[8]);
        f.readpstItems = std::stoi(cols[10]);
        f.pffexportItems = std::stoi(cols[11]);
        files.push_back(f);
    }
    return files;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

namespace {

// What a process keeps for its life and a test could leave changed: the
// environment, the working folder, the umask, the dispositions of the signals
// a test deals with, the resource limits, the user and group, and the
// calling thread's capabilities.
struct ProcessState {
    std::vector<std::string> environment;
    std::string workingFolder;
    std::optional<mode_t> umask;  // nothing when it cannot be read (not compared then)
    std::vector<std::pair<int, std::uintptr_t>> signals;  // signal, disposition
    std::vector<std::pair<int, std::pair<rlim_t, rlim_t>>> limits;
    uid_t uid = 0, euid = 0;
    gid_t gid = 0, egid = 0;
    std::uint32_t capabilities[2] = {0, 0};  // effective

    static ProcessState Now() {
        ProcessState s;
        for (char** e = environ; e && *e; ++e) s.environment.emplace_back(*e);
        std::sort(s.environment.begin(), s.environment.end());
        std::error_code ignored;
        s.workingFolder = std::filesystem::current_path(ignored).string();
        // Read, never set: tests and the toolkit may have threads making
        // files at this moment.
        s.umask = CurrentUmask();
        // The signals the program and the tests handle or ignore (the
        // toolkit sets others once, for itself: SIGCHLD for the child
        // processes it watches, more for its web engine).
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGXFSZ}) {
            struct sigaction action {};
            if (::sigaction(sig, nullptr, &action) != 0) continue;
            const std::uintptr_t handler = (action.sa_flags & SA_SIGINFO)
                                               ? reinterpret_cast<std::uintptr_t>(action.sa_sigaction)
                                               : reinterpret_cast<std::uintptr_t>(action.sa_handler);
            s.signals.emplace_back(sig, handler);
        }
        for (int resource : {RLIMIT_AS, RLIMIT_CORE, RLIMIT_CPU, RLIMIT_DATA, RLIMIT_FSIZE, RLIMIT_NOFILE,
                             RLIMIT_NPROC, RLIMIT_STACK}) {
            rlimit limit{};
            ::getrlimit(resource, &limit);
            s.limits.push_back({resource, {limit.rlim_cur, limit.rlim_max}});
        }
        s.uid = ::getuid();
        s.euid = ::geteuid();
        s.gid = ::getgid();
        s.egid = ::getegid();
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            s.capabilities[0] = data[0].effective;
            s.capabilities[1] = data[1].effective;
        }
        return s;
    }

    // What differs from before, in words; empty when nothing does.
    std::string ChangedSince(const ProcessState& before) const {
        std::ostringstream out;
        std::vector<std::string> gone, added;
        std::set_difference(before.environment.begin(), before.environment.end(), environment.begin(),
                            environment.end(), std::back_inserter(gone));
        std::set_difference(environment.begin(), environment.end(), before.environment.begin(),
                            before.environment.end(), std::back_inserter(added));
        for (const std::string& e : gone) out << "environment: " << e << " is gone\n";
        for (const std::string& e : added) out << "environment: " << e << " is new\n";
        if (workingFolder != before.workingFolder)
            out << "working folder: " << before.workingFolder << " -> " << workingFolder << "\n";
        if (umask && before.umask && *umask != *before.umask)
            out << "umask: " << std::oct << *before.umask << " -> " << *umask << std::dec << "\n";
        for (std::size_t i = 0; i < signals.size() && i < before.signals.size(); ++i)
            if (signals[i] != before.signals[i])
                out << "disposition of signal " << signals[i].first << " (" << ::strsignal(signals[i].first)
                    << ") changed\n";
        for (std::size_t i = 0; i < limits.size() && i < before.limits.size(); ++i)
            if (limits[i] != before.limits[i]) out << "resource limit " << limits[i].first << " changed\n";
        if (uid != before.uid || euid != before.euid || gid != before.gid || egid != before.egid)
            out << "user or group changed\n";
        if (capabilities[0] != before.capabilities[0] || capabilities[1] != before.capabilities[1])
            out << "the thread's effective capabilities changed\n";
        return out.str();
    }
};

// Fails a test that leaves the process other than it found it: the next
// test, in whatever order or shard it runs, starts from the same state.
class ProcessStateCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { m_before = ProcessState::Now(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::string changed = ProcessState::Now().ChangedSince(m_before);
        if (!changed.empty()) ADD_FAILURE() << "the test left the process changed:\n" << changed;
    }
    ProcessState m_before;
};

const bool g_processStateChecked = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateCheck);
    return true;
}();

}  // namespace

}  // namespace qt::test

#include "platform/file.h"

namespace qt::test {

std::string RunInChild(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        const std::string result = body();
        const ssize_t ignored = ::write(out[1], result.data(), result.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

UnreadableBytes::UnreadableBytes(const std::string& path,
                                 std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges) {
    SetReadFaults([path, ranges](const std::string& opened, std::uint64_t offset, std::size_t n) {
        if (opened != path || n == 0) return 0;
        for (const auto& [first, last] : ranges)
            if (offset <= last && first < offset + n) return EIO;
        return 0;
    });
}

UnreadableBytes::~UnreadableBytes() { SetReadFaults(nullptr); }

HeardRanges::HeardRanges() {
    SetUnreadableReporter([this](const UnreadableRange& r) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_heard.push_back(r);
    });
}

HeardRanges::~HeardRanges() { SetUnreadableReporter(nullptr); }

std::vector<UnreadableRange> HeardRanges::Heard() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_heard;
}

}  // namespace qt::test
