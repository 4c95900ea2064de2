// SPDX-License-Identifier: Apache-2.0
// A virtual measurement device as a USB gadget, for the VM test's gadget layer: a configfs HID
// function (usb_f_hid) on each of dummy_hcd's device controllers, so that the guest's usbhid
// binds it as it would a real device. It drains the output reports from /dev/hidgN, answers each
// GET_REPORT itself through the ioctls of Linux 6.12's f_hid, records what it got, and unbinds and
// removes its gadgets on SIGTERM or SIGINT: an unplugged device, seen from the host.
//
//   gadget_device [--record FILE] --ready FILE [--reports FILE] [--product ID] [--count N]
//                 [--control FILE] [--report-length N] [MODE...]
//
// --record, --ready, --reports, --product, --count: as uhid_device's (at most two devices, one
//                 per controller: load dummy_hcd with num=2). The record has "get D ID" for each
//                 GET_REPORT, "output D BYTES" for each output report, "mode WORDS" when the modes
//                 change, "destroyed D".
// MODE:           how the device behaves, until the control file says otherwise:
//                 --delay-ms N   answer each GET_REPORT N ms after it came
//                 --no-answer    answer no GET_REPORT (the kernel answers after its timeout)
//                 --wrong-id     answer a request for 0x10 with report 0x12 and the reverse
//                 --no-drain     stop reading output reports (the host's writes then time out)
//                 --counter P    put, at payload position P of every answer, the number of
//                                answers given so far (16 bits, little-endian): values that change
//                 --keep-answer  register each report with the kernel instead, which answers
//                                every GET_REPORT from that copy without asking again
// --report-length N: the function's report length, 64 unless given: f_hid cuts every answer to a
//                 GET_REPORT to it, so that fewer bytes than the report descriptor declares make
//                 each answer short, whatever the device gives.
// --control FILE: on SIGUSR1 the file is read and its words (the modes above without "--",
//                 "delay-ms 5", or none for the plain device) replace the modes; then the record
//                 says "mode WORDS".
#include <linux/ioctl.h>
#include <linux/types.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

#include "../uhid/virtual_device.h"

namespace {

using vdev::die;
using vdev::kInputIds;
using vdev::kReportLength;
using vdev::Recorder;

// From Linux 6.12's include/uapi/linux/usb/g_hid.h (this machine's kernel headers are older).
constexpr std::size_t kMaxReportLength = 64;
struct usb_hidg_report {
    __u8 report_id;
    __u8 userspace_req;  // nonzero: answer the pending request only, and ask again next time
    __u16 length;
    __u8 data[kMaxReportLength];
    __u8 padding[4];
};
constexpr unsigned long kReadGetReportId = _IOR('g', 0x41, __u8);
constexpr unsigned long kWriteGetReport = _IOW('g', 0x42, struct usb_hidg_report);
static_assert(sizeof(usb_hidg_report) == 72, "the kernel's record is 72 bytes");

const std::string kGadgets = "/sys/kernel/config/usb_gadget";

struct Modes {
    unsigned delayMs = 0;
    bool answer = true;
    bool wrongId = false;
    bool drain = true;
    bool keepAnswer = false;
    int counterPosition = -1;
    std::string words;  // as given, for the record
};

struct Device {
    std::string gadget;  // its configfs folder
    int fd = -1;         // /dev/hidgN
    vdev::InputReports inputs;
    unsigned answers = 0;
    bool pendingUnanswered = false;  // a request seen and left unanswered is still pending
};

void writeFile(const std::string& path, const void* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open %s: %s", path.c_str(), std::strerror(errno));
    const ssize_t written = write(fd, data, size);
    const int error = errno;
    close(fd);
    if (written != static_cast<ssize_t>(size)) die("cannot write %s: %s", path.c_str(), std::strerror(error));
}

void writeText(const std::string& path, const std::string& text) { writeFile(path, text.data(), text.size()); }

std::string readText(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) die("cannot open %s: %s", path.c_str(), std::strerror(errno));
    std::string text;
    char chunk[256];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) text.append(chunk, got);
    std::fclose(file);
    return text;
}

void makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) die("cannot make %s: %s", path.c_str(), std::strerror(errno));
}

// Removals of a gadget's parts, in the order configfs allows; a part already gone is fine.
void removeGadget(const std::string& gadget) {
    struct stat info {};
    if (stat(gadget.c_str(), &info) != 0) return;
    const std::string udc = gadget + "/UDC";
    if (access(udc.c_str(), W_OK) == 0) {
        const int fd = open(udc.c_str(), O_WRONLY | O_CLOEXEC);
        // Unbinding an unbound gadget fails with ENODEV: nothing to do then.
        if (fd >= 0) {
            if (write(fd, "\n", 1) < 0 && errno != ENODEV)
                die("cannot unbind %s: %s", gadget.c_str(), std::strerror(errno));
            close(fd);
        }
    }
    unlink((gadget + "/configs/c.1/hid.usb0").c_str());
    for (const char* part :
         {"/configs/c.1/strings/0x409", "/configs/c.1", "/functions/hid.usb0", "/strings/0x409", ""}) {
        const std::string path = gadget + part;
        if (rmdir(path.c_str()) != 0 && errno != ENOENT)
            die("cannot remove %s: %s", path.c_str(), std::strerror(errno));
    }
}

std::vector<std::string> deviceControllers() {
    std::vector<std::string> names;
    DIR* dir = opendir("/sys/class/udc");
    if (dir == nullptr) die("no /sys/class/udc: load dummy_hcd (num=2 for two devices)");
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Makes device `index` a gadget on `controller` and opens its /dev/hidgN.
void create(Device& device, std::size_t index, unsigned int product, const std::string& controller,
            std::size_t reportLength) {
    char name[64];
    std::snprintf(name, sizeof(name), "/iopelm-%zu", index);
    device.gadget = kGadgets + name;
    removeGadget(device.gadget);  // what an earlier run that was killed left behind
    const std::string& g = device.gadget;
    makeDir(g);
    char id[16];
    std::snprintf(id, sizeof(id), "0x%04x", vdev::kVendorId);
    writeText(g + "/idVendor", id);
    std::snprintf(id, sizeof(id), "0x%04x", product);
    writeText(g + "/idProduct", id);
    writeText(g + "/bcdDevice", "0x0100");
    makeDir(g + "/strings/0x409");
    writeText(g + "/strings/0x409/manufacturer", "iopelm");
    writeText(g + "/strings/0x409/product", "iopelm VM device " + std::to_string(index));
    // usbhid takes the serial number as the HID device's uniq, by which the test knows its nodes.
    writeText(g + "/strings/0x409/serialnumber", "iopelm-vm-" + std::to_string(index));
    makeDir(g + "/configs/c.1");
    const std::string function = g + "/functions/hid.usb0";
    makeDir(function);
    writeText(function + "/protocol", "0");
    writeText(function + "/subclass", "0");
    writeText(function + "/report_length", std::to_string(reportLength));
    writeFile(function + "/report_desc", vdev::kReportDescriptor, sizeof(vdev::kReportDescriptor));
    if (symlink(function.c_str(), (g + "/configs/c.1/hid.usb0").c_str()) != 0) {
        die("cannot link the function into %s: %s", g.c_str(), std::strerror(errno));
    }
    writeText(g + "/UDC", controller);

    // "MAJOR:MINOR": the node is /dev/hidg<MINOR>, made by devtmpfs once the gadget is bound.
    const std::string numbers = readText(function + "/dev");
    const std::size_t colon = numbers.find(':');
    if (colon == std::string::npos) die("%s/dev says '%s'", function.c_str(), numbers.c_str());
    const std::string node = "/dev/hidg" + std::to_string(std::stoul(numbers.substr(colon + 1)));
    for (int tries = 0; device.fd < 0; ++tries) {
        device.fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (device.fd >= 0) break;
        if (errno != ENOENT || tries >= 100) die("cannot open %s: %s", node.c_str(), std::strerror(errno));
        usleep(20000);
    }
}

Modes parseModes(const std::vector<std::string>& words) {
    Modes modes;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "no-answer")
            modes.answer = false;
        else if (word == "wrong-id")
            modes.wrongId = true;
        else if (word == "no-drain")
            modes.drain = false;
        else if (word == "keep-answer")
            modes.keepAnswer = true;
        else if ((word == "delay-ms" || word == "counter") && i + 1 < words.size()) {
            const unsigned long value = std::strtoul(words[++i].c_str(), nullptr, 10);
            if (word == "delay-ms")
                modes.delayMs = static_cast<unsigned>(std::min(value, 60000ul));
            else if (value + 2 <= kReportLength - 1)
                modes.counterPosition = static_cast<int>(value);
            else
                die("counter position %lu lies outside the payload", value);
        } else {
            die("unknown mode '%s'", word.c_str());
        }
        if (!modes.words.empty()) modes.words += ' ';
        modes.words += word;
        if (word == "delay-ms" || word == "counter") modes.words += ' ' + words[i];
    }
    return modes;
}

Modes readControl(const char* path) {
    std::vector<std::string> words;
    std::string text = readText(path);
    for (char* word = std::strtok(&text[0], " \t\r\n"); word != nullptr; word = std::strtok(nullptr, " \t\r\n")) {
        words.push_back(word);
    }
    return parseModes(words);
}

void sleepMs(unsigned ms) {
    timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// The report the device gives for reportId, as the modes make it.
usb_hidg_report answerFor(Device& device, __u8 reportId, const Modes& modes) {
    usb_hidg_report answer{};
    answer.report_id = reportId;
    answer.userspace_req = modes.keepAnswer ? 0 : 1;
    answer.length = kReportLength;
    int slot = reportId == kInputIds[0] ? 0 : 1;
    if (modes.wrongId) slot = 1 - slot;
    std::memcpy(answer.data, device.inputs.report[slot], kReportLength);
    if (reportId != kInputIds[0] && reportId != kInputIds[1]) {
        std::memset(answer.data, 0, kReportLength);
        answer.data[0] = reportId;
    }
    ++device.answers;
    if (modes.counterPosition >= 0) {
        answer.data[1 + modes.counterPosition] = static_cast<__u8>(device.answers);
        answer.data[2 + modes.counterPosition] = static_cast<__u8>(device.answers >> 8);
    }
    return answer;
}

// A GET_REPORT is pending on the device (POLLPRI): answers it, or leaves it for the kernel.
void handleGetReport(Device& device, std::size_t index, const Modes& modes, Recorder& record) {
    __u8 reportId = 0;
    if (ioctl(device.fd, kReadGetReportId, &reportId) != 0)
        die("reading the GET_REPORT id failed: %s", std::strerror(errno));
    if (!modes.answer) {
        if (!device.pendingUnanswered) {
            char text[32];
            std::snprintf(text, sizeof(text), "get %zu %02X", index, reportId);
            record.line(text);
        }
        device.pendingUnanswered = true;
        return;
    }
    if (record.on()) {
        char text[32];
        std::snprintf(text, sizeof(text), "get %zu %02X", index, reportId);
        record.line(text);
    }
    if (modes.delayMs > 0) sleepMs(modes.delayMs);
    usb_hidg_report answer = answerFor(device, reportId, modes);
    // The host may have given up meanwhile (unplugged, or its own timeout): nothing to answer.
    if (ioctl(device.fd, kWriteGetReport, &answer) != 0 && errno != ENODEV && errno != ESHUTDOWN) {
        die("answering GET_REPORT %02X failed: %s", reportId, std::strerror(errno));
    }
}

void drainOutput(Device& device, std::size_t index, Recorder& record) {
    unsigned char report[kReportLength * 2];
    for (;;) {
        const ssize_t got = read(device.fd, report, sizeof(report));
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            // The host side went away (the controller was unbound): nothing more to drain.
            if (errno == ESHUTDOWN || errno == ENODEV) return;
            die("read from the gadget failed: %s", std::strerror(errno));
        }
        if (got == 0) return;
        if (record.on()) {
            record.line("output " + std::to_string(index) + " " +
                        vdev::hexBytes(report, static_cast<std::size_t>(got)));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    vdev::programName() = "gadget_device";
    const char* controlPath = nullptr;
    std::size_t reportLength = kReportLength;
    std::vector<std::string> modeWords;
    const vdev::CommonOptions options = vdev::parseOptions(argc, argv, 2, [&](const std::string& option, int& i) {
        if (option == "--control" && i + 1 < argc) {
            controlPath = argv[++i];
        } else if (option == "--report-length" && i + 1 < argc) {
            reportLength = std::strtoul(argv[++i], nullptr, 10);
            if (reportLength == 0 || reportLength > kReportLength) die("a report length of 1 to %zu", kReportLength);
        } else if (option == "--no-answer" || option == "--wrong-id" || option == "--no-drain" ||
                   option == "--keep-answer") {
            modeWords.push_back(option.substr(2));
        } else if ((option == "--delay-ms" || option == "--counter") && i + 1 < argc) {
            modeWords.push_back(option.substr(2));
            modeWords.push_back(argv[++i]);
        } else {
            return false;
        }
        return true;
    });
    Modes modes = parseModes(modeWords);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) die("sigprocmask failed");
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) die("signalfd failed: %s", std::strerror(errno));

    const std::vector<std::string> controllers = deviceControllers();
    if (controllers.size() < options.count) {
        die("%zu device(s) asked for, %zu device controller(s) present (dummy_hcd num=N)", options.count,
            controllers.size());
    }
    Recorder record(options.recordPath);
    std::vector<Device> devices(options.count);
    if (options.reportsPath != nullptr) {
        std::vector<vdev::InputReports> reports(options.count);
        vdev::loadReports(options.reportsPath, reports);
        for (std::size_t i = 0; i < options.count; ++i) devices[i].inputs = reports[i];
    }
    for (std::size_t i = 0; i < options.count; ++i)
        create(devices[i], i, options.product, controllers[i], reportLength);
    vdev::writeReady(options.readyPath, options.count);

    const std::size_t count = options.count;
    bool running = true;
    while (running) {
        std::vector<pollfd> watched(count + 1);
        bool anyUnanswered = false;
        for (std::size_t i = 0; i < count; ++i) {
            short events = 0;
            if (modes.drain) events |= POLLIN;
            // A request left unanswered stays pending: looked at again only on the next round.
            if (!devices[i].pendingUnanswered) events |= POLLPRI;
            anyUnanswered = anyUnanswered || devices[i].pendingUnanswered;
            watched[i] = {devices[i].fd, events, 0};
        }
        watched[count] = {signalFd, POLLIN, 0};
        const int ready = poll(watched.data(), watched.size(), anyUnanswered ? 50 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            die("poll failed: %s", std::strerror(errno));
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (!devices[i].pendingUnanswered) continue;
            pollfd alone{devices[i].fd, POLLPRI, 0};
            if (poll(&alone, 1, 0) == 0) devices[i].pendingUnanswered = false;
        }
        if (watched[count].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) die("signalfd read failed");
            if (info.ssi_signo == SIGUSR1) {
                if (controlPath == nullptr) die("SIGUSR1 without --control");
                modes = readControl(controlPath);
                for (Device& device : devices) device.pendingUnanswered = false;
                record.line("mode " + modes.words);
            } else {
                running = false;
            }
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            // An output report the host sent before a GET_REPORT has arrived before it: drained
            // first, the record keeps the host's order.
            if (watched[i].revents & POLLIN) drainOutput(devices[i], i, record);
            if (watched[i].revents & POLLPRI) handleGetReport(devices[i], i, modes, record);
            if (watched[i].revents & POLLNVAL) die("/dev/hidg of device %zu failed", i);
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        close(devices[i].fd);
        removeGadget(devices[i].gadget);
        record.line("destroyed " + std::to_string(i));
    }
    return 0;
}
