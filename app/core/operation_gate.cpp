#include "app/core/operation_gate.h"

#include "platform/services.h"

namespace qt {

bool OperationGate::TryBegin() {
    bool expected = false;
    if (!claimed_.compare_exchange_strong(expected, true)) return false;
    BusyFlag().store(true);
    return true;
}

void OperationGate::RequestStop() { BusyFlag().store(false); }

void OperationGate::End() {
    BusyFlag().store(false);
    claimed_.store(false);
}

bool OperationGate::IsStopping() const { return claimed_.load() && !BusyFlag().load(); }

OperationGate& Gate() {
    static OperationGate gate;
    return gate;
}

}  // namespace qt
