/*
 * Replaces SDL's log output with a callback that puts the priority's name before each message and
 * passes the line to the platform's writer.
 */
#include "Platform/Audio/SDLLog.h"

#include <string>

#include <SDL.h>

#include "Platform/Foundation/LineWriter.h"

namespace platform::audio {

namespace {

void logToStandardError(void*, int, SDL_LogPriority priority, const char* message)
{
    // SDL's own names of the priorities.
    static const char* const names[SDL_NUM_LOG_PRIORITIES] = {nullptr, "VERBOSE", "DEBUG", "INFO",
                                                              "WARN", "ERROR", "CRITICAL"};
    const int index = static_cast<int>(priority);
    // Entry 0 is null and must not reach std::string, so 0 and values outside the table become
    // LOG.
    const char* name = index > 0 && index < SDL_NUM_LOG_PRIORITIES ? names[index] : "LOG";
    std::string line(name);
    line += ": ";
    line += message != nullptr ? message : "";
    platform::writeLineToStandardError(line);
}

} // namespace

void sendSDLLogToStandardError()
{
    SDL_LogSetOutputFunction(logToStandardError, nullptr);
}

} // namespace platform::audio
