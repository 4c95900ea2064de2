// SPDX-License-Identifier: Apache-2.0
// Threads on every native of sys.PelmDevice at once, the scenario each C++ layer runs with its own
// natives (linked in, or from a DLL), JNIEnv and device: reconnects, with the device now and then
// gone for one init; commands; winks; reads while the device's values move on; every accessor,
// from two threads. With a device, every value an accessor gives must hold the bytes of one
// report as the device sent it; without one, every call must fail quietly and every accessor give 0.
#ifndef IOPELM_TESTS_THREADS_SCENARIO_H
#define IOPELM_TESTS_THREADS_SCENARIO_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "natives.h"

namespace threads_scenario {

// Values are generations 0..kGenerations-1 in every payload byte; below 0x7F no float is a NaN.
constexpr int kGenerations = 0x7F;
// A payload of the device (the 63 bytes after the report ID) in which every byte is `generation`.
std::vector<std::uint8_t> generation(int generation);

struct Settings {
    natives::Env env = nullptr;  // handed to every call, with a null jclass
    bool connected = true;       // whether the device is there when the run starts
    // The run stops at the first of: the time is up, the reconnecting thread has run maxRounds
    // times (0: no such bound). Every thread runs at least minRounds times.
    std::chrono::milliseconds runTime{1500};
    int maxRounds = 0;
    int minRounds = 1;
    // The device, each hook left empty where the layer has none: it goes away before every eighth
    // init and comes back after it; its values move on (generation(round % kGenerations) in
    // report 0x10, the next generation in report 0x12), on a thread of their own.
    std::function<void()> unplug;
    std::function<void()> replug;
    std::function<void(int round)> moveValues;
};

struct Counts {
    long inits = 0;
    long commands = 0;  // write_config and write_calibration calls
    long winks = 0;
    long reads = 0;
    long accessorCalls = 0;
    long notWhole = 0;          // accessor results that mix bytes of two fetches, or are not 0 without a device
    long notFailed = 0;         // calls that did not fail without a device
    std::string firstNotWhole;  // the eight accessors' results at the first position one was wrong
};

Counts run(const natives::Table& natives, const Settings& settings);

// What is wrong with the counts of a run: an empty string when nothing is.
std::string problems(const Counts& counts, const Settings& settings);

// The first line of what the library printed (lines end in "\n" or "\r\n") that is not one whole
// message of a single call, or an empty string; "(unterminated)" for text after the last line.
std::string firstStrayLine(const std::string& printed);
// How many lines are init's messages, one per call.
long initLines(const std::string& printed);

}  // namespace threads_scenario

#endif
