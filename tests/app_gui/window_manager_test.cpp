// The real program under the window managers people use, each on an X
// server of its own (the other GUI tests run without one): it starts
// maximised, and the window manager's restore gives back a window of a usable
// size that lies wholly on the screen, as after the title bar's restore
// button. Nothing on its stderr is a GTK critical message, also when the
// window is made very small. And the program's file choosers, opened by this
// binary's own chooser test on small screens of their own, lie on them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "x_properties.h"

extern char** environ;

namespace qt {
namespace {

constexpr int kScreenWidth = 1400;
constexpr int kScreenHeight = 900;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls until done(), for test::kHangBound at most unless told a shorter
// bound; returns done().
template <class Fn>
bool PollFor(Fn done, std::chrono::milliseconds bound = test::kHangBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A child process with these variables changed, its stderr (and stdout,
// when a file is named for it) in files; asked to end with SIGTERM and reaped
// when it goes out of scope, so that an X server removes its socket.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
          const std::string& errPath, int keepFd = -1, const std::string& outPath = "/dev/null") {
        m_pid = ::fork();
        if (m_pid != 0) return;
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        // This program started again runs the case it is asked for, not the
        // shard of the cases this run has.
        ::unsetenv("GTEST_TOTAL_SHARDS");
        ::unsetenv("GTEST_SHARD_INDEX");
        std::FILE* err = std::freopen(errPath.c_str(), "w", stderr);
        std::FILE* out = std::freopen(outPath.c_str(), "w", stdout);
        if (!err || !out) ::_exit(126);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keepFd) ::close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ~Child() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        // A child that does not end on SIGTERM (fluxbox, now and then) is
        // killed at last, after a short grace: clean-up, not a check.
        if (!PollFor([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, std::chrono::seconds(5))) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t Pid() const { return m_pid; }
    // Waits for the child to end by itself; its exit status, -1 when a
    // signal ended it.
    int Wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool Running() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_pid = -1;
        return false;
    }

private:
    pid_t m_pid = -1;
};

// An Xvfb server of its own; Display() is its name (":N") once it answers.
class XServer {
public:
    explicit XServer(const std::string& dir, int width = kScreenWidth, int height = kScreenHeight) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_server = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     std::to_string(width) + "x" + std::to_string(height) + "x24",
                                     "-nolisten", "tcp"},
            std::vector<std::pair<std::string, std::string>>{}, dir + "/xvfb.txt", fds[1]);
        ::close(fds[1]);
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    const std::string& Display() const { return m_display; }

private:
    std::unique_ptr<Child> m_server;
    std::string m_display;
};

// What the test reads and asks of the windows on that server, through the
// window manager's own protocol (EWMH), as wmctrl does.
class Desktop {
public:
    explicit Desktop(const std::string& name) : m_display(XOpenDisplay(name.c_str())) {}
    ~Desktop() {
        if (m_display) XCloseDisplay(m_display);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    bool Ok() const { return m_display != nullptr; }

    bool HasWindowManager() { return !Windows(Root(), "_NET_SUPPORTING_WM_CHECK").empty(); }

    // The managed top-level window of the process with this title.
    std::optional<Window> Find(pid_t pid, const std::string& title) {
        for (Window w : Windows(Root(), "_NET_CLIENT_LIST")) {
            const std::vector<long> pids = Cardinals(w, "_NET_WM_PID");
            if (!pids.empty() && pids[0] == pid && Title(w) == title) return w;
        }
        return std::nullopt;
    }

    bool Maximized(Window w) {
        const std::vector<long> state = Atoms(w, "_NET_WM_STATE");
        auto has = [&](const char* name) {
            const long atom = static_cast<long>(Intern(name));
            return std::find(state.begin(), state.end(), atom) != state.end();
        };
        return has("_NET_WM_STATE_MAXIMIZED_VERT") && has("_NET_WM_STATE_MAXIMIZED_HORZ");
    }

    // The restore of the title bar's button: both maximised states removed.
    void Restore(Window w) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = Intern("_NET_WM_STATE");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 0;  // remove
        event.xclient.data.l[1] = static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_VERT"));
        event.xclient.data.l[2] = static_cast<long>(Intern("_NET_WM_STATE_MAXIMIZED_HORZ"));
        event.xclient.data.l[3] = 1;  // asked by an application
        XSendEvent(m_display, Root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(m_display);
    }

    void Resize(Window w, unsigned width, unsigned height) {
        XResizeWindow(m_display, w, width, height);
        XFlush(m_display);
    }

    // The window's client area in screen coordinates.
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Rect Geometry(Window w) {
        XWindowAttributes a{};
        Rect r;
        if (!XGetWindowAttributes(m_display, w, &a)) return r;
        Window child = 0;
        XTranslateCoordinates(m_display, w, Root(), 0, 0, &r.x, &r.y, &child);
        r.width = a.width;
        r.height = a.height;
        return r;
    }

private:
    Window Root() { return DefaultRootWindow(m_display); }
    ::Atom Intern(const char* name) { return XInternAtom(m_display, name, False); }

    std::vector<Window> Windows(Window w, const char* name) {
        std::vector<Window> windows;
        for (long v : gui_test::XProperty32(m_display, w, name, XA_WINDOW)) windows.push_back(static_cast<Window>(v));
        return windows;
    }
    std::vector<long> Cardinals(Window w, const char* name) {
        return gui_test::XProperty32(m_display, w, name, XA_CARDINAL);
    }
    std::vector<long> Atoms(Window w, const char* name) { return gui_test::XProperty32(m_display, w, name, XA_ATOM); }
    std::string Title(Window w) { return gui_test::XWindowTitle(m_display, w); }

    ::Display* m_display;
};

// What a program started on that server runs with: the server, and a home,
// settings and temporary folder of its own in dir.
std::vector<std::pair<std::string, std::string>> SessionEnvironment(const std::string& display,
                                                                    const std::string& dir) {
    return {{"DISPLAY", display},
            {"HOME", dir},
            {"XDG_CONFIG_HOME", dir + "/config"},
            {"TMPDIR", dir},
            {"GDK_BACKEND", "x11"},
            {"GSETTINGS_BACKEND", "memory"},
            {"NO_AT_BRIDGE", "1"}};
}

std::string DescribeRect(const Desktop::Rect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) + "," +
           std::to_string(r.y);
}

TEST(WindowManagers, TheMaximisedMainWindowRestoresToAUsableWindowOnTheScreen) {
    for (const char* wm : {"openbox", "fluxbox"}) {
        SCOPED_TRACE(wm);
        const std::string dir = test::TempDir();
        XServer server(dir);
        ASSERT_FALSE(server.Display().empty()) << ReadText(dir + "/xvfb.txt");
        const std::vector<std::pair<std::string, std::string>> env = SessionEnvironment(server.Display(), dir);
        Desktop desktop(server.Display());
        ASSERT_TRUE(desktop.Ok());
        Child windowManager({wm}, env, dir + "/wm.txt");
        ASSERT_TRUE(PollFor([&] { return desktop.HasWindowManager(); })) << ReadText(dir + "/wm.txt");

        const std::string errPath = dir + "/stderr.txt";
        Child program({QT_PROGRAM_PATH}, env, errPath);
        std::optional<Window> frame;
        ASSERT_TRUE(PollFor([&] { return (frame = desktop.Find(program.Pid(), "Quenda Tessaloom")).has_value(); }))
            << ReadText(errPath);
        EXPECT_TRUE(PollFor([&] { return desktop.Maximized(*frame); })) << "never maximised";

        desktop.Restore(*frame);
        EXPECT_TRUE(PollFor([&] { return !desktop.Maximized(*frame); })) << "never restored";
        // The window manager moves and sizes the window after it drops the
        // state: the checks below take the geometry it settles on.
        Desktop::Rect restored;
        PollFor([&] {
            restored = desktop.Geometry(*frame);
            return restored.width >= 640 && restored.height >= 400 && restored.width <= kScreenWidth * 4 / 5 &&
                   restored.height <= kScreenHeight * 4 / 5 && restored.x >= 0 && restored.y >= 0 &&
                   restored.x + restored.width <= kScreenWidth && restored.y + restored.height <= kScreenHeight;
        });
        EXPECT_GE(restored.width, 640) << DescribeRect(restored);
        EXPECT_GE(restored.height, 400) << DescribeRect(restored);
        // Smaller than the screen, so the restore is seen to change it.
        EXPECT_LE(restored.width, kScreenWidth * 4 / 5) << DescribeRect(restored);
        EXPECT_LE(restored.height, kScreenHeight * 4 / 5) << DescribeRect(restored);
        EXPECT_GE(restored.x, 0) << DescribeRect(restored);
        EXPECT_GE(restored.y, 0) << DescribeRect(restored);
        EXPECT_LE(restored.x + restored.width, kScreenWidth) << DescribeRect(restored);
        EXPECT_LE(restored.y + restored.height, kScreenHeight) << DescribeRect(restored);

        // Made very small, its child windows get no negative size.
        desktop.Resize(*frame, 60, 40);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        desktop.Resize(*frame, 400, 300);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(program.Running());
        const std::string err = ReadText(errPath);
        EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
    }
}

// GTK's file choosers open at a saved size or one computed from the font,
// larger than a small screen; some window managers then place their title
// and path bar off the screen, or their buttons under the manager's own bar.
// ChooserFit.EveryChooserLiesInsideTheWorkArea (this binary, on a server of
// its own) opens every chooser of the program on small screens under these
// managers and without one.
TEST(WindowManagers, EveryChooserLiesInsideSmallScreens) {
    struct Screen {
        const char* windowManager;  // nullptr: none
        int width, height;
    };
    const Screen screens[] = {
        {"fluxbox", 800, 600}, {"fluxbox", 1024, 768}, {"openbox", 800, 600}, {nullptr, 800, 600}};
    for (const Screen& screen : screens) {
        const std::string name = std::string(screen.windowManager ? screen.windowManager : "no window manager") +
                                 " " + std::to_string(screen.width) + "x" + std::to_string(screen.height);
        SCOPED_TRACE(name);
        const std::string dir = test::TempDir();
        XServer server(dir, screen.width, screen.height);
        ASSERT_FALSE(server.Display().empty()) << ReadText(dir + "/xvfb.txt");
        const std::vector<std::pair<std::string, std::string>> env = SessionEnvironment(server.Display(), dir);
        Desktop desktop(server.Display());
        ASSERT_TRUE(desktop.Ok());
        std::optional<Child> windowManager;
        if (screen.windowManager) {
            windowManager.emplace(std::vector<std::string>{screen.windowManager}, env, dir + "/wm.txt");
            ASSERT_TRUE(PollFor([&] { return desktop.HasWindowManager(); })) << ReadText(dir + "/wm.txt");
        }
        Child choosers({"/proc/self/exe", "--gtest_filter=ChooserFit.EveryChooserLiesInsideTheWorkArea"}, env,
                       dir + "/stderr.txt", -1, dir + "/stdout.txt");
        const int status = choosers.Wait();
        const std::string out = ReadText(dir + "/stdout.txt"), err = ReadText(dir + "/stderr.txt");
        EXPECT_EQ(status, 0) << out << err;
        EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << "the chooser test did not run";
        EXPECT_EQ(err.find("CRITICAL"), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace qt
