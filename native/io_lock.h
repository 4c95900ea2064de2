// SPDX-License-Identifier: Apache-2.0
// The one lock the exports that touch the device hold. Windows gets an SRW lock from KERNEL32:
// GCC's win32 thread model has no std::mutex, and winpthreads would be one more DLL or archive.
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

class IoGuard {
public:
    explicit IoGuard(IoLock& lock) : lock_(lock) { lock_.lock(); }
    ~IoGuard() { lock_.unlock(); }
    IoGuard(const IoGuard&) = delete;
    IoGuard& operator=(const IoGuard&) = delete;

private:
    IoLock& lock_;
};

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
