// SPDX-License-Identifier: Apache-2.0
// The one USB HID measurement device the library drives (vendor 0x10C4, product 0x81B8).
#ifndef IOPELM_DEVICE_PELM_DEVICE_H
#define IOPELM_DEVICE_PELM_DEVICE_H

#include <cstddef>
#include <cstdint>
#include <vector>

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

    // How a device object finds its device and whether it prints its lines.
    struct Options {
        discovery::Selector selector;  // which of the devices present
        bool printing = true;          // the lines on seam::printf, or none at all
        bool describe = false;         // learn the serial number and port of the one chosen
    };

    // Touches no device: connect() finds and opens one. Without options, the first one, printing.
    PelmDevice();
    explicit PelmDevice(const Options& options);
    ~PelmDevice();
    PelmDevice(const PelmDevice&) = delete;
    PelmDevice& operator=(const PelmDevice&) = delete;

    // Finds the device among the HID interfaces present now and connects to it (Pelm_Hid_Open,
    // then the capabilities). Says "device not detected " when none opens; once connected, does
    // nothing.
    void connect();
    std::uint8_t isConnected() const;

    bool write_calibration(std::uint8_t selector, float value);
    bool write_config(std::uint8_t selector, float value);

    bool read();
    // A position whose bytes would lie outside the two reports yields 0.
    float parse4Float(std::int32_t p) const;
    std::int32_t parse4Int(std::int32_t p) const;
    std::int32_t parse2UInt(std::int32_t p) const;
    std::int8_t parse1Char(std::int32_t p) const;

    std::int32_t inputLength() const { return inputReportLength; }
    // Both value reports as the last read left them: 2 * inputLength() bytes (null for none).
    const std::uint8_t* valueReports() const { return reports.empty() ? nullptr : reports.data(); }
    // The interface connected to: its path, and what Options asked to learn of it.
    const discovery::Identity& identity() const { return chosen; }
    // The report the last failed read() failed on.
    std::uint8_t failedReport() const { return failed; }

private:
    // The tests' way to the opening and closing steps on their own (tests/unit/connection_test.cpp).
    friend struct PelmDeviceSteps;

    std::int32_t Pelm_Hid_Open();
    HANDLE Hid_Open(std::uint32_t vendorId, std::uint32_t productId);
    void PrepareForOverlappedTransfer();
    HIDP_CAPS Hid_Getdevcaps();
    void Hid_Close();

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
    discovery::Identity chosen;  // its caps are the connection's report lengths
    HANDLE deviceHandle = nullptr;
    HANDLE readHandle = nullptr;
    std::uint8_t connected = 0;
    std::int32_t inputReportLength = 0;
    // Both reports, sized when the lengths are known; and room for one report's half as it was
    // before its request, kept so that a read allocates nothing.
    std::vector<std::uint8_t> reports;
    std::vector<std::uint8_t> lastGood;
    std::uint8_t failed = 0;
};

#endif  // IOPELM_DEVICE_PELM_DEVICE_H
