// Signal handlers that respect what the process started with.
#pragma once

#include <signal.h>

namespace qt {

// Installs action for the signal unless the signal is ignored now, as it is
// at the start of a process run under nohup (SIGHUP) or started in the
// background by a shell (SIGINT): such a signal stays ignored. True when the
// action was installed.
inline bool CatchUnlessIgnored(int signal, const struct sigaction& action) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) return false;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) return false;
    return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace qt
