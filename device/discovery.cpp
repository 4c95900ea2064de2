// SPDX-License-Identifier: Apache-2.0
#include "discovery.h"

#include <cstring>
#include <new>

#include "identity_text.h"
#include "pelm_protocol.h"

namespace discovery {
namespace {

// Walks the HID interfaces present and picks out those that carry the device's vendor and product
// ids. listDevices shows the whole path: InterfaceList yields entries by index, detailOf turns an
// entry into a path and a device node, openForQuery opens it, isTheDevice filters on the ids, and
// choose and capabilities fill an Identity. A Selector narrows the pick to one serial number, path
// or port. The ids have to be checked before choose, since neither it nor matches looks at them.
const char* const kPrefixes[] = {"serial:", "path:", "port:"};
// Runs parallel to kPrefixes: entry i is the kind that prefix i selects, so both arrays must
// change together.
const Selector::Kind kKinds[] = {Selector::kSerial, Selector::kPath, Selector::kPort};

}  // namespace

bool parseSelector(const char* text, Selector& selector) {
    if (text == nullptr || *text == '\0') {
        selector = Selector{};
        return true;
    }
    for (std::size_t i = 0; i < sizeof(kPrefixes) / sizeof(kPrefixes[0]); ++i) {
        const std::size_t length = std::strlen(kPrefixes[i]);
        // An equal prefix proves that text has at least length characters, so text[length] is
        // within the string. "serial:AB12" gives kSerial with "AB12", while a bare "serial:" is
        // passed over and ends as kNone.
        if (std::strncmp(text, kPrefixes[i], length) != 0 || text[length] == '\0') continue;
        selector.kind = kKinds[i];
        selector.text = text + length;
        return true;
    }
    selector = Selector{};
    selector.kind = Selector::kNone;
    return false;
}

// Reverses parseSelector for the three prefixed kinds. "none" and "first" are words for display,
// which parseSelector does not take back.
std::string selectorText(const Selector& selector) {
    for (std::size_t i = 0; i < sizeof(kKinds) / sizeof(kKinds[0]); ++i)
        if (selector.kind == kKinds[i]) return kPrefixes[i] + selector.text;
    return selector.kind == Selector::kNone ? "none" : "first";
}

// A serial number or port that was not obtained never matches, whatever text the selector holds,
// because the has flags are tested first.
bool matches(const Selector& selector, const Identity& identity) {
    switch (selector.kind) {
    case Selector::kSerial: return identity.hasSerial && identity.serial == selector.text;
    case Selector::kPath: return identity.path == selector.text;
    case Selector::kPort: return identity.hasPort && identity.port == selector.text;
    case Selector::kNone: return false;
    case Selector::kFirst: break;
    }
    return true;
}

InterfaceList::InterfaceList() {
    seam::HidD_GetHidGuid(&hidGuid_);
    list_ = seam::SetupDiGetClassDevsA(&hidGuid_, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // The call reports failure as INVALID_HANDLE_VALUE; turning it into null lets valid(),
    // interfaceAt and the destructor all test for one value.
    if (list_ == INVALID_HANDLE_VALUE) list_ = nullptr;
}

InterfaceList::~InterfaceList() {
    if (list_ != nullptr) seam::SetupDiDestroyDeviceInfoList(list_);
}

bool InterfaceList::interfaceAt(DWORD index, SP_DEVICE_INTERFACE_DATA& data) {
    data = SP_DEVICE_INTERFACE_DATA{};
    // SetupAPI expects the caller to fill in cbSize before the call; the record is cleared first,
    // so one variable can serve every index.
    data.cbSize = sizeof(data);
    return list_ != nullptr && seam::SetupDiEnumDeviceInterfaces(list_, nullptr, &hidGuid_, index, &data);
}

void DetailDeleter::operator()(SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail) const {
    // detailOf allocates the block as an array of unsigned char, so it has to be released as one,
    // not as a single record.
    delete[] reinterpret_cast<unsigned char*>(detail);
}

// The record has a variable length, a fixed head followed by the path, so its size must be asked
// for before a block can be allocated.
Detail detailOf(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& data, SP_DEVINFO_DATA* node) {
    // The first query only reports the size; its failure is the expected answer.
    DWORD size = 0;
    seam::SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
    // size stays 0 when the query reports nothing, which also ends here. Past this test the block
    // is large enough for the fixed fields written below.
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return Detail();
    Detail detail(reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(new (std::nothrow) unsigned char[size]()));
    if (!detail) return detail;
    // This is the size of the fixed structure, not of the allocated block; the block's size goes
    // to the call separately.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (node != nullptr) {
        *node = SP_DEVINFO_DATA{};
        node->cbSize = sizeof(SP_DEVINFO_DATA);
    }
    if (!seam::SetupDiGetDeviceInterfaceDetailA(list, &data, detail.get(), size, nullptr, node)) return Detail();
    // The path ends inside the block whatever the platform wrote.
    reinterpret_cast<unsigned char*>(detail.get())[size - 1] = 0;
    return detail;
}

HANDLE openForDevice(const char* path) {
    return seam::CreateFileA(path, kDeviceAccess, kOpenShareMode, nullptr, OPEN_EXISTING, 0, nullptr);
}

HANDLE openForQuery(const char* path) {
    return seam::CreateFileA(path, kQueryAccess, kOpenShareMode, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Compares the ids only after the query succeeded. attributes stays filled in for the caller, even
// when the ids differ.
bool hasIds(HANDLE handle, unsigned int vendorId, unsigned int productId, HIDD_ATTRIBUTES& attributes) {
    attributes.Size = sizeof(attributes);
    return seam::HidD_GetAttributes(handle, &attributes) && attributes.VendorID == vendorId &&
           attributes.ProductID == productId;
}

bool isTheDevice(HANDLE handle, HIDD_ATTRIBUTES& attributes) {
    return hasIds(handle, protocol::kVendorId, protocol::kProductId, attributes);
}

HIDP_CAPS capabilities(HANDLE handle) {
    // Zero lengths stand for unknown capabilities: commands and reads then fail instead of
    // moving bytes of a guessed size.
    HIDP_CAPS result{};
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!seam::HidD_GetPreparsedData(handle, &preparsed)) return result;
    // HidP_GetCaps returns a status code, not a BOOL, so it is compared with the success value. On
    // failure the result is cleared again, in case some fields were already written.
    if (seam::HidP_GetCaps(preparsed, &result) != HIDP_STATUS_SUCCESS) result = HIDP_CAPS{};
    // Reached whether or not the capabilities were read, so the preparsed data is released either
    // way.
    seam::HidD_FreePreparsedData(preparsed);
    return result;
}

bool serialNumber(HANDLE handle, std::string& serial) {
    // A USB string holds at most 126 units; the rest of the buffer only keeps a longer answer
    // from running off its end.
    WCHAR units[128] = {};
    // The length is given in bytes: 256 for the 128 units.
    if (!seam::HidD_GetSerialNumberString(handle, units, sizeof(units))) return false;
    // WCHAR is wchar_t on Windows and a 16-bit integer elsewhere: UTF-16 units either way.
    static_assert(sizeof(WCHAR) == sizeof(std::uint16_t), "WCHAR is a UTF-16 unit");
    // wchar_t and uint16_t are distinct types even at equal width, so the units are copied instead
    // of read through a cast pointer.
    std::uint16_t copy[sizeof(units) / sizeof(units[0])];
    std::memcpy(copy, units, sizeof(copy));
    serial = identity_text::fromUtf16(copy, sizeof(copy) / sizeof(copy[0]), protocol::kMaxIdentityText);
    return !serial.empty();
}

bool port(HDEVINFO list, SP_DEVINFO_DATA& node, std::string& text) {
    BYTE buffer[protocol::kMaxIdentityText + 1] = {};
    DWORD type = 0;
    DWORD required = 0;
    // The buffer is one byte longer than the longest text kept and starts zeroed. A value that
    // does not fit makes the call fail, and the interface then counts as having no port.
    if (!seam::SetupDiGetDeviceRegistryPropertyA(list, &node, SPDRP_LOCATION_INFORMATION, &type, buffer, sizeof(buffer),
                                                 &required) ||
        type != REG_SZ)
        return false;
    text = identity_text::fromUtf8(reinterpret_cast<const char*>(buffer), sizeof(buffer), protocol::kMaxIdentityText);
    return !text.empty();
}

bool choose(const Selector& selector, bool describe, HANDLE handle, HDEVINFO list, SP_DEVINFO_DATA* node,
            Identity& identity) {
    // For kFirst and kPath without describe, neither query is made: matches needs only the path,
    // which the caller has set.
    if (describe || selector.kind == Selector::kSerial) identity.hasSerial = serialNumber(handle, identity.serial);
    if ((describe || selector.kind == Selector::kPort) && node != nullptr)
        identity.hasPort = port(list, *node, identity.port);
    return matches(selector, identity);
}

// True with an empty vector means that there was a list but no interface in it was added. error is
// written only when the result is false.
bool listDevices(std::vector<Identity>& devices, DWORD& error) {
    devices.clear();
    InterfaceList list;
    if (!list.valid()) {
        error = seam::GetLastError();
        return false;
    }
    SP_DEVICE_INTERFACE_DATA data;
    for (DWORD index = 0; list.interfaceAt(index, data); ++index) {
        SP_DEVINFO_DATA node;
        const Detail detail = detailOf(list.handle(), data, &node);
        if (!detail) continue;
        const HANDLE handle = openForQuery(detail->DevicePath);
        // An interface that cannot be opened is skipped, and the rest are still listed.
        if (handle == INVALID_HANDLE_VALUE) continue;
        HIDD_ATTRIBUTES attributes{};
        if (isTheDevice(handle, attributes)) {
            Identity identity;
            identity.path = detail->DevicePath;
            // The default selector is kFirst, which accepts everything, so the result is ignored;
            // the call is made to fill in the serial number and port.
            choose(Selector{}, true, handle, list.handle(), &node, identity);
            identity.caps = capabilities(handle);
            devices.push_back(identity);
        }
        // Closes the handle for interfaces with other ids too; the earlier continue statements
        // leave before there is a handle to close.
        seam::CloseHandle(handle);
    }
    return true;
}

}  // namespace discovery
