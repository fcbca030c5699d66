#pragma once

#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"

namespace LumivexFeature {

// Where the open file lives: locator type and path, and for a holder whether it is local.
class LocationSection final : public InspectorSectionView {
    Q_OBJECT

public:
    explicit LocationSection(InspectorViewModel& model, QWidget* parent = nullptr);

protected:
    QString makeTitle() const override;
    void buildContent(QVBoxLayout& layout) override;
};

} // namespace LumivexFeature
