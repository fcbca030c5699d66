#pragma once

#include <vector>

#include "LumivexFeature/Inspector/InspectorContent.h"

class QVBoxLayout;
class QWidget;

namespace LumivexFeature {

// Adds the widgets of a section's items to its content layout, in order.
void addInspectorItems(QVBoxLayout& layout, const std::vector<InspectorItem>& items, QWidget* parent);
// A track or image card: rounded plate, title with badges, then its items.
QWidget* makeInspectorCard(const InspectorCardModel& card, QWidget* parent);

} // namespace LumivexFeature
