// SPDX-License-Identifier: Apache-2.0
#include "test_heap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};
std::atomic<int> g_refuse{0};

void* allocate(std::size_t size) {
    // malloc(0) may return null, which the callers would take for exhausted memory, so an empty
    // request gets one byte.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        const long now = ++g_live;
        long seen = g_peak.load();
        // A failed exchange reloads seen, so the loop ends once another thread has stored a peak
        // at least as high. With now 5 and seen 3, a rival's 6 makes the exchange fail, seen
        // becomes 6 and the 5 is dropped.
        while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
        }
    }
    return block;
}

void release(void* block) {
    // Deleting null is legal and was never counted, so it must not lower g_live.
    if (block == nullptr) return;
    --g_live;
    std::free(block);
}

bool refused() {
    if (g_refuse <= 0) return false;
    --g_refuse;
    return true;
}
}  // namespace

namespace test_heap {
long liveArrays() { return g_live.load(); }
long peakArrays() { return g_peak.load(); }
// The peak restarts from the blocks still held, not from 0, so it is not below the live count.
void resetPeak() { g_peak = g_live.load(); }
void refuseNothrow(int count) { g_refuse = count; }
}  // namespace test_heap

void* operator new[](std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    // Refusing before allocate() leaves both the live count and the peak untouched.
    if (refused()) return nullptr;
    return allocate(size);
}

// Scalar nothrow new is only counted as refusable; the blocks it gives are not arrays.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (refused()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// Scalar blocks never raised g_live, so they bypass release(); the array forms below must go
// through it to keep the count balanced.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }

void operator delete[](void* block) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
