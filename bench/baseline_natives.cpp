// SPDX-License-Identifier: Apache-2.0
// Empty natives of the same shapes as the accessors and readValues: the cost of a bare JNI call,
// measured in the same library and the same JVM run.
#include <jni.h>

extern "C" {

JNIEXPORT jfloat JNICALL Java_iopelm_bench_Baseline_floatOf(JNIEnv*, jclass, jint) { return 0.0f; }
JNIEXPORT jint JNICALL Java_iopelm_bench_Baseline_intOf(JNIEnv*, jclass, jint, jint) { return 0; }
JNIEXPORT jint JNICALL Java_iopelm_bench_Baseline_charOf(JNIEnv*, jclass, jint) { return 0; }
JNIEXPORT jboolean JNICALL Java_iopelm_bench_Baseline_fetch(JNIEnv*, jclass) { return JNI_FALSE; }

}  // extern "C"
