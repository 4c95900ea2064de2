// SPDX-License-Identifier: Apache-2.0
// The locks of the library and of the simulator: IoLock, which the exports that touch the device
// hold, and RecursiveLock, which the simulator's entry points hold. Windows gets KERNEL32's SRW
// lock and critical section: GCC's win32 thread model has no std::mutex, and winpthreads would be
// one more DLL or archive.
#ifndef IOPELM_NATIVE_IO_LOCK_H
#define IOPELM_NATIVE_IO_LOCK_H

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>

#include <mutex>
#endif

class IoLock {
public:
    constexpr IoLock() = default;
    IoLock(const IoLock&) = delete;
    IoLock& operator=(const IoLock&) = delete;

#ifdef _WIN32
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
#else
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::mutex mutex_;
#endif
};

// Taken again by the thread that holds it, as a critical section is by nature.
class RecursiveLock {
public:
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

#ifdef _WIN32
    // Never deleted: the one that exists lives as long as the process.
    RecursiveLock() { InitializeCriticalSection(&section_); }
    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
#else
    RecursiveLock() = default;
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
#endif
};

// Holds either lock for its scope.
template <class Lock>
class LockGuard {
public:
    explicit LockGuard(Lock& lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

using IoGuard = LockGuard<IoLock>;

// Gives the processor to another thread: one that waits on a publication in progress lets the
// publisher finish, even on a single processor.
inline void letOthersRun() {
#ifdef _WIN32
    SwitchToThread();
#else
    sched_yield();
#endif
}

#endif  // IOPELM_NATIVE_IO_LOCK_H
