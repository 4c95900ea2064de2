// Each export that prints sends its lines to file descriptor 1 before it returns: a Java program
// whose standard output is a pipe or a file sees them at once, whole, and never after a kill.
#include <jni.h>

#include <cstdio>
#include <functional>
#include <string>

#include "device_instance.h"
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
    {"init, no device", [] { sim::unplug(0); }, [] { Java_sys_PelmDevice_init(env, cls); },
     "device not detected \n"},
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
        iopelm_forget_device();
        // Fully buffered, as C stdio buffers a pipe or a file: only a flush moves the bytes.
        std::fflush(stdout);
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }
    void TearDown() override {
        iopelm_forget_device();
        SimTest::TearDown();
    }
};

TEST_F(CallOutput, EveryPrintingExportHasItsLinesOnTheDescriptorWhenItReturns) {
    for (const PrintingCall& c : kCalls) {
        iopelm_forget_device();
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
