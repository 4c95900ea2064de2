// SPDX-License-Identifier: Apache-2.0
// The value reports as the accessors read them, without a lock: one writer at a time publishes
// the reports under a sequence count, and a reader copies its few bytes again if a publication
// overlapped it, so it never sees half of one and half of another.
//
// Four bytes to a word, the first in the low bits; the sequence is odd while a publication is
// under way. The count and the words sit on cache lines of their own, apart from the lock and
// all else written on every call, so that a reader's lines stay cached while another thread reads
// or commands.
#ifndef IOPELM_NATIVE_PUBLISHED_VALUES_H
#define IOPELM_NATIVE_PUBLISHED_VALUES_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "value_reports.h"

class PublishedValues {
public:
    constexpr PublishedValues() = default;
    PublishedValues(const PublishedValues&) = delete;
    PublishedValues& operator=(const PublishedValues&) = delete;

    // The 2 * inputLength bytes of both reports (none for a null `reports`). Callers serialise
    // their publications; reports as they were publish nothing, so readers on other processors
    // keep their lines cached and never retry.
    void publish(const std::uint8_t* reports, std::int32_t inputLength);

    // The bits (value_reports.h) of the width (at most 4) bytes at payload position p of the
    // first report, or of the second, all from one publication. Inlined into each accessor, so
    // that nothing but a few loads happens there: the accessors are measured against an empty
    // native.
    [[gnu::always_inline]] inline std::int64_t bits(std::int64_t p, bool secondReport, std::int64_t width) const {
        const std::uint32_t before = header_.sequence.load(std::memory_order_acquire);
        std::int64_t result;
        if (!(before & 1u) && tryBits(before, p, secondReport, width, result)) return result;
        return bitsAfterWaiting(p, secondReport, width);
    }

private:
    static constexpr std::size_t kWords = (kValueReportsSize + 3) / 4;

    // One try from the publication numbered `before` (even): false when another publication
    // overlapped it.
    [[gnu::always_inline]] inline bool tryBits(std::uint32_t before, std::int64_t p, bool secondReport,
                                               std::int64_t width, std::int64_t& result) const {
        const std::int32_t length = header_.length.load(std::memory_order_relaxed);
        const std::int64_t offset = valueOffset(secondReport ? p + length : p, width, length);
        std::uint64_t both = 0;
        if (offset >= 0) {
            const std::size_t first = static_cast<std::size_t>(offset / 4);
            const std::size_t last = static_cast<std::size_t>((offset + width - 1) / 4);
            both = words_[first].load(std::memory_order_relaxed);
            if (last != first) both |= static_cast<std::uint64_t>(words_[last].load(std::memory_order_relaxed)) << 32;
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        if (header_.sequence.load(std::memory_order_relaxed) != before) return false;
        const std::uint64_t mask = (std::uint64_t{1} << (8 * width)) - 1;
        result = offset < 0 ? kNoValue : static_cast<std::int64_t>((both >> (offset % 4 * 8)) & mask);
        return true;
    }

    // The slow way, while publications overlap: out of line, so the accessors keep no registers
    // aside for it.
    [[gnu::noinline]] std::int64_t bitsAfterWaiting(std::int64_t p, bool secondReport, std::int64_t width) const;

    // Whether the size bytes of reports are those the words hold now; the publisher's only.
    bool sameAsPublished(const std::uint8_t* reports, std::size_t size) const;

    struct alignas(64) Header {
        std::atomic<std::uint32_t> sequence{0};
        std::atomic<std::int32_t> length{0};
    };
    Header header_;
    alignas(64) std::atomic<std::uint32_t> words_[kWords]{};

    // The length published last, the publisher's own: with the words, whether the reports changed.
    std::int32_t lastLength_ = 0;
};

#endif  // IOPELM_NATIVE_PUBLISHED_VALUES_H
