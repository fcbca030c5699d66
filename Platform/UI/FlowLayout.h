#pragma once

#include <QLayout>
#include <QList>

namespace platform::ui {

// Lays its items out left to right and starts a new row where the next one
// would not fit, so that a row of small buttons wraps in a narrow panel
// instead of being cut off. Its height follows its width.
class FlowLayout final : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 4);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (or only measures) and returns the height used.
    int arrange(const QRect& rect, bool measureOnly) const;

    QList<QLayoutItem*> items_;
};

} // namespace platform::ui
