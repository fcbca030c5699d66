#pragma once

#include <exception>
#include <string>

namespace LumivexFeature {

// The error's own plain description, as a developer reads it: description()
// for a platform::Error, what() for any other std::exception, "unknown error"
// for anything else.
std::string plainDescription(const std::exception_ptr& error);

} // namespace LumivexFeature
