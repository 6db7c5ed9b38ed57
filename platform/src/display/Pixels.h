// Whole pixels, and a display's scale: how many of its device pixels one logical pixel covers.
//
// Programs lay out and draw in logical pixels, every geometry they give; a window's
// framebuffer is made of device pixels. A scale counts 120ths, the unit of Wayland's
// fractional scale: 120 is 1, 240 is 2, 180 is 1.5, and it lies between 1 and 8. Logical
// pixel p covers the device pixels from Edge(p) up to Edge(p + 1), where Edge(p) is p times
// the scale rounded to the nearest whole number, halves upwards: at a whole scale n it is
// n p, so every logical pixel is an n x n block; at 1.5 the blocks are one and two pixels
// wide in turn. Every conversion between the two kinds of pixel goes through here; the
// drawing side's half of the rule is in interface/Canvas.h (PixelOf).
#pragma once

#include <nelk/geometry.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace nelk::display {

// Whole pixels; right and bottom are exclusive here, unlike NRect.
struct PixelRect {
    int32 left = 0;
    int32 top = 0;
    int32 right = 0;
    int32 bottom = 0;

    constexpr int32 Width() const { return right - left; }
    constexpr int32 Height() const { return bottom - top; }
    constexpr bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const PixelRect&) const = default;
};

struct Scale {
    static constexpr int32 unit = 120;
    static constexpr int32 most = 8 * unit;

    int32 units = unit;

    // Held between 1 and 8.
    static constexpr Scale Of(int64 units)
    {
        return { int32(std::clamp<int64>(units, unit, most)) };
    }
    static constexpr Scale Whole(int64 factor)
    {
        return Of(std::clamp<int64>(factor, 1, most / unit) * unit);
    }

    constexpr bool IsOne() const { return units == unit; }
    constexpr bool IsWhole() const { return units % unit == 0; }
    // The whole number of device pixels per logical pixel that covers it: 2 for 1.5.
    constexpr int32 Ceiling() const { return (units + unit - 1) / unit; }
    constexpr float Factor() const { return float(units) / float(unit); }

    // The device pixel where logical pixel p begins (and p - 1 ends).
    constexpr int32 Edge(int64 logical) const
    {
        if (units == unit)
            return int32(std::clamp<int64>(
                logical, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()));
        int64 device = FloorDivide(logical * units + unit / 2, unit);
        return int32(std::clamp<int64>(
            device, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()));
    }
    // The logical pixel that covers device pixel d: the last p whose Edge(p) is at most d.
    constexpr int32 LogicalPixel(int64 device) const
    {
        if (units == unit)
            return int32(std::clamp<int64>(
                device, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()));
        // Edge(p) <= d exactly when p * units < d * 120 + 60, so p is below
        // (d * 120 + 60) / units, rounded up.
        int64 logical = CeilDivide(device * unit + unit / 2, units) - 1;
        return int32(std::clamp<int64>(
            logical, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()));
    }

    // The device pixels of logical pixels.
    constexpr PixelRect Device(PixelRect logical) const
    {
        if (units == unit)
            return logical;
        return { Edge(logical.left), Edge(logical.top), Edge(logical.right), Edge(logical.bottom) };
    }
    // The logical pixels that cover device pixels, each of them at least in part.
    constexpr PixelRect Logical(PixelRect device) const
    {
        if (device.IsEmpty())
            return {};
        if (units == unit)
            return device;
        return { LogicalPixel(device.left), LogicalPixel(device.top),
            LogicalPixel(int64(device.right) - 1) + 1, LogicalPixel(int64(device.bottom) - 1) + 1 };
    }
    // The logical pixels that lie wholly inside device pixels: a screen's logical frame. An
    // edge between two device pixels of one logical pixel leaves that logical pixel out.
    constexpr PixelRect Inside(PixelRect device) const
    {
        if (device.IsEmpty())
            return {};
        PixelRect inside { LogicalPixel(int64(device.left) - 1) + 1,
            LogicalPixel(int64(device.top) - 1) + 1, LogicalPixel(device.right),
            LogicalPixel(device.bottom) };
        return inside.IsEmpty() ? PixelRect {} : inside;
    }

    constexpr bool operator==(const Scale&) const = default;

private:
    static constexpr int64 FloorDivide(int64 a, int64 b)
    {
        return a >= 0 ? a / b : -((-a + b - 1) / b);
    }
    static constexpr int64 CeilDivide(int64 a, int64 b) { return -FloorDivide(-a, b); }
};

} // namespace nelk::display
