// SPDX-License-Identifier: Apache-2.0
// Identification where the seam can open a device without access to it (Windows, and the
// simulator that stands in for it): such a handle answers the attribute query even when the
// device refuses reading and writing, or another program holds it exclusively.
#include "probe.h"

namespace probe {

bool identify(const char* path, HIDD_ATTRIBUTES& attributes, DWORD& error) {
    HANDLE handle = seam::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = seam::GetLastError();
        return false;
    }
    attributes.Size = sizeof(attributes);
    const bool known = seam::HidD_GetAttributes(handle, &attributes) != 0;
    if (!known) error = seam::GetLastError();
    seam::CloseHandle(handle);
    return known;
}

const char* platformName() {
#ifdef _WIN32
    return sizeof(void*) == 4 ? "win32-x86" : "win32-x86-64";
#else
    return "simulated";
#endif
}

}  // namespace probe
