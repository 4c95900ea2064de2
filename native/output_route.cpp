// SPDX-License-Identifier: Apache-2.0
#include "output_route.h"

#include <atomic>
#include <cstdio>

namespace output_route {

namespace {

// Sends the text of a finished call to one of five sinks, and works out from a system property
// which sink is wanted. readMode turns the property into a Mode, setMode stores a Mode in this
// atomic, and deliver loads it afresh for each text, so a change takes effect with the next one.
// The Java sinks go through helpers that answer with a bool and clear what their own calls throw;
// on false, deliver falls back to C stdout. An exception already pending on entry makes a helper
// return false at once and stays pending.
std::atomic<Mode> current{Mode::Stdout};

// readMode compares the property with these strings, so they are the accepted spellings as well as
// the words of its warning.
const char* nameOf(Mode mode) {
    switch (mode) {
    case Mode::Stderr: return "stderr";
    case Mode::Java: return "java";
    case Mode::Logger: return "logger";
    case Mode::None: return "none";
    case Mode::Stdout: break;
    }
    return "stdout";
}

// A static PrintStream field of java.lang.System ("out", "err") and its method of the given
// name and descriptor: false when Java could not be asked. Whatever Java throws stays here.
bool callPrintStream(JNIEnv* env, const char* stream, const char* method, const std::string& text) {
    if (env->ExceptionCheck()) return false;  // no call into Java may be made now
    bool asked = false;
    jclass system = env->FindClass("java/lang/System");
    // Each lookup runs only if the one before it succeeded, so any failure reaches the one cleanup
    // below: without the field, out, type, print, flush and line are all null and asked stays
    // false.
    jfieldID field = system != nullptr ? env->GetStaticFieldID(system, stream, "Ljava/io/PrintStream;") : nullptr;
    jobject out = field != nullptr ? env->GetStaticObjectField(system, field) : nullptr;
    jclass type = out != nullptr ? env->GetObjectClass(out) : nullptr;
    jmethodID print = type != nullptr ? env->GetMethodID(type, method, "(Ljava/lang/String;)V") : nullptr;
    jmethodID flush = print != nullptr ? env->GetMethodID(type, "flush", "()V") : nullptr;
    jstring line = flush != nullptr ? env->NewStringUTF(text.c_str()) : nullptr;
    if (line != nullptr) {
        jvalue args[1];
        args[0].l = line;
        env->CallVoidMethodA(out, print, args);
        // Skipped when print threw, since no method may be called with an exception pending. flush
        // takes no parameters, so args goes unread.
        if (!env->ExceptionCheck()) env->CallVoidMethodA(out, flush, args);
        // Set even if print threw: part of the text may be out already, and false would make
        // deliver send it all again to stdout.
        asked = true;
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (line != nullptr) env->DeleteLocalRef(line);
    if (type != nullptr) env->DeleteLocalRef(type);
    if (out != nullptr) env->DeleteLocalRef(out);
    if (system != nullptr) env->DeleteLocalRef(system);
    return asked;
}

// sys.LineLog.log(text), which makes each line a record of the logger "iopelm": false when Java
// could not be asked (a declaration copied without the jar's classes). Whatever Java throws
// stays here.
bool callLineLog(JNIEnv* env, const std::string& text) {
    if (env->ExceptionCheck()) return false;
    bool asked = false;
    jclass lineLog = env->FindClass("sys/LineLog");
    jmethodID log = lineLog != nullptr ? env->GetStaticMethodID(lineLog, "log", "(Ljava/lang/String;)V") : nullptr;
    jstring lines = log != nullptr ? env->NewStringUTF(text.c_str()) : nullptr;
    if (lines != nullptr) {
        jvalue args[1];
        args[0].l = lines;
        env->CallStaticVoidMethodA(lineLog, log, args);
        // Here a throw does count as failure, unlike in callPrintStream, so deliver then writes
        // the whole text to stdout.
        asked = !env->ExceptionCheck();
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (lines != nullptr) env->DeleteLocalRef(lines);
    if (lineLog != nullptr) env->DeleteLocalRef(lineLog);
    return asked;
}

// System.getProperty(name) in modified UTF-8; false when unset or Java could not be asked.
bool systemProperty(JNIEnv* env, const char* name, std::string& value) {
    if (env->ExceptionCheck()) return false;
    bool found = false;
    jclass system = env->FindClass("java/lang/System");
    jmethodID get = system != nullptr
                        ? env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;")
                        : nullptr;
    jstring key = get != nullptr ? env->NewStringUTF(name) : nullptr;
    jvalue args[1];
    args[0].l = key;
    auto text = key != nullptr ? static_cast<jstring>(env->CallStaticObjectMethodA(system, get, args)) : nullptr;
    // After a throw the returned reference means nothing, and the exception must go before
    // GetStringUTFChars may be called. A null without a throw is an unset property.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        text = nullptr;
    }
    if (text != nullptr) {
        const char* chars = env->GetStringUTFChars(text, nullptr);
        if (chars != nullptr) {
            value.assign(chars);
            env->ReleaseStringUTFChars(text, chars);
            found = true;
        }
        env->DeleteLocalRef(text);
    }
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (key != nullptr) env->DeleteLocalRef(key);
    if (system != nullptr) env->DeleteLocalRef(system);
    return found;
}

}  // namespace

Mode readMode(JNIEnv* env, Mode fallback) {
    std::string value;
    if (env == nullptr || !systemProperty(env, "iopelm.output", value)) return fallback;
    // The match is exact and case-sensitive: "java" gives Mode::Java, while "Java" matches nothing
    // and leads to the warning.
    for (Mode mode : {Mode::Stdout, Mode::Stderr, Mode::Java, Mode::Logger, Mode::None})
        if (value == nameOf(mode)) return mode;
    const std::string warning = "iopelm: -Diopelm.output=" + value +
                                " is none of stdout, stderr, java, logger, none; the lines go to " + nameOf(fallback) +
                                "\n";
    if (!callPrintStream(env, "err", "print", warning)) {
        std::fwrite(warning.data(), 1, warning.size(), stderr);
        std::fflush(stderr);
    }
    return fallback;
}

// Pairs with the acquire load in mode(): a thread that sees the new mode also sees what was
// written before it was set.
void setMode(Mode mode) { current.store(mode, std::memory_order_release); }

Mode mode() { return current.load(std::memory_order_acquire); }

// The mode is loaded once, so one text never follows two settings. In the switch, return means the
// text is dealt with and break leads to the stdout write at the end.
void deliver(JNIEnv* env, const std::string& text) {
    switch (mode()) {
    case Mode::None: return;
    case Mode::Stderr:
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
        return;
    case Mode::Java:
        if (env != nullptr && callPrintStream(env, "out", "print", text)) return;
        break;
    case Mode::Logger:
        if (env != nullptr && callLineLog(env, text)) return;
        break;
    case Mode::Stdout: break;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace output_route
