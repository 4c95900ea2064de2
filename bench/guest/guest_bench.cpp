// SPDX-License-Identifier: Apache-2.0
// The library over hidraw against the bare system calls and against hidapi, in the VM test's guest
// against virtual devices on uhid (this machine's kernel has no uhid).
//
//   guest_bench transfers   PelmDevice::read and write_config against the same transfers made
//                           bare and through hidapi, on the one matching device present
//   guest_bench reads       the read figures alone, in fewer calls: for a device that takes
//                           milliseconds to answer (the gadget layer's, answering after 1 ms)
//   guest_bench init N      init (discovery, open, caps) against hid_enumerate + hid_open_path,
//                           with N interfaces present of which one matches
//
// Figures go to stderr; the transfer figures come with lines that help read them: the bare forms
// against each other (the noise between two medians of the same system calls) and the bare calls
// with the library's own extras added. The library prints on every transfer: stdout goes to /dev/null.
// Exits 1 when a transfer fails or the devices present are not what the figure says.
#include <hidapi/hidapi.h>
#include <jni.h>
#include <linux/hidraw.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_timing.h"
#include "call_output.h"
#include "device_instance.h"
#include "pelm_device.h"
#include "sys_PelmDevice.h"

namespace {

#ifndef HIDIOCGINPUT
#define HIDIOCGINPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0A, len)
#endif

constexpr std::size_t kReportLength = 64;  // what the virtual device declares, with the ID byte
// Many short rounds: a transfer's time in the guest swings with how the two virtual CPUs are
// scheduled, and short rounds taken in turn share those swings more evenly than long ones.
constexpr int kRounds = 41;

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "guest_bench: %s\n", message.c_str());
    std::exit(1);
}

// Every failed transfer inside a timed loop lands here; the run then fails after the figures.
long failedTransfers = 0;

struct Node {
    unsigned long number;
    std::string path;
    bool matches;
};

// The hidraw nodes present, in node order, and which of them is the measurement device.
std::vector<Node> hidrawNodes() {
    std::vector<Node> nodes;
    DIR* dir = opendir("/sys/class/hidraw");
    if (dir == nullptr) die(std::string("no /sys/class/hidraw: ") + std::strerror(errno));
    while (const dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "hidraw", 6) != 0) continue;
        Node node{std::strtoul(entry->d_name + 6, nullptr, 10), std::string("/dev/") + entry->d_name, false};
        const int fd = open(node.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) die("cannot open " + node.path + ": " + std::strerror(errno));
        hidraw_devinfo info{};
        if (ioctl(fd, HIDIOCGRAWINFO, &info) != 0) die("HIDIOCGRAWINFO on " + node.path + ": " + std::strerror(errno));
        close(fd);
        node.matches = static_cast<std::uint16_t>(info.vendor) == PelmDevice::kVendorId &&
                       static_cast<std::uint16_t>(info.product) == PelmDevice::kProductId;
        nodes.push_back(node);
    }
    closedir(dir);
    std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.number < b.number; });
    return nodes;
}

// The one matching node, and its place in node order (1 is first).
std::pair<std::string, std::size_t> onlyMatch(const std::vector<Node>& nodes) {
    std::string path;
    std::size_t position = 0;
    int matches = 0;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!nodes[i].matches) continue;
        ++matches;
        path = nodes[i].path;
        position = i + 1;
    }
    if (matches != 1) die("expected one matching device, found " + std::to_string(matches));
    return {path, position};
}

// Rounds of each function in turn, after one warm-up round of each, so that all of them see the
// same noise; a median and spread for each. Each round starts with the next function, so that
// none always runs first or always after the same one.
std::vector<Timing> measureInterleaved(const std::vector<std::function<void()>>& functions, int rounds, long calls) {
    for (const auto& f : functions) timeRound(f, calls);
    const std::size_t n = functions.size();
    std::vector<std::vector<double>> times(n);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (static_cast<std::size_t>(round) + k) % n;
            times[i].push_back(timeRound(functions[i], calls));
        }
    }
    std::vector<Timing> timings;
    for (auto& t : times) timings.push_back(summarise(t));
    return timings;
}

void count(bool ok) {
    if (!ok) ++failedTransfers;
}

// Where an allocation goes so that the compiler cannot leave it out.
unsigned char* volatile allocationSink = nullptr;

void printCost(const std::string& what, const Timing& t) {
    std::fprintf(stderr, "  %s: %.1f ns [%.1f..%.1f]\n", what.c_str(), t.median, t.low, t.high);
}

// What the library does per call that the bare calls do not, each timed alone in the guest.
void libraryExtras() {
    const Timing writeLine =
        measure([] { std::printf("write ok %d bytes\n", static_cast<int>(kReportLength)); }, 15, 20000);
    const Timing readLines = measure(
        [] {
            std::printf("read |part 1");
            std::printf("|part 2.  success\n");
        },
        15, 20000);
    const Timing objectAllocation = measure(
        [] {
            allocationSink = new (std::nothrow) unsigned char[sizeof(PelmDevice)]();
            delete[] allocationSink;
        },
        15, 200);
    std::fprintf(stderr, "what the library does beyond the system calls, timed alone:\n");
    printCost("write_config: its printf to /dev/null", writeLine);
    printCost("read: its two printf to /dev/null", readLines);
    printCost("init: the zeroed " + std::to_string(sizeof(PelmDevice)) + "-byte device object, new and delete",
              objectAllocation);
}

// PelmDevice::read against two bare HIDIOCGINPUT and two hid_get_input_report, callsPerRound
// reads of each a round.
void readFigures(PelmDevice& library, int bare, hid_device* hidapi, long callsPerRound) {
    // Both input reports, as read() asks for them: the ID in the first byte, 64 bytes each.
    unsigned char reports[2][kReportLength];
    auto bareRead = [&] {
        reports[0][0] = PelmDevice::kFirstValueReportId;
        count(ioctl(bare, HIDIOCGINPUT(kReportLength), reports[0]) == static_cast<int>(kReportLength));
        reports[1][0] = PelmDevice::kSecondValueReportId;
        count(ioctl(bare, HIDIOCGINPUT(kReportLength), reports[1]) == static_cast<int>(kReportLength));
    };
    auto hidapiRead = [&] {
        reports[0][0] = PelmDevice::kFirstValueReportId;
        count(hid_get_input_report(hidapi, reports[0], kReportLength) == static_cast<int>(kReportLength));
        reports[1][0] = PelmDevice::kSecondValueReportId;
        count(hid_get_input_report(hidapi, reports[1], kReportLength) == static_cast<int>(kReportLength));
    };
    auto libraryRead = [&] { count(library.read()); };
    // The bare calls with the library's lines added: what is left of the difference is not theirs.
    auto bareReadPrinting = [&] {
        bareRead();
        std::printf("read |part 1");
        std::printf("|part 2.  success\n");
    };

    // Besides the figures: the two bare forms against each other, which do the same system calls
    // (how far apart noise alone puts two medians), and the bare calls plus the library's extras.
    const std::vector<Timing> reads =
        measureInterleaved({libraryRead, bareRead, hidapiRead, bareReadPrinting}, kRounds, callsPerRound);
    printRatio("P1 read over bare HIDIOCGINPUT x2", reads[0].median / reads[1].median, "PelmDevice::read", reads[0],
               "2 ioctls", reads[1], 1.05);
    printRatio("P1 read over hidapi", reads[0].median / reads[2].median, "PelmDevice::read", reads[0],
               "2 hid_get_input_report", reads[2], 1.0);
    printRatio("  noise: 2 ioctls over 2 hid_get_input_report", reads[1].median / reads[2].median, "2 ioctls", reads[1],
               "2 hid_get_input_report", reads[2], 0);
    printRatio("  2 ioctls and the library's 2 printf over 2 ioctls", reads[3].median / reads[1].median,
               "ioctls+printf", reads[3], "2 ioctls", reads[1], 0);
}

// The library, a bare descriptor and hidapi, each connected to the one matching device.
struct Connections {
    PelmDevice library;
    int bare = -1;
    hid_device* hidapi = nullptr;

    Connections() {
        const std::string path = onlyMatch(hidrawNodes()).first;
        library.connect();
        if (!library.isConnected() || library.inputLength() != static_cast<std::int32_t>(kReportLength))
            die("the library did not connect to " + path + " with 64-byte reports");
        bare = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (bare < 0) die("cannot open " + path + ": " + std::strerror(errno));
        if (hid_init() != 0) die("hid_init failed");
        hidapi = hid_open_path(path.c_str());
        if (hidapi == nullptr) die("hid_open_path(" + path + ") failed");
    }
    ~Connections() {
        hid_close(hidapi);
        hid_exit();
        close(bare);
    }
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;
};

int reads() {
    Connections connections;
    readFigures(connections.library, connections.bare, connections.hidapi, 6);
    return 0;
}

int transfers() {
    Connections connections;
    PelmDevice& library = connections.library;
    const int bare = connections.bare;
    hid_device* hidapi = connections.hidapi;
    readFigures(library, bare, hidapi, 25);

    // write_config(5, 2.5f) as the device receives it: 'S', the selector, the float big-endian.
    unsigned char command[kReportLength] = {PelmDevice::kConfigReportId, 5, 0x40, 0x20, 0x00, 0x00};
    auto bareWrite = [&] { count(write(bare, command, kReportLength) == static_cast<ssize_t>(kReportLength)); };
    auto hidapiWrite = [&] { count(hid_write(hidapi, command, kReportLength) == static_cast<int>(kReportLength)); };
    // As the export does it: the command, then its line flushed; the baseline does the same work.
    auto libraryWrite = [&] {
        count(library.write_config(5, 2.5f));
        finishCallOutput(nullptr);
    };
    auto bareWritePrinting = [&] {
        bareWrite();
        std::printf("write ok %d bytes\n", static_cast<int>(kReportLength));
        std::fflush(stdout);
    };

    const std::vector<Timing> writes =
        measureInterleaved({libraryWrite, bareWrite, hidapiWrite, bareWritePrinting}, kRounds, 500);
    printRatio("P1 write_config over bare write, its line and the flush", writes[0].median / writes[3].median,
               "write_config", writes[0], "write+line+flush", writes[3], 1.05);
    printRatio("P1 write_config over hidapi", writes[0].median / writes[2].median, "write_config", writes[0],
               "hid_write", writes[2], 1.0);
    printRatio("  noise: write over hid_write", writes[1].median / writes[2].median, "write", writes[1], "hid_write",
               writes[2], 0);
    printRatio("  write, the library's line and the flush over write", writes[3].median / writes[1].median,
               "write+line+flush", writes[3], "write", writes[1], 0);

    libraryExtras();
    return 0;
}

int init(int interfaces) {
    const std::vector<Node> nodes = hidrawNodes();
    if (nodes.size() != static_cast<std::size_t>(interfaces))
        die("expected " + std::to_string(interfaces) + " hidraw nodes, found " + std::to_string(nodes.size()));
    const std::size_t position = onlyMatch(nodes).second;
    if (hid_init() != 0) die("hid_init failed");

    // As Java calls it: the earlier device object goes, a new one finds and opens the device.
    auto libraryInit = [] { count(Java_sys_PelmDevice_init(nullptr, nullptr) == JNI_TRUE); };
    auto hidapiInit = [] {
        hid_device_info* found = hid_enumerate(PelmDevice::kVendorId, PelmDevice::kProductId);
        hid_device* device = found != nullptr ? hid_open_path(found->path) : nullptr;
        count(device != nullptr);
        if (device != nullptr) hid_close(device);
        hid_free_enumeration(found);
    };
    // Each call closes the device once and opens it once: hidapi its own open, the library the
    // connection of the call before.
    Timing library, hidapi;
    measurePair(libraryInit, hidapiInit, kRounds, 5, library, hidapi);
    device_instance::forget();
    const std::string figure = "P3 init, " + std::to_string(interfaces) + " interface(s), the match " +
                               (position == nodes.size() ? std::string("last") : "number " + std::to_string(position));
    printRatio(figure + ", over hidapi", library.median / hidapi.median, "init", library, "hid_enumerate+hid_open_path",
               hidapi, 1.0);
    hid_exit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 2;
    if (argc == 2 && std::strcmp(argv[1], "transfers") == 0) {
        status = transfers();
    } else if (argc == 2 && std::strcmp(argv[1], "reads") == 0) {
        status = reads();
    } else if (argc == 3 && std::strcmp(argv[1], "init") == 0) {
        status = init(std::atoi(argv[2]));  // NOLINT(cert-err34-c): the benchmark's own command line
    } else {
        std::fprintf(stderr, "usage: guest_bench transfers | guest_bench reads | guest_bench init INTERFACES\n");
        return 2;
    }
    // The library's lines are still in stdout's buffer; they are not the figures.
    std::fflush(stdout);
    if (failedTransfers != 0) {
        std::fprintf(stderr, "guest_bench: %ld transfer(s) failed while timing: the figures above do not count\n",
                     failedTransfers);
        return 1;
    }
    return status;
}
