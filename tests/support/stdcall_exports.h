// SPDX-License-Identifier: Apache-2.0
// The exports as a Windows JVM calls them, written out without jni.h for a program built without
// it (tests/vm/wine/wine_check.cpp), and how a harness finds a DLL's exports: __stdcall on 32-bit x86 (the callee pops the arguments; x86-64 has
// one convention), JNIEnv* and jclass as pointers, jint as a 32-bit int, jfloat as a float, a
// jboolean read as an unsigned byte. The natives are those of the list generated from the javac -h
// header (iopelm_natives.h).
#ifndef IOPELM_TESTS_STDCALL_EXPORTS_H
#define IOPELM_TESTS_STDCALL_EXPORTS_H

#include <windows.h>

#include <cstdint>
#include <string>

#include "iopelm_natives.h"

namespace stdcall_exports {

// The type names of the generated list.
using Env = void*;
using Cls = void*;
using Bool = unsigned char;
using Int = std::int32_t;
using Float = float;
using Void = void;

struct Exports {
#define IOPELM_NATIVE_POINTER(name, Result, Parameters, bytes) Result(__stdcall* name) Parameters = nullptr;
    IOPELM_NATIVES(IOPELM_NATIVE_POINTER)
#undef IOPELM_NATIVE_POINTER
};

// The export `name` of the DLL into fn, or, when there is none, its name appended to `missing`.
template <typename Fn>
void find(HMODULE dll, const char* name, Fn& fn, std::string& missing) {
    FARPROC proc = GetProcAddress(dll, name);
    if (proc == nullptr) missing += std::string(missing.empty() ? "" : ", ") + name;
    // Through the generic function pointer type, which -Wcast-function-type accepts.
    fn = proc == nullptr ? nullptr : reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc));
}

// Finds every export by its undecorated name; returns the names not found, comma-separated.
inline std::string resolve(HMODULE dll, Exports& e) {
    std::string missing;
#define IOPELM_NATIVE_FIND(name, Result, Parameters, bytes) find(dll, "Java_sys_PelmDevice_" #name, e.name, missing);
    IOPELM_NATIVES(IOPELM_NATIVE_FIND)
#undef IOPELM_NATIVE_FIND
    return missing;
}

}  // namespace stdcall_exports

#endif
