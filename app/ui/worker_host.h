// Runs one long operation on its own thread. The operation gate is claimed
// before the thread starts; when the work returns, the host joins the thread
// on the UI thread, releases the gate and then calls the end handler there.
// Until then the operation counts as running, also after a stop request.
#pragma once

#include <wx/event.h>

#include <functional>
#include <thread>

namespace qt {

class CWorkerHost {
public:
    explicit CWorkerHost(wxEvtHandler* uiHandler) : m_uiHandler(uiHandler) {}
    ~CWorkerHost();  // asks a running operation to stop and waits for it
    CWorkerHost(const CWorkerHost&) = delete;
    CWorkerHost& operator=(const CWorkerHost&) = delete;

    // Starts work on a new thread; false (nothing started) while another
    // operation runs or is stopping (or no thread can be made). onEnded runs on the UI thread after the
    // join and the release of the gate.
    bool Start(std::function<void()> work, std::function<void()> onEnded = {});
    // The same for an operation whose gate the caller claimed itself (to
    // prepare the panes before the worker starts). False (nothing started,
    // the claim still the caller's) while a worker of ours is not joined.
    bool StartClaimed(std::function<void()> work, std::function<void()> onEnded = {});
    // A worker of ours is running or has not been joined yet.
    bool HasWorker() const { return m_thread.joinable(); }
    // Stops and joins a running worker (for shutdown); its end handler does
    // not run.
    void StopAndJoin();

private:
    bool Launch(std::function<void()> work, std::function<void()> onEnded);
    void Finish(unsigned generation, std::function<void()> onEnded);

    wxEvtHandler* m_uiHandler;
    std::thread m_thread;
    unsigned m_generation = 0;  // tells a late end of a joined worker from the current one
};

}  // namespace qt
