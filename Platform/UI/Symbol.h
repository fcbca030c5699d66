#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

namespace platform::ui {

// A named vector glyph, drawn by our own paths for the symbol names the
// interface uses ("play.fill", "folder", …). An unknown name gives an invalid
// symbol that draws nothing.
class Symbol {
public:
    // Side of the square design box the glyph paths are written in.
    static constexpr double designSize = 24.0;

    explicit Symbol(const QString& name);

    bool isValid() const { return !path_.isEmpty(); }
    const QString& name() const { return name_; }

    // The glyph as one filled outline in the design box (0…24 on both axes).
    const QPainterPath& path() const { return path_; }

    // Fills the glyph in `color`, scaled to fit `rect` and centred in it.
    void paint(QPainter& painter, const QRectF& rect, const QColor& color) const;
    // The glyph on a transparent square pixmap of `size` logical pixels.
    QPixmap pixmap(int size, const QColor& color, qreal devicePixelRatio = 1.0) const;
    // An icon with the glyph in `color` at the usual interface sizes.
    QIcon icon(const QColor& color) const;

    // Every name that has a glyph, in a fixed order.
    static const QStringList& names();

private:
    QString name_;
    QPainterPath path_;
};

} // namespace platform::ui
