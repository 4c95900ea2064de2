// SPDX-License-Identifier: Apache-2.0
// The Linux parts of iopelm-probe that the simulator does not stand in for: errno texts from the
// hidraw seam, and identifying a path that is not a hidraw node. A real node is identified in the
// VM test, where the kernel has one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "probe.h"

// The seam's operations, by their plain names.
using namespace seam;

namespace {

constexpr DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST(HidrawErrorText, IsTheErrnoText) {
    for (const int error : {EACCES, ENOENT, EBUSY, ENODEV}) {
        char text[256] = {};
        const DWORD length =
            FormatMessageA(kFromSystem, nullptr, static_cast<DWORD>(error), 0, text, sizeof(text), nullptr);
        EXPECT_EQ(std::string(text), std::strerror(error));
        EXPECT_EQ(length, std::strlen(text));
    }
}

TEST(HidrawErrorText, NoTextWhereItCannotBeGiven) {
    char text[8] = {'x', 0};
    EXPECT_EQ(FormatMessageA(kFromSystem, nullptr, EACCES, 0, text, sizeof(text), nullptr), 0u)
        << "\"Permission denied\" does not fit in 8 bytes";
    char room[64] = {};
    EXPECT_EQ(FormatMessageA(kFromSystem, nullptr, EACCES, 0, room, 0, nullptr), 0u);
    EXPECT_EQ(FormatMessageA(kFromSystem, nullptr, EACCES, 0, nullptr, sizeof(room), nullptr), 0u);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, EACCES, 0, room, sizeof(room), nullptr), 0u)
        << "only texts of the system's codes are known";
}

TEST(HidrawIdentify, FailsWithTheReasonForPathsThatAreNotHidrawNodes) {
    const std::string file = testing::TempDir() + "iopelm-probe-not-a-node";
    std::FILE* created = std::fopen(file.c_str(), "w");
    ASSERT_NE(created, nullptr);
    std::fclose(created);
    struct Case {
        const char* what;
        std::string path;
        DWORD error;
    };
    const Case cases[] = {
        {"missing", "/nonexistent/hidraw0", ENOENT},
        {"a regular file", file, ENOTTY},
        {"a folder", "/tmp", ENOTTY},
        {"a character device without a HID device above it", "/dev/null", ENOENT},
    };
    for (const Case& c : cases) {
        HIDD_ATTRIBUTES attributes{};
        DWORD error = 0;
        EXPECT_FALSE(probe::identify(c.path.c_str(), attributes, error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    std::remove(file.c_str());
}

}  // namespace
