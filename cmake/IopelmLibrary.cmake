# SPDX-License-Identifier: Apache-2.0
# iopelm_jni_library(target): a shared library whose only exports are its JNI names.
function(iopelm_jni_library target)
  if(IOPELM_FUZZ)
    # clang leaves the sanitizer runtime out of shared libraries; fuzzing needs none of them.
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(WIN32)
    # iopelm.dll, not libiopelm.dll: System.loadLibrary("iopelm") looks for iopelm.dll on Windows.
    set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME "${target}")
    # Only system DLLs may be imported: libgcc and libstdc++ go in statically, and -static takes
    # libwinpthread in too should the compiler be a posix-thread one (the toolchain files pick the
    # win32 one). System DLLs are reached through import archives, which -static still links.
    # __declspec(dllexport) on the JNI names keeps every other symbol out of the export table;
    # --exclude-all-symbols makes sure nothing is exported automatically should it ever be absent.
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static -Wl,--exclude-all-symbols)
    # The static runtime archives carry DWARF sections, of no use to a Windows debugger.
    target_link_options(${target} PRIVATE $<$<CONFIG:Release,MinSizeRel>:-s>)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      # __stdcall decorates the 32-bit exports as Java_..._init@8; the JVM looks them up undecorated.
      target_link_options(${target} PRIVATE -Wl,--kill-at)
    endif()
    return()
  endif()
  target_link_options(${target} PRIVATE
    "-Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/jni-exports.map" -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${PROJECT_SOURCE_DIR}/cmake/jni-exports.map")
endfunction()
