// JNI natives of iopelm.sim.SimulatedHid, linked only into the simulator build of the library.
#include <jni.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim_platform.h"

namespace {

std::string utf(JNIEnv* env, jstring text) {
    if (text == nullptr) return {};
    const char* chars = env->GetStringUTFChars(text, nullptr);
    if (chars == nullptr) return {};
    std::string copy(chars);
    env->ReleaseStringUTFChars(text, chars);
    return copy;
}

std::uint16_t u16(jint value) { return static_cast<std::uint16_t>(value & 0xFFFF); }

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_reset(JNIEnv*, jclass) { sim::reset(); }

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

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_unplug(JNIEnv*, jclass, jint device) {
    if (device >= 0) sim::unplug(static_cast<std::size_t>(device));
}

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_setInputReport(JNIEnv* env, jclass, jint device, jint reportId,
                                                                  jbyteArray payload) {
    if (device < 0 || payload == nullptr) return;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(env->GetArrayLength(payload)));
    if (!bytes.empty())
        env->GetByteArrayRegion(payload, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    sim::setInputReport(static_cast<std::size_t>(device), static_cast<std::uint8_t>(reportId), bytes);
}

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_failNext(JNIEnv* env, jclass, jstring operation, jint error,
                                                            jint skip) {
    sim::Op op;
    if (sim::opFromName(utf(env, operation), op)) sim::failNext(op, static_cast<DWORD>(error), skip);
}

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_setRecording(JNIEnv*, jclass, jboolean on) {
    sim::setRecording(on == JNI_TRUE);
}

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
        env->DeleteLocalRef(line);
    }
    return result;
}

JNIEXPORT void JNICALL Java_iopelm_sim_SimulatedHid_flushNativeOutput(JNIEnv*, jclass) { std::fflush(stdout); }

JNIEXPORT jint JNICALL Java_iopelm_sim_SimulatedHid_openHandles(JNIEnv*, jclass) { return sim::openHandles(); }

}  // extern "C"
