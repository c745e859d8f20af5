// SIGTERM (a log-out, a system shutdown, kill), SIGHUP (the terminal or the
// session gone) and SIGINT (Ctrl-C in the terminal the program was started
// from) end the program as its Close does. The handler only writes a byte to
// a pipe; the toolkit watches the pipe's other end in every event loop (the
// modal ones too) and runs the program's answer on the UI thread.
#pragma once

#include <functional>

namespace qt {

// Installs the handlers of the three signals, except for one the program
// started with ignored (nohup, a background job), which stays ignored;
// onSignal runs on the UI thread, once for each burst of signals that
// arrives. Called once, from OnInit.
bool WatchEndSignals(std::function<void()> onSignal);

}  // namespace qt
