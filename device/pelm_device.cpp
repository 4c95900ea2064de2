// SPDX-License-Identifier: Apache-2.0
#include "pelm_device.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The last error of a read answered with another report's ID: the platform's own code for data
// that is not what was asked for.
#ifdef _WIN32
constexpr DWORD kWrongReportError = ERROR_INVALID_DATA;
#else
constexpr DWORD kWrongReportError = EBADMSG;
#endif

}  // namespace

PelmDevice::PelmDevice() : PelmDevice(Options{}) {}

PelmDevice::PelmDevice(const Options& chosenOptions) : options(chosenOptions) {}

PelmDevice::~PelmDevice() { Hid_Close(); }

void PelmDevice::connect() {
    // Connected already: a second discovery would leave the open handles behind.
    if (connected) return;
    if (Pelm_Hid_Open() != 0) {
        say("device not detected \n");
        return;
    }
    chosen.caps = Hid_Getdevcaps();
    const std::int32_t length = chosen.caps.InputReportByteLength;
    try {
        reports.assign(2 * static_cast<std::size_t>(length), 0);
        lastGood.assign(static_cast<std::size_t>(length), 0);
        inputReportLength = length;
    } catch (const std::bad_alloc&) {
        // No room for the reports: reads fail as with lengths unknown.
        reports.clear();
        lastGood.clear();
    }
}

void PelmDevice::say(const char* format, ...) const {
    if (!options.printing) return;
    // Every line the driver prints is short; one that would not fit is cut, never overrun.
    char line[256];
    std::va_list args;
    va_start(args, format);
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start above; the analyzer misses it in a member function
    const int length = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (length >= 0) seam::printf("%s", line);
}

std::uint8_t PelmDevice::isConnected() const { return connected; }

std::int32_t PelmDevice::Pelm_Hid_Open() {
    if (Hid_Open(kVendorId, kProductId) == nullptr) return 3;
    connected = 1;
    return 0;
}

HANDLE PelmDevice::Hid_Open(std::uint32_t vendorId, std::uint32_t productId) {
    deviceHandle = nullptr;
    discovery::InterfaceList list;
    if (!list.valid()) return nullptr;
    const bool wantPort = options.describe || options.selector.kind == discovery::Selector::kPort;
    SP_DEVICE_INTERFACE_DATA interfaceData;
    HIDD_ATTRIBUTES attributes;
    for (DWORD memberIndex = 0; deviceHandle == nullptr && list.interfaceAt(memberIndex, interfaceData);
         ++memberIndex) {
        SP_DEVINFO_DATA node;
        // A size that cannot hold the record, a block we cannot have, or a path the platform
        // would not give: this interface cannot be opened, so it is skipped like a stranger.
        const discovery::Detail detail = discovery::detailOf(list.handle(), interfaceData, wantPort ? &node : nullptr);
        if (!detail) continue;
        const HANDLE handle = discovery::openForDevice(detail->DevicePath);
        if (handle == INVALID_HANDLE_VALUE) continue;
        discovery::Identity identity;
        identity.path = detail->DevicePath;
        if (discovery::hasIds(handle, vendorId, productId, attributes) &&
            discovery::choose(options.selector, options.describe, handle, list.handle(), wantPort ? &node : nullptr,
                              identity)) {
            say("Device detected.\n");
            deviceHandle = handle;
            chosen = identity;
            PrepareForOverlappedTransfer();
        } else {
            seam::CloseHandle(handle);
        }
    }
    return deviceHandle;
}

void PelmDevice::PrepareForOverlappedTransfer() {
    readHandle =
        seam::CreateFileA(chosen.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    // A handle that did not open is kept as null, so that reads fail and nothing closes it.
    if (readHandle == INVALID_HANDLE_VALUE) readHandle = nullptr;
}

HIDP_CAPS PelmDevice::Hid_Getdevcaps() { return discovery::capabilities(deviceHandle); }

void PelmDevice::Hid_Close() {
    if (readHandle != nullptr) {
        seam::CloseHandle(readHandle);
        readHandle = nullptr;
    }
    if (deviceHandle != nullptr) {
        seam::CloseHandle(deviceHandle);
        deviceHandle = nullptr;
    }
}

bool PelmDevice::sendCommand(std::uint8_t reportId, std::uint8_t selector, float value, const char* sentFormat,
                             const char* failedMessage) {
    if (!connected) return false;
    const DWORD length = chosen.caps.OutputReportByteLength;
    // The command is six bytes even when the report is shorter; only `length` of them go out.
    // Reports of ordinary size are built on the stack, so a command costs no allocation.
    const DWORD size = length > 6 ? length : 6;
    std::uint8_t onStack[256];
    std::unique_ptr<std::uint8_t[]> onHeap;
    std::uint8_t* report = nullptr;
    if (length == 0) {
        // Capabilities unknown: a command that sends nothing fails, it does not succeed.
    } else if (size <= sizeof(onStack)) {
        std::memset(onStack, 0, size);
        report = onStack;
    } else {
        onHeap.reset(new (std::nothrow) std::uint8_t[size]());
        report = onHeap.get();
    }
    DWORD written = 0;
    if (report != nullptr) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        report[0] = reportId;
        report[1] = selector;
        report[2] = static_cast<std::uint8_t>(bits >> 24);
        report[3] = static_cast<std::uint8_t>(bits >> 16);
        report[4] = static_cast<std::uint8_t>(bits >> 8);
        report[5] = static_cast<std::uint8_t>(bits);
    }
    if (report == nullptr || !seam::WriteFile(deviceHandle, report, length, &written, nullptr)) {
        say("%s", failedMessage);
        return false;
    }
    say(sentFormat, static_cast<int>(written));
    return true;
}

bool PelmDevice::write_calibration(std::uint8_t selector, float value) {
    return sendCommand(kCalibrationReportId, selector, value, "write calibration %d bytes\n",
                       "write calibration false\n");
}

bool PelmDevice::write_config(std::uint8_t selector, float value) {
    return sendCommand(kConfigReportId, selector, value, "write ok %d bytes\n", "write false\n");
}

bool PelmDevice::fetchReport(std::uint8_t* report, std::uint8_t reportId, std::int32_t length) {
    // A failed request may have written part of an answer first (hidraw copies a short one in
    // before it fails): the half goes back to what the last good read left, whatever the failure.
    const std::size_t size = static_cast<std::size_t>(length);
    if (size > 0) std::memcpy(lastGood.data(), report, size);
    const bool answered = seam::HidD_GetInputReport(readHandle, report, static_cast<ULONG>(length)) != FALSE;
    if (answered && report[0] == reportId) return true;
    if (size > 0) std::memcpy(report, lastGood.data(), size);
    // Only a whole answer is looked at for its ID; a platform's failure keeps its own error.
    if (answered) seam::SetLastError(kWrongReportError);
    return false;
}

bool PelmDevice::read() {
    const std::int32_t length = inputReportLength;
    // With lengths unknown both requests still go out, for none of the report's bytes.
    std::uint8_t none[1];
    std::uint8_t* const buffer = reports.empty() ? none : reports.data();
    buffer[0] = kFirstValueReportId;
    buffer[length] = kSecondValueReportId;
    const bool first = fetchReport(buffer, kFirstValueReportId, length);
    if (first) say("read |part 1");
    const bool second = fetchReport(buffer + length, kSecondValueReportId, length);
    failed = first ? kSecondValueReportId : kFirstValueReportId;
    if (first && second) {
        say("|part 2.  success\n");
        return true;
    }
    // The first number counts the bytes that did arrive, in whole reports: 0 or one length.
    const int received = (first ? length : 0) + (second ? length : 0);
    say("read (%d of %d). Fails, last err=%d\n", received, length, static_cast<int>(seam::GetLastError()));
    return false;
}

std::int64_t PelmDevice::valueBits(std::int64_t p, std::int64_t width) const {
    const std::int64_t offset = valueOffset(p, width, inputReportLength);
    if (offset < 0) return kNoValue;
    return littleEndianWord(reports.data() + offset, static_cast<std::size_t>(width));
}

float PelmDevice::parse4Float(std::int32_t p) const { return decodeFloat(valueBits(p, 4)); }

std::int32_t PelmDevice::parse4Int(std::int32_t p) const { return decodeInt(valueBits(p, 4)); }

std::int32_t PelmDevice::parse2UInt(std::int32_t p) const { return decodeUInt16(valueBits(p, 2)); }

std::int8_t PelmDevice::parse1Char(std::int32_t p) const { return decodeChar(valueBits(p, 1)); }
