#include <gtest/gtest.h>

#include "app/core/dialog_fit.h"

namespace qt {
namespace {

// "Search Messages" at GTK's default font, reduced to one control of each
// kind: 1070 x 618 pixels, the folder tree giving up width, the result list
// height.
enum : int { kFolderBox, kTree, kFilterBox, kFromLabel, kFromEdit, kFind, kStop, kList, kProgress, kCount };

DialogFitLayout SearchLayout() {
    DialogFitLayout l;
    l.client = {1070, 618};
    l.controls = {
        {{12, 6, 308, 601}, false},   {{26, 32, 280, 561}, false},  {{330, 6, 728, 601}, false},
        {{342, 42, 40, 17}, true},    {{416, 36, 508, 32}, false},  {{934, 32, 110, 38}, true},
        {{934, 123, 110, 38}, true},  {{342, 289, 704, 276}, false}, {{344, 573, 702, 23}, false},
    };
    l.stretchX = kTree;
    l.stretchY = kList;
    l.minStretch = {160, 100};
    return l;
}

bool Inside(const FitRect& r, FitSize client) {
    return r.x >= 0 && r.y >= 0 && r.Right() <= client.width && r.Bottom() <= client.height;
}

TEST(DialogFit, ASmallScreenShrinksTheTreeAndTheListAndKeepsEveryButtonInside) {
    const FitSize room = RoomForClient({0, 0, 1024, 600}, {10, 40});
    EXPECT_EQ(room, (FitSize{1014, 560}));
    const DialogFitLayout layout = SearchLayout();
    const DialogFit fit = FitDialog(layout, room);
    EXPECT_EQ(fit.client, room);

    // 56 pixels of width come out of the tree and its box, everything right
    // of them moves back; 58 of height out of the list, the tree and both
    // boxes, the bar below the list moves up.
    const FitRect expected[kCount] = {
        {12, 6, 252, 543},  {26, 32, 224, 503},  {274, 6, 728, 543}, {286, 42, 40, 17},   {360, 36, 508, 32},
        {878, 32, 110, 38}, {878, 123, 110, 38}, {286, 289, 704, 218}, {288, 515, 702, 23},
    };
    ASSERT_EQ(fit.rects.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fit.rects[i], expected[i]);
        EXPECT_TRUE(Inside(fit.rects[i], fit.client));
    }
}

TEST(DialogFit, ADialogThatFitsKeepsItsSizeAndEveryRectangle) {
    const DialogFitLayout layout = SearchLayout();
    for (FitSize room : {FitSize{1070, 618}, FitSize{1390, 860}}) {
        const DialogFit fit = FitDialog(layout, room);
        EXPECT_EQ(fit.client, layout.client);
        for (int i = 0; i < kCount; ++i) EXPECT_EQ(fit.rects[i], layout.controls[i].rect) << i;
    }
    // Without a stretching control nothing changes, however small the room.
    DialogFitLayout fixed = layout;
    fixed.stretchX = fixed.stretchY = -1;
    EXPECT_EQ(FitDialog(fixed, {400, 300}).client, layout.client);
    fixed.stretchX = 99;  // no such control
    EXPECT_EQ(FitDialog(fixed, {400, 300}).client, layout.client);
}

TEST(DialogFit, TheStretchingControlsKeepTheirMinimumOnATinyScreen) {
    const DialogFit fit = FitDialog(SearchLayout(), {640, 400});
    EXPECT_EQ(fit.rects[kTree].width, 160);
    EXPECT_EQ(fit.rects[kList].height, 100);
    EXPECT_EQ(fit.client, (FitSize{1070 - 120, 618 - 176}));
    for (int i = 0; i < kCount; ++i) EXPECT_TRUE(Inside(fit.rects[i], fit.client)) << i;
}

TEST(DialogFit, WhereTheTreeCannotGiveEnoughTheTextBoxGivesUpWidthAtItsRightEnd) {
    // The text box as the tail, and the time filter's box with a picker in
    // it, which end left of the text box's end.
    DialogFitLayout layout = SearchLayout();
    layout.tailX = kFromEdit;
    layout.minTailX = 330;
    layout.controls.push_back({{346, 170, 386, 108}, false});
    layout.controls.push_back({{520, 192, 200, 34}, true});
    const int timeBox = kCount, picker = kCount + 1;
    struct Case {
        const char* name;
        FitSize room;
        FitSize client;
        int tailLoss;  // what the text box gave up
    } cases[] = {
        {"1024x600: the tree gives enough", RoomForClient({0, 0, 1024, 600}, {10, 40}), {1014, 560}, 0},
        {"800x600", RoomForClient({0, 0, 800, 600}, {10, 40}), {790, 560}, 160},
        {"smaller: the text box keeps its minimum", {700, 400}, {1070 - 120 - 178, 618 - 176}, 178},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DialogFit fit = FitDialog(layout, c.room);
        EXPECT_EQ(fit.client, c.client);
        const int treeLoss = 280 - fit.rects[kTree].width;
        EXPECT_EQ(treeLoss, c.tailLoss ? 120 : 56);
        auto shifted = [&](int i, int dx, int dw) {
            const FitRect& r = layout.controls[static_cast<std::size_t>(i)].rect;
            return FitRect{r.x + dx, fit.rects[static_cast<std::size_t>(i)].y, r.width + dw,
                           fit.rects[static_cast<std::size_t>(i)].height};
        };
        const int loss = treeLoss + c.tailLoss;
        // Left of the text box's new end: moved back with the tree, as wide.
        EXPECT_EQ(fit.rects[kFromLabel], shifted(kFromLabel, -treeLoss, 0));
        EXPECT_EQ(fit.rects[timeBox], shifted(timeBox, -treeLoss, 0));
        EXPECT_EQ(fit.rects[picker], shifted(picker, -treeLoss, 0));
        // The text box loses its end, what spans it shrinks with it, what
        // lies beyond it moves back by the whole loss.
        EXPECT_EQ(fit.rects[kFromEdit], shifted(kFromEdit, -treeLoss, -c.tailLoss));
        EXPECT_EQ(fit.rects[kFilterBox], shifted(kFilterBox, -treeLoss, -c.tailLoss));
        EXPECT_EQ(fit.rects[kList], shifted(kList, -treeLoss, -c.tailLoss));
        EXPECT_EQ(fit.rects[kFind], shifted(kFind, -loss, 0));
        EXPECT_EQ(fit.rects[kStop], shifted(kStop, -loss, 0));
        for (std::size_t i = 0; i < fit.rects.size(); ++i) EXPECT_TRUE(Inside(fit.rects[i], fit.client)) << i;
    }
}

TEST(DialogFit, AControlBesideTheStretchingOneFollowsItByItsCentre) {
    // A list 0..200 high with a button halfway down beside it, and a tall
    // box beside it whose centre would put it past the shrunk client's edge.
    DialogFitLayout l;
    l.client = {300, 240};
    l.controls = {{{0, 0, 200, 200}, false}, {{210, 90, 80, 20}, true}, {{210, 80, 80, 140}, true}};
    l.stretchY = 0;
    const DialogFit fit = FitDialog(l, {300, 140});
    EXPECT_EQ(fit.client, (FitSize{300, 140}));
    EXPECT_EQ(fit.rects[0], (FitRect{0, 0, 200, 100}));
    EXPECT_EQ(fit.rects[1], (FitRect{210, 40, 80, 20}));   // centre 100 -> 50
    EXPECT_EQ(fit.rects[2], (FitRect{210, 0, 80, 140}));  // centre 150 -> 75, then kept inside
}

TEST(DialogFit, PlaceFrameMovesTheLeastIntoTheWorkArea) {
    const FitRect area{0, 30, 1024, 570};  // a panel above
    struct Case {
        FitRect frame, placed;
    } cases[] = {
        {{100, 100, 500, 400}, {100, 100, 500, 400}},    // inside: stays
        {{700, 300, 500, 400}, {524, 200, 500, 400}},    // past the right and bottom edges
        {{-20, 0, 500, 400}, {0, 30, 500, 400}},         // past the left and top edges
        {{50, 50, 1100, 700}, {0, 30, 1100, 700}},       // larger: its top left inside
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceFrame(c.frame, area), c.placed);
}

TEST(NormalFrameRect, ThreeQuartersCentredAtLeast640x400NeverLargerThanTheWorkArea) {
    struct Case {
        const char* name;
        FitRect workArea;
        FitRect expected;
    };
    const Case cases[] = {
        {"1400x900", {0, 0, 1400, 900}, {175, 112, 1050, 675}},
        {"a panel above", {0, 30, 1920, 1050}, {240, 161, 1440, 787}},
        {"1024x600", {0, 0, 1024, 600}, {128, 75, 768, 450}},
        {"800x500: three quarters is below the minimum", {0, 0, 800, 500}, {80, 50, 640, 400}},
        {"smaller than the minimum", {10, 20, 600, 380}, {10, 20, 600, 380}},
        {"a second screen", {1400, 0, 800, 600}, {1480, 75, 640, 450}},
        {"no work area", {0, 0, 0, 0}, {0, 0, 640, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FitRect r = NormalFrameRect(c.workArea);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.width, c.expected.width);
        EXPECT_EQ(r.height, c.expected.height);
    }
}

}  // namespace
}  // namespace qt
