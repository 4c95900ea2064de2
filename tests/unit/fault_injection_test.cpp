// Every platform call the library makes in init, the commands, readValues and wink is made to fail
// in turn, and separately the device vanishes just before it. Each time the result and the message
// must be the failure the library promises, nothing may leak, and the next call must work.
#include <jni.h>

#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "device_instance.h"
#include "pelm_device.h"
#include "sim_fixture.h"
#include "sys_PelmDevice.h"

using sim::Op;

namespace {

JNIEnv* const env = nullptr;
const jclass cls = nullptr;

struct Scenario {
    const char* name;
    bool connected;                    // whether init has run before the call under test
    std::function<jboolean()> call;    // the call under test
    const char* normalOutput;          // what it prints when nothing fails
};

const Scenario kScenarios[] = {
    {"init", false, [] { return Java_sys_PelmDevice_init(env, cls); }, "Device detected.\n"},
    {"write_config", true, [] { return Java_sys_PelmDevice_write_1config(env, cls, 12, 0.0f); },
     "write ok 64 bytes\n"},
    {"write_calibration", true, [] { return Java_sys_PelmDevice_write_1calibration(env, cls, 1, 1.0f); },
     "write calibration 64 bytes\n"},
    {"readValues", true, [] { return Java_sys_PelmDevice_readValues(env, cls); },
     "read |part 1|part 2.  success\n"},
    {"wink", true,
     [] {
         Java_sys_PelmDevice_wink(env, cls);
         return static_cast<jboolean>(JNI_TRUE);
     },
     "write ok 64 bytes\nwrite ok 64 bytes\n"},
};

// A fault point: the n-th call (from 0) of one operation during the call under test.
using Point = std::tuple<std::string, Op, int>;

struct Outcome {
    const char* output;
    jboolean result;
};

const char* const kNotDetected = "device not detected \n";
const char* const kDetected = "Device detected.\n";

// The outcome of each fault point. The discovery runs over a stranger (the mouse) and then the device.
const std::map<Point, Outcome> kExpected = {
    {{"init", Op::SetupDiGetClassDevsA, 0}, {kNotDetected, JNI_FALSE}},
    {{"init", Op::SetupDiEnumDeviceInterfaces, 0}, {kNotDetected, JNI_FALSE}},
    {{"init", Op::SetupDiEnumDeviceInterfaces, 1}, {kNotDetected, JNI_FALSE}},
    {{"init", Op::SetupDiGetDeviceInterfaceDetailA, 0}, {kDetected, JNI_TRUE}},  // mouse skipped
    {{"init", Op::SetupDiGetDeviceInterfaceDetailA, 1}, {kDetected, JNI_TRUE}},
    {{"init", Op::SetupDiGetDeviceInterfaceDetailA, 2}, {kNotDetected, JNI_FALSE}},
    {{"init", Op::SetupDiGetDeviceInterfaceDetailA, 3}, {kNotDetected, JNI_FALSE}},
    {{"init", Op::CreateFileA, 0}, {kDetected, JNI_TRUE}},
    {{"init", Op::CreateFileA, 1}, {kNotDetected, JNI_FALSE}},
    {{"init", Op::CreateFileA, 2}, {kDetected, JNI_TRUE}},  // the read handle is not checked
    {{"init", Op::HidD_GetAttributes, 0}, {kDetected, JNI_TRUE}},
    {{"init", Op::HidD_GetAttributes, 1}, {kNotDetected, JNI_FALSE}},
    {{"init", Op::CloseHandle, 0}, {kDetected, JNI_TRUE}},
    {{"init", Op::SetupDiDestroyDeviceInfoList, 0}, {kDetected, JNI_TRUE}},
    {{"init", Op::HidD_GetPreparsedData, 0}, {kDetected, JNI_TRUE}},
    {{"init", Op::HidP_GetCaps, 0}, {kDetected, JNI_TRUE}},
    {{"init", Op::HidD_FreePreparsedData, 0}, {kDetected, JNI_TRUE}},
    {{"write_config", Op::WriteFile, 0}, {"write false\n", JNI_FALSE}},
    {{"write_calibration", Op::WriteFile, 0}, {"write calibration false\n", JNI_FALSE}},
    {{"readValues", Op::HidD_GetInputReport, 0}, {"read (64 of 64). Fails, last err=31\n", JNI_FALSE}},
    {{"readValues", Op::HidD_GetInputReport, 1}, {"read |part 1read (64 of 64). Fails, last err=31\n", JNI_FALSE}},
    {{"wink", Op::WriteFile, 0}, {"write false\nwrite ok 64 bytes\n", JNI_TRUE}},
    {{"wink", Op::WriteFile, 1}, {"write ok 64 bytes\nwrite false\n", JNI_TRUE}},
};

bool canFail(Op op) { return op != Op::HidD_GetHidGuid && op != Op::GetLastError && op != Op::Sleep; }

// Where the platform itself refused to release something, that one thing may stay.
int handlesLeftBy(Op failed) { return failed == Op::CloseHandle ? 1 : 0; }
int blocksLeftBy(Op failed) {
    return failed == Op::SetupDiDestroyDeviceInfoList || failed == Op::HidD_FreePreparsedData ? 1 : 0;
}

}  // namespace

class FaultInjection : public SimTest {
protected:
    void TearDown() override {
        forget();
        SimTest::TearDown();
    }
    static void forget() {
        device_instance::forget();
    }
    // The world before the call under test: a stranger and the device present, connected or not.
    void prepare(const Scenario& scenario) {
        forget();
        sim::reset();
        sim::plug(stranger("dev/mouse", 0x845E, 0x0001));
        device_ = sim::plug(pelm("dev/pelm"));
        if (scenario.connected) {
            ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
        }
        out.take();
        sim::clearCalls();
    }
    // The fault points of a scenario: every call it makes that can fail, in order.
    std::vector<Point> pointsOf(const Scenario& scenario) {
        prepare(scenario);
        EXPECT_EQ(scenario.call(), JNI_TRUE);
        EXPECT_EQ(out.take(), scenario.normalOutput);
        std::map<Op, int> seen;
        std::vector<Point> points;
        for (const sim::Call& call : sim::calls())
            if (canFail(call.op)) points.emplace_back(scenario.name, call.op, seen[call.op]++);
        return points;
    }
    // Nothing of the library's is left once its object is gone, but what the platform refused.
    void expectNothingLeft(Op failed, const std::string& where) {
        forget();
        EXPECT_EQ(sim::openHandles(), handlesLeftBy(failed)) << where;
        EXPECT_EQ(sim::liveBlocks(), blocksLeftBy(failed)) << where;
        EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart) << where;
    }
    std::size_t device_ = 0;
};

TEST_F(FaultInjection, EachFailedPlatformCallGivesItsFailureAndLeaksNothing) {
    std::size_t covered = 0;
    std::vector<Point> all;
    for (const Scenario& scenario : kScenarios) {
        for (const Point& point : pointsOf(scenario)) {
            all.push_back(point);
            const auto& [name, op, nth] = point;
            const std::string where = name + ": " + sim::opName(op) + " #" + std::to_string(nth);
            auto expected = kExpected.find(point);
            ASSERT_NE(expected, kExpected.end()) << "no expected outcome for " << where;

            prepare(scenario);
            sim::failNext(op, ERROR_GEN_FAILURE, nth);
            EXPECT_EQ(scenario.call(), expected->second.result) << where;
            EXPECT_EQ(out.take(), expected->second.output) << where;

            // The next call, with nothing failing, works as usual.
            EXPECT_EQ(scenario.call(), JNI_TRUE) << where;
            EXPECT_EQ(out.take(), scenario.normalOutput) << where;
            expectNothingLeft(op, where);
            ++covered;
        }
    }
    EXPECT_EQ(covered, kExpected.size()) << "every expected outcome is still a fault point";
    RecordProperty("fault_points", static_cast<int>(covered));
}

TEST_F(FaultInjection, DeviceVanishingBeforeAnyCallGivesAFailureNeverACrashOrALeak) {
    int covered = 0;
    for (const Scenario& scenario : kScenarios) {
        prepare(scenario);
        scenario.call();
        const std::size_t callCount = sim::calls().size();
        for (std::size_t before = 0; before < callCount; ++before) {
            const std::string where = std::string(scenario.name) + ": vanishing before call " + std::to_string(before);
            prepare(scenario);
            std::size_t seen = 0;
            const std::size_t device = device_;
            sim::setBeforeCall([&seen, before, device](Op) {
                if (seen++ == before) sim::unplug(device);
            });
            const jboolean result = scenario.call();
            sim::setBeforeCall(nullptr);
            const std::string printed = out.take();

            if (std::string(scenario.name) == "init") {
                EXPECT_TRUE(printed == kDetected || printed == kNotDetected) << where << ": " << printed;
                EXPECT_EQ(result == JNI_TRUE, printed == kDetected) << where;
            } else if (std::string(scenario.name) == "readValues") {
                EXPECT_EQ(result == JNI_TRUE, printed == scenario.normalOutput) << where << ": " << printed;
                if (result == JNI_FALSE) {
                    EXPECT_NE(printed.find("Fails, last err=1167\n"), std::string::npos) << where << ": " << printed;
                }
            } else {
                for (std::size_t at = 0; at < printed.size();) {
                    const std::size_t end = printed.find('\n', at);
                    const std::string line = printed.substr(at, end - at + 1);
                    EXPECT_TRUE(line == "write ok 64 bytes\n" || line == "write calibration 64 bytes\n" ||
                                line == "write false\n" || line == "write calibration false\n")
                        << where << ": " << line;
                    at = end + 1;
                }
            }
            if (scenario.connected) {
                // Gone is gone: the next call fails too, and says so.
                EXPECT_EQ(Java_sys_PelmDevice_write_1config(env, cls, 1, 1.0f), JNI_FALSE) << where;
                EXPECT_EQ(out.take(), "write false\n") << where;
            }
            sim::plug(pelm("dev/pelm"));
            EXPECT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE) << where << ": plugged in again";
            out.take();
            expectNothingLeft(Op::HidD_GetHidGuid, where);
            ++covered;
        }
    }
    RecordProperty("vanishing_points", covered);
}
