// One long operation at a time. The gate is claimed before a worker starts and
// released by its owner only after the worker has ended and been joined; the
// busy flag that the core's loops poll is set on claim and cleared by a stop
// request or by the end, so "running" lasts until the join, "busy" only until
// the stop.
#pragma once

#include <atomic>

namespace qt {

class OperationGate {
public:
    // Claims the gate and sets the busy flag; false when an operation runs or
    // is still stopping.
    bool TryBegin();
    // Asks the running operation to stop: clears the busy flag.
    void RequestStop();
    // The owner's end, after its worker was joined: clears flag and claim.
    void End();
    // Claimed: running or stopping.
    bool IsRunning() const { return claimed_.load(); }
    // Claimed while the busy flag is already cleared.
    bool IsStopping() const;

private:
    std::atomic<bool> claimed_{false};
};

// The program's one gate.
OperationGate& Gate();

}  // namespace qt
