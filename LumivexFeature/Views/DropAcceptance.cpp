#include "LumivexFeature/Views/DropAcceptance.h"

#include <QFile>
#include <QMimeData>

namespace LumivexFeature {

std::optional<platform::Url> acceptedDropURL(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return std::nullopt;
    const QUrl& first = urls.front();
    if (!first.isValid() || !first.isLocalFile())
        return std::nullopt;
    const QString path = first.toLocalFile();
    if (path.isEmpty())
        return std::nullopt;
    // File names are bytes on this platform; keep them as the file system has them.
    return platform::Url::fromFilePath(QFile::encodeName(path).toStdString());
}

std::optional<platform::Url> acceptedDropURL(const QMimeData* mimeData)
{
    if (!mimeData || !mimeData->hasUrls())
        return std::nullopt;
    return acceptedDropURL(mimeData->urls());
}

} // namespace LumivexFeature
