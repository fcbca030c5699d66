#pragma once

#include <QString>
#include <QWidget>

namespace LumivexFeature {

// Whether one analysis result exists: the label at the left, then a symbol
// and "Available" (success colour) or "Not Generated" at the right.
class InspectorStatusRow final : public QWidget {
    Q_OBJECT

public:
    InspectorStatusRow(const QString& label, bool isAvailable, QWidget* parent = nullptr);
    const QString& label() const { return label_; }
    bool isAvailable() const { return isAvailable_; }
    QString symbolName() const;
    QString statusText() const;
    QColor statusColor() const;

private:
    QString label_;
    bool isAvailable_;
};

} // namespace LumivexFeature
