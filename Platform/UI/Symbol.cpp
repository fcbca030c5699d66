/*
 * Draws named glyphs as vector shapes that can be filled in one colour at whatever size is asked
 * for. A table maps each name to a function that builds its path; the Symbol constructor runs the
 * matching one and keeps the path. paint() scales that path into a rectangle, pixmap() paints into
 * a transparent image and icon() collects several pixmaps. Since painting uses a brush and no pen,
 * the helpers turn lines into filled areas first, and gaps are real holes through which the
 * background shows.
 */
#include "Platform/UI/Symbol.h"

#include <QHash>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTransform>

#include <algorithm>
#include <functional>

namespace platform::ui {

namespace {

constexpr double kLine = 2.0; // stroke width of outlined glyphs, design units

// Converts a line into the area its stroke would cover, because paint() only fills. simplified()
// removes the overlaps a stroker leaves where segments meet or cross, which could otherwise show
// up as holes under the path's odd-even fill.
QPainterPath outline(const QPainterPath& path, double width = kLine)
{
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

// Joins parts as a true union. Merely appending the paths would make overlapping areas cancel out
// under the odd-even fill, for example where an arrowhead covers the end of its line.
QPainterPath merged(std::initializer_list<QPainterPath> parts)
{
    QPainterPath result;
    for (const auto& part : parts)
        result = result.united(part);
    return result;
}

QPainterPath circle(QPointF centre, double radius)
{
    QPainterPath p;
    p.addEllipse(centre, radius, radius);
    return p;
}

QPainterPath polyline(std::initializer_list<QPointF> points)
{
    QPainterPath p;
    bool first = true;
    for (const auto& pt : points) {
        if (first)
            p.moveTo(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    return p;
}

QPainterPath roundedRect(QRectF r, double radius)
{
    QPainterPath p;
    p.addRoundedRect(r, radius, radius);
    return p;
}

// A page with a folded top-right corner.
QPainterPath page(QRectF r)
{
    // The fold takes 32 % of the width on both axes. For the page at 5, 2.5 and 14 wide that is
    // 4.48, so the cut runs from (14.52, 2.5) to (19, 6.98).
    const double fold = r.width() * 0.32;
    QPainterPath p;
    p.moveTo(r.left() + 1.5, r.top());
    p.lineTo(r.right() - fold, r.top());
    p.lineTo(r.right(), r.top() + fold);
    p.lineTo(r.right(), r.bottom() - 1.5);
    p.quadTo(r.right(), r.bottom(), r.right() - 1.5, r.bottom());
    p.lineTo(r.left() + 1.5, r.bottom());
    p.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - 1.5);
    p.lineTo(r.left(), r.top() + 1.5);
    p.quadTo(r.left(), r.top(), r.left() + 1.5, r.top());
    p.closeSubpath();
    // The border is closed by now, so this starts a second subpath: the two creases of the folded
    // corner.
    p.moveTo(r.right() - fold, r.top());
    p.lineTo(r.right() - fold, r.top() + fold);
    p.lineTo(r.right(), r.top() + fold);
    return outline(p, 1.7);
}

// Lines start at 45 % of the page height and follow every 17 %, inset by 22 % of the width on each
// side. On a page with top 2.5 and height 19, three lines sit at 11.05, 14.28 and 17.51. A fourth
// would fall at 96 %, on top of the bottom border, and a fifth outside the page.
QPainterPath pageLines(QRectF r, int count)
{
    QPainterPath p;
    for (int i = 0; i < count; ++i) {
        const double y = r.top() + r.height() * (0.45 + 0.17 * i);
        p.moveTo(r.left() + r.width() * 0.22, y);
        p.lineTo(r.right() - r.width() * 0.22, y);
    }
    return outline(p, 1.5);
}

// A filled shape, not an outline, that ends at x = 12 and leaves the right half free for the sound
// waves or the slash.
QPainterPath speakerBody()
{
    QPainterPath p;
    p.moveTo(3, 9);
    p.lineTo(7, 9);
    p.lineTo(12, 4.5);
    p.lineTo(12, 19.5);
    p.lineTo(7, 15);
    p.lineTo(3, 15);
    p.closeSubpath();
    return p;
}

// Angles follow Qt: zero at three o'clock, positive counterclockwise. A start of -45 with a span
// of 90 therefore gives a bow that opens to the left and is symmetric about the horizontal. The
// result is a bare line and needs outline() before it can be filled.
QPainterPath arc(QPointF centre, double radius, double startDeg, double spanDeg)
{
    QPainterPath p;
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    // Moving to the start of the arc first avoids a connecting line from the path's origin.
    p.arcMoveTo(box, startDeg);
    p.arcTo(box, startDeg, spanDeg);
    return p;
}

QPainterPath chevron(QPointF a, QPointF tip, QPointF b)
{
    return outline(polyline({a, tip, b}), 2.4);
}

// Builds a triangle around `tip`, with `direction` needing no particular length. The point lies
// 0.3 of the size beyond `tip` and the base one size behind it, 0.8 of the size to either side.
// For tip (19.5, 7), direction (1, 0) and size 3.2 the point is at 20.46 and the base at x = 16.3,
// from y = 4.44 to 9.56.
QPainterPath arrowHead(QPointF tip, QPointF direction, double size)
{
    const double len = std::hypot(direction.x(), direction.y());
    // A zero direction cannot be normalised and falls back to pointing right.
    const QPointF d = len > 0 ? direction / len : QPointF(1, 0);
    const QPointF n(-d.y(), d.x());
    QPainterPath p;
    p.moveTo(tip + d * size * 0.3);
    p.lineTo(tip - d * size + n * size * 0.8);
    p.lineTo(tip - d * size - n * size * 0.8);
    p.closeSubpath();
    return p;
}

QPainterPath magnifier(QPointF centre, double radius)
{
    QPainterPath handle;
    // 0.72 of the radius on both axes is about 1.02 radii along the diagonal, so the handle begins
    // on the rim and leaves the lens empty.
    const QPointF start = centre + QPointF(radius * 0.72, radius * 0.72);
    handle.moveTo(start);
    handle.lineTo(start + QPointF(radius * 0.85, radius * 0.85));
    return merged({outline(circle(centre, radius), 2.0), outline(handle, 2.6)});
}

// The mark is cut out of the disc, so it takes the colour of whatever lies behind the symbol.
QPainterPath knockedOutCircle(const QPainterPath& mark)
{
    return circle({12, 12}, 10).subtracted(mark);
}

using Builder = std::function<QPainterPath()>;

// The table is created once, on the first call, and holds functions instead of finished paths, so
// a glyph costs nothing until a Symbol asks for it. Coordinates are design units with y growing
// downwards, and the glyphs are laid out around (12, 12).
const QHash<QString, Builder>& builders()
{
    static const QHash<QString, Builder> table{
        {QStringLiteral("play.fill"),
         [] {
             QPainterPath p;
             p.moveTo(6, 3.5);
             p.lineTo(20, 12);
             p.lineTo(6, 20.5);
             p.closeSubpath();
             return p;
         }},
        {QStringLiteral("pause.fill"),
         [] { return merged({roundedRect({5, 4, 5, 16}, 1.2), roundedRect({14, 4, 5, 16}, 1.2)}); }},
        {QStringLiteral("repeat"),
         [] {
             QPainterPath top;
             top.moveTo(4, 13);
             top.lineTo(4, 10);
             top.quadTo(4, 7, 7, 7);
             top.lineTo(17, 7);
             QPainterPath bottom;
             bottom.moveTo(20, 11);
             bottom.lineTo(20, 14);
             bottom.quadTo(20, 17, 17, 17);
             bottom.lineTo(7, 17);
             // The top line ends at x = 17 and its arrowhead begins at 16.3; at the bottom the
             // line ends at 7 and the head begins at 7.7. The overlap keeps line and head joined.
             return merged({outline(top), outline(bottom), arrowHead({19.5, 7}, {1, 0}, 3.2),
                            arrowHead({4.5, 17}, {-1, 0}, 3.2)});
         }},
        {QStringLiteral("speaker.slash.fill"),
         [] {
             QPainterPath slash;
             slash.moveTo(3, 3);
             slash.lineTo(21, 21);
             const QPainterPath slashOutline = outline(slash, 2.0);
             // The same slash, stroked wider, serves as a cutter. Taking 4.5 out of the speaker
             // and wave and putting back a slash of 2.0 leaves 1.25 units clear on each side of
             // it.
             const QPainterPath gap = outline(slash, 4.5);
             return merged({speakerBody().subtracted(gap), outline(arc({12, 12}, 6, -45, 90)).subtracted(gap),
                            slashOutline});
         }},
        {QStringLiteral("speaker.wave.1.fill"),
         [] { return merged({speakerBody(), outline(arc({12, 12}, 4.5, -45, 90))}); }},
        {QStringLiteral("speaker.wave.2.fill"),
         [] {
             return merged({speakerBody(), outline(arc({12, 12}, 4.5, -45, 90)), outline(arc({12, 12}, 8.5, -50, 100))});
         }},
        {QStringLiteral("waveform"),
         [] {
             QPainterPath p;
             const double heights[] = {4, 10, 16, 8, 18, 12, 6};
             for (int i = 0; i < 7; ++i) {
                 // Bars stand 3 units apart from x = 3 to 21, each centred on y = 12; the tallest,
                 // 18, spans 3 to 21.
                 const double x = 3 + i * 3;
                 p.moveTo(x, 12 - heights[i] / 2);
                 p.lineTo(x, 12 + heights[i] / 2);
             }
             return outline(p, 1.8);
         }},
        {QStringLiteral("checkmark"), [] { return outline(polyline({{4, 12.5}, {9.5, 18}, {20, 6}}), 2.6); }},
        {QStringLiteral("film"),
         [] {
             QPainterPath holes;
             for (int i = 0; i < 4; ++i) {
                 holes.addRect(4.8, 5.5 + i * 3.7, 1.8, 1.8);
                 holes.addRect(17.4, 5.5 + i * 3.7, 1.8, 1.8);
             }
             QPainterPath lines;
             lines.moveTo(8.5, 4);
             lines.lineTo(8.5, 20);
             lines.moveTo(15.5, 4);
             lines.lineTo(15.5, 20);
             // Holes and dividing lines are subtracted, so they stay see-through within the solid
             // frame.
             return merged({roundedRect({3, 3.5, 18, 17}, 2).subtracted(holes).subtracted(outline(lines, 1.0))});
         }},
        {QStringLiteral("photo"),
         [] {
             QPainterPath mountains;
             mountains.moveTo(4, 18);
             mountains.lineTo(9.5, 11);
             mountains.lineTo(13, 15);
             mountains.lineTo(15.5, 12.5);
             mountains.lineTo(20, 18);
             mountains.closeSubpath();
             return merged({outline(roundedRect({2.5, 4.5, 19, 15}, 2.2), 1.7), mountains, circle({16, 8.8}, 1.8)});
         }},
        {QStringLiteral("doc"), [] { return page({5, 2.5, 14, 19}); }},
        {QStringLiteral("doc.text"), [] { return merged({page({5, 2.5, 14, 19}), pageLines({5, 2.5, 14, 19}, 3)}); }},
        {QStringLiteral("arrow.down.doc"),
         [] {
             QPainterPath stem;
             stem.moveTo(12, 8);
             stem.lineTo(12, 15);
             // The stem ends at y = 15, just inside the arrowhead, whose base is at 14.5.
             // Direction (0, 1) points down.
             return merged({page({5, 2.5, 14, 19}), outline(stem, 1.8), arrowHead({12, 17.5}, {0, 1}, 3.0)});
         }},
        {QStringLiteral("doc.on.doc"),
         [] {
             const QPainterPath back = page({3, 2, 12, 16});
             const QPainterPath frontFill = roundedRect({8, 6, 13, 16.5}, 1.5);
             // The front page is only an outline, so its area has to be cut from the back page
             // first, or the back page's lines would show through it. The small shift moves the
             // cut up and left, towards the part of the back page that remains visible.
             return merged({back.subtracted(frontFill.translated(-0.8, -0.8)), page({8.5, 6, 12.5, 16})});
         }},
        {QStringLiteral("doc.text.magnifyingglass"),
         [] {
             const QPainterPath lens = magnifier({14.5, 14.5}, 3.8);
             QPainterPath clearing;
             // The cleared disc is larger than the lens: its radius is 6.2 and the rim of the lens
             // ends at 3.8 + 1.0 = 4.8, which leaves a ring of 1.4 units between page and lens.
             clearing.addEllipse(QPointF(14.5, 14.5), 6.2, 6.2);
             return merged({merged({page({3.5, 2.5, 13, 18}), pageLines({3.5, 2.5, 13, 18}, 2)}).subtracted(clearing),
                            lens});
         }},
        {QStringLiteral("folder"),
         [] {
             QPainterPath p;
             p.moveTo(2.5, 7);
             p.quadTo(2.5, 5, 4.5, 5);
             p.lineTo(9, 5);
             p.lineTo(11, 7);
             p.lineTo(19.5, 7);
             p.quadTo(21.5, 7, 21.5, 9);
             p.lineTo(21.5, 17.5);
             p.quadTo(21.5, 19.5, 19.5, 19.5);
             p.lineTo(4.5, 19.5);
             p.quadTo(2.5, 19.5, 2.5, 17.5);
             p.closeSubpath();
             QPainterPath tab;
             tab.moveTo(2.5, 9.5);
             tab.lineTo(21.5, 9.5);
             return merged({outline(p, 1.7), outline(tab, 1.5)});
         }},
        {QStringLiteral("aspectratio"),
         [] {
             QPainterPath corners;
             corners.moveTo(6, 11);
             corners.lineTo(6, 8);
             corners.lineTo(9, 8);
             corners.moveTo(18, 13);
             corners.lineTo(18, 16);
             corners.lineTo(15, 16);
             return merged({outline(roundedRect({2.5, 4.5, 19, 15}, 2.5), 1.7), outline(corners, 1.7)});
         }},
        {QStringLiteral("paintpalette"),
         [] {
             QPainterPath blob;
             blob.moveTo(12, 2.5);
             blob.cubicTo(18, 2.5, 21.5, 6.5, 21.5, 11);
             blob.cubicTo(21.5, 14.5, 19, 15, 17, 15);
             blob.cubicTo(15, 15, 14, 16.5, 14.8, 18);
             blob.cubicTo(15.8, 20, 14.5, 21.5, 12, 21.5);
             blob.cubicTo(6.5, 21.5, 2.5, 17, 2.5, 12);
             blob.cubicTo(2.5, 6.5, 6.5, 2.5, 12, 2.5);
             blob.closeSubpath();
             QPainterPath wells;
             for (const QPointF c : {QPointF(7.5, 10), QPointF(10.5, 6.5), QPointF(15, 6.8), QPointF(7.8, 15)})
                 wells.addEllipse(c, 1.6, 1.6);
             return blob.subtracted(wells);
         }},
        {QStringLiteral("xmark.circle.fill"),
         [] {
             QPainterPath x;
             x.moveTo(8.5, 8.5);
             x.lineTo(15.5, 15.5);
             x.moveTo(15.5, 8.5);
             x.lineTo(8.5, 15.5);
             return knockedOutCircle(outline(x, 2.2));
         }},
        {QStringLiteral("checkmark.circle.fill"),
         [] { return knockedOutCircle(outline(polyline({{7.5, 12.5}, {10.8, 15.8}, {16.5, 8.8}}), 2.2)); }},
        {QStringLiteral("circle"), [] { return outline(circle({12, 12}, 9.5), 1.8); }},
        {QStringLiteral("globe"),
         [] {
             QPainterPath lines;
             lines.addEllipse(QPointF(12, 12), 4.2, 9.5);
             lines.moveTo(12, 2.5);
             lines.lineTo(12, 21.5);
             lines.moveTo(2.5, 12);
             lines.lineTo(21.5, 12);
             lines.moveTo(4, 7.5);
             // At 4.5 units from the centre the circle is about 8.4 wide to each side, so a line
             // from 4 to 20 ends within the rim's stroke and does not stick out.
             lines.lineTo(20, 7.5);
             lines.moveTo(4, 16.5);
             lines.lineTo(20, 16.5);
             return merged({outline(circle({12, 12}, 9.5), 1.7), outline(lines, 1.2)});
         }},
        {QStringLiteral("chevron.left.forwardslash.chevron.right"),
         [] {
             QPainterPath slash;
             slash.moveTo(13.8, 5);
             slash.lineTo(10.2, 19);
             return merged({chevron({7, 7}, {2.5, 12}, {7, 17}), chevron({17, 7}, {21.5, 12}, {17, 17}),
                            outline(slash, 2.0)});
         }},
        {QStringLiteral("chevron.up"), [] { return chevron({5, 15.5}, {12, 8.5}, {19, 15.5}); }},
        {QStringLiteral("chevron.down"), [] { return chevron({5, 8.5}, {12, 15.5}, {19, 8.5}); }},
        {QStringLiteral("chevron.right"), [] { return chevron({8.5, 5}, {15.5, 12}, {8.5, 19}); }},
        {QStringLiteral("arrow.clockwise"),
         [] {
             // An open ring from the top, turning clockwise, with the arrow at its start.
             const QPainterPath ring = arc({12, 13}, 7.5, 60, -300);
             return merged({outline(ring, 2.0), arrowHead({15.9, 6.3}, {1, 0.35}, 3.2)});
         }},
        {QStringLiteral("magnifyingglass"), [] { return magnifier({10, 10}, 6.2); }},
        {QStringLiteral("clock"),
         [] {
             QPainterPath hands;
             hands.moveTo(12, 6.5);
             hands.lineTo(12, 12);
             hands.lineTo(16, 14.5);
             return merged({outline(circle({12, 12}, 9.5), 1.8), outline(hands, 1.8)});
         }},
    };
    return table;
}

} // namespace

// Builds the path for this object alone; it is not shared with other symbols of the same name. An
// unknown name runs no builder and leaves path_ untouched.
Symbol::Symbol(const QString& name)
    : name_(name)
{
    const auto& table = builders();
    const auto it = table.find(name);
    if (it != table.end()) {
        // The first part fetches the stored function and the last pair of parentheses calls it.
        path_ = it.value()();
    }
}

void Symbol::paint(QPainter& painter, const QRectF& rect, const QColor& color) const
{
    if (!isValid() || rect.isEmpty())
        return;
    // The shorter side sets the scale, so the glyph keeps its proportions and is centred along the
    // longer one. In a rectangle of 40 by 20 at the origin the side is 20 and the glyph starts at
    // x = 10, y = 0.
    const double side = std::min(rect.width(), rect.height());
    const double scale = side / designSize;
    QTransform t;
    t.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    // Called after translate(), yet applied to the points first: they are scaled in design units
    // and then moved, so the offset itself is not scaled.
    t.scale(scale, scale);
    // Pen, brush and render hint are changed below, and the caller gets its painter back as it
    // was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(t.map(path_));
    painter.restore();
}

QPixmap Symbol::pixmap(int size, const QColor& color, qreal devicePixelRatio) const
{
    // A size of zero or less still gives one pixel, and a ratio that is not positive counts as 1,
    // so the pixmap is not null for such input.
    const int side = std::max(1, size);
    const qreal dpr = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    QPixmap pm(QSize(side, side) * dpr);
    // With the ratio set before painting starts, the painter works in logical units: size 16 at
    // ratio 2 has 32 by 32 pixels but is still painted into 0 to 16.
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined until filled, and the glyph covers only part of it.
    pm.fill(Qt::transparent);
    QPainter painter(&pm);
    paint(painter, QRectF(0, 0, side, side), color);
    return pm;
}

QIcon Symbol::icon(const QColor& color) const
{
    QIcon icon;
    // Each size is drawn from the path, so an icon shown at one of them needs no rescaled bitmap.
    for (int size : {12, 16, 20, 24, 32})
        icon.addPixmap(pixmap(size, color));
    return icon;
}

const QStringList& Symbol::names()
{
    // Maintained by hand next to the table in builders(), with the same names. The constructor
    // consults only that table, so a glyph left out here would still draw but not be listed.
    static const QStringList list{
        QStringLiteral("play.fill"), QStringLiteral("pause.fill"), QStringLiteral("repeat"),
        QStringLiteral("speaker.slash.fill"), QStringLiteral("speaker.wave.1.fill"), QStringLiteral("speaker.wave.2.fill"),
        QStringLiteral("waveform"), QStringLiteral("checkmark"), QStringLiteral("film"), QStringLiteral("photo"),
        QStringLiteral("doc"), QStringLiteral("doc.text"), QStringLiteral("arrow.down.doc"), QStringLiteral("doc.on.doc"),
        QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("folder"), QStringLiteral("aspectratio"),
        QStringLiteral("paintpalette"), QStringLiteral("xmark.circle.fill"), QStringLiteral("checkmark.circle.fill"),
        QStringLiteral("circle"), QStringLiteral("globe"), QStringLiteral("chevron.left.forwardslash.chevron.right"),
        QStringLiteral("chevron.up"), QStringLiteral("chevron.down"), QStringLiteral("chevron.right"),
        QStringLiteral("arrow.clockwise"), QStringLiteral("magnifyingglass"), QStringLiteral("clock"),
    };
    return list;
}

} // namespace platform::ui
