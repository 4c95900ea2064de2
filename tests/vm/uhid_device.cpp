// A virtual measurement device on /dev/uhid, for the VM test: vendor 0x10C4, input reports 0x10
// and 0x12, output reports 0x52 and 0x53, 64 bytes each with the ID. It answers GET_REPORT with
// the bytes the test chose, records every event the kernel sends, and destroys its devices on
// SIGTERM or SIGINT.
//
//   uhid_device [--record FILE] --ready FILE [--reports FILE] [--product ID] [--count N] [--interrupt]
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
#include <linux/input.h>
#include <linux/uhid.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned int kVendorId = 0x10C4;
constexpr std::size_t kReportLength = 64;  // including the ID byte
constexpr unsigned char kInputIds[] = {0x10, 0x12};

// Vendor page, one application collection; every report is 63 data bytes after its ID.
constexpr unsigned char kReportDescriptor[] = {
    0x06, 0x00, 0xFF,  // usage page (vendor 0xFF00)
    0x09, 0x01,        // usage 1
    0xA1, 0x01,        // collection (application)
    0x15, 0x00,        //   logical minimum 0
    0x26, 0xFF, 0x00,  //   logical maximum 255
    0x75, 0x08,        //   report size 8
    0x95, 0x3F,        //   report count 63
    0x85, 0x10, 0x09, 0x01, 0x81, 0x02,  // input report 0x10
    0x85, 0x12, 0x09, 0x02, 0x81, 0x02,  // input report 0x12
    0x85, 0x52, 0x09, 0x03, 0x91, 0x02,  // output report 0x52
    0x85, 0x53, 0x09, 0x04, 0x91, 0x02,  // output report 0x53
    0xC0,              // end collection
};

[[noreturn]] void die(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fputs("uhid_device: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(1);
}

struct Device {
    int fd = -1;
    unsigned char reports[2][kReportLength] = {};  // indexed like kInputIds
};

class Recorder {
public:
    // No path: a recorder that records nothing.
    explicit Recorder(const char* path)
        : fd_(path == nullptr ? -1 : open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
        if (path != nullptr && fd_ < 0) die("cannot open %s: %s", path, std::strerror(errno));
    }
    ~Recorder() {
        if (fd_ >= 0) close(fd_);
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // One write per line, so a reader never sees half a line.
    void line(const std::string& text) {
        if (!on()) return;
        const std::string whole = text + "\n";
        if (write(fd_, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) die("record write failed");
    }

    bool on() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string hexBytes(const unsigned char* bytes, std::size_t count) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

unsigned long parseHex(const char* text, unsigned long max, const char* what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 16);
    if (errno != 0 || end == text || *end != '\0' || value > max) die("bad %s: %s", what, text);
    return value;
}

void loadReports(const char* path, std::vector<Device>& devices) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) die("cannot open %s: %s", path, std::strerror(errno));
    char line[1024];
    int lineNumber = 0;
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        ++lineNumber;
        std::vector<unsigned long> words;
        for (char* word = std::strtok(line, " \t\r\n"); word != nullptr; word = std::strtok(nullptr, " \t\r\n")) {
            words.push_back(parseHex(word, 0xFF, "hex byte in the reports file"));
        }
        if (words.empty()) continue;
        if (words.size() < 2 || words[0] >= devices.size()) die("%s:%d: bad device or report id", path, lineNumber);
        int slot = -1;
        for (int i = 0; i < 2; ++i) {
            if (kInputIds[i] == words[1]) slot = i;
        }
        if (slot < 0) die("%s:%d: not an input report id", path, lineNumber);
        if (words.size() - 2 > kReportLength - 1) die("%s:%d: payload longer than the report", path, lineNumber);
        unsigned char* report = devices[words[0]].reports[slot];
        for (std::size_t i = 2; i < words.size(); ++i) report[i - 1] = static_cast<unsigned char>(words[i]);
    }
    std::fclose(file);
}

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
    std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof(event.u.create2.name),
                  "iopelm VM device %zu", index);
    std::snprintf(reinterpret_cast<char*>(event.u.create2.phys), sizeof(event.u.create2.phys), "iopelm-vm");
    std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq), sizeof(event.u.create2.uniq), "iopelm-vm-%zu",
                  index);
    event.u.create2.rd_size = sizeof(kReportDescriptor);
    event.u.create2.bus = BUS_USB;
    event.u.create2.vendor = kVendorId;
    event.u.create2.product = product;
    event.u.create2.version = 0x0100;
    std::memcpy(event.u.create2.rd_data, kReportDescriptor, sizeof(kReportDescriptor));
    send(device.fd, event);
}

void sendInputReports(const Device& device) {
    for (const auto& report : device.reports) {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = kReportLength;
        std::memcpy(event.u.input2.data, report, kReportLength);
        send(device.fd, event);
    }
}

void answerGetReport(Device& device, std::size_t index, const uhid_get_report_req& request, Recorder& record) {
    if (record.on()) {
        char text[32];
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
            std::memcpy(reply.u.get_report_reply.data, device.reports[i], kReportLength);
        }
    }
    send(device.fd, reply);
}

// Handles one event from the kernel; the kernel waits for our GET_REPORT and SET_REPORT answers.
void handleEvent(Device& device, std::size_t index, Recorder& record, bool interrupt) {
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
            if (record.on()) record.line("output " + device_number + " " + hexBytes(event.u.output.data, size));
            if (interrupt) sendInputReports(device);
            break;
        }
        case UHID_GET_REPORT: answerGetReport(device, index, event.u.get_report, record); break;
        case UHID_SET_REPORT: {
            const std::size_t size =
                event.u.set_report.size < UHID_DATA_MAX ? event.u.set_report.size : UHID_DATA_MAX;
            char id[8];
            std::snprintf(id, sizeof(id), "%02X", event.u.set_report.rnum);
            if (record.on())
                record.line("set " + device_number + " " + id + " " + hexBytes(event.u.set_report.data, size));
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
    const char* recordPath = nullptr;
    const char* readyPath = nullptr;
    const char* reportsPath = nullptr;
    unsigned int product = 0x81B8;
    std::size_t count = 1;
    bool interrupt = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--interrupt") {
            interrupt = true;
            continue;
        }
        if (i + 1 >= argc) die("%s needs a value", argv[i]);
        const char* value = argv[++i];
        if (option == "--record") recordPath = value;
        else if (option == "--ready") readyPath = value;
        else if (option == "--reports") reportsPath = value;
        else if (option == "--product") product = static_cast<unsigned int>(parseHex(value, 0xFFFF, "product id"));
        else if (option == "--count") count = parseHex(value, 8, "device count");
        else die("unknown option %s", option.c_str());
    }
    if (readyPath == nullptr || count == 0) die("--ready is required, and --count must be at least 1");

    // The signals arrive through a descriptor, so that destruction happens in the event loop.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) die("sigprocmask failed");
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signalFd < 0) die("signalfd failed: %s", std::strerror(errno));

    Recorder record(recordPath);
    std::vector<Device> devices(count);
    for (Device& device : devices) {
        for (int i = 0; i < 2; ++i) device.reports[i][0] = kInputIds[i];
    }
    if (reportsPath != nullptr) loadReports(reportsPath, devices);
    for (std::size_t i = 0; i < count; ++i) create(devices[i], i, product);
    {
        std::FILE* ready = std::fopen(readyPath, "w");
        if (ready == nullptr || std::fprintf(ready, "%zu\n", count) < 0 || std::fclose(ready) != 0) {
            die("cannot write %s", readyPath);
        }
    }

    std::vector<pollfd> watched(count + 1);
    for (std::size_t i = 0; i < count; ++i) watched[i] = {devices[i].fd, POLLIN, 0};
    watched[count] = {signalFd, POLLIN, 0};
    for (;;) {
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            die("poll failed: %s", std::strerror(errno));
        }
        if (watched[count].revents != 0) break;
        for (std::size_t i = 0; i < count; ++i) {
            if (watched[i].revents & (POLLERR | POLLHUP | POLLNVAL)) die("/dev/uhid of device %zu failed", i);
            if (watched[i].revents & POLLIN) handleEvent(devices[i], i, record, interrupt);
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        uhid_event event{};
        event.type = UHID_DESTROY;
        send(devices[i].fd, event);
        close(devices[i].fd);
        record.line("destroyed " + std::to_string(i));
    }
    return 0;
}
