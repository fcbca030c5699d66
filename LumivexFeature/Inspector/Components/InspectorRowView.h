#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;

namespace LumivexFeature {

// The small copy icon of the inspector's rows: faint until the pointer is
// over its row. Never takes keyboard focus.
class InspectorCopyButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit InspectorCopyButton(QWidget* parent = nullptr);
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return highlighted_; }
    // 0.8 while highlighted, else 0.3.
    double iconOpacity() const { return highlighted_ ? 0.8 : 0.3; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted_ = false;
};

// Puts `text` alone on the system clipboard as plain text.
void copyToClipboard(const QString& text);

// One label/value line: the label in a 100-point column, the value (at most
// three lines shown, selectable) and a copy button that copies the whole value.
class InspectorRowView final : public QWidget {
    Q_OBJECT

public:
    InspectorRowView(const QString& label, const QString& value, bool monospaced, QWidget* parent = nullptr);

    const QString& label() const { return label_; }
    const QString& value() const { return value_; }
    bool isMonospaced() const { return monospaced_; }
    bool isHovering() const { return isHovering_; }
    InspectorCopyButton* copyButton() const { return copyButton_; }
    QLabel* valueLabel() const { return valueLabel_; }

    // The height of three lines of a value in `font`: the most a row shows.
    static int maximumValueHeight(const QFont& font);

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int valueWidth(int rowWidth) const;
    int valueHeight(int rowWidth) const;

    QString label_;
    QString value_;
    bool monospaced_;
    bool isHovering_ = false;
    QLabel* labelView_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    InspectorCopyButton* copyButton_ = nullptr;
};

} // namespace LumivexFeature
