// SPDX-License-Identifier: Apache-2.0
// The two value reports as one buffer, and the decoding of a value in them. A value is read as
// its bits: its width (at most 4) bytes as a little-endian number, or kNoValue when any of them
// lies outside the reports, which every decoder turns into 0. The driver and the accessors read
// values through these same functions.
#ifndef IOPELM_DEVICE_VALUE_REPORTS_H
#define IOPELM_DEVICE_VALUE_REPORTS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Room for two input reports of the longest length HIDP_CAPS can announce.
constexpr std::size_t kValueReportsSize = 2 * std::size_t{0xFFFF};

constexpr std::int64_t kNoValue = -1;

// Where the width bytes at payload position p lie in two reports of inputLength bytes, or -1
// when any of them lies outside.
inline std::int64_t valueOffset(std::int64_t p, std::int64_t width, std::int32_t inputLength) {
    const std::int64_t first = 1 + p;
    if (first < 0 || first + width > 2 * static_cast<std::int64_t>(inputLength)) return -1;
    return first;
}

// The first `count` (at most 4) bytes, the first in the low bits.
inline std::uint32_t littleEndianWord(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return word;
}

// Truncates toward zero; NaN and values outside the 32-bit range give INT32_MIN.
inline std::int32_t truncateToInt32(float value) {
    // Written out because converting an out-of-range float to an integer is undefined behaviour.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

inline float decodeFloat(std::int64_t bits) {
    if (bits < 0) return 0.0f;
    const std::uint32_t word = static_cast<std::uint32_t>(bits);
    float value;
    std::memcpy(&value, &word, sizeof(value));
    return value;
}

inline std::int32_t decodeInt(std::int64_t bits) { return truncateToInt32(decodeFloat(bits)); }

inline std::int32_t decodeUInt16(std::int64_t bits) { return bits < 0 ? 0 : static_cast<std::int32_t>(bits & 0xFFFF); }

// Bytes above 0x7F wrap to negative chars, as GCC and Clang define the conversion (C++20 requires it).
inline std::int8_t decodeChar(std::int64_t bits) {
    return bits < 0 ? 0 : static_cast<std::int8_t>(bits & 0xFF);  // NOLINT(bugprone-narrowing-conversions)
}

#endif  // IOPELM_DEVICE_VALUE_REPORTS_H
