// SPDX-License-Identifier: Apache-2.0
// The end of every export that can print: what the call printed leaves the library before the
// call returns, whole and in order, with the lock still held so no other call's lines come
// between. The shipped library flushes the C standard output; the simulator build has its own.
#ifndef IOPELM_NATIVE_CALL_OUTPUT_H
#define IOPELM_NATIVE_CALL_OUTPUT_H

#include <jni.h>

void finishCallOutput(JNIEnv* env);

#endif  // IOPELM_NATIVE_CALL_OUTPUT_H
