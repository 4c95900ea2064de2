// SPDX-License-Identifier: Apache-2.0
// The 32-bit iopelm.dll against the VM test's virtual device, under Wine in the guest: loads the
// DLL as a Windows JVM would and calls its exports through the JNI convention (__stdcall, null
// JNIEnv and jclass), against Wine's own SetupAPI and HID code on top of the guest's hidraw.
//
//   wine_check.exe DLL RECORD
//
// RECORD is the virtual device's record file (a Windows path). The device was started with the
// reports of wine_reports.txt and sends them as interrupt input, which is what Wine answers
// HidD_GetInputReport from. Failed checks go to stderr; the DLL's own lines go to stdout, which
// the guest script compares once this process has exited.
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stdcall_exports.h"

namespace {

using namespace stdcall_exports;

constexpr int kReportLength = 64;
int failures = 0;

void fail(const std::string& what) {
    std::fprintf(stderr, "wine_check: %s\n", what.c_str());
    ++failures;
}

void expectInt(const char* what, Int expected, Int actual) {
    if (expected != actual)
        fail(std::string(what) + ": expected " + std::to_string(expected) + ", got " + std::to_string(actual));
}

void expectFloat(const char* what, float expected, float actual) {
    std::uint32_t expectedBits;
    std::uint32_t actualBits;
    std::memcpy(&expectedBits, &expected, 4);
    std::memcpy(&actualBits, &actual, 4);
    if (expectedBits != actualBits) {
        char text[160];
        std::snprintf(text, sizeof(text), "%s: expected %g (0x%08lX), got %g (0x%08lX)", what,
                      static_cast<double>(expected), static_cast<unsigned long>(expectedBits),
                      static_cast<double>(actual), static_cast<unsigned long>(actualBits));
        fail(text);
    }
}

// The record line of an output report: the leading bytes given, then zeros to the full report.
std::string output(const char* leadingBytes) {
    std::string line = std::string("output 0 ") + leadingBytes;
    int count = 1;
    for (const char* c = leadingBytes; *c != '\0'; ++c) count += *c == ' ';
    for (int i = count; i < kReportLength; ++i) line += " 00";
    return line;
}

std::vector<std::string> outputsRecorded(const char* recordPath) {
    std::vector<std::string> outputs;
    std::FILE* file = std::fopen(recordPath, "r");
    if (file == nullptr) return outputs;
    char line[1024];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.compare(0, 7, "output ") == 0) outputs.push_back(text);
    }
    std::fclose(file);
    return outputs;
}

// Output reports reach the device after WriteFile returns: wait for them, then compare them all.
void expectRecorded(const char* what, const char* recordPath, const std::vector<std::string>& expected) {
    std::vector<std::string> recorded;
    for (int waited = 0; waited < 10000; waited += 20) {
        recorded = outputsRecorded(recordPath);
        if (recorded.size() >= expected.size()) break;
        Sleep(20);
    }
    if (recorded == expected) return;
    std::string text = std::string(what) + ": the device recorded";
    for (const std::string& line : recorded) text += "\n    " + line;
    text += "\n  instead of";
    for (const std::string& line : expected) text += "\n    " + line;
    fail(text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wine_check DLL RECORD\n");
        return 2;
    }
    const char* recordPath = argv[2];
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == nullptr) {
        std::fprintf(stderr, "wine_check: cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    Exports e{};
    const std::string missing = resolve(dll, e);
    if (!missing.empty()) {
        std::fprintf(stderr, "wine_check: the DLL does not export %s\n", missing.c_str());
        return 1;
    }

    expectInt("init", 1, e.init(nullptr, nullptr));
    std::vector<std::string> sent;
    expectInt("write_config(5, 2.5f)", 1, e.write_1config(nullptr, nullptr, 5, 2.5f));
    sent.push_back(output("53 05 40 20 00 00"));
    expectRecorded("write_config", recordPath, sent);
    expectInt("write_calibration(1, 1.0f)", 1, e.write_1calibration(nullptr, nullptr, 1, 1.0f));
    sent.push_back(output("52 01 3F 80 00 00"));
    expectRecorded("write_calibration", recordPath, sent);
    e.wink(nullptr, nullptr);
    sent.push_back(output("53 0C 00 00 00 00"));
    sent.push_back(output("53 0B 00 00 00 00"));
    expectRecorded("wink", recordPath, sent);

    expectInt("readValues", 1, e.readValues(nullptr, nullptr));
    // The payloads of wine_reports.txt: report 0x10 first, then report 0x12.
    expectFloat("getValueFloat(0)", 2.5f, e.getValueFloat__I(nullptr, nullptr, 0));
    expectFloat("getValueFloat(4)", -1234.75f, e.getValueFloat__I(nullptr, nullptr, 4));
    expectInt("getValueInt(13) of 3.99", 3, e.getValueInt__I(nullptr, nullptr, 13));
    expectInt("getValueInt(17) of -7.9", -7, e.getValueInt__I(nullptr, nullptr, 17));
    expectInt("getValueInt(21) of NaN", INT_MIN, e.getValueInt__I(nullptr, nullptr, 21));
    expectInt("getValueUInt(8)", 0xBEEF, e.getValueUInt__I(nullptr, nullptr, 8));
    expectInt("getValueChar(10)", -128, e.getValueChar__I(nullptr, nullptr, 10));
    expectInt("getValueChar(11)", 127, e.getValueChar__I(nullptr, nullptr, 11));
    expectInt("getValueChar(62)", -91, e.getValueChar__I(nullptr, nullptr, 62));
    expectInt("getValueChar(-1), report 0x10's ID", 0x10, e.getValueChar__I(nullptr, nullptr, -1));
    expectInt("getValueChar(63), report 0x12's ID", 0x12, e.getValueChar__I(nullptr, nullptr, 63));
    expectFloat("getValueFloat(0, 0)", 100.125f, e.getValueFloat__II(nullptr, nullptr, 0, 0));
    expectInt("getValueInt(4, 7) of the lowest int", INT_MIN, e.getValueInt__II(nullptr, nullptr, 4, 7));
    expectInt("getValueInt(11, 0) of 2147483520", 2147483520, e.getValueInt__II(nullptr, nullptr, 11, 0));
    expectInt("getValueUInt(8, 0)", 0xFFFF, e.getValueUInt__II(nullptr, nullptr, 8, 0));
    expectInt("getValueChar(62, 0)", 0x5A, e.getValueChar__II(nullptr, nullptr, 62, 0));
    expectInt("getValueChar(63, 0) lies past the reports", 0, e.getValueChar__II(nullptr, nullptr, 63, 0));
    expectRecorded("nothing more written", recordPath, sent);

    if (failures != 0) {
        std::fprintf(stderr, "wine_check: %d check(s) failed\n", failures);
        return 1;
    }
    std::fprintf(stderr, "wine_check: all checks passed\n");
    return 0;
}
