// SPDX-License-Identifier: Apache-2.0
// Report lengths a device could announce and positions a caller could pass, in every state of the
// library. Run under the sanitizers, any access outside the library's buffers fails the build.
#include <jni.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "device_instance.h"
#include "pelm_device.h"
#include "sim_fixture.h"
#include "sys_PelmDevice.h"

namespace {

JNIEnv* const env = nullptr;
const jclass cls = nullptr;

using Bytes = std::vector<std::uint8_t>;

// Calls every native once at each position; returns how many accessor results were not 0.
int callEverything(std::int32_t from, std::int32_t to) {
    int nonZero = 0;
    // Widening to double keeps each int and float result exact, so a non-zero result cannot turn
    // into 0. A NaN compares unequal to 0 and counts too.
    auto count = [&nonZero](double value) { nonZero += value != 0.0; };
    Java_sys_PelmDevice_write_1config(env, cls, 0x1FF, 1.0f);
    Java_sys_PelmDevice_write_1calibration(env, cls, -1, -0.0f);
    // Runs before the accessors so that they see the newest reports. Once the device is unplugged
    // it fails, and they give the values read before.
    Java_sys_PelmDevice_readValues(env, cls);
    Java_sys_PelmDevice_wink(env, cls);
    // Near the int limits, adding the ID byte, the report length or the width would overflow 32
    // bits: INT_MAX - 3 plus a width of 4 is already one too many.
    std::vector<std::int32_t> positions = {INT_MIN, INT_MIN + 1, INT_MAX, INT_MAX - 1, INT_MAX - 3};
    for (std::int32_t p = from; p <= to; ++p) positions.push_back(p);
    for (std::int32_t p : positions) {
        count(Java_sys_PelmDevice_getValueInt__I(env, cls, p));
        count(Java_sys_PelmDevice_getValueUInt__I(env, cls, p));
        count(Java_sys_PelmDevice_getValueFloat__I(env, cls, p));
        count(Java_sys_PelmDevice_getValueChar__I(env, cls, p));
        for (jint second : {0, -1, INT_MIN}) {
            count(Java_sys_PelmDevice_getValueInt__II(env, cls, p, second));
            count(Java_sys_PelmDevice_getValueUInt__II(env, cls, p, second));
            count(Java_sys_PelmDevice_getValueFloat__II(env, cls, p, second));
            count(Java_sys_PelmDevice_getValueChar__II(env, cls, p, second));
        }
    }
    return nonZero;
}

}  // namespace

class HostileShapes : public SimTest {
protected:
    // The device object belongs to the library, not to the fixture, so without this its open
    // handles would carry over into the next test.
    void TearDown() override {
        device_instance::forget();
        SimTest::TearDown();
    }
};

TEST_F(HostileShapes, EveryInputLengthEveryPositionEveryState) {
    const std::uint16_t lengths[] = {0, 1, 2, 127, 128, 129, 255, 256, 4096};
    for (std::uint16_t length : lengths) {
        SCOPED_TRACE("input report length " + std::to_string(length));
        device_instance::forget();
        sim::reset();
        // Position -1 is the first report's ID byte and the two reports share 2 * length bytes, so
        // the last readable position is 2 * length - 2. For length 2 that is -1 to 2, and the loop
        // walks -16 to 20.
        const std::int32_t from = -16, to = 2 * length + 16;

        EXPECT_EQ(callEverything(from, to), 0) << "before init";
        EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_FALSE);
        EXPECT_EQ(callEverything(from, to), 0) << "not connected";

        const std::size_t device = sim::plug(pelm("dev/pelm", length, 64));
        // The ID takes one byte of the length, so this data is one byte longer than the payload.
        // Both fill bytes are non-zero, so a payload byte that is read gets counted.
        sim::setInputReport(device, 0x10, Bytes(length, 0xC3));
        sim::setInputReport(device, 0x12, Bytes(length, 0x3C));
        EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
        const int readable = callEverything(from, to);
        // At length 1 there is no payload, but the two ID bytes still count as non-zero.
        if (length > 0) {
            EXPECT_GT(readable, 0) << "connected: the reports read";
        }
        EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
        EXPECT_EQ(callEverything(from, to), readable) << "after a second init, the same reads";

        sim::unplug(device);
        EXPECT_EQ(callEverything(from, to), readable) << "unplugged: the last reports stay readable";
        out.take();
    }
}

TEST_F(HostileShapes, EveryShortOutputLengthSendsThatManyBytesOfTheCommand) {
    // The selector 0x1FF is cut to its low byte 0xFF, and 1.0f follows most significant byte first
    // as 3F 80 00 00.
    const Bytes command{0x53, 0xFF, 0x3F, 0x80, 0x00, 0x00};
    const std::uint16_t lengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 255, 256, 257, 4096, 65535};
    for (std::uint16_t length : lengths) {
        SCOPED_TRACE("output report length " + std::to_string(length));
        device_instance::forget();
        sim::reset();
        sim::plug(pelm("dev/pelm", 64, length));
        ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
        out.take();
        sim::clearCalls();
        EXPECT_EQ(Java_sys_PelmDevice_write_1config(env, cls, 0x1FF, 1.0f), length > 0 ? JNI_TRUE : JNI_FALSE);
        const auto writes = sim::callsOf(sim::Op::WriteFile);
        if (length == 0) {
            EXPECT_TRUE(writes.empty()) << "nothing to send is a failure, not a success";
            EXPECT_EQ(out.take(), "write false\n");
            continue;
        }
        ASSERT_EQ(writes.size(), 1u);
        // Length 3 expects 53 FF 3F, still reported as a success; length 256 expects the six
        // command bytes and 250 zeros.
        Bytes expected(command.begin(),
                       command.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(length, 6)));
        expected.resize(length, 0);
        EXPECT_EQ(writes[0].bytes, expected);
        EXPECT_EQ(out.take(), "write ok " + std::to_string(length) + " bytes\n");
    }
}
