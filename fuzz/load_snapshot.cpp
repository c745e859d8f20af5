// Snapshot files from hostile bytes. A snapshot names the PST file to open
// (read only) and its scan state; loading one may create nothing but this
// process's work folder and the work file in it, and leaves no file open and
// no lock held once the loaded reader is gone. The committed seeds are
// snapshots the program saved of fuzz/data/snapshot_store.pst, with and
// without the sample record of the file, naming it as "store.pst" in the
// current folder; the target runs in a private folder that holds a copy of
// it.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/core/snapshot.h"
#include "platform/services.h"
#include "platform/workfolder.h"

namespace fs = std::filesystem;
using namespace qt;

namespace {

class NullTarget : public MessageTarget {
public:
    long Send(unsigned, std::uint64_t, std::int64_t) override { return 1; }
};

fs::path g_root;      // the private folder the target runs in
std::set<std::string> g_openFiles;  // what is open between runs
struct stat g_store {};

// The files (not devices, pipes or sockets) this process has open.
std::set<std::string> OpenFiles() {
    std::set<std::string> files;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && target[0] == '/' &&
                std::strncmp(target, "/dev/", 5) != 0 && std::strncmp(target, "/proc/", 6) != 0)
                files.insert(target);
        }
        ::closedir(d);
    }
    return files;
}

void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "load_snapshot: %s %s\n", what, detail.c_str());
    std::abort();
}

// Only the store and, below "work", the work folder's lock and work files.
void CheckFolder() {
    for (const auto& entry : fs::recursive_directory_iterator(g_root)) {
        if (entry.is_directory()) continue;
        const fs::path rel = entry.path().lexically_relative(g_root);
        const std::string name = entry.path().filename().string();
        if (rel == "store.pst") continue;
        const bool work = *rel.begin() == "work" &&
                          (name == kWorkFolderLockFile || name == kStandardWorkFile || name == kAdvancedWorkFile);
        if (!work) Fail("made a file outside the work folder:", rel.string());
    }
    struct stat st {};
    if (::stat((g_root / "store.pst").c_str(), &st) != 0 || st.st_size != g_store.st_size ||
        st.st_mtim.tv_sec != g_store.st_mtim.tv_sec || st.st_mtim.tv_nsec != g_store.st_mtim.tv_nsec)
        Fail("changed the PST file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Inputs, corpus folders and artifacts named relative to the folder the
    // target was started in stay there: their paths are made absolute.
    static std::vector<std::string> args;
    static std::vector<char*> pointers;
    const fs::path started = fs::current_path();
    bool prefix = false;
    for (int i = 0; i < *argc; ++i) {
        std::string a = (*argv)[i];
        if (i > 0 && !a.empty() && a[0] != '-') {
            a = (started / a).string();
        } else if (a.rfind("-artifact_prefix=", 0) == 0) {
            prefix = true;
            a = "-artifact_prefix=" + (started / a.substr(17)).string();
        }
        args.push_back(a);
    }
    if (!prefix) args.push_back("-artifact_prefix=" + started.string() + "/");
    for (std::string& a : args) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(args.size());
    *argv = pointers.data();

    BusyFlag() = true;
    std::string tmpl = (fs::temp_directory_path() / "qt-fuzz-snapshot-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) Fail("no temporary folder");
    g_root = tmpl;
    fs::copy_file(fs::path(QT_SOURCE_DIR) / "fuzz/data/snapshot_store.pst", g_root / "store.pst");
    fs::create_directories(g_root / "work");
    if (::chdir(g_root.c_str()) != 0) Fail("cannot enter", g_root.string());
    ::stat("store.pst", &g_store);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(g_root, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The work folder (made once, on the first load) and its lock stay open.
    static const bool counted = [] {
        CQuillmendAppCore app;
        app.m_strTempFolderPath = (g_root / "work/").u16string();
        (void)app.GetTempFolder();
        g_openFiles = OpenFiles();
        return true;
    }();
    (void)counted;

    const int fd = ::memfd_create("snapshot", MFD_CLOEXEC);
    if (fd < 0) Fail("no memory file");
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) Fail("cannot write the memory file");
        done += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    {
        CQuillmendAppCore app;
        app.m_strTempFolderPath = (g_root / "work/").u16string();
        NullTarget progress;
        LoadedSnapshot loaded = LoadSnapshotFrom(fd, app, &progress, nullptr);
        if (loaded.result == SnapshotLoadResult::Loaded && !loaded.reader) Fail("loaded without a reader");
        if (loaded.result != SnapshotLoadResult::Loaded && loaded.reader) Fail("kept a reader after a failure");
    }
    ::close(fd);
    for (const std::string& file : OpenFiles())
        if (!g_openFiles.count(file)) Fail("left a file open:", file);
    CheckFolder();
    return 0;
}
