// The deep folder tree through the real frame (deep_tree_steps.h): every
// step ends without a crash and without holding up the event loop, and the
// message in the deepest folder is saved and found.
#include <algorithm>
#include <vector>

#include "deep_tree_steps.h"

namespace qt {
namespace {

using namespace qt::deep_tree;

// The most work the window thread may do in one turn of the event loop in
// any step, in its own processor time. On an idle machine no step's longest
// turn takes more than about 65 ms of it (the folder tree is filled, emptied
// and copied in slices of 20 ms; a group of folders shown flat is laid out in
// one go; bench_deep_tree prints each step's figure). The bound is over ten
// times that, so a machine busy with other programs does not reach it, while
// a step that did its whole work in one turn (seconds, for 100,000 folders)
// does.
constexpr long long kStepCpuMs = 1000;

TEST_F(DeepTreeTest, AChainOfAHundredThousandFoldersStaysUsable) {
    RunSteps([](const char* step, const gui_test::GapMeter::Gap& gap) { EXPECT_LT(gap.cpuMs, kStepCpuMs) << step; });
}

// The folder tree fills a slice at a time while the scan holds the
// operation: commands and Close are refused, Stop leaves the fill to finish,
// and a Close that cannot be refused ends the fill and the scan at once.
TEST_F(DeepTreeTest, TheOperationHoldsWhileTheTreeFills) {
    constexpr int kShorterChain = 50000;
    const std::string path = BuildChain(kShorterChain);
    Open(path, kStandard);
    ASSERT_TRUE(WaitUntil([&] { return frame->IsFillingFolderTree(); }));
    EXPECT_TRUE(Gate().IsRunning());
    Press(ID_SAVE_RECOVERED_DATA);
    EXPECT_EQ(Prompter().Texts().back(), kBusyRefusalText);
    EXPECT_FALSE(frame->Close());
    EXPECT_EQ(Prompter().Texts().back(), kCloseRefusal);
    Prompter().answers = {PromptAnswer::Yes};
    Press(ID_STOP);
    WaitForEnd();
    EXPECT_FALSE(frame->IsFillingFolderTree());
    EXPECT_GE(frame->GetFolderTree()->GetCount(), static_cast<unsigned>(kShorterChain + 2));
    // The scan's last lines come after the fill's.
    const std::vector<wxString> log = Log();
    const auto flat = std::find(log.begin(), log.end(),
                                "Folders deeper than 256 levels are shown under the folder of that level, named by "
                                "their path below it.");
    ASSERT_NE(flat, log.end());
    EXPECT_NE(flat + 1, log.end());

    Open(path, kStandard);
    ASSERT_TRUE(WaitUntil([&] { return frame->IsFillingFolderTree(); }));
    frame->Close(true);
    ASSERT_TRUE(WaitUntil([&] { return !frameRef; }));
    EXPECT_FALSE(Gate().IsRunning());
}

}  // namespace
}  // namespace qt
