/*
 * Turns a display state's kind into the text to show: stored text, the fixed placeholder or an
 * empty string.
 */
#include "LumivexFeature/Models/TimecodeDisplayState.h"

namespace LumivexFeature {

std::string TimecodeDisplayState::displayString() const
{
    switch (kind_) {
    case Kind::ready:
    case Kind::inferred:
        return text_;
    case Kind::loading:
        return placeholder;
    case Kind::hidden:
        break;
    }
    return {};
}

} // namespace LumivexFeature
