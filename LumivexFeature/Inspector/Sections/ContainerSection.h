#pragma once

#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"

namespace LumivexFeature {

// What kind of file is open, how long it is, how big, and when it was probed.
class ContainerSection final : public InspectorSectionView {
    Q_OBJECT

public:
    explicit ContainerSection(InspectorViewModel& model, QWidget* parent = nullptr);

protected:
    QString makeTitle() const override;
    void buildContent(QVBoxLayout& layout) override;
};

} // namespace LumivexFeature
