#pragma once

#include <optional>

namespace platform {

struct Point {
    double x = 0;
    double y = 0;

    friend constexpr bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    static constexpr Size zero() { return {}; }
    friend constexpr bool operator==(const Size&, const Size&) = default;
};

struct AffineTransform;

// A rectangle by origin and size. A negative size is allowed; the min/max
// accessors and standardized() account for it.
struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(Point o, Size s)
        : origin(o)
        , size(s)
    {
    }
    constexpr Rect(double x, double y, double width, double height)
        : origin{x, y}
        , size{width, height}
    {
    }

    static constexpr Rect zero() { return {}; }

    constexpr double width() const { return size.width < 0 ? -size.width : size.width; }
    constexpr double height() const { return size.height < 0 ? -size.height : size.height; }
    constexpr double minX() const { return size.width < 0 ? origin.x + size.width : origin.x; }
    constexpr double minY() const { return size.height < 0 ? origin.y + size.height : origin.y; }
    constexpr double maxX() const { return minX() + width(); }
    constexpr double maxY() const { return minY() + height(); }
    constexpr double midX() const { return minX() + width() / 2; }
    constexpr double midY() const { return minY() + height() / 2; }
    // Zero width or height.
    constexpr bool isEmpty() const { return size.width == 0 || size.height == 0; }
    // The same rectangle with a non-negative size.
    constexpr Rect standardized() const { return Rect(minX(), minY(), width(), height()); }
    constexpr bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    // The smallest rectangle holding the four transformed corners.
    Rect applying(const AffineTransform& t) const;
    // The overlap; nullopt when the rectangles do not overlap.
    std::optional<Rect> intersection(const Rect& other) const;

    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// A 2-D affine transform: x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static constexpr AffineTransform identity() { return {}; }
    static constexpr AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static constexpr AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    // Counter-clockwise rotation by `radians` in a y-up system.
    static AffineTransform rotation(double radians);

    constexpr bool isIdentity() const { return *this == identity(); }

    // This transform followed by `other`.
    constexpr AffineTransform concatenating(const AffineTransform& t2) const
    {
        return {a * t2.a + b * t2.c,           a * t2.b + b * t2.d,
                c * t2.a + d * t2.c,           c * t2.b + d * t2.d,
                tx * t2.a + ty * t2.c + t2.tx, tx * t2.b + ty * t2.d + t2.ty};
    }
    constexpr AffineTransform scaledBy(double sx, double sy) const { return scale(sx, sy).concatenating(*this); }
    constexpr AffineTransform translatedBy(double x, double y) const { return translation(x, y).concatenating(*this); }
    AffineTransform rotated(double radians) const { return rotation(radians).concatenating(*this); }
    // The inverse; the transform itself when it cannot be inverted (as the
    // platform does).
    AffineTransform inverted() const;

    constexpr Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // Sizes are vectors: the translation does not apply, signs are kept.
    constexpr Size apply(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    Rect apply(const Rect& r) const { return r.applying(*this); }

    friend constexpr bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

} // namespace platform
