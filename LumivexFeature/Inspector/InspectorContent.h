#pragma once

#include <QColor>

#include <string>
#include <variant>
#include <vector>

// What a section shows, as plain values: the section views build their
// widgets from these, and tests read them without a screen.
namespace LumivexFeature {

// One label/value line with a copy button.
struct InspectorRowModel {
    std::string label;
    std::string value;
    bool monospaced = false;
    friend bool operator==(const InspectorRowModel&, const InspectorRowModel&) = default;
};

// A thin separator line.
struct InspectorDividerModel {
    friend bool operator==(const InspectorDividerModel&, const InspectorDividerModel&) = default;
};

// A small heading inside a card ("Color").
struct InspectorHeadingModel {
    std::string text;
    friend bool operator==(const InspectorHeadingModel&, const InspectorHeadingModel&) = default;
};

// A small coloured tag.
struct InspectorBadgeModel {
    std::string text;
    QColor color;
    friend bool operator==(const InspectorBadgeModel&, const InspectorBadgeModel&) = default;
};

using InspectorCardItem = std::variant<InspectorRowModel, InspectorDividerModel, InspectorHeadingModel>;

// A rounded card: a title with badges at the right, then its items.
struct InspectorCardModel {
    std::string title;
    std::vector<InspectorBadgeModel> badges;
    std::vector<InspectorCardItem> items;
};

// An italic caption line ("No timecode available").
struct InspectorNoteModel {
    std::string text;
    friend bool operator==(const InspectorNoteModel&, const InspectorNoteModel&) = default;
};

// Whether an analysis result exists.
struct InspectorStatusModel {
    std::string label;
    bool isAvailable = false;
    friend bool operator==(const InspectorStatusModel&, const InspectorStatusModel&) = default;
};

// "Quality:" followed by the three-dot confidence gauge.
struct InspectorQualityModel {
    double confidence = 0;
};

using InspectorItem = std::variant<InspectorRowModel, InspectorDividerModel, InspectorNoteModel, InspectorStatusModel,
                                   InspectorQualityModel, InspectorCardModel>;

} // namespace LumivexFeature
