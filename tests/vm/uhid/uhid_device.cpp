// SPDX-License-Identifier: Apache-2.0
// A virtual measurement device on /dev/uhid, for the VM test: vendor 0x10C4, input reports 0x10
// and 0x12, output reports 0x52 and 0x53, 64 bytes each with the ID. It answers GET_REPORT with
// the bytes the test chose, records every event the kernel sends, and destroys its devices on
// SIGTERM or SIGINT.
//
//   uhid_device [--record FILE] --ready FILE [--reports FILE] [--product ID] [--count N] [--interrupt]
//               [--no-answer] [--control FILE]
//
// Device D has the serial number (uniq) "iopelm-vm-D" and the port (phys) "usb-iopelm-vm-D/input0",
// as a USB device's would read.
//
// --reports FILE: lines "DEVICE REPORT_ID HEX_BYTE..." (all hex), the payload after the ID byte,
//                 zero-padded to the report; reports not listed answer with zeros.
// --record FILE:  one line per event, appended as it happens: "start D", "open D", "close D",
//                 "stop D", "get D ID", "output D BYTES", "set D ID BYTES", "destroyed D".
//                 Without it nothing is recorded, and the device answers sooner (benchmarks).
// --ready FILE:   written once every device has been created.
// --product ID:   the product id (hex), 81B8 unless given; --count N: devices, 1 unless given.
// --interrupt:    also sends both input reports as interrupt input when a device is opened and
//                 after each output report: Wine answers HidD_GetInputReport from the last
//                 interrupt report of that ID instead of asking the device.
// --no-answer:    records each GET_REPORT but never answers it: the kernel's request times out.
// --control FILE: on SIGUSR1 the file is read: "destroy D" destroys device D, as an unplug does,
//                 and "create D" makes it again with the same identity and reports; recorded
//                 as "destroyed D" and "created D".
#include <linux/input.h>
#include <linux/uhid.h>

#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>

#include <thread>

#include "virtual_device.h"

namespace {

using vdev::die;
using vdev::kInputIds;
using vdev::kReportDescriptor;
using vdev::kReportLength;
using vdev::Recorder;

struct Device {
    int fd = -1;
    vdev::InputReports inputs;
    std::thread destroying;  // a destroy ordered by the control file, until it is done
};

void send(int fd, const uhid_event& event) {
    if (write(fd, &event, sizeof(event)) != static_cast<ssize_t>(sizeof(event))) {
        die("write to /dev/uhid failed: %s", std::strerror(errno));
    }
}

void create(Device& device, std::size_t index, unsigned int product) {
    device.fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (device.fd < 0) die("cannot open /dev/uhid: %s", std::strerror(errno));
    uhid_event event{};
    event.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof(event.u.create2.name), "iopelm VM device %zu",
                  index);
    std::snprintf(reinterpret_cast<char*>(event.u.create2.phys), sizeof(event.u.create2.phys),
                  "usb-iopelm-vm-%zu/input0", index);
    std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq), sizeof(event.u.create2.uniq), "iopelm-vm-%zu", index);
    event.u.create2.rd_size = sizeof(kReportDescriptor);
    event.u.create2.bus = BUS_USB;
    event.u.create2.vendor = vdev::kVendorId;
    event.u.create2.product = product;
    event.u.create2.version = 0x0100;
    std::memcpy(event.u.create2.rd_data, kReportDescriptor, sizeof(kReportDescriptor));
    send(device.fd, event);
}

void destroy(Device& device) {
    uhid_event event{};
    event.type = UHID_DESTROY;
    send(device.fd, event);
    close(device.fd);
    device.fd = -1;
}

// "destroy D" or "create D", from the control file. The destroy runs on a thread of its own: it
// waits until every hidraw request in flight, on any device, has been answered (hidraw's
// disconnect takes the lock each request holds), and the loop must go on answering the others'.
void obey(const char* path, std::vector<Device>& devices, unsigned int product, Recorder& record) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) die("cannot open %s: %s", path, std::strerror(errno));
    char verb[16] = {};
    std::size_t index = 0;
    // NOLINTNEXTLINE(cert-err34-c): the test writes the control file; a wrong count or device is refused below
    const int got = std::fscanf(file, "%15s %zu", verb, &index);
    std::fclose(file);
    if (got != 2 || index >= devices.size()) die("%s: expected \"destroy D\" or \"create D\"", path);
    Device& device = devices[index];
    if (std::strcmp(verb, "destroy") == 0 && device.fd >= 0) {
        const int fd = device.fd;
        device.fd = -1;  // out of the loop's poll from now on
        device.destroying = std::thread([fd, index, &record] {
            Device leaving;
            leaving.fd = fd;
            destroy(leaving);
            record.line("destroyed " + std::to_string(index));
        });
    } else if (std::strcmp(verb, "create") == 0 && device.fd < 0) {
        if (device.destroying.joinable()) device.destroying.join();
        create(device, index, product);
        record.line("created " + std::to_string(index));
    } else {
        die("%s: cannot %s device %zu now", path, verb, index);
    }
}

void sendInputReports(const Device& device) {
    for (const auto& report : device.inputs.report) {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = kReportLength;
        std::memcpy(event.u.input2.data, report, kReportLength);
        send(device.fd, event);
    }
}

void answerGetReport(Device& device, std::size_t index, const uhid_get_report_req& request, Recorder& record) {
    if (record.on()) {
        char text[48];
        std::snprintf(text, sizeof(text), "get %zu %02X", index, request.rnum);
        record.line(text);
    }
    uhid_event reply{};
    reply.type = UHID_GET_REPORT_REPLY;
    reply.u.get_report_reply.id = request.id;
    reply.u.get_report_reply.err = EIO;
    if (request.rtype == UHID_INPUT_REPORT) {
        for (int i = 0; i < 2; ++i) {
            if (kInputIds[i] != request.rnum) continue;
            reply.u.get_report_reply.err = 0;
            reply.u.get_report_reply.size = kReportLength;
            std::memcpy(reply.u.get_report_reply.data, device.inputs.report[i], kReportLength);
        }
    }
    send(device.fd, reply);
}

// Handles one event from the kernel; the kernel waits for our GET_REPORT and SET_REPORT answers.
void handleEvent(Device& device, std::size_t index, Recorder& record, bool interrupt, bool answer) {
    uhid_event event{};
    const ssize_t got = read(device.fd, &event, sizeof(event));
    if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) return;
        die("read from /dev/uhid failed: %s", std::strerror(errno));
    }
    const std::string device_number = std::to_string(index);
    switch (event.type) {
    case UHID_START: record.line("start " + device_number); break;
    case UHID_STOP: record.line("stop " + device_number); break;
    case UHID_OPEN:
        record.line("open " + device_number);
        if (interrupt) sendInputReports(device);
        break;
    case UHID_CLOSE: record.line("close " + device_number); break;
    case UHID_OUTPUT: {
        const std::size_t size = event.u.output.size < UHID_DATA_MAX ? event.u.output.size : UHID_DATA_MAX;
        if (record.on()) record.line("output " + device_number + " " + vdev::hexBytes(event.u.output.data, size));
        if (interrupt) sendInputReports(device);
        break;
    }
    case UHID_GET_REPORT:
        if (answer) {
            answerGetReport(device, index, event.u.get_report, record);
        } else if (record.on()) {
            char text[48];
            std::snprintf(text, sizeof(text), "unanswered %zu %02X", index, event.u.get_report.rnum);
            record.line(text);
        }
        break;
    case UHID_SET_REPORT: {
        const std::size_t size = event.u.set_report.size < UHID_DATA_MAX ? event.u.set_report.size : UHID_DATA_MAX;
        char id[8];
        std::snprintf(id, sizeof(id), "%02X", event.u.set_report.rnum);
        if (record.on())
            record.line("set " + device_number + " " + id + " " + vdev::hexBytes(event.u.set_report.data, size));
        uhid_event reply{};
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        send(device.fd, reply);
        break;
    }
    default: record.line("event " + device_number + " " + std::to_string(event.type)); break;
    }
}

}  // namespace

int main(int argc, char** argv) {
    vdev::programName() = "uhid_device";
    bool interrupt = false;
    bool answer = true;
    const char* controlPath = nullptr;
    const vdev::CommonOptions options = vdev::parseOptions(argc, argv, 8, [&](const std::string& option, int& i) {
        if (option == "--control" && i + 1 < argc) {
            controlPath = argv[++i];
        } else if (option == "--interrupt") {
            interrupt = true;
        } else if (option == "--no-answer") {
            answer = false;
        } else {
            return false;
        }
        return true;
    });
    const std::size_t count = options.count;

    // The signals arrive through a descriptor, so that destruction happens in the event loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGUSR1);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) die("sigprocmask failed");
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) die("signalfd failed: %s", std::strerror(errno));

    Recorder record(options.recordPath);
    std::vector<Device> devices(count);
    if (options.reportsPath != nullptr) {
        std::vector<vdev::InputReports> reports(count);
        vdev::loadReports(options.reportsPath, reports);
        for (std::size_t i = 0; i < count; ++i) devices[i].inputs = reports[i];
    }
    for (std::size_t i = 0; i < count; ++i) create(devices[i], i, options.product);
    vdev::writeReady(options.readyPath, count);

    std::vector<pollfd> watched(count + 1);
    for (;;) {
        // A destroyed device has no descriptor: poll passes over a negative one.
        for (std::size_t i = 0; i < count; ++i) watched[i] = {devices[i].fd, POLLIN, 0};
        watched[count] = {signalFd, POLLIN, 0};
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            die("poll failed: %s", std::strerror(errno));
        }
        if (watched[count].revents != 0) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) die("signalfd read failed");
            if (info.ssi_signo != SIGUSR1) break;
            if (controlPath == nullptr) die("SIGUSR1 without --control");
            obey(controlPath, devices, options.product, record);
            continue;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (watched[i].revents & (POLLERR | POLLHUP | POLLNVAL)) die("/dev/uhid of device %zu failed", i);
            if (watched[i].revents & POLLIN) handleEvent(devices[i], i, record, interrupt, answer);
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        if (devices[i].destroying.joinable()) devices[i].destroying.join();
        if (devices[i].fd < 0) continue;  // destroyed by the control file, and recorded then
        destroy(devices[i]);
        record.line("destroyed " + std::to_string(i));
    }
    return 0;
}
