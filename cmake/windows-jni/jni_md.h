/*
 * The machine-dependent part of jni.h as the Windows JDK defines it, for the mingw-w64 cross
 * builds: the JDK on the build machine is a Linux one, whose jni.h includes this file in place of
 * its own include/linux/jni_md.h (cmake/IopelmJava.cmake puts this folder first on WIN32).
 *
 * JNI on Windows is __stdcall on 32-bit x86 (the JVM calls natives that way, and the callee pops
 * its arguments); on x86-64 there is one calling convention and __stdcall is ignored. The widths
 * are the Windows JDK's: long is 32 bits on every Windows data model (LLP64 included).
 */
#ifndef _JAVASOFT_JNI_MD_H_
#define _JAVASOFT_JNI_MD_H_

#ifndef JNIEXPORT
#define JNIEXPORT __declspec(dllexport)
#endif
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef __int64 jlong;
typedef signed char jbyte;

#endif /* !_JAVASOFT_JNI_MD_H_ */
