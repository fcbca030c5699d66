#pragma once

#include <QColor>
#include <QPainter>
#include <QWidget>

namespace LumivexFeature {

// A plain fill of one colour behind other views.
class LayoutFill : public QWidget {
public:
    explicit LayoutFill(QColor color, QWidget* parent = nullptr) : QWidget(parent), color_(std::move(color)) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), color_);
    }

private:
    QColor color_;
};

} // namespace LumivexFeature
