#include "WindowPlacement.h"

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

namespace platform {

namespace {

std::int64_t Overlap(const ScreenRect& a, const ScreenRect& b)
{
    const std::int64_t w = std::min(a.Right(), b.Right()) - std::max(a.X, b.X);
    const std::int64_t h = std::min(a.Bottom(), b.Bottom()) - std::max(a.Y, b.Y);
    return w > 0 && h > 0 ? w * h : 0;
}

bool Inside(const ScreenRect& inner, const ScreenRect& outer)
{
    return inner.X >= outer.X && inner.Y >= outer.Y && inner.Right() <= outer.Right() &&
           inner.Bottom() <= outer.Bottom();
}

// The start of a span of this length on [low, high), moved no further than
// needed; a span longer than the room starts at low.
int Clamp(int start, int length, int low, int high) { return std::max(low, std::min(start, high - length)); }

// The gap between two rectangles along both axes, 0 where they touch or
// overlap.
std::int64_t Gap(const ScreenRect& a, const ScreenRect& b)
{
    const std::int64_t dx = std::max({0, b.X - a.Right(), a.X - b.Right()});
    const std::int64_t dy = std::max({0, b.Y - a.Bottom(), a.Y - b.Bottom()});
    return dx + dy;
}

} // namespace

ScreenPoint PlaceBeside(int width, int height, const WindowPlace& place)
{
    const ScreenRect& main = place.Beside;
    const ScreenRect& screen = place.Screen;
    const auto at = [&](int x, int y) { return ScreenRect{x, y, width, height}; };

    const int alongX = Clamp(main.X, width, screen.X, screen.Right());
    const int alongY = Clamp(main.Y, height, screen.Y, screen.Bottom());
    const ScreenRect sides[] = {
        at(main.Right(), alongY),
        at(main.X - width, alongY),
        at(alongX, main.Bottom()),
        at(alongX, main.Y - height),
    };
    for (const ScreenRect& r : sides)
        if (Inside(r, screen))
            return {r.X, r.Y};

    // No room beside it: the edges of the screen, of the log and of the
    // main window give every position worth weighing.
    const ScreenRect& log = place.KeepClear;
    std::vector<int> xs, ys;
    for (int x : {screen.X, screen.Right() - width, log.X - width, log.Right(), main.X - width, main.Right()})
        xs.push_back(Clamp(x, width, screen.X, screen.Right()));
    for (int y : {screen.Y, screen.Bottom() - height, log.Y - height, log.Bottom(), main.Y - height, main.Bottom()})
        ys.push_back(Clamp(y, height, screen.Y, screen.Bottom()));
    const auto cost = [&](const ScreenRect& r) {
        return std::make_tuple(Overlap(r, log), Overlap(r, main), Gap(r, main));
    };
    ScreenRect best = at(xs.front(), ys.front());
    auto bestScore = cost(best);
    for (int y : ys)
        for (int x : xs) {
            const ScreenRect r = at(x, y);
            const auto score = cost(r);
            if (score < bestScore) {
                best = r;
                bestScore = score;
            }
        }
    return {best.X, best.Y};
}

} // namespace platform
