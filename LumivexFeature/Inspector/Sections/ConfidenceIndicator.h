#pragma once

#include <QWidget>

namespace LumivexFeature {

// Three dots and a word for how far a timecode can be trusted: High (three
// success dots), Medium (two warning dots), Low (one dot), Unknown (none).
class ConfidenceIndicator final : public QWidget {
    Q_OBJECT

public:
    explicit ConfidenceIndicator(double confidence, QWidget* parent = nullptr);
    double confidence() const { return confidence_; }
    int level() const;
    QString label() const;
    QColor color() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double confidence_;
};

} // namespace LumivexFeature
