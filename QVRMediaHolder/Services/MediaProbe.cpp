#include "QVRMediaHolder/Services/MediaProbe.h"

#include <algorithm>
#include <cctype>

#include "Platform/Foundation/Url.h"

namespace QVRMediaHolder {

bool MediaProbe::canHandle(const MediaLocator& locator) const
{
    const auto path = locator.filePath();
    if (!path)
        return true;
    std::string extension = platform::Url::fromFilePath(*path).pathExtension();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return supportedExtensions().contains(extension);
}

} // namespace QVRMediaHolder
