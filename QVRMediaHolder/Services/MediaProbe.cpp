#include "QVRMediaHolder/Services/MediaProbe.h"

#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Url.h"

namespace QVRMediaHolder {

bool MediaProbe::canHandle(const MediaLocator& locator) const
{
    const auto path = locator.filePath();
    if (!path)
        return true;
    // Unicode case rules, not the C library's: those follow the process
    // locale, and a Turkish one leaves "GIF" as "gIf".
    const std::string extension = platform::text::lowercased(platform::Url::fromFilePath(*path).pathExtension());
    return supportedExtensions().contains(extension);
}

} // namespace QVRMediaHolder
