// SPDX-License-Identifier: Apache-2.0
// The parts of the hidraw seam that tests reach directly: none of this leaves the library.
#ifndef IOPELM_PLATFORM_HIDRAW_HIDRAW_INTERNAL_H
#define IOPELM_PLATFORM_HIDRAW_HIDRAW_INTERNAL_H

#include <cerrno>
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

// How many times a system call that a signal cut short (EINTR) is made again before it fails
// with EINTR: a thread that signals interrupt faster than a request completes still returns,
// within (kInterruptRetries + 1) times the kernel's own timeout for one request. Only handlers
// installed without SA_RESTART make these calls fail with EINTR at all; with SA_RESTART the
// kernel restarts a call that allows it by itself, unseen here, and no count of ours bounds that.
constexpr int kInterruptRetries = 4;

// Makes `call` (a system call returning -1 with errno on failure) until it succeeds, fails with
// another error, or has failed with EINTR kInterruptRetries + 1 times; returns its last result,
// errno as it left it.
template <typename Call>
long retryInterrupted(Call call) {
    long result = static_cast<long>(call());
    for (int retries = 0; result < 0 && errno == EINTR && retries < kInterruptRetries; ++retries)
        result = static_cast<long>(call());
    return result;
}

// start + milliseconds, normalised (tv_nsec below one second).
timespec addMilliseconds(timespec start, DWORD milliseconds);

}  // namespace hidraw

#endif  // IOPELM_PLATFORM_HIDRAW_HIDRAW_INTERNAL_H
