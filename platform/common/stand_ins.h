// SPDX-License-Identifier: Apache-2.0
// What the simulated platform and platform/hidraw answer alike where the Windows calls lean on
// the system: the HID interface class id, and the C library's error texts for errno codes.
#ifndef IOPELM_PLATFORM_COMMON_STAND_INS_H
#define IOPELM_PLATFORM_COMMON_STAND_INS_H

#include <cstring>

#include "hid_platform.h"

namespace stand_in {

// A class id of our own: nothing but the platform's own functions ever looks at it.
constexpr GUID kHidGuid{0x7C3E51A9u, 0x4B20u, 0x4F6Du, {0x8A, 0x13, 0x2D, 0x90, 0x6E, 0xC1, 0x57, 0x04}};

inline bool isHidGuid(const GUID* guid) { return guid != nullptr && std::memcmp(guid, &kHidGuid, sizeof(GUID)) == 0; }

// text and its terminator into buffer (size bytes), as FormatMessageA answers: its length, or 0
// when it does not fit.
inline DWORD copyMessage(const char* text, LPSTR buffer, DWORD size) {
    const std::size_t length = std::strlen(text);
    if (length >= size) return 0;
    std::memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
}

#ifndef _WIN32
// strerror_r comes in two shapes (GNU returns the text, POSIX fills the buffer); take either.
inline const char* errorText(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
inline const char* errorText(const char* result, const char*) { return result; }

// FormatMessageA's answer for an errno code: the C library's text, unended, as strerror words it.
inline DWORD errnoMessage(DWORD code, LPSTR buffer, DWORD size) {
    char scratch[256] = {};
    const char* text = errorText(strerror_r(static_cast<int>(code), scratch, sizeof(scratch)), scratch);
    return text != nullptr ? copyMessage(text, buffer, size) : 0;
}
#endif

}  // namespace stand_in

#endif  // IOPELM_PLATFORM_COMMON_STAND_INS_H
