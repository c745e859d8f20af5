#include <gtest/gtest.h>

#include "app/core/app_core.h"
#include "app/core/operation_gate.h"
#include "platform/services.h"

namespace qt {
namespace {

TEST(AppCore, MakeSafeFileNameReplacesReservedCharactersKeepingLength) {
    EXPECT_EQ(CQuillmendAppCore::MakeSafeFileName(u"a/b:c*d?e"), u"a b c d e");
    EXPECT_EQ(CQuillmendAppCore::MakeSafeFileName(u"x\ty\r\nz|\"<>\\"), u"x y  z     ");
}

TEST(OperationGate, StopKeepsTheClaimUntilTheOwnerEnds) {
    const bool wasBusy = BusyFlag().load();
    OperationGate gate;
    ASSERT_TRUE(gate.TryBegin());
    EXPECT_TRUE(IsBusy());
    EXPECT_FALSE(gate.TryBegin());
    gate.RequestStop();
    EXPECT_FALSE(IsBusy());
    EXPECT_TRUE(gate.IsStopping());
    EXPECT_FALSE(gate.TryBegin());
    gate.End();
    EXPECT_FALSE(gate.IsRunning());
    EXPECT_TRUE(gate.TryBegin());
    gate.End();
    BusyFlag().store(wasBusy);
}

}  // namespace
}  // namespace qt
