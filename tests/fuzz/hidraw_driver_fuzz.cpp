// SPDX-License-Identifier: Apache-2.0
// Fuzzes the shipped Linux library as a whole: the exports, the driver and the hidraw backend, in
// a sequence of calls the fuzzer chooses (init, readValues, write_config, write_calibration, wink,
// unplugging and plugging a node, unloading), with the device's side chosen by the fuzzer too.
// Every system call the backend makes on a device node is answered here, through the linker's
// --wrap: open, HIDIOCGRAWINFO (the ids), HIDIOCGRDESCSIZE and HIDIOCGRDESC (a descriptor of the
// unit tests', one descriptor_generator.h built, or altered, or the fuzzer's own), HIDIOCGINPUT (a
// whole report, a short one, one with another ID, an errno) and write (whole, short, an errno),
// each possibly after a burst of EINTR, or the device unplugged (ENODEV from then on). sysfs is a
// temporary tree of hidrawN entries, under TMPDIR.
//
// After every call, against a model of its own, it checks:
// - what every accessor returns: each report as the last good answer for it left it (right ID,
//   right length: the length the descriptor was made to have, or the parser's for bytes of
//   unknown making), a failed request leaving its half as it was, so never a mix of two answers;
// - the bytes printed on standard output by the end of the call: exactly the documented line,
//   with the model's lengths, counts and error code;
// - the call's result, and the bytes of each command sent;
// - the descriptors open on device nodes: exactly the connection's, opened close-on-exec, none
//   left once the device object is replaced or forgotten, and no request on any other descriptor.
// How often the backend retries an interrupted call is its own choice: the model takes the answer
// of the backend's last attempt as the request's.
#include <jni.h>
#include <linux/hidraw.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "descriptor_cases.h"
#include "descriptor_generator.h"
#include "device_instance.h"
#include "fuzz_support.h"
#include "hidraw_internal.h"
#include "report_descriptor.h"
#include "sys_PelmDevice.h"

#ifndef HIDIOCGINPUT
#define HIDIOCGINPUT(len) _IOC(_IOC_WRITE | _IOC_READ, 'H', 0x0A, len)
#endif

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_close(int fd);
ssize_t __real_write(int fd, const void* buffer, size_t count);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain);
}

namespace {

using fuzz_support::check;
using fuzz_support::Input;
using Bytes = std::vector<std::uint8_t>;

JNIEnv* const env = nullptr;
const jclass cls = nullptr;

constexpr std::uint16_t kVendor = 0x10C4;
constexpr std::uint16_t kProduct = 0x81B8;
constexpr std::uint8_t kIds[2] = {0x10, 0x12};
// HIDIOCGINPUT carries the length in its 14-bit size field.
constexpr int kLongestRequest = _IOC_SIZEMASK;

// ---------------------------------------------------------------------------------------------
// The device's answers.

enum class Kind { Ok, Errno, Short, Long, WrongId, ShortWrongId, Unplug, OddSize };

struct Answer {
    int interrupts = 0;  // attempts answered EINTR before this answer
    Kind kind = Kind::Ok;
    int error = 0;
    std::uint32_t value = 0;  // the payload's pattern, a short length, the bytes too many, another ID or an odd size
};

enum class Call { Open, Info, DescriptorSize, Descriptor, Report, Write };

const int kOpenErrors[] = {EACCES, ENOENT, EBUSY, ENXIO, ENODEV, EPERM, EMFILE};
const int kIoctlErrors[] = {EIO, ENODEV, EPIPE, ETIMEDOUT, EPROTO, EAGAIN, ENOMEM, EOVERFLOW, EINVAL, ESHUTDOWN};
const int kWriteErrors[] = {EIO, ENODEV, EPIPE, ETIMEDOUT, ENOSPC, EAGAIN, EINVAL, ESHUTDOWN};

template <std::size_t N>
int pick(Input& in, const int (&errors)[N]) {
    return errors[in.byte() % N];
}

// One byte picks the answer, most often the right one; its top bit puts a burst of EINTR first.
Answer readAnswer(Input& in, Call call) {
    const std::uint8_t k = in.byte();
    Answer a;
    if (k & 0x80) a.interrupts = 1 + in.byte();
    const unsigned choice = k & 0x7Fu;
    switch (call) {
    case Call::Report:
        switch (choice % 16) {
        case 8:
        case 9:
            a.kind = Kind::Short;
            a.value = in.u16();
            break;
        case 10:
        case 11:
            a.kind = Kind::WrongId;
            a.value = in.byte();
            break;
        case 12:
            a.kind = Kind::Errno;
            a.error = pick(in, kIoctlErrors);
            break;
        case 13: a.kind = Kind::Unplug; break;
        case 14:
            a.kind = Kind::ShortWrongId;
            a.value = in.u16();
            break;
        case 15:
            a.kind = Kind::Long;
            a.value = in.byte();
            break;
        default: a.value = in.byte(); break;
        }
        break;
    case Call::Write:
        switch (choice % 8) {
        case 5:
            a.kind = Kind::Short;
            a.value = in.u16();
            break;
        case 6:
            a.kind = Kind::Errno;
            a.error = pick(in, kWriteErrors);
            break;
        case 7: a.kind = Kind::Unplug; break;
        default: break;
        }
        break;
    default:
        switch (choice % 8) {
        case 5:
            if (call == Call::DescriptorSize) {
                a.kind = Kind::OddSize;
                a.value = in.byte();
            }
            break;
        case 6:
            a.kind = Kind::Errno;
            a.error = call == Call::Open ? pick(in, kOpenErrors) : pick(in, kIoctlErrors);
            break;
        case 7: a.kind = Kind::Unplug; break;
        default: break;
        }
        break;
    }
    return a;
}

// What the backend got from one request: the answer of its last attempt.
struct Seen {
    int requests = 0;  // more than one is a request made again
    int result = 0;    // the return value, -1 with error
    int error = 0;
    int fd = -1;
};

// ---------------------------------------------------------------------------------------------
// The world: hidraw nodes under a temporary root.

constexpr int kNodes = 4;
// Listed by number, so 10 comes last although it sorts first as text.
const int kNodeNumbers[kNodes] = {10, 0, 7, 2};

struct Node {
    int number = 0;
    bool present = false;
    std::string devPath, sysPath;
    std::uint16_t vendor = kVendor, product = kProduct;
    Bytes descriptor;
    // The report lengths the descriptor makes, where they are known from how it was made (a
    // descriptor that does not parse makes none).
    bool lengthsKnown = false;
    int inputLength = 0, outputLength = 0;

    // The answers of the init under way and what the backend saw of them.
    Answer open[2], info, size, descriptorAnswer;
    Seen opened[2], infoSeen, sizeSeen, descriptorSeen;
    int opens = 0;
    int sizeGiven = 0;            // the size HIDIOCGRDESCSIZE answered
    std::uint32_t sizeAsked = 0;  // the size HIDIOCGRDESC was asked for
};

// A report request or a command as the backend made it.
struct Transfer {
    Seen seen;
    std::uint32_t length = 0;  // asked for (a report) or sent (a command)
    std::uint8_t askedId = 0;
    Bytes bytes;  // the answer written into the buffer, or the command sent
    Answer answer;
};

struct OpenFd {
    int node;
    int generation;
    bool dead;  // its device was unplugged
};

struct RetryKey {
    Call call;
    std::intptr_t a, b, c;
    bool operator==(const RetryKey& o) const { return call == o.call && a == o.a && b == o.b && c == o.c; }
};

struct World {
    std::string root;
    Node nodes[kNodes];
    std::map<int, OpenFd> fds;
    int generation = 0;
    std::uint32_t answersGiven = 0;

    // Queued answers for the call under way.
    std::vector<Answer> reportAnswers, writeAnswers;
    std::vector<Transfer> reports, writes;

    // The request an EINTR answer left pending: a call of the same key is its retry.
    bool pending = false;
    RetryKey pendingKey{};
    int pendingLeft = 0;

    int strayCalls = 0;  // requests on descriptors that are not a device node's, or unknown requests
    int sleeps = 0;
    bool oddSleep = false;
    bool sleepsShortened = false;
};

World world;

void makeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        std::perror(path.c_str());
        std::abort();
    }
}

void setPresent(Node& node, bool present) {
    if (node.present == present) return;
    if (present)
        makeDirectory(node.sysPath);
    else if (rmdir(node.sysPath.c_str()) != 0)
        std::abort();
    node.present = present;
}

void removeRoot() {
    for (Node& node : world.nodes) setPresent(node, false);
    for (const char* name : {"sys/class/hidraw/hidraw01", "sys/class/hidraw/hidrawx", "sys/class/hidraw/hidraw",
                             "sys/class/hidraw", "sys/class", "sys", ""})
        rmdir((world.root + name).c_str());
}

void makeRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/iopelm-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    world.root = std::string(name.data()) + "/";
    makeDirectory(world.root + "sys");
    makeDirectory(world.root + "sys/class");
    makeDirectory(world.root + "sys/class/hidraw");
    // Names that are not kernel hidraw nodes: never listed.
    for (const char* decoy : {"hidraw01", "hidrawx", "hidraw"}) makeDirectory(world.root + "sys/class/hidraw/" + decoy);
    for (int i = 0; i < kNodes; ++i) {
        Node& node = world.nodes[i];
        node.number = kNodeNumbers[i];
        node.devPath = world.root + "dev/hidraw" + std::to_string(node.number);
        node.sysPath = world.root + "sys/class/hidraw/hidraw" + std::to_string(node.number);
    }
    hidraw::setSystemRootForTests(world.root);
    std::atexit(removeRoot);
}

// The nodes in the order the backend must list them.
std::vector<int> listingOrder() {
    std::vector<int> order;
    for (int i = 0; i < kNodes; ++i)
        if (world.nodes[i].present) order.push_back(i);
    std::sort(order.begin(), order.end(), [](int a, int b) { return world.nodes[a].number < world.nodes[b].number; });
    return order;
}

void unplug(int index) {
    setPresent(world.nodes[index], false);
    for (auto& entry : world.fds)
        if (entry.second.node == index) entry.second.dead = true;
}

// The payload of the n-th answer: no two answers alike, so that a mix of two shows.
std::uint8_t payloadByte(std::uint32_t pattern, std::uint32_t serial, std::size_t i) {
    std::uint32_t x = pattern * 0x01000193u ^ serial * 0x9E3779B1u ^ static_cast<std::uint32_t>(i) * 0x85EBCA6Bu;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    return static_cast<std::uint8_t>(x >> 24);
}

bool isNewRequest(const RetryKey& key) { return !(world.pending && world.pendingKey == key); }

// Starts or continues a request; false (to be answered EINTR) while its burst lasts. A request
// on a dead node gets no burst: it fails at once.
bool attempt(const RetryKey& key, const Answer& answer, Seen& seen, int fd, bool dead) {
    if (isNewRequest(key)) {
        ++seen.requests;
        world.pending = true;
        world.pendingKey = key;
        world.pendingLeft = dead ? 0 : answer.interrupts;
    }
    seen.fd = fd;
    if (world.pendingLeft > 0) {
        --world.pendingLeft;
        return false;
    }
    world.pending = false;
    return true;
}

int answered(Seen& seen, int result, int error) {
    seen.result = result;
    seen.error = result < 0 ? error : 0;
    if (result < 0) errno = error;
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The wrapped system calls. Anything not on a device node goes to the real call.

extern "C" int __wrap_open(const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (path == nullptr || world.root.empty() || std::strncmp(path, world.root.c_str(), world.root.size()) != 0)
        return __real_open(path, flags, mode);
    int index = -1;
    for (int i = 0; i < kNodes; ++i)
        if (world.nodes[i].devPath == path) index = i;
    if (index < 0) {
        ++world.strayCalls;
        errno = ENOENT;
        return -1;
    }
    Node& node = world.nodes[index];
    const RetryKey key{Call::Open, index, flags, world.generation};
    // A third open of one node in one init is counted on the second's record.
    const int which = std::min(isNewRequest(key) ? node.opens++ : node.opens - 1, 1);
    Seen& seen = node.opened[which];
    const Answer& answer = node.open[which];
    check((flags & O_ACCMODE) == O_RDWR && (flags & O_CLOEXEC) != 0,
          "a device node is opened for reading and writing, close-on-exec");
    if (!attempt(key, answer, seen, -1, !node.present)) return answered(seen, -1, EINTR);
    if (!node.present) return answered(seen, -1, ENOENT);
    switch (answer.kind) {
    case Kind::Errno: return answered(seen, -1, answer.error);
    case Kind::Unplug: unplug(index); return answered(seen, -1, ENOENT);
    default: break;
    }
    const int fd = __real_open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) std::abort();
    world.fds[fd] = OpenFd{index, world.generation, false};
    seen.fd = fd;
    return answered(seen, fd, 0);
}

extern "C" int __wrap_close(int fd) {
    world.fds.erase(fd);
    return __real_close(fd);
}

namespace {

int answerReport(int fd, int index, bool dead, unsigned long request, void* argument) {
    const std::uint32_t length = _IOC_SIZE(request);
    const RetryKey key{Call::Report, fd, static_cast<std::intptr_t>(request),
                       reinterpret_cast<std::intptr_t>(argument)};
    if (isNewRequest(key)) {
        Transfer transfer;
        transfer.length = length;
        transfer.askedId = length > 0 ? static_cast<std::uint8_t>(*static_cast<std::uint8_t*>(argument)) : 0;
        if (world.reports.size() < world.reportAnswers.size())
            transfer.answer = world.reportAnswers[world.reports.size()];
        world.reports.push_back(transfer);
    }
    Transfer& transfer = world.reports.back();
    const Answer answer = transfer.answer;
    if (!attempt(key, answer, transfer.seen, fd, dead)) return answered(transfer.seen, -1, EINTR);
    if (dead) return answered(transfer.seen, -1, ENODEV);
    auto* buffer = static_cast<std::uint8_t*>(argument);
    const std::uint32_t serial = ++world.answersGiven;
    std::uint8_t id = transfer.askedId;
    std::uint32_t count = length;
    // A longer answer than asked for: the buffer takes what fits, the count says what came.
    int result = -1;
    switch (answer.kind) {
    case Kind::Errno: return answered(transfer.seen, -1, answer.error);
    case Kind::Unplug: unplug(index); return answered(transfer.seen, -1, ENODEV);
    case Kind::Short: count = length == 0 ? 0 : answer.value % length; break;
    case Kind::Long: result = static_cast<int>(length + 1 + answer.value % 64); break;
    case Kind::WrongId:
    case Kind::ShortWrongId:
        // 0x10 and 0x12 trade places; an ID asked for is never given back.
        id = static_cast<std::uint8_t>(answer.value) == id ? static_cast<std::uint8_t>(id ^ 0x02)
                                                           : static_cast<std::uint8_t>(answer.value);
        if (answer.kind == Kind::ShortWrongId) count = length == 0 ? 0 : answer.value % length;
        break;
    default: break;
    }
    transfer.bytes.assign(count, 0);
    for (std::uint32_t i = 0; i < count; ++i) transfer.bytes[i] = i == 0 ? id : payloadByte(answer.value, serial, i);
    if (count > 0) std::memcpy(buffer, transfer.bytes.data(), count);
    return answered(transfer.seen, result >= 0 ? result : static_cast<int>(count), 0);
}

int answerNodeIoctl(int fd, int index, bool dead, unsigned long request, void* argument) {
    Node& node = world.nodes[index];
    Seen* seen;
    const Answer* answer;
    if (request == HIDIOCGRAWINFO) {
        seen = &node.infoSeen;
        answer = &node.info;
    } else if (request == HIDIOCGRDESCSIZE) {
        seen = &node.sizeSeen;
        answer = &node.size;
    } else {
        seen = &node.descriptorSeen;
        answer = &node.descriptorAnswer;
    }
    const RetryKey key{Call::Info, fd, static_cast<std::intptr_t>(request), world.generation};
    if (request == HIDIOCGRDESC) node.sizeAsked = static_cast<const hidraw_report_descriptor*>(argument)->size;
    if (!attempt(key, *answer, *seen, fd, dead)) return answered(*seen, -1, EINTR);
    if (dead) return answered(*seen, -1, ENODEV);
    if (answer->kind == Kind::Errno) return answered(*seen, -1, answer->error);
    if (answer->kind == Kind::Unplug) {
        unplug(index);
        return answered(*seen, -1, ENODEV);
    }
    if (request == HIDIOCGRAWINFO) {
        hidraw_devinfo info{};
        info.bustype = 3;  // BUS_USB
        info.vendor = static_cast<__s16>(node.vendor);
        info.product = static_cast<__s16>(node.product);
        std::memcpy(argument, &info, sizeof(info));
    } else if (request == HIDIOCGRDESCSIZE) {
        const int real = static_cast<int>(node.descriptor.size());
        const int odd[] = {-1,       INT_MIN,  0,       HID_MAX_DESCRIPTOR_SIZE, HID_MAX_DESCRIPTOR_SIZE + 1, INT_MAX,
                           real - 1, real + 1, 2 * real};
        node.sizeGiven = answer->kind == Kind::OddSize ? odd[answer->value % (sizeof(odd) / sizeof(odd[0]))] : real;
        std::memcpy(argument, &node.sizeGiven, sizeof(int));
    } else {
        auto* descriptor = static_cast<hidraw_report_descriptor*>(argument);
        // As the kernel: a size it cannot hold is refused, and it copies no more than it has.
        if (descriptor->size > HID_MAX_DESCRIPTOR_SIZE - 1) return answered(*seen, -1, EINVAL);
        const std::size_t copied = std::min<std::size_t>(descriptor->size, node.descriptor.size());
        if (copied > 0) std::memcpy(descriptor->value, node.descriptor.data(), copied);
    }
    return answered(*seen, 0, 0);
}

}  // namespace

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    const auto it = world.fds.find(fd);
    if (it == world.fds.end()) {
        ++world.strayCalls;
        return __real_ioctl(fd, request, argument);
    }
    const int index = it->second.node;
    const bool dead = it->second.dead || it->second.generation != world.generation;
    if ((request & ~(static_cast<unsigned long>(_IOC_SIZEMASK) << _IOC_SIZESHIFT)) == HIDIOCGINPUT(0))
        return answerReport(fd, index, dead, request, argument);
    if (request == HIDIOCGRAWINFO || request == HIDIOCGRDESCSIZE || request == HIDIOCGRDESC)
        return answerNodeIoctl(fd, index, dead, request, argument);
    ++world.strayCalls;
    errno = ENOTTY;
    return -1;
}

extern "C" ssize_t __wrap_write(int fd, const void* buffer, size_t count) {
    const auto it = world.fds.find(fd);
    if (it == world.fds.end()) return __real_write(fd, buffer, count);
    const RetryKey key{Call::Write, fd, reinterpret_cast<std::intptr_t>(buffer), static_cast<std::intptr_t>(count)};
    if (isNewRequest(key)) {
        Transfer transfer;
        transfer.length = static_cast<std::uint32_t>(count);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        transfer.bytes.assign(bytes, bytes + count);
        if (world.writes.size() < world.writeAnswers.size()) transfer.answer = world.writeAnswers[world.writes.size()];
        world.writes.push_back(transfer);
    }
    Transfer& transfer = world.writes.back();
    const Answer answer = transfer.answer;
    if (!attempt(key, answer, transfer.seen, fd, it->second.dead)) return answered(transfer.seen, -1, EINTR);
    if (it->second.dead) return answered(transfer.seen, -1, ENODEV);
    switch (answer.kind) {
    case Kind::Errno: return answered(transfer.seen, -1, answer.error);
    case Kind::Unplug: unplug(it->second.node); return answered(transfer.seen, -1, ENODEV);
    case Kind::Short: return answered(transfer.seen, static_cast<int>(count == 0 ? 0 : answer.value % count), 0);
    default: return answered(transfer.seen, static_cast<int>(count), 0);
    }
}

// wink's pauses pass at once while the fuzzer drives it; every other sleep is real.
extern "C" int __wrap_clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) {
    if (!world.sleepsShortened) return __real_clock_nanosleep(clock, flags, request, remain);
    ++world.sleeps;
    // wink's second command may reuse the first one's buffer: it is a new request all the same.
    world.pending = false;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double ahead = static_cast<double>(request->tv_sec - now.tv_sec) + (request->tv_nsec - now.tv_nsec) / 1e9;
    if (clock != CLOCK_MONOTONIC || flags != TIMER_ABSTIME || ahead < 0.45 || ahead > 0.5) world.oddSleep = true;
    return 0;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The model.

struct Model {
    bool exists = false;  // a device object: from the first init until it is forgotten
    bool connected = false;
    int node = -1;
    int deviceFd = -1, readFd = -1;
    int length = 0, outputLength = 0;
    Bytes reports;  // both reports as the accessors must read them, 2 * length bytes
};

Model model;
int outputPipe = -1;
// IOPELM_FUZZ_TRACE=1 tells, on standard error, each call and what the device answered: for
// reading a finding.
bool tracing = false;

void trace(const char* what, const std::string& out) {
    if (!tracing) return;
    std::fprintf(stderr, "%s: printed \"", what);
    for (const char c : out) std::fprintf(stderr, c == '\n' ? "\\n" : "%c", c);
    std::fprintf(stderr, "\"\n");
    for (const Transfer& t : world.reports) {
        std::fprintf(stderr, "  report 0x%02X, %u bytes: result %d errno %d after %d EINTR, answer", t.askedId,
                     t.length, t.seen.result, t.seen.error, t.answer.interrupts);
        for (const std::uint8_t b : t.bytes) std::fprintf(stderr, " %02X", b);
        std::fprintf(stderr, "\n");
    }
    for (const Transfer& t : world.writes)
        std::fprintf(stderr, "  command of %u bytes: result %d errno %d\n", t.length, t.seen.result, t.seen.error);
}

void traceReports() {
    if (!tracing) return;
    std::fprintf(stderr, "  model, %d bytes a report:", model.length);
    for (const std::uint8_t b : model.reports) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n  accessors:");
    for (std::int32_t p = -1; p < 2 * model.length - 1; ++p)
        std::fprintf(stderr, " %02X", static_cast<std::uint8_t>(Java_sys_PelmDevice_getValueChar__I(env, cls, p)));
    std::fprintf(stderr, "\n");
}

std::string readOutputPipe() {
    std::string out;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(outputPipe, chunk, sizeof(chunk));
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

std::string format(const char* fmt, int a, int b = 0, int c = 0) {
    char line[128];
    std::snprintf(line, sizeof(line), fmt, a, b, c);
    return line;
}

void resetCall() {
    world.reportAnswers.clear();
    world.writeAnswers.clear();
    world.reports.clear();
    world.writes.clear();
    world.pending = false;
    world.sleeps = 0;
    world.oddSleep = false;
}

void checkAccessors() {
    traceReports();
    fuzz_support::ReportsModel reports;
    reports.buffer = model.reports;
    const std::int32_t length = model.length;
    std::vector<std::int32_t> positions = {INT32_MIN, INT32_MAX, -length, 2 * length, 2 * length - 1};
    const std::int32_t sweep = std::min<std::int32_t>(length, 200);
    for (std::int32_t p = -3; p <= sweep + 2; ++p) positions.push_back(p);
    for (std::int32_t p = sweep + 3; p < length; p += 97) positions.push_back(p);
    for (std::int32_t p = length - 4; p <= length + 2; ++p) positions.push_back(p);
    for (const std::int32_t p : positions) {
        reports.checkAt(p, 0, Java_sys_PelmDevice_getValueChar__I(env, cls, p),
                        Java_sys_PelmDevice_getValueUInt__I(env, cls, p),
                        Java_sys_PelmDevice_getValueFloat__I(env, cls, p),
                        Java_sys_PelmDevice_getValueInt__I(env, cls, p));
        reports.checkAt(p, length, Java_sys_PelmDevice_getValueChar__II(env, cls, p, 7),
                        Java_sys_PelmDevice_getValueUInt__II(env, cls, p, 7),
                        Java_sys_PelmDevice_getValueFloat__II(env, cls, p, 7),
                        Java_sys_PelmDevice_getValueInt__II(env, cls, p, 7));
    }
}

// The descriptors open on device nodes must be the connection's own, and only while it lasts.
void checkDescriptors() {
    int expected = 0;
    for (const int fd : {model.deviceFd, model.readFd}) {
        if (fd < 0) continue;
        ++expected;
        const auto it = world.fds.find(fd);
        check(it != world.fds.end() && it->second.generation == world.generation,
              "the connection's descriptors are open");
    }
    check(static_cast<int>(world.fds.size()) == expected, "no descriptor of a device node is left open");
    check(world.strayCalls == 0, "no request on a descriptor that is not a device node's");
}

// ---------------------------------------------------------------------------------------------
// The calls, each with what it must do.

void callInit(Input& in) {
    ++world.generation;
    const std::vector<int> listed = listingOrder();
    for (Node& node : world.nodes) {
        node.opens = 0;
        node.opened[0] = node.opened[1] = node.infoSeen = node.sizeSeen = node.descriptorSeen = Seen{};
        node.open[0] = node.open[1] = node.info = node.size = node.descriptorAnswer = Answer{};
        node.sizeGiven = 0;
        node.sizeAsked = 0;
    }
    for (const int i : listed) {
        Node& node = world.nodes[i];
        node.open[0] = readAnswer(in, Call::Open);
        node.info = readAnswer(in, Call::Info);
        node.open[1] = readAnswer(in, Call::Open);
        node.size = readAnswer(in, Call::DescriptorSize);
        node.descriptorAnswer = readAnswer(in, Call::Descriptor);
    }

    const bool result = Java_sys_PelmDevice_init(env, cls) == JNI_TRUE;
    const std::string out = readOutputPipe();
    trace("init", out);

    Model next;
    next.exists = true;
    bool matched = false;
    for (const int i : listed) {
        Node& node = world.nodes[i];
        if (matched) {
            check(node.opens == 0 && node.infoSeen.requests == 0, "discovery stops at the device");
            continue;
        }
        check(node.opened[0].requests == 1, "each listed node is opened once");
        if (node.opened[0].result < 0) {
            check(node.opens == 1 && node.infoSeen.requests == 0, "a node that does not open is passed over");
            continue;
        }
        check(node.infoSeen.requests == 1 && node.infoSeen.fd == node.opened[0].fd, "an open node is asked its ids");
        if (node.infoSeen.result < 0 || node.vendor != kVendor || node.product != kProduct) {
            check(node.opens == 1 && node.sizeSeen.requests == 0 && node.descriptorSeen.requests == 0,
                  "a stranger is asked nothing more");
            continue;
        }
        matched = true;
        next.connected = true;
        next.node = i;
        next.deviceFd = node.opened[0].fd;
        check(node.opens == 2 && node.opened[1].requests == 1, "the device is opened a second time, for reading");
        next.readFd = node.opened[1].result >= 0 ? node.opened[1].fd : -1;
        check(node.sizeSeen.requests == 1, "the device is asked its descriptor's size");
        const bool sizeUsable =
            node.sizeSeen.result >= 0 && node.sizeGiven >= 0 && node.sizeGiven <= HID_MAX_DESCRIPTOR_SIZE;
        check(node.descriptorSeen.requests == (sizeUsable ? 1 : 0),
              "the descriptor is asked for when its size is usable");
        if (sizeUsable)
            check(node.sizeAsked == static_cast<std::uint32_t>(node.sizeGiven),
                  "the descriptor is asked for at its size");
        if (sizeUsable && node.descriptorSeen.result >= 0) {
            Bytes descriptor(static_cast<std::size_t>(node.sizeGiven), 0);
            std::copy_n(node.descriptor.begin(), std::min(descriptor.size(), node.descriptor.size()),
                        descriptor.begin());
            if (node.lengthsKnown && descriptor == node.descriptor) {
                next.length = node.inputLength;
                next.outputLength = node.outputLength;
            } else {
                // Cut short, padded, altered or the fuzzer's own bytes: what they make is the
                // parser's to say, which report_descriptor_fuzz holds to descriptors it made.
                hidraw::ReportCaps caps;
                if (hidraw::parseReportDescriptor(descriptor.data(), descriptor.size(), caps) ==
                    hidraw::DescriptorError::None) {
                    next.length = caps.inputLength;
                    next.outputLength = caps.outputLength;
                }
            }
        }
    }
    next.reports.assign(2 * static_cast<std::size_t>(next.length), 0);
    model = next;

    check(result == model.connected, "init's result");
    check(out == (model.connected ? "Device detected.\n" : "device not detected \n"), "init's line");
    check(world.reports.empty() && world.writes.empty(), "init neither reads nor sends a command");
}

void callRead(Input& in) {
    world.reportAnswers = {readAnswer(in, Call::Report), readAnswer(in, Call::Report)};
    const bool result = Java_sys_PelmDevice_readValues(env, cls) == JNI_TRUE;
    const std::string out = readOutputPipe();
    trace("readValues", out);
    if (!model.exists) {
        check(!result && out.empty() && world.reports.empty(), "readValues before init does nothing");
        return;
    }
    const int length = model.length;
    bool ok[2] = {false, false};
    int lastError = 0;
    // Without a connection or a read descriptor nothing is asked; a length the request cannot
    // carry is refused before it is made.
    const bool asks = model.readFd >= 0 && length > 0 && length <= kLongestRequest;
    const int refusal = model.readFd < 0 ? EBADF : EINVAL;
    check(world.reports.size() == (asks ? 2u : 0u), "readValues asks for the two reports, each once");
    for (int h = 0; h < 2; ++h) {
        std::uint8_t* half = model.reports.data() + h * length;
        if (length > 0) half[0] = kIds[h];
        if (!asks) {
            lastError = refusal;
            continue;
        }
        const Transfer& t = world.reports[static_cast<std::size_t>(h)];
        check(t.seen.requests == 1 && t.seen.fd == model.readFd, "a report is asked for on the read descriptor");
        check(t.length == static_cast<std::uint32_t>(length) && t.askedId == kIds[h],
              "a report is asked for by its ID and length");
        if (t.seen.result < 0) {
            lastError = t.seen.error;
        } else if (t.seen.result != length) {
            lastError = EPROTO;
        } else if (t.bytes[0] != kIds[h]) {
            lastError = EBADMSG;
        } else {
            ok[h] = true;
            std::copy(t.bytes.begin(), t.bytes.end(), half);
        }
    }
    std::string expected = ok[0] ? "read |part 1" : "";
    if (ok[0] && ok[1])
        expected += "|part 2.  success\n";
    else
        expected += format("read (%d of %d). Fails, last err=%d\n", (ok[0] + ok[1]) * length, length, lastError);
    check(result == (ok[0] && ok[1]), "readValues' result");
    check(out == expected, "readValues' line");
}

// One command as write_config or write_calibration sends it; the writes are world.writes[index].
bool expectCommand(std::uint8_t reportId, std::uint8_t selector, float value, std::size_t index,
                   std::string& expected) {
    if (!model.connected) return false;
    const char* sent = reportId == 0x53 ? "write ok %d bytes\n" : "write calibration %d bytes\n";
    const char* failed = reportId == 0x53 ? "write false\n" : "write calibration false\n";
    if (model.outputLength == 0) {
        expected += failed;
        return false;
    }
    check(world.writes.size() > index, "a command is sent");
    const Transfer& t = world.writes[index];
    const std::uint32_t bits = fuzz_support::bitsOf(value);
    Bytes command(static_cast<std::size_t>(std::max(model.outputLength, 6)), 0);
    const std::uint8_t head[6] = {reportId,
                                  selector,
                                  static_cast<std::uint8_t>(bits >> 24),
                                  static_cast<std::uint8_t>(bits >> 16),
                                  static_cast<std::uint8_t>(bits >> 8),
                                  static_cast<std::uint8_t>(bits)};
    std::copy(head, head + 6, command.begin());
    command.resize(static_cast<std::size_t>(model.outputLength));
    check(t.seen.requests == 1 && t.seen.fd == model.deviceFd, "a command goes once to the device descriptor");
    check(t.bytes == command, "the command's bytes");
    if (t.seen.result != model.outputLength) {
        expected += failed;
        return false;
    }
    expected += format(sent, model.outputLength);
    return true;
}

void callCommand(Input& in, std::uint8_t reportId) {
    const jint selector = static_cast<jint>(in.u32());
    const std::uint32_t valueBits = in.u32();
    float value;
    std::memcpy(&value, &valueBits, sizeof(value));
    world.writeAnswers = {readAnswer(in, Call::Write)};
    const bool result = reportId == 0x53
                            ? Java_sys_PelmDevice_write_1config(env, cls, selector, value) == JNI_TRUE
                            : Java_sys_PelmDevice_write_1calibration(env, cls, selector, value) == JNI_TRUE;
    const std::string out = readOutputPipe();
    trace(reportId == 0x53 ? "write_config" : "write_calibration", out);
    std::string expected;
    const bool sent = expectCommand(reportId, static_cast<std::uint8_t>(selector), value, 0, expected);
    check(world.writes.size() == (model.connected && model.outputLength > 0 ? 1u : 0u),
          "one command, only when connected");
    check(result == sent, "the command's result");
    check(out == expected, "the command's line");
}

void callWink(Input& in) {
    world.writeAnswers = {readAnswer(in, Call::Write), readAnswer(in, Call::Write)};
    world.sleepsShortened = true;
    Java_sys_PelmDevice_wink(env, cls);
    world.sleepsShortened = false;
    const std::string out = readOutputPipe();
    trace("wink", out);
    std::string expected;
    const bool reaches = model.connected && model.outputLength > 0;
    expectCommand(0x53, 12, 0.0f, 0, expected);
    expectCommand(0x53, 11, 0.0f, 1, expected);
    check(world.writes.size() == (reaches ? 2u : 0u), "wink sends two commands when connected");
    check(world.sleeps == 2 && !world.oddSleep, "wink pauses twice for half a second");
    check(out == expected, "wink's lines");
}

void callForget() {
    JNI_OnUnload(nullptr, nullptr);
    model = Model{};
    check(readOutputPipe().empty(), "unloading prints nothing");
}

void chooseDescriptor(Input& in, Node& node) {
    static const std::vector<descriptor_cases::LengthCase> lengths = descriptor_cases::lengthCases();
    static const std::vector<descriptor_cases::FaultCase> faults = descriptor_cases::faultCases();
    auto known = [&node](Bytes bytes, int input, int output) {
        node.descriptor = std::move(bytes);
        node.lengthsKnown = true;
        node.inputLength = input;
        node.outputLength = output;
    };
    node.lengthsKnown = false;
    const std::uint8_t d = in.byte();
    switch (d % 16) {
    case 10:
    case 11: {
        const descriptor_cases::LengthCase& c = lengths[in.byte() % lengths.size()];
        known(c.descriptor, c.input, c.output);
        break;
    }
    case 12: known(faults[in.byte() % faults.size()].descriptor, 0, 0); break;
    case 13:
        node.descriptor = descriptor_cases::kPelm;
        node.descriptor[in.byte() % node.descriptor.size()] = in.byte();
        break;
    case 14: node.descriptor = in.bytes(in.u16() % (HID_MAX_DESCRIPTOR_SIZE + 1)); break;
    case 15: {
        descriptor_generator::Generated made = descriptor_generator::generate(in, 64);
        known(std::move(made.bytes), made.expected.input, made.expected.output);
        break;
    }
    default: known(descriptor_cases::kPelm, 64, 64); break;  // descriptor_cases' PelmVendorDevice
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* traceSetting = std::getenv("IOPELM_FUZZ_TRACE");
    tracing = traceSetting != nullptr && *traceSetting != '\0' && std::strcmp(traceSetting, "0") != 0;
    makeRoot();
    // The library's standard output into a pipe, read after each call.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0 || fcntl(ends[0], F_SETFL, O_NONBLOCK) != 0) return 1;
    std::fflush(stdout);
    if (dup2(ends[1], STDOUT_FILENO) < 0) return 1;
    close(ends[1]);
    outputPipe = ends[0];
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    JNI_OnUnload(nullptr, nullptr);
    model = Model{};
    resetCall();
    world.strayCalls = 0;
    world.answersGiven = 0;
    readOutputPipe();

    // Which nodes are there (one at least, most often), and what each one is.
    const std::uint8_t present = static_cast<std::uint8_t>((in.byte() & 0x0F) ^ 0x02);
    for (int i = 0; i < kNodes; ++i) {
        Node& node = world.nodes[i];
        setPresent(node, (present >> i & 1) != 0);
        const std::uint8_t ids = in.byte();
        node.vendor = kVendor;
        node.product = kProduct;
        switch (ids % 8) {
        case 5: node.vendor = kVendor + 1; break;
        case 6: node.product = kProduct ^ 0x8000; break;
        case 7:
            node.vendor = in.u16();
            node.product = in.u16();
            break;
        default: break;
        }
        chooseDescriptor(in, node);
    }

    while (in.left() > 0) {
        resetCall();
        switch (in.byte() % 10) {
        case 0:
        case 1: callInit(in); break;
        case 2:
        case 3:
        case 4: callRead(in); break;
        case 5: callCommand(in, 0x53); break;
        case 6: callCommand(in, 0x52); break;
        case 7: callWink(in); break;
        case 8: {
            const int index = in.byte() % kNodes;
            if (world.nodes[index].present)
                unplug(index);
            else
                setPresent(world.nodes[index], true);
            check(readOutputPipe().empty(), "unplugging prints nothing");
            break;
        }
        default: callForget(); break;
        }
        checkAccessors();
        checkDescriptors();
    }
    callForget();
    checkAccessors();
    checkDescriptors();
    return 0;
}
