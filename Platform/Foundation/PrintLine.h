#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes the text and a line break to standard output as one unit and
// flushes, so lines from several threads never interleave.
void printLine(std::string_view text);

// Collects printed lines while it exists (they are still written to standard
// output), for tests.
class PrintLineCapture {
public:
    PrintLineCapture();
    ~PrintLineCapture();
    PrintLineCapture(const PrintLineCapture&) = delete;
    PrintLineCapture& operator=(const PrintLineCapture&) = delete;

    // Lines printed since this capture began.
    std::vector<std::string> lines() const;

private:
    std::size_t start_ = 0;
};

} // namespace platform
