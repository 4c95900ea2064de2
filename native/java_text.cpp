// SPDX-License-Identifier: Apache-2.0
#include "java_text.h"

#include <vector>

#include "identity_text.h"

namespace java_text {
namespace {

// Longer than any path, serial number or selector anybody writes; a longer one is cut.
constexpr std::size_t kMaxText = 4096;

}  // namespace

bool systemProperty(JNIEnv* env, const char* name, std::string& value) {
    // Few JNI calls are allowed while an exception is pending, so the caller's own exception stays
    // as it is and value is not touched.
    if (env->ExceptionCheck()) return false;
    bool found = false;
    jclass system = env->FindClass("java/lang/System");
    jmethodID get = system != nullptr
                        ? env->GetStaticMethodID(system, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;")
                        : nullptr;
    // Each lookup runs only if the one before it gave a result: a failed one returns null with an
    // exception pending, and the chain falls through to the clearing below.
    jstring key = get != nullptr ? env->NewStringUTF(name) : nullptr;
    jobject result = nullptr;
    if (key != nullptr) {
        jvalue args[1];
        args[0].l = key;
        result = env->CallStaticObjectMethodA(system, get, args);
    }
    // The exception is tested before the result, since null alone just means that the property is
    // unset.
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
    } else if (result != nullptr) {
        found = fromJava(env, static_cast<jstring>(result), value);
    }
    if (result != nullptr) env->DeleteLocalRef(result);
    if (key != nullptr) env->DeleteLocalRef(key);
    if (system != nullptr) env->DeleteLocalRef(system);
    // fromJava may have left an exception of its own; found is false by then, and the caller can
    // go on making JNI calls.
    if (env->ExceptionCheck()) env->ExceptionClear();
    return found;
}

bool fromJava(JNIEnv* env, jstring text, std::string& value) {
    if (text == nullptr) return false;
    const jsize length = env->GetStringLength(text);
    // The extra unit keeps data() pointing at real storage for an empty string.
    std::vector<jchar> units(static_cast<std::size_t>(length) + 1, 0);
    if (length > 0) env->GetStringRegion(text, 0, length, units.data());
    if (env->ExceptionCheck()) return false;
    static_assert(sizeof(jchar) == sizeof(std::uint16_t), "jchar is a UTF-16 unit");
    value = identity_text::fromUtf16(reinterpret_cast<const std::uint16_t*>(units.data()),
                                     static_cast<std::size_t>(length), kMaxText);
    return true;
}

jstring toJava(JNIEnv* env, const std::string& text) {
    const std::u16string units = identity_text::toUtf16(text);
    // The length goes along in UTF-16 units, so a zero character inside the text does not end it,
    // and one beyond U+FFFF counts as two.
    return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
}

namespace {

// args[0] is filled with the message; the rest are the constructor's other arguments.
void raiseThrough(JNIEnv* env, const char* className, const char* signature, const std::string& message, jvalue* args) {
    if (env->ExceptionCheck()) return;
    // Made from a Java string rather than by ThrowNew, which reads modified UTF-8.
    jclass type = env->FindClass(className);
    if (type == nullptr) return;  // NoClassDefFoundError is pending instead
    jmethodID make = env->GetMethodID(type, "<init>", signature);
    // A missing constructor or a failed string leaves the JVM's own error pending, so the caller
    // still returns to Java with an exception.
    jstring text = make != nullptr ? toJava(env, message) : nullptr;
    if (text != nullptr) {
        args[0].l = text;
        auto error = static_cast<jthrowable>(env->NewObjectA(type, make, args));
        if (error != nullptr) {
            // Throw only marks the exception as pending: control comes back here, and the caller
            // has to return by itself.
            env->Throw(error);
            env->DeleteLocalRef(error);
        }
        env->DeleteLocalRef(text);
    }
    env->DeleteLocalRef(type);
}

}  // namespace

void raise(JNIEnv* env, const char* className, const std::string& message) {
    jvalue args[1];
    raiseThrough(env, className, "(Ljava/lang/String;)V", message, args);
}

void raise(JNIEnv* env, const char* className, const std::string& message, jint code, bool flag) {
    jvalue args[3];
    args[1].i = code;
    args[2].z = flag ? JNI_TRUE : JNI_FALSE;
    raiseThrough(env, className, "(Ljava/lang/String;IZ)V", message, args);
}

}  // namespace java_text
