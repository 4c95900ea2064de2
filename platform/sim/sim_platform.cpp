// SPDX-License-Identifier: Apache-2.0
// The seam's operations over a simulated set of devices. Handles and lists are small numbers
// that are never reused, so a call on a closed or foreign handle is caught, not aliased.
#include "sim_platform.h"

#include "identity_text.h"
#include "io_lock.h"
#include "stand_ins.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace sim {

// Windows does not tell how long an answer was; a short one fails here as a request the device
// did not complete (ERROR_GEN_FAILURE).
const ErrorCodes kWindowsCodes{1167, 5, 2, 32, 6, 87, 1784, 31, 31};
// As platform/hidraw gives them: ENODEV, EACCES, ENOENT, EBUSY, EBADF, EINVAL, EINVAL, EPIPE,
// EPROTO.
const ErrorCodes kLinuxCodes{19, 13, 2, 16, 9, 22, 22, 32, 71};

namespace {

// Handle numbers start here and list numbers at kFirstList. name() tells the two apart by value
// alone, so the ranges must not overlap: 0x100 prints as h1 and 0x8000 as list1.
constexpr std::uintptr_t kFirstHandle = 0x100;
constexpr std::uintptr_t kFirstList = 0x8000;
// The status HidP_GetCaps starts from and returns for an unknown block, a null Capabilities or an
// injected failure.
constexpr NTSTATUS kStatusInvalidPreparsedData = static_cast<NTSTATUS>(0xC0110001u);

// A device is known by its index in State::devices. Unplugging marks the entry absent but does not
// erase it, so the indexes kept in handles, lists and preparsed blocks stay valid until reset().
struct SimDevice {
    Device shape;
    bool present = true;
    unsigned generation = 0;  // counts unplugs: a handle from before one stays dead
    // Keyed by report ID, without the ID byte itself. A missing key makes the device refuse the
    // request, while an empty payload is answered with zeros.
    std::map<std::uint8_t, std::vector<std::uint8_t>> payloads;
    std::map<std::uint8_t, std::uint8_t> answerIds;     // the ID byte an answer starts with, when not its own
    std::map<std::uint8_t, std::size_t> answerLengths;  // bytes an answer carries, when short
    std::uint32_t answerDelayMicros = 0;                // slept before each input report answers
};

// Keeps what shareCompatible() needs to judge later opens, and the device's generation at the time
// of opening, which deviceOf() compares with the current one.
struct OpenHandle {
    std::size_t device;
    DWORD access;
    DWORD shareMode;
    unsigned generation;
};

// The address of this block is what the caller holds as its PHIDP_PREPARSED_DATA. It names the
// device and not the handle, so it remains usable after the handle is closed.
struct Preparsed {
    std::size_t device;
};

// One planned failure, used once and then erased. `skip` is how many calls of `op` still pass
// before it is due.
struct Injection {
    Op op;
    int skip;
    DWORD error;
    std::size_t written;  // bytes of the answer a failing HidD_GetInputReport writes first
};

// Everything reset() throws away. Access it with lock() held, since any seam call may change it
// from another thread.
struct State {
    std::vector<SimDevice> devices;
    std::map<std::string, std::size_t> presentByPath;  // the latest present device of each path
    std::map<std::uintptr_t, OpenHandle> handles;
    std::map<std::uintptr_t, std::vector<std::size_t>> lists;
    // Owning pointers: HidD_FreePreparsedData deletes one block, and reset() deletes those left
    // over.
    std::vector<Preparsed*> preparsed;
    std::vector<Injection> injections;
    std::vector<Call> calls;
    std::uintptr_t nextHandle = kFirstHandle;
    std::uintptr_t nextList = kFirstList;
    // Raised by CreateFileA and not lowered when handles close, so it shows the most that were
    // open at one time.
    int peakHandles = 0;
    std::function<void(Op)> beforeCall;
    bool recording = true;
    std::string printed;  // every line since reset, while recording
    std::string held;     // lines of the call under way, while output is held
};

State& state() {
    static State s;
    return s;
}

// Every entry point holds it, so threads may drive the simulator and the library at once. It is
// recursive because a before-call hook may itself plug, unplug or set reports.
RecursiveLock& lock() {
    static RecursiveLock m;
    return m;
}

using Guard = LockGuard<RecursiveLock>;

// Each thread's own, as on Windows and in platform/hidraw, so that one instrument's failure on
// one thread is not another's last error.
thread_local DWORD lastError = 0;

// Kept apart from State, so that reset() leaves them as they are.
const ErrorCodes* currentCodes = &kWindowsCodes;
// Also outside State: reset() drops the held text but leaves the holding itself switched on or
// off.
bool outputHeld = false;

// Takes no lock itself; the seam's functions call it while their SeamCall holds it.
const ErrorCodes& codes() { return *currentCodes; }

// Starts a call's record.
Call begin(Op op) {
    Call call{};
    call.op = op;
    return call;
}

// Runs the hook before the call takes the lock, so that a hook may wait on another thread's
// platform calls.
void runHook(Op op) {
    std::function<void(Op)> hook;
    {
        // The hook is copied under the lock and run after the lock is released. Running the copy
        // also lets a hook replace itself through setBeforeCall() without destroying the function
        // being executed.
        const Guard guard(lock());
        hook = state().beforeCall;
    }
    if (hook) hook(op);
}

// Turns a handle or pointer into the integer that keys the maps and goes into the call record.
std::uintptr_t bits(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

void sleepMicros(std::uint32_t micros) {
#ifdef _WIN32
    ::Sleep((micros + 999u) / 1000u);  // the real one, in milliseconds: at least as long
#else
    // Split into whole seconds and nanoseconds: 2500000 microseconds become 2 s and 500000000 ns,
    // as tv_nsec must stay below one second.
    timespec left{static_cast<time_t>(micros / 1000000u), static_cast<long>(micros % 1000000u) * 1000L};
    // When a signal interrupts it, nanosleep stores the remaining time in `left`, so the loop
    // sleeps on for the rest and does not start over.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
#endif
}

// The answer delay of the device behind an open handle, slept before the call takes the lock:
// other devices, other calls and the test's own go on meanwhile.
void awaitAnswer(std::uintptr_t handle) {
    std::uint32_t micros = 0;
    {
        const Guard guard(lock());
        // Only the handle's existence is looked at here. The request checks the device after the
        // sleep, under the lock again, so an unplug during the delay makes that request fail as
        // not connected.
        const auto open = state().handles.find(handle);
        if (open != state().handles.end()) micros = state().devices[open->second.device].answerDelayMicros;
    }
    if (micros > 0) sleepMicros(micros);
}

// Whether this call of op was picked to fail; if so, sets the error it fails with and how much of
// its answer it writes first.
bool injected(Op op, Call& call, std::size_t* written = nullptr) {
    // One pass serves two purposes: it counts down each waiting injection of this op and fires the
    // first that is due. With skips 0 and 1 queued, the first call fires the first and lowers the
    // second to 0, and the next call fires the second. With 0 and 0, the second simply waits one
    // call.
    auto& injections = state().injections;
    bool fired = false;
    for (auto it = injections.begin(); it != injections.end();) {
        // NOLINTNEXTLINE(bugprone-branch-clone): each way of passing an injection over, said apart
        if (it->op != op) {
            ++it;
        } else if (it->skip > 0) {
            --it->skip;
            ++it;
        } else if (!fired) {
            call.error = it->error;
            if (written != nullptr) *written = it->written;
            fired = true;
            // erase() returns the iterator after the removed entry, so the loop must not advance
            // it again.
            it = injections.erase(it);
        } else {
            ++it;  // due now as well: it fires on the next call
        }
    }
    return fired;
}

// Records the call and sets the last error when it failed.
void record(const Call& call) {
    if (state().recording) state().calls.push_back(call);
}

// A successful call leaves the thread's last error as it was, as Windows generally does. The error
// is set even while recording is off.
void finish(Call& call) {
    if (!call.ok) lastError = call.error;
    record(call);
}

// One call of the seam, for its scope: runs the before-call hook (and, for a request to a device,
// sleeps its answer delay), then holds the lock and keeps the call's record, which joins the trace
// as the call returns and, when the call failed, sets the last error to the call's.
class SeamCall {
public:
    // The hook and the delay run while op_ is initialised, before guard_ takes the lock. The seam
    // functions create this object first, so that their reads of the state happen under the lock.
    explicit SeamCall(Op op, std::uintptr_t answering = 0)
        : op_(hooked(op, answering)), guard_(lock()), call(begin(op_)) {}
    // Runs after the function's return value has been computed and while guard_ still holds the
    // lock. Every return path, early ones included, is therefore recorded, and the records of
    // different threads do not interleave with the state changes they describe.
    ~SeamCall() {
        if (setsLastError_)
            finish(call);
        else
            record(call);
    }
    SeamCall(const SeamCall&) = delete;
    SeamCall& operator=(const SeamCall&) = delete;

    // False when this call was picked to fail: its error is set, and `written` (if given) says how
    // much of its answer it writes first.
    bool answers(std::size_t* written = nullptr) { return !injected(call.op, call, written); }
    // For calls that report through their result instead, as the HidP_ calls do.
    void keepLastError() { setsLastError_ = false; }

private:
    static Op hooked(Op op, std::uintptr_t answering) {
        // The hook comes before the delay, so a delay set by the hook already applies to this
        // call.
        runHook(op);
        if (answering != 0) awaitAnswer(answering);
        return op;
    }

    // Members are initialised in the order of declaration, so op_ must stay ahead of guard_.
    // Swapped, the hook and the answer delay would run with the lock held and block the other
    // threads.
    Op op_;
    Guard guard_;

public:
    Call call;

private:
    bool setsLastError_ = true;
};

// The device behind an open handle, or null with the error to fail with.
SimDevice* deviceOf(std::uintptr_t handle, DWORD& error) {
    // The returned pointer leads into State::devices, which plug() may reallocate. Use it only
    // while the call still holds the lock.
    auto& s = state();
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) {
        error = codes().invalidHandle;
        return nullptr;
    }
    SimDevice& device = s.devices[it->second.device];
    // Both tests are needed. A handle opened at generation 0 fails after an unplug because the
    // device is absent; after a replug the device is present again, but its generation is 1, so
    // the old handle still fails.
    if (!device.present || device.generation != it->second.generation) {
        error = codes().notConnected;
        return nullptr;
    }
    return &device;
}

// Windows' sharing rule: every open must allow the others' access.
bool shareCompatible(std::size_t device, DWORD access, DWORD shareMode) {
    // The rule is checked in both directions: the new access against each earlier share mode, and
    // each earlier access against the new share mode. If the first open reads and writes but
    // shares only reading, a second open for writing is refused, whatever it shares itself.
    for (const auto& entry : state().handles) {
        const OpenHandle& other = entry.second;
        // Handles from before an unplug stay in the map until closed, but they must not block
        // opening the device after a replug.
        if (other.device != device || other.generation != state().devices[device].generation) continue;
        if ((access & GENERIC_READ) && !(other.shareMode & FILE_SHARE_READ)) return false;
        if ((access & GENERIC_WRITE) && !(other.shareMode & FILE_SHARE_WRITE)) return false;
        if ((other.access & GENERIC_READ) && !(shareMode & FILE_SHARE_READ)) return false;
        if ((other.access & GENERIC_WRITE) && !(shareMode & FILE_SHARE_WRITE)) return false;
    }
    return true;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Room for the longest cell: a space, two hex digits and the terminating zero. The bytes 0x01
    // and 0xab give "01 ab".
    char cell[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof(cell), i == 0 ? "%02x" : " %02x", bytes[i]);
        text += cell;
    }
    return text;
}

std::string name(std::uintptr_t handle) {
    if (handle == 0) return "null";
    // Must come before the range tests: INVALID_HANDLE_VALUE is the highest address value and
    // would otherwise print as a list.
    if (handle == bits(INVALID_HANDLE_VALUE)) return "invalid";
    char text[32];
    // The higher range is tested first, because a list number also satisfies the test for handles
    // below.
    if (handle >= kFirstList)
        std::snprintf(text, sizeof(text), "list%u", static_cast<unsigned>(handle - kFirstList + 1));
    else if (handle >= kFirstHandle)
        std::snprintf(text, sizeof(text), "h%u", static_cast<unsigned>(handle - kFirstHandle + 1));
    else
        std::snprintf(text, sizeof(text), "0x%lx", static_cast<unsigned long>(handle));
    return text;
}

// Indexed by the numeric value of Op, so the order must match the enumerators exactly. A new
// operation needs its name at the same position, or the trace and opFromName() would name the
// wrong call.
const char* const kOpNames[] = {
    "HidD_GetHidGuid",
    "SetupDiGetClassDevsA",
    "SetupDiEnumDeviceInterfaces",
    "SetupDiGetDeviceInterfaceDetailA",
    "SetupDiDestroyDeviceInfoList",
    "CreateFileA",
    "HidD_GetAttributes",
    "HidD_GetPreparsedData",
    "HidP_GetCaps",
    "HidD_FreePreparsedData",
    "WriteFile",
    "HidD_GetInputReport",
    "GetLastError",
    "CloseHandle",
    "Sleep",
    "SetLastError",
    "HidD_GetSerialNumberString",
    "SetupDiGetDeviceRegistryPropertyA",
};
constexpr std::size_t kOpCount = sizeof(kOpNames) / sizeof(kOpNames[0]);

}  // namespace

// Does no range check: `op` must be an enumerator that has an entry in kOpNames.
const char* opName(Op op) { return kOpNames[static_cast<std::size_t>(op)]; }

// The match is exact, including case. When no name matches, `op` is left unchanged.
bool opFromName(const std::string& text, Op& op) {
    for (std::size_t i = 0; i < kOpCount; ++i) {
        if (text == kOpNames[i]) {
            op = static_cast<Op>(i);
            return true;
        }
    }
    return false;
}

// The four operations listed do not ask SeamCall::answers(), so an injection queued for them would
// never fire. A new operation counts as able to fail unless it is added here.
bool opCanFail(Op op) {
    switch (op) {
    case Op::HidD_GetHidGuid:
    case Op::GetLastError:
    case Op::Sleep:
    case Op::SetLastError: return false;
    default: return true;
    }
}

std::vector<std::string> failableOpNames() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kOpCount; ++i)
        if (opCanFail(static_cast<Op>(i))) names.push_back(kOpNames[i]);
    return names;
}

// Renders the call as one trace line. A successful write of 01 02 to the first handle reads
// "WriteFile(h1, [01 02], 2) -> 1".
std::string Call::describe() const {
    std::string text = opName(op);
    char args[160];
    switch (op) {
    case Op::HidD_GetHidGuid:
    case Op::GetLastError: return text;
    case Op::SetupDiGetClassDevsA:
        // The temporary string from name() lives until the end of the full expression, so its
        // c_str() is still valid while snprintf reads it.
        std::snprintf(args, sizeof(args), "(flags=0x%x) -> %s", static_cast<unsigned>(flags),
                      ok ? name(handle).c_str() : "invalid");
        break;
    case Op::SetupDiEnumDeviceInterfaces:
        std::snprintf(args, sizeof(args), "(%s, %u) -> %d", name(handle).c_str(), static_cast<unsigned>(number), ok);
        break;
    case Op::SetupDiGetDeviceInterfaceDetailA:
        std::snprintf(args, sizeof(args), "(%s, size=%u) -> %d", name(handle).c_str(), static_cast<unsigned>(number),
                      ok);
        break;
    case Op::CreateFileA:
        std::snprintf(args, sizeof(args), "(%s, share=%u) -> %s", path.c_str(), static_cast<unsigned>(shareMode),
                      ok ? name(handle).c_str() : "invalid");
        break;
    case Op::WriteFile:
        // Built from strings and returned at once, so a report of any length appears whole, while
        // what goes through `args` is cut to its size.
        return text + "(" + name(handle) + ", [" + hex(bytes) + "], " + std::to_string(number) + ") -> " +
               (ok ? "1" : "0");
    case Op::HidD_GetInputReport:
        // The first recorded byte is the report ID asked for; 0 stands in when the caller gave no
        // buffer or a zero length.
        std::snprintf(args, sizeof(args), "(%s, 0x%02x, %u) -> %d", name(handle).c_str(), bytes.empty() ? 0u : bytes[0],
                      static_cast<unsigned>(number), ok);
        break;
    case Op::Sleep:
    case Op::SetLastError: std::snprintf(args, sizeof(args), "(%u)", static_cast<unsigned>(number)); break;
    // The recorded handle is a heap address here. Printing a fixed word keeps traces equal from
    // run to run.
    case Op::HidP_GetCaps:
    case Op::HidD_FreePreparsedData: std::snprintf(args, sizeof(args), "(preparsed) -> %d", ok); break;
    default: std::snprintf(args, sizeof(args), "(%s) -> %d", name(handle).c_str(), ok); break;
    }
    return text + args;
}

// Also drops the hook and pending injections, turns recording back on and restarts the handle and
// list numbers, so nothing obtained earlier may be used afterwards. The last error is cleared for
// the calling thread only.
void reset() {
    const Guard guard(lock());
    State& s = state();
    // The blocks are held by raw pointers, so they must be deleted before the assignment below
    // discards the vector.
    for (Preparsed* p : s.preparsed) delete p;
    s = State{};
    lastError = 0;
}

// Returns the index by which the other functions address the device. The shape is copied, so later
// changes to the caller's Device have no effect.
std::size_t plug(const Device& device) {
    const Guard guard(lock());
    State& s = state();
    SimDevice added;
    added.shape = device;
    // The default path is built from the coming index: with two devices already plugged, the next
    // becomes "sim/hid2".
    if (added.shape.path.empty()) added.shape.path = "sim/hid" + std::to_string(s.devices.size());
    // An empty entry makes the device answer this ID with zeros until setInputReport() fills it;
    // without the entry the request would be refused.
    for (std::uint8_t id : device.inputReportIds) added.payloads[id] = {};
    s.devices.push_back(added);
    // If another device already uses this path, the new one takes it over for later opens.
    s.presentByPath[added.shape.path] = s.devices.size() - 1;
    return s.devices.size() - 1;
}

std::size_t deviceCount() {
    const Guard guard(lock());
    return state().devices.size();
}

bool deviceShape(std::size_t device, Device& shape) {
    const Guard guard(lock());
    if (device >= state().devices.size()) return false;
    shape = state().devices[device].shape;
    return true;
}

// Open handles are not closed: requests on them fail as not connected, but CloseHandle still works
// and openHandles() counts them until then. An unknown index is ignored.
void unplug(std::size_t device) {
    const Guard guard(lock());
    State& s = state();
    if (device >= s.devices.size()) return;
    s.devices[device].present = false;
    ++s.devices[device].generation;
    auto byPath = s.presentByPath.find(s.devices[device].shape.path);
    // The path is released only if it still leads to this device, so that unplugging an older
    // device does not hide a newer one on the same path.
    if (byPath != s.presentByPath.end() && byPath->second == device) s.presentByPath.erase(byPath);
}

// The device keeps its payloads, answer settings and index. The generation is not reset, which
// keeps handles from before the unplug dead while new opens work.
void replug(std::size_t device) {
    const Guard guard(lock());
    State& s = state();
    if (device >= s.devices.size()) return;
    s.devices[device].present = true;
    s.presentByPath[s.devices[device].shape.path] = device;
}

// A null pointer means the device has no serial number, and HidD_GetSerialNumberString then fails.
// Otherwise the UTF-8 text is stored as UTF-16 units, where a character beyond U+FFFF takes two.
void setSerialNumber(std::size_t device, const char* serial) {
    const Guard guard(lock());
    if (device >= state().devices.size()) return;
    Device& shape = state().devices[device].shape;
    shape.hasSerial = serial != nullptr;
    shape.serialUnits.clear();
    if (serial == nullptr) return;
    for (char16_t unit : identity_text::toUtf16(identity_text::fromUtf8(serial, std::strlen(serial), 4096)))
        shape.serialUnits.push_back(static_cast<std::uint16_t>(unit));
}

// With a null port the location property does not exist and reading it fails; an empty string is a
// property that exists with empty text.
void setPort(std::size_t device, const char* port) {
    const Guard guard(lock());
    if (device >= state().devices.size()) return;
    Device& shape = state().devices[device].shape;
    shape.hasPort = port != nullptr;
    shape.port = port != nullptr ? port : "";
}

// `payload` starts after the ID byte. Setting an ID that the device did not declare adds it,
// because HidD_GetInputReport goes by the keys of `payloads`.
void setInputReport(std::size_t device, std::uint8_t reportId, const std::vector<std::uint8_t>& payload) {
    const Guard guard(lock());
    if (device < state().devices.size()) state().devices[device].payloads[reportId] = payload;
}

// Changes only the first byte of the answer. With report 1 set to answer as 2, a request for 1
// still brings the payload of 1 and succeeds, but starts with 0x02.
void setAnswerId(std::size_t device, std::uint8_t reportId, std::uint8_t answerId) {
    const Guard guard(lock());
    if (device < state().devices.size()) state().devices[device].answerIds[reportId] = answerId;
}

void setBeforeCall(std::function<void(Op)> hook) {
    const Guard guard(lock());
    state().beforeCall = std::move(hook);
}

// The length includes the ID byte. With an input report length of 64, a setting of 10 delivers the
// ID and nine payload bytes and the call fails as a short answer; 64 or more counts as complete.
void setAnswerLength(std::size_t device, std::uint8_t reportId, std::size_t bytes) {
    const Guard guard(lock());
    if (device < state().devices.size()) state().devices[device].answerLengths[reportId] = bytes;
}

void setAnswerDelay(std::size_t device, std::uint32_t micros) {
    const Guard guard(lock());
    if (device < state().devices.size()) state().devices[device].answerDelayMicros = micros;
}

// With skip 2, the third call of `op` that gets as far as SeamCall::answers() fails. Calls turned
// down earlier, such as those on a closed handle, usually do not count. `written` has an effect
// only for HidD_GetInputReport.
void failNext(Op op, DWORD error, int skip, std::size_t written) {
    const Guard guard(lock());
    state().injections.push_back(Injection{op, skip, error, written});
}

// Returns the live vector without taking the lock, so read it while no other thread makes platform
// calls. Later calls, clearCalls() and reset() may invalidate references into it; callsOf() and
// trace() return copies.
const std::vector<Call>& calls() { return state().calls; }

std::vector<Call> callsOf(Op op) {
    const Guard guard(lock());
    std::vector<Call> picked;
    for (const Call& call : state().calls)
        if (call.op == op) picked.push_back(call);
    return picked;
}

std::vector<std::string> trace() {
    const Guard guard(lock());
    std::vector<std::string> lines;
    for (const Call& call : state().calls) lines.push_back(call.describe());
    return lines;
}

// Clears the trace and the printed text but leaves devices, handles, injections, the handle peak
// and held output alone.
void clearCalls() {
    const Guard guard(lock());
    state().calls.clear();
    state().printed.clear();
}

// While off, neither calls nor printed text are kept, but calls still work, fail by injection and
// set the last error.
void setRecording(bool on) {
    const Guard guard(lock());
    state().recording = on;
}

int openHandles() {
    const Guard guard(lock());
    return static_cast<int>(state().handles.size());
}

// Counts device lists not yet destroyed and preparsed blocks not yet freed; file handles are
// counted by openHandles().
int liveBlocks() {
    const Guard guard(lock());
    return static_cast<int>(state().lists.size() + state().preparsed.size());
}

int peakOpenHandles() {
    const Guard guard(lock());
    return state().peakHandles;
}

// Keeps the address, not a copy, so `chosen` must outlive its use. Off Windows, FormatMessageA
// compares that address with kLinuxCodes, so an equal copy would not select the C library's texts.
void setErrorCodes(const ErrorCodes& chosen) {
    const Guard guard(lock());
    currentCodes = &chosen;
}

const ErrorCodes& errorCodes() {
    const Guard guard(lock());
    return *currentCodes;
}

// The set matching the system this is built for, whichever set is in use at the moment.
const ErrorCodes& platformCodes() {
#ifdef _WIN32
    return kWindowsCodes;
#else
    return kLinuxCodes;
#endif
}

std::string output() {
    const Guard guard(lock());
    return state().printed;
}

// Switching holding off does not print what has gathered; that text stays until takeHeldOutput()
// or reset().
void setOutputHeld(bool held) {
    const Guard guard(lock());
    outputHeld = held;
}

std::string takeHeldOutput() {
    const Guard guard(lock());
    std::string text;
    // Swapping with an empty string hands over the text and clears the buffer in one step, so each
    // held line is taken once.
    text.swap(state().held);
    return text;
}

}  // namespace sim

using sim::Call;
using sim::Op;
using sim::state;
using sim::Guard;
using sim::lock;

namespace seam {

void HidD_GetHidGuid(GUID* HidGuid) {
    sim::SeamCall seamCall(Op::HidD_GetHidGuid);
    Call& call = seamCall.call;
    // A made-up class id: the driver only has to pass it back.
    *HidGuid = stand_in::kHidGuid;
    call.ok = true;
}

// The list is a snapshot of the devices present now. One plugged later does not appear in it, and
// one unplugged later keeps its place.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent, DWORD Flags) {
    sim::SeamCall seamCall(Op::SetupDiGetClassDevsA);
    Call& call = seamCall.call;
    call.flags = Flags;
    call.nullExtras = Enumerator == nullptr && hwndParent == nullptr;
    HDEVINFO list = INVALID_HANDLE_VALUE;
    // Argument errors are found before injections are consulted, so a call with a wrong class does
    // not use up a planned failure.
    if (!stand_in::isHidGuid(ClassGuid)) {
        call.error = sim::codes().invalidParameter;
    } else if (seamCall.answers()) {
        auto& s = state();
        std::vector<std::size_t> present;
        for (std::size_t i = 0; i < s.devices.size(); ++i)
            if (s.devices[i].present) present.push_back(i);
        const std::uintptr_t id = s.nextList++;
        s.lists[id] = present;
        call.ok = true;
        call.handle = id;
        list = reinterpret_cast<HDEVINFO>(id);
    }
    return list;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    sim::SeamCall seamCall(Op::SetupDiEnumDeviceInterfaces);
    Call& call = seamCall.call;
    call.handle = sim::bits(DeviceInfoSet);
    call.number = MemberIndex;
    call.nullExtras = DeviceInfoData == nullptr;
    auto& s = state();
    auto list = s.lists.find(call.handle);
    if (list == s.lists.end()) {
        call.error = sim::codes().invalidHandle;
    } else if (!stand_in::isHidGuid(InterfaceClassGuid) || DeviceInterfaceData == nullptr ||
               DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        call.error = sim::codes().invalidUserBuffer;
    } else if (MemberIndex >= list->second.size()) {
        // Taken straight from the platform header and not from codes(), so the end of the list
        // looks the same under either error set.
        call.error = ERROR_NO_MORE_ITEMS;
    } else if (seamCall.answers()) {
        DeviceInterfaceData->InterfaceClassGuid = *InterfaceClassGuid;
        DeviceInterfaceData->Flags = 1;
        // Carries the index of the device, not the member index. With device 1 of three absent,
        // member 1 is device 2, and SetupDiGetDeviceInterfaceDetailA finds its path by this value.
        DeviceInterfaceData->Reserved = list->second[MemberIndex];
        call.ok = true;
    }
    return call.ok;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData) {
    sim::SeamCall seamCall(Op::SetupDiGetDeviceInterfaceDetailA);
    Call& call = seamCall.call;
    call.handle = sim::bits(DeviceInfoSet);
    call.number = DeviceInterfaceDetailDataSize;
    call.nullExtras = DeviceInfoData == nullptr;
    auto& s = state();
    auto list = s.lists.find(call.handle);
    if (list == s.lists.end() || DeviceInterfaceData == nullptr) {
        call.error = sim::codes().invalidHandle;
        return FALSE;
    }
    const std::string& path = s.devices[DeviceInterfaceData->Reserved].shape.path;
    // The size is counted from the offset of DevicePath, not from sizeof, which may include
    // padding. If that offset is 4, the path "sim/hid0" needs 4 + 8 + 1 = 13 bytes.
    const DWORD required =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    // Asked once and kept, because each call of answers() counts down or consumes injections. The
    // query for the size counts too: skip 1 lets it pass and fails the call that fetches the path.
    const bool failed = !seamCall.answers();
    // A failure the test injected tells nothing, not even the size.
    if (RequiredSize != nullptr && !failed) *RequiredSize = required;
    // No buffer and a short one answer alike, in Windows' order of checks.
    if (failed) {
    } else if (DeviceInterfaceDetailData == nullptr) {  // NOLINT(bugprone-branch-clone)
        // The usual first step of a caller: the call fails, but RequiredSize already tells how
        // large the buffer must be.
        call.error = ERROR_INSUFFICIENT_BUFFER;
    } else if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        call.error = sim::codes().invalidUserBuffer;
    } else if (DeviceInterfaceDetailDataSize < required) {
        call.error = ERROR_INSUFFICIENT_BUFFER;
    } else {
        std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), path.size() + 1);
        call.ok = true;
        // DeviceInfoData is optional. When given, it receives the device index, by which
        // SetupDiGetDeviceRegistryPropertyA later finds the port.
        if (DeviceInfoData != nullptr && DeviceInfoData->cbSize == sizeof(SP_DEVINFO_DATA)) {
            DeviceInfoData->DevInst = static_cast<DWORD>(DeviceInterfaceData->Reserved);
            DeviceInfoData->Reserved = DeviceInterfaceData->Reserved;
        } else if (DeviceInfoData != nullptr) {
            call.ok = false;
            call.error = sim::codes().invalidUserBuffer;
        }
    }
    return call.ok;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
    sim::SeamCall seamCall(Op::SetupDiGetDeviceRegistryPropertyA);
    Call& call = seamCall.call;
    call.handle = sim::bits(DeviceInfoSet);
    call.number = Property;
    auto& s = state();
    auto list = s.lists.find(call.handle);
    if (list == s.lists.end()) {
        call.error = sim::codes().invalidHandle;
    } else if (DeviceInfoData == nullptr || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA) ||
               DeviceInfoData->Reserved >= s.devices.size()) {
        call.error = sim::codes().invalidUserBuffer;
    } else if (Property != SPDRP_LOCATION_INFORMATION || !s.devices[DeviceInfoData->Reserved].shape.hasPort) {
        call.error = sim::codes().invalidParameter;  // Windows' ERROR_INVALID_DATA: no such property
    } else if (seamCall.answers()) {
        const std::string& port = s.devices[DeviceInfoData->Reserved].shape.port;
        // Includes the terminating zero, so an empty port needs one byte. The size and type are
        // reported even when the buffer turns out too small.
        const DWORD required = static_cast<DWORD>(port.size() + 1);
        if (RequiredSize != nullptr) *RequiredSize = required;
        if (PropertyRegDataType != nullptr) *PropertyRegDataType = REG_SZ;
        if (PropertyBuffer == nullptr || PropertyBufferSize < required) {
            call.error = ERROR_INSUFFICIENT_BUFFER;
        } else {
            // Written as the device node holds it: a hostile one's bytes are not cleaned here.
            std::memcpy(PropertyBuffer, port.c_str(), required);
            call.ok = true;
        }
    }
    return call.ok;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    sim::SeamCall seamCall(Op::SetupDiDestroyDeviceInfoList);
    Call& call = seamCall.call;
    call.handle = sim::bits(DeviceInfoSet);
    // A list that was already destroyed fails here. An injected failure leaves the list in place,
    // so liveBlocks() goes on counting it.
    if (state().lists.count(call.handle) == 0)
        call.error = sim::codes().invalidHandle;
    else if (seamCall.answers())
        call.ok = state().lists.erase(call.handle) == 1;
    return call.ok;
}

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
    sim::SeamCall seamCall(Op::CreateFileA);
    Call& call = seamCall.call;
    call.path = lpFileName != nullptr ? lpFileName : "";
    call.access = dwDesiredAccess;
    call.shareMode = dwShareMode;
    call.creation = dwCreationDisposition;
    call.flags = dwFlagsAndAttributes;
    call.nullExtras = lpSecurityAttributes == nullptr && hTemplateFile == nullptr;
    auto& s = state();
    const auto byPath = s.presentByPath.find(call.path);
    // The number of devices serves as the mark for "not found", as it cannot be a valid index.
    const std::size_t found = byPath == s.presentByPath.end() ? s.devices.size() : byPath->second;
    HANDLE result = INVALID_HANDLE_VALUE;
    if (found == s.devices.size() || dwCreationDisposition != OPEN_EXISTING) {
        call.error = sim::codes().notFound;
    } else if (s.devices[found].shape.openRefused && (dwDesiredAccess & (GENERIC_READ | GENERIC_WRITE)) != 0) {
        call.error = sim::codes().accessDenied;
    } else if (!sim::shareCompatible(found, dwDesiredAccess, dwShareMode)) {
        call.error = sim::codes().sharingViolation;
    } else if (seamCall.answers()) {
        // A number is taken only on success, so failed opens leave no gaps in the h1, h2 sequence
        // of the trace.
        const std::uintptr_t id = s.nextHandle++;
        s.handles[id] = sim::OpenHandle{found, dwDesiredAccess, dwShareMode, s.devices[found].generation};
        s.peakHandles = std::max(s.peakHandles, static_cast<int>(s.handles.size()));
        call.ok = true;
        call.handle = id;
        result = reinterpret_cast<HANDLE>(id);
    }
    return result;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
    sim::SeamCall seamCall(Op::WriteFile);
    Call& call = seamCall.call;
    call.handle = sim::bits(hFile);
    call.number = nNumberOfBytesToWrite;
    call.nullExtras = lpOverlapped == nullptr;
    if (lpBuffer != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(lpBuffer);
        // Recorded before the checks, so the trace also shows the bytes of a write that fails.
        call.bytes.assign(bytes, bytes + nNumberOfBytesToWrite);
    }
    // Cleared first, so that every failure below reports zero bytes written.
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    sim::SimDevice* device = sim::deviceOf(call.handle, call.error);
    // Nothing to do: deviceOf() has already put the error into the call. The other device requests
    // use the same empty branch.
    if (device == nullptr) {
    } else if (lpBuffer == nullptr || nNumberOfBytesToWrite != device->shape.outputReportLength) {
        call.error = sim::codes().invalidParameter;
    } else if (seamCall.answers()) {
        // A write is complete or fails; there are no partial ones. The bytes go into the call
        // record and do not change the device.
        if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = nNumberOfBytesToWrite;
        call.ok = true;
    }
    return call.ok;
}

BOOL CloseHandle(HANDLE hObject) {
    sim::SeamCall seamCall(Op::CloseHandle);
    Call& call = seamCall.call;
    call.handle = sim::bits(hObject);
    // The device's state does not matter, so handles of unplugged devices can still be closed.
    // After an injected failure the handle stays open.
    if (state().handles.count(call.handle) == 0)
        call.error = sim::codes().invalidHandle;
    else if (seamCall.answers())
        call.ok = state().handles.erase(call.handle) == 1;
    return call.ok;
}

DWORD GetLastError(void) {
    sim::SeamCall seamCall(Op::GetLastError);
    Call& call = seamCall.call;
    call.ok = true;
    // Read before the SeamCall is destroyed. As the call is marked ok, recording it does not alter
    // the value.
    return sim::lastError;
}

void SetLastError(DWORD dwErrCode) {
    sim::SeamCall seamCall(Op::SetLastError);
    Call& call = seamCall.call;
    call.ok = true;
    call.number = dwErrCode;
    // Marking the call ok above matters: a failed call would overwrite this value with its own
    // error on return.
    sim::lastError = dwErrCode;
}

// Returns without waiting and only records the requested time. Real waiting happens in
// sleepMicros(), for answer delays.
void Sleep(DWORD dwMilliseconds) {
    sim::SeamCall seamCall(Op::Sleep);
    Call& call = seamCall.call;
    call.ok = true;
    call.number = dwMilliseconds;
}

BOOLEAN HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    sim::SeamCall seamCall(Op::HidD_GetAttributes);
    Call& call = seamCall.call;
    call.handle = sim::bits(HidDeviceObject);
    call.number = Attributes != nullptr ? Attributes->Size : 0;
    sim::SimDevice* device = sim::deviceOf(call.handle, call.error);
    if (device == nullptr) {
    } else if (Attributes == nullptr || device->shape.attributesFail) {
        call.error = sim::codes().invalidParameter;
    } else if (seamCall.answers()) {
        Attributes->VendorID = device->shape.vendorId;
        Attributes->ProductID = device->shape.productId;
        Attributes->VersionNumber = 0x0100;
        call.ok = true;
    }
    return call.ok;
}

BOOLEAN HidD_GetPreparsedData(HANDLE HidDeviceObject, PHIDP_PREPARSED_DATA* PreparsedData) {
    sim::SeamCall seamCall(Op::HidD_GetPreparsedData);
    Call& call = seamCall.call;
    call.handle = sim::bits(HidDeviceObject);
    auto& s = state();
    sim::SimDevice* device = sim::deviceOf(call.handle, call.error);
    if (device == nullptr) {
    } else if (PreparsedData == nullptr || device->shape.capsFail) {
        call.error = sim::codes().notFunctioning;
    } else if (seamCall.answers()) {
        // The lookup cannot add an entry, since deviceOf() has just found this handle. The block
        // belongs to the simulator until it is freed.
        auto* block = new sim::Preparsed{s.handles[call.handle].device};
        s.preparsed.push_back(block);
        *PreparsedData = reinterpret_cast<PHIDP_PREPARSED_DATA>(block);
        call.ok = true;
    }
    return call.ok;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA PreparsedData) {
    sim::SeamCall seamCall(Op::HidD_FreePreparsedData);
    Call& call = seamCall.call;
    call.handle = sim::bits(PreparsedData);
    auto& blocks = state().preparsed;
    // The pointer is only compared, not followed, until it is found among the live blocks, so an
    // unknown one fails with an error.
    auto it = std::find(blocks.begin(), blocks.end(), reinterpret_cast<sim::Preparsed*>(PreparsedData));
    if (it == blocks.end()) {
        call.error = sim::codes().invalidParameter;
    } else if (seamCall.answers()) {
        delete *it;
        blocks.erase(it);
        call.ok = true;
    }
    return call.ok;
}

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA PreparsedData, PHIDP_CAPS Capabilities) {
    sim::SeamCall seamCall(Op::HidP_GetCaps);
    Call& call = seamCall.call;
    call.handle = sim::bits(PreparsedData);
    auto& s = state();
    auto* block = reinterpret_cast<sim::Preparsed*>(PreparsedData);
    NTSTATUS status = sim::kStatusInvalidPreparsedData;
    // The block must be in the list before block->device is read; a freed or foreign pointer ends
    // here.
    if (std::find(s.preparsed.begin(), s.preparsed.end(), block) == s.preparsed.end() || Capabilities == nullptr) {
        call.error = sim::codes().invalidParameter;
    } else if (seamCall.answers()) {
        const sim::Device& shape = s.devices[block->device].shape;
        *Capabilities = HIDP_CAPS{};
        Capabilities->Usage = 0x0001;
        Capabilities->UsagePage = 0xFF00;
        Capabilities->InputReportByteLength = shape.inputReportLength;
        Capabilities->OutputReportByteLength = shape.outputReportLength;
        status = HIDP_STATUS_SUCCESS;
        call.ok = true;
    }
    // HidP_ calls report through their status, not the last error.
    call.error = 0;
    // A failed call still appears as 0 in the trace, but the thread's last error keeps its earlier
    // value.
    seamCall.keepLastError();
    return status;
}

BOOLEAN HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    sim::SeamCall seamCall(Op::HidD_GetSerialNumberString);
    Call& call = seamCall.call;
    call.handle = sim::bits(HidDeviceObject);
    call.number = BufferLength;
    sim::SimDevice* device = sim::deviceOf(call.handle, call.error);
    if (device == nullptr) {
    } else if (Buffer == nullptr || !device->shape.hasSerial) {
        call.error = sim::codes().invalidParameter;
    } else if (seamCall.answers()) {
        // As Windows does: the units and a terminating zero as far as they fit, nothing more.
        const std::vector<std::uint16_t>& units = device->shape.serialUnits;
        auto* out = static_cast<std::uint8_t*>(Buffer);
        // Counted in 16-bit units, so an odd last byte is left alone: 7 bytes hold 3 units.
        const std::size_t room = BufferLength / 2;
        // The bound includes units.size() for the terminating zero. Three units in 8 bytes are
        // followed by a zero; in 6 bytes they fill the buffer without one, and the call still
        // succeeds.
        for (std::size_t i = 0; i < room && i <= units.size(); ++i) {
            const std::uint16_t unit = i < units.size() ? units[i] : 0;
            // Written byte by byte, low byte first, so the result depends neither on the buffer's
            // alignment nor on the width of wchar_t.
            out[2 * i] = static_cast<std::uint8_t>(unit & 0xFF);
            out[2 * i + 1] = static_cast<std::uint8_t>(unit >> 8);
        }
        call.ok = true;
    }
    return call.ok;
}

// Not a SeamCall: it runs no hook and leaves no call record. It returns the full length wherever
// the text goes.
int printf(const char* format, ...) {
    char small[256];
    std::va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    if (length < 0) return length;
    std::string text;
    // vsnprintf returns the length without the terminating zero, so 255 characters fit into
    // `small` and 256 need the second pass.
    if (static_cast<std::size_t>(length) < sizeof(small)) {
        text.assign(small, static_cast<std::size_t>(length));
    } else {
        text.resize(static_cast<std::size_t>(length) + 1);
        // The first vsnprintf has used up the argument list, so it must be started anew for the
        // second.
        va_start(args, format);
        std::vsnprintf(&text[0], text.size(), format, args);
        va_end(args);
        // Drops the extra character that vsnprintf needed for its terminating zero.
        text.resize(static_cast<std::size_t>(length));
    }
    const Guard guard(lock());
    if (state().recording) state().printed += text;
    if (sim::outputHeld)
        state().held += text;
    else
        std::fwrite(text.data(), 1, text.size(), stdout);
    return length;
}

BOOLEAN HidD_GetInputReport(HANDLE HidDeviceObject, PVOID ReportBuffer, ULONG ReportBufferLength) {
    // Passing the handle makes the SeamCall sleep the device's answer delay before it takes the
    // lock.
    sim::SeamCall seamCall(Op::HidD_GetInputReport, sim::bits(HidDeviceObject));
    Call& call = seamCall.call;
    call.handle = sim::bits(HidDeviceObject);
    call.number = ReportBufferLength;
    auto* buffer = static_cast<std::uint8_t*>(ReportBuffer);
    // Saved now, because the answer may overwrite buffer[0] with another ID.
    if (buffer != nullptr && ReportBufferLength > 0) call.bytes.push_back(buffer[0]);
    sim::SimDevice* device = sim::deviceOf(call.handle, call.error);
    if (device == nullptr) {
    } else if (buffer == nullptr || ReportBufferLength == 0 || ReportBufferLength != device->shape.inputReportLength) {
        call.error = sim::codes().invalidParameter;
    } else if (device->payloads.count(buffer[0]) == 0) {
        call.error = sim::codes().notFunctioning;  // the device stalls a request for a report it lacks
    } else {
        // The whole answer first; what of it reaches the buffer depends on how the request ends.
        std::vector<std::uint8_t> answer(ReportBufferLength, 0);
        const std::vector<std::uint8_t>& payload = device->payloads[buffer[0]];
        // One byte of the report is taken by the ID. With a length of 8, a 3-byte payload is
        // followed by four zeros, and a 9-byte one is cut to 7.
        const std::size_t room = ReportBufferLength - 1u;
        std::copy(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), room)),
                  answer.begin() + 1);
        const auto answerId = device->answerIds.find(buffer[0]);
        answer[0] = answerId != device->answerIds.end() ? answerId->second : buffer[0];
        const auto answerLength = device->answerLengths.find(buffer[0]);
        std::size_t arrived = answerLength != device->answerLengths.end() ? answerLength->second : answer.size();
        // An injected failure replaces `arrived` with its own `written` count, overriding any
        // length set by setAnswerLength().
        if (!seamCall.answers(&arrived)) {
        } else if (arrived < answer.size()) {
            call.error = sim::codes().shortAnswer;
        } else {
            call.ok = true;
        }
        // Runs for failures as well, so a short or failing request leaves its first bytes in the
        // buffer and the rest unchanged. With `arrived` 0 nothing is written, and the minimum
        // keeps a larger count within the answer.
        std::memcpy(buffer, answer.data(), std::min(arrived, answer.size()));
    }
    return call.ok;
}

}  // namespace seam
