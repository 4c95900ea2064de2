// SPDX-License-Identifier: Apache-2.0
// The Windows test harness of the simulator build: loads its iopelm.dll as a Windows JVM does
// and calls JNI_OnLoad, SimulatedHid's natives and the exports through the JNI calling
// convention, with a small JNIEnv of its own that provides only what those natives use (strings,
// byte arrays, object arrays, and System.out with its print and flush).
//
//   iopelm_wine_sim_harness DLL
//
// Plugs a device, reads and decodes its values, sends commands, unplugs and replugs it, and checks
// each call's result, the lines each call handed to System.out, SimulatedHid.output() and the
// recorded output reports; then a test's mistakes, each refused; then the threads scenario. The C
// standard output goes to a file, which must stay empty while System.out takes the lines, and
// which receives them when there is no System.out.
#include <windows.h>

#include <jni.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "natives.h"
#include "threads_scenario.h"

namespace {

// Plays the JVM's part for the simulator DLL: a function table of small JNI functions works on
// heap-allocated Objects, and the scenarios call the DLL's exports with it. What the DLL does
// through that table ends up in the shared world, which the scenarios read between calls. The
// scenarios run in a fixed order and build on each other: wholeRoad() leaves a connected device
// for mistakes() and systemOutThatFails(), and threads() starts over with a reset. Checks count
// into failures, which decides the exit code.
int failures = 0;

// A failed check is reported and counted but does not stop the run, so one run can show several
// failures. It takes no lock itself, which lets the JNI functions call it while they hold theirs.
void check(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

// ---- A JNIEnv of our own -------------------------------------------------------------------

struct Object {
    // The kind decides which of the members below means something; the others stay empty.
    enum Kind { kString, kBytes, kArray, kClass, kPrintStream } kind;
    std::string text;               // a string's characters, a class's name
    std::vector<jbyte> bytes;       // a byte array's
    std::vector<Object*> elements;  // an object array's
};

jobject make(Object::Kind kind, const std::string& text = std::string()) {
    // Never freed: the harness is a short process, and a stale reference stays readable.
    Object* object = new Object{kind, text, {}, {}};
    // The reference is simply the Object's address. Comparing two references therefore compares
    // identity, which the System.out checks below rely on.
    return reinterpret_cast<jobject>(object);
}
// The reverse of the cast in make(). A null reference becomes a null pointer, which may be stored
// as an array element but not dereferenced.
Object* of(jobject reference) { return reinterpret_cast<Object*>(reference); }

// What System.out does in this harness.
enum class SystemOut { kPrints, kThrows, kAbsent };

struct World {
    // Must be initialised by makeEnvironment() before the first Lock is taken.
    CRITICAL_SECTION lock;
    SystemOut systemOut = SystemOut::kPrints;
    std::vector<std::string> printed;  // each print(String) System.out received
    // Checked only for being above zero, so the number of flushes per print is left open.
    int flushes = 0;
    // One flag for the whole process, where a JVM keeps one per thread. It is set by throwNew()
    // and by a print in kThrows mode, and reset by exceptionClear() or caught().
    bool exceptionPending = false;
    // Counts only clears that found an exception pending. caught() does not add to it, so the
    // exceptions of mistakes() leave it untouched and systemOutThatFails() can expect exactly 1.
    int exceptionsCleared = 0;
    int callsWithExceptionPending = 0;  // JNI calls other than the few allowed while one is
    // The single System.out object; the functions below compare against this reference to see that
    // the library uses what it was given.
    jobject printStream = nullptr;
    std::string thrown;  // the class and message of the last ThrowNew
} world;

// Holds the world's lock for a scope, so that calls from several threads cannot interleave while
// they change the shared state.
struct Lock {
    Lock() { EnterCriticalSection(&world.lock); }
    ~Lock() { LeaveCriticalSection(&world.lock); }
};

// Only the addresses of these matter: they are handed out as opaque method and field IDs and
// compared when they come back.
char methodPrint, methodFlush, fieldOut;

// Any call but ExceptionCheck, ExceptionClear and DeleteLocalRef is illegal with an exception
// pending; -Xcheck:jni would report it in a real JVM.
void entered() {
    // The caller must already hold the Lock. The violation is only counted here;
    // systemOutThatFails() checks that the count is still zero.
    if (world.exceptionPending) ++world.callsWithExceptionPending;
}

// Each call makes a new class object and no name is refused, so classes are told apart by their
// text, not by their reference.
jclass JNICALL findClass(JNIEnv*, const char* name) {
    Lock lock;
    entered();
    return reinterpret_cast<jclass>(make(Object::kClass, name));
}
jsize JNICALL getArrayLength(JNIEnv*, jarray array) {
    Lock lock;
    entered();
    Object* a = of(array);
    // Whatever is not a byte array is measured by its elements.
    return static_cast<jsize>(a->kind == Object::kBytes ? a->bytes.size() : a->elements.size());
}
jobject JNICALL getObjectArrayElement(JNIEnv*, jobjectArray array, jsize i) {
    Lock lock;
    entered();
    // at() throws std::out_of_range for a bad index instead of raising a Java exception; a
    // negative index turns into a huge unsigned one and is refused the same way.
    return reinterpret_cast<jobject>(of(array)->elements.at(static_cast<std::size_t>(i)));
}
void JNICALL setObjectArrayElement(JNIEnv*, jobjectArray array, jsize i, jobject value) {
    Lock lock;
    entered();
    of(array)->elements.at(static_cast<std::size_t>(i)) = of(value);
}
jobjectArray JNICALL newObjectArray(JNIEnv*, jsize length, jclass, jobject) {
    Lock lock;
    entered();
    jobject array = make(Object::kArray);
    // The element class and the initial element are ignored: slots start as null, and reading one
    // before it is set gives a null reference.
    of(array)->elements.assign(static_cast<std::size_t>(length), nullptr);
    return reinterpret_cast<jobjectArray>(array);
}
jbyteArray JNICALL newByteArray(JNIEnv*, jsize length) {
    Lock lock;
    entered();
    jobject array = make(Object::kBytes);
    // Zero-filled as a new Java array is; payload() relies on this for the positions it does not
    // set.
    of(array)->bytes.assign(static_cast<std::size_t>(length), 0);
    return reinterpret_cast<jbyteArray>(array);
}
void JNICALL getByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, jbyte* buffer) {
    Lock lock;
    entered();
    // No range check as in a JVM: start and length must lie within the array, and the buffer must
    // hold length bytes.
    std::memcpy(buffer, of(array)->bytes.data() + start, static_cast<std::size_t>(length));
}
void JNICALL setByteArrayRegion(JNIEnv*, jbyteArray array, jsize start, jsize length, const jbyte* buffer) {
    Lock lock;
    entered();
    std::memcpy(of(array)->bytes.data() + start, buffer, static_cast<std::size_t>(length));
}
jstring JNICALL newStringUTF(JNIEnv*, const char* utf) {
    Lock lock;
    entered();
    // The characters are copied into the new Object, so the caller's buffer need not outlive the
    // call.
    return reinterpret_cast<jstring>(make(Object::kString, utf));
}
const char* JNICALL getStringUTFChars(JNIEnv*, jstring text, jboolean* isCopy) {
    Lock lock;
    entered();
    if (isCopy != nullptr) *isCopy = JNI_FALSE;
    // Hands out the Object's own characters, hence isCopy is false and the release function has
    // nothing to do. The pointer stays valid because Objects are not freed and their text is not
    // changed after make().
    return of(text)->text.c_str();
}
void JNICALL releaseStringUTFChars(JNIEnv*, jstring, const char*) {}
jint JNICALL throwNew(JNIEnv*, jclass type, const char* message) {
    Lock lock;
    entered();
    // The class name keeps the slashes given to FindClass, so the recorded text starts like
    // "java/lang/IllegalArgumentException: ", the prefix mistakes() compares with.
    world.thrown = of(type)->text + ": " + message;
    world.exceptionPending = true;
    return 0;
}
void JNICALL deleteLocalRef(JNIEnv*, jobject) {}
// Leaves out entered(), as exceptionClear() does, because both are legal while an exception is
// pending.
jboolean JNICALL exceptionCheck(JNIEnv*) {
    Lock lock;
    return world.exceptionPending ? JNI_TRUE : JNI_FALSE;
}
void JNICALL exceptionClear(JNIEnv*) {
    Lock lock;
    if (world.exceptionPending) ++world.exceptionsCleared;
    world.exceptionPending = false;
}
jfieldID JNICALL getStaticFieldID(JNIEnv*, jclass type, const char* name, const char* signature) {
    Lock lock;
    entered();
    const bool ok = of(type)->text == "java/lang/System" && std::strcmp(name, "out") == 0 &&
                    std::strcmp(signature, "Ljava/io/PrintStream;") == 0;
    check(ok, std::string("GetStaticFieldID of ") + name + " " + signature + " in " + of(type)->text);
    // A lookup of any field but System.out is a failed check and gets a null ID, though no Java
    // exception is made pending.
    return ok ? reinterpret_cast<jfieldID>(&fieldOut) : nullptr;
}
jobject JNICALL getStaticObjectField(JNIEnv*, jclass, jfieldID field) {
    Lock lock;
    entered();
    check(field == reinterpret_cast<jfieldID>(&fieldOut), "GetStaticObjectField of System.out");
    // A null here is what a program sees when System.out itself is null, the kAbsent case.
    return world.systemOut == SystemOut::kAbsent ? nullptr : world.printStream;
}
jclass JNICALL getObjectClass(JNIEnv*, jobject object) {
    Lock lock;
    entered();
    check(object == world.printStream, "GetObjectClass of System.out");
    return reinterpret_cast<jclass>(make(Object::kClass, "java/io/PrintStream"));
}
// The class is not looked at; name and signature together select one of the two IDs, and any other
// pair is a failed check.
jmethodID JNICALL getMethodID(JNIEnv*, jclass, const char* name, const char* signature) {
    Lock lock;
    entered();
    if (std::strcmp(name, "print") == 0 && std::strcmp(signature, "(Ljava/lang/String;)V") == 0)
        return reinterpret_cast<jmethodID>(&methodPrint);
    if (std::strcmp(name, "flush") == 0 && std::strcmp(signature, "()V") == 0)
        return reinterpret_cast<jmethodID>(&methodFlush);
    check(false, std::string("GetMethodID of ") + name + signature);
    return nullptr;
}
void JNICALL callVoidMethodA(JNIEnv*, jobject object, jmethodID method, const jvalue* args) {
    Lock lock;
    entered();
    check(object == world.printStream, "a method called on System.out");
    if (method == reinterpret_cast<jmethodID>(&methodPrint)) {
        // The text is recorded before the exception is raised, so a System.out that throws has
        // still received its line. systemOutThatFails() expects to find it.
        world.printed.push_back(of(args[0].l)->text);
        if (world.systemOut == SystemOut::kThrows) world.exceptionPending = true;
    } else if (method == reinterpret_cast<jmethodID>(&methodFlush)) {
        ++world.flushes;
    }
}

// init() asks System.getProperty("iopelm.device"): unset here, as in the specified use.
char methodGetProperty;
jmethodID JNICALL getStaticMethodID(JNIEnv*, jclass type, const char* name, const char* signature) {
    Lock lock;
    entered();
    const bool ok = of(type)->text == "java/lang/System" && std::strcmp(name, "getProperty") == 0 &&
                    std::strcmp(signature, "(Ljava/lang/String;)Ljava/lang/String;") == 0;
    check(ok, std::string("GetStaticMethodID of ") + name + signature + " in " + of(type)->text);
    return ok ? reinterpret_cast<jmethodID>(&methodGetProperty) : nullptr;
}
jobject JNICALL callStaticObjectMethodA(JNIEnv*, jclass, jmethodID method, const jvalue* args) {
    Lock lock;
    entered();
    check(method == reinterpret_cast<jmethodID>(&methodGetProperty) && of(args[0].l)->text == "iopelm.device",
          "System.getProperty(\"iopelm.device\")");
    return nullptr;
}

// Ends the process instead of returning. It stands in slots of many signatures, and under 32-bit
// __stdcall the callee removes the arguments from the stack, so returning from this parameterless
// function would leave the caller's stack wrong. Exit code 3 sets this apart from failed checks
// (1) and wrong usage (2).
void JNICALL unexpected() {
    std::fprintf(stderr, "FAIL: the library called a JNI function this harness does not provide\n");
    std::fflush(stderr);
    ExitProcess(3);
}

JNINativeInterface_ functions;
JNIEnv environment;
// The same JNIEnv is used for all calls, those of the threads scenario included, where a JVM would
// give each thread its own.
JNIEnv* const env = &environment;

// Must run before any scenario: it prepares the lock, the function table and the System.out object
// that the JNI functions depend on.
void makeEnvironment() {
    InitializeCriticalSection(&world.lock);
    void** slots = reinterpret_cast<void**>(&functions);
    // Treats the table as an array of pointers and fills every slot, reserved ones included,
    // before the supported functions overwrite theirs. Without this a call to an unsupported
    // function would jump through a null pointer.
    for (std::size_t i = 0; i < sizeof(functions) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(&unexpected);
    functions.FindClass = findClass;
    functions.GetArrayLength = getArrayLength;
    functions.GetObjectArrayElement = getObjectArrayElement;
    functions.SetObjectArrayElement = setObjectArrayElement;
    functions.NewObjectArray = newObjectArray;
    functions.NewByteArray = newByteArray;
    functions.GetByteArrayRegion = getByteArrayRegion;
    functions.SetByteArrayRegion = setByteArrayRegion;
    functions.NewStringUTF = newStringUTF;
    functions.GetStringUTFChars = getStringUTFChars;
    functions.ReleaseStringUTFChars = releaseStringUTFChars;
    functions.DeleteLocalRef = deleteLocalRef;
    functions.ThrowNew = throwNew;
    functions.ExceptionCheck = exceptionCheck;
    functions.ExceptionClear = exceptionClear;
    functions.GetStaticFieldID = getStaticFieldID;
    functions.GetStaticObjectField = getStaticObjectField;
    functions.GetObjectClass = getObjectClass;
    functions.GetMethodID = getMethodID;
    functions.CallVoidMethodA = callVoidMethodA;
    functions.GetStaticMethodID = getStaticMethodID;
    functions.CallStaticObjectMethodA = callStaticObjectMethodA;
    environment.functions = &functions;
    world.printStream = make(Object::kPrintStream);
}

// The lines System.out received since the last call of this, joined.
std::string printedSinceLast() {
    Lock lock;
    std::string text;
    for (const std::string& line : world.printed) text += line;
    // Emptying the list is what ties printed lines to one call: the next expectCall() sees only
    // what came after this one.
    world.printed.clear();
    return text;
}

// ---- The simulator's natives ----------------------------------------------------------------

struct Simulator {
    // The natives' signatures must match the DLL's, JNICALL included, because the pointers are
    // filled from exports found by name and the compiler cannot check them.
    jint(JNICALL* onLoad)(JavaVM*, void*);
    void(JNICALL* reset)(JNIEnv*, jclass);
    jint(JNICALL* plug)(JNIEnv*, jclass, jstring, jint, jint, jint, jint);
    void(JNICALL* unplug)(JNIEnv*, jclass, jint);
    void(JNICALL* replug)(JNIEnv*, jclass, jint);
    // Takes the device number, the report ID and the payload without the ID byte.
    void(JNICALL* setInputReport)(JNIEnv*, jclass, jint, jint, jbyteArray);
    void(JNICALL* setAnswerLength)(JNIEnv*, jclass, jint, jint, jint);
    // Takes the operation's name, the error code to fail with and how many calls to let through
    // first.
    void(JNICALL* failNext)(JNIEnv*, jclass, jstring, jint, jint);
    jobjectArray(JNICALL* outputReports)(JNIEnv*, jclass);
    jobjectArray(JNICALL* trace)(JNIEnv*, jclass);
    jstring(JNICALL* output)(JNIEnv*, jclass);
    jint(JNICALL* openHandles)(JNIEnv*, jclass);
};

std::string resolve(HMODULE dll, Simulator& s) {
    using stdcall_exports::find;
    // Gathers the names of exports not found, so that main() can report them together; an empty
    // result means the table is complete.
    std::string missing;
    find(dll, "JNI_OnLoad", s.onLoad, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_reset", s.reset, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_plug", s.plug, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_unplug", s.unplug, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_replug", s.replug, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_setInputReport", s.setInputReport, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_setAnswerLength", s.setAnswerLength, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_failNext", s.failNext, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_outputReports", s.outputReports, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_trace", s.trace, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_output", s.output, missing);
    find(dll, "Java_iopelm_sim_SimulatedHid_openHandles", s.openHandles, missing);
    return missing;
}

Simulator simulator;
natives::Table library;

jbyteArray payload(std::initializer_list<std::pair<int, float>> floats,
                   std::initializer_list<std::pair<int, int>> bytes) {
    // 63 bytes, a 64-byte report without its ID, so positions here are the ones the getValue calls
    // use. Positions are not checked: a float must start at 59 or below, a single byte at 62 or
    // below.
    jbyteArray array = newByteArray(env, 63);
    for (const auto& f : floats) {
        std::uint32_t bits;
        std::memcpy(&bits, &f.second, sizeof(bits));
        // Floats are stored low byte first. For example 21.5f has the bits 0x41AC0000 and becomes
        // 00 00 AC 41.
        for (int i = 0; i < 4; ++i)
            of(array)->bytes[static_cast<std::size_t>(f.first + i)] = static_cast<jbyte>(bits >> (8 * i));
    }
    // Written after the floats, so a byte given at a position inside a float replaces that part of
    // it.
    for (const auto& b : bytes) of(array)->bytes[static_cast<std::size_t>(b.first)] = static_cast<jbyte>(b.second);
    return array;
}

std::vector<std::uint8_t> report(std::initializer_list<int> start) {
    // A full report of 64 bytes, ID first; the values given fill the start and the rest stays
    // zero. At most 64 values may be given.
    std::vector<std::uint8_t> bytes(64, 0);
    std::size_t i = 0;
    for (int b : start) bytes[i++] = static_cast<std::uint8_t>(b);
    return bytes;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Two digits, a space and the terminating zero fill the four characters exactly.
    char cell[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(cell, sizeof(cell), "%02x ", b);
        text += cell;
    }
    return text;
}

// A call's result and the exact lines it handed to System.out.
void expectCall(bool result, bool expected, const std::string& lines, const char* what) {
    check(result == expected, std::string(what) + ": returns " + (expected ? "true" : "false"));
    // The call under test ran while the arguments were evaluated, so its lines are already here. A
    // printing call made without expectCall() would leave its lines to the next one's comparison.
    const std::string printed = printedSinceLast();
    check(printed == lines, std::string(what) + ": System.out got \"" + printed + "\", not \"" + lines + "\"");
}

// The steps form one chain, each relying on the state before it. At the end device 0 is plugged
// and connected, with 21.5 in report 0x10 and 7.5 in report 0x12, which mistakes() starts from.
void wholeRoad() {
    check(simulator.onLoad(nullptr, nullptr) == JNI_VERSION_1_6, "JNI_OnLoad answers JNI 1.6");
    // Makes device numbers start at 0 and output() start empty, both of which are checked below.
    simulator.reset(env, nullptr);
    expectCall(library.init(env, nullptr) != 0, false, "device not detected \n", "init, no device");

    const jint device = simulator.plug(env, nullptr, nullptr, 0x10C4, 0x81B8, 64, 64);
    check(device == 0, "the first device plugged is number 0");
    // Position 0 holds a float, positions 4 and 5 hold 0x1234 low byte first, and position 6 holds
    // a negative byte to show that it is read as signed.
    simulator.setInputReport(env, nullptr, device, 0x10, payload({{0, 21.5f}}, {{4, 0x34}, {5, 0x12}, {6, -5}}));
    simulator.setInputReport(env, nullptr, device, 0x12, payload({{2, -2.75f}}, {}));
    expectCall(library.init(env, nullptr) != 0, true, "Device detected.\n", "init");
    check(simulator.openHandles(env, nullptr) == 2, "a connection holds two handles");
    expectCall(library.readValues(env, nullptr) != 0, true, "read |part 1|part 2.  success\n", "readValues");
    check(library.getValueFloat__I(env, nullptr, 0) == 21.5f, "getValueFloat(0) is 21.5");
    // The integer getter decodes the same four bytes as a float and drops the fraction: 21.5 gives
    // 21.
    check(library.getValueInt__I(env, nullptr, 0) == 21, "getValueInt(0) is 21");
    check(library.getValueUInt__I(env, nullptr, 4) == 0x1234, "getValueUInt(4) is 0x1234");
    check(library.getValueChar__I(env, nullptr, 6) == -5, "getValueChar(6) is -5");
    // The form with two positions reads report 0x12 at the first one. The second is 7 here and 0
    // on the next line, and the value read is the same float.
    check(library.getValueFloat__II(env, nullptr, 2, 7) == -2.75f, "getValueFloat(2, x) is -2.75 from report 0x12");
    // Conversion goes toward zero, so -2.75 gives -2 and not -3.
    check(library.getValueInt__II(env, nullptr, 2, 0) == -2, "getValueInt(2, x) is -2");

    expectCall(library.write_1config(env, nullptr, 5, 2.5f) != 0, true, "write ok 64 bytes\n", "write_config");
    // 0x1FF does not fit the report's one-byte index; the low byte 0xFF is what the recorded
    // report must show.
    expectCall(library.write_1calibration(env, nullptr, 0x1FF, 1.0f) != 0, true, "write calibration 64 bytes\n",
               "write_calibration");
    const DWORD start = GetTickCount();
    library.wink(env, nullptr);
    // wink returns nothing, so the result check is fed two equal constants and only the printed
    // lines are really compared.
    expectCall(true, true, "write ok 64 bytes\nwrite ok 64 bytes\n", "wink");
    std::fprintf(stderr, "wink returned after %lu ms (its pauses are recorded, not slept)\n", GetTickCount() - start);

    jobjectArray sent = simulator.outputReports(env, nullptr);
    // In the order sent: the config write, the calibration write, then wink's two. Outgoing floats
    // go high byte first, unlike those in the input payloads: 2.5f is 0x40200000 and appears as 40
    // 20 00 00.
    const std::vector<std::vector<std::uint8_t>> expected = {report({0x53, 0x05, 0x40, 0x20, 0x00, 0x00}),
                                                             report({0x52, 0xFF, 0x3F, 0x80, 0x00, 0x00}),
                                                             report({0x53, 0x0C, 0x00, 0x00, 0x00, 0x00}),
                                                             report({0x53, 0x0B, 0x00, 0x00, 0x00, 0x00})};
    check(of(sent)->elements.size() == expected.size(), "four output reports recorded");
    // Bounded by both sizes, so a wrong number of reports fails the check above without reading
    // past either list.
    for (std::size_t i = 0; i < expected.size() && i < of(sent)->elements.size(); ++i) {
        const std::vector<jbyte>& b = of(sent)->elements[i]->bytes;
        // jbyte is signed; converting to unsigned bytes turns the -1 of the calibration index back
        // into the 0xFF expected.
        const std::vector<std::uint8_t> got(b.begin(), b.end());
        check(got == expected[i], "output report " + std::to_string(i) + ": " + hex(got));
    }
    bool slept = false;
    for (Object* line : of(simulator.trace(env, nullptr))->elements) slept = slept || line->text == "Sleep(500)";
    check(slept, "wink's pauses are in the trace");

    // Error 31 after one call let through: report 0x10 is read, which prints "part 1", and the
    // read of report 0x12 fails.
    simulator.failNext(env, nullptr, newStringUTF(env, "HidD_GetInputReport"), 31, 1);
    expectCall(library.readValues(env, nullptr) != 0, false, "read |part 1read (64 of 64). Fails, last err=31\n",
               "readValues, second report failing");

    // Report 0x12 answered with 10 bytes: the read fails with the short-answer code, and report
    // 0x12 keeps the last good read's value, not the short answer's (another one at position 2).
    simulator.setInputReport(env, nullptr, device, 0x12, payload({{2, 7.5f}}, {}));
    simulator.setAnswerLength(env, nullptr, device, 0x12, 10);
    expectCall(library.readValues(env, nullptr) != 0, false, "read |part 1read (64 of 64). Fails, last err=31\n",
               "readValues, second report answered short");
    check(library.getValueFloat__II(env, nullptr, 2, 0) == -2.75f, "getValueFloat(2, x) still -2.75 after it");
    simulator.setAnswerLength(env, nullptr, device, 0x12, 64);
    expectCall(library.readValues(env, nullptr) != 0, true, "read |part 1|part 2.  success\n",
               "readValues, whole answers again");
    // Shows that the 7.5 was stored all along and that only a complete read makes it visible to
    // the getters.
    check(library.getValueFloat__II(env, nullptr, 2, 0) == 7.5f, "getValueFloat(2, x) is the new 7.5");

    simulator.unplug(env, nullptr, device);
    // Windows' own code for a device that went away: the simulator speaks the platform's codes.
    expectCall(library.readValues(env, nullptr) != 0, false, "read (0 of 64). Fails, last err=1167\n",
               "readValues after unplug");
    expectCall(library.write_1config(env, nullptr, 1, 1.0f) != 0, false, "write false\n", "write_config after unplug");
    expectCall(library.init(env, nullptr) != 0, false, "device not detected \n", "init after unplug");
    // Asked only after the failed init, so it shows that neither the lost connection nor the
    // search for a new one left a handle open.
    check(simulator.openHandles(env, nullptr) == 0, "the dead connection's handles were closed");
    simulator.replug(env, nullptr, device);
    // Leaves a live connection, without which the readValues call in mistakes() would fail.
    expectCall(library.init(env, nullptr) != 0, true, "Device detected.\n", "init after replug");

    // The simulator's own record of the same messages, not emptied between calls. It must equal
    // the lines of the expectCall() steps above joined in order, so a step added or changed there
    // needs the same change here.
    const std::string all = of(simulator.output(env, nullptr))->text;
    check(all ==
              "device not detected \nDevice detected.\nread |part 1|part 2.  success\nwrite ok 64 bytes\n"
              "write calibration 64 bytes\nwrite ok 64 bytes\nwrite ok 64 bytes\n"
              "read |part 1read (64 of 64). Fails, last err=31\nread |part 1read (64 of 64). Fails, last err=31\n"
              "read |part 1|part 2.  success\nread (0 of 64). Fails, last err=1167\n"
              "write false\ndevice not detected \nDevice detected.\n",
          "SimulatedHid.output() since reset: \"" + all + "\"");
    check(world.flushes > 0, "System.out was flushed after printing");
    std::fprintf(stderr, "SimulatedHid.output() after the whole road:\n");
    for (std::size_t from = 0; from < all.size();) {
        const std::size_t end = all.find('\n', from);
        std::fprintf(stderr, "  | %s\n", all.substr(from, end - from).c_str());
        // A last line without a newline ends the loop here; substr() has already cut the oversized
        // length to the end of the text.
        from = end == std::string::npos ? all.size() : end + 1;
    }
}

// What the last call threw, which the harness then takes as caught.
std::string caught() {
    // Call this right after the refused call: until the flag is reset, the next JNI function used,
    // even by payload() or newStringUTF(), would count as a call with an exception pending.
    Lock lock;
    std::string text = world.thrown;
    world.thrown.clear();
    world.exceptionPending = false;
    return text;
}

// A test's mistakes, with the one device of the whole road plugged and connected: each is an
// IllegalArgumentException naming what is valid, the last JNI call its native makes, and none
// injects or changes anything.
void mistakes() {
    const std::string refused = "java/lang/IllegalArgumentException: ";
    simulator.failNext(env, nullptr, newStringUTF(env, "HidD_GetInputRepot"), 31, 0);
    std::string thrown = caught();
    // Only the start and the end of the message are compared, so the operations listed in between
    // can change without touching this check. The size comparison keeps the unsigned subtraction
    // from wrapping on a short message.
    const std::string last = "CloseHandle, HidD_GetSerialNumberString and SetupDiGetDeviceRegistryPropertyA";
    check(thrown.rfind(refused + "failNext: no operation \"HidD_GetInputRepot\" that can fail; the operations are "
                                 "SetupDiGetClassDevsA, ",
                       0) == 0 &&
              thrown.size() > last.size() && thrown.compare(thrown.size() - last.size(), last.size(), last) == 0,
          "failNext with a typo: " + thrown);
    simulator.unplug(env, nullptr, 42);
    thrown = caught();
    check(thrown == refused + "unplug: no device 42; plug() has given only 0 since reset()", "unplug(42): " + thrown);
    // 0x112 is 274, and its low byte 0x12 is a valid ID. Cutting the number to a byte would
    // wrongly accept it.
    simulator.setInputReport(env, nullptr, 0, 0x112, payload({}, {}));
    thrown = caught();
    check(thrown == refused + "setInputReport: no report 274 on device 0; its input reports are 0x10 and 0x12",
          "setInputReport of report 0x112: " + thrown);
    // One byte more than the 63 a payload may have.
    jbyteArray tooLong = newByteArray(env, 64);
    simulator.setInputReport(env, nullptr, 0, 0x10, tooLong);
    thrown = caught();
    check(thrown == refused +
                        "setInputReport: a payload of 64 bytes does not fit report 0x10 of device 0; its payload "
                        "is at most 63 bytes (input report length 64, the ID byte included)",
          "setInputReport of 64 bytes: " + thrown);
    // A good read shows that the misspelled failNext armed nothing and that unplug(42) left device
    // 0 connected.
    expectCall(library.readValues(env, nullptr) != 0, true, "read |part 1|part 2.  success\n",
               "readValues after the mistakes");
    check(library.getValueFloat__I(env, nullptr, 0) == 21.5f, "report 0x10 as the whole road set it");
}

// A System.out that throws, then none at all: the calls return their own results, no exception
// is left pending, and with no System.out the lines go to the C standard output.
void systemOutThatFails(FILE* stdoutFile) {
    world.systemOut = SystemOut::kThrows;
    expectCall(library.readValues(env, nullptr) != 0, true, "read |part 1|part 2.  success\n",
               "readValues, System.out throwing");
    // Exactly one clear in the whole run so far: the library dealt with the exception itself
    // before it returned.
    check(!world.exceptionPending && world.exceptionsCleared == 1, "the exception from System.out was cleared");
    world.systemOut = SystemOut::kAbsent;
    // The empty expectation means nothing reaches System.out. The line goes to the C standard
    // output, where main() looks for it at the end.
    expectCall(library.write_1config(env, nullptr, 5, 2.5f) != 0, true, "", "write_config, no System.out");
    // Needed by threads(), which counts the lines that arrive on System.out.
    world.systemOut = SystemOut::kPrints;
    // The count is never reset, so this also covers wholeRoad() and mistakes().
    check(world.callsWithExceptionPending == 0, "no JNI call was made with an exception pending");
    std::fflush(stdoutFile);
}

// The threads scenario on the natives while the device comes and goes and its values move on:
// each print is whole lines of single calls' messages, one line for every init.
void threads() {
    simulator.reset(env, nullptr);
    printedSinceLast();
    const jint device = simulator.plug(env, nullptr, nullptr, 0x10C4, 0x81B8, 64, 64);
    // The values of the device's zero payloads in place of those read on the whole road.
    check(library.init(env, nullptr) != 0 && library.readValues(env, nullptr) != 0, "threads: init and readValues");
    // Drops the line of the setup's own init, which would otherwise make the init lines outnumber
    // the inits the scenario counts.
    printedSinceLast();
    threads_scenario::Settings settings;
    settings.env = env;
    settings.maxRounds = 4000;
    settings.minRounds = 50;
    // The device number is captured by value; the simulator and env are globals and need no
    // capture.
    settings.unplug = [device] { simulator.unplug(env, nullptr, device); };
    settings.replug = [device] { simulator.replug(env, nullptr, device); };
    settings.moveValues = [device](int round) {
        // The two reports get neighbouring generations: in round 3 report 0x10 gets number 3 and
        // report 0x12 number 4. The remainder wraps both, so in round kGenerations - 1 report 0x12
        // gets number 0.
        for (jint id : {0x10, 0x12}) {
            const std::vector<std::uint8_t> bytes =
                threads_scenario::generation((round + (id == 0x12)) % threads_scenario::kGenerations);
            jbyteArray payload = newByteArray(env, static_cast<jsize>(bytes.size()));
            setByteArrayRegion(env, payload, 0, static_cast<jsize>(bytes.size()),
                               reinterpret_cast<const jbyte*>(bytes.data()));
            simulator.setInputReport(env, nullptr, device, id, payload);
        }
    };
    const threads_scenario::Counts counts = threads_scenario::run(library, settings);
    const std::string problems = threads_scenario::problems(counts, settings);
    check(problems.empty(), "threads: " + problems);
    // Held to the end of the function because the loop walks the list of prints directly.
    Lock lock;
    int odd = 0;
    long initLines = 0;
    for (const std::string& text : world.printed) {
        const std::string stray = threads_scenario::firstStrayLine(text);
        // At most five odd prints are reported, which keeps a broken run from flooding stderr; one
        // is enough to fail it.
        if (!stray.empty() && odd++ < 5)
            check(false, "threads: a print that is not whole lines of one call: \"" + text + "\"");
        initLines += threads_scenario::initLines(text);
    }
    std::fprintf(stderr, "threads: %ld inits, %u prints on System.out\n", counts.inits,
                 static_cast<unsigned>(world.printed.size()));
    // Equal totals mean that no init line was lost or printed twice, whichever thread made the
    // call.
    check(initLines == counts.inits, "threads: " + std::to_string(initLines) + " init lines printed for " +
                                         std::to_string(counts.inits) + " inits");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SIMULATOR_DLL\n", argv[0]);
        return 2;
    }
    // The C standard output into a file of its own, read back at the end.
    const char* stdoutName = "sim-harness.stdout";
    // Done before the DLL is loaded, so the redirection is in place from its first code on. Mode
    // "w" also empties what an earlier run left in the file.
    FILE* stdoutFile = std::freopen(stdoutName, "w", stdout);
    if (stdoutFile == nullptr) {
        std::fprintf(stderr, "FAIL: cannot send stdout to %s\n", stdoutName);
        return 1;
    }
    // With this flag Windows looks for the DLL's own dependencies in the DLL's directory first,
    // which calls for an absolute path in the argument.
    HMODULE dll = LoadLibraryExA(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (dll == nullptr) {
        std::fprintf(stderr, "FAIL: LoadLibrary(%s) failed, error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::string missing = natives::resolve(dll, library);
    const std::string missingSimulator = resolve(dll, simulator);
    // The separator is added only when both lists have names, so a single list prints without a
    // stray comma.
    missing += (missing.empty() || missingSimulator.empty() ? "" : ", ") + missingSimulator;
    if (!missing.empty()) {
        std::fprintf(stderr, "FAIL: exports missing: %s\n", missing.c_str());
        return 1;
    }
    makeEnvironment();
    wholeRoad();
    mistakes();
    systemOutThatFails(stdoutFile);
    threads();

    // Closing writes out what is still buffered, so the file can be read back whole. From here on
    // messages may go only to stderr.
    std::fclose(stdoutFile);
    std::string written;
    // Binary mode keeps the carriage returns that text mode wrote, which the comparison below
    // includes. If the file cannot be opened, the text stays empty and that check fails.
    if (FILE* in = std::fopen(stdoutName, "rb")) {
        char chunk[512];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), in)) > 0;) written.append(chunk, n);
        std::fclose(in);
    }
    // This one line comes from the write_config made while System.out was absent. Any line that
    // took the wrong way during the other scenarios would show up here too.
    check(written == "write ok 64 bytes\r\n",
          "C stdout holds only the line printed while there was no System.out, got \"" + written + "\"");
    if (failures > 0) {
        std::fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    std::fprintf(stderr, "simulator DLL: every check passed\n");
    return 0;
}
