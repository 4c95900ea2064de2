// SPDX-License-Identifier: Apache-2.0
// Where the lines of sys.PelmDevice's calls go: chosen once, when the library loads, from
// -Diopelm.output, and the same in the shipped library and the simulator build.
//
// A call's lines are held while it runs (but for Stdout, where the C library's stdout already
// holds them) and handed over whole at its end (finishCallOutput), with the call's lock held.
#ifndef IOPELM_NATIVE_OUTPUT_ROUTE_H
#define IOPELM_NATIVE_OUTPUT_ROUTE_H

#include <jni.h>

#include <string>

namespace output_route {

enum class Mode { Stdout, Stderr, Java, Logger, None };

// The mode -Diopelm.output names: stdout, stderr, java, logger or none, exactly. Unset, or without a JVM
// to ask, the fallback. Any other value also gives the fallback, and one line on System.err that
// names the value, the valid ones and the fallback: a mistyped setting must not cost the program
// its device, nor pass unseen.
Mode readMode(JNIEnv* env, Mode fallback);

// The mode this copy of the library runs with; Stdout until set.
void setMode(Mode mode);
Mode mode();

// Sends one call's held text where mode() says: to the C standard output (Stdout; and Java or
// Logger when Java cannot be asked), the C standard error, System.out, the logger "iopelm" (each
// line a record, through the jar's sys.LineLog), or nowhere. Flushed.
void deliver(JNIEnv* env, const std::string& text);

}  // namespace output_route

#endif  // IOPELM_NATIVE_OUTPUT_ROUTE_H
