/*
 * The geometry that needs more than a one-line formula: bounding boxes, overlaps, and the rotation
 * and inverse of a transform, all computed without changing the operands.
 */
#include "Platform/Foundation/Geometry.h"

#include <algorithm>
#include <cmath>

namespace platform {

Rect Rect::applying(const AffineTransform& t) const
{
    // All four corners are needed, since a rotation can make any of them the extreme.
    const Point corners[] = {t.apply(Point{minX(), minY()}), t.apply(Point{maxX(), minY()}),
                             t.apply(Point{minX(), maxY()}), t.apply(Point{maxX(), maxY()})};
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

std::optional<Rect> Rect::intersection(const Rect& other) const
{
    const double x0 = std::max(minX(), other.minX());
    const double y0 = std::max(minY(), other.minY());
    const double x1 = std::min(maxX(), other.maxX());
    const double y1 = std::min(maxY(), other.maxY());
    // Rectangles that only touch give a zero-sized result, not nullopt.
    if (x1 < x0 || y1 < y0)
        return std::nullopt;
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

AffineTransform AffineTransform::rotation(double radians)
{
    const double s = std::sin(radians);
    const double c = std::cos(radians);
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::inverted() const
{
    const double det = a * d - b * c;
    if (det == 0 || !std::isfinite(det))
        return *this;
    // The translation is undone too: scale 2 with tx 10 inverts to scale 0.5 with tx -5.
    return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

} // namespace platform
