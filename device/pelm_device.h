// SPDX-License-Identifier: Apache-2.0
// The one USB HID measurement device the library drives (vendor 0x10C4, product 0x81B8).
#ifndef IOPELM_DEVICE_PELM_DEVICE_H
#define IOPELM_DEVICE_PELM_DEVICE_H

#include <cstddef>
#include <cstdint>

#include "discovery.h"
#include "hid_platform.h"
#include "pelm_protocol.h"
#include "value_reports.h"

class PelmDevice {
public:
    static constexpr unsigned int kVendorId = protocol::kVendorId;
    static constexpr unsigned int kProductId = protocol::kProductId;
    static constexpr unsigned char kCalibrationReportId = protocol::kCalibrationReportId;
    static constexpr unsigned char kConfigReportId = protocol::kConfigReportId;
    static constexpr unsigned char kFirstValueReportId = protocol::kFirstValueReportId;
    static constexpr unsigned char kSecondValueReportId = protocol::kSecondValueReportId;
    // Room for two input reports of any length, so that no device can make read() write past
    // the buffer.
    static constexpr std::size_t kInBufferSize = kValueReportsSize;

    // How a device object finds its device and whether it prints its lines.
    struct Options {
        discovery::Selector selector;  // which of the devices present
        bool printing = true;          // the lines on seam::printf, or none at all
        bool describe = false;         // learn the serial number and port of the one chosen
    };

    // Finds the device among the HID interfaces present now and connects to it: the first one,
    // printing.
    PelmDevice();
    explicit PelmDevice(const Options& options);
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
    // The interface connected to: its path, and what Options asked to learn of it.
    const discovery::Identity& identity() const { return chosen; }
    // The report the last failed read() failed on.
    std::uint8_t failedReport() const { return failed; }

private:
    void say(const char* format, ...) const __attribute__((format(printf, 2, 3)));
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

    Options options;
    discovery::Identity chosen;
    HIDP_CAPS caps;
    HANDLE deviceHandle;
    HANDLE readHandle;
    HIDD_ATTRIBUTES attributes;
    std::uint8_t connected;
    std::uint8_t inBuffer[kInBufferSize];
    std::uint8_t lastGood[kInBufferSize / 2];  // one report's half before its request
    std::int32_t inputReportLength;
    std::uint8_t failed;
};

#endif  // IOPELM_DEVICE_PELM_DEVICE_H
