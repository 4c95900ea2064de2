// SPDX-License-Identifier: Apache-2.0
// Threads on the exports against the simulator: the threads scenario of every C++ layer, then
// calls on other threads while one call waits.
#include <jni.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_instance.h"
#include "discovery.h"
#include "natives.h"
#include "pelm_device.h"
#include "sim_fixture.h"
#include "sys_PelmDevice.h"
#include "threads_scenario.h"

namespace {

using threads_scenario::generation;

JNIEnv* const env = nullptr;
const jclass cls = nullptr;

std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The bytes a single caller's commands put on the wire, padded to the 64-byte report.
std::set<std::vector<std::uint8_t>> wellFormedReports() {
    std::set<std::vector<std::uint8_t>> reports;
    const struct {
        std::uint8_t id, selector;
        float value;
    } commands[] = {{0x53, 5, 1.0f}, {0x52, 3, 2.5f}, {0x53, 12, 0.0f}, {0x53, 11, 0.0f}};
    for (const auto& c : commands) {
        std::vector<std::uint8_t> report(64, 0);
        const std::uint32_t bits = floatBits(c.value);
        report[0] = c.id;
        report[1] = c.selector;
        for (int i = 0; i < 4; ++i) report[2 + i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
        reports.insert(report);
    }
    return reports;
}

// A device object for the device at path, quiet.
PelmDevice::Options quietAt(const std::string& path) {
    PelmDevice::Options options;
    options.printing = false;
    discovery::parseSelector(("path:" + path).c_str(), options.selector);
    return options;
}

// Each value report request as "path 0xID", in the order they answered.
std::vector<std::string> requestsAnswered() {
    std::map<std::uintptr_t, std::string> paths;
    std::vector<std::string> requests;
    for (const sim::Call& call : sim::calls()) {
        if (call.op == sim::Op::CreateFileA && call.ok) paths[call.handle] = call.path;
        if (call.op != sim::Op::HidD_GetInputReport) continue;
        char id[8];
        std::snprintf(id, sizeof(id), " 0x%02x", call.bytes.empty() ? 0u : call.bytes[0]);
        requests.push_back(paths[call.handle] + id);
    }
    return requests;
}

}  // namespace

class Concurrency : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        device_instance::forget();
    }
    void TearDown() override {
        device_instance::forget();
        SimTest::TearDown();
    }
};

TEST_F(Concurrency, EveryExportFromManyThreadsAtOnceStaysWholeAndLeaksNothing) {
    const std::size_t device = sim::plug(pelm("sim/pelm"));
    sim::setInputReport(device, 0x10, generation(1));
    sim::setInputReport(device, 0x12, generation(1));
    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
    out.take();

    threads_scenario::Settings settings;
    // The run stops at whichever comes first, so the call record stays small under valgrind too;
    // every thread runs at least 50 times, however the scheduler (or valgrind's) shares the time.
    settings.runTime = std::chrono::milliseconds(1500);
    settings.maxRounds = 4000;
    settings.minRounds = 50;
    settings.unplug = [device] { sim::unplug(device); };
    settings.replug = [device] { sim::replug(device); };
    settings.moveValues = [device](int round) {
        sim::setInputReport(device, 0x10, generation(round % threads_scenario::kGenerations));
        sim::setInputReport(device, 0x12, generation((round + 1) % threads_scenario::kGenerations));
    };
    const threads_scenario::Counts counts = threads_scenario::run(natives::linked(), settings);
    std::fprintf(stderr, "%ld inits, %ld reads, %ld accessor calls\n", counts.inits, counts.reads,
                 counts.accessorCalls);
    EXPECT_EQ(threads_scenario::problems(counts, settings), "");

    // Each line is one call's whole message: nothing from another thread in the middle of one.
    const std::string printed = out.take();
    EXPECT_EQ(threads_scenario::firstStrayLine(printed), "");
    EXPECT_EQ(threads_scenario::initLines(printed), counts.inits) << "one line for every init";

    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
    EXPECT_EQ(sim::openHandles(), 2) << "only the last connection's two handles are left";
    EXPECT_EQ(sim::liveBlocks(), 0);

    const auto reports = wellFormedReports();
    long writes = 0;
    for (const sim::Call& call : sim::calls()) {
        // A handle the library had open fails with ERROR_INVALID_HANDLE only once it was closed.
        EXPECT_FALSE(call.handle != 0 && call.error == ERROR_INVALID_HANDLE) << call.describe();
        if (call.op != sim::Op::WriteFile) continue;
        ++writes;
        EXPECT_EQ(reports.count(call.bytes), 1u) << call.describe();
    }
    EXPECT_GT(writes, 0);
}

TEST_F(Concurrency, OtherThreadsReadAndCommandWhileWinkPauses) {
    sim::plug(pelm("sim/pelm"));
    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
    out.take();
    std::vector<std::future_status> during;
    std::vector<std::thread> others;
    sim::setBeforeCall([&](sim::Op op) {
        if (op != sim::Op::Sleep) return;
        // During each pause, a read and a command on another thread must end without waiting for it.
        std::packaged_task<void()> task([] {
            Java_sys_PelmDevice_readValues(env, cls);
            Java_sys_PelmDevice_write_1config(env, cls, 5, 1.0f);
        });
        std::future<void> done = task.get_future();
        others.emplace_back(std::move(task));
        during.push_back(done.wait_for(std::chrono::seconds(5)));
    });
    Java_sys_PelmDevice_wink(env, cls);
    sim::setBeforeCall(nullptr);
    for (std::thread& other : others) other.join();
    EXPECT_EQ(during, (std::vector<std::future_status>{std::future_status::ready, std::future_status::ready}));
    EXPECT_EQ(out.take(),
              "write ok 64 bytes\nread |part 1|part 2.  success\nwrite ok 64 bytes\n"
              "write ok 64 bytes\nread |part 1|part 2.  success\nwrite ok 64 bytes\n");
}

TEST_F(Concurrency, AccessorsAnswerWhileAReadWaitsOnTheDevice) {
    const std::size_t device = sim::plug(pelm("sim/pelm"));
    sim::setInputReport(device, 0x10, generation(1));
    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);
    ASSERT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_TRUE);
    sim::setInputReport(device, 0x10, generation(2));
    std::vector<std::future_status> during;
    std::vector<std::future<jint>> values;
    sim::setBeforeCall([&](sim::Op op) {
        if (op != sim::Op::HidD_GetInputReport) return;
        // The read holds the lock and waits here; an accessor on another thread must not.
        values.push_back(
            std::async(std::launch::async, [] { return Java_sys_PelmDevice_getValueChar__I(env, cls, 0); }));
        during.push_back(values.back().wait_for(std::chrono::seconds(5)));
    });
    EXPECT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_TRUE);
    sim::setBeforeCall(nullptr);
    EXPECT_EQ(during, (std::vector<std::future_status>{std::future_status::ready, std::future_status::ready}));
    // Both see the last completed read: the one under way is published when it ends.
    for (auto& value : values) EXPECT_EQ(value.get(), 1);
    EXPECT_EQ(Java_sys_PelmDevice_getValueChar__I(env, cls, 0), 2);
}

// A slow device's requests: `waiting` turns true once one from another thread than the test's has begun.
class AnswerDelay : public Concurrency {
protected:
    void watchRequests() {
        const std::thread::id test = std::this_thread::get_id();
        sim::setBeforeCall([this, test](sim::Op op) {
            if (op == sim::Op::HidD_GetInputReport && std::this_thread::get_id() != test) waiting = true;
        });
    }
    void TearDown() override {
        sim::setBeforeCall(nullptr);
        Concurrency::TearDown();
    }
    std::atomic<bool> waiting{false};
};

TEST_F(AnswerDelay, HoldsEachRequestWhileOtherDevicesAndTheSimulatorGoOn) {
    const std::size_t slow = sim::plug(pelm("sim/slow"));
    sim::plug(pelm("sim/fast"));
    constexpr auto kDelay = std::chrono::milliseconds(200);
    sim::setAnswerDelay(slow, 200000);
    PelmDevice slowDevice(quietAt("sim/slow"));
    PelmDevice fastDevice(quietAt("sim/fast"));
    slowDevice.connect();
    fastDevice.connect();
    ASSERT_TRUE(slowDevice.isConnected() && fastDevice.isConnected());
    watchRequests();
    const auto start = std::chrono::steady_clock::now();
    std::future<bool> slowRead = std::async(std::launch::async, [&slowDevice] { return slowDevice.read(); });
    while (!waiting) std::this_thread::yield();

    // While the slow device's first request waits: the other device answers both, and a setter
    // changes the answer still to come.
    EXPECT_TRUE(fastDevice.read());
    sim::setInputReport(slow, 0x10, {42});
    EXPECT_TRUE(slowRead.get());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * kDelay) << "each of the two requests waits";
    EXPECT_EQ(slowDevice.parse1Char(0), 42) << "the device answers at the end of its delay";
    EXPECT_EQ(requestsAnswered(),
              (std::vector<std::string>{"sim/fast 0x10", "sim/fast 0x12", "sim/slow 0x10", "sim/slow 0x12"}));
}

TEST_F(AnswerDelay, ADeviceUnpluggedDuringItFailsTheRequestAsGone) {
    const std::size_t slow = sim::plug(pelm("sim/slow"));
    sim::setAnswerDelay(slow, 100000);
    PelmDevice device(quietAt("sim/slow"));
    device.connect();
    ASSERT_TRUE(device.isConnected());
    watchRequests();
    std::future<bool> read = std::async(std::launch::async, [&device] { return device.read(); });
    while (!waiting) std::this_thread::yield();
    sim::unplug(slow);
    EXPECT_FALSE(read.get());
    EXPECT_EQ(device.failedReport(), 0x10);
    const std::vector<sim::Call> requests = sim::callsOf(sim::Op::HidD_GetInputReport);
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(requests[0].ok);
    EXPECT_EQ(requests[0].error, sim::errorCodes().notConnected);
}
