// SPDX-License-Identifier: Apache-2.0
// Fuzzes the report descriptor parser twice with each input. As whatever a device could send:
// besides crashes and hangs, a failed parse must leave the caps alone, parsing must be
// deterministic, and no length may exceed what the descriptor's own items could add up to. And as
// the choices of descriptor_generator.h, which builds a descriptor and knows what it adds up to:
// the parser must find exactly those lengths, that usage and whether a length was clamped.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "descriptor_generator.h"
#include "fuzz_support.h"
#include "report_descriptor.h"

namespace {

using fuzz_support::check;

// An upper bound on each kind's length, from a plain walk over the items: every main item of a
// kind adds at most the largest Report Size times the largest Report Count found anywhere.
struct Bound {
    std::uint64_t items[3] = {};  // input, output, feature
    std::uint64_t maxSize = 0;
    std::uint64_t maxCount = 0;

    explicit Bound(const std::uint8_t* bytes, std::size_t size) {
        for (std::size_t pos = 0; pos < size;) {
            const std::uint8_t prefix = bytes[pos];
            if (prefix == 0xFE) {
                pos += 3 + (pos + 1 < size ? bytes[pos + 1] : 0);
                continue;
            }
            const std::size_t dataSize = (prefix & 3u) == 3u ? 4 : (prefix & 3u);
            std::uint64_t data = 0;
            for (std::size_t i = 0; i < dataSize && pos + 1 + i < size; ++i)
                data |= static_cast<std::uint64_t>(bytes[pos + 1 + i]) << (8 * i);
            const unsigned type = (prefix >> 2) & 3u, tag = prefix >> 4;
            if (type == 0 && tag == 0x8) ++items[0];
            if (type == 0 && tag == 0x9) ++items[1];
            if (type == 0 && tag == 0xB) ++items[2];
            if (type == 1 && tag == 0x7 && data > maxSize) maxSize = data;
            if (type == 1 && tag == 0x9 && data > maxCount) maxCount = data;
            pos += 1 + dataSize;
        }
    }
    bool allows(int kind, std::uint16_t length) const {
        if (length == 0) return true;
        const unsigned __int128 bits = static_cast<unsigned __int128>(items[kind]) * maxSize * maxCount;
        return bits > 0 && static_cast<unsigned __int128>(length) <= (bits + 7) / 8 + 1;
    }
};

void checkGenerated(const std::uint8_t* data, std::size_t size) {
    fuzz_support::Input in(data, size);
    const descriptor_generator::Generated made = descriptor_generator::generate(in, 512);
    const descriptor_generator::Expected& want = made.expected;
    hidraw::ReportCaps caps;
    const hidraw::DescriptorError error = hidraw::parseReportDescriptor(made.bytes.data(), made.bytes.size(), caps);
    const bool same = error == hidraw::DescriptorError::None && caps.inputLength == want.input &&
                      caps.outputLength == want.output && caps.featureLength == want.feature &&
                      caps.usagePage == want.usagePage && caps.usage == want.usage && caps.clamped == want.clamped;
    if (!same) {
        std::fprintf(stderr, "generated descriptor of %zu bytes:", made.bytes.size());
        for (const std::uint8_t b : made.bytes) std::fprintf(stderr, " %02X", b);
        std::fprintf(stderr,
                     "\nexpected page %04X usage %04X lengths %u/%u/%u clamped %d\n"
                     "parsed   page %04X usage %04X lengths %u/%u/%u clamped %d (%s)\n",
                     want.usagePage, want.usage, want.input, want.output, want.feature, want.clamped, caps.usagePage,
                     caps.usage, caps.inputLength, caps.outputLength, caps.featureLength, caps.clamped,
                     hidraw::describe(error));
    }
    check(same, "a generated descriptor parses to what its items add up to");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkGenerated(data, size);

    hidraw::ReportCaps caps;
    caps.usage = 0xA5A5;
    caps.inputLength = 0x1234;
    const hidraw::ReportCaps before = caps;
    const hidraw::DescriptorError error = hidraw::parseReportDescriptor(data, size, caps);
    check(hidraw::describe(error) != nullptr);

    if (error != hidraw::DescriptorError::None) {
        check(std::memcmp(&caps, &before, sizeof(caps)) == 0);
        return 0;
    }
    hidraw::ReportCaps again;
    check(hidraw::parseReportDescriptor(data, size, again) == error);
    check(again.inputLength == caps.inputLength && again.outputLength == caps.outputLength &&
          again.featureLength == caps.featureLength && again.usage == caps.usage && again.usagePage == caps.usagePage &&
          again.clamped == caps.clamped);

    const Bound bound(data, size);
    check(bound.allows(0, caps.inputLength));
    check(bound.allows(1, caps.outputLength));
    check(bound.allows(2, caps.featureLength));
    check(!caps.clamped || caps.inputLength == 0xFFFF || caps.outputLength == 0xFFFF || caps.featureLength == 0xFFFF);
    return 0;
}
