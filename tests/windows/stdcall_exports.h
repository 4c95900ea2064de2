// The exports as a Windows JVM calls them, written out without jni.h for a program built without
// it (tests/vm/wine_check.cpp): __stdcall on 32-bit x86 (the callee pops the arguments; x86-64 has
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

// Finds every export by its undecorated name; returns the names not found, comma-separated.
inline std::string resolve(HMODULE dll, Exports& e) {
    std::string missing;
#define IOPELM_NATIVE_FIND(name, Result, Parameters, bytes)                                                \
    if (FARPROC proc = GetProcAddress(dll, "Java_sys_PelmDevice_" #name)) {                                 \
        /* Through the generic function pointer type, which -Wcast-function-type accepts. */                \
        e.name = reinterpret_cast<Result(__stdcall*) Parameters>(reinterpret_cast<void (*)()>(proc));     \
    } else {                                                                                                 \
        missing += std::string(missing.empty() ? "" : ", ") + "Java_sys_PelmDevice_" #name;                 \
    }
    IOPELM_NATIVES(IOPELM_NATIVE_FIND)
#undef IOPELM_NATIVE_FIND
    return missing;
}

}  // namespace stdcall_exports

#endif
