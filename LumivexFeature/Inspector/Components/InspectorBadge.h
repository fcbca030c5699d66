#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace LumivexFeature {

// A small tag: white medium caption-2 text on a rounded coloured plate.
class InspectorBadge final : public QWidget {
    Q_OBJECT

public:
    InspectorBadge(const QString& text, const QColor& color, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    const QColor& color() const { return color_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

} // namespace LumivexFeature
