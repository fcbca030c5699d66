#pragma once

#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"

namespace LumivexFeature {

// The media item's identity: its UUID and the hashes that are known.
class IdentitySection final : public InspectorSectionView {
    Q_OBJECT

public:
    explicit IdentitySection(InspectorViewModel& model, QWidget* parent = nullptr);

protected:
    QString makeTitle() const override;
    void buildContent(QVBoxLayout& layout) override;
};

} // namespace LumivexFeature
