#pragma once

#include <optional>

#include <QList>
#include <QUrl>

#include "Platform/Foundation/Url.h"

class QMimeData;

namespace LumivexFeature {

// The file a drop on a player window opens: the first dropped URL when it
// names a local file. Only the first URL counts (the others are ignored);
// no URLs, or a first URL that is not a local file (a web address, an empty
// path), gives nothing and the drop is to be refused rather than reported as
// accepted.
std::optional<platform::Url> acceptedDropURL(const QList<QUrl>& urls);
std::optional<platform::Url> acceptedDropURL(const QMimeData* mimeData);

} // namespace LumivexFeature
