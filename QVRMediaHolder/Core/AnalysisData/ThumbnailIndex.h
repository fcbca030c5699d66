#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Coding.h"
#include "Platform/Foundation/Date.h"

namespace QVRMediaHolder {

// Thumbnail images taken every `intervalSeconds`; thumbnail i covers media
// time from i × interval up to (i + 1) × interval.
class ThumbnailIndex {
public:
    // Stamps `generatedAt` with the current time.
    ThumbnailIndex(double intervalSeconds, std::vector<std::string> thumbnailPaths,
                   const platform::Clock& clock = platform::systemClock())
        : ThumbnailIndex(intervalSeconds, std::move(thumbnailPaths), platform::Date::now(clock))
    {
    }
    ThumbnailIndex(double intervalSeconds, std::vector<std::string> thumbnailPaths, platform::Date generatedAt)
        : intervalSeconds_(intervalSeconds)
        , thumbnailPaths_(std::move(thumbnailPaths))
        , generatedAt_(generatedAt)
    {
    }

    double intervalSeconds() const { return intervalSeconds_; }
    const std::vector<std::string>& thumbnailPaths() const { return thumbnailPaths_; }
    platform::Date generatedAt() const { return generatedAt_; }

    // The path of the thumbnail covering `time`; absent for a negative or NaN
    // time, an interval that is not positive, or an index past the list.
    std::optional<std::string> thumbnailPath(double time) const;

private:
    double intervalSeconds_;
    std::vector<std::string> thumbnailPaths_;
    platform::Date generatedAt_;
};

} // namespace QVRMediaHolder

// Keyed: "intervalSeconds", "thumbnailPaths", "generatedAt".
template <>
struct platform::coding::Coding<QVRMediaHolder::ThumbnailIndex> {
    static void encode(Encoder& e, const QVRMediaHolder::ThumbnailIndex& v)
    {
        auto c = e.keyed();
        c.encode("intervalSeconds", v.intervalSeconds());
        c.encode("thumbnailPaths", v.thumbnailPaths());
        c.encode("generatedAt", v.generatedAt());
    }
    static QVRMediaHolder::ThumbnailIndex decode(Decoder& d)
    {
        auto c = d.keyed();
        auto interval = c.decode<double>("intervalSeconds");
        auto paths = c.decode<std::vector<std::string>>("thumbnailPaths");
        auto generatedAt = c.decode<platform::Date>("generatedAt");
        return QVRMediaHolder::ThumbnailIndex(interval, std::move(paths), generatedAt);
    }
};
