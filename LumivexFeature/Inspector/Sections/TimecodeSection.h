#pragma once

#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"

namespace LumivexFeature {

// The start timecode found when the file was probed, with its source and confidence.
class TimecodeSection final : public InspectorSectionView {
    Q_OBJECT

public:
    explicit TimecodeSection(InspectorViewModel& model, QWidget* parent = nullptr);

protected:
    QString makeTitle() const override;
    void buildContent(QVBoxLayout& layout) override;
};

} // namespace LumivexFeature
