// SPDX-License-Identifier: Apache-2.0
// Discovery over many simulated interfaces, and what the library's printing costs per call.
#include <jni.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "bench_timing.h"
#include "device_instance.h"
#include "pelm_device.h"
#include "sim_platform.h"
#include "sys_PelmDevice.h"
#include "test_heap.h"

namespace {

// Times Java_sys_PelmDevice_init over simulated interface lists of growing size, then write_config
// with standard output sent to three different places. Each part starts with present(), which
// rebuilds the simulated machine and drops the earlier device object. main keeps a duplicate of
// the real standard output and switches to /dev/null before anything runs, so lines printed by the
// library do not mix with the figures, which go to stderr.
JNIEnv* const env = nullptr;
const jclass cls = nullptr;

// N interfaces present, the device enumerated last.
void present(int interfaces) {
    device_instance::forget();
    sim::reset();
    sim::setRecording(false);
    // Adds one interface fewer than asked, leaving room for the device: 10 gives nine others with
    // product ids 0 to 8, and 1 gives none.
    for (int i = 0; i + 1 < interfaces; ++i) {
        sim::Device other;
        other.path = "sim/other" + std::to_string(i);
        other.vendorId = 0x845E;
        other.productId = static_cast<std::uint16_t>(i);
        sim::plug(other);
    }
    sim::Device device;
    device.path = "sim/pelm";
    sim::plug(device);
}

void reconnect() { Java_sys_PelmDevice_init(env, cls); }

Timing perInterface(Timing t, int interfaces) {
    t.median /= interfaces;
    t.low /= interfaces;
    t.high /= interfaces;
    return t;
}

void discoveryFigures() {
    const int sizes[] = {1, 10, 100, 1000};
    Timing timings[4];
    for (int i = 0; i < 4; ++i) {
        present(sizes[i]);
        // Larger lists get fewer calls, so rounds stay comparable in length: 20005, 2005, 205 and
        // 25 calls for the four sizes.
        const long calls = 20000 / sizes[i] + 5;
        const long blocksBefore = test_heap::liveArrays();
        test_heap::resetPeak();
        timings[i] = measure(reconnect, 9, calls);
        std::fprintf(stderr,
                     "P3 init over %4d interfaces: %.1f ns per init, %.1f ns per interface; peak open "
                     "handles %d, peak detail blocks %ld\n",
                     sizes[i], timings[i].median, timings[i].median / sizes[i], sim::peakOpenHandles(),
                     test_heap::peakArrays() - blocksBefore);
    }
    // A scan whose cost grows linearly keeps this ratio near 1; a quadratic one would push it
    // towards 100.
    const Timing at1000 = perInterface(timings[3], 1000), at10 = perInterface(timings[1], 10);
    printRatio("P3 discovery cost per interface, N=1000 over N=10", at1000.median / at10.median, "N=1000", at1000,
               "N=10", at10, 1.2);
}

// Standard output switched to another file underneath the C library's buffer.
void stdoutTo(int fd) {
    // Text still in the buffer must leave through the old descriptor, or it would land in the new
    // destination and be counted there.
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
}

void printing(int saved, int devNull) {
    present(1);
    reconnect();
    char fileName[] = "/tmp/iopelm-bench-XXXXXX";
    const int file = mkstemp(fileName);
    // The open descriptor keeps the file usable once its name is gone, so nothing stays behind in
    // /tmp.
    unlink(fileName);
    int pipeEnds[2];
    if (file < 0 || pipe(pipeEnds) != 0) {
        std::perror("printing benchmark");
        return;
    }
    // A pipe holds a limited amount, so without a reader the timed writes would block once it
    // filled.
    std::thread drain([&] {
        char chunk[65536];
        while (read(pipeEnds[0], chunk, sizeof(chunk)) > 0) {
        }
    });
    auto command = [] { Java_sys_PelmDevice_write_1config(env, cls, 5, 2.5f); };
    stdoutTo(devNull);
    const Timing toNull = measure(command, 9, 200000);
    stdoutTo(file);
    const Timing toFile = measure(command, 9, 200000);
    stdoutTo(pipeEnds[1]);
    const Timing toPipe = measure(command, 9, 200000);
    // This flushes the last lines into the pipe while drain still reads, and takes descriptor 1
    // off the write end. The close below drops the other copy; only then does read return 0 and
    // join finish.
    stdoutTo(saved);
    close(pipeEnds[1]);
    drain.join();
    std::fprintf(stderr,
                 "printing: write_config %.1f ns with stdout to /dev/null, %.1f ns to a file (+%.1f), %.1f ns "
                 "to a pipe (+%.1f)\n",
                 toNull.median, toFile.median, toFile.median - toNull.median, toPipe.median,
                 toPipe.median - toNull.median);
}

}  // namespace

int main() {
    const int saved = dup(STDOUT_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    if (saved < 0 || devNull < 0) {
        std::perror("benchmark standard output");
        return 1;
    }
    stdoutTo(devNull);
    discoveryFigures();
    printing(saved, devNull);
    return 0;
}
