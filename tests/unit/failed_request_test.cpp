// SPDX-License-Identifier: Apache-2.0
// A failed value report request, however it fails, leaves its half of the reports as the last good
// read left it: what the accessors read is one whole answer or the one before, never a mix.
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device_instance.h"
#include "sim_fixture.h"
#include "sys_PelmDevice.h"

using sim::Op;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::size_t kLength = 64;
constexpr DWORD kEio = 5;

// A whole report: its ID, then a payload counting up from `start`, so that every byte tells
// which answer it came from.
Bytes report(std::uint8_t id, std::uint8_t start) {
    Bytes bytes(kLength);
    bytes[0] = id;
    for (std::size_t i = 1; i < kLength; ++i) bytes[i] = static_cast<std::uint8_t>(start + i - 1);
    return bytes;
}

Bytes payloadOf(const Bytes& whole) { return Bytes(whole.begin() + 1, whole.end()); }

// Both reports as the accessors show them, byte by byte: position -1 is a report's ID byte.
Bytes shownReport(bool second) {
    Bytes bytes;
    for (jint p = -1; p < static_cast<jint>(kLength) - 1; ++p) {
        const jint value = second ? Java_sys_PelmDevice_getValueChar__II(nullptr, nullptr, p, 0)
                                  : Java_sys_PelmDevice_getValueChar__I(nullptr, nullptr, p);
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

struct FailedRequestCase {
    const char* name;
    int failing;          // 0: report 0x10's request fails, 1: report 0x12's, 2: both
    int answerLength;     // bytes the failing answers carry; -1: whole
    int answerId;         // the ID byte the failing answers start with; -1: their own
    DWORD injectedError;  // 0: none injected
    std::size_t written;  // bytes an injected failure writes first
    bool unplugged;       // the device is gone once the request failed
    const char* printed;
};

void PrintTo(const FailedRequestCase& c, std::ostream* os) { *os << c.name; }

class FailedRequest : public SimTest, public ::testing::WithParamInterface<FailedRequestCase> {
protected:
    void SetUp() override {
        SimTest::SetUp();
        device_instance::forget();
        // Linux's codes, as hidraw gives them: 71 (EPROTO) for a short answer, 19 for an unplug.
        sim::setErrorCodes(sim::kLinuxCodes);
    }
    void TearDown() override {
        device_instance::forget();
        sim::setErrorCodes(sim::kWindowsCodes);
        SimTest::TearDown();
    }
};

TEST_P(FailedRequest, LeavesItsHalfAsTheLastGoodReadLeftIt) {
    const FailedRequestCase& c = GetParam();
    const std::size_t device = sim::plug(pelm("dev/a"));
    const Bytes goodFirst = report(0x10, 0x20);
    const Bytes goodSecond = report(0x12, 0x60);
    sim::setInputReport(device, 0x10, payloadOf(goodFirst));
    sim::setInputReport(device, 0x12, payloadOf(goodSecond));
    ASSERT_EQ(Java_sys_PelmDevice_init(nullptr, nullptr), JNI_TRUE);
    ASSERT_EQ(Java_sys_PelmDevice_readValues(nullptr, nullptr), JNI_TRUE);
    out.take();

    // The next answers differ in every byte from the good ones.
    const Bytes nextFirst = report(0x10, 0xA0);
    const Bytes nextSecond = report(0x12, 0xE0);
    sim::setInputReport(device, 0x10, payloadOf(nextFirst));
    sim::setInputReport(device, 0x12, payloadOf(nextSecond));
    for (int half = 0; half < 2; ++half) {
        if (c.failing != 2 && c.failing != half) continue;
        const std::uint8_t id = half == 0 ? 0x10 : 0x12;
        if (c.answerLength >= 0) sim::setAnswerLength(device, id, static_cast<std::size_t>(c.answerLength));
        if (c.answerId >= 0) sim::setAnswerId(device, id, static_cast<std::uint8_t>(c.answerId));
        if (c.injectedError != 0) sim::failNext(Op::HidD_GetInputReport, c.injectedError, half, c.written);
    }
    if (c.unplugged) {
        sim::setBeforeCall([device](Op op) {
            if (op == Op::GetLastError) sim::unplug(device);
        });
    }

    EXPECT_EQ(Java_sys_PelmDevice_readValues(nullptr, nullptr), JNI_FALSE);
    EXPECT_EQ(out.take(), c.printed);
    const bool firstFailed = c.failing != 1;
    const bool secondFailed = c.failing != 0;
    EXPECT_EQ(shownReport(false), firstFailed ? goodFirst : nextFirst) << "report 0x10";
    EXPECT_EQ(shownReport(true), secondFailed ? goodSecond : nextSecond) << "report 0x12";
    sim::setBeforeCall(nullptr);

    // Whole answers again (or the device back): the next read shows them, whole.
    if (c.unplugged) {
        sim::replug(device);
        ASSERT_EQ(Java_sys_PelmDevice_init(nullptr, nullptr), JNI_TRUE);
    }
    sim::setAnswerLength(device, 0x10, kLength);
    sim::setAnswerLength(device, 0x12, kLength);
    sim::setAnswerId(device, 0x10, 0x10);
    sim::setAnswerId(device, 0x12, 0x12);
    out.take();
    EXPECT_EQ(Java_sys_PelmDevice_readValues(nullptr, nullptr), JNI_TRUE);
    EXPECT_EQ(out.take(), "read |part 1|part 2.  success\n");
    EXPECT_EQ(shownReport(false), nextFirst);
    EXPECT_EQ(shownReport(true), nextSecond);
}

INSTANTIATE_TEST_SUITE_P(
    ValueReports, FailedRequest,
    ::testing::Values(
        FailedRequestCase{"FirstShortWithItsId", 0, 10, -1, 0, 0, false, "read (64 of 64). Fails, last err=71\n"},
        FailedRequestCase{"SecondShortWithItsId", 1, 8, -1, 0, 0, false,
                          "read |part 1read (64 of 64). Fails, last err=71\n"},
        // The length fails the request before its ID is looked at: the short answer's error.
        FailedRequestCase{"SecondShortWithAnotherId", 1, 10, 0xCC, 0, 0, false,
                          "read |part 1read (64 of 64). Fails, last err=71\n"},
        FailedRequestCase{"FirstShortByOneByte", 0, 63, -1, 0, 0, false, "read (64 of 64). Fails, last err=71\n"},
        FailedRequestCase{"BothIdOnly", 2, 1, -1, 0, 0, false, "read (0 of 64). Fails, last err=71\n"},
        FailedRequestCase{"SecondEmpty", 1, 0, -1, 0, 0, false, "read |part 1read (64 of 64). Fails, last err=71\n"},
        FailedRequestCase{"SecondWholeWithAnotherId", 1, -1, 0x10, 0, 0, false,
                          "read |part 1read (64 of 64). Fails, last err=74\n"},
        FailedRequestCase{"FirstErrorPartWayThrough", 0, -1, -1, kEio, 30, false,
                          "read (64 of 64). Fails, last err=5\n"},
        FailedRequestCase{"SecondErrorWithAllButItsLastByte", 1, -1, -1, kEio, 63, false,
                          "read |part 1read (64 of 64). Fails, last err=5\n"},
        // Unplugged while the second answer arrived: the part that came stays out of the values.
        FailedRequestCase{"UnpluggedMidSecondAnswer", 1, -1, -1, 19, 20, true,
                          "read |part 1read (64 of 64). Fails, last err=19\n"}),
    [](const ::testing::TestParamInfo<FailedRequestCase>& param) { return std::string(param.param.name); });

}  // namespace
