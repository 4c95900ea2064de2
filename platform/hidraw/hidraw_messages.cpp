// SPDX-License-Identifier: Apache-2.0
// Error texts for the hidraw seam, whose error codes are errno values. Its own file, so that only
// programs that ask for a text (iopelm-probe) link it: the library never does.
#include "hid_platform.h"
#include "stand_ins.h"

namespace seam {

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize, va_list*) {
    if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || lpBuffer == nullptr || nSize == 0) return 0;
    return stand_in::errnoMessage(dwMessageId, lpBuffer, nSize);
}

}  // namespace seam
