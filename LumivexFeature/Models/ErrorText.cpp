/*
 * Rethrows the held exception to sort it by type; platform::Error is tried before std::exception,
 * so its description() wins over what().
 */
#include "LumivexFeature/Models/ErrorText.h"

#include "Platform/Foundation/Error.h"

namespace LumivexFeature {

std::string plainDescription(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error& e) {
        return e.description();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace LumivexFeature
