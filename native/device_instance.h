// SPDX-License-Identifier: Apache-2.0
// The process-wide device object behind the exports, the one lock its calls hold, and the value
// reports it publishes for the accessors. Nothing reaches the device object but through these.
//
// Each call holds the lock throughout, so it sees one connection whole, and sends out what it
// printed (finishCallOutput, given env) before it lets the lock go, so its lines stay together.
// Before the first init there is no device object, and every call returns its failure value.
#ifndef IOPELM_NATIVE_DEVICE_INSTANCE_H
#define IOPELM_NATIVE_DEVICE_INSTANCE_H

#include <jni.h>

#include <cstdint>

#include "published_values.h"

namespace device_instance {

// Replaces the device object with a new one, which finds and connects to the device: true when
// it did.
bool init(JNIEnv* env);
bool writeConfig(JNIEnv* env, std::uint8_t selector, float value);
bool writeCalibration(JNIEnv* env, std::uint8_t selector, float value);
// Reads both value reports and publishes them whatever the outcome.
bool read(JNIEnv* env);
// Two commands half a second apart, each followed by a pause; the lock is held only for the
// commands.
void wink(JNIEnv* env);
// Back to the state of a freshly loaded library: no device object and no values.
void forget();

// The reports of the device object as of its last init, read or forget.
extern PublishedValues published;

}  // namespace device_instance

#endif  // IOPELM_NATIVE_DEVICE_INSTANCE_H
