// Common ground for the unit tests: a fresh simulated platform, the library's standard output
// captured, and helpers to describe devices briefly.
#ifndef IOPELM_TESTS_SIM_FIXTURE_H
#define IOPELM_TESTS_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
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

    // Lines of the trace whose text starts with one of the operation names given.
    static std::vector<std::string> traceOf(std::initializer_list<sim::Op> ops) {
        std::vector<std::string> lines;
        for (const sim::Call& call : sim::calls())
            for (sim::Op op : ops)
                if (call.op == op) lines.push_back(call.describe());
        return lines;
    }

    StdoutCapture out;
    long arrayBlocksAtStart = 0;
};

#endif
