// Many threads on the thirteen exports at once, against the simulator: reconnects with the device
// coming and going, commands, winks, reads while the device's values change, and every accessor.
#include <jni.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device_instance.h"
#include "pelm_device.h"
#include "sim_fixture.h"
#include "sys_PelmDevice.h"

namespace {

JNIEnv* const env = nullptr;
const jclass cls = nullptr;

// The run stops at whichever comes first, so the call record stays small under valgrind too.
constexpr auto kRunTime = std::chrono::milliseconds(1500);
constexpr int kMaxRounds = 4000;
// Every thread runs at least this often, however the scheduler (or valgrind's) shares the time.
constexpr int kMinRounds = 50;
// Values are generations 0..kGenerations-1 in every payload byte; below 0x7F no float is a NaN.
constexpr int kGenerations = 0x7F;
constexpr jint kLastWholePosition = 58;  // payload positions 0..62 hold four-byte values up to 59

std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

float repeatedFloat(int generation) {
    const std::uint32_t bits = 0x01010101u * static_cast<std::uint32_t>(generation);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Whether one value holds the bytes of one report as the device sent it, not a mix of two.
struct Checks {
    std::set<std::int32_t> wholeInts;
    Checks() {
        for (int g = 0; g < kGenerations; ++g) wholeInts.insert(truncateToInt32(repeatedFloat(g)));
    }
    static bool wholeFloat(float value) {
        const std::uint32_t bits = floatBits(value);
        return bits == 0x01010101u * (bits & 0xFFu) && (bits & 0xFFu) < kGenerations;
    }
    static bool wholeUInt(jint value) { return value >= 0 && value <= 0xFFFF && (value >> 8) == (value & 0xFF); }
    bool wholeInt(jint value) const { return wholeInts.count(value) == 1; }
};

std::vector<std::uint8_t> generation(int g) { return std::vector<std::uint8_t>(63, static_cast<std::uint8_t>(g)); }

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

    // Runs each body on its own thread, over and over, until the first has run kMaxRounds times
    // or the time is up: the first one's calls are the ones that fill the record fastest.
    static void runTogether(const std::vector<std::function<void(int)>>& bodies) {
        const auto until = std::chrono::steady_clock::now() + kRunTime;
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < bodies.size(); ++i)
            threads.emplace_back([&, i] {
                for (int round = 0; round < kMinRounds || !stop.load(); ++round) {
                    bodies[i](round);
                    if ((i == 0 && round + 1 == kMaxRounds) || std::chrono::steady_clock::now() >= until)
                        stop = true;
                }
            });
        for (std::thread& thread : threads) thread.join();
    }
};

TEST_F(Concurrency, EveryExportFromManyThreadsAtOnceStaysWholeAndLeaksNothing) {
    const std::size_t device = sim::plug(pelm("sim/pelm"));
    sim::setInputReport(device, 0x10, generation(1));
    sim::setInputReport(device, 0x12, generation(1));
    ASSERT_EQ(Java_sys_PelmDevice_init(env, cls), JNI_TRUE);

    const Checks checks;
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::atomic<long> accessorCalls{0};
    auto readAll = [&](jint p) {
        long bad = 0;
        bad += !Checks::wholeFloat(Java_sys_PelmDevice_getValueFloat__I(env, cls, p));
        bad += !Checks::wholeFloat(Java_sys_PelmDevice_getValueFloat__II(env, cls, p, 0));
        bad += !checks.wholeInt(Java_sys_PelmDevice_getValueInt__I(env, cls, p));
        bad += !checks.wholeInt(Java_sys_PelmDevice_getValueInt__II(env, cls, p, 0));
        bad += !Checks::wholeUInt(Java_sys_PelmDevice_getValueUInt__I(env, cls, p));
        bad += !Checks::wholeUInt(Java_sys_PelmDevice_getValueUInt__II(env, cls, p, 0));
        bad += Java_sys_PelmDevice_getValueChar__I(env, cls, p) >= kGenerations;
        bad += Java_sys_PelmDevice_getValueChar__II(env, cls, p, 0) >= kGenerations;
        torn += bad;
        accessorCalls += 8;
    };

    runTogether({
        [&](int round) {  // reconnecting, now and then with the device gone for one init
            if (round % 8 == 7) {
                sim::unplug(device);
                Java_sys_PelmDevice_init(env, cls);
                sim::replug(device);
            }
            Java_sys_PelmDevice_init(env, cls);
        },
        [&](int) {
            Java_sys_PelmDevice_write_1config(env, cls, 5, 1.0f);
            Java_sys_PelmDevice_write_1calibration(env, cls, 3, 2.5f);
        },
        [&](int) { Java_sys_PelmDevice_wink(env, cls); },
        [&](int) {
            Java_sys_PelmDevice_readValues(env, cls);
            ++reads;
        },
        [&](int round) {  // the device's values move on while it is read
            sim::setInputReport(device, 0x10, generation(round % kGenerations));
            sim::setInputReport(device, 0x12, generation((round + 1) % kGenerations));
        },
        [&](int round) { readAll(static_cast<jint>(round % (kLastWholePosition + 1))); },
        [&](int round) { readAll(static_cast<jint>(kLastWholePosition - round % (kLastWholePosition + 1))); },
    });

    std::fprintf(stderr, "%ld reads, %ld accessor calls\n", reads.load(), accessorCalls.load());
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(accessorCalls.load(), 0);
    EXPECT_EQ(torn.load(), 0) << "accessor results mixing bytes of two fetches, of " << accessorCalls.load();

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

    // Each line is one call's whole message: nothing from another thread in the middle of one.
    const std::regex wholeLine(
        "Device detected\\.|device not detected |write ok 64 bytes|write calibration 64 bytes|write false|"
        "write calibration false|read \\|part 1\\|part 2\\.  success|"
        "(read \\|part 1)?read \\((0|64) of (0|64)\\)\\. Fails, last err=[0-9]+");
    std::istringstream lines(out.take());
    long lineCount = 0;
    for (std::string line; std::getline(lines, line); ++lineCount)
        EXPECT_TRUE(std::regex_match(line, wholeLine)) << "line " << lineCount << ": " << line;
    EXPECT_GT(lineCount, 0);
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
        values.push_back(std::async(std::launch::async, [] { return Java_sys_PelmDevice_getValueChar__I(env, cls, 0); }));
        during.push_back(values.back().wait_for(std::chrono::seconds(5)));
    });
    EXPECT_EQ(Java_sys_PelmDevice_readValues(env, cls), JNI_TRUE);
    sim::setBeforeCall(nullptr);
    EXPECT_EQ(during, (std::vector<std::future_status>{std::future_status::ready, std::future_status::ready}));
    // Both see the last completed read: the one under way is published when it ends.
    for (auto& value : values) EXPECT_EQ(value.get(), 1);
    EXPECT_EQ(Java_sys_PelmDevice_getValueChar__I(env, cls, 0), 2);
}
