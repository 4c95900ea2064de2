// SPDX-License-Identifier: Apache-2.0
#include "call_output.h"

#include <cstdio>
#include <string>

#include "io_lock.h"
#include "line_output.h"
#include "output_route.h"

namespace {

// The lines of the call under way, when they go anywhere but the C standard output.
IoLock heldLock;
std::string held;

void holdLine(const char* text, std::size_t length) {
    const IoGuard guard(heldLock);
    held.append(text, length);
}

std::string takeHeld() {
    const IoGuard guard(heldLock);
    std::string text;
    text.swap(held);
    return text;
}

}  // namespace

// C stdio buffers fully when stdout is a pipe or a file: unflushed, lines would leave late, after
// a kill never, and cut wherever the buffer filled.
void finishCallOutput(JNIEnv* env) {
    if (output_route::mode() != output_route::Mode::Stdout) {
        const std::string text = takeHeld();
        if (!text.empty()) output_route::deliver(env, text);
    }
    std::fflush(stdout);
}

extern "C" {

// -Diopelm.output is read here once: a program that changes it later changes nothing.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm != nullptr && vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) env = nullptr;
    const output_route::Mode mode = output_route::readMode(env, output_route::Mode::Stdout);
    output_route::setMode(mode);
    seam::setLineSink(mode == output_route::Mode::Stdout ? nullptr : holdLine);
    return JNI_VERSION_1_6;
}

}  // extern "C"
