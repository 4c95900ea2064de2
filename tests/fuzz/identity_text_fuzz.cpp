// SPDX-License-Identifier: Apache-2.0
// Fuzzes the cleaning of the texts a device hands over (serial numbers, ports): whatever the
// UTF-16 units or bytes, the result is valid UTF-8 (checked here by a decoder of this file's own),
// within its bound, free of control characters, and a text that was clean already comes out as it
// went in; and the UTF-16 the Java side gets from it reads back to the same text.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "identity_text.h"

namespace {

using fuzz_support::check;

// Code points of valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF), or false.
bool decode(const std::string& text, std::vector<std::uint32_t>& points) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t min = 0;
        if (lead < 0x80) {
            length = 1;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            min = 0x10000;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        std::uint32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = c << 6 | (next & 0x3Fu);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
        points.push_back(c);
        i += length;
    }
    return true;
}

void checkClean(const std::string& text, std::size_t maxBytes) {
    std::vector<std::uint32_t> points;
    check(decode(text, points), "the result is valid UTF-8");
    check(text.size() <= maxBytes, "the result stays within its bound");
    for (std::uint32_t c : points) check(!(c < 0x20 || (c >= 0x7F && c < 0xA0)), "no control character");
    const std::u16string units = identity_text::toUtf16(text);
    const std::vector<std::uint16_t> raw(units.begin(), units.end());
    check(identity_text::fromUtf16(raw.data(), raw.size(), maxBytes) == text, "Java's UTF-16 reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::Input input(data, size);
    const std::size_t maxBytes = input.byte();
    const std::vector<std::uint8_t> bytes = input.bytes(input.left());
    // The same bytes as a device's UTF-16 units, little-endian as on the wire, and as UTF-8.
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<std::uint16_t>(bytes[i] | bytes[i + 1] << 8));
    const std::string fromUnits = identity_text::fromUtf16(units.data(), units.size(), maxBytes);
    checkClean(fromUnits, maxBytes);
    const std::string fromBytes =
        identity_text::fromUtf8(reinterpret_cast<const char*>(bytes.data()), bytes.size(), maxBytes);
    checkClean(fromBytes, maxBytes);
    // A clean text short enough goes through unchanged, either way.
    check(identity_text::fromUtf8(fromBytes.data(), fromBytes.size(), maxBytes) == fromBytes, "clean UTF-8 is kept");
    const std::u16string again = identity_text::toUtf16(fromUnits);
    const std::vector<std::uint16_t> againUnits(again.begin(), again.end());
    check(identity_text::fromUtf16(againUnits.data(), againUnits.size(), maxBytes) == fromUnits,
          "clean UTF-16 is kept");
    return 0;
}
