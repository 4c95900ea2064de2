// SPDX-License-Identifier: Apache-2.0
// The seam's operations over Linux hidraw: sysfs lists the interfaces, /dev/hidrawN opens them,
// the hidraw ioctls answer attributes, the report descriptor, the serial number (uniq) and input
// reports. An open without access (Windows' open for queries) is an O_PATH descriptor, which needs
// no right on the node and never reaches the device: its queries are answered from the node's
// sysfs folder (uevent, report_descriptor), as the port (HID_PHYS) always is.
//
// The last error is an errno value: the one a failed system call left, or EBADF (a handle that
// cannot be ours), EINVAL (a null or wrongly sized argument), EPROTO (a short input report) and
// EBADMSG (a malformed report descriptor) set here; EINTR once signals cut a call short more often
// than retryInterrupted makes it again. Only the two answers the driver's enumeration relies on
// keep their Windows codes: ERROR_NO_MORE_ITEMS past the last interface and
// ERROR_INSUFFICIENT_BUFFER from the detail size query.
#include <linux/hidraw.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "hid_platform.h"
#include "hidraw_internal.h"
#include "identity_text.h"
#include "report_descriptor.h"
#include "stand_ins.h"

// Kernel headers before 5.11 lack the input report request.
#ifndef HIDIOCGINPUT
#define HIDIOCGINPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0A, len)
#endif

// Nor the serial number (uniq) request, before 5.6.
#ifndef HIDIOCGRAWUNIQ
#define HIDIOCGRAWUNIQ(len) _IOC(_IOC_READ, 'H', 0x08, len)
#endif

namespace hidraw {
namespace {

constexpr DWORD kInterfaceActive = 0x1;  // SPINT_ACTIVE
constexpr DWORD kFileFlagOverlapped = 0x40000000u;
constexpr NTSTATUS kStatusInvalidPreparsedData = static_cast<NTSTATUS>(0xC0110001u);

thread_local DWORD lastError = 0;

struct DeviceList {
    std::vector<std::string> paths;
};

struct Preparsed {
    HIDP_CAPS caps;
};

// Lists and preparsed blocks handed out and not yet released: a call with a stale or foreign
// pointer is refused without touching what it points at.
std::mutex liveMutex;
std::set<const void*> liveLists;
std::set<const void*> livePreparsed;

std::string& systemRoot() {
    static std::string root = "/";
    return root;
}

// Every failure goes through here: the error is recorded and the call's failure value returned.
template <typename Result>
Result fail(int error, Result result) {
    lastError = static_cast<DWORD>(error);
    return result;
}

// Looks the list up under the lock; the list itself never changes after it is made.
const DeviceList* findList(HDEVINFO set) {
    std::lock_guard<std::mutex> lock(liveMutex);
    return liveLists.count(set) == 1 ? static_cast<const DeviceList*>(set) : nullptr;
}

int retryIoctl(int fd, unsigned long request, void* argument) {
    return static_cast<int>(retryInterrupted([&] { return ioctl(fd, request, argument); }));
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

std::string withSlash(const std::string& root) { return !root.empty() && root.back() == '/' ? root : root + "/"; }

// Every handle CreateFileA made, by descriptor, with the path it was opened by and whether it is
// for queries only (O_PATH): the hidraw driver never saw those open, so their ioctls fail, and
// what they ask is read from the node's sysfs folder instead, as is what a kernel too old for an
// ioctl cannot answer on any handle.
struct OpenedNode {
    std::string path;
    bool query;
};
std::map<int, OpenedNode> openedNodes;

bool isQueryHandle(int fd) {
    std::lock_guard<std::mutex> lock(liveMutex);
    const auto it = openedNodes.find(fd);
    return it != openedNodes.end() && it->second.query;
}

// The sysfs folder of the HID device behind a handle: root/dev/hidrawN has
// root/sys/class/hidraw/hidrawN/device/.
bool deviceFolder(int fd, std::string& folder) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        const auto it = openedNodes.find(fd);
        if (it != openedNodes.end()) path = it->second.path;
    }
    const std::string name = path.substr(path.rfind('/') + 1);
    unsigned long number = 0;
    if (!hidrawNumber(name.c_str(), number)) {
        errno = ENOTTY;
        return false;
    }
    folder = withSlash(systemRoot()) + "sys/class/hidraw/" + name + "/device/";
    return true;
}

// At most `limit` bytes of a sysfs file.
bool readSmallFile(const std::string& path, std::size_t limit, std::string& content) {
    const int fd = static_cast<int>(retryInterrupted([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (fd < 0) return false;
    content.assign(limit, '\0');
    std::size_t have = 0;
    while (have < limit) {
        const long got = retryInterrupted([&] { return read(fd, &content[have], limit - have); });
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    const int saved = errno;
    close(fd);
    errno = saved;
    content.resize(have);
    return true;
}

// KEY=VALUE from a uevent file, as the HID core writes HID_ID, HID_PHYS and HID_UNIQ.
bool ueventValue(const std::string& ueventPath, const char* key, std::string& value) {
    std::string content;
    if (!readSmallFile(ueventPath, 4096, content)) return false;
    const std::string prefix = std::string(key) + "=";
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        if (content.compare(start, prefix.size(), prefix) == 0) {
            value = content.substr(start + prefix.size(), end - start - prefix.size());
            return true;
        }
        start = end + 1;
    }
    errno = ENODATA;
    return false;
}

}  // namespace

HANDLE handleFromFd(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fd) + 1); }

bool fdFromHandle(HANDLE handle, int& fd) {
    const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || handle == INVALID_HANDLE_VALUE || value - 1 > static_cast<std::uintptr_t>(INT_MAX)) return false;
    fd = static_cast<int>(value - 1);
    return true;
}

bool hidrawNumber(const char* name, unsigned long& number) {
    static const char kPrefix[] = "hidraw";
    const std::size_t prefixLength = sizeof(kPrefix) - 1;
    if (std::strncmp(name, kPrefix, prefixLength) != 0) return false;
    const char* digits = name + prefixLength;
    const std::size_t count = std::strlen(digits);
    // The kernel writes plain decimal; nine digits cannot overflow.
    if (count == 0 || count > 9 || (digits[0] == '0' && count > 1)) return false;
    unsigned long value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9') return false;
        value = value * 10 + static_cast<unsigned long>(digits[i] - '0');
    }
    number = value;
    return true;
}

bool listHidrawNodes(const std::string& root, std::vector<std::string>& paths, int& error) {
    const std::string base = withSlash(root);
    paths.clear();
    std::unique_ptr<DIR, DirCloser> dir(opendir((base + "sys/class/hidraw").c_str()));
    if (!dir) {
        if (errno == ENOENT) return true;
        error = errno;
        return false;
    }
    std::vector<std::pair<unsigned long, std::string>> nodes;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            if (errno == 0) break;
            error = errno;
            return false;
        }
        unsigned long number = 0;
        if (hidrawNumber(entry->d_name, number)) nodes.emplace_back(number, entry->d_name);
    }
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) paths.push_back(base + "dev/" + node.second);
    return true;
}

void setSystemRootForTests(const std::string& root) { systemRoot() = root; }

PHIDP_PREPARSED_DATA preparsedFromDescriptor(const std::uint8_t* bytes, std::size_t size) {
    ReportCaps parsed;
    if (parseReportDescriptor(bytes, size, parsed) != DescriptorError::None) return fail(EBADMSG, nullptr);
    std::unique_ptr<Preparsed> block(new (std::nothrow) Preparsed{});
    if (!block) return fail(ENOMEM, nullptr);
    block->caps.Usage = parsed.usage;
    block->caps.UsagePage = parsed.usagePage;
    block->caps.InputReportByteLength = parsed.inputLength;
    block->caps.OutputReportByteLength = parsed.outputLength;
    block->caps.FeatureReportByteLength = parsed.featureLength;
    try {
        std::lock_guard<std::mutex> lock(liveMutex);
        livePreparsed.insert(block.get());
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM, nullptr);
    }
    return reinterpret_cast<PHIDP_PREPARSED_DATA>(block.release());
}

timespec addMilliseconds(timespec start, DWORD milliseconds) {
    timespec end = start;
    end.tv_sec += static_cast<time_t>(milliseconds / 1000);
    end.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1000000000L;
    }
    return end;
}

}  // namespace hidraw

using hidraw::fail;

namespace seam {

void HidD_GetHidGuid(GUID* HidGuid) {
    if (HidGuid != nullptr) *HidGuid = stand_in::kHidGuid;
}

HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND, DWORD Flags) {
    // Only what the driver asks for: every present interface of our class, with no filter.
    if (!stand_in::isHidGuid(ClassGuid) || Enumerator != nullptr || (Flags & DIGCF_DEVICEINTERFACE) == 0)
        return fail(EINVAL, INVALID_HANDLE_VALUE);
    try {
        std::unique_ptr<hidraw::DeviceList> list(new hidraw::DeviceList{});
        int error = 0;
        if (!hidraw::listHidrawNodes(hidraw::systemRoot(), list->paths, error))
            return fail(error, INVALID_HANDLE_VALUE);
        std::lock_guard<std::mutex> lock(hidraw::liveMutex);
        hidraw::liveLists.insert(list.get());
        return list.release();
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM, INVALID_HANDLE_VALUE);
    }
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    const hidraw::DeviceList* list = hidraw::findList(DeviceInfoSet);
    if (list == nullptr) return fail(EBADF, FALSE);
    if (DeviceInfoData != nullptr || InterfaceClassGuid == nullptr || DeviceInterfaceData == nullptr ||
        DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(EINVAL, FALSE);
    // The list holds interfaces of our class only.
    if (!stand_in::isHidGuid(InterfaceClassGuid) || MemberIndex >= list->paths.size())
        return fail(static_cast<int>(ERROR_NO_MORE_ITEMS), FALSE);
    DeviceInterfaceData->InterfaceClassGuid = stand_in::kHidGuid;
    DeviceInterfaceData->Flags = hidraw::kInterfaceActive;
    DeviceInterfaceData->Reserved = MemberIndex;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
    const hidraw::DeviceList* list = hidraw::findList(DeviceInfoSet);
    if (list == nullptr) return fail(EBADF, FALSE);
    if ((DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) ||
        DeviceInterfaceData == nullptr || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        DeviceInterfaceData->Reserved >= list->paths.size())
        return fail(EINVAL, FALSE);
    const std::string& path = list->paths[DeviceInterfaceData->Reserved];
    // Never less than the record itself, so that a block of this size can carry cbSize.
    const std::size_t required = std::max(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A),
                                          offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (required > 0xFFFFFFFFu) return fail(EINVAL, FALSE);
    if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(required);
    if (DeviceInterfaceDetailData == nullptr)
        return fail(DeviceInterfaceDetailDataSize == 0 ? static_cast<int>(ERROR_INSUFFICIENT_BUFFER) : EINVAL, FALSE);
    if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return fail(EINVAL, FALSE);
    if (DeviceInterfaceDetailDataSize < required) return fail(static_cast<int>(ERROR_INSUFFICIENT_BUFFER), FALSE);
    std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
    if (DeviceInfoData != nullptr) {
        DeviceInfoData->DevInst = static_cast<DWORD>(DeviceInterfaceData->Reserved);
        DeviceInfoData->Reserved = DeviceInterfaceData->Reserved;
    }
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
    const hidraw::DeviceList* list = hidraw::findList(DeviceInfoSet);
    if (list == nullptr) return fail(EBADF, FALSE);
    if (DeviceInfoData == nullptr || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA) ||
        DeviceInfoData->Reserved >= list->paths.size() || Property != SPDRP_LOCATION_INFORMATION)
        return fail(EINVAL, FALSE);
    // The HID core's phys text, the one HIDIOCGRAWPHYS answers, from the node's sysfs folder, so
    // that no node is opened for it: root/dev/hidrawN has root/sys/class/hidraw/hidrawN.
    const std::string& path = list->paths[DeviceInfoData->Reserved];
    const std::string node = path.substr(path.rfind('/') + 1);
    std::string phys;
    if (!hidraw::ueventValue(hidraw::withSlash(hidraw::systemRoot()) + "sys/class/hidraw/" + node + "/device/uevent",
                             "HID_PHYS", phys))
        return fail(errno, FALSE);
    if (RequiredSize != nullptr) *RequiredSize = static_cast<DWORD>(phys.size() + 1);
    if (PropertyRegDataType != nullptr) *PropertyRegDataType = REG_SZ;
    if (PropertyBuffer == nullptr || PropertyBufferSize < phys.size() + 1)
        return fail(static_cast<int>(ERROR_INSUFFICIENT_BUFFER), FALSE);
    std::memcpy(PropertyBuffer, phys.c_str(), phys.size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    {
        std::lock_guard<std::mutex> lock(hidraw::liveMutex);
        if (hidraw::liveLists.erase(DeviceInfoSet) != 1) return fail(EBADF, FALSE);
    }
    delete static_cast<hidraw::DeviceList*>(DeviceInfoSet);
    return TRUE;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
    // The share mode has no meaning on Linux: any number of opens of a node may coexist.
    // No access at all is Windows' open for queries: O_PATH, which needs no right on the node and
    // never reaches the device.
    const bool read = (dwDesiredAccess & GENERIC_READ) != 0;
    const bool write = (dwDesiredAccess & GENERIC_WRITE) != 0;
    if (lpFileName == nullptr || dwDesiredAccess != (dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE)) ||
        dwCreationDisposition != OPEN_EXISTING || (dwFlagsAndAttributes & hidraw::kFileFlagOverlapped) != 0)
        return fail(EINVAL, INVALID_HANDLE_VALUE);
    const int mode = read && write ? O_RDWR : read ? O_RDONLY : write ? O_WRONLY : O_PATH;
    const int fd =
        static_cast<int>(hidraw::retryInterrupted([&] { return open(lpFileName, mode | O_CLOEXEC | O_NOCTTY); }));
    if (fd < 0) return fail(errno, INVALID_HANDLE_VALUE);
    try {
        std::lock_guard<std::mutex> lock(hidraw::liveMutex);
        hidraw::openedNodes[fd] = hidraw::OpenedNode{lpFileName, mode == O_PATH};
    } catch (const std::bad_alloc&) {
        close(fd);
        return fail(ENOMEM, INVALID_HANDLE_VALUE);
    }
    return hidraw::handleFromFd(fd);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    int fd;
    if (!hidraw::fdFromHandle(hFile, fd)) return fail(EBADF, FALSE);
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) return fail(EINVAL, FALSE);
    const long written = hidraw::retryInterrupted([&] { return write(fd, lpBuffer, nNumberOfBytesToWrite); });
    if (written < 0) return fail(errno, FALSE);
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = static_cast<DWORD>(written);
    // hidraw sends a report whole or not at all; anything else is not a report sent.
    if (static_cast<std::size_t>(written) != nNumberOfBytesToWrite) return fail(EIO, FALSE);
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
    int fd;
    if (!hidraw::fdFromHandle(hObject, fd)) return fail(EBADF, FALSE);
    {
        std::lock_guard<std::mutex> lock(hidraw::liveMutex);
        hidraw::openedNodes.erase(fd);
    }
    // On Linux the descriptor is gone even when close reports EINTR; retrying could close another.
    if (close(fd) != 0 && errno != EINTR) return fail(errno, FALSE);
    return TRUE;
}

DWORD GetLastError(void) { return hidraw::lastError; }

void SetLastError(DWORD dwErrCode) { hidraw::lastError = dwErrCode; }

void Sleep(DWORD dwMilliseconds) {
    // Against a deadline, so that signals (the JVM sends some) neither cut the pause short nor
    // stretch it by restarting the full length.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = hidraw::addMilliseconds(now, dwMilliseconds);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    int fd;
    if (!hidraw::fdFromHandle(HidDeviceObject, fd)) return fail(EBADF, BOOLEAN{FALSE});
    if (Attributes == nullptr) return fail(EINVAL, BOOLEAN{FALSE});
    hidraw_devinfo info{};
    if (hidraw::isQueryHandle(fd)) {
        std::string folder;
        std::string id;
        unsigned int bus = 0, vendor = 0, product = 0;
        if (!hidraw::deviceFolder(fd, folder) || !hidraw::ueventValue(folder + "uevent", "HID_ID", id))
            return fail(errno, BOOLEAN{FALSE});
        // NOLINTNEXTLINE(cert-err34-c): the kernel writes HID_ID as three hex fields; any other count is refused
        if (std::sscanf(id.c_str(), "%x:%x:%x", &bus, &vendor, &product) != 3) return fail(ENODATA, BOOLEAN{FALSE});
        info.vendor = static_cast<__s16>(vendor);
        info.product = static_cast<__s16>(product);
    } else if (hidraw::retryIoctl(fd, HIDIOCGRAWINFO, &info) < 0) {
        return fail(errno, BOOLEAN{FALSE});
    }
    Attributes->Size = sizeof(HIDD_ATTRIBUTES);
    Attributes->VendorID = static_cast<USHORT>(static_cast<std::uint16_t>(info.vendor));
    Attributes->ProductID = static_cast<USHORT>(static_cast<std::uint16_t>(info.product));
    Attributes->VersionNumber = 0;  // hidraw does not tell it, and the driver does not need it
    return TRUE;
}

BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    int fd;
    if (!hidraw::fdFromHandle(HidDeviceObject, fd)) return fail(EBADF, BOOLEAN{FALSE});
    if (PreparsedData == nullptr) return fail(EINVAL, BOOLEAN{FALSE});
    if (hidraw::isQueryHandle(fd)) {
        std::string folder;
        std::string bytes;
        if (!hidraw::deviceFolder(fd, folder) ||
            !hidraw::readSmallFile(folder + "report_descriptor", HID_MAX_DESCRIPTOR_SIZE, bytes))
            return fail(errno, BOOLEAN{FALSE});
        PHIDP_PREPARSED_DATA block =
            hidraw::preparsedFromDescriptor(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (block == nullptr) return FALSE;
        *PreparsedData = block;
        return TRUE;
    }
    int size = 0;
    if (hidraw::retryIoctl(fd, HIDIOCGRDESCSIZE, &size) < 0) return fail(errno, BOOLEAN{FALSE});
    if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return fail(EMSGSIZE, BOOLEAN{FALSE});
    std::unique_ptr<hidraw_report_descriptor> descriptor(new (std::nothrow) hidraw_report_descriptor{});
    if (!descriptor) return fail(ENOMEM, BOOLEAN{FALSE});
    descriptor->size = static_cast<__u32>(size);
    if (hidraw::retryIoctl(fd, HIDIOCGRDESC, descriptor.get()) < 0) return fail(errno, BOOLEAN{FALSE});
    PHIDP_PREPARSED_DATA block = hidraw::preparsedFromDescriptor(descriptor->value, descriptor->size);
    if (block == nullptr) return FALSE;  // the last error is set already
    *PreparsedData = block;
    return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    {
        std::lock_guard<std::mutex> lock(hidraw::liveMutex);
        if (hidraw::livePreparsed.erase(PreparsedData) != 1) return fail(EINVAL, BOOLEAN{FALSE});
    }
    delete reinterpret_cast<hidraw::Preparsed*>(PreparsedData);
    return TRUE;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    // HidP_ calls answer through their status and leave the last error alone.
    std::lock_guard<std::mutex> lock(hidraw::liveMutex);
    if (Capabilities == nullptr || hidraw::livePreparsed.count(PreparsedData) != 1)
        return hidraw::kStatusInvalidPreparsedData;
    *Capabilities = reinterpret_cast<const hidraw::Preparsed*>(PreparsedData)->caps;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    int fd;
    if (!hidraw::fdFromHandle(HidDeviceObject, fd)) return fail(EBADF, BOOLEAN{FALSE});
    if (Buffer == nullptr) return fail(EINVAL, BOOLEAN{FALSE});
    // The kernel's uniq text, UTF-8 as the USB core made it from the string descriptor: by
    // HIDIOCGRAWUNIQ, or from sysfs on a query handle and on kernels older than the request.
    char uniq[256] = {};
    std::string text;
    const int length = hidraw::isQueryHandle(fd) ? -1 : hidraw::retryIoctl(fd, HIDIOCGRAWUNIQ(sizeof(uniq)), uniq);
    if (length >= 0) {
        text.assign(uniq, strnlen(uniq, sizeof(uniq)));
    } else {
        std::string folder;
        if (!hidraw::deviceFolder(fd, folder) || !hidraw::ueventValue(folder + "uevent", "HID_UNIQ", text))
            return fail(errno, BOOLEAN{FALSE});
    }
    if (text.empty()) return fail(ENODATA, BOOLEAN{FALSE});
    // As Windows does: UTF-16 units and a terminating zero as far as they fit.
    const std::u16string units = identity_text::toUtf16(identity_text::fromUtf8(text.data(), text.size(), 255));
    auto* out = static_cast<unsigned char*>(Buffer);
    const std::size_t room = BufferLength / 2;
    for (std::size_t i = 0; i < room && i <= units.size(); ++i) {
        const char16_t unit = i < units.size() ? units[i] : u'\0';
        out[2 * i] = static_cast<unsigned char>(unit & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(unit >> 8);
    }
    return TRUE;
}

BOOLEAN HidD_GetInputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    int fd;
    if (!hidraw::fdFromHandle(HidDeviceObject, fd)) return fail(EBADF, BOOLEAN{FALSE});
    // The length travels inside the request number, in its 14-bit size field.
    if (ReportBuffer == nullptr || ReportBufferLength == 0 || ReportBufferLength > _IOC_SIZEMASK)
        return fail(EINVAL, BOOLEAN{FALSE});
    const int received = hidraw::retryIoctl(fd, HIDIOCGINPUT(ReportBufferLength), ReportBuffer);
    if (received < 0) return fail(errno, BOOLEAN{FALSE});
    // As on Windows, a report shorter than the device declares is a failed request. The kernel
    // has copied the bytes that did arrive into the buffer by now; the driver puts its half back
    // after any failed request, as it must on Windows too, so no buffer of our own is needed here.
    if (static_cast<ULONG>(received) != ReportBufferLength) return fail(EPROTO, BOOLEAN{FALSE});
    return TRUE;
}

}  // namespace seam
