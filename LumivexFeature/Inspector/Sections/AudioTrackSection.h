#pragma once

#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"

namespace LumivexFeature {

// One card per audio track: from the holder when it describes audio, else from the FFmpeg description.
class AudioTrackSection final : public InspectorSectionView {
    Q_OBJECT

public:
    explicit AudioTrackSection(InspectorViewModel& model, QWidget* parent = nullptr);

protected:
    QString makeTitle() const override;
    void buildContent(QVBoxLayout& layout) override;
};

} // namespace LumivexFeature
