#include "app/ui/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>

#include <cerrno>
#include <cstdio>

#include "platform/signals.h"

namespace qt {
namespace {

int g_pipe[2] = {-1, -1};

// Async-signal-safe: one byte into a non-blocking pipe (a full pipe already
// holds the news).
void OnEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

class PipeReader final : public wxEventLoopSourceHandler {
public:
    explicit PipeReader(std::function<void()> onSignal) : m_onSignal(std::move(onSignal)) {}
    void OnReadWaiting() override {
        char bytes[64];
        while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
        }
        // Posted, so that it runs as the toolkit's events do, with its idle
        // work (the deletion of a closed window) after it.
        if (m_onSignal && wxTheApp) wxTheApp->CallAfter(m_onSignal);
    }
    void OnWriteWaiting() override {}
    void OnExceptionWaiting() override {}

private:
    std::function<void()> m_onSignal;
};

}  // namespace

bool WatchEndSignals(std::function<void()> onSignal) {
    if (g_pipe[0] >= 0) return false;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    // Lives as long as the process: the source may fire until the end.
    auto* reader = new PipeReader(std::move(onSignal));
    if (!wxEventLoopBase::AddSourceForFD(g_pipe[0], reader, wxEVENT_SOURCE_INPUT)) {
        delete reader;
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // A signal the program started with ignored (SIGHUP under nohup, SIGINT
    // in a background job) stays ignored.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) CatchUnlessIgnored(signal, action);
    return true;
}

}  // namespace qt
