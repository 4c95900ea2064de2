// SPDX-License-Identifier: Apache-2.0
// The Windows test harness: loads iopelm.dll as a Windows JVM does and calls its exports
// through the JNI calling convention, with null JNIEnv and jclass, against the system's own
// SetupAPI and HID class code (Wine's, in the tests).
//
//   iopelm_wine_harness DLL SCENARIO
//
// runs SCENARIO in a child process of its own whose standard output is a file (SCENARIO.stdout in
// the working directory), waits for it, and compares that file byte for byte with what the
// scenario must print. The library prints with msvcrt's printf and flushes at the end of each
// call. stdout is in text mode there, as in a JVM's process, so each "\n" the library prints
// reaches the file as "\r\n"; one scenario switches msvcrt's stdout to binary mode and sees the
// library's text unchanged. The child reports failed checks in SCENARIO.log, which the parent copies to its own
// output.
#include <windows.h>
#include <setupapi.h>
// mingw-w64's HID headers carry no extern "C" guard of their own.
extern "C" {
#include <hidsdi.h>
}

#include <fcntl.h>
#include <io.h>
#include <jni.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "natives.h"
#include "sys_PelmDevice.h"  // only to check its declarations against the convention below
#include "threads_scenario.h"

namespace {

using namespace natives;

// Our cmake/windows-jni/jni_md.h and the javac-generated header must describe that convention.
static_assert(sizeof(jint) == 4 && std::is_same<jint, long>::value, "jint is a 32-bit long on Windows");
static_assert(sizeof(jlong) == 8 && std::is_signed<jlong>::value, "jlong is a signed 64-bit integer");
static_assert(std::is_same<jbyte, signed char>::value, "jbyte is a signed char");
static_assert(sizeof(jboolean) == 1 && sizeof(jfloat) == 4, "jboolean and jfloat widths");
// JNICALL must be __stdcall: GCC keeps the calling convention in the function type on 32-bit x86.
#define IOPELM_NATIVE_IS_STDCALL(name, Result, Parameters, bytes) \
    static_assert(std::is_same<decltype(&Java_sys_PelmDevice_##name), Result(__stdcall*) Parameters>::value, #name);
IOPELM_NATIVES(IOPELM_NATIVE_IS_STDCALL)
#undef IOPELM_NATIVE_IS_STDCALL

FILE* logFile = stderr;
int failures = 0;

void fail(const char* what) {
    std::fprintf(logFile, "FAIL: %s\n", what);
    ++failures;
}

void check(bool ok, const std::string& what) {
    if (!ok) fail(what.c_str());
}

bool load(const char* path, Table& e) {
    // As the JVM does: the full path, the DLL's own folder searched for what it imports.
    HMODULE dll = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (dll == nullptr) {
        std::fprintf(logFile, "FAIL: LoadLibrary(%s) failed, error %lu\n", path, GetLastError());
        ++failures;
        return false;
    }
    const int before = failures;
    const std::string missing = resolve(dll, e);
    check(missing.empty(), "exports missing: " + missing);
    // The stdcall-decorated spellings must not be there (the export check counts the rest).
    for (const char* decorated :
         {"Java_sys_PelmDevice_init@8", "_Java_sys_PelmDevice_init@8", "_Java_sys_PelmDevice_init"}) {
        check(GetProcAddress(dll, decorated) == nullptr, std::string("decorated export present: ") + decorated);
    }
    return failures == before;
}

const Int kPositions[] = {INT_MIN, INT_MIN + 1, -65536, -4,          -2,          -1,          0,      1,
                          2,       3,           4,      5,           62,          63,          64,     65535,
                          65536,   131069,      131070, INT_MAX - 4, INT_MAX - 3, INT_MAX - 1, INT_MAX};
const Int kUnused[] = {0, 1, -1, INT_MIN, INT_MAX};

// Without a connected device every accessor gives 0 (0.0f) for every position.
void accessorsGiveZero(const Table& e, const char* state) {
    char what[160];
    for (Int p : kPositions) {
        std::snprintf(what, sizeof(what), "%s: getValueInt(%ld) is 0", state, static_cast<long>(p));
        check(e.getValueInt__I(nullptr, nullptr, p) == 0, what);
        std::snprintf(what, sizeof(what), "%s: getValueUInt(%ld) is 0", state, static_cast<long>(p));
        check(e.getValueUInt__I(nullptr, nullptr, p) == 0, what);
        std::snprintf(what, sizeof(what), "%s: getValueFloat(%ld) is 0.0", state, static_cast<long>(p));
        const float f = e.getValueFloat__I(nullptr, nullptr, p);
        check(f == 0.0f && !std::signbit(f), what);
        std::snprintf(what, sizeof(what), "%s: getValueChar(%ld) is 0", state, static_cast<long>(p));
        check(e.getValueChar__I(nullptr, nullptr, p) == 0, what);
        for (Int u : kUnused) {
            std::snprintf(what, sizeof(what), "%s: getValueInt(%ld, %ld) is 0", state, static_cast<long>(p),
                          static_cast<long>(u));
            check(e.getValueInt__II(nullptr, nullptr, p, u) == 0, what);
            std::snprintf(what, sizeof(what), "%s: getValueUInt(%ld, %ld) is 0", state, static_cast<long>(p),
                          static_cast<long>(u));
            check(e.getValueUInt__II(nullptr, nullptr, p, u) == 0, what);
            std::snprintf(what, sizeof(what), "%s: getValueFloat(%ld, %ld) is 0.0", state, static_cast<long>(p),
                          static_cast<long>(u));
            const float f2 = e.getValueFloat__II(nullptr, nullptr, p, u);
            check(f2 == 0.0f && !std::signbit(f2), what);
            std::snprintf(what, sizeof(what), "%s: getValueChar(%ld, %ld) is 0", state, static_cast<long>(p),
                          static_cast<long>(u));
            check(e.getValueChar__II(nullptr, nullptr, p, u) == 0, what);
        }
    }
}

// Without a connected device both commands return 0 and print nothing, whatever the arguments.
void commandsFail(const Table& e, const char* state) {
    const Int selectors[] = {0, 5, 11, 12, 255, 256, -1, INT_MIN, INT_MAX};
    const float values[] = {0.0f, -0.0f, 2.5f, -1.0f, FLT_MAX, INFINITY, NAN};
    for (Int s : selectors) {
        for (float v : values) {
            check(e.write_1config(nullptr, nullptr, s, v) == 0, std::string(state) + ": write_config returns 0");
            check(e.write_1calibration(nullptr, nullptr, s, v) == 0,
                  std::string(state) + ": write_calibration returns 0");
        }
    }
}

void winkReturns(const Table& e, const char* state) {
    const DWORD start = GetTickCount();
    e.wink(nullptr, nullptr);
    // Informational only: Wine's Sleep is not a clock to assert on.
    std::fprintf(logFile, "%s: wink returned after %lu ms\n", state, GetTickCount() - start);
}

// Scenario "before-init": a freshly loaded library, init never called. Prints nothing.
void beforeInit(const Table& e) {
    commandsFail(e, "before init");
    check(e.readValues(nullptr, nullptr) == 0, "before init: readValues returns 0");
    accessorsGiveZero(e, "before init");
    winkReturns(e, "before init");
}

// Logs the HID interfaces present, as discovery sees them; returns how many there are.
int listHidInterfaces() {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set = SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    for (DWORD i = 0;; ++i) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, i, &data)) break;
        ++count;
        char buffer[1024] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, sizeof(buffer), nullptr, nullptr)) continue;
        HANDLE h = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        if (h != INVALID_HANDLE_VALUE && HidD_GetAttributes(h, &attributes)) {
            std::fprintf(logFile, "HID interface %lu: vendor 0x%04X, product 0x%04X: %s\n", i, attributes.VendorID,
                         attributes.ProductID, detail->DevicePath);
        } else {
            std::fprintf(logFile, "HID interface %lu: not opened (error %lu): %s\n", i, GetLastError(),
                         detail->DevicePath);
        }
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

// The value of the next handle the process would get. Both Windows and Wine hand out the lowest
// free handle slot first, so a handle that discovery left open moves it. (Wine's
// GetProcessHandleCount counts nothing.)
HANDLE nextHandle() {
    HANDLE probe = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (probe != nullptr) CloseHandle(probe);
    return probe;
}

// Scenario "no-device": Wine's HID interfaces (a virtual mouse and keyboard) are examined and
// skipped; everything after fails quietly except readValues' failure line.
void noDevice(const Table& e) {
    std::fprintf(logFile, "%d HID interface(s) present\n", listHidInterfaces());
    check(e.init(nullptr, nullptr) == 0, "init returns 0 without the device");
    // Discovery closes every interface it opened: a second init holds no more handles than the
    // first (which may leave the system's own caches open once).
    const HANDLE nextAfterFirstInit = nextHandle();
    commandsFail(e, "not connected");
    check(e.readValues(nullptr, nullptr) == 0, "not connected: readValues returns 0");
    accessorsGiveZero(e, "not connected");
    winkReturns(e, "not connected");
    // Calling init again releases the first object and looks afresh.
    check(e.init(nullptr, nullptr) == 0, "second init returns 0 without the device");
    const HANDLE nextAfterSecondInit = nextHandle();
    std::fprintf(logFile, "next free handle after the first init: %p, after the second: %p\n", nextAfterFirstInit,
                 nextAfterSecondInit);
    check(nextAfterFirstInit != nullptr && nextAfterSecondInit == nextAfterFirstInit, "init leaves no handle open");
    accessorsGiveZero(e, "after second init");
}

// Scenario "shared-crt": the DLL prints through msvcrt.dll, as the harness does; the harness
// flushes msvcrt's streams, as a process's exit does, then writes past the C runtime: the DLL's
// line comes first, and once.
void sharedCrt(const Table& e) {
    check(e.init(nullptr, nullptr) == 0, "init returns 0 without the device");
    std::fflush(nullptr);
    const char marker[] = "[marker written with WriteFile]";
    DWORD written = 0;
    check(WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), marker, sizeof(marker) - 1, &written, nullptr) != 0 &&
              written == sizeof(marker) - 1,
          "WriteFile of the marker");
}

// Scenario "threads": the threads scenario for two seconds, without a device, discovery over
// Wine's interfaces again and again among them; all fail quietly, none crashes or keeps a handle.
void threads(const Table& e) {
    check(e.init(nullptr, nullptr) == 0, "init returns 0 without the device");
    const HANDLE nextBefore = nextHandle();
    threads_scenario::Settings settings;
    settings.connected = false;
    settings.runTime = std::chrono::milliseconds(2000);
    const threads_scenario::Counts counts = threads_scenario::run(e, settings);
    const std::string problems = threads_scenario::problems(counts, settings);
    check(problems.empty(), "threads: " + problems);
    std::fprintf(logFile, "threads: %ld inits, %ld winks, %ld accessor calls\n", counts.inits, counts.winks,
                 counts.accessorCalls);
    check(e.init(nullptr, nullptr) == 0, "init after the threads returns 0");
    const HANDLE nextAfter = nextHandle();
    std::fprintf(logFile, "next free handle before the threads: %p, after them: %p\n", nextBefore, nextAfter);
    check(nextBefore != nullptr && nextAfter == nextBefore, "the threads' inits leave no handle open");
}

struct Scenario {
    const char* name;
    void (*run)(const Table&);
    // The text the library hands printf; "%N" stands for a decimal number (the system's error code).
    // Null: any number of lines, each one call's whole message (threads_scenario::firstStrayLine).
    const char* expected;
    // Whether the child switches msvcrt's stdout to binary mode first. In the default text mode,
    // which a JVM's process has too, msvcrt writes each "\n" to the file as "\r\n".
    bool binaryStdout;
};

const char kNoDevice[] = "device not detected \nread (0 of 0). Fails, last err=%N\ndevice not detected \n";

const Scenario kScenarios[] = {
    {"before-init", beforeInit, "", false},
    {"no-device", noDevice, kNoDevice, false},
    {"no-device-binary", noDevice, kNoDevice, true},
    {"shared-crt", sharedCrt, "device not detected \n[marker written with WriteFile]", false},
    {"threads", threads, nullptr, false},
};

// The bytes a text-mode stream writes for `text`.
std::string textMode(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    return out;
}

bool matches(const std::string& text, const char* pattern) {
    std::size_t t = 0;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 'N') {
            ++p;
            if (t < text.size() && text[t] == '-') ++t;
            const std::size_t digits = t;
            while (t < text.size() && text[t] >= '0' && text[t] <= '9') ++t;
            if (t == digits) return false;
        } else {
            if (t >= text.size() || text[t] != *p) return false;
            ++t;
        }
    }
    return t == text.size();
}

std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool readWhole(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return true;
}

HANDLE inheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof(inherit);
    inherit.bInheritHandle = TRUE;
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// The parent: runs the scenario in a child whose standard output is a file, then checks the file.
int runParent(const std::string& dll, const Scenario& scenario) {
    char self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameA(nullptr, self, sizeof(self));
    if (selfLength == 0 || selfLength >= sizeof(self)) {
        std::printf("FAIL: GetModuleFileName\n");
        return 1;
    }
    const std::string outPath = std::string(scenario.name) + ".stdout";
    const std::string logPath = std::string(scenario.name) + ".log";
    HANDLE out = inheritableFile(outPath);
    HANDLE log = inheritableFile(logPath);
    if (out == INVALID_HANDLE_VALUE || log == INVALID_HANDLE_VALUE) {
        std::printf("FAIL: cannot create %s or %s\n", outPath.c_str(), logPath.c_str());
        return 1;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = log;
    std::string commandLine = std::string("\"") + self + "\" --child \"" + dll + "\" " + scenario.name;
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(out);
    CloseHandle(log);
    if (!started) {
        std::printf("FAIL: CreateProcess(%s): error %lu\n", commandLine.c_str(), GetLastError());
        return 1;
    }
    const DWORD waited = WaitForSingleObject(child.hProcess, 120000);
    DWORD exitCode = 1;
    if (waited != WAIT_OBJECT_0) {
        std::printf("FAIL: the scenario did not end within 120 s\n");
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, 5000);
    }
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    const std::string expected = scenario.expected == nullptr ? ""
                                 : scenario.binaryStdout      ? std::string(scenario.expected)
                                                              : textMode(scenario.expected);
    std::string printed, logged;
    readWhole(logPath, logged);
    std::fputs(logged.c_str(), stdout);
    int result = waited == WAIT_OBJECT_0 && exitCode == 0 ? 0 : 1;
    if (exitCode != 0) std::printf("FAIL: the scenario's checks failed (exit code %lu)\n", exitCode);
    if (!readWhole(outPath, printed)) {
        std::printf("FAIL: cannot read %s\n", outPath.c_str());
        result = 1;
    } else if (scenario.expected == nullptr) {
        const std::string bad = threads_scenario::firstStrayLine(printed);
        bool crlf = true;
        for (std::size_t i = 0; i < printed.size(); ++i)
            crlf = crlf && (printed[i] != '\n' || (i > 0 && printed[i - 1] == '\r'));
        if (!crlf) {
            std::printf("FAIL: standard output has a line not ended by \\r\\n: \"%s\"\n", escaped(printed).c_str());
            result = 1;
        } else if (!bad.empty()) {
            std::printf("FAIL: standard output line not one whole message: \"%s\"\n", escaped(bad).c_str());
            result = 1;
        } else {
            std::printf("standard output: %zu bytes, every line one whole message\n", printed.size());
        }
    } else if (!matches(printed, expected.c_str())) {
        std::printf("FAIL: standard output\n  expected: \"%s\"\n  printed:  \"%s\"\n", escaped(expected).c_str(),
                    escaped(printed).c_str());
        result = 1;
    } else {
        std::printf("standard output as expected: \"%s\"\n", escaped(printed).c_str());
    }
    std::printf("%s: %s\n", scenario.name, result == 0 ? "passed" : "FAILED");
    return result;
}

int runChild(const std::string& dll, const Scenario& scenario) {
    // msvcrt.dll is the C runtime of the harness and of the DLL alike (the export check makes
    // sure the DLL imports no other), so this switches the stream the library prints to.
    if (scenario.binaryStdout && _setmode(_fileno(stdout), _O_BINARY) == -1) fail("_setmode(stdout, _O_BINARY)");
    Table exports;
    if (!load(dll.c_str(), exports)) return failures;
    scenario.run(exports);
    return failures;  // returning from main flushes the C runtime's streams
}

// Wine hands a program the Unix path it was given; LoadLibrary wants a Windows one.
std::string windowsPath(const char* path) {
    if (path[0] != '/') return path;
    using ToDos = WCHAR*(CDECL*)(const char*);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    FARPROC proc = kernel != nullptr ? GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
    if (proc == nullptr) return path;
    WCHAR* dos = reinterpret_cast<ToDos>(reinterpret_cast<void (*)()>(proc))(path);
    if (dos == nullptr) return path;
    char converted[MAX_PATH * 4];
    const int n = WideCharToMultiByte(CP_ACP, 0, dos, -1, converted, sizeof(converted), nullptr, nullptr);
    HeapFree(GetProcessHeap(), 0, dos);
    return n > 0 ? std::string(converted) : std::string(path);
}

const Scenario* findScenario(const char* name) {
    for (const Scenario& s : kScenarios) {
        if (std::strcmp(s.name, name) == 0) return &s;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const bool child = argc == 4 && std::strcmp(argv[1], "--child") == 0;
    if (!child && argc != 3) {
        std::fprintf(stderr, "usage: %s DLL SCENARIO\n", argv[0]);
        return 2;
    }
    const Scenario* scenario = findScenario(argv[child ? 3 : 2]);
    if (scenario == nullptr) {
        std::fprintf(stderr, "unknown scenario %s\n", argv[child ? 3 : 2]);
        return 2;
    }
    if (child) return runChild(argv[2], *scenario);
    return runParent(windowsPath(argv[1]), *scenario);
}
