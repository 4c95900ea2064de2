// The parts of the hidraw seam that tests reach directly: none of this leaves the library.
#ifndef IOPELM_PLATFORM_HIDRAW_HIDRAW_INTERNAL_H
#define IOPELM_PLATFORM_HIDRAW_HIDRAW_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "hid_platform.h"

namespace hidraw {

// A HANDLE is the file descriptor plus one, so that descriptor 0 is not the null handle.
// Null, INVALID_HANDLE_VALUE and values that cannot come from a descriptor are refused.
HANDLE handleFromFd(int fd);
bool fdFromHandle(HANDLE handle, int& fd);

// The number in a kernel hidraw node name ("hidraw12" gives 12); false for any other name.
bool hidrawNumber(const char* name, unsigned long& number);

// The device paths of the hidraw nodes under root (root/sys/class/hidraw/hidrawN gives
// root/dev/hidrawN), sorted by node number. No hidraw class folder is an empty list, as on a
// kernel without hidraw. False with the errno otherwise.
bool listHidrawNodes(const std::string& root, std::vector<std::string>& paths, int& error);

// The root SetupDiGetClassDevsA enumerates under; "/" unless a test moves it to a fake tree.
void setSystemRootForTests(const std::string& root);

// Preparsed data for a report descriptor, as HidD_GetPreparsedData makes it from the device's;
// null with the last error set when the descriptor is malformed.
PHIDP_PREPARSED_DATA preparsedFromDescriptor(const std::uint8_t* bytes, std::size_t size);

// start + milliseconds, normalised (tv_nsec below one second).
timespec addMilliseconds(timespec start, DWORD milliseconds);

}  // namespace hidraw

#endif  // IOPELM_PLATFORM_HIDRAW_HIDRAW_INTERNAL_H
