// SPDX-License-Identifier: Apache-2.0
// A simulated HID platform: programmable present devices, injected failures, and a record of
// every platform call the driver made. Tests and the demo drive it; no real device is touched.
// Every function may be called from any thread.
#ifndef IOPELM_PLATFORM_SIM_SIM_PLATFORM_H
#define IOPELM_PLATFORM_SIM_SIM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hid_platform.h"
#include "pelm_protocol.h"

namespace sim {

enum class Op {
    HidD_GetHidGuid,
    SetupDiGetClassDevsA,
    SetupDiEnumDeviceInterfaces,
    SetupDiGetDeviceInterfaceDetailA,
    SetupDiDestroyDeviceInfoList,
    CreateFileA,
    HidD_GetAttributes,
    HidD_GetPreparsedData,
    HidP_GetCaps,
    HidD_FreePreparsedData,
    WriteFile,
    HidD_GetInputReport,
    GetLastError,
    CloseHandle,
    Sleep,
    SetLastError,
    HidD_GetSerialNumberString,
    SetupDiGetDeviceRegistryPropertyA,
};

const char* opName(Op op);
bool opFromName(const std::string& name, Op& op);
// Whether failNext can make a call of op fail: every operation but those that report nothing.
bool opCanFail(Op op);
// The names of the operations failNext can make fail, in the order of Op.
std::vector<std::string> failableOpNames();

struct Device {
    std::string path;                              // empty: "sim/hidN" by plug order
    std::uint16_t vendorId = protocol::kVendorId;  // the device's own, unless a test says otherwise
    std::uint16_t productId = protocol::kProductId;
    std::uint16_t inputReportLength = 64;   // report ID byte included
    std::uint16_t outputReportLength = 64;  // report ID byte included
    bool openRefused = false;               // CreateFileA fails with ERROR_ACCESS_DENIED, but for
                                            // an open without access (a query, as on Windows)
    bool attributesFail = false;            // HidD_GetAttributes fails
    bool capsFail = false;                  // HidD_GetPreparsedData fails
    // The serial number string as the device answers it, in UTF-16 units (any units at all, for
    // hostile ones); none: HidD_GetSerialNumberString fails.
    bool hasSerial = false;
    std::vector<std::uint16_t> serialUnits;
    // The location text of its device node (SPDRP_LOCATION_INFORMATION), any bytes; none: the
    // property query fails.
    bool hasPort = false;
    std::string port;
    // Input report IDs the device answers, each with a zero payload until set.
    std::vector<std::uint8_t> inputReportIds = {0x10, 0x12};
};

// One platform call as the driver made it. Fields an operation does not have stay zero.
struct Call {
    Op op;
    bool ok = false;                  // the call's own result
    DWORD error = 0;                  // the last error it set, when it failed
    std::uintptr_t handle = 0;        // handle or list given (or returned, for the opens)
    std::string path;                 // CreateFileA
    DWORD access = 0;                 // CreateFileA
    DWORD shareMode = 0;              // CreateFileA
    DWORD creation = 0;               // CreateFileA
    DWORD flags = 0;                  // CreateFileA flags, SetupDiGetClassDevsA flags
    bool nullExtras = true;           // every pointer the driver should pass as null was null
    DWORD number = 0;                 // member index, detail buffer size, attribute Size, length, pause
    std::vector<std::uint8_t> bytes;  // WriteFile: the report; HidD_GetInputReport: the ID asked for
    std::string describe() const;
};

// Back to no devices, no injected failures, an empty record and zeroed counters.
void reset();
// Makes a device present, enumerated after those already present; returns its number.
std::size_t plug(const Device& device);
// How many devices plug() made since reset(): the numbers 0 to deviceCount() - 1.
std::size_t deviceCount();
// The shape device was plugged with, when it is such a number.
bool deviceShape(std::size_t device, Device& shape);
// The device goes away: it is no longer enumerated or opened, and calls on its open handles
// fail with ERROR_DEVICE_NOT_CONNECTED.
void unplug(std::size_t device);
// The same device comes back, with the same path; its old handles stay dead.
void replug(std::size_t device);
// The serial number the device answers from now on, given as UTF-8 (null: none).
void setSerialNumber(std::size_t device, const char* serial);
// The port its device node reports from now on (null: none).
void setPort(std::size_t device, const char* port);
// The payload (bytes after the ID) the device answers for an input report; padded with zeros
// or cut to the report length.
void setInputReport(std::size_t device, std::uint8_t reportId, const std::vector<std::uint8_t>& payload);
// The ID byte the device's answers to reportId start with (its own unless set): a device that
// answers with another report.
void setAnswerId(std::size_t device, std::uint8_t reportId, std::uint8_t answerId);
// How many bytes (ID included) the device's answers to reportId carry from now on; the report
// length or more (the start) is a whole answer. A shorter one is written into the caller's buffer,
// the rest of it left as it was, and the request fails with the short-answer code, as hidraw fails
// it once the kernel has copied the bytes that arrived.
void setAnswerLength(std::size_t device, std::uint8_t reportId, std::size_t bytes);
// How long each HidD_GetInputReport on the device's connections takes before the device answers
// (0: at once, as after plug). Really slept, without the simulator's lock, so that other devices
// and other calls go on meanwhile: a test can hold a call inside the device.
void setAnswerDelay(std::size_t device, std::uint32_t micros);
// The (skip + 1)-th next call of op fails with error (ops that cannot fail ignore this). A
// HidD_GetInputReport failing so writes the first `written` bytes of its answer first, as a
// request cut short part way does (an unplug mid-answer).
void failNext(Op op, DWORD error, int skip = 0, std::size_t written = 0);

// Runs before each platform call, with the operation about to run: a test can look at the state
// at that moment, or unplug a device just before a call. It runs outside the simulator's lock, so
// it may wait on another thread's platform calls.
void setBeforeCall(std::function<void(Op)> hook);

// The record itself: read it only while no thread is calling the platform.
const std::vector<Call>& calls();
std::vector<Call> callsOf(Op op);
// Every call, one describe() line each.
std::vector<std::string> trace();
// Empties the record: the calls and the lines printed.
void clearCalls();
// Whether calls are recorded (on after reset); benchmarks turn it off so the record cannot grow.
void setRecording(bool on);

// The codes calls fail with where the test injected none: Windows' own, or Linux errno values as
// platform/hidraw gives them in the same situation. The end of enumeration and the detail size
// query answer with Windows' codes on both, as platform/hidraw does.
struct ErrorCodes {
    DWORD notConnected;       // a call on a connection to an unplugged device
    DWORD accessDenied;       // an open the device refuses
    DWORD notFound;           // an open of a path no present device has
    DWORD sharingViolation;   // an open another open's share mode excludes
    DWORD invalidHandle;      // a handle or list that is not open
    DWORD invalidParameter;   // a null or wrongly sized argument
    DWORD invalidUserBuffer;  // a record whose cbSize is wrong
    DWORD notFunctioning;     // a report the device lacks, a capability query that fails
    DWORD shortAnswer;        // an answer shorter than the report (hidraw's EPROTO)
};
extern const ErrorCodes kWindowsCodes;
extern const ErrorCodes kLinuxCodes;
// Windows' codes until set; reset() keeps the choice.
void setErrorCodes(const ErrorCodes& codes);
// The codes of the platform this build runs on.
const ErrorCodes& platformCodes();
// The codes in use now.
const ErrorCodes& errorCodes();

// The library's lines: every printf of the simulator build since reset() (while recording).
std::string output();
// Held, lines wait for the end of the call (takeHeldOutput) instead of going to the C standard
// output at once. Off until set; reset() keeps the choice.
void setOutputHeld(bool held);
std::string takeHeldOutput();

int openHandles();  // handles handed out by CreateFileA and not yet closed
int liveBlocks();   // device lists and preparsed data handed out and not yet released
int peakOpenHandles();

}  // namespace sim

#endif  // IOPELM_PLATFORM_SIM_SIM_PLATFORM_H
