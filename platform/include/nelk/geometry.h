// Points and rectangles in 32-bit floats.
//
// Coordinates grow to the right and downwards and are inclusive: a rectangle from left to
// right covers right - left + 1 pixel columns, so Width() is right - left. A rectangle is
// valid when left <= right and top <= bottom; an invalid one is still a value that drawing
// accepts (see NView).
#pragma once

#include <nelk/status.h>

namespace nelk {

// The largest magnitude of a whole-number coordinate, 2^24: up to it a float holds every whole
// number, and sums of a few such numbers stay far inside 32 bits.
inline constexpr int32 coordinate_limit = 1 << 24;

// The one conversion of a float to a whole number: truncated toward zero; NaN counts as 0 and
// a value beyond the coordinate limit counts as the limit. Every float that becomes an integer
// in the kit, and in its programs, goes through here, so that no geometry a module gives (NaN,
// infinite, 3e9) can overflow what is computed from it.
constexpr int32 Truncate(float value)
{
    if (!(value == value))
        return 0;
    if (value >= float(coordinate_limit))
        return coordinate_limit;
    if (value <= -float(coordinate_limit))
        return -coordinate_limit;
    return int32(value);
}

} // namespace nelk

struct NELK_API NPoint {
    float x = 0;
    float y = 0;

    constexpr NPoint() = default;
    constexpr NPoint(float x, float y)
        : x(x)
        , y(y)
    {
    }

    void Set(float new_x, float new_y)
    {
        x = new_x;
        y = new_y;
    }
    constexpr NPoint operator+(NPoint other) const { return { x + other.x, y + other.y }; }
    constexpr NPoint operator-(NPoint other) const { return { x - other.x, y - other.y }; }
    NPoint& operator+=(NPoint other)
    {
        x += other.x;
        y += other.y;
        return *this;
    }
    NPoint& operator-=(NPoint other)
    {
        x -= other.x;
        y -= other.y;
        return *this;
    }
    constexpr bool operator==(const NPoint&) const = default;
};

struct NELK_API NRect {
    float left = 0;
    float top = 0;
    float right = -1;
    float bottom = -1;

    // The default rectangle is (0, 0, -1, -1): empty and invalid.
    constexpr NRect() = default;
    constexpr NRect(float left, float top, float right, float bottom)
        : left(left)
        , top(top)
        , right(right)
        , bottom(bottom)
    {
    }
    constexpr NRect(NPoint left_top, NPoint right_bottom)
        : left(left_top.x)
        , top(left_top.y)
        , right(right_bottom.x)
        , bottom(right_bottom.y)
    {
    }

    void Set(float new_left, float new_top, float new_right, float new_bottom)
    {
        left = new_left;
        top = new_top;
        right = new_right;
        bottom = new_bottom;
    }

    constexpr float Width() const { return right - left; }
    constexpr float Height() const { return bottom - top; }
    constexpr NPoint LeftTop() const { return { left, top }; }
    constexpr NPoint RightBottom() const { return { right, bottom }; }
    constexpr NPoint RightTop() const { return { right, top }; }
    constexpr NPoint LeftBottom() const { return { left, bottom }; }
    constexpr bool IsValid() const { return left <= right && top <= bottom; }

    constexpr bool Contains(NPoint point) const
    {
        return point.x >= left && point.x <= right && point.y >= top && point.y <= bottom;
    }
    constexpr bool Contains(const NRect& other) const
    {
        return other.left >= left && other.right <= right && other.top >= top
            && other.bottom <= bottom;
    }
    constexpr bool Intersects(const NRect& other) const
    {
        return IsValid() && other.IsValid() && other.left <= right && other.right >= left
            && other.top <= bottom && other.bottom >= top;
    }

    NRect& OffsetBy(float dx, float dy)
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    NRect& OffsetBy(NPoint delta) { return OffsetBy(delta.x, delta.y); }
    NRect& OffsetTo(float x, float y) { return OffsetBy(x - left, y - top); }
    NRect& OffsetTo(NPoint point) { return OffsetTo(point.x, point.y); }
    NRect& InsetBy(float dx, float dy)
    {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
        return *this;
    }
    NRect OffsetByCopy(float dx, float dy) const
    {
        NRect copy = *this;
        return copy.OffsetBy(dx, dy);
    }
    NRect InsetByCopy(float dx, float dy) const
    {
        NRect copy = *this;
        return copy.InsetBy(dx, dy);
    }

    // The smallest rectangle holding both; an invalid operand adds nothing.
    NRect operator|(const NRect& other) const;
    // The common part; invalid when there is none.
    NRect operator&(const NRect& other) const;

    constexpr bool operator==(const NRect&) const = default;
};

inline NRect NRect::operator|(const NRect& other) const
{
    if (!IsValid())
        return other;
    if (!other.IsValid())
        return *this;
    return { left < other.left ? left : other.left, top < other.top ? top : other.top,
        right > other.right ? right : other.right, bottom > other.bottom ? bottom : other.bottom };
}

inline NRect NRect::operator&(const NRect& other) const
{
    return { left > other.left ? left : other.left, top > other.top ? top : other.top,
        right < other.right ? right : other.right, bottom < other.bottom ? bottom : other.bottom };
}
