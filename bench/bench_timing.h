// SPDX-License-Identifier: Apache-2.0
// Medians of interleaved timing rounds, so that two things measured in one run see the same noise.
#ifndef IOPELM_BENCH_TIMING_H
#define IOPELM_BENCH_TIMING_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct Timing {
    double median = 0;  // nanoseconds per call
    double low = 0;     // fastest round
    double high = 0;    // slowest round
};

inline Timing summarise(std::vector<double> rounds) {
    std::sort(rounds.begin(), rounds.end());
    Timing t;
    t.median = rounds[rounds.size() / 2];
    t.low = rounds.front();
    t.high = rounds.back();
    return t;
}

// Nanoseconds per call over one round of `calls` calls.
inline double timeRound(const std::function<void()>& f, long calls) {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) f();
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
    return took.count() / static_cast<double>(calls);
}

inline Timing measure(const std::function<void()>& f, int rounds, long calls) {
    timeRound(f, calls);  // warm-up
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) times.push_back(timeRound(f, calls));
    return summarise(times);
}

// Runs a and b in alternating rounds, after one warm-up round of each.
inline void measurePair(const std::function<void()>& a, const std::function<void()>& b, int rounds, long calls,
                        Timing& ta, Timing& tb) {
    timeRound(a, calls);
    timeRound(b, calls);
    std::vector<double> ra, rb;
    for (int i = 0; i < rounds; ++i) {
        ra.push_back(timeRound(a, calls));
        rb.push_back(timeRound(b, calls));
    }
    ta = summarise(ra);
    tb = summarise(rb);
}

// One line per figure: the ratio, then the two medians it came from with their spread (the
// fastest and slowest round), and whether the goal holds (a goal of 0: none).
inline void printRatio(const std::string& figure, double ratio, const std::string& nameA, const Timing& a,
                       const std::string& nameB, const Timing& b, double goal) {
    std::fprintf(stderr, "%s: %.3fx  (%s %.1f ns [%.1f..%.1f], %s %.1f ns [%.1f..%.1f])", figure.c_str(), ratio,
                 nameA.c_str(), a.median, a.low, a.high, nameB.c_str(), b.median, b.low, b.high);
    if (goal > 0) std::fprintf(stderr, "  goal <= %.2fx: %s", goal, ratio <= goal ? "met" : "MISSED");
    std::fputc('\n', stderr);
}

#endif
