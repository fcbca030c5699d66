#pragma once

#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"

namespace LumivexFeature {

// One card per video track: from the holder when it describes video, else from the FFmpeg description.
class VideoTrackSection final : public InspectorSectionView {
    Q_OBJECT

public:
    explicit VideoTrackSection(InspectorViewModel& model, QWidget* parent = nullptr);

protected:
    QString makeTitle() const override;
    void buildContent(QVBoxLayout& layout) override;
};

} // namespace LumivexFeature
