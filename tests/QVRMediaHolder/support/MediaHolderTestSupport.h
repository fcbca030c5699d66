#pragma once

// Fixtures and doubles shared by the media-holder service tests.

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Bookmark.h"
#include "Platform/Foundation/SecurityScope.h"
#include "Platform/Foundation/MediaTime.h"
#include "QVRMediaHolder/Core/MediaDescriptor.h"
#include "QVRMediaHolder/Core/TimecodeExtractionResult.h"
#include "QVRMediaHolder/Services/AVFoundationMediaProbe.h"
#include "QVRMediaHolder/Services/ImageMediaProbe.h"
#include "QVRMediaHolder/Services/MediaProbeError.h"

namespace mhtest {

// Switches the process's C locale for one scope (Qt applications take theirs
// from the environment); false when the locale is not installed.
class ScopedCLocale {
public:
    // The locale belongs to the whole process, so no other thread should be formatting or parsing
    // while one of these is built or destroyed. Nested guards must end in reverse order, as local
    // variables do.
    explicit ScopedCLocale(const char* name)
    {
        // A null name only asks for the current locale. The returned text may be overwritten by
        // the next setlocale call, so it is copied before the switch.
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            previous_ = current;
        // On failure setlocale leaves the locale as it was, so the destructor then merely sets the
        // same one again. Tests should check active() before relying on the new locale.
        active_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedCLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;
    bool active() const { return active_; }

private:
    std::string previous_ = "C";
    bool active_ = false;
};

// Every test leaves no security-scoped access open.
class ScopeBalancedTest : public ::testing::Test {
protected:
    // Runs after the test body, when its local objects are gone, but before the fixture's members
    // are destroyed: an access held by a member still counts as open. A derived fixture that
    // overrides TearDown has to call this one too.
    void TearDown() override { EXPECT_EQ(platform::SecurityScope::openAccessCount(), 0); }
};

// A fresh directory under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvrmh-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable
        // string, and the real name is known only after the call.
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Only joins the names and creates nothing. An absolute name would replace the directory
    // instead of being placed in it.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes the bytes to a new file and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string p = file(name);
        // Binary mode keeps the bytes exactly as given. A file of the same name is truncated, and
        // the stream closes when the function returns, so the caller can open the path at once.
        std::ofstream out(p, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path path_;
};

// A small MPEG-4 style header, enough for the signature detector.
inline std::string mp4Header()
{
    // The explicit length is needed because the text begins with zero bytes, where a plain C
    // string would end. The literal is split after \x18 because the f of ftyp is a hex digit and
    // would join the escape. 4 + 8 + 4 bytes make 16.
    return std::string("\0\0\0\x18" "ftypisom\0\0\0\0", 16);
}

inline QVRMediaHolder::VideoTrackDescriptor videoTrack(double width, double height, float fps)
{
    using namespace QVRMediaHolder;
    // The 1/24 time is constant and does not follow fps. The range runs from 0 to 6000/600 = 10 s,
    // and all colour fields stay empty.
    return VideoTrackDescriptor(0, 0, CodecInfo("avc1", "H.264"), platform::Size {width, height}, width / height, fps,
                                platform::MediaTime(1, 24), false,
                                ColorInfo(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt),
                                platform::MediaTimeRange(platform::MediaTime(0, 600), platform::MediaTime(6000, 600)),
                                600, std::nullopt);
}

inline QVRMediaHolder::AudioTrackDescriptor audioTrack(std::int64_t index = 0)
{
    using namespace QVRMediaHolder;
    return AudioTrackDescriptor(index, index, CodecInfo("aac ", "AAC"), 48000, 2, std::nullopt, std::nullopt,
                                std::nullopt,
                                platform::MediaTimeRange(platform::MediaTime(0, 600), platform::MediaTime(6000, 600)),
                                std::nullopt);
}

// A descriptor of the given kind: video with one 1920x1080 track at the given
// rate and one audio track; audio with two tracks; image with one track.
inline QVRMediaHolder::MediaDescriptor makeDescriptor(QVRMediaHolder::MediaType type,
                                                      std::optional<std::string> fileName = std::nullopt,
                                                      std::string backend = "AVFoundation", float fps = 24.0f)
{
    using namespace QVRMediaHolder;
    std::vector<VideoTrackDescriptor> video;
    std::vector<AudioTrackDescriptor> audio;
    // Deliberately not the 10 s of the tracks, so a test can tell which of the two durations a
    // caller used.
    platform::MediaTime duration(7530, 600); // 12.55 s
    if (type == MediaType::video) {
        video.push_back(videoTrack(1920, 1080, fps));
        audio.push_back(audioTrack());
    } else if (type == MediaType::audio) {
        audio.push_back(audioTrack(0));
        audio.push_back(audioTrack(1));
    } else if (type == MediaType::image) {
        // An image is modelled as a video track with frame rate 0 and an endless duration. A type
        // matching none of the branches gets no tracks and keeps 12.55 s.
        video.push_back(videoTrack(640, 480, 0));
        duration = platform::MediaTime::positiveInfinity;
    }
    return MediaDescriptor(type, ContainerInfo("MPEG-4", "mp4", std::nullopt, false), duration, 600, std::move(video),
                           std::move(audio), KeyframeHint::hasKeyframes, 1234, std::nullopt, std::nullopt,
                           std::move(fileName), std::move(backend));
}

// Counts calls; the behaviour of probe()/probeExtended() is given by the test.
struct CallLog {
    // Held through a shared_ptr, so the test can still read it after handing the probe over. Only
    // the counter is atomic: read lastLocator when no probe call is running.
    std::atomic<int> calls {0};
    std::optional<QVRMediaHolder::MediaLocator> lastLocator;
};

// An AVFoundation probe double: resolves the locator (so bookmark access is
// exercised), ends the access and returns the given result.
class FakeAVProbe : public QVRMediaHolder::AVFoundationMediaProbe {
public:
    using Result = std::function<QVRMediaHolder::ExtendedProbeResult(const QVRMediaHolder::MediaLocator&)>;
    FakeAVProbe(std::shared_ptr<CallLog> log, Result result)
        : log_(std::move(log))
        , result_(std::move(result))
    {
    }
    QVRMediaHolder::ExtendedProbeResult probeExtended(const QVRMediaHolder::MediaLocator& locator) const override
    {
        // Counted before resolving, so a call that fails on its locator is still in the log.
        ++log_->calls;
        log_->lastLocator = locator;
        // The lambda lets the value be const while a ResolutionError is turned into a
        // MediaProbeError. In that case result_ is not run and there is no access to end.
        const auto resolved = [&] {
            try {
                return locator.resolve();
            } catch (const QVRMediaHolder::MediaLocator::ResolutionError& e) {
                throw QVRMediaHolder::MediaProbeError::locatorResolutionFailed(e);
            }
        }();
        // result_ runs while the access is open. Both ways out end it, so a test whose result
        // function throws still passes the balance check of ScopeBalancedTest.
        try {
            auto r = result_(locator);
            resolved.stopAccessing();
            return r;
        } catch (...) {
            resolved.stopAccessing();
            throw;
        }
    }

private:
    std::shared_ptr<CallLog> log_;
    Result result_;
};

// An image probe double returning the given descriptor.
class FakeImageProbe : public QVRMediaHolder::ImageMediaProbe {
public:
    FakeImageProbe(std::shared_ptr<CallLog> log, QVRMediaHolder::MediaDescriptor descriptor)
        : log_(std::move(log))
        , descriptor_(std::move(descriptor))
    {
    }
    QVRMediaHolder::MediaDescriptor probe(const QVRMediaHolder::MediaLocator& locator) const override
    {
        ++log_->calls;
        log_->lastLocator = locator;
        // Hands out a copy of the same descriptor whatever the locator is, without resolving it.
        return descriptor_;
    }

private:
    std::shared_ptr<CallLog> log_;
    QVRMediaHolder::MediaDescriptor descriptor_;
};

// A probe of neither built-in kind.
class ForeignProbe : public QVRMediaHolder::MediaProbe {
public:
    // Derives straight from MediaProbe, so code that looks for the AVFoundation or image probe
    // type does not match it. With no UT types on offer, the extensions are its only declared
    // formats.
    explicit ForeignProbe(std::shared_ptr<CallLog> log, std::set<std::string> extensions = {"xyz"})
        : log_(std::move(log))
        , extensions_(std::move(extensions))
    {
    }
    std::string identifier() const override { return "Foreign"; }
    std::string displayName() const override { return "Foreign"; }
    std::set<std::string> supportedExtensions() const override { return extensions_; }
    std::set<std::string> supportedUTTypes() const override { return {}; }
    QVRMediaHolder::MediaDescriptor probe(const QVRMediaHolder::MediaLocator& locator) const override
    {
        ++log_->calls;
        log_->lastLocator = locator;
        // The file name and backend are fixed, which lets a test recognise that this probe gave
        // the answer.
        return makeDescriptor(QVRMediaHolder::MediaType::video, "foreign.mov", "Foreign");
    }

private:
    std::shared_ptr<CallLog> log_;
    std::set<std::string> extensions_;
};

} // namespace mhtest
