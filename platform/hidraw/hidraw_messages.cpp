// SPDX-License-Identifier: Apache-2.0
// Error texts for the hidraw seam, whose error codes are errno values. Its own file, so that only
// programs that ask for a text (iopelm-probe) link it: the library never does.
#include <cstring>

#include "hid_platform.h"

namespace {

// strerror_r comes in two shapes (GNU returns the text, POSIX fills the buffer); take either.
[[maybe_unused]] const char* errorText(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* errorText(const char* result, const char*) { return result; }

}  // namespace

namespace seam {

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*) {
    if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || lpBuffer == nullptr || nSize == 0) return 0;
    char scratch[256] = {};
    const char* text = errorText(strerror_r(static_cast<int>(dwMessageId), scratch, sizeof(scratch)), scratch);
    if (text == nullptr) return 0;
    const std::size_t length = std::strlen(text);
    if (length >= nSize) return 0;
    std::memcpy(lpBuffer, text, length + 1);
    return static_cast<DWORD>(length);
}

}  // namespace seam
