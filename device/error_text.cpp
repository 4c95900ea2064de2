// SPDX-License-Identifier: Apache-2.0
#include "error_text.h"

#include "identity_text.h"

// Asks the platform for the code's text in a fixed buffer, trims its tail, and passes it through
// identity_text so that only bounded, valid UTF-8 follows the number.
std::string describeError(DWORD code) {
    std::string result = "error " + std::to_string(code);
    char text[512] = {};
    // IGNORE_INSERTS leaves sequences such as %1 as they stand; no arguments are passed to fill
    // them.
    const DWORD length = seam::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                              0, text, sizeof(text), nullptr);
    std::string message(text, length < sizeof(text) ? length : 0);
    while (!message.empty() &&
           (message.back() == '\r' || message.back() == '\n' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    if (!message.empty()) result += ": " + identity_text::fromUtf8(message.data(), message.size(), sizeof(text));
    return result;
}
