// SPDX-License-Identifier: Apache-2.0
// iopelm-probe: lists the HID interfaces the system presents, through the same platform seam as
// the library, and says whether the library could open the device and if not, why.
#ifndef IOPELM_PROBE_PROBE_H
#define IOPELM_PROBE_PROBE_H

#include <cstdio>

#include "hid_platform.h"

namespace probe {

// Exit status: the device was found and opened, not found, found but not openable; wrong usage.
constexpr int kFound = 0;
constexpr int kNotFound = 1;
constexpr int kNotOpenable = 2;
constexpr int kUsage = 3;

// The whole program: arguments as main has them, the listing on out, usage errors on err.
int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err);

// The vendor and product id of the interface at path, learnt without opening it for reading or
// writing, for an interface that will not open; false with the platform's error code.
bool identify(const char* path, HIDD_ATTRIBUTES& attributes, DWORD& error);

// The platform the probe was built for, as the dist/ folder names it.
const char* platformName();

}  // namespace probe

#endif  // IOPELM_PROBE_PROBE_H
