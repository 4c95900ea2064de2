// SPDX-License-Identifier: Apache-2.0
// The natives of sys.PelmDevice as a table of function pointers, one member per native of the list
// generated from the javac -h header (iopelm_natives.h): those linked into the test program, or
// those a DLL exports, found by name as a Windows JVM finds them.
#ifndef IOPELM_TESTS_NATIVES_H
#define IOPELM_TESTS_NATIVES_H

#include <jni.h>

#include <string>

#include "iopelm_natives.h"

#ifdef _WIN32
#include "stdcall_exports.h"
#else
#include "sys_PelmDevice.h"
#endif

namespace natives {

// The type names of the generated list.
using Env = JNIEnv*;
using Cls = jclass;
using Bool = jboolean;
using Int = jint;
using Float = jfloat;
using Void = void;

struct Table {
// NOLINTNEXTLINE(bugprone-macro-parentheses): Result and Parameters are a type and a parameter list
#define IOPELM_NATIVE_POINTER(name, Result, Parameters, bytes) Result(JNICALL* name) Parameters = nullptr;
    IOPELM_NATIVES(IOPELM_NATIVE_POINTER)
#undef IOPELM_NATIVE_POINTER
};

#ifdef _WIN32
// Every native of the DLL by its undecorated name; returns the names not found, comma-separated.
inline std::string resolve(HMODULE dll, Table& table) {
    std::string missing;
#define IOPELM_NATIVE_FIND(name, Result, Parameters, bytes) \
    stdcall_exports::find(dll, "Java_sys_PelmDevice_" #name, table.name, missing);
    IOPELM_NATIVES(IOPELM_NATIVE_FIND)
#undef IOPELM_NATIVE_FIND
    return missing;
}
#else
// The natives linked into this program. The declarations of sys_PelmDevice.h must have the types
// of the list, or this does not compile.
inline Table linked() {
    Table table;
#define IOPELM_NATIVE_LINKED(name, Result, Parameters, bytes) table.name = &Java_sys_PelmDevice_##name;
    IOPELM_NATIVES(IOPELM_NATIVE_LINKED)
#undef IOPELM_NATIVE_LINKED
    return table;
}
#endif

}  // namespace natives

#endif
