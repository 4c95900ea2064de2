// SPDX-License-Identifier: Apache-2.0
// Error texts for the simulated platform: for the Windows codes it sets, worded and ended with
// CR LF as Windows words and ends them; with Linux codes (sim::kLinuxCodes, as in a JVM on Linux),
// the C library's, as platform/hidraw gives them. Not part of the call record: the driver never
// asks for a text.
#include "hid_platform.h"
#include "sim_platform.h"
#include "stand_ins.h"

namespace {

struct Message {
    DWORD code;
    const char* text;
};

constexpr Message kMessages[] = {
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected.\r\n"},
};

}  // namespace

namespace seam {

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*) {
    if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || lpBuffer == nullptr || nSize == 0) return 0;
#ifndef _WIN32
    if (&sim::errorCodes() == &sim::kLinuxCodes) return stand_in::errnoMessage(dwMessageId, lpBuffer, nSize);
#endif
    for (const Message& message : kMessages)
        if (message.code == dwMessageId) return stand_in::copyMessage(message.text, lpBuffer, nSize);
    return 0;
}

}  // namespace seam
