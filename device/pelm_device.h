// SPDX-License-Identifier: Apache-2.0
// The one USB HID measurement device the library drives (vendor 0x10C4, product 0x81B8).
#ifndef IOPELM_DEVICE_PELM_DEVICE_H
#define IOPELM_DEVICE_PELM_DEVICE_H

#include <cstddef>
#include <cstdint>

#include "hid_platform.h"
#include "value_reports.h"

class PelmDevice {
public:
    static constexpr unsigned int kVendorId = 0x10C4;
    static constexpr unsigned int kProductId = 0x81B8;
    static constexpr unsigned char kCalibrationReportId = 0x52;  // 'R'
    static constexpr unsigned char kConfigReportId = 0x53;       // 'S'
    static constexpr unsigned char kFirstValueReportId = 0x10;
    static constexpr unsigned char kSecondValueReportId = 0x12;
    // Room for two input reports of any length, so that no device can make read() write past
    // the buffer.
    static constexpr std::size_t kInBufferSize = kValueReportsSize;

    // Finds the device among the HID interfaces present now and connects to it.
    PelmDevice();
    virtual ~PelmDevice();
    PelmDevice(const PelmDevice&) = delete;
    PelmDevice& operator=(const PelmDevice&) = delete;

    std::uint8_t isConnected() const;
    std::int32_t Pelm_Hid_Open();
    HANDLE Hid_Open(std::uint32_t vendorId, std::uint32_t productId);
    void PrepareForOverlappedTransfer();
    HIDP_CAPS Hid_Getdevcaps();
    void Hid_Close();

    bool write_calibration(std::uint8_t selector, float value);
    bool write_config(std::uint8_t selector, float value);

    bool read();
    // A position whose bytes would lie outside the two reports yields 0.
    float parse4Float(std::int32_t p) const;
    std::int32_t parse4Int(std::int32_t p) const;
    std::int32_t parse2UInt(std::int32_t p) const;
    std::int8_t parse1Char(std::int32_t p) const;

    std::int32_t inputLength() const { return inputReportLength; }
    // Both value reports as the last read left them: 2 * inputLength() bytes.
    const std::uint8_t* valueReports() const { return inBuffer; }

private:
    // Builds and writes one command report, printing sentFormat (with the count written) or
    // failedMessage; nothing at all when not connected.
    bool sendCommand(std::uint8_t reportId, std::uint8_t selector, float value, const char* sentFormat,
                     const char* failedMessage);
    // The bits of the width bytes at payload position p (value_reports.h).
    std::int64_t valueBits(std::int64_t p, std::int64_t width) const;
    // Asks for one input report into `report` (its ID already in the first byte). Any failure
    // leaves `report` as it was; a whole answer that carries another ID fails with
    // kWrongReportError, every other failure with the platform's own error.
    bool fetchReport(std::uint8_t* report, std::uint8_t reportId, std::int32_t length);

    HIDP_CAPS caps;
    SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail;
    GUID hidGuid;
    HANDLE deviceHandle;
    HANDLE readHandle;
    HDEVINFO deviceInfoSet;
    HIDD_ATTRIBUTES attributes;
    std::uint8_t connected;
    std::uint8_t inBuffer[kInBufferSize];
    std::uint8_t lastGood[kInBufferSize / 2];  // one report's half before its request
    std::int32_t inputReportLength;
};

#endif  // IOPELM_DEVICE_PELM_DEVICE_H
