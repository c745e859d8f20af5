// Benchmark of the deep folder tree through the real frame: a file whose
// folders form one chain 100,000 deep, opened, checked, saved, searched,
// opened where its folders are shown flat, reported and round-tripped
// through a snapshot (tests/app_gui/deep_tree_steps.h). For each step it
// prints the longest turn of the event loop on the window thread, from one
// look at its input to the next: the window thread's processor time and the
// wall time. The deep tree's test bounds the first at ten times the longest
// figure an idle machine gives; here the figures are watched. Needs a
// display: run it on an X server of its own.
//
//   tests/tools/own-display 1400x900x24 build/bench/bench_deep_tree
#include <cstdio>

#include "deep_tree_steps.h"

namespace qt {
namespace {

using namespace qt::deep_tree;

TEST_F(DeepTreeTest, LongestTurnOfEachStep) {
    std::printf("%-24s %10s %10s\n", "step", "processor", "wall");
    RunSteps([](const char* step, const gui_test::GapMeter::Gap& gap) {
        std::printf("%-24s %7lld ms %7lld ms\n", step, gap.cpuMs, gap.wallMs);
        std::fflush(stdout);
    });
}

}  // namespace
}  // namespace qt
