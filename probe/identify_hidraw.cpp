// SPDX-License-Identifier: Apache-2.0
// Identification on Linux: a hidraw node that will not open still has its ids in sysfs, found
// through the node's device number (stat needs no right on the node itself).
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "probe.h"

namespace probe {

bool identify(const char* path, HIDD_ATTRIBUTES& attributes, DWORD& error) {
    struct stat node {};
    if (stat(path, &node) != 0) {
        error = static_cast<DWORD>(errno);
        return false;
    }
    if (!S_ISCHR(node.st_mode)) {
        error = ENOTTY;
        return false;
    }
    char ueventPath[64];
    std::snprintf(ueventPath, sizeof(ueventPath), "/sys/dev/char/%u:%u/device/uevent", major(node.st_rdev),
                  minor(node.st_rdev));
    std::FILE* uevent = std::fopen(ueventPath, "re");
    if (uevent == nullptr) {
        error = static_cast<DWORD>(errno);
        return false;
    }
    // HID_ID=BUS:VENDOR:PRODUCT, each in hex, as the HID core writes it.
    bool known = false;
    char line[256];
    while (!known && std::fgets(line, sizeof(line), uevent) != nullptr) {
        unsigned int bus = 0, vendor = 0, product = 0;
        // The kernel writes each field as 4 or 8 hex digits: none overflows an unsigned int.
        known = std::sscanf(line, "HID_ID=%x:%x:%x", &bus, &vendor, &product) == 3 &&  // NOLINT(cert-err34-c)
                vendor <= 0xFFFF && product <= 0xFFFF;
        if (known) {
            attributes.Size = sizeof(attributes);
            attributes.VendorID = static_cast<USHORT>(vendor);
            attributes.ProductID = static_cast<USHORT>(product);
            attributes.VersionNumber = 0;
        }
    }
    std::fclose(uevent);
    if (!known) error = ENODATA;
    return known;
}

const char* platformName() {
#if defined(__x86_64__)
    return "linux-x86-64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__arm__)
    return "linux-arm";
#else
    return "linux";
#endif
}

}  // namespace probe
