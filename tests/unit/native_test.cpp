// SPDX-License-Identifier: Apache-2.0
// The JNI exports, called as the VM would but with null JNI arguments, which they never touch.
#include <jni.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device_instance.h"
#include "pelm_device.h"
#include "sim_fixture.h"
#include "sys_PelmDevice.h"

using sim::Op;
using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;
using Pauses = std::vector<DWORD>;

namespace {

JNIEnv* const env = nullptr;
const jclass cls = nullptr;

// Gives the float least significant byte first, the order in which the accessors decode reports:
// 2.5f is 0x40200000 and becomes 00 00 20 40. Commands carry their float the other way round, as
// 40 20 00 00.
Bytes floatBytes(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// The eight accessors, each with the width it decodes and the report it reads.
struct Accessor {
    const char* name;
    int width;
    // The two-argument accessors count positions from the second report, so their first byte lies
    // one report length further into the shared buffer.
    bool secondReport;
    double (*call)(jint p);  // the result widened, so one table holds every signature
};

// getValueInt has width 4 because it decodes a float and cuts it to an integer, while getValueUInt
// decodes a two-byte unsigned integer. The lambdas capture nothing, which lets them convert to the
// plain function pointer in the table.
const Accessor kAccessors[] = {
    {"getValueInt(p)", 4, false, [](jint p) { return double(Java_sys_PelmDevice_getValueInt__I(env, cls, p)); }},
    {"getValueInt(p, 0)", 4, true, [](jint p) { return double(Java_sys_PelmDevice_getValueInt__II(env, cls, p, 0)); }},
    {"getValueUInt(p)", 2, false, [](jint p) { return double(Java_sys_PelmDevice_getValueUInt__I(env, cls, p)); }},
    {"getValueUInt(p, 0)", 2, true,
     [](jint p) { return double(Java_sys_PelmDevice_getValueUInt__II(env, cls, p, 0)); }},
    {"getValueFloat(p)", 4, false, [](jint p) { return double(Java_sys_PelmDevice_getValueFloat__I(env, cls, p)); }},
    {"getValueFloat(p, 0)", 4, true,
     [](jint p) { return double(Java_sys_PelmDevice_getValueFloat__II(env, cls, p, 0)); }},
    {"getValueChar(p)", 1, false, [](jint p) { return double(Java_sys_PelmDevice_getValueChar__I(env, cls, p)); }},
    {"getValueChar(p, 0)", 1, true,
     [](jint p) { return double(Java_sys_PelmDevice_getValueChar__II(env, cls, p, 0)); }},
};

// The first n bytes, in hex.
std::string hexStart(const Bytes& bytes, std::size_t n) {
    std::string text;
    // Room for a space, two hex digits and the terminating null.
    char cell[4];
    for (std::size_t i = 0; i < n && i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof(cell), i == 0 ? "%02x" : " %02x", bytes[i]);
        text += cell;
    }
    return text;
}

// The first n bytes of a report, then zeros to its length.
Bytes padded(const Bytes& bytes, std::size_t n) {
    Bytes report(bytes.size(), 0);
    std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())), report.begin());
    return report;
}

// The middle values sit on the edges of two 64-byte reports: 62 is the first report's last byte,
// 63 the second report's ID, 126 the last byte of the buffer and 127 the first one past it. With
// reports of 65535 bytes, -65536 in a two-argument accessor lands exactly on byte 0 (1 - 65536 +
// 65535).
const jint kHostilePositions[] = {INT_MIN, INT_MIN + 1, -65536, -3,          -2,          -1,     0,
                                  1,       62,          63,     64,          125,         126,    127,
                                  128,     65535,       131070, INT_MAX - 3, INT_MAX - 1, INT_MAX};

}  // namespace

// The exports share one device object for the whole process, so the fixture drops it before and
// after each test; otherwise the result of a test would depend on the one before it.
class Natives : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        forgetDevice();
    }
    void TearDown() override {
        forgetDevice();
        SimTest::TearDown();
    }
    // Back to the state of a freshly loaded library: no device object at all.
    static void forgetDevice() { device_instance::forget(); }
    // Plugs the device in and runs init, then discards what init printed and the calls it made, so
    // a test's later checks see just its own actions. The result is returned for the caller to
    // assert.
    jboolean initWith(const sim::Device& device) {
        device_ = sim::plug(device);
        const jboolean connected = Java_sys_PelmDevice_init(env, cls);
        out.take();
        sim::clearCalls();
        return connected;
    }
    // The simulator's index for the device plugged in last. It is out of date after sim::reset
    // until initWith runs again.
    std::size_t device_ = 0;
};

TEST_F(Natives, BeforeInitEveryCallFailsQuietlyWithoutTouchingThePlatform) {
    EXPECT_EQ(Java_sys_PelmDevice_write_1config(env, cls, 12, 0.0f), JNI_FALSE);
    EXPECT_EQ(Java_sys_PelmDevice_write_1calibration(env, cls, 1, 1.0f), JNI_FALSE);
    EXPECT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_FALSE);
    for (const Accessor& accessor : kAccessors)
        for (jint p : kHostilePositions) EXPECT_EQ(accessor.call(p), 0.0) << accessor.name << " at " << p;
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(out.take(), "");
}

TEST_F(Natives, WinkBeforeInitStillTakesItsTwoPauses) {
    Java_sys_PelmDevice_wink(env, cls);
    // The simulator records each sleep as a call, so the two pauses are themselves the two calls
    // counted below.
    EXPECT_EQ(pauses(), (Pauses{500, 500}));
    EXPECT_EQ(sim::calls().size(), 2u) << "and touches nothing else";
    EXPECT_EQ(out.take(), "");
}

TEST_F(Natives, InitReportsWhetherTheDeviceIsThere) {
    EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_FALSE);
    EXPECT_EQ(out.take(), "device not detected \n");
    sim::plug(pelm("dev/a"));
    EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE) << "a later init looks again and finds it";
    EXPECT_EQ(out.take(), "Device detected.\n");
}

TEST_F(Natives, InitAgainReleasesTheEarlierObjectBeforeLookingAgain) {
    sim::plug(pelm("dev/a"));
    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
    sim::clearCalls();
    // A leak of two handles per init would leave 12 open after these six inits, and opening before
    // closing would show a peak of 4.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
    EXPECT_EQ(sim::openHandles(), 2) << "each init closes the earlier object's two handles";
    EXPECT_EQ(sim::peakOpenHandles(), 2) << "and does so before it opens the device again";
}

TEST_F(Natives, InitThatCannotHaveItsObjectReturnsFalseAndLeavesASafeState) {
    sim::plug(pelm("dev/a"));
    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
    out.take();
    // Refuses one nothrow allocation, the one init needs for its object. The refusal is used up by
    // that call, so the last init of this test succeeds.
    test_heap::refuseNothrow(1);
    EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_FALSE);
    EXPECT_EQ(sim::openHandles(), 0) << "the earlier object was released";
    EXPECT_EQ(Java_sys_PelmDevice_write_1config(env, cls, 1, 1.0f), JNI_FALSE);
    EXPECT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_FALSE);
    EXPECT_EQ(Java_sys_PelmDevice_getValueFloat__I(env, cls, 0), 0.0f);
    // No line about a missing device either: without an object, nothing went looking for one.
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE) << "and the next init works again";
}

TEST_F(Natives, CommandsForwardTheLowEightBitsOfTheSelector) {
    ASSERT_EQ(initWith(pelm("dev/a", 64, 6)), JNI_TRUE);
    // The selector is cut to a byte, not clamped: -1 is 0xFFFFFFFF and sends FF, INT_MIN is
    // 0x80000000 and sends 00. An output length of 6 leaves no padding, so whole writes can be
    // compared.
    const struct {
        jint selector;
        std::uint8_t sent;
    } cases[] = {{0x1FF, 0xFF}, {0x100, 0x00}, {-1, 0xFF}, {INT_MIN, 0x00}, {12, 0x0C}};
    // Collected over all cases because the output is taken once, after the loop.
    std::string expectedOutput;
    for (const auto& c : cases) {
        expectedOutput += "write ok 6 bytes\nwrite calibration 6 bytes\n";
        sim::clearCalls();
        EXPECT_EQ(Java_sys_PelmDevice_write_1config(env, cls, c.selector, 2.5f), JNI_TRUE);
        EXPECT_EQ(Java_sys_PelmDevice_write_1calibration(env, cls, c.selector, 1.0f), JNI_TRUE);
        const auto writes = sim::callsOf(Op::WriteFile);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].bytes, (Bytes{0x53, c.sent, 0x40, 0x20, 0x00, 0x00})) << c.selector;
        EXPECT_EQ(writes[1].bytes, (Bytes{0x52, c.sent, 0x3F, 0x80, 0x00, 0x00})) << c.selector;
    }
    EXPECT_EQ(out.take(), expectedOutput);
}

TEST_F(Natives, ReadValuesForwardsReadAndItsResult) {
    ASSERT_EQ(initWith(pelm("dev/a")), JNI_TRUE);
    EXPECT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_TRUE);
    EXPECT_EQ(out.take(), "read |part 1|part 2.  success\n");
    // The object still holds its handles and counts as connected, so the read is tried and fails
    // at the first report with no bytes received.
    sim::unplug(device_);
    EXPECT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_FALSE);
    EXPECT_EQ(out.take(), "read (0 of 64). Fails, last err=1167\n");
}

// What Java sees of an answer with another report's ID: a failed readValues, and accessors that
// still give the last good read's values, never the other report's bytes.
TEST_F(Natives, ReadValuesAnsweredWithAnotherReportFailsAndTheAccessorsKeepTheLastGoodRead) {
    ASSERT_EQ(initWith(pelm("dev/a")), JNI_TRUE);
    sim::setInputReport(device_, 0x10, floatBytes(2.5f));
    sim::setInputReport(device_, 0x12, floatBytes(100.125f));
    ASSERT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_TRUE);
    out.take();

    // A new value that must not show up below: the answer carrying it comes back under the wrong
    // ID.
    sim::setInputReport(device_, 0x10, floatBytes(-1.0f));
    sim::setAnswerId(device_, 0x10, 0x12);
    EXPECT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_FALSE);
    // All 64 bytes arrived, so the length alone would not reveal the mix-up; the ID byte does.
    EXPECT_EQ(out.take(), "read (64 of 64). Fails, last err=74\n");
    EXPECT_EQ(Java_sys_PelmDevice_getValueFloat__I(env, cls, 0), 2.5f);
    // Position -1 is the ID byte. It would be 0x12 if the rejected answer had been published.
    EXPECT_EQ(Java_sys_PelmDevice_getValueChar__I(env, cls, -1), 0x10);
    EXPECT_EQ(Java_sys_PelmDevice_getValueFloat__II(env, cls, 0, 0), 100.125f) << "report 0x12 arrived whole";
}

TEST_F(Natives, OneArgumentAccessorsReadReport0x10AndTwoArgumentOnesReport0x12) {
    ASSERT_EQ(initWith(pelm("dev/a")), JNI_TRUE);
    // A 64-byte report is one ID byte and 63 payload bytes. Position 0 is the first payload byte,
    // so an index into these vectors equals the accessor's position.
    Bytes first(63, 0), second(63, 0);
    const Bytes f1 = floatBytes(7.9f), f2 = floatBytes(-123.25f);
    std::copy(f1.begin(), f1.end(), first.begin() + 2);
    std::copy(f2.begin(), f2.end(), second.begin() + 2);
    first[10] = 0x80;
    second[10] = 0x7F;
    // Little-endian pairs: 00 80 is 0x8000, which must read as 32768 and not -32768, and 34 12 is
    // 0x1234, or 4660.
    first[20] = 0x00, first[21] = 0x80;
    second[20] = 0x34, second[21] = 0x12;
    sim::setInputReport(device_, 0x10, first);
    sim::setInputReport(device_, 0x12, second);
    ASSERT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_TRUE);
    out.take();

    EXPECT_EQ(Java_sys_PelmDevice_getValueFloat__I(env, cls, 2), 7.9f);
    EXPECT_EQ(Java_sys_PelmDevice_getValueInt__I(env, cls, 2), 7);
    EXPECT_EQ(Java_sys_PelmDevice_getValueChar__I(env, cls, 10), -128) << "sign-extended into the jint";
    EXPECT_EQ(Java_sys_PelmDevice_getValueUInt__I(env, cls, 20), 32768);
    for (jint ignored : {0, 99, -1, INT_MAX}) {
        EXPECT_EQ(Java_sys_PelmDevice_getValueFloat__II(env, cls, 2, ignored), -123.25f);
        // The fraction is cut toward zero; rounding down would give -124.
        EXPECT_EQ(Java_sys_PelmDevice_getValueInt__II(env, cls, 2, ignored), -123);
        EXPECT_EQ(Java_sys_PelmDevice_getValueChar__II(env, cls, 10, ignored), 127);
        EXPECT_EQ(Java_sys_PelmDevice_getValueUInt__II(env, cls, 20, ignored), 4660);
    }
    EXPECT_EQ(out.take(), "") << "accessors print nothing";
}

TEST_F(Natives, AccessorsGiveZeroForAnyPositionOutsideTheReports) {
    for (std::uint16_t length : {std::uint16_t{1}, std::uint16_t{64}, std::uint16_t{129}, std::uint16_t{65535}}) {
        forgetDevice();
        sim::reset();
        ASSERT_EQ(initWith(pelm("dev/a", length, 64)), JNI_TRUE);
        sim::setInputReport(device_, 0x10, Bytes(length, 0x11));
        sim::setInputReport(device_, 0x12, Bytes(length, 0x22));
        ASSERT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_TRUE);
        for (const Accessor& accessor : kAccessors) {
            for (jint p : kHostilePositions) {
                // Computed in long long because 1 + INT_MAX would overflow an int. For length 64
                // and position 125 the first byte is 126: a width of 2 ends at 128 and fits, a
                // width of 4 ends at 130 and is outside.
                const long long firstByte = 1LL + p + (accessor.secondReport ? length : 0);
                const bool outside = firstByte < 0 || firstByte + accessor.width > 2LL * length;
                // Called for inside positions as well, whose values are not compared here but
                // whose memory accesses the sanitizers still check.
                const double value = accessor.call(p);
                if (outside) {
                    EXPECT_EQ(value, 0.0) << accessor.name << " at " << p << ", L " << length;
                }
            }
        }
        // The last byte of the buffer still reads: report 0x12's last payload byte, or its ID when L is 1.
        const jint lastByte = length == 1 ? 0x12 : 0x22;
        // Position -1 is byte 0, so the last byte, 2 * length - 1, has position 2 * length - 2, or
        // length - 2 counted from the second report. With length 1 these are 0 and -1.
        EXPECT_EQ(Java_sys_PelmDevice_getValueChar__I(env, cls, 2 * length - 2), lastByte);
        EXPECT_EQ(Java_sys_PelmDevice_getValueChar__II(env, cls, length - 2, 0), lastByte);
    }
}

TEST_F(Natives, WinkSendsTwelveThenElevenWithPausesAfterEach) {
    ASSERT_EQ(initWith(pelm("dev/a")), JNI_TRUE);
    Java_sys_PelmDevice_wink(env, cls);
    // What the device receives and when: each command, then a pause.
    Lines steps;
    // Walks the full call record rather than one kind of call, because the order of writes and
    // pauses between each other is what matters.
    for (const sim::Call& call : sim::calls()) {
        if (call.op == Op::WriteFile) steps.push_back(hexStart(call.bytes, 6));
        if (call.op == Op::Sleep) steps.push_back("pause " + std::to_string(call.number));
    }
    EXPECT_EQ(steps, (Lines{"53 0c 00 00 00 00", "pause 500", "53 0b 00 00 00 00", "pause 500"}));
    // The steps show six bytes of each write; this compares the rest of the 64 with zeros.
    for (const sim::Call& write : sim::callsOf(Op::WriteFile))
        EXPECT_EQ(write.bytes, padded(write.bytes, 6)) << "zeros after the command";
    EXPECT_EQ(out.take(), "write ok 64 bytes\nwrite ok 64 bytes\n");
}

TEST_F(Natives, WinkIgnoresFailedCommandsAndStillPauses) {
    ASSERT_EQ(initWith(pelm("dev/a")), JNI_TRUE);
    // Unplugged after init, the object still tries both commands and prints a failure for each. An
    // object that was not connected in the first place prints nothing, as the next test shows.
    sim::unplug(device_);
    Java_sys_PelmDevice_wink(env, cls);
    EXPECT_EQ(pauses(), (Pauses{500, 500}));
    EXPECT_EQ(out.take(), "write false\nwrite false\n");
}

TEST_F(Natives, WinkOnANotConnectedObjectOnlyPauses) {
    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_FALSE);
    out.take();
    sim::clearCalls();
    Java_sys_PelmDevice_wink(env, cls);
    EXPECT_EQ(pauses(), (Pauses{500, 500}));
    EXPECT_EQ(sim::calls().size(), 2u) << "and touches nothing else";
    EXPECT_EQ(out.take(), "");
}

TEST_F(Natives, UnloadClosesTheDeviceAndLeavesTheStateOfAFreshLibrary) {
    ASSERT_EQ(initWith(pelm("dev/a")), JNI_TRUE);
    // A non-zero value is read first, so that the 0 after unloading proves the values were
    // dropped.
    sim::setInputReport(device_, 0x10, floatBytes(2.5f));
    ASSERT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_TRUE);
    ASSERT_EQ(Java_sys_PelmDevice_getValueFloat__I(env, cls, 0), 2.5f);
    out.take();
    // Leaves just the unload's own calls in the record, so a handle closed twice would show up as
    // a third close.
    sim::clearCalls();

    JNI_OnUnload(nullptr, nullptr);
    EXPECT_EQ(sim::openHandles(), 0);
    const auto closes = sim::callsOf(Op::CloseHandle);
    EXPECT_EQ(closes.size(), 2u) << "each handle closed once";
    for (const sim::Call& close : closes) EXPECT_TRUE(close.ok);
    EXPECT_EQ(out.take(), "") << "unloading prints nothing";
    EXPECT_EQ(Java_sys_PelmDevice_getValueFloat__I(env, cls, 0), 0.0f) << "the values went with the device";
    EXPECT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_FALSE);
    EXPECT_EQ(out.take(), "");
}

// The hook must cope with no object, since a library can be unloaded before init was called.
TEST_F(Natives, UnloadWithoutADeviceObjectDoesNothing) {
    JNI_OnUnload(nullptr, nullptr);
    EXPECT_TRUE(sim::calls().empty());
    EXPECT_EQ(out.take(), "");
    sim::plug(pelm("dev/a"));
    EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE) << "the library still works after the hook";
}
