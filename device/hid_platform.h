// SPDX-License-Identifier: Apache-2.0
// The platform operations the device driver calls, by their Windows names and signatures, in a
// namespace of their own, seam, so that the driver's text is one on every platform and in every
// build:
// - the shipped Windows library binds seam's names to the system's own SetupAPI, HID class and
//   kernel functions, and printf to line_output.cpp's;
// - the shipped Linux library binds printf to line_output.cpp's; the other names are declared
//   here and defined by platform/hidraw;
// - the simulator build (IOPELM_SEAM_SIMULATED, on any platform, Windows too) declares every name
//   here, printf among them, and platform/sim defines them all.
// The records and constants are the system's on Windows; elsewhere this header declares them.
// Only what the driver uses is declared, and FormatMessageA, which turns an error code into the
// text the probe prints and the instrument API's exceptions carry.
#ifndef IOPELM_DEVICE_HID_PLATFORM_H
#define IOPELM_DEVICE_HID_PLATFORM_H

#ifdef _WIN32

#include <windows.h>
#include <setupapi.h>
// mingw-w64's HID headers carry no extern "C" guard of their own.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#else  // !_WIN32

#include <cstdarg>
#include <cstdint>

extern "C" {

typedef int BOOL;
typedef unsigned char BOOLEAN;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef unsigned short USHORT;
typedef std::uint16_t WCHAR;  // UTF-16 code units, as on Windows
typedef unsigned char BYTE;
typedef BYTE* PBYTE;
typedef USHORT USAGE;
typedef std::uint32_t DWORD;
typedef std::uint32_t ULONG;  // 32 bits on every Windows data model
typedef std::int32_t LONG;
typedef LONG NTSTATUS;
typedef std::uintptr_t ULONG_PTR;
typedef void* HANDLE;
typedef void* HWND;
typedef void* HDEVINFO;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef char* LPSTR;
typedef const char* PCSTR;
typedef const char* LPCSTR;

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
typedef SP_DEVICE_INTERFACE_DATA* PSP_DEVICE_INTERFACE_DATA;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[1];  // zero-terminated, runs past the record's end
};
typedef SP_DEVICE_INTERFACE_DETAIL_DATA_A* PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA* PSP_DEVINFO_DATA;
struct SECURITY_ATTRIBUTES;
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

struct HIDD_ATTRIBUTES {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};
typedef HIDD_ATTRIBUTES* PHIDD_ATTRIBUTES;

struct HIDP_CAPS {
    USAGE Usage;
    USAGE UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
};
typedef HIDP_CAPS* PHIDP_CAPS;

struct HIDP_PREPARSED_DATA;  // opaque, owned by the platform
typedef HIDP_PREPARSED_DATA* PHIDP_PREPARSED_DATA;

#define TRUE 1
#define FALSE 0

#define DIGCF_PRESENT 0x00000002u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPDRP_LOCATION_INFORMATION 0x0000000Du
#define REG_SZ 1u

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define OPEN_EXISTING 3u
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(-1)))

#define HIDP_STATUS_SUCCESS (static_cast<NTSTATUS>(0x00110000))

#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_GEN_FAILURE 31u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_DEVICE_NOT_CONNECTED 1167u

#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200u
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000u

}  // extern "C"

#endif  // _WIN32

#include <cstdarg>
#include <cstdio>

namespace seam {

#if defined(_WIN32) && !defined(IOPELM_SEAM_SIMULATED)

using ::CloseHandle;
using ::CreateFileA;
using ::FormatMessageA;
using ::GetLastError;
using ::HidD_FreePreparsedData;
using ::HidD_GetAttributes;
using ::HidD_GetHidGuid;
using ::HidD_GetInputReport;
using ::HidD_GetPreparsedData;
using ::HidP_GetCaps;
using ::SetupDiDestroyDeviceInfoList;
using ::SetupDiEnumDeviceInterfaces;
using ::SetupDiGetClassDevsA;
using ::SetupDiGetDeviceInterfaceDetailA;
using ::SetupDiGetDeviceRegistryPropertyA;
using ::HidD_GetSerialNumberString;
using ::SetLastError;
using ::Sleep;
using ::WriteFile;

#else

void HidD_GetHidGuid(GUID* HidGuid);
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// One property of the device node behind an interface (DeviceInfoData as the detail query filled
// it): only SPDRP_LOCATION_INFORMATION, a zero-terminated REG_SZ string, is answered.
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped);
BOOL CloseHandle(HANDLE hObject);
DWORD GetLastError(void);
void SetLastError(DWORD dwErrCode);
void Sleep(DWORD dwMilliseconds);

BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes);
BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData);
BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData);
NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities);
BOOLEAN HidD_GetInputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength);
// The device's serial number string in UTF-16 (WCHAR), zero-terminated when it fits in
// BufferLength bytes; FALSE when the device has none.
BOOLEAN HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength);

// The platform's text for one of its own error codes (GetLastError's), zero-terminated in
// lpBuffer; the count of characters, or 0 when there is no text or it does not fit. Only
// FORMAT_MESSAGE_FROM_SYSTEM is understood; inserts are never expanded.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);

#endif

// The library's lines, as the C library's printf takes them: platform/sim's in the simulator
// build, line_output.cpp's (the C standard output unless a sink is set) in every other.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace seam

#endif  // IOPELM_DEVICE_HID_PLATFORM_H
