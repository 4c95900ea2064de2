// SPDX-License-Identifier: Apache-2.0
// The end of each export's call in the simulator build. In a JVM the lines were held during the
// call and go to System.out here, so that test runners (JUnit, Surefire, Gradle) capture them with
// the test that printed them; elsewhere they went to the C standard output, flushed here.
#include <jni.h>

#include <cstdio>
#include <string>

#include "call_output.h"
#include "sim_platform.h"

namespace {

// System.out.print(text) and flush(); false when Java could not be asked, so that the caller
// writes the text itself. Whatever System.out throws stays here: the export returns its own
// result as always, and the next call prints again.
bool printOnSystemOut(JNIEnv* env, const std::string& text) {
    if (env->ExceptionCheck()) return false;  // no call into Java may be made now
    bool asked = false;
    jclass system = env->FindClass("java/lang/System");
    jfieldID field = system != nullptr ? env->GetStaticFieldID(system, "out", "Ljava/io/PrintStream;") : nullptr;
    jobject out = field != nullptr ? env->GetStaticObjectField(system, field) : nullptr;
    jclass type = out != nullptr ? env->GetObjectClass(out) : nullptr;
    jmethodID print = type != nullptr ? env->GetMethodID(type, "print", "(Ljava/lang/String;)V") : nullptr;
    jmethodID flush = print != nullptr ? env->GetMethodID(type, "flush", "()V") : nullptr;
    jstring line = flush != nullptr ? env->NewStringUTF(text.c_str()) : nullptr;
    if (line != nullptr) {
        jvalue args[1];
        args[0].l = line;
        env->CallVoidMethodA(out, print, args);
        if (!env->ExceptionCheck()) env->CallVoidMethodA(out, flush, args);
        asked = true;
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (line != nullptr) env->DeleteLocalRef(line);
    if (type != nullptr) env->DeleteLocalRef(type);
    if (out != nullptr) env->DeleteLocalRef(out);
    if (system != nullptr) env->DeleteLocalRef(system);
    return asked;
}

}  // namespace

void finishCallOutput(JNIEnv* env) {
    const std::string text = sim::takeHeldOutput();
    if (!text.empty() && (env == nullptr || !printOnSystemOut(env, text)))
        std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}
