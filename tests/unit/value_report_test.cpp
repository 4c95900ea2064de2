// SPDX-License-Identifier: Apache-2.0
// Value reports: fetching both reports into the buffer, and decoding values by payload position,
// by the driver and by the accessors a user calls.
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "device_instance.h"
#include "pelm_device.h"
#include "sim_fixture.h"
#include "sys_PelmDevice.h"

using sim::Op;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The shifts emit the lowest byte first whatever the host's byte order, matching the order the
// reports use: 1.0f has the bits 0x3F800000 and becomes 00 00 80 3F.
Bytes floatBytes(float value) {
    std::uint32_t bits;
    // Copying the bytes is the defined way to get at a float's bits; reading it through an integer
    // pointer would break the aliasing rules.
    std::memcpy(&bits, &value, sizeof(bits));
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// A payload of `length` bytes counting up from `start`, so every position tells where it was read.
Bytes counting(std::size_t length, std::uint8_t start) {
    Bytes payload(length);
    // The sum is cut to one byte, so a long payload would wrap past 0xFF and repeat values;
    // counting(63, 0xA0) ends at 0xDE, so its 63 values stay distinct.
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<std::uint8_t>(start + i);
    return payload;
}

}  // namespace

// Drives a PelmDevice directly against one simulated device. A test calls connect() first, since
// that sets device_, which answer() needs, and then arranges the answers before it calls read().
class ValueReports : public SimTest {
protected:
    // Starts over on each call: the previous object goes first, then the platform it was opened on
    // is reset. The returned reference belongs to pelm_, so another connect() in the same test
    // leaves it dangling.
    PelmDevice& connect(std::uint16_t inputLength = 64) {
        pelm_.reset();
        sim::reset();
        device_ = sim::plug(pelm("dev/a", inputLength, 64));
        pelm_ = std::make_unique<PelmDevice>();
        pelm_->connect();
        // The read handle is the second opened, the one that lets others delete the file too.
        for (const sim::Call& open : sim::callsOf(Op::CreateFileA))
            if (open.shareMode & FILE_SHARE_DELETE) readHandle_ = open.handle;
        // The output and the call log of connecting are dropped so that a test sees only what it
        // caused itself. This has to follow the search above, which reads that same log.
        out.take();
        sim::clearCalls();
        return *pelm_;
    }
    // The payload leaves out the report ID, so payload[0] is what the parse methods read at
    // position 0 for report 0x10 and at position 64 for report 0x12, with 64-byte reports.
    void answer(std::uint8_t reportId, const Bytes& payload) { sim::setInputReport(device_, reportId, payload); }

    std::size_t device_ = 0;
    std::uintptr_t readHandle_ = 0;
    std::unique_ptr<PelmDevice> pelm_;
};

// Fixes the layout the other tests rely on. With L = 64, report 0x10 fills buffer bytes 0 to 63
// and report 0x12 bytes 64 to 127, and position p starts at buffer byte p + 1 because p counts
// from after the first ID.
TEST_F(ValueReports, BothReportsArriveBackToBack) {
    PelmDevice& device = connect();
    // Starting at 0x20 keeps this payload at or below 0x5E, so the signed parse1Char gives the
    // same numbers as the bytes; the second payload is above 0x7F and is checked through the
    // unsigned parse2UInt.
    answer(0x10, counting(63, 0x20));
    answer(0x12, counting(63, 0xA0));

    EXPECT_TRUE(device.read());
    EXPECT_EQ(out.take(), "read |part 1|part 2.  success\n");
    const auto requests = sim::callsOf(Op::HidD_GetInputReport);
    ASSERT_EQ(requests.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].bytes, (Bytes{i == 0 ? std::uint8_t{0x10} : std::uint8_t{0x12}}))
            << "its ID in the first byte";
        EXPECT_EQ(requests[i].number, 64u) << "the whole report";
        EXPECT_EQ(requests[i].handle, readHandle_) << "on the read handle";
    }
    EXPECT_EQ(device.parse1Char(-1), 0x10) << "buffer byte 0 is report 0x10's ID";
    EXPECT_EQ(device.parse1Char(0), 0x20);
    EXPECT_EQ(device.parse1Char(62), 0x20 + 62);
    EXPECT_EQ(device.parse1Char(63), 0x12) << "buffer byte L is report 0x12's ID";
    EXPECT_EQ(device.parse2UInt(64), 0xA1A0) << "position p + L reads report 0x12's payload";
    // These are the last two bytes of the buffer, 126 and 127: payload bytes 61 and 62 of report
    // 0x12, 0xDD and 0xDE, which read low byte first as 0xDEDD.
    EXPECT_EQ(device.parse2UInt(64 + 61), (0xA0 + 62) << 8 | (0xA0 + 61));
}

struct PartialReadCase {
    const char* name;
    int failFirst;   // 1: the first request fails
    int failSecond;  // 1: the second request fails
    const char* printed;
    // A fresh half holds the bytes of the read under test; one that is not fresh must still hold
    // those of the good read before it.
    bool firstHalfFresh;
    bool secondHalfFresh;
};

// GoogleTest finds this by argument lookup and shows the case by name; without it a failure would
// dump the raw bytes of the struct.
void PrintTo(const PartialReadCase& c, std::ostream* os) { *os << c.name; }

class PartialRead : public ValueReports, public ::testing::WithParamInterface<PartialReadCase> {};

TEST_P(PartialRead, MakesBothRequestsReportsFalseAndLeavesFailedHalvesAlone) {
    const PartialReadCase& c = GetParam();
    PelmDevice& device = connect();
    // A good read first puts known values, 0x01 and 0x02, in both halves. The later answers
    // differ, so a half that was left alone can be told from one that was overwritten or cleared.
    answer(0x10, {0x01});
    answer(0x12, {0x02});
    ASSERT_TRUE(device.read());
    out.take();
    sim::clearCalls();

    answer(0x10, {0x11});
    answer(0x12, {0x22});
    if (c.failFirst) sim::failNext(Op::HidD_GetInputReport, ERROR_GEN_FAILURE);
    // The last argument is how many requests go through before the failure. Alone it is 1, to
    // spare the first request; when the first is already set to fail it is 0, and the second
    // request takes this error.
    if (c.failSecond) sim::failNext(Op::HidD_GetInputReport, ERROR_DEVICE_NOT_CONNECTED, c.failFirst ? 0 : 1);

    EXPECT_FALSE(device.read());
    EXPECT_EQ(out.take(), c.printed);
    EXPECT_EQ(sim::callsOf(Op::HidD_GetInputReport).size(), 2u) << "the second request is always made";
    EXPECT_EQ(device.parse1Char(0), c.firstHalfFresh ? 0x11 : 0x01);
    EXPECT_EQ(device.parse1Char(64), c.secondHalfFresh ? 0x22 : 0x02);
}

// A first report that arrives prints "read |part 1" with no line end, so the second one's failure
// continues the same line. Two failures still give one line, with 0 of 64 in place of 64 of 64 and
// the error of the later request.
INSTANTIATE_TEST_SUITE_P(
    ValueReports, PartialRead,
    ::testing::Values(PartialReadCase{"OnlyFirstArrives", 0, 1, "read |part 1read (64 of 64). Fails, last err=1167\n",
                                      true, false},
                      PartialReadCase{"OnlySecondArrives", 1, 0, "read (64 of 64). Fails, last err=31\n", false, true},
                      PartialReadCase{"NeitherArrives", 1, 1, "read (0 of 64). Fails, last err=1167\n", false, false}),
    [](const ::testing::TestParamInfo<PartialReadCase>& param) { return std::string(param.param.name); });

// An answer whose first byte is not the ID asked for is another report (or, from a device that
// does not know the request, zeros): the request failed, with EBADMSG as its last error.
struct WrongIdCase {
    const char* name;
    // The marker is -1 and not 0 because 0x00 is itself a wrong ID that one of the cases answers
    // with.
    int firstAnswerId;     // -1: report 0x10 answers with its own ID
    int secondAnswerId;    // -1: report 0x12 answers with its own ID
    bool secondUnplugged;  // the second request fails as an unplugged device's does
    const char* printed;
    bool firstHalfFresh;
    bool secondHalfFresh;
};

void PrintTo(const WrongIdCase& c, std::ostream* os) { *os << c.name; }

class WrongReportId : public ValueReports, public ::testing::WithParamInterface<WrongIdCase> {};

// The payloads have two bytes so that one parse2UInt shows a whole sample of a half: 0x11, 0x41
// reads as 0x4111 when fresh, and the earlier 0x01, 0x31 as 0x3101 when left alone.
TEST_P(WrongReportId, IsAFailedRequestThatLeavesItsHalfAsTheLastGoodReadLeftIt) {
    const WrongIdCase& c = GetParam();
    PelmDevice& device = connect();
    answer(0x10, {0x01, 0x31});
    answer(0x12, {0x02, 0x32});
    ASSERT_TRUE(device.read());
    out.take();
    sim::clearCalls();

    answer(0x10, {0x11, 0x41});
    answer(0x12, {0x22, 0x42});
    if (c.firstAnswerId >= 0) sim::setAnswerId(device_, 0x10, static_cast<std::uint8_t>(c.firstAnswerId));
    if (c.secondAnswerId >= 0) sim::setAnswerId(device_, 0x12, static_cast<std::uint8_t>(c.secondAnswerId));
    // Only this one request fails with the unplugged code; the simulated device stays plugged in,
    // which is why the read at the end of the test can succeed.
    if (c.secondUnplugged) sim::failNext(Op::HidD_GetInputReport, ERROR_DEVICE_NOT_CONNECTED, 1);

    EXPECT_FALSE(device.read());
    EXPECT_EQ(out.take(), c.printed);
    EXPECT_EQ(sim::callsOf(Op::HidD_GetInputReport).size(), 2u) << "the second request is always made";
    // Whole halves, ID byte included: nothing of the other report's answer is left behind.
    EXPECT_EQ(device.parse1Char(-1), 0x10);
    EXPECT_EQ(device.parse2UInt(0), c.firstHalfFresh ? 0x4111 : 0x3101);
    // A rejected answer must not leave its own ID here: the byte is 0x12 from the good read or
    // from a fresh one, in every case.
    EXPECT_EQ(device.parse1Char(63), 0x12);
    EXPECT_EQ(device.parse2UInt(64), c.secondHalfFresh ? 0x4222 : 0x3202);

    // The device answering rightly again: the next read is whole.
    sim::setAnswerId(device_, 0x10, 0x10);
    sim::setAnswerId(device_, 0x12, 0x12);
    EXPECT_TRUE(device.read());
    EXPECT_EQ(out.take(), "read |part 1|part 2.  success\n");
    // No new payloads were set for this read. The device still holds those of the failed read, so
    // a half that was stale above now turns fresh.
    EXPECT_EQ(device.parse2UInt(0), 0x4111);
    EXPECT_EQ(device.parse2UInt(64), 0x4222);
}

// The wrong IDs include a neighbouring number, the other report's valid ID and zero: an answer
// counts only if it carries exactly the ID that was asked for.
INSTANTIATE_TEST_SUITE_P(
    ValueReports, WrongReportId,
    ::testing::Values(
        WrongIdCase{"FirstAnswersWithTheNextId", 0x11, -1, false, "read (64 of 64). Fails, last err=74\n", false, true},
        WrongIdCase{"SecondAnswersAsTheFirst", -1, 0x10, false, "read |part 1read (64 of 64). Fails, last err=74\n",
                    true, false},
        WrongIdCase{"BothAnswerZeros", 0x00, 0x00, false, "read (0 of 64). Fails, last err=74\n", false, false},
        // The line gives the last error at its moment: the later failure's.
        WrongIdCase{"FirstWrongThenUnplugged", 0x12, -1, true, "read (0 of 64). Fails, last err=1167\n", false, false}),
    [](const ::testing::TestParamInfo<WrongIdCase>& param) { return std::string(param.param.name); });

// Four requests for two reads: a failed first request does not cancel the second, and a failed
// read does not stop the next one from asking again.
TEST_F(ValueReports, UnpluggedDeviceFailsBothRequestsAndTheNextReadTriesAgain) {
    PelmDevice& device = connect();
    sim::unplug(device_);
    EXPECT_FALSE(device.read());
    EXPECT_FALSE(device.read());
    EXPECT_EQ(out.take(), "read (0 of 64). Fails, last err=1167\nread (0 of 64). Fails, last err=1167\n");
    EXPECT_EQ(sim::callsOf(Op::HidD_GetInputReport).size(), 4u);
}

TEST_F(ValueReports, NotConnectedObjectFailsWithZeroLength) {
    // A local object is used because the fixture's connect() would plug a device in. Here the
    // platform is empty, so connecting finds nothing and the report length stays 0.
    PelmDevice device;
    device.connect();
    out.take();
    EXPECT_FALSE(device.read());
    EXPECT_EQ(out.take(), "read (0 of 0). Fails, last err=6\n") << "6: the null read handle is invalid";
    const auto requests = sim::callsOf(Op::HidD_GetInputReport);
    EXPECT_EQ(requests.size(), 2u) << "both requests are made";
    for (const sim::Call& request : requests) {
        EXPECT_EQ(request.handle, 0u) << "on the null read handle";
        EXPECT_EQ(request.number, 0u) << "with a length of 0";
    }
    for (int p : {-1, 0, 1, 63}) EXPECT_EQ(device.parse1Char(p), 0) << p;
}

// Connected but never read, every position tried gives 0, even -1 and 63, where the report IDs
// stand once a read has succeeded.
TEST_F(ValueReports, BufferReadsZeroBeforeAnyRead) {
    PelmDevice& device = connect();
    for (int p : {-1, 0, 10, 59, 63, 64, 122}) {
        EXPECT_EQ(device.parse1Char(p), 0) << p;
        if (p <= 122 - 3) {
            EXPECT_EQ(device.parse4Float(p), 0.0f) << p;
        }
    }
}

// Each case's bytes are placed at payload position 3 of report 0x10 and of report 0x12.
struct FloatCase {
    const char* name;
    Bytes bytes;
    float asFloat;  // NaN: expect NaN
    std::int32_t asInt;
};

// Both expectations read from the same position: asUInt takes two bytes, low byte first and
// unsigned, while asChar takes only the first byte and is signed. So 0x34, 0x12 gives 4660 and
// 0x34.
struct IntegerCase {
    const char* name;
    Bytes bytes;
    std::int32_t asUInt;
    std::int32_t asChar;
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }

class DecodeFixture : public ValueReports {
protected:
    // Places the bytes at payload position 3, buffer bytes 4 onward, in both reports. The 0xEE
    // around them makes a decode that starts too early or runs too far give a different value. The
    // read is checked with EXPECT because ASSERT works only in functions that return void.
    PelmDevice& readWith(const Bytes& bytes) {
        PelmDevice& device = connect();
        Bytes payload(63, 0xEE);
        std::copy(bytes.begin(), bytes.end(), payload.begin() + 3);
        answer(0x10, payload);
        answer(0x12, payload);
        EXPECT_TRUE(device.read());
        return device;
    }
    // The same reports as a user's program reads them: through the natives, from the published copy.
    void readThroughTheNatives() {
        // The natives work on their own driver object, not on pelm_, so they need an init and a
        // read of their own before the accessors have values. The simulated device is still
        // plugged in with the same answers.
        ASSERT_EQ(Java_sys_PelmDevice_init(nullptr, nullptr), JNI_TRUE);
        ASSERT_EQ(Java_sys_PelmDevice_readValues(nullptr, nullptr), JNI_TRUE);
    }
    // The natives' object outlives the fixture, so it is dropped here, before the base class
    // resets the platform; otherwise the next test would start with it.
    void TearDown() override {
        device_instance::forget();
        ValueReports::TearDown();
    }
};

// Comparing bits lets a NaN match itself, which == never does, and tells -0.0f from 0.0f.
std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

class FloatDecode : public DecodeFixture, public ::testing::WithParamInterface<FloatCase> {};
class IntegerDecode : public DecodeFixture, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(FloatDecode, ReadsLittleEndianSinglesAndTruncatesThemFromEitherReport) {
    const FloatCase& c = GetParam();
    PelmDevice& device = readWith(c.bytes);
    // Base 64 moves to the second report: position 67 starts at buffer byte 68, which is payload
    // position 3 of report 0x12.
    for (int base : {0, 64}) {
        SCOPED_TRACE(base == 0 ? "report 0x10" : "report 0x12");
        const float value = device.parse4Float(base + 3);
        if (std::isnan(c.asFloat)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_EQ(value, c.asFloat);
        }
        EXPECT_EQ(device.parse4Int(base + 3), c.asInt);
    }
    readThroughTheNatives();
    EXPECT_EQ(bitsOf(Java_sys_PelmDevice_getValueFloat__I(nullptr, nullptr, 3)), bitsOf(device.parse4Float(3)));
    // The form with two numbers counts from the start of the second report's payload, so its
    // position 3 must match the driver's 67.
    EXPECT_EQ(bitsOf(Java_sys_PelmDevice_getValueFloat__II(nullptr, nullptr, 3, 0)), bitsOf(device.parse4Float(67)));
    EXPECT_EQ(Java_sys_PelmDevice_getValueInt__I(nullptr, nullptr, 3), c.asInt);
    EXPECT_EQ(Java_sys_PelmDevice_getValueInt__II(nullptr, nullptr, 3, 0), c.asInt);
}

TEST_P(IntegerDecode, ReadsUnsignedWordsAndSignedBytesFromEitherReport) {
    const IntegerCase& c = GetParam();
    PelmDevice& device = readWith(c.bytes);
    for (int base : {0, 64}) {
        SCOPED_TRACE(base == 0 ? "report 0x10" : "report 0x12");
        EXPECT_EQ(device.parse2UInt(base + 3), c.asUInt);
        EXPECT_EQ(device.parse1Char(base + 3), c.asChar);
    }
    readThroughTheNatives();
    EXPECT_EQ(Java_sys_PelmDevice_getValueUInt__I(nullptr, nullptr, 3), c.asUInt);
    EXPECT_EQ(Java_sys_PelmDevice_getValueUInt__II(nullptr, nullptr, 3, 0), c.asUInt);
    EXPECT_EQ(Java_sys_PelmDevice_getValueChar__I(nullptr, nullptr, 3), c.asChar);
    EXPECT_EQ(Java_sys_PelmDevice_getValueChar__II(nullptr, nullptr, 3, 0), c.asChar);
}

// Truncation is toward zero, so -2.75 gives -2 and not -3. Near 2^31 the neighbours matter: floats
// are 128 apart below it, so 2147483520 is the largest that converts, and 256 apart above it. For
// -2^31 the result INT32_MIN is the true value; for the out-of-range cases, the infinities and the
// NaNs it is the fixed substitute.
INSTANTIATE_TEST_SUITE_P(
    ValueReports, FloatDecode,
    ::testing::Values(
        FloatCase{"One", {0x00, 0x00, 0x80, 0x3F}, 1.0f, 1},
        FloatCase{"MinusTwoPointSevenFive", {0x00, 0x00, 0x30, 0xC0}, -2.75f, -2},
        FloatCase{"TwoPointNineNine", floatBytes(2.99f), 2.99f, 2},
        FloatCase{"SevenPointNine", floatBytes(7.9f), 7.9f, 7},
        FloatCase{"MinusHalfTruncatesToZero", {0x00, 0x00, 0x00, 0xBF}, -0.5f, 0},
        FloatCase{"ThreeBillionIsOutOfRange", floatBytes(3.0e9f), 3.0e9f, INT32_MIN},
        // Around 2^31 and -2^31: an out-of-range conversion gives INT32_MIN on x86 but saturates on ARM.
        FloatCase{"TwoToThe31IsOutOfRange", {0x00, 0x00, 0x00, 0x4F}, 2147483648.0f, INT32_MIN},
        FloatCase{"AboveTwoToThe31", {0x01, 0x00, 0x00, 0x4F}, 2147483904.0f, INT32_MIN},
        FloatCase{"LargestFloatBelowTwoToThe31", {0xFF, 0xFF, 0xFF, 0x4E}, 2147483520.0f, 2147483520},
        FloatCase{"SecondLargestBelowTwoToThe31", {0xFE, 0xFF, 0xFF, 0x4E}, 2147483392.0f, 2147483392},
        FloatCase{"MinusTwoToThe31IsInRange", {0x00, 0x00, 0x00, 0xCF}, -2147483648.0f, INT32_MIN},
        FloatCase{"AboveMinusTwoToThe31", {0xFF, 0xFF, 0xFF, 0xCE}, -2147483520.0f, -2147483520},
        FloatCase{"BelowMinusTwoToThe31", {0x01, 0x00, 0x00, 0xCF}, -2147483904.0f, INT32_MIN},
        FloatCase{"LargestFloat", {0xFF, 0xFF, 0x7F, 0x7F}, std::numeric_limits<float>::max(), INT32_MIN},
        FloatCase{"NaN", {0x00, 0x00, 0xC0, 0x7F}, std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
        FloatCase{"NegativeNaN", {0x00, 0x00, 0xC0, 0xFF}, std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
        FloatCase{"Infinity", {0x00, 0x00, 0x80, 0x7F}, std::numeric_limits<float>::infinity(), INT32_MIN},
        FloatCase{"MinusInfinity", {0x00, 0x00, 0x80, 0xFF}, -std::numeric_limits<float>::infinity(), INT32_MIN},
        FloatCase{"SmallestSubnormal", {0x01, 0x00, 0x00, 0x00}, std::numeric_limits<float>::denorm_min(), 0}),
    [](const ::testing::TestParamInfo<FloatCase>& param) { return std::string(param.param.name); });

// 0x00, 0x80 is 32768, showing that the word is not sign-extended, while its first byte alone
// gives 0. 0x80, 0x00 turns this round: the word is 128 and the char -128.
INSTANTIATE_TEST_SUITE_P(ValueReports, IntegerDecode,
                         ::testing::Values(IntegerCase{"AllOnes", {0xFF, 0xFF}, 65535, -1},
                                           IntegerCase{"LittleEndianWord", {0x34, 0x12}, 4660, 0x34},
                                           IntegerCase{"HighBitOfEachByte", {0x00, 0x80}, 32768, 0},
                                           IntegerCase{"MostNegativeChar", {0x80, 0x00}, 128, -128},
                                           IntegerCase{"MostPositiveChar", {0x7F, 0x01}, 383, 127},
                                           IntegerCase{"Zero", {0x00, 0x00}, 0, 0}),
                         [](const ::testing::TestParamInfo<IntegerCase>& param) {
                             return std::string(param.param.name);
                         });

// Needs no device. Too large a positive value gives INT32_MIN as well, not INT32_MAX, so the sign
// of an out-of-range input is lost in the result.
TEST(TruncateToInt32, IsTowardZeroAndSaturatesOnlyToTheMostNegativeValue) {
    EXPECT_EQ(truncateToInt32(0.999f), 0);
    EXPECT_EQ(truncateToInt32(-0.999f), 0);
    EXPECT_EQ(truncateToInt32(-0.0f), 0);
    EXPECT_EQ(truncateToInt32(123456.7f), 123456);
    EXPECT_EQ(truncateToInt32(-123456.7f), -123456);
    EXPECT_EQ(truncateToInt32(-std::numeric_limits<float>::infinity()), INT32_MIN);
    EXPECT_EQ(truncateToInt32(std::numeric_limits<float>::max()), INT32_MIN);
    EXPECT_EQ(truncateToInt32(-std::numeric_limits<float>::quiet_NaN()), INT32_MIN);
}

// Positions whose bytes leave the two reports give 0; those inside, including the ID bytes, read.
struct PositionCase {
    const char* name;
    // The length of one report with its ID byte, so a length of 1 leaves no payload and the two
    // reports together are just the two IDs.
    std::uint16_t length;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class Positions : public ValueReports, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(Positions, NeverReachOutsideTheTwoReports) {
    const std::int32_t L = GetParam().length;
    PelmDevice& device = connect(GetParam().length);
    // Every byte non-zero, so a value read from inside the reports is never 0.
    answer(0x10, Bytes(static_cast<std::size_t>(L), 0x5A));
    // L bytes are one more than the L - 1 that fit after the ID, so no payload byte is left at
    // zero.
    answer(0x12, Bytes(static_cast<std::size_t>(L), 0xA5));
    ASSERT_TRUE(device.read());
    const std::int32_t last = 2 * L - 2;  // payload position of buffer byte 2L - 1

    EXPECT_NE(device.parse1Char(-1), 0) << "report 0x10's ID byte";
    EXPECT_NE(device.parse1Char(last), 0);
    EXPECT_NE(device.parse2UInt(last - 1), 0);
    // With L = 1 the buffer has two bytes, too few for a float. With L = 2, last is 2 and the
    // float at position -1 covers exactly the four bytes there are.
    if (L >= 2) {
        EXPECT_NE(device.parse4Float(last - 3), 0.0f);
    }
    EXPECT_EQ(device.parse1Char(last + 1), 0);
    // A value that is only partly inside gives 0 as a whole: here its first byte is the last of
    // the buffer and its second lies past the end.
    EXPECT_EQ(device.parse2UInt(last), 0);
    EXPECT_EQ(device.parse4Float(last - 2), 0.0f);
    EXPECT_EQ(device.parse4Int(last - 2), 0);
    // The values near INT32_MAX are where working out the buffer offset p + 1, or the end of the
    // value, no longer fits in 32 bits; a wrapped sum could look like a valid position. -2 is the
    // first position before the buffer.
    for (std::int32_t p :
         {-2, -3, -16, INT32_MIN, INT32_MIN + 1, INT32_MAX, INT32_MAX - 1, INT32_MAX - 3, 2 * L, 2 * L + 16}) {
        EXPECT_EQ(device.parse1Char(p), 0) << p;
        EXPECT_EQ(device.parse2UInt(p), 0) << p;
        EXPECT_EQ(device.parse4Float(p), 0.0f) << p;
        EXPECT_EQ(device.parse4Int(p), 0) << p;
    }
}

// The lengths run from the ID alone to 65535, the most a 16-bit length can hold, where the two
// reports take 131070 bytes.
INSTANTIATE_TEST_SUITE_P(ValueReports, Positions,
                         ::testing::Values(PositionCase{"IdOnly", 1}, PositionCase{"TwoBytes", 2},
                                           PositionCase{"Typical", 64}, PositionCase{"HalfTheOldBuffer", 128},
                                           PositionCase{"JustOverHalf", 129}, PositionCase{"Large", 4096},
                                           PositionCase{"Largest", 65535}),
                         [](const ::testing::TestParamInfo<PositionCase>& param) {
                             return std::string(param.param.name);
                         });
