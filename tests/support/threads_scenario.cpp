// SPDX-License-Identifier: Apache-2.0
#include "threads_scenario.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>

#ifdef _WIN32
#include <windows.h>  // mingw-w64's win32 thread model has no std::thread
#else
#include <thread>
#endif

namespace threads_scenario {
namespace {

using natives::Int;

constexpr Int kLastWholePosition = 58;  // payload positions 0..62 hold four-byte values up to 59
constexpr Int kLastPosition = 63;       // position 63 is report 0x12's ID byte

// Comparing bits instead of floats lets a NaN equal itself and tells -0.0 from 0.0.
std::uint32_t floatBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The float whose four bytes are all g, for g within one byte: 2 gives the bits 0x02020202. Byte
// order does not matter, as the bytes are equal.
float repeatedFloat(int g) {
    const std::uint32_t bits = 0x01010101u * static_cast<std::uint32_t>(g);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// getValueInt's rule, written out here: toward zero, NaN and out of range the lowest int.
Int truncated(float value) {
    const double v = static_cast<double>(value);
    // The range is tested before the cast because converting a NaN or an out-of-range value to an
    // integer is undefined. The upper bound is excluded, as 2147483648 is one above the highest
    // int.
    if (std::isnan(v) || v >= 2147483648.0 || v < -2147483648.0) return INT_MIN;
    return static_cast<Int>(v);
}

// Whether one value holds the bytes of one report as the device sent it, not a mix of two.
struct Whole {
    // The int results that whole reports can give. Truncation loses the byte pattern (bytes of 64
    // make about 3.004, hence 3), so an int cannot be checked by its bytes as a float can and is
    // looked up here instead.
    std::set<Int> ints;
    Whole() {
        for (int g = 0; g < kGenerations; ++g) ints.insert(truncated(repeatedFloat(g)));
    }
    static bool isFloat(float value) {
        const std::uint32_t bits = floatBits(value);
        // Repeating the lowest byte must rebuild the value: 0x05050505 passes, while 0x05050605
        // gives 0x05050505 and fails. The byte must also be a generation that exists.
        return bits == 0x01010101u * (bits & 0xFFu) && (bits & 0xFFu) < kGenerations;
    }
    // Two equal bytes, such as 0x0505; 0x0506 would come from two reports.
    static bool isUInt(Int value) { return value >= 0 && value <= 0xFFFF && (value >> 8) == (value & 0xFF); }
    static bool isChar(Int value) { return value >= 0 && value < kGenerations; }
    bool isInt(Int value) const { return ints.count(value) == 1; }
};

// The state all threads of one run share. Each thread repeats its own body() until loop() ends it,
// adding to the atomic counters that run() copies out at the end. The table and the settings are
// held by reference, so they must outlive the run.
struct Run {
    const natives::Table& n;
    const Settings& settings;
    // Filled before any thread starts and constant afterwards, so the accessor threads look values
    // up without a lock.
    const Whole whole;
    std::chrono::steady_clock::time_point until;
    std::atomic<bool> stop{false};
    std::atomic<long> inits{0}, commands{0}, winks{0}, reads{0}, accessorCalls{0}, notWhole{0}, notFailed{0};
    std::atomic<bool> badSeen{false};
    std::string firstBad;  // written once, by the thread that sets badSeen

    Run(const natives::Table& table, const Settings& s)
        : n(table), settings(s), until(std::chrono::steady_clock::now() + s.runTime) {}

    natives::Env env() const { return settings.env; }

    // Counts successes that need a device when there is none. With a device a failure is not
    // counted, since a call may fall in the time it is unplugged.
    void failedUnlessConnected(bool succeeded) {
        if (succeeded && !settings.connected) ++notFailed;
    }

    void init() {
        failedUnlessConnected(n.init(env(), nullptr) != 0);
        ++inits;
    }

    void readAll(Int p) {
        long bad = 0;
        const float f1 = n.getValueFloat__I(env(), nullptr, p);
        const float f2 = n.getValueFloat__II(env(), nullptr, p, 0);
        const Int i1 = n.getValueInt__I(env(), nullptr, p);
        const Int i2 = n.getValueInt__II(env(), nullptr, p, 0);
        const Int u1 = n.getValueUInt__I(env(), nullptr, p);
        const Int u2 = n.getValueUInt__II(env(), nullptr, p, 0);
        const Int c1 = n.getValueChar__I(env(), nullptr, p);
        const Int c2 = n.getValueChar__II(env(), nullptr, p, 0);
        if (settings.connected) {
            // Each negated check adds 1, so bad ends between 0 and 8, the number of wrong results
            // among the eight calls.
            bad += !Whole::isFloat(f1) + !Whole::isFloat(f2) + !whole.isInt(i1) + !whole.isInt(i2);
            bad += !Whole::isUInt(u1) + !Whole::isUInt(u2) + !Whole::isChar(c1) + !Whole::isChar(c2);
        } else {
            // The floats are compared by their bits, so -0.0 counts as wrong too.
            bad += (floatBits(f1) != 0) + (floatBits(f2) != 0) + (i1 != 0) + (i2 != 0);
            bad += (u1 != 0) + (u2 != 0) + (c1 != 0) + (c2 != 0);
        }
        // exchange returns the previous flag, so a single thread gets in and firstBad needs no
        // lock. Testing bad first keeps a good round from claiming the flag.
        if (bad != 0 && !badSeen.exchange(true)) {
            char text[200];
            // The casts to long match the format whether jint is an int or a long on the platform.
            std::snprintf(text, sizeof(text),
                          "at position %ld: float bits 0x%08lx, 0x%08lx; int %ld, %ld; uint %ld, %ld; char %ld, %ld",
                          static_cast<long>(p), static_cast<unsigned long>(floatBits(f1)),
                          static_cast<unsigned long>(floatBits(f2)), static_cast<long>(i1), static_cast<long>(i2),
                          static_cast<long>(u1), static_cast<long>(u2), static_cast<long>(c1), static_cast<long>(c2));
            firstBad = text;
        }
        notWhole += bad;
        accessorCalls += 8;
    }

    void body(int thread, int round) {
        // The number of positions to cycle through: 0 to 58 with a device, 0 to 63 without one.
        const Int positions = (settings.connected ? kLastWholePosition : kLastPosition) + 1;
        switch (thread) {
        case 0:
            // Rounds 7, 15, 23 and so on run an init with the device gone while the other threads
            // keep calling. The device is back before the ordinary init below. A settings.unplug
            // that is set needs a settings.replug as well.
            if (round % 8 == 7 && settings.unplug) {
                settings.unplug();
                init();
                settings.replug();
            }
            init();
            break;
        case 1:
            failedUnlessConnected(n.write_1config(env(), nullptr, 5, 1.0f) != 0);
            failedUnlessConnected(n.write_1calibration(env(), nullptr, 3, 2.5f) != 0);
            commands += 2;
            break;
        case 2:
            n.wink(env(), nullptr);
            ++winks;
            break;
        case 3:
            failedUnlessConnected(n.readValues(env(), nullptr) != 0);
            ++reads;
            break;
        case 4: readAll(static_cast<Int>(round % positions)); break;
        // Walks the positions downward while thread 4 walks upward, so the two mostly read
        // different places: with 59 positions, round 0 reads 58, round 58 reads 0 and round 59
        // starts again at 58.
        case 5: readAll(static_cast<Int>(positions - 1 - round % positions)); break;
        // No test for an empty function is needed, as run() starts thread 6 only when moveValues
        // is set.
        case 6: settings.moveValues(round); break;
        }
    }

    // Runs one thread's body over and over; the reconnecting thread's calls are the ones that
    // fill a simulator's call record fastest, so its rounds are the ones bounded.
    void loop(int thread) {
        // minRounds holds even after stop is set: with minRounds 10 and a stop during round 3, the
        // thread still goes on through round 9. A thread that gets going late thus makes its calls
        // all the same.
        for (int round = 0; round < settings.minRounds || !stop.load(); ++round) {
            body(thread, round);
            // Either limit stops all threads, not just this one. A maxRounds of 20 sets stop after
            // round 19 of thread 0, and 0 means no such limit; the deadline is checked by each
            // thread after its round.
            if ((thread == 0 && settings.maxRounds > 0 && round + 1 == settings.maxRounds) ||
                std::chrono::steady_clock::now() >= until)
                stop = true;
        }
    }
};

#ifdef _WIN32
// CreateThread passes a single pointer, so the run and the thread's number travel together.
struct Start {
    Run* run;
    int thread;
};

DWORD WINAPI threadMain(void* arg) {
    const Start& start = *static_cast<Start*>(arg);
    start.run->loop(start.thread);
    return 0;
}
#endif

}  // namespace

// A report payload of 63 bytes all equal to g, the pattern Whole recognises: with g 5, a float has
// the bits 0x05050505, an unsigned value is 0x0505 and a char is 5.
std::vector<std::uint8_t> generation(int g) { return std::vector<std::uint8_t>(63, static_cast<std::uint8_t>(g)); }

Counts run(const natives::Table& natives, const Settings& settings) {
    Run run(natives, settings);
    const int threads = settings.moveValues ? 7 : 6;
#ifdef _WIN32
    std::vector<Start> starts;
    // The vector is filled before any thread starts, because growing it could move the elements
    // the threads point to.
    for (int i = 0; i < threads; ++i) starts.push_back(Start{&run, i});
    std::vector<HANDLE> running;
    for (Start& start : starts) {
        HANDLE thread = CreateThread(nullptr, 0, threadMain, &start, 0, nullptr);
        if (thread == nullptr) {
            run.loop(start.thread);  // keeps the counts whole; the problem is the missing concurrency
            ++run.notFailed;
        } else {
            running.push_back(thread);
        }
    }
    // TRUE waits for all the handles. The threads use run and starts, both locals of this
    // function, so it must not return earlier.
    WaitForMultipleObjects(static_cast<DWORD>(running.size()), running.data(), TRUE, INFINITE);
    for (HANDLE thread : running) CloseHandle(thread);
#else
    std::vector<std::thread> running;
    // i is captured by value, since the loop changes it while the threads start.
    for (int i = 0; i < threads; ++i) running.emplace_back([&run, i] { run.loop(i); });
    for (std::thread& thread : running) thread.join();
#endif
    Counts counts;
    counts.inits = run.inits;
    counts.commands = run.commands;
    counts.winks = run.winks;
    counts.reads = run.reads;
    counts.accessorCalls = run.accessorCalls;
    counts.notWhole = run.notWhole;
    counts.notFailed = run.notFailed;
    // firstBad is a plain string, read here only after the threads have been waited for.
    counts.firstNotWhole = run.firstBad;
    return counts;
}

std::string problems(const Counts& c, const Settings& settings) {
    std::string text;
    auto add = [&text](const std::string& problem) { text += (text.empty() ? "" : "; ") + problem; };
    // A kind of call that was never made would leave its error counts at 0 and pass for a success,
    // so it is a problem in itself.
    if (c.inits == 0 || c.commands == 0 || c.winks == 0 || c.reads == 0 || c.accessorCalls == 0)
        add("a thread made no call (" + std::to_string(c.inits) + " inits, " + std::to_string(c.commands) +
            " commands, " + std::to_string(c.winks) + " winks, " + std::to_string(c.reads) + " reads, " +
            std::to_string(c.accessorCalls) + " accessor calls)");
    if (c.notWhole != 0)
        add(std::to_string(c.notWhole) + " of " + std::to_string(c.accessorCalls) + " accessor results " +
            (settings.connected ? "mix bytes of two fetches" : "are not 0 without a device") + ", the first " +
            c.firstNotWhole);
    if (c.notFailed != 0) add(std::to_string(c.notFailed) + " calls did not fail without a device");
    return text;
}

namespace {

// The lines that may appear, complete with their trailing or double spaces. The regex is built on
// the first call and kept.
const std::regex& wholeLine() {
    static const std::regex line(
        "Device detected\\.|device not detected |write ok 64 bytes|write calibration 64 bytes|write false|"
        "write calibration false|read \\|part 1\\|part 2\\.  success|"
        "(read \\|part 1)?read \\((0|64) of (0|64)\\)\\. Fails, last err=-?[0-9]+");
    return line;
}

// Calls f with each line; returns false at text after the last line end.
template <typename F>
bool eachLine(const std::string& printed, F f) {
    std::size_t start = 0;
    while (start < printed.size()) {
        const std::size_t end = printed.find('\n', start);
        if (end == std::string::npos) return false;
        std::string line = printed.substr(start, end - start);
        // Output in Windows text mode ends lines with a carriage return and a line feed; the
        // former is dropped so the same comparisons work on both platforms.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // f ends the walk by returning false, yet the result is true: false is kept for
        // unterminated text.
        if (!f(line)) return true;
        start = end + 1;
    }
    return true;
}

}  // namespace

std::string firstStrayLine(const std::string& printed) {
    std::string stray;
    const bool terminated = eachLine(printed, [&stray](const std::string& line) {
        if (std::regex_match(line, wholeLine())) return true;
        // An empty stray line gets a visible name, because an empty result means that none was
        // found.
        stray = line.empty() ? "(empty line)" : line;
        return false;
    });
    // A stray line takes precedence over a missing line end: "Device detected.\nwrite" gives
    // "(unterminated)", and empty output gives "".
    return stray.empty() && !terminated ? "(unterminated)" : stray;
}

long initLines(const std::string& printed) {
    long count = 0;
    // The result of eachLine is ignored, so an unterminated last line is simply not counted.
    eachLine(printed, [&count](const std::string& line) {
        count += line == "Device detected." || line == "device not detected ";
        return true;
    });
    return count;
}

}  // namespace threads_scenario
