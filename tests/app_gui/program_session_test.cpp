// The real program on the test's display, as a new account runs it: started
// with a home that has no .config (or a $XDG_CONFIG_HOME that names a folder
// not made yet), closed as a user closes it (the window manager's close
// request, then Yes to "Do you want to close the application?"). It ends
// with status 0 and its settings file written; a settings file that cannot be
// written costs one line on stderr and nothing else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/ui/file_setting_dlg.h"
#include "gui_support.h"
#include "test_support.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "x_properties.h"

extern char** environ;

namespace qt {
namespace {

constexpr const char* kProgramTitle = "Quenda Tessaloom";

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The top-level windows of one process on the display (found by the
// _NET_WM_PID that GTK sets), as the X server sees them.
class ProgramWindows {
public:
    explicit ProgramWindows(pid_t pid) : m_display(XOpenDisplay(nullptr)), m_pid(pid) {}
    ~ProgramWindows() {
        if (m_display) XCloseDisplay(m_display);
    }
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    bool Ok() const { return m_display != nullptr; }

    // A viewable window of the process with this title, other than except,
    // transient for owner when owner is given.
    std::optional<Window> Find(const std::string& title, Window except = 0, Window owner = 0) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return {};
        std::optional<Window> found;
        for (unsigned i = 0; i < count && !found; ++i) {
            const Window w = children[i];
            XWindowAttributes attributes{};
            if (w == except || !XGetWindowAttributes(m_display, w, &attributes) ||
                attributes.map_state != IsViewable || Pid(w) != m_pid || Title(w) != title)
                continue;
            Window transientFor = 0;
            if (owner && (!XGetTransientForHint(m_display, w, &transientFor) || transientFor != owner)) continue;
            found = w;
        }
        if (children) XFree(children);
        return found;
    }

    // The close request a window manager sends for the title bar's button.
    void RequestClose(Window w) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, w, False, NoEventMask, &event);
        XFlush(m_display);
    }

    // Gives the window the display's focus and waits until it has it.
    void Focus(Window w) {
        XSetInputFocus(m_display, w, RevertToParent, CurrentTime);
        gui_test::WaitUntil([&] {
            Window focused = 0;
            int revert = 0;
            XGetInputFocus(m_display, &focused, &revert);
            return focused == w;
        });
    }

    // A click of the first button at this point of the screen.
    void Click(const wxPoint& at) {
        XWarpPointer(m_display, 0, DefaultRootWindow(m_display), 0, 0, 0, 0, at.x, at.y);
        XFlush(m_display);
        gui_test::Pump(100);
        wxUIActionSimulator().MouseClick();
    }

    // Where the window's inside starts on the screen.
    wxPoint Origin(Window w) {
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return {x, y};
    }

private:
    long Pid(Window w) {
        const std::vector<long> pid = gui_test::XProperty32(m_display, w, "_NET_WM_PID", XA_CARDINAL);
        return pid.empty() ? -1 : pid[0];
    }
    std::string Title(Window w) { return gui_test::XWindowTitle(m_display, w); }

    Display* m_display;
    pid_t m_pid;
};

// Polls until done(), for test::kHangBound at most unless told a shorter
// bound, keeping this program's own display answered; returns done().
template <class Fn>
bool Poll(Fn done, std::chrono::milliseconds bound = test::kHangBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        gui_test::Pump(20);
    }
    return done();
}

struct Session {
    int status = -1;  // the exit status, -1 when it did not exit normally
    std::string log;  // what went wrong on the way, for the test's message
    std::string err;  // the program's stderr
};

// Starts the program with these variables changed (an empty value unsets
// one), closes it with Yes to the question, and waits for its end.
Session RunAndClose(const std::vector<std::pair<std::string, std::string>>& env, const std::string& dir) {
    Session session;
    const std::string errPath = dir + "/stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [name, value] : env) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str(), 1);
        }
        std::FILE* err = std::freopen(errPath.c_str(), "w", stderr);
        std::FILE* out = std::freopen("/dev/null", "w", stdout);
        if (!err || !out) ::_exit(126);
        ::execle(QT_PROGRAM_PATH, QT_PROGRAM_PATH, static_cast<char*>(nullptr), environ);
        ::_exit(127);
    }
    if (pid < 0) {
        session.log = "fork failed";
        return session;
    }
    int raw = 0;
    bool ended = false;
    auto exited = [&] {
        if (!ended) ended = ::waitpid(pid, &raw, WNOHANG) == pid;
        return ended;
    };
    {
        ProgramWindows windows(pid);
        std::optional<Window> frame, question;
        if (!windows.Ok()) {
            session.log = "no display";
        } else if (!Poll([&] { return exited() || (frame = windows.Find(kProgramTitle)); }) || !frame) {
            session.log = "the main window did not show";
        } else {
            gui_test::Pump(2500);  // the splash has gone
            windows.RequestClose(*frame);
            if (!Poll([&] { return exited() || (question = windows.Find(kProgramTitle, *frame, *frame)); }) ||
                !question) {
                session.log = "no close question";
            } else {
                gui_test::Pump(300);
                windows.Focus(*question);
                gui_test::Pump(300);
                wxUIActionSimulator().Char(WXK_RETURN);  // Yes, the question's default
            }
        }
    }
    if (!Poll(exited)) {
        session.log += " / still running";
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &raw, 0);
    } else if (WIFEXITED(raw)) {
        session.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        session.log += " / ended by signal " + std::to_string(WTERMSIG(raw));
    }
    session.err = ReadText(errPath);
    return session;
}

// Starts the program with a PST file and these variables (stdout to
// /dev/null, stderr to dir/stderr.txt), with the signal ignored unless it is
// 0 (as nohup starts it with SIGHUP ignored); the child's pid.
pid_t StartProgram(const std::vector<std::pair<std::string, std::string>>& env, const std::string& dir,
                   const std::string& pst, int ignored = 0) {
    const std::string errPath = dir + "/stderr.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The program starts as a shell starts it, whatever this test program
        // was started with: the ending signals at their default but one
        // ignored (nohup, a background job) when asked.
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        std::FILE* err = std::freopen(errPath.c_str(), "w", stderr);
        std::FILE* out = std::freopen("/dev/null", "w", stdout);
        if (!err || !out) ::_exit(126);
        ::execle(QT_PROGRAM_PATH, QT_PROGRAM_PATH, pst.c_str(), static_cast<char*>(nullptr), environ);
        ::_exit(127);
    }
    return pid;
}

unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(ProgramSession, ANewAccountClosesWithStatusZeroAndKeepsItsSettings) {
    const std::string settingsName = "/QuendaPSTRep6Fullv17.0.conf";
    const std::string cannotWrite = "quenda-tessaloom: cannot write the settings file ";
    struct Case {
        const char* name;
        std::string xdgConfigHome;  // empty: not set
        std::string configDir;      // where the settings file goes
        bool writable;
    };
    const std::string home = test::TempDir();
    const std::string blocker = home + "/a-file";
    std::ofstream(blocker) << "x";
    const Case cases[] = {
        {"home without .config", "", home + "/.config", true},
        {"XDG_CONFIG_HOME not made yet", home + "/new/config", home + "/new/config", true},
        {"XDG_CONFIG_HOME below a file", blocker + "/config", blocker + "/config", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = test::TempDir();
        const Session session = RunAndClose({{"HOME", home},
                                             {"XDG_CONFIG_HOME", c.xdgConfigHome},
                                             {"TMPDIR", dir},
                                             {"GSETTINGS_BACKEND", "memory"},
                                             {"NO_AT_BRIDGE", "1"}},
                                            dir);
        EXPECT_EQ(session.status, 0) << session.log << "\n" << session.err;
        const std::string settings = ReadText(c.configDir + settingsName);
        const std::string line = cannotWrite + c.configDir + settingsName + "\n";
        if (c.writable) {
            EXPECT_EQ(Mode(c.configDir), 0700u);
            EXPECT_NE(settings.find("DefaultCodePage=1252"), std::string::npos) << settings;
            EXPECT_NE(settings.find("ApplicationLook=215"), std::string::npos) << settings;
            EXPECT_EQ(session.err.find(cannotWrite), std::string::npos) << session.err;
        } else {
            EXPECT_EQ(settings, "");
            // One line, and none of the toolkit's own about it.
            const std::size_t at = session.err.find(line);
            EXPECT_NE(at, std::string::npos) << session.err;
            EXPECT_EQ(session.err.find(cannotWrite, at + 1), std::string::npos) << session.err;
            EXPECT_EQ(session.err.find("configuration file"), std::string::npos) << session.err;
        }
    }
}

// SIGTERM (a log-out), SIGHUP and SIGINT end the program as Close does,
// also while a dialog or a box is up: it exits with status 0, its settings
// written, and leaves no work folder in its temporary folder, where the
// scan's work file was. A signal the program started with ignored (SIGHUP
// under nohup) stays ignored.
TEST(ProgramSession, ASignalEndsTheProgramAsCloseDoesAndLeavesNoWorkFolder) {
    const std::string small = test::TempDir() + "/store.pst", deep = test::TempDir() + "/deep.pst";
    ASSERT_EQ(test::RunCommand(std::string(QT_PSTGEN_PATH) + " '" + small + "' --messages 20 > /dev/null"), 0);
    // Its folder tree takes seconds to fill: the scan still runs at the signal.
    ASSERT_EQ(test::RunCommand(std::string(QT_PSTGEN_PATH) + " '" + deep + "' --depth 50000 > /dev/null"), 0);
    // Where the settings dialog's OK button lies inside it, as the program
    // lays it out.
    wxPoint okAt;
    {
        CKorvidFileSettingDlg probe(nullptr);
        const wxWindow* ok = probe.FindWindow(CKorvidFileSettingDlg::IDC_OK);
        ASSERT_TRUE(ok);
        const wxRect r = ok->GetRect();
        okAt = {r.x + r.width / 2, r.y + r.height / 2};
    }
    enum class Up { Nothing, Scan, ScanBox, SettingsDialog };
    struct Case {
        const char* name;
        int signal;
        Up up;  // what is on show when the signal comes
        bool ignoredAtStart = false;  // then SIGTERM ends it afterwards
    };
    const Case cases[] = {
        {"SIGTERM after a scan", SIGTERM, Up::Nothing},
        {"SIGTERM while the scan runs", SIGTERM, Up::Scan},
        {"SIGHUP with the scan's box up", SIGHUP, Up::ScanBox},
        {"SIGINT with the settings dialog up", SIGINT, Up::SettingsDialog},
        {"SIGHUP ignored at start, with the settings dialog up", SIGHUP, Up::SettingsDialog, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = test::TempDir(), home = test::TempDir();
        const std::string work = dir + "/quenda-tessaloom-" + std::to_string(::getuid()) + "/QuendaPSTVoVevuTmpv17";
        const pid_t pid = StartProgram(
            {{"HOME", home},
             {"XDG_CONFIG_HOME", home + "/.config"},
             {"TMPDIR", dir},
             {"GSETTINGS_BACKEND", "memory"},
             {"NO_AT_BRIDGE", "1"}},
            dir, c.up == Up::Scan ? deep : small, c.ignoredAtStart ? c.signal : 0);
        ASSERT_GT(pid, 0);
        int raw = 0;
        bool ended = false;
        auto exited = [&] {
            if (!ended) ended = ::waitpid(pid, &raw, WNOHANG) == pid;
            return ended;
        };
        std::string log;
        {
            ProgramWindows windows(pid);
            std::optional<Window> frame, dialog, box;
            ASSERT_TRUE(windows.Ok());
            if (!Poll([&] { return exited() || (frame = windows.Find(kProgramTitle)); }) || !frame)
                log = "the main window did not show";
            else if (!Poll([&] { return exited() || (dialog = windows.Find("Select Corrupted PST file")); }) ||
                     !dialog)
                log = "the settings dialog did not show";
            if (log.empty() && c.up != Up::SettingsDialog) {
                gui_test::Pump(1000);
                windows.Click(windows.Origin(*dialog) + okAt);
                // The scan ends with its box, owned by the main window.
                const std::string workFile = work + "/run-" + std::to_string(pid) + "/stdTmp.txt";
                if (c.up == Up::Scan) {
                    if (!Poll([&] { return exited() || std::filesystem::exists(workFile); })) log = "no scan";
                    gui_test::Pump(300);
                    EXPECT_FALSE(windows.Find(kProgramTitle, *frame, *frame)) << "the scan ended before the signal";
                } else if (!Poll([&] { return exited() || (box = windows.Find(kProgramTitle, *frame, *frame)); }) ||
                           !box) {
                    log = "no scan";
                } else {
                    EXPECT_TRUE(std::filesystem::exists(workFile)) << "no work file after the scan";
                    if (c.up == Up::Nothing) {
                        gui_test::Pump(300);
                        windows.Focus(*box);
                        gui_test::Pump(300);
                        wxUIActionSimulator().Char(WXK_RETURN);  // OK
                        if (!Poll([&] { return !windows.Find(kProgramTitle, *frame, *frame); }))
                            log = "the scan's box stayed";
                    }
                }
            }
            gui_test::Pump(500);
            ::kill(pid, c.signal);
            if (c.ignoredAtStart) {
                // A check that nothing happens: a short look.
                EXPECT_FALSE(Poll(exited, std::chrono::seconds(2))) << "ended by a signal it started with ignored";
                ::kill(pid, SIGTERM);
            }
            if (!Poll(exited)) {
                log += " / still running";
                ::kill(pid, SIGTERM);
                // Clean-up after a failure, not a check: a short grace.
                if (!Poll(exited, std::chrono::seconds(5))) ::kill(pid, SIGKILL);
                ::waitpid(pid, &raw, 0);
            }
        }
        EXPECT_EQ(log, "") << ReadText(dir + "/stderr.txt");
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0)
            << (WIFSIGNALED(raw) ? "ended by signal " + std::to_string(WTERMSIG(raw)) : std::string()) << "\n"
            << ReadText(dir + "/stderr.txt");
        EXPECT_FALSE(std::filesystem::exists(work));
        EXPECT_NE(ReadText(home + "/.config/QuendaPSTRep6Fullv17.0.conf").find("DefaultCodePage=1252"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace qt
