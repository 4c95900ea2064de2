// SPDX-License-Identifier: Apache-2.0
// The device's numbers, in one place for the driver, the probe and the instrument API.
#ifndef IOPELM_DEVICE_PELM_PROTOCOL_H
#define IOPELM_DEVICE_PELM_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace protocol {

constexpr unsigned int kVendorId = 0x10C4;
constexpr unsigned int kProductId = 0x81B8;

constexpr std::uint8_t kCalibrationReportId = 0x52;  // 'R'
constexpr std::uint8_t kConfigReportId = 0x53;       // 'S'
constexpr std::uint8_t kFirstValueReportId = 0x10;
constexpr std::uint8_t kSecondValueReportId = 0x12;

// wink: configuration selector 12, a pause, selector 11, a pause, each command with value 0.
constexpr std::uint8_t kWinkFirstSelector = 12;
constexpr std::uint8_t kWinkSecondSelector = 11;
constexpr std::uint32_t kWinkPauseMs = 500;

// The longest serial number and port text kept, in bytes of UTF-8: USB string descriptors hold
// at most 126 UTF-16 units, the kernel's phys and uniq texts at most 63 bytes.
constexpr std::size_t kMaxIdentityText = 255;

}  // namespace protocol

#endif  // IOPELM_DEVICE_PELM_PROTOCOL_H
