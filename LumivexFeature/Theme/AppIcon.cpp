#include "LumivexFeature/Theme/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace LumivexFeature::Theme {

QIcon applicationIcon()
{
    // Drawn into pixmaps here rather than left to an icon-engine plugin, so
    // the icon does not depend on which image plugins are installed.
    QSvgRenderer renderer(QStringLiteral(":/lumivex/AppIcon.svg"));
    if (!renderer.isValid())
        return {};
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 80, 128, 160, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace LumivexFeature::Theme
