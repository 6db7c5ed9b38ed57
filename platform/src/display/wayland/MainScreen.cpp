/*
 * Turns what the outputs announced into the main screen's frame and scale, and a window's place
 * into margins. An output without an area stays in the list as an empty slot, so the index from
 * ChooseMainOutput still fits the caller's own list; the chosen area goes through FrameOf, and
 * MarginsFor measures from that frame.
 */
#include "display/wayland/MainScreen.h"

#include "display/backend.h"

#include <algorithm>
#include <limits>

namespace nelk::display::wayland {

namespace {

// std::clamp needs low <= high; MarginsFor meets this as long as the surface's width and height
// are not negative.
int32 Held(int64 value, int64 low, int64 high)
{
    return int32(std::clamp(value, low, high));
}

} // namespace

std::optional<OutputArea> AreaOf(const OutputState& output)
{
    if (output.has_logical_size && output.logical_width > 0 && output.logical_height > 0) {
        OutputArea area { output.x, output.y, output.logical_width, output.logical_height };
        if (output.has_logical_position) {
            area.x = output.logical_x;
            area.y = output.logical_y;
        }
        return area;
    }
    if (!output.has_mode || output.mode_width <= 0 || output.mode_height <= 0)
        return std::nullopt;
    int32 width = output.mode_width;
    int32 height = output.mode_height;
    // Transforms 1, 3, 5 and 7 turn the output a quarter.
    if (output.transform & 1)
        std::swap(width, height);
    // At least 1, so the division below cannot be by zero. A 3840 x 2160 mode with transform 1 and
    // scale 2 gives 1080 x 1920.
    int32 scale = std::max(output.scale, 1);
    OutputArea area { output.x, output.y, std::max(width / scale, 1), std::max(height / scale, 1) };
    if (output.has_logical_position) {
        area.x = output.logical_x;
        area.y = output.logical_y;
    }
    return area;
}

std::optional<size_t> ChooseMainOutput(std::span<const std::optional<OutputArea>> areas)
{
    std::optional<size_t> first;
    for (size_t i = 0; i < areas.size(); i++) {
        if (!areas[i])
            continue;
        if (areas[i]->x == 0 && areas[i]->y == 0)
            return i;
        if (!first)
            first = i;
    }
    return first;
}

NRect FrameOf(const std::optional<OutputArea>& area)
{
    if (!area)
        return RectOf(PixelRect {});
    // Summed in 64 bits, since position plus extent can pass the int32 maximum.
    int64 right = int64(area->x) + area->width;
    int64 bottom = int64(area->y) + area->height;
    constexpr int64 most = std::numeric_limits<int32>::max();
    return RectOf(PixelRect {
        area->x, area->y, int32(std::min(right, most)), int32(std::min(bottom, most)) });
}

Margins MarginsFor(int32 x, int32 y, int32 width, int32 height, NRect screen)
{
    int64 screen_right = int64(screen.right) + 1;
    int64 screen_bottom = int64(screen.bottom) + 1;
    int64 screen_width = std::max<int64>(screen_right - int64(screen.left), 0);
    int64 screen_height = std::max<int64>(screen_bottom - int64(screen.top), 0);
    // On a screen 1920 wide, a 300 wide surface at x 1700 gets right margin -80; at x 5000, -3380
    // is held at -300.
    return { Held(screen_right - (int64(x) + width), -int64(width), screen_width),
        Held(screen_bottom - (int64(y) + height), -int64(height), screen_height) };
}

Scale ScaleOf(const std::optional<OutputState>& output)
{
    return output ? Scale::Whole(output->scale) : Scale {};
}

} // namespace nelk::display::wayland
