#pragma once

#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"

namespace LumivexFeature {

// A still image's properties in one card, in place of the Video Tracks section.
class ImageSection final : public InspectorSectionView {
    Q_OBJECT

public:
    explicit ImageSection(InspectorViewModel& model, QWidget* parent = nullptr);

protected:
    QString makeTitle() const override;
    void buildContent(QVBoxLayout& layout) override;
};

} // namespace LumivexFeature
