// SPDX-License-Identifier: Apache-2.0
#include "published_values.h"

#include <algorithm>

#include "io_lock.h"

// Copies the two reports into shared words that readers load without a lock, using the sequence
// count to expose overlap. publish makes the count odd, stores the length and words, then makes it
// even; a reader keeps its result only if the count was even before its loads and unchanged after
// them. Publishers must take turns, because the count is advanced by a separate load and store.
void PublishedValues::publish(const std::uint8_t* reports, std::int32_t inputLength) {
    const std::int32_t length = reports != nullptr ? inputLength : 0;
    const std::size_t size = 2 * static_cast<std::size_t>(length);
    if (length == lastLength_ && sameAsPublished(reports, size)) return;
    lastLength_ = length;

    const std::uint32_t sequence = header_.sequence.load(std::memory_order_relaxed);
    header_.sequence.store(sequence + 1, std::memory_order_relaxed);
    // Keeps the odd count ahead of the stores below: a reader that picks up any new word then also
    // finds the count changed and drops its result.
    std::atomic_thread_fence(std::memory_order_release);
    header_.length.store(length, std::memory_order_relaxed);
    // With inputLength 3, size is 6: word 0 takes four bytes and word 1 the last two, its high
    // half zero. Words past size keep old contents, which valueOffset puts out of reach through
    // the length.
    for (std::size_t w = 0; 4 * w < size; ++w)
        words_[w].store(littleEndianWord(reports + 4 * w, std::min<std::size_t>(4, size - 4 * w)),
                        std::memory_order_relaxed);
    header_.sequence.store(sequence + 2, std::memory_order_release);
}

bool PublishedValues::sameAsPublished(const std::uint8_t* reports, std::size_t size) const {
    // Only the publisher stores the words, so its relaxed loads see what it stored last.
    for (std::size_t w = 0; 4 * w < size; ++w)
        if (words_[w].load(std::memory_order_relaxed) !=
            littleEndianWord(reports + 4 * w, std::min<std::size_t>(4, size - 4 * w)))
            return false;
    return true;
}

// A publication takes a few dozen stores; waiting longer, the publisher is not running.
std::int64_t PublishedValues::bitsAfterWaiting(std::int64_t p, bool secondReport, std::int64_t width) const {
    for (int spins = 0;;) {
        const std::uint32_t before = header_.sequence.load(std::memory_order_acquire);
        std::int64_t result;
        if (!(before & 1u) && tryBits(before, p, secondReport, width, result)) return result;
        // After 64 failed tries, each further one gives up the processor first. The loop ends only
        // with a try that no publication overlapped.
        if (spins < 64)
            ++spins;
        else
            letOthersRun();
    }
}
