// SPDX-License-Identifier: Apache-2.0
// Each export that prints sends its lines to file descriptor 1 before it returns: a Java program
// whose standard output is a pipe or a file sees them at once, whole, and never after a kill.
#include <jni.h>

#include <cstdio>
#include <functional>
#include <string>

#include "device_instance.h"
#include "pelm_device.h"
#include "sim_fixture.h"
#include "sys_PelmDevice.h"

using sim::Op;

namespace {

JNIEnv* const env = nullptr;
const jclass cls = nullptr;

struct PrintingCall {
    const char* name;
    std::function<void()> setUp;  // after a successful init on "dev/a" (device 0)
    std::function<void()> call;
    const char* printed;
};

const PrintingCall kCalls[] = {
    {"init, no device", [] { sim::unplug(0); }, [] { Java_sys_PelmDevice_init(env, cls); }, "device not detected \n"},
    {"init", [] {}, [] { Java_sys_PelmDevice_init(env, cls); }, "Device detected.\n"},
    {"write_config", [] {}, [] { Java_sys_PelmDevice_write_1config(env, cls, 5, 2.5f); }, "write ok 64 bytes\n"},
    {"write_config refused", [] { sim::failNext(Op::WriteFile, ERROR_GEN_FAILURE); },
     [] { Java_sys_PelmDevice_write_1config(env, cls, 5, 2.5f); }, "write false\n"},
    {"write_calibration", [] {}, [] { Java_sys_PelmDevice_write_1calibration(env, cls, 1, 1.0f); },
     "write calibration 64 bytes\n"},
    {"write_calibration refused", [] { sim::failNext(Op::WriteFile, ERROR_GEN_FAILURE); },
     [] { Java_sys_PelmDevice_write_1calibration(env, cls, 1, 1.0f); }, "write calibration false\n"},
    {"readValues", [] {}, [] { Java_sys_PelmDevice_readValues(env, cls); }, "read |part 1|part 2.  success\n"},
    {"readValues, second report fails", [] { sim::failNext(Op::HidD_GetInputReport, ERROR_GEN_FAILURE, 1); },
     [] { Java_sys_PelmDevice_readValues(env, cls); }, "read |part 1read (64 of 64). Fails, last err=31\n"},
    {"wink", [] {}, [] { Java_sys_PelmDevice_wink(env, cls); }, "write ok 64 bytes\nwrite ok 64 bytes\n"},
};

class CallOutput : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        device_instance::forget();
        // Fully buffered, as C stdio buffers a pipe or a file: only a flush moves the bytes.
        std::fflush(stdout);
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }
    void TearDown() override {
        device_instance::forget();
        SimTest::TearDown();
    }
};

TEST_F(CallOutput, EveryPrintingExportHasItsLinesOnTheDescriptorWhenItReturns) {
    for (const PrintingCall& c : kCalls) {
        device_instance::forget();
        sim::reset();
        sim::plug(pelm("dev/a"));
        ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE) << c.name;
        out.take();
        c.setUp();
        c.call();
        EXPECT_EQ(out.reached(), c.printed) << c.name << ": on the descriptor when the call returned";
        EXPECT_EQ(out.take(), "") << c.name << ": nothing left in the C buffer";
    }
}

TEST_F(CallOutput, AccessorsAndQuietCallsLeaveNothingBehind) {
    sim::plug(pelm("dev/a"));
    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
    out.take();
    // A line of the program's own, still in the C buffer: a call that prints nothing need not
    // push it out, and the accessors never touch the stream.
    std::printf("own line\n");
    Java_sys_PelmDevice_getValueFloat__I(env, cls, 0);
    Java_sys_PelmDevice_getValueUInt__II(env, cls, 0, 0);
    EXPECT_EQ(out.reached(), "");
    EXPECT_EQ(out.take(), "own line\n");
}

}  // namespace

namespace {

// The simulator as a JVM loads it: lines held until the end of the call, the platform's codes.
class SimulatorInAJvm : public CallOutput {
protected:
    void SetUp() override {
        CallOutput::SetUp();
        sim::setOutputHeld(true);
    }
    void TearDown() override {
        sim::setOutputHeld(false);
        sim::setErrorCodes(sim::kWindowsCodes);
        CallOutput::TearDown();
    }
};

TEST_F(SimulatorInAJvm, LinesWaitForTheEndOfTheCallAndAreRecordedInOrder) {
    sim::plug(pelm("dev/a"));
    PelmDevice device;
    device.connect();
    ASSERT_TRUE(device.isConnected());
    EXPECT_TRUE(device.read());
    EXPECT_EQ(out.take(), "") << "held until the call ends";
    EXPECT_EQ(sim::takeHeldOutput(), "Device detected.\nread |part 1|part 2.  success\n");
    EXPECT_EQ(sim::takeHeldOutput(), "") << "taken once";

    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
    EXPECT_EQ(out.reached(), "Device detected.\n") << "without a JVM the end of the call writes them out";
    sim::failNext(Op::HidD_GetInputReport, 7, 1);
    Java_sys_PelmDevice_readValues(env, cls);
    EXPECT_EQ(out.reached(), "read |part 1read (64 of 64). Fails, last err=7\n");
    EXPECT_EQ(sim::output(),
              "Device detected.\nread |part 1|part 2.  success\nDevice detected.\n"
              "read |part 1read (64 of 64). Fails, last err=7\n");

    sim::reset();
    EXPECT_EQ(sim::output(), "") << "reset empties the record";
    sim::setRecording(false);
    Java_sys_PelmDevice_init(env, cls);
    EXPECT_EQ(out.take(), "device not detected \n");
    EXPECT_EQ(sim::output(), "") << "nothing kept while not recording";
}

// Each situation the simulator fails in by itself, with the code Windows gives and the errno
// platform/hidraw gives on Linux.
struct CodeCase {
    const char* situation;
    std::function<void(std::size_t device)> arrange;
    Op op;
    DWORD windows;
    DWORD linux;
};

const CodeCase kCodeCases[] = {
    {"read after unplug", [](std::size_t d) { sim::unplug(d); }, Op::HidD_GetInputReport, 1167, 19},
    {"write after unplug", [](std::size_t d) { sim::unplug(d); }, Op::WriteFile, 1167, 19},
    {"report the device lacks", [](std::size_t) {}, Op::HidD_GetInputReport, 31, 32},
};

TEST_F(SimulatorInAJvm, FailuresCarryThePlatformsCodes) {
    for (const sim::ErrorCodes* codes : {&sim::kWindowsCodes, &sim::kLinuxCodes}) {
        const bool linux = codes == &sim::kLinuxCodes;
        for (const CodeCase& c : kCodeCases) {
            sim::setErrorCodes(*codes);
            sim::reset();  // keeps the codes chosen
            sim::Device shape = pelm("dev/a");
            if (std::string(c.situation) == "report the device lacks") shape.inputReportIds = {0x10};
            const std::size_t n = sim::plug(shape);
            PelmDevice connected;
            connected.connect();
            ASSERT_TRUE(connected.isConnected());
            c.arrange(n);
            if (c.op == Op::WriteFile)
                connected.write_config(1, 1.0f);
            else
                connected.read();
            const auto calls = sim::callsOf(c.op);
            ASSERT_FALSE(calls.empty()) << c.situation;
            EXPECT_EQ(calls.back().error, linux ? c.linux : c.windows) << c.situation << (linux ? " on Linux" : "");
        }
    }
    sim::reset();
    sim::setErrorCodes(sim::kLinuxCodes);
    sim::Device refused = pelm("dev/a");
    refused.openRefused = true;
    sim::plug(refused);
    PelmDevice none;
    none.connect();
    EXPECT_FALSE(none.isConnected());
    EXPECT_EQ(sim::callsOf(Op::CreateFileA).front().error, 13u) << "EACCES, as hidraw's open gives";
    sim::reset();
    EXPECT_EQ(&sim::platformCodes(), &sim::kLinuxCodes) << "this build runs on Linux";
}

}  // namespace
