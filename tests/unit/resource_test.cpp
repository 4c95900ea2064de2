// SPDX-License-Identifier: Apache-2.0
// Long runs of reconnecting, commanding and reading must not pile up handles or heap.
#include <jni.h>
#include <malloc.h>

#include <string>

#include "device_instance.h"
#include "pelm_device.h"
#include "sim_fixture.h"
#include "sys_PelmDevice.h"

namespace {

// No JVM runs here. The natives are called as plain functions, so one that used env would crash.
JNIEnv* const env = nullptr;
const jclass cls = nullptr;

std::size_t heapInUse() { return mallinfo2().uordblks; }

}  // namespace

class Resources : public SimTest {
protected:
    // The natives' device outlives each call, so it is forgotten before the platform it was opened
    // on is reset.
    void TearDown() override {
        device_instance::forget();
        SimTest::TearDown();
    }
};

TEST_F(Resources, AThousandInitsWithTheDevicePresentOrAbsentHoldNoMoreThanOneConnection) {
    sim::plug(stranger("dev/mouse", 0x845E, 0x0001));
    const std::size_t device = sim::plug(pelm("dev/pelm"));
    [[maybe_unused]] std::size_t heapAfterWarmUp = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        const bool present = cycle % 2 == 0;
        if (present) {
            sim::replug(device);
        } else {
            sim::unplug(device);
        }
        EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), present ? JNI_TRUE : JNI_FALSE) << cycle;
        EXPECT_EQ(Java_sys_PelmDevice_write_1config(env, cls, 1, 1.0f), present ? JNI_TRUE : JNI_FALSE) << cycle;
        EXPECT_EQ(Java_sys_PelmDevice_readValues(env, cls), present ? JNI_TRUE : JNI_FALSE) << cycle;
        // The recorded calls and captured output would otherwise grow each cycle and count as heap
        // growth.
        sim::clearCalls();
        out.take();
        // One connection is two handles, so a higher count would mean an earlier pair was kept.
        EXPECT_EQ(sim::openHandles(), present ? 2 : 0) << cycle;
        EXPECT_EQ(sim::liveBlocks(), 0) << cycle;
        EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart) << cycle;
        // Cycle 9, like cycle 999, runs with the device absent, so both figures describe the same
        // state.
        if (cycle == 9) heapAfterWarmUp = heapInUse();
    }
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "heap figures come from the sanitizer's allocator here; handles and blocks were checked";
#else
    const std::size_t heapAtEnd = heapInUse();
    // 4096 bytes over 990 cycles is about 4 a cycle, so even an 8-byte leak per cycle (7920)
    // fails.
    EXPECT_LE(heapAtEnd, heapAfterWarmUp + 4096) << "heap grew from " << heapAfterWarmUp << " to " << heapAtEnd;
    std::fprintf(stderr, "heap in use after 10 cycles: %zu bytes, after 1000: %zu bytes\n", heapAfterWarmUp, heapAtEnd);
#endif
}
