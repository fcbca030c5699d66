#pragma once

#include <QWidget>

namespace LumivexFeature {

// A rounded plate in the inspector's track colour, behind a card or a field.
class InspectorPlate final : public QWidget {
public:
    explicit InspectorPlate(double cornerRadius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double cornerRadius_;
};

} // namespace LumivexFeature
