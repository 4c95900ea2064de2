// SPDX-License-Identifier: Apache-2.0
// Text a device or the system hands over (serial numbers, location texts), made safe to print,
// compare and pass to Java: valid UTF-8, bounded, with no control characters. Whatever cannot be
// read as text (an unpaired surrogate, a stray byte, a control character) becomes U+FFFD.
#ifndef IOPELM_DEVICE_IDENTITY_TEXT_H
#define IOPELM_DEVICE_IDENTITY_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace identity_text {

// At most `count` UTF-16 units, up to the first zero; the result holds at most maxBytes bytes,
// cut only between characters.
std::string fromUtf16(const std::uint16_t* units, std::size_t count, std::size_t maxBytes);

// At most `count` bytes, up to the first zero, read as UTF-8; the same bounds.
std::string fromUtf8(const char* bytes, std::size_t count, std::size_t maxBytes);

// Valid UTF-8 (as the functions above make it) as UTF-16 units, for Java's strings.
std::u16string toUtf16(const std::string& text);

}  // namespace identity_text

#endif  // IOPELM_DEVICE_IDENTITY_TEXT_H
