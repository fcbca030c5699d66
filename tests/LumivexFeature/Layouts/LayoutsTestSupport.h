#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>

#include "tests/LumivexFeature/AppState/AppStateTestSupport.h"

namespace layouttest {

// Pointer input with explicit screen positions: the divider's hit strip moves
// under the pointer while it is dragged, so its own coordinates would shift.
inline void sendMouse(QWidget& widget, QEvent::Type type, QPointF globalAtPress, QPointF localAtPress, double dy)
{
    const QPointF local = localAtPress + QPointF(0, dy);
    const QPointF global = globalAtPress + QPointF(0, dy);
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// Saves a rendered image when LUMIVEX_RENDER_DIR names a folder.
inline void keep(const QImage& image, const QString& name)
{
    const char* dir = std::getenv("LUMIVEX_RENDER_DIR");
    if (!dir || !*dir)
        return;
    QDir().mkpath(QString::fromUtf8(dir));
    image.save(QDir(QString::fromUtf8(dir)).filePath(name + QStringLiteral(".png")));
}

inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace layouttest
