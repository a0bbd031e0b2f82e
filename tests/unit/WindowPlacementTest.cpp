// Where the preview goes against the main window: beside it where the
// screen has room, else over as little of the log as can be.

#include "platform/core/WindowPlacement.h"

#include <gtest/gtest.h>

namespace {

using platform::PlaceBeside;
using platform::ScreenPoint;
using platform::ScreenRect;
using platform::WindowPlace;

struct PlaceCase {
    const char* Name;
    ScreenRect Screen;
    ScreenRect Main;
    ScreenRect Log;
    int Width, Height;
    ScreenPoint Expected;
};

// A main window of 320x240 with its log between the 50-pixel button panel
// and the 20-pixel status bar, unless a case says otherwise.
ScreenRect LogOf(const ScreenRect& main) { return {main.X, main.Y + 50, main.Width, main.Height - 70}; }

const ScreenRect kScreen{0, 0, 1280, 1024};

const PlaceCase kCases[] = {
    {"RightWhereThereIsRoom", kScreen, {100, 100, 320, 240}, {}, 640, 480, {420, 100}},
    {"LeftWhenTheRightIsShort", kScreen, {900, 100, 320, 240}, {}, 640, 480, {260, 100}},
    // The form's own place on a 1280x1024 screen, as under Xvfb.
    {"BelowWhenNeitherSideHasRoom", kScreen, {466, 127, 320, 240}, {}, 640, 480, {466, 367}},
    {"AboveWhenBelowIsShort", kScreen, {620, 700, 320, 240}, {}, 640, 480, {620, 220}},
    {"MovedUpAlongTheSideToStayOnTheScreen", kScreen, {100, 800, 320, 240}, {}, 640, 480, {420, 544}},
    // A task bar along the top: the screen's room starts below it.
    {"KeepsOffTheTaskBar", {0, 40, 1280, 984}, {100, 20, 320, 240}, {}, 640, 480, {420, 40}},
    // Wine's 1024x768 desktop with the framed form: no side has room; the
    // bottom left covers 174x89 of the log, every other place more.
    {"NoRoomBesideCoversLeastOfTheLog",
     {0, 0, 1024, 768},
     {462, 104, 328, 267},
     {466, 177, 320, 170},
     640,
     510,
     {0, 258}},
    // The form in the corner of a small screen: the log's right half and
    // lower rows are covered rather than all of its width.
    {"SmallScreenCoversTheLogsCornerOnly", {0, 0, 800, 600}, {0, 0, 320, 240}, {}, 640, 480, {160, 120}},
    // Over the button panel and a few rows of the log at the top, rather
    // than over the status bar and more of the log at the bottom.
    {"CoversThePanelRatherThanTheLog", {0, 0, 400, 450}, {0, 100, 320, 240}, {}, 400, 160, {0, 0}},
    {"LargerThanTheScreenKeepsItsCornerOnIt", {0, 0, 800, 600}, {100, 100, 320, 240}, {}, 1000, 700, {0, 0}},
};

class PlaceBesideTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceBesideTest, Position)
{
    const PlaceCase& c = GetParam();
    const WindowPlace place{c.Main, c.Log.Empty() ? LogOf(c.Main) : c.Log, c.Screen};
    const ScreenPoint got = PlaceBeside(c.Width, c.Height, place);
    EXPECT_EQ(got.X, c.Expected.X);
    EXPECT_EQ(got.Y, c.Expected.Y);
}

INSTANTIATE_TEST_SUITE_P(WindowPlacement, PlaceBesideTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.Name); });

} // namespace
