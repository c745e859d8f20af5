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

TEST(AppCore, DefaultCodePageSettingTakesOnly8BitCodePages) {
    EXPECT_EQ(DefaultCodePageSetting(932), 932u);
    EXPECT_EQ(DefaultCodePageSetting(1251), 1251u);
    for (long bad : {0L, -1L, 1200L, 99999L, 0x1000004E4L}) EXPECT_EQ(DefaultCodePageSetting(bad), 1252u) << bad;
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
