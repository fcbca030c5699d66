#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "LumivexFeature/Inspector/InspectorHeader.h"
#include "LumivexFeature/Inspector/InspectorSection.h"

class QScrollArea;
class QVBoxLayout;

namespace LumivexFeature {

class CoreNormalizedSection;
class EmptyInspectorView;
class InspectorSectionView;
class InspectorViewModel;

// The inspector panel's content: a header naming the open media and its
// sections in display order (Location, Container, Image or Video Tracks,
// Audio Tracks, Identity, Timecode, Core Normalized, Analysis State), or the
// empty view while nothing is open. Follows the view model; asks it to
// refresh the analysis state when first shown and whenever the media
// identity changes.
class InspectorView final : public QWidget {
    Q_OBJECT

public:
    explicit InspectorView(InspectorViewModel& model, QWidget* parent = nullptr);

    InspectorViewModel& viewModel() const { return model_; }
    // The sections shown, top to bottom; empty while nothing is open.
    std::vector<InspectorSection> visibleSections() const;
    bool showsEmptyView() const;
    // The header; none while nothing is open.
    InspectorHeader* header() const { return header_; }
    InspectorSectionView* sectionView(InspectorSection section) const;

    // The identity the analysis refresh follows: the URL's absolute text,
    // else the holder's UUID text, else none.
    static std::optional<std::string> mediaIdentityKey(const InspectorViewModel& model);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    InspectorViewModel& model_;
    QScrollArea* scrollArea_ = nullptr;
    QWidget* mediaPane_ = nullptr;
    QVBoxLayout* headerSlot_ = nullptr;
    QPointer<InspectorHeader> header_;
    EmptyInspectorView* emptyView_ = nullptr;
    std::map<InspectorSection, InspectorSectionView*> sections_;
    CoreNormalizedSection* coreSection_ = nullptr;
    std::optional<std::tuple<std::string, std::string, bool>> shownHeader_;
    bool hadMedia_ = false;
    bool shownOnce_ = false;
    std::optional<std::string> identityKey_;
};

} // namespace LumivexFeature
