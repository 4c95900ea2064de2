// SPDX-License-Identifier: Apache-2.0
// Finding the device among the HID interfaces present, for the driver, the probe and the
// instrument API alike: the list, each interface's path, the open the driver makes, the id check,
// the capabilities, the serial number and the port, and the selector that picks one interface.
// Every step goes through the seam, so each platform answers it in the Windows calls' terms.
#ifndef IOPELM_DEVICE_DISCOVERY_H
#define IOPELM_DEVICE_DISCOVERY_H

#include <memory>
#include <string>
#include <vector>

#include "hid_platform.h"

namespace discovery {

// Which interface a program wants: the first that is the device, or the one with this serial
// number, device path or port (compared exactly); kNone, from a text that is no selector, takes
// none.
struct Selector {
    enum Kind { kFirst, kSerial, kPath, kPort, kNone };
    Kind kind = kFirst;
    std::string text;
};

// "serial:TEXT", "path:TEXT" or "port:TEXT" with TEXT not empty; null or empty text is the
// first. False for anything else, which makes selector kNone.
bool parseSelector(const char* text, Selector& selector);
// The selector as a user writes it ("serial:ABC"; "first" for kFirst).
std::string selectorText(const Selector& selector);

// What discovery learnt of one interface. Texts are valid UTF-8 without control characters
// (identity_text.h).
struct Identity {
    std::string path;
    bool hasSerial = false;
    std::string serial;
    bool hasPort = false;
    std::string port;
    HIDP_CAPS caps{};
};

bool matches(const Selector& selector, const Identity& identity);

// The HID interfaces present now, released at the end of its scope.
class InterfaceList {
public:
    InterfaceList();
    ~InterfaceList();
    InterfaceList(const InterfaceList&) = delete;
    InterfaceList& operator=(const InterfaceList&) = delete;

    // False when the system gave no list; GetLastError tells why.
    bool valid() const { return list_ != nullptr; }
    HDEVINFO handle() const { return list_; }
    // The interface at index, or false past the last one or on failure (GetLastError tells).
    bool interfaceAt(DWORD index, SP_DEVICE_INTERFACE_DATA& data);

private:
    GUID hidGuid_{};
    HDEVINFO list_ = nullptr;
};

// An interface's detail record, whose DevicePath is its zero-terminated path.
struct DetailDeleter {
    void operator()(SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail) const;
};
using Detail = std::unique_ptr<SP_DEVICE_INTERFACE_DETAIL_DATA_A, DetailDeleter>;

// The size query, then the record; null when the size cannot hold a record, the block cannot be
// had or the query fails (GetLastError tells, but for the block). With node, the record's device
// node too, for port().
Detail detailOf(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& data, SP_DEVINFO_DATA* node);

// How the driver opens the device (openForDevice) and how a query opens an interface
// (openForQuery): reading and writing or neither, shared for both either way.
constexpr DWORD kDeviceAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kQueryAccess = 0;
constexpr DWORD kOpenShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opened as the driver opens the device: reading and writing, shared for both.
HANDLE openForDevice(const char* path);
// Opened for queries only (no reading or writing): the ids, the capabilities and the serial
// number of a device that another program holds or that refuses access.
HANDLE openForQuery(const char* path);

// The attribute query on handle, true when it answers with these ids (hasIds) or the device's.
bool hasIds(HANDLE handle, unsigned int vendorId, unsigned int productId, HIDD_ATTRIBUTES& attributes);
bool isTheDevice(HANDLE handle, HIDD_ATTRIBUTES& attributes);
// The report lengths; zeros when unknown.
HIDP_CAPS capabilities(HANDLE handle);
// The device's serial number, false when it has none (or it is empty).
bool serialNumber(HANDLE handle, std::string& serial);
// The location text of the interface's device node, false when the system has none.
bool port(HDEVINFO list, SP_DEVINFO_DATA& node, std::string& text);

// Whether the interface, open on handle and known to be the device, is the one selector picks.
// Asks the platform only what the selector needs, or with describe everything, into identity
// (whose path is set already). node is needed for kPort and describe.
bool choose(const Selector& selector, bool describe, HANDLE handle, HDEVINFO list, SP_DEVINFO_DATA* node,
            Identity& identity);

// Every interface that is the device, in the system's order, each learnt through a query open
// that is closed again before the next: nothing is read from or written to any device. False with
// the error code when there is no list.
bool listDevices(std::vector<Identity>& devices, DWORD& error);

}  // namespace discovery

#endif  // IOPELM_DEVICE_DISCOVERY_H
