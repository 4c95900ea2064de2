// SPDX-License-Identifier: Apache-2.0
#include "identity_text.h"

namespace identity_text {
namespace {

// Converts text between UTF-16 and UTF-8 one code point at a time. The two readers decode a
// character, put U+FFFD in place of what does not decode, and hand it to append, which also
// replaces control characters and enforces the byte limit. Its first refusal ends the conversion,
// so the result is a prefix of whole characters. toUtf16 goes the other way and relies on input
// the readers made.
constexpr std::uint32_t kReplacement = 0xFFFD;

bool isControl(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Appends c unless that would pass maxBytes; false once full.
bool append(std::string& out, std::uint32_t c, std::size_t maxBytes) {
    // Done before the length is worked out, because a one-byte control such as 0x0A grows to the
    // three bytes EF BF BD.
    if (isControl(c)) c = kReplacement;
    char encoded[4];
    std::size_t length;
    if (c < 0x80) {
        encoded[0] = static_cast<char>(c);
        length = 1;
    } else if (c < 0x800) {
        encoded[0] = static_cast<char>(0xC0 | (c >> 6));
        encoded[1] = static_cast<char>(0x80 | (c & 0x3F));
        length = 2;
    } else if (c < 0x10000) {
        encoded[0] = static_cast<char>(0xE0 | (c >> 12));
        encoded[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        encoded[2] = static_cast<char>(0x80 | (c & 0x3F));
        length = 3;
    } else {
        encoded[0] = static_cast<char>(0xF0 | (c >> 18));
        encoded[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        encoded[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        encoded[3] = static_cast<char>(0x80 | (c & 0x3F));
        length = 4;
    }
    // Tested before anything is written, so no character is split: with maxBytes 4 and 3 bytes
    // held, a two-byte character is refused.
    if (out.size() + length > maxBytes) return false;
    out.append(encoded, length);
    return true;
}

}  // namespace

std::string fromUtf16(const std::uint16_t* units, std::size_t count, std::size_t maxBytes) {
    std::string out;
    for (std::size_t i = 0; i < count && units[i] != 0; ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = kReplacement;
        }
        if (!append(out, c, maxBytes)) break;
    }
    return out;
}

std::string fromUtf8(const char* bytes, std::size_t count, std::size_t maxBytes) {
    std::string out;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t end = 0;
    while (end < count && b[end] != 0) ++end;
    for (std::size_t i = 0; i < end;) {
        const unsigned char lead = b[i];
        // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upward would pass U+10FFFF;
        // these and stray continuation bytes get length 0.
        std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
        std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        // A sequence cut short by the end or the first zero is invalid, which also keeps the loop
        // below from reading past end.
        bool valid = length != 0 && i + length <= end;
        for (std::size_t k = 1; valid && k < length; ++k) {
            if ((b[i + k] & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (b[i + k] & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        if (valid && ((length == 3 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
                      (length == 4 && (c < 0x10000 || c > 0x10FFFF))))
            valid = false;
        if (!valid) {
            c = kReplacement;
            // Only the lead byte is given up, so decoding resumes right after it: E2 41 yields
            // U+FFFD and then A.
            length = 1;
        }
        if (!append(out, c, maxBytes)) break;
        i += length;
    }
    return out;
}

std::u16string toUtf16(const std::string& text) {
    std::u16string out;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = b[i];
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + length > text.size()) break;
        std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1Fu : length == 3 ? lead & 0x0Fu : lead & 0x07u;
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (b[i + k] & 0x3Fu);
        if (c >= 0x10000) {
            // Reverses the pairing in fromUtf16: 0x1F600 leaves 0xF600, which splits into D83D and
            // DE00.
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

}  // namespace identity_text
