// SPDX-License-Identifier: Apache-2.0
// A read under a storm of signals, in the VM test's guest, through the driver and the hidraw
// backend as the shipped library links them.
//
//   signal_storm RECORD_FILE
//
// The device (uhid_device --no-answer --record RECORD_FILE) never answers GET_REPORT. uhid ends
// its own wait for an answer with EIO at the first signal: a storm there fails each request at
// once (the first read). The wait that a signal cuts short with EINTR is the one for uhid's report
// lock, held while another request is in flight (the second read). So a thread of ours keeps a request of its own in flight on another
// descriptor (each times out after 5 s and is made again), and the library's two requests wait for
// that lock while a thread sends the reading thread SIGUSR1 every 100 ms, from a handler installed
// without SA_RESTART. Each request must fail with EINTR after kInterruptRetries + 1 interruptions;
// retried without end, it would wait until it got the lock, and then fail with EIO.
//
// The library's lines go to stdout (the guest script compares them); what was measured to stderr.
// Exits 1 when the device is not found or the read did not end as it must.
#include <linux/hidraw.h>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "hidraw_internal.h"
#include "pelm_device.h"

#ifndef HIDIOCGINPUT
#define HIDIOCGINPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0A, len)
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReportLength = 64;
// The kernel's own timeout for one request: uhid's wait for an answer.
constexpr auto kRequestTimeout = std::chrono::seconds(5);

std::atomic<int> signalsHandled{0};
void countSignal(int) { ++signalsHandled; }

// The path of the first hidraw node of the device's vendor and product, or empty.
std::string findNode() {
    DIR* dir = opendir("/sys/class/hidraw");
    if (dir == nullptr) return {};
    std::string found;
    while (const dirent* entry = readdir(dir)) {
        unsigned long number = 0;
        if (!hidraw::hidrawNumber(entry->d_name, number)) continue;
        const std::string path = std::string("/dev/") + entry->d_name;
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        hidraw_devinfo info{};
        const bool ours = ioctl(fd, HIDIOCGRAWINFO, &info) == 0 &&
                          static_cast<std::uint16_t>(info.vendor) == PelmDevice::kVendorId &&
                          static_cast<std::uint16_t>(info.product) == PelmDevice::kProductId;
        close(fd);
        if (ours) {
            found = path;
            break;
        }
    }
    closedir(dir);
    return found;
}

int recordCount(const char* path, const std::string& line) {
    std::ifstream record(path);
    std::string text;
    int count = 0;
    while (std::getline(record, text)) count += text == line ? 1 : 0;
    return count;
}

// Waits up to 20 s for `ready`, checking every 10 ms.
template <typename Ready>
bool await(Ready ready) {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!ready()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Storm {
    bool read;
    int handled;
    Clock::duration took;
};

// device.read() on this thread while another sends it SIGUSR1 every 100 ms until it returns.
Storm stormRead(PelmDevice& device, const char* what) {
    signalsHandled = 0;
    const pthread_t reader = pthread_self();
    std::atomic<bool> returned{false};
    std::thread storm([&] {
        while (!returned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!returned) pthread_kill(reader, SIGUSR1);
        }
    });
    const auto start = Clock::now();
    const bool read = device.read();
    const auto took = Clock::now() - start;
    returned = true;
    storm.join();
    std::fflush(stdout);
    const int handled = signalsHandled.load();
    std::fprintf(stderr, "signal_storm: %s, the read returned %s after %ld ms, %d signals handled\n", what,
                 read ? "true" : "false",
                 static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()), handled);
    if (read) std::fprintf(stderr, "signal_storm: the read succeeded from a device that never answers\n");
    return Storm{read, handled, took};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: signal_storm RECORD_FILE\n");
        return 2;
    }
    const char* recordPath = argv[1];
    std::string node;
    if (!await([&] { return !(node = findNode()).empty(); })) {
        std::fprintf(stderr, "signal_storm: no hidraw node of the device appeared\n");
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: each signal makes an interruptible wait fail with EINTR
    sigaction(SIGUSR1, &action, nullptr);

    PelmDevice device;
    device.connect();
    std::fflush(stdout);
    if (!device.isConnected()) {
        std::fprintf(stderr, "signal_storm: the library did not connect\n");
        return 1;
    }

    // A storm against the wait for the device's answer alone: uhid ends it with EIO at the first
    // signal, so each request fails at once.
    if (stormRead(device, "alone").read) return 1;

    // The request in flight that holds uhid's report lock: never interrupted, made again as
    // each times out, until the process ends.
    const int holderFd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (holderFd < 0) {
        std::fprintf(stderr, "signal_storm: cannot open %s\n", node.c_str());
        return 1;
    }
    std::thread holder([holderFd] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        for (;;) {
            unsigned char report[kReportLength] = {0x10};
            ioctl(holderFd, HIDIOCGINPUT(kReportLength), report);
        }
    });
    holder.detach();
    // The device has seen the first read's request for 0x10, then the holder's.
    if (!await([&] { return recordCount(recordPath, "unanswered 0 10") == 2; })) {
        std::fprintf(stderr, "signal_storm: the device never saw the holding request\n");
        return 1;
    }

    const Storm storm = stormRead(device, "behind a held lock");
    int status = storm.read ? 1 : 0;
    constexpr int kAttempts = hidraw::kInterruptRetries + 1;
    const int handled = storm.handled;
    const auto took = storm.took;
    if (handled < 2 * kAttempts) {
        std::fprintf(stderr, "signal_storm: fewer than %d interruptions: the requests gave up early\n", 2 * kAttempts);
        status = 1;
    }
    if (took > 2 * kAttempts * kRequestTimeout) {
        std::fprintf(stderr, "signal_storm: longer than two requests' bound of %d x 5 s\n", kAttempts);
        status = 1;
    }
    // Closing a hidraw descriptor waits for the request in flight (each holds a lock that the
    // release takes), so the process ends here, which stops the holder first.
    std::fflush(stderr);
    std::_Exit(status);
}
