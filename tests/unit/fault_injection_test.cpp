// SPDX-License-Identifier: Apache-2.0
// Every platform call the library makes in init, the commands, readValues and wink is made to fail
// in turn, and separately the device vanishes just before it. Each time the result and the message
// must be the failure the library promises, nothing may leak, and the next call must work.
#include <jni.h>

#include <functional>
#include <map>
#include <set>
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
    bool connected;                  // whether init has run before the call under test
    std::function<jboolean()> call;  // the call under test
    const char* normalOutput;        // what it prints when nothing fails
};

const Scenario kScenarios[] = {
    {"init", false, [] { return Java_sys_PelmDevice_init(env, cls); }, "Device detected.\n"},
    {"write_config", true, [] { return Java_sys_PelmDevice_write_1config(env, cls, 12, 0.0f); }, "write ok 64 bytes\n"},
    {"write_calibration", true, [] { return Java_sys_PelmDevice_write_1calibration(env, cls, 1, 1.0f); },
     "write calibration 64 bytes\n"},
    {"readValues", true, [] { return Java_sys_PelmDevice_readValues(env, cls); }, "read |part 1|part 2.  success\n"},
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

// Where in init's discovery a call falls, which decides what its failure does. The discovery runs
// over a stranger (the mouse, interface 0) and then the device (interface 1).
enum class Stage {
    kList,      // getting the list of interfaces, or its next member: not detected
    kStranger,  // examining the mouse: it is skipped all the same, the device detected
    kDevice,    // examining the device before the match: not detected
    kMatched,   // after "Device detected." is printed: detected (the read handle is not checked)
};

// The outcome of each fault point of the other calls.
const std::map<Point, Outcome> kExpected = {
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
    static void forget() { device_instance::forget(); }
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
    // The fault points of a scenario: every call it makes that can fail, in order, with the stage
    // of discovery each falls in (for init).
    std::vector<Point> pointsOf(const Scenario& scenario) {
        prepare(scenario);
        std::vector<Stage> stages;
        std::string printed;
        int interfaces = 0;  // members of the list asked for so far
        sim::setBeforeCall([&](Op op) {
            printed += out.take();
            if (printed == kDetected) {
                stages.push_back(Stage::kMatched);
            } else if (op == Op::SetupDiGetClassDevsA || op == Op::SetupDiEnumDeviceInterfaces || interfaces == 0) {
                stages.push_back(Stage::kList);
            } else {
                stages.push_back(interfaces == 1 ? Stage::kStranger : Stage::kDevice);
            }
            interfaces += op == Op::SetupDiEnumDeviceInterfaces;
        });
        EXPECT_EQ(scenario.call(), JNI_TRUE);
        sim::setBeforeCall(nullptr);
        EXPECT_EQ(printed + out.take(), scenario.normalOutput);
        std::map<Op, int> seen;
        std::vector<Point> points;
        const std::vector<sim::Call>& calls = sim::calls();
        EXPECT_EQ(calls.size(), stages.size());
        for (std::size_t i = 0; i < calls.size() && i < stages.size(); ++i) {
            if (!canFail(calls[i].op)) continue;
            points.emplace_back(scenario.name, calls[i].op, seen[calls[i].op]++);
            stages_[points.back()] = stages[i];
        }
        return points;
    }
    // Nothing of the library's is left once its object is gone, but what the platform refused.
    void expectNothingLeft(Op failed, const std::string& where) {
        forget();
        EXPECT_EQ(sim::openHandles(), handlesLeftBy(failed)) << where;
        EXPECT_EQ(sim::liveBlocks(), blocksLeftBy(failed)) << where;
        EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart) << where;
    }
    // The outcome a failure at the point must have.
    Outcome expected(const Point& point) const {
        if (std::get<0>(point) != "init") {
            const auto found = kExpected.find(point);
            EXPECT_NE(found, kExpected.end()) << "no expected outcome for " << describe(point);
            return found == kExpected.end() ? Outcome{"", JNI_FALSE} : found->second;
        }
        const Stage stage = stages_.at(point);
        const bool detected = stage == Stage::kStranger || stage == Stage::kMatched;
        return detected ? Outcome{kDetected, JNI_TRUE} : Outcome{kNotDetected, JNI_FALSE};
    }
    static std::string describe(const Point& point) {
        return std::get<0>(point) + ": " + sim::opName(std::get<1>(point)) + " #" + std::to_string(std::get<2>(point));
    }
    std::size_t device_ = 0;
    std::map<Point, Stage> stages_;
};

TEST_F(FaultInjection, EachFailedPlatformCallGivesItsFailureAndLeaksNothing) {
    std::size_t covered = 0;
    std::size_t coveredOthers = 0;
    std::set<Stage> initStages;
    for (const Scenario& scenario : kScenarios) {
        for (const Point& point : pointsOf(scenario)) {
            const auto& [name, op, nth] = point;
            const std::string where = describe(point);
            const Outcome outcome = expected(point);
            if (name == "init")
                initStages.insert(stages_.at(point));
            else
                ++coveredOthers;

            prepare(scenario);
            sim::failNext(op, ERROR_GEN_FAILURE, nth);
            EXPECT_EQ(scenario.call(), outcome.result) << where;
            EXPECT_EQ(out.take(), outcome.output) << where;

            // The next call, with nothing failing, works as usual.
            EXPECT_EQ(scenario.call(), JNI_TRUE) << where;
            EXPECT_EQ(out.take(), scenario.normalOutput) << where;
            expectNothingLeft(op, where);
            ++covered;
        }
    }
    EXPECT_EQ(coveredOthers, kExpected.size()) << "every expected outcome is a fault point";
    EXPECT_EQ(initStages, (std::set<Stage>{Stage::kList, Stage::kStranger, Stage::kDevice, Stage::kMatched}))
        << "init fails at every stage of its discovery";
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
