// SPDX-License-Identifier: Apache-2.0
#include "published_values_stress.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

constexpr std::int32_t kShortLength = 8;
constexpr std::int32_t kLongLength = 64;

// The fill of publication g: never 0, so a word the publisher has not written yet shows.
std::uint8_t fillOf(int g) { return static_cast<std::uint8_t>(1 + g % 251); }

// What publication g carries: its fill in every byte; odd publications are the long ones.
std::int32_t lengthOf(int g) { return g % 2 == 0 ? kShortLength : kLongLength; }

// Every byte of the width bytes in `bits` the same, and that byte the fill of a publication of
// the length it was read from ("" when so).
std::string checkRead(std::int64_t bits, std::int64_t width, const char* where) {
    if (bits < 0) return std::string("no value ") + where;
    const std::uint8_t first = static_cast<std::uint8_t>(bits & 0xFF);
    for (std::int64_t i = 1; i < width; ++i)
        if (static_cast<std::uint8_t>(bits >> (8 * i)) != first)
            return std::string("bytes of two publications ") + where + ": bits " + std::to_string(bits);
    if (first == 0) return std::string("a byte never published ") + where;
    return "";
}

}  // namespace

std::string tornReadsUnderPublisher(PublishedValues& store, int publications, int readers) {
    std::vector<std::uint8_t> reports(2 * static_cast<std::size_t>(kLongLength));
    auto publish = [&](int g) {
        std::fill(reports.begin(), reports.end(), fillOf(g));
        store.publish(reports.data(), lengthOf(g));
    };
    publish(0);

    std::atomic<bool> done{false};
    std::atomic<int> started{0};
    std::vector<std::string> failures(static_cast<std::size_t>(readers));
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&store, &done, &started, &failures, r] {
            std::string& failure = failures[static_cast<std::size_t>(r)];
            started.fetch_add(1);
            for (long reads = 0; failure.empty() && (!done.load() || reads < 1000); ++reads) {
                // Offset 3 + 1: the four bytes span two words.
                failure = checkRead(store.bits(2, false, 4), 4, "at 2 of the first report");
                if (failure.empty()) failure = checkRead(store.bits(2, true, 4), 4, "at 2 of the second report");
                if (failure.empty()) failure = checkRead(store.bits(kShortLength - 3, false, 2), 2, "at the short end");
                if (!failure.empty()) break;
                // Inside the long reports only: a value there must come with the long length, whose
                // second report starts at kLongLength, filled alike.
                const std::int64_t beyond = store.bits(kShortLength + 5, true, 4);
                if (beyond >= 0) failure = checkRead(beyond, 4, "past the short reports");
            }
        });
    }
    // Every reader is reading before the first publication under way.
    while (started.load() < readers) std::this_thread::yield();
    for (int g = 1; g <= publications; ++g) publish(g);
    done.store(true);
    for (std::thread& t : threads) t.join();

    for (const std::string& failure : failures)
        if (!failure.empty()) return failure;
    // The last publication is what a reader sees once the publisher has stopped.
    const std::int64_t last = store.bits(0, true, 1);
    if (last != fillOf(publications))
        return "after the last publication: " + std::to_string(last) + " instead of " +
               std::to_string(fillOf(publications));
    return "";
}
