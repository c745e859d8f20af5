#include "test_support.h"

#include <gtest/gtest.h>

#include "platform/services.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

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
}  // namespace

std::string TempDir() {
    static const std::string& base = [] () -> const std::string& {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qt-test-XXXXXX").string();
        if (char* p = ::mkdtemp(tmpl.data())) {
            g_tempBase = p;
            std::atexit([] {
                if (::getpid() != g_testProgram) return;
                std::error_code ignored;
                std::filesystem::remove_all(g_tempBase, ignored);
            });
        } else {
            g_tempBase = "/tmp";
        }
        return g_tempBase;
    }();
    static int counter = 0;
    std::string dir = base + "/" + std::to_string(++counter);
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

}  // namespace qt::test
