/*
 * Replaces the program's array new and delete with malloc and free, keeping an atomic count of
 * live blocks and its peak, and lets a test make nothrow array allocations fail.
 */
#include "array_heap_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};
std::atomic<int> g_refuse{0};

void* allocate(std::size_t size) {
    // malloc(0) may return null, which would pass for a failed allocation.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        const long now = ++g_live;
        long seen = g_peak.load();
        // A failed exchange reloads seen, so the loop ends once the peak is at least now,
        // whichever thread raised it.
        while (now > seen && !g_peak.compare_exchange_weak(seen, now)) {
        }
    }
    return block;
}

void release(void* block) {
    if (block == nullptr) return;
    --g_live;
    std::free(block);
}
}  // namespace

namespace array_heap {
long live() { return g_live.load(); }
long peak() { return g_peak.load(); }
void reset_peak() { g_peak = g_live.load(); }
void refuse_next(int count) { g_refuse = count; }
}  // namespace array_heap

void* operator new[](std::size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_refuse > 0) {
        --g_refuse;
        return nullptr;
    }
    return allocate(size);
}

void operator delete[](void* block) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
