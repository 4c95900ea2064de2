// SPDX-License-Identifier: Apache-2.0
// Common ground for the unit tests: a fresh simulated platform, the library's standard output
// captured, and helpers to describe devices briefly.
#ifndef IOPELM_TESTS_SIM_FIXTURE_H
#define IOPELM_TESTS_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_heap.h"
#include "sim_platform.h"
#include "stdout_capture.h"

inline sim::Device pelm(const std::string& path, std::uint16_t inputLength = 64, std::uint16_t outputLength = 64) {
    sim::Device device;
    device.path = path;
    device.inputReportLength = inputLength;
    device.outputReportLength = outputLength;
    return device;
}

inline sim::Device stranger(const std::string& path, std::uint16_t vendorId, std::uint16_t productId) {
    sim::Device device;
    device.path = path;
    device.vendorId = vendorId;
    device.productId = productId;
    return device;
}

class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::reset();
        arrayBlocksAtStart = test_heap::liveArrays();
        test_heap::resetPeak();
    }
    void TearDown() override { sim::reset(); }

    // The paths of the handles left open, in the order they were opened: what a caller holds.
    static std::vector<std::string> openPaths() {
        std::vector<std::pair<std::uintptr_t, std::string>> open;
        for (const sim::Call& call : sim::calls()) {
            if (call.op == sim::Op::CreateFileA && call.ok) open.emplace_back(call.handle, call.path);
            if (call.op != sim::Op::CloseHandle || !call.ok) continue;
            for (auto it = open.begin(); it != open.end(); ++it)
                if (it->first == call.handle) {
                    open.erase(it);
                    break;
                }
        }
        std::vector<std::string> paths;
        for (const auto& handle : open) paths.push_back(handle.second);
        return paths;
    }

    // The pauses taken, in milliseconds.
    static std::vector<DWORD> pauses() {
        std::vector<DWORD> taken;
        for (const sim::Call& call : sim::callsOf(sim::Op::Sleep)) taken.push_back(call.number);
        return taken;
    }

    StdoutCapture out;
    long arrayBlocksAtStart = 0;
};

#endif
