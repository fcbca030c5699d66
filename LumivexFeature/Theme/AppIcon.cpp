#include "LumivexFeature/Theme/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QImage>
#include <QSvgRenderer>

namespace LumivexFeature::Theme {

QIcon applicationIcon() { return applicationIcon(applicationIconImages()); }

std::vector<QImage> applicationIconImages()
{
    // Drawn here rather than left to an icon-engine plugin, so the icon does
    // not depend on which image plugins are installed.
    QSvgRenderer renderer(QStringLiteral(":/lumivex/AppIcon.svg"));
    if (!renderer.isValid())
        return {};
    std::vector<QImage> images;
    for (int size : {16, 24, 32, 48, 64, 80, 128, 160, 256}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        images.push_back(std::move(image));
    }
    return images;
}

QIcon applicationIcon(const std::vector<QImage>& images)
{
    QIcon icon;
    for (const QImage& image : images)
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

} // namespace LumivexFeature::Theme
