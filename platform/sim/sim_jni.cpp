// SPDX-License-Identifier: Apache-2.0
// JNI natives of iopelm.sim.SimulatedHid, linked only into the simulator build of the library.
#include <jni.h>

#include <cstdio>
#include <string>
#include <vector>

#include "iopelm_Instrument.h"
#include "java_text.h"
#include "output_route.h"
#include "sim_platform.h"
#include "sys_PelmDevice.h"

namespace {

// Copies the characters out so that the JVM's buffer can be released at once. A null string and a
// failed GetStringUTFChars both come back as empty text; a caller that must tell null from "" has
// to look at the jstring itself, as failNext does for its message.
std::string utf(JNIEnv* env, jstring text) {
    if (text == nullptr) return {};
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (chars == nullptr) return {};
    std::string copy(chars);
    env->ReleaseStringUTFChars(text, chars);
    return copy;
}

// Keeps the low 16 bits and reports nothing about the rest: 0x12345 becomes 0x2345 and -1 becomes
// 0xFFFF.
std::uint16_t u16(jint value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

// A test's mistake is an IllegalArgumentException that says what is wrong and what is valid, so
// that a failure it believes it set up cannot silently not happen.
void reject(JNIEnv* env, const std::string& message) {
    // ThrowNew only marks the exception as pending and C++ runs on, so whoever calls reject must
    // return without further JNI work. If FindClass fails, its own exception is already pending
    // and takes the place of this one.
    jclass type = env->FindClass("java/lang/IllegalArgumentException");
    if (type != nullptr) env->ThrowNew(type, message.c_str());
}

// Ids that fit one byte are shown in hex, others in decimal, so that a wrong argument appears as
// it was given: 5 gives "0x05", 256 gives "256" and -1 gives "-1".
std::string reportName(jint id) {
    char text[16];
    if (id >= 0 && id <= 0xFF)
        std::snprintf(text, sizeof(text), "0x%02x", static_cast<unsigned>(id));
    else
        std::snprintf(text, sizeof(text), "%ld", static_cast<long>(id));
    return text;
}

// Three items read "a, b and c", two "a and b", one stands alone, and an empty list gives empty
// text.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The separator is chosen before the item is added: i + 1 == items.size() picks out the
        // last one, which gets " and ".
        if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
        text += items[i];
    }
    return text;
}

// The shape of a device number plug() gave since reset(); an unplugged one's still counts.
bool knownDevice(JNIEnv* env, const char* method, jint device, sim::Device& shape) {
    // The sign is tested before the conversion to size_t, which would turn -1 into a huge index.
    // On success shape holds a copy made under the simulator's lock, so the caller can read it
    // without holding that lock.
    if (device >= 0 && sim::deviceShape(static_cast<std::size_t>(device), shape)) return true;
    // The count only words the message. The range form is reached with two or more devices, so
    // count - 1 names the last valid number: after three plugs it reads "0 to 2".
    const std::size_t count = sim::deviceCount();
    std::string valid;
    if (count == 0)
        valid = "no device has been plugged since reset()";
    else if (count == 1)
        valid = "plug() has given only 0 since reset()";
    else
        valid = "plug() has given 0 to " + std::to_string(count - 1) + " since reset()";
    // From here on an exception is pending, and the false result tells the native to return at
    // once.
    reject(env, std::string(method) + ": no device " + std::to_string(device) + "; " + valid);
    return false;
}

// Compares the full jint with each id, so 257 is not taken for report 1. Once this has returned
// true, the callers' cast of reportId to one byte loses nothing. The names gathered on the way
// serve only the message for a miss.
bool valueReport(JNIEnv* env, const char* method, jint device, const sim::Device& shape, jint reportId) {
    std::vector<std::string> ids;
    for (std::uint8_t id : shape.inputReportIds) {
        if (reportId == id) return true;
        ids.push_back(reportName(id));
    }
    reject(env, std::string(method) + ": no report " + reportName(reportId) + " on device " + std::to_string(device) +
                    "; its input reports are " + joined(ids));
    return false;
}

// Every shape of declaration the natives serve: static or instance methods (the second argument
// is a jclass or a jobject alike), a byte selector, getValueChar returning byte; and
// iopelm.Instrument's natives as that class declares them.
struct Native {
    const char* name;
    // The JNI signature. Overloads share a name, so bindNatives needs both fields to agree before
    // it binds a row.
    const char* descriptor;
    void* function;
};

// Each overload takes one exact C signature, so a table row whose function has some other shape
// does not compile. The iopelm.Instrument rows cast directly and get no such check: their
// descriptors must be kept in step by hand.
void* fn(jboolean(JNICALL* f)(JNIEnv*, jclass)) { return reinterpret_cast<void*>(f); }
void* fn(jboolean(JNICALL* f)(JNIEnv*, jclass, jint, jfloat)) { return reinterpret_cast<void*>(f); }
void* fn(jint(JNICALL* f)(JNIEnv*, jclass, jint)) { return reinterpret_cast<void*>(f); }
void* fn(jint(JNICALL* f)(JNIEnv*, jclass, jint, jint)) { return reinterpret_cast<void*>(f); }
void* fn(jfloat(JNICALL* f)(JNIEnv*, jclass, jint)) { return reinterpret_cast<void*>(f); }
void* fn(jfloat(JNICALL* f)(JNIEnv*, jclass, jint, jint)) { return reinterpret_cast<void*>(f); }
void* fn(void(JNICALL* f)(JNIEnv*, jclass)) { return reinterpret_cast<void*>(f); }

// One function may stand under several descriptors: write_config is found both as (IF)Z and as
// (BF)Z, and getValueChar as returning int or byte. No name and descriptor pair occurs twice, so a
// declared method matches at most one row.
const Native kNatives[] = {
    {"init", "()Z", fn(Java_sys_PelmDevice_init)},
    {"write_config", "(IF)Z", fn(Java_sys_PelmDevice_write_1config)},
    {"write_config", "(BF)Z", fn(Java_sys_PelmDevice_write_1config)},
    {"write_calibration", "(IF)Z", fn(Java_sys_PelmDevice_write_1calibration)},
    {"write_calibration", "(BF)Z", fn(Java_sys_PelmDevice_write_1calibration)},
    {"readValues", "()Z", fn(Java_sys_PelmDevice_readValues)},
    {"getValueInt", "(I)I", fn(Java_sys_PelmDevice_getValueInt__I)},
    {"getValueInt", "(II)I", fn(Java_sys_PelmDevice_getValueInt__II)},
    {"getValueUInt", "(I)I", fn(Java_sys_PelmDevice_getValueUInt__I)},
    {"getValueUInt", "(II)I", fn(Java_sys_PelmDevice_getValueUInt__II)},
    {"getValueFloat", "(I)F", fn(Java_sys_PelmDevice_getValueFloat__I)},
    {"getValueFloat", "(II)F", fn(Java_sys_PelmDevice_getValueFloat__II)},
    {"getValueChar", "(I)I", fn(Java_sys_PelmDevice_getValueChar__I)},
    {"getValueChar", "(II)I", fn(Java_sys_PelmDevice_getValueChar__II)},
    {"getValueChar", "(I)B", fn(Java_sys_PelmDevice_getValueChar__I)},
    {"getValueChar", "(II)B", fn(Java_sys_PelmDevice_getValueChar__II)},
    {"wink", "()V", fn(Java_sys_PelmDevice_wink)},
    // iopelm.Instrument's, by their exact shapes.
    {"list0", "()[Ljava/lang/Object;", reinterpret_cast<void*>(Java_iopelm_Instrument_list0)},
    {"open0", "(Ljava/lang/String;)J", reinterpret_cast<void*>(Java_iopelm_Instrument_open0)},
    {"describe0", "(J[Ljava/lang/String;[I)V", reinterpret_cast<void*>(Java_iopelm_Instrument_describe0)},
    {"read0", "(J[B)V", reinterpret_cast<void*>(Java_iopelm_Instrument_read0)},
    {"command0", "(JIIF)V", reinterpret_cast<void*>(Java_iopelm_Instrument_command0)},
    {"close0", "(J)V", reinterpret_cast<void*>(Java_iopelm_Instrument_close0)},
};

}  // namespace

extern "C" {

// Loaded by a JVM, the simulator is a user's: it fails with the codes of the platform it runs on,
// and each call's lines go to System.out at the end of the call, or where -Diopelm.output says.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    // The simulator starts out with the Windows codes, so this switch must come before the first
    // simulated call that can fail. reset() does not undo it.
    sim::setErrorCodes(sim::platformCodes());
    JNIEnv* env = nullptr;
    // A thread that is not attached, or a version the JVM does not support, makes GetEnv fail; env
    // is then null, as it is without a vm, and the mode is still read.
    if (vm != nullptr && vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) env = nullptr;
    const output_route::Mode mode = output_route::readMode(env, output_route::Mode::Java);
    output_route::setMode(mode);
    // Stdout writes as the shipped library does, through the C library's buffer.
    sim::setOutputHeld(mode != output_route::Mode::Stdout);
    // The same version GetEnv was asked for; the JVM refuses to load a library that returns one it
    // does not support.
    return JNI_VERSION_1_6;
}

// The two arrays run in parallel: element i of names belongs to element i of descriptors, and
// names sets the count. A pair that equals no row of kNatives is passed over without an error.
JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_bindNatives(JNIEnv* env, jclass, jclass declaration,
                                                                jobjectArray names, jobjectArray descriptors) {
    const jsize count = env->GetArrayLength(names);
    for (jsize i = 0; i < count; ++i) {
        auto name = static_cast<jstring>(env->GetObjectArrayElement(names, i));
        auto descriptor = static_cast<jstring>(env->GetObjectArrayElement(descriptors, i));
        const std::string n = utf(env, name);
        const std::string d = utf(env, descriptor);
        // Both texts have been copied by now. Dropping the references on each turn keeps a long
        // list of methods from filling the local reference table.
        env->DeleteLocalRef(name);
        env->DeleteLocalRef(descriptor);
        for (const Native& native : kNatives) {
            if (n != native.name || d != native.descriptor) continue;
            // One by one, so that a method of a shape not served is left to the usual lookup.
            JNINativeMethod method{const_cast<char*>(native.name), const_cast<char*>(native.descriptor),
                                   native.function};
            // A failed registration leaves its exception pending, so the loop stops here; the
            // methods bound before it stay bound.
            if (env->RegisterNatives(declaration, &method, 1) != JNI_OK) return;
        }
    }
}

// Devices, handles and records go and device numbers start again at 0, while the error codes and
// the output mode chosen in JNI_OnLoad stay.
JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_reset(JNIEnv*, jclass) { sim::reset(); }

// Returns the device's number, which the other natives take. A null or empty path becomes
// "sim/hid" and that number. Ids and lengths are cut to 16 bits, and every field not set here
// keeps the default Device gives it.
JNIEXPORT jint JNICALL Java_iopelm_sim_SimulatedHid_plug(JNIEnv* env, jclass, jstring path, jint vendorId,
                                                         jint productId, jint inputLength, jint outputLength) {
    sim::Device device;
    device.path = utf(env, path);
    device.vendorId = u16(vendorId);
    device.productId = u16(productId);
    device.inputReportLength = u16(inputLength);
    device.outputReportLength = u16(outputLength);
    return static_cast<jint>(sim::plug(device));
}

// The shape is fetched only because knownDevice fills one in. The check matters because
// sim::unplug ignores an unknown number, which would hide a test's mistake.
JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_unplug(JNIEnv* env, jclass, jint device) {
    sim::Device shape;
    if (knownDevice(env, "unplug", device, shape)) sim::unplug(static_cast<std::size_t>(device));
}

// The device keeps its number, payloads and settings, but handles opened before the unplug do not
// come back to life.
JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_replug(JNIEnv* env, jclass, jint device) {
    sim::Device shape;
    if (knownDevice(env, "replug", device, shape)) sim::replug(static_cast<std::size_t>(device));
}

// Through Java's UTF-16, so that any character a test gives arrives as it was written.
JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_setSerialNumber(JNIEnv* env, jclass, jint device, jstring serial) {
    sim::Device shape;
    if (!knownDevice(env, "setSerialNumber", device, shape)) return;
    std::string text;
    // When there is no text, null is passed on and the device ends up with no serial number at
    // all, which differs from having an empty one.
    const bool present = java_text::fromJava(env, serial, text);
    sim::setSerialNumber(static_cast<std::size_t>(device), present ? text.c_str() : nullptr);
}

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_setPort(JNIEnv* env, jclass, jint device, jstring port) {
    sim::Device shape;
    if (!knownDevice(env, "setPort", device, shape)) return;
    std::string text;
    // As with the serial number, null takes the port away, while an empty string is a port with no
    // characters.
    const bool present = java_text::fromJava(env, port, text);
    sim::setPort(static_cast<std::size_t>(device), present ? text.c_str() : nullptr);
}

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_setInputReport(JNIEnv* env, jclass, jint device, jint reportId,
                                                                   jbyteArray payload) {
    // The order of the two checks matters: || stops at the first that fails, so the second cannot
    // raise an exception while one is pending, nor look through a shape that was not filled in.
    sim::Device shape;
    if (!knownDevice(env, "setInputReport", device, shape) ||
        !valueReport(env, "setInputReport", device, shape, reportId))
        return;
    // A null payload changes nothing and raises nothing.
    if (payload == nullptr) return;
    const jsize length = env->GetArrayLength(payload);
    // The payload excludes the ID byte: an input report length of 64 leaves room for 63 bytes. A
    // length of 0 gives 0 and not -1, so that an empty payload still passes.
    const jsize room = shape.inputReportLength > 0 ? shape.inputReportLength - 1 : 0;
    if (length > room) {
        reject(env, "setInputReport: a payload of " + std::to_string(length) + " bytes does not fit report " +
                        reportName(reportId) + " of device " + std::to_string(device) + "; its payload is at most " +
                        std::to_string(room) + " bytes (input report length " +
                        std::to_string(shape.inputReportLength) + ", the ID byte included)");
        return;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (!bytes.empty())
        env->GetByteArrayRegion(payload, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    sim::setInputReport(static_cast<std::size_t>(device), static_cast<std::uint8_t>(reportId), bytes);
}

// The length counts the ID byte: with 3, the ID and two payload bytes arrive, and the read fails
// as short if the report is longer. A negative length is ignored, and one at or above the report
// length makes the answer whole again.
JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_setAnswerLength(JNIEnv* env, jclass, jint device, jint reportId,
                                                                    jint bytes) {
    sim::Device shape;
    if (!knownDevice(env, "setAnswerLength", device, shape) ||
        !valueReport(env, "setAnswerLength", device, shape, reportId))
        return;
    if (bytes < 0) return;
    sim::setAnswerLength(static_cast<std::size_t>(device), static_cast<std::uint8_t>(reportId),
                         static_cast<std::size_t>(bytes));
}

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_setAnswerDelay(JNIEnv* env, jclass, jint device, jint micros) {
    sim::Device shape;
    if (!knownDevice(env, "setAnswerDelay", device, shape)) return;
    if (micros < 0) {
        reject(env, "setAnswerDelay: no delay of " + std::to_string(micros) + " microseconds on device " +
                        std::to_string(device) + "; its answer delay is 0 (none) or more microseconds");
        return;
    }
    sim::setAnswerDelay(static_cast<std::size_t>(device), static_cast<std::uint32_t>(micros));
}

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_failNext(JNIEnv* env, jclass, jstring operation, jint error,
                                                             jint skip) {
    const std::string name = utf(env, operation);
    sim::Op op;
    // opFromName sets op only when it returns true, so opCanFail must stay second. An operation
    // that exists but cannot fail is refused too, since its injection would wait for ever.
    if (!sim::opFromName(name, op) || !sim::opCanFail(op)) {
        const std::string given = operation == nullptr ? "null" : "\"" + name + "\"";
        reject(env, "failNext: no operation " + given + " that can fail; the operations are " +
                        joined(sim::failableOpNames()));
        return;
    }
    // skip is how many further calls of op that get as far as the injection check pass before the
    // failing one: 0 hits the next. A negative skip acts as 0.
    sim::failNext(op, static_cast<DWORD>(error), skip);
}

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_setRecording(JNIEnv*, jclass, jboolean on) {
    sim::setRecording(on == JNI_TRUE);
}

// Copies the trace into a new String[]. A null result means that a JNI call failed and left its
// exception pending.
JNIEXPORT jobjectArray JNICALL Java_iopelm_sim_SimulatedHid_trace(JNIEnv* env, jclass) {
    const std::vector<std::string> lines = sim::trace();
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) return nullptr;
    jobjectArray result = env->NewObjectArray(static_cast<jsize>(lines.size()), stringClass, nullptr);
    if (result == nullptr) return nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        jstring line = env->NewStringUTF(lines[i].c_str());
        if (line == nullptr) return nullptr;
        env->SetObjectArrayElement(result, static_cast<jsize>(i), line);
        // One reference is dropped per line, since a trace can hold far more lines than the local
        // reference table is sure to have room for.
        env->DeleteLocalRef(line);
    }
    return result;
}

// Gives the bytes of each recorded write that succeeded, oldest first. Writes that failed, or were
// made while recording was off, are not among them.
JNIEXPORT jobjectArray JNICALL Java_iopelm_sim_SimulatedHid_outputReports(JNIEnv* env, jclass) {
    std::vector<std::vector<std::uint8_t>> reports;
    for (const sim::Call& call : sim::callsOf(sim::Op::WriteFile))
        if (call.ok) reports.push_back(call.bytes);
    // FindClass takes array types by descriptor, and "[B" is byte[], the element type of the
    // result.
    jclass bytesClass = env->FindClass("[B");
    if (bytesClass == nullptr) return nullptr;
    jobjectArray result = env->NewObjectArray(static_cast<jsize>(reports.size()), bytesClass, nullptr);
    if (result == nullptr) return nullptr;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const auto length = static_cast<jsize>(reports[i].size());
        jbyteArray report = env->NewByteArray(length);
        if (report == nullptr) return nullptr;
        env->SetByteArrayRegion(report, 0, length, reinterpret_cast<const jbyte*>(reports[i].data()));
        env->SetObjectArrayElement(result, static_cast<jsize>(i), report);
        env->DeleteLocalRef(report);
    }
    return result;
}

// Empties only the C library's buffer; lines the simulator is holding for the current call stay
// held.
JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_flushNativeOutput(JNIEnv*, jclass) { std::fflush(stdout); }

// Reading does not consume the text: it grows until reset() or clearCalls() empties it.
JNIEXPORT jstring JNICALL Java_iopelm_sim_SimulatedHid_output(JNIEnv* env, jclass) {
    return env->NewStringUTF(sim::output().c_str());
}

// Counts handles not yet closed, those of unplugged devices included, so a test can find a handle
// that was leaked.
JNIEXPORT jint JNICALL Java_iopelm_sim_SimulatedHid_openHandles(JNIEnv*, jclass) { return sim::openHandles(); }

}  // extern "C"
