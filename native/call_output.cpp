// SPDX-License-Identifier: Apache-2.0
#include "call_output.h"

#include <cstdio>

// C stdio buffers fully when stdout is a pipe or a file: unflushed, lines would leave late, after
// a kill never, and cut wherever the buffer filled.
void finishCallOutput(JNIEnv*) { std::fflush(stdout); }
