#pragma once

#include <QWidget>

namespace LumivexFeature {

// A one-point line in the inspector's separator colour.
class InspectorDivider final : public QWidget {
    Q_OBJECT

public:
    explicit InspectorDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace LumivexFeature
