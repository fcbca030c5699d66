#pragma once

#include <string>

#include <QMetaType>

namespace LumivexFeature {

// What a timecode display shows: a timecode read from the media, an
// estimated one, nothing, or the placeholder while a file loads.
class TimecodeDisplayState {
public:
    enum class Kind { ready, inferred, hidden, loading };

    // hidden.
    TimecodeDisplayState() = default;

    static TimecodeDisplayState ready(std::string text) { return TimecodeDisplayState(Kind::ready, std::move(text)); }
    static TimecodeDisplayState inferred(std::string text)
    {
        return TimecodeDisplayState(Kind::inferred, std::move(text));
    }
    static TimecodeDisplayState hidden() { return TimecodeDisplayState(Kind::hidden, {}); }
    static TimecodeDisplayState loading() { return TimecodeDisplayState(Kind::loading, {}); }

    // "--:--:--:--", shown while a file loads.
    static constexpr const char* placeholder = "--:--:--:--";

    Kind kind() const { return kind_; }
    // The text of ready and inferred; empty otherwise.
    const std::string& text() const { return text_; }

    // The text for ready and inferred, the placeholder for loading, empty for hidden.
    std::string displayString() const;
    // Every state but hidden.
    bool isVisible() const { return kind_ != Kind::hidden; }
    bool isInferred() const { return kind_ == Kind::inferred; }

    // Same case and, for ready and inferred, the same text.
    friend bool operator==(const TimecodeDisplayState&, const TimecodeDisplayState&) = default;

private:
    TimecodeDisplayState(Kind kind, std::string text)
        : kind_(kind)
        , text_(std::move(text))
    {
    }

    Kind kind_ = Kind::hidden;
    std::string text_;
};

} // namespace LumivexFeature

Q_DECLARE_METATYPE(LumivexFeature::TimecodeDisplayState)
