// The thirteen exports as a Windows JVM calls them, written out without jni.h: __stdcall on 32-bit
// x86 (the callee pops the arguments; x86-64 has one convention), JNIEnv* and jclass as pointers,
// jint as a 32-bit int, jfloat as a float, a jboolean read as an unsigned byte.
#ifndef IOPELM_TESTS_STDCALL_EXPORTS_H
#define IOPELM_TESTS_STDCALL_EXPORTS_H

#include <windows.h>

#include <cstdint>
#include <string>

namespace stdcall_exports {

using Env = void*;
using Cls = void*;
using Bool = unsigned char;
using Int = std::int32_t;
using BoolFn = Bool(__stdcall*)(Env, Cls);
using CommandFn = Bool(__stdcall*)(Env, Cls, Int, float);
using IntFn = Int(__stdcall*)(Env, Cls, Int);
using IntFn2 = Int(__stdcall*)(Env, Cls, Int, Int);
using FloatFn = float(__stdcall*)(Env, Cls, Int);
using FloatFn2 = float(__stdcall*)(Env, Cls, Int, Int);
using VoidFn = void(__stdcall*)(Env, Cls);

struct Exports {
    BoolFn init;
    CommandFn writeConfig;
    CommandFn writeCalibration;
    BoolFn readValues;
    IntFn getValueInt;
    IntFn2 getValueInt2;
    IntFn getValueUInt;
    IntFn2 getValueUInt2;
    FloatFn getValueFloat;
    FloatFn2 getValueFloat2;
    IntFn getValueChar;
    IntFn2 getValueChar2;
    VoidFn wink;
};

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
    find(dll, "Java_sys_PelmDevice_init", e.init, missing);
    find(dll, "Java_sys_PelmDevice_write_1config", e.writeConfig, missing);
    find(dll, "Java_sys_PelmDevice_write_1calibration", e.writeCalibration, missing);
    find(dll, "Java_sys_PelmDevice_readValues", e.readValues, missing);
    find(dll, "Java_sys_PelmDevice_getValueInt__I", e.getValueInt, missing);
    find(dll, "Java_sys_PelmDevice_getValueInt__II", e.getValueInt2, missing);
    find(dll, "Java_sys_PelmDevice_getValueUInt__I", e.getValueUInt, missing);
    find(dll, "Java_sys_PelmDevice_getValueUInt__II", e.getValueUInt2, missing);
    find(dll, "Java_sys_PelmDevice_getValueFloat__I", e.getValueFloat, missing);
    find(dll, "Java_sys_PelmDevice_getValueFloat__II", e.getValueFloat2, missing);
    find(dll, "Java_sys_PelmDevice_getValueChar__I", e.getValueChar, missing);
    find(dll, "Java_sys_PelmDevice_getValueChar__II", e.getValueChar2, missing);
    find(dll, "Java_sys_PelmDevice_wink", e.wink, missing);
    return missing;
}

}  // namespace stdcall_exports

#endif
