// SPDX-License-Identifier: Apache-2.0
// The report lengths and top-level usage of a HID report descriptor, counted as the Windows HID
// parser counts them. The descriptor comes from the device, so it is read as untrusted bytes:
// no I/O, no recursion, no allocation, every item checked against the end.
#ifndef IOPELM_PLATFORM_HIDRAW_REPORT_DESCRIPTOR_H
#define IOPELM_PLATFORM_HIDRAW_REPORT_DESCRIPTOR_H

#include <cstddef>
#include <cstdint>

namespace hidraw {

// Lengths in bytes, the report ID byte included (counted even when the device uses no IDs):
// the longest report of that kind over its report IDs; 0 when the device has no report of that
// kind. A length that would exceed 0xFFFF is given as 0xFFFF and `clamped` is set.
struct ReportCaps {
    std::uint16_t usage = 0;      // of the first top-level collection
    std::uint16_t usagePage = 0;  // of the first top-level collection
    std::uint16_t inputLength = 0;
    std::uint16_t outputLength = 0;
    std::uint16_t featureLength = 0;
    bool clamped = false;
};

enum class DescriptorError {
    None,
    Empty,        // no bytes at all
    Truncated,    // an item's data runs past the end
    PushTooDeep,  // more nested Push items than kMaxPushDepth
    PopWithoutPush,
    EndWithoutCollection,  // End Collection with no collection open
    UnclosedCollection,    // the descriptor ends inside a collection
    InvalidReportId,       // Report ID 0 or above 255
    NoCollection,          // no top-level collection: nothing a HID interface could stand for
};

constexpr int kMaxPushDepth = 16;

const char* describe(DescriptorError error);

// Fills caps and returns None, or returns the first fault found and leaves caps untouched.
DescriptorError parseReportDescriptor(const std::uint8_t* bytes, std::size_t size, ReportCaps& caps);

}  // namespace hidraw

#endif  // IOPELM_PLATFORM_HIDRAW_REPORT_DESCRIPTOR_H
