#pragma once

#include <QWidget>

class QLabel;

namespace platform::ui {
class Spinner;
}

namespace LumivexFeature {

// Over the media area while a file loads: a dimming fill, the spinner at
// 1.5 times its size in white and, when there is one, the status text.
class LoadingOverlay : public QWidget {
    Q_OBJECT
public:
    explicit LoadingOverlay(QWidget* parent = nullptr);

    void setStatus(const QString& status);
    QString status() const;
    QLabel* statusLabel() const { return status_; }
    platform::ui::Spinner* spinner() const { return spinner_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    platform::ui::Spinner* spinner_;
    QLabel* status_;
};

// Over the media area while a file is dragged over the window: a light
// dimming fill and an accent outline inset by 20 points.
class DropTargetOverlay : public QWidget {
    Q_OBJECT
public:
    explicit DropTargetOverlay(QWidget* parent = nullptr);

    // The outline's rectangle in a view of this size (stroked inside it).
    static QRectF outlineRect(QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace LumivexFeature
