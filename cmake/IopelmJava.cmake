# SPDX-License-Identifier: Apache-2.0
# javac for the Java declaration and the JNI header it generates, and the JDK's jni.h; UseJava's
# add_jar for every Java compile, here so that each directory has it.
# 17: the first jar tool with --date.
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
if(NOT Java_JAR_EXECUTABLE OR NOT Java_JAVADOC_EXECUTABLE)
  message(FATAL_ERROR "the JDK's jar and javadoc are needed for the jars")
endif()
include(UseJava)
find_program(IOPELM_STRIP_NONDETERMINISM strip-nondeterminism)
if(NOT IOPELM_STRIP_NONDETERMINISM)
  message(FATAL_ERROR "strip-nondeterminism is needed for the jars (Debian's strip-nondeterminism: tools/install-deps.sh build)")
endif()
# What IopelmJar.cmake needs to pack the same bytes every time.
set(IOPELM_JAR_REPRODUCIBLE "-DEPOCH=${IOPELM_SOURCE_DATE_EPOCH}" "-DSTRIP_NONDETERMINISM=${IOPELM_STRIP_NONDETERMINISM}")

get_filename_component(_iopelm_javac_real "${Java_JAVAC_EXECUTABLE}" REALPATH)
get_filename_component(IOPELM_JDK_HOME "${_iopelm_javac_real}/../.." ABSOLUTE)
find_path(IOPELM_JNI_INCLUDE_DIR jni.h
  HINTS "$ENV{JAVA_HOME}/include" "${IOPELM_JDK_HOME}/include"
  NO_CMAKE_FIND_ROOT_PATH REQUIRED)

add_library(iopelm_jni_headers INTERFACE)
if(WIN32)
  # The Windows JDK is not at hand: our own jni_md.h stands before the JDK's platform folder.
  target_include_directories(iopelm_jni_headers INTERFACE "${CMAKE_CURRENT_LIST_DIR}/windows-jni")
else()
  target_include_directories(iopelm_jni_headers INTERFACE "${IOPELM_JNI_INCLUDE_DIR}/linux")
endif()
target_include_directories(iopelm_jni_headers INTERFACE "${IOPELM_JNI_INCLUDE_DIR}")

# iopelm_jdk_major(home out): the feature version (8, 17, 25, ...) of the JDK at home, from its
# release file; empty when it has none.
function(iopelm_jdk_major home out)
  set(_major "")
  if(EXISTS "${home}/release")
    file(STRINGS "${home}/release" _line REGEX "^JAVA_VERSION=")
    if(_line MATCHES "^JAVA_VERSION=\"1\\.([0-9]+)")
      set(_major "${CMAKE_MATCH_1}")
    elseif(_line MATCHES "^JAVA_VERSION=\"([0-9]+)")
      set(_major "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${_major}" PARENT_SCOPE)
endfunction()

# JDKs the JVM tests run on besides the one that builds: by default every JDK 22 or later under
# /usr/lib/jvm, the versions that warn about native access.
if(NOT DEFINED IOPELM_EXTRA_JDKS)
  set(_iopelm_extra "")
  file(GLOB _iopelm_homes LIST_DIRECTORIES true /usr/lib/jvm/*)
  foreach(_home IN LISTS _iopelm_homes)
    get_filename_component(_real "${_home}" REALPATH)
    iopelm_jdk_major("${_home}" _major)
    if(NOT IS_SYMLINK "${_home}" AND EXISTS "${_home}/bin/java" AND NOT _real STREQUAL IOPELM_JDK_HOME
       AND _major AND _major GREATER_EQUAL 22)
      list(APPEND _iopelm_extra "${_home}")
    endif()
  endforeach()
  set(IOPELM_EXTRA_JDKS "${_iopelm_extra}" CACHE STRING "JDK homes the JVM tests also run on")
endif()
