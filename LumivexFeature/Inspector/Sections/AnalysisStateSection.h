#pragma once

#include "LumivexFeature/Inspector/Components/InspectorSectionView.h"

class QAbstractButton;

namespace LumivexFeature {

// Which analysis results of the item exist yet, with a button that reads the
// holder's analysis state again.
class AnalysisStateSection final : public InspectorSectionView {
    Q_OBJECT

public:
    explicit AnalysisStateSection(InspectorViewModel& model, QWidget* parent = nullptr);
    // The refresh button of the open section; none while closed.
    QAbstractButton* refreshButton() const;

protected:
    QString makeTitle() const override;
    void buildContent(QVBoxLayout& layout) override;
};

} // namespace LumivexFeature
