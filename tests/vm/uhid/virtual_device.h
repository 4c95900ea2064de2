// SPDX-License-Identifier: Apache-2.0
// What the VM test's virtual devices (uhid_device, gadget_device) share: the measurement
// device's identity and report descriptor, the reports file, the record and their small helpers.
// Both take the same options for what they share, so that a test drives either the same way.
#ifndef IOPELM_TESTS_VM_VIRTUAL_DEVICE_H
#define IOPELM_TESTS_VM_VIRTUAL_DEVICE_H

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace vdev {

constexpr unsigned int kVendorId = 0x10C4;
constexpr std::size_t kReportLength = 64;  // including the ID byte
constexpr unsigned char kInputIds[] = {0x10, 0x12};

// Vendor page, one application collection; every report is 63 data bytes after its ID.
constexpr unsigned char kReportDescriptor[] = {
    0x06, 0x00, 0xFF,                    // usage page (vendor 0xFF00)
    0x09, 0x01,                          // usage 1
    0xA1, 0x01,                          // collection (application)
    0x15, 0x00,                          //   logical minimum 0
    0x26, 0xFF, 0x00,                    //   logical maximum 255
    0x75, 0x08,                          //   report size 8
    0x95, 0x3F,                          //   report count 63
    0x85, 0x10, 0x09, 0x01, 0x81, 0x02,  // input report 0x10
    0x85, 0x12, 0x09, 0x02, 0x81, 0x02,  // input report 0x12
    0x85, 0x52, 0x09, 0x03, 0x91, 0x02,  // output report 0x52
    0x85, 0x53, 0x09, 0x04, 0x91, 0x02,  // output report 0x53
    0xC0,                                // end collection
};

// The name a program's messages start with; set once in main.
inline const char*& programName() {
    static const char* name = "virtual device";
    return name;
}

[[noreturn]] inline void die(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "%s: ", programName());
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(1);
}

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

inline std::string hexBytes(const unsigned char* bytes, std::size_t count) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(byte, sizeof(byte), i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

inline unsigned long parseHex(const char* text, unsigned long max, const char* what) {
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 16);
    if (errno != 0 || end == text || *end != '\0' || value > max) die("bad %s: %s", what, text);
    return value;
}

// The input reports of each device, ID byte first.
struct InputReports {
    unsigned char report[2][kReportLength] = {};  // indexed like kInputIds
    InputReports() {
        for (int i = 0; i < 2; ++i) report[i][0] = kInputIds[i];
    }
};

// Reads a reports file: lines "DEVICE REPORT_ID HEX_BYTE..." (all hex), the payload after the ID
// byte, zero-padded to the report.
inline void loadReports(const char* path, std::vector<InputReports>& devices) {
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
        unsigned char* report = devices[words[0]].report[slot];
        for (std::size_t i = 2; i < words.size(); ++i) report[i - 1] = static_cast<unsigned char>(words[i]);
    }
    std::fclose(file);
}

// The options both programs take. Each program handles its own first (`own` returns whether it
// took the option, advancing i past a value it used).
struct CommonOptions {
    const char* recordPath = nullptr;
    const char* readyPath = nullptr;
    const char* reportsPath = nullptr;
    unsigned int product = 0x81B8;
    std::size_t count = 1;
};

inline CommonOptions parseOptions(int argc, char** argv, std::size_t maxCount,
                                  const std::function<bool(const std::string&, int&)>& own) {
    CommonOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (own(option, i)) continue;
        if (i + 1 >= argc) die("%s needs a value", argv[i]);
        const char* value = argv[++i];
        if (option == "--record")
            options.recordPath = value;
        else if (option == "--ready")
            options.readyPath = value;
        else if (option == "--reports")
            options.reportsPath = value;
        else if (option == "--product")
            options.product = static_cast<unsigned int>(parseHex(value, 0xFFFF, "product id"));
        else if (option == "--count")
            options.count = parseHex(value, maxCount, "device count");
        else
            die("unknown option %s", option.c_str());
    }
    if (options.readyPath == nullptr || options.count == 0) die("--ready is required, and --count must be at least 1");
    return options;
}

inline void writeReady(const char* path, std::size_t count) {
    std::FILE* ready = std::fopen(path, "w");
    if (ready == nullptr || std::fprintf(ready, "%zu\n", count) < 0 || std::fclose(ready) != 0) {
        die("cannot write %s", path);
    }
}

}  // namespace vdev

#endif  // IOPELM_TESTS_VM_VIRTUAL_DEVICE_H
