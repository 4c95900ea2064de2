// SPDX-License-Identifier: Apache-2.0
// Strings between Java and the library: Java's UTF-16 on one side, the valid UTF-8 of
// identity_text.h on the other, never modified UTF-8, so that any character survives both ways.
#ifndef IOPELM_NATIVE_JAVA_TEXT_H
#define IOPELM_NATIVE_JAVA_TEXT_H

#include <jni.h>

#include <string>

namespace java_text {

// System.getProperty(name): false when unset or when asking failed (any exception is cleared).
bool systemProperty(JNIEnv* env, const char* name, std::string& value);
// A Java string's text; false for null or when the JVM could not give it.
bool fromJava(JNIEnv* env, jstring text, std::string& value);
// A new Java string, or null (with an OutOfMemoryError pending) when none could be made.
jstring toJava(JNIEnv* env, const std::string& text);
// Throws a new exception of the class named (java/io/IOException, ...) with message, unless one
// is pending already.
void raise(JNIEnv* env, const char* className, const std::string& message);
// The same through a constructor (String message, int code, boolean flag), for exceptions that
// carry the system's error code.
void raise(JNIEnv* env, const char* className, const std::string& message, jint code, bool flag);

}  // namespace java_text

#endif  // IOPELM_NATIVE_JAVA_TEXT_H
