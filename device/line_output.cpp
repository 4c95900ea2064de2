// SPDX-License-Identifier: Apache-2.0
#include "line_output.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "hid_platform.h"

namespace seam {

namespace {

// Sends each printf call's text either to the C standard output or, once formatted in full, to the
// one sink shared by the whole process. A formatting error returns a negative count without
// calling the sink.
std::atomic<LineSink> lineSink{nullptr};

}  // namespace

void setLineSink(LineSink sink) { lineSink.store(sink, std::memory_order_release); }

int printf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const LineSink sink = lineSink.load(std::memory_order_acquire);
    if (sink == nullptr) {
        // The C library's own printf, so that the default output is the one it always was.
        const int length = std::vprintf(format, args);
        va_end(args);
        return length;
    }
    char small[256];
    std::va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof(small)) {
        sink(small, static_cast<std::size_t>(length));
    } else if (length >= 0) {
        // One byte more for the terminator, which the sink's length leaves out: 256 characters
        // take 257.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, again);
        sink(text.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    return length;
}

}  // namespace seam
