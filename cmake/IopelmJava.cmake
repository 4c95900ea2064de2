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

# iopelm_loader_copy(source package out): the loader's source (package sys) with its package line
# alone changed, for a jar that loads its library without iopelm.jar: two jars may not share a
# package on the module path. Written only when it changes, so that a new configure compiles
# nothing again.
function(iopelm_loader_copy source package out)
  file(READ "${source}" _text)
  # javac takes one package line; a copy whose line was not changed would split package sys.
  if(NOT _text MATCHES "(^|\n)package ([A-Za-z0-9_.]+)\;\n" OR NOT CMAKE_MATCH_2 STREQUAL "sys")
    message(FATAL_ERROR "${source}: the line \"package sys;\" expected")
  endif()
  string(REGEX REPLACE "(^|\n)package sys;\n" "\\1package ${package};\n" _copy "${_text}")
  file(WRITE "${out}.new" "${_copy}")
  configure_file("${out}.new" "${out}" COPYONLY)
  file(REMOVE "${out}.new")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
endfunction()

# iopelm_java_constant(source name out): the value of a String constant NAME = "..."; in a source,
# so that the build and the Java code take it from one place.
function(iopelm_java_constant source name out)
  file(STRINGS "${source}" _line REGEX "static final String ${name} = \"[^\"]*\";")
  if(NOT _line MATCHES "static final String ${name} = \"([^\"]*)\"")
    message(FATAL_ERROR "${source}: no constant ${name}")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# iopelm_module_descriptor(root out source...): root/module-info.java compiled for Java 9 with the
# module's sources, at configure time so that add_jar takes it as a resource: only its
# module-info.class, into META-INF/versions/9/ of a multi-release jar. It changes only with the
# module's packages, whose sources it is checked against.
function(iopelm_module_descriptor root out)
  get_filename_component(_name "${root}" NAME)
  set(_info "${root}/module-info.java")
  set(_classes "${CMAKE_CURRENT_BINARY_DIR}/module/${_name}")
  file(REMOVE_RECURSE "${_classes}")
  execute_process(
    COMMAND "${Java_JAVAC_EXECUTABLE}" --release 9 -Xlint:all -Werror -implicit:none -d "${_classes}" "${_info}" ${ARGN}
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "javac failed for ${_info}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_info}" ${ARGN})
  set(${out} "${_classes}/module-info.class" PARENT_SCOPE)
endfunction()

# iopelm_javadoc(dir title source...): the Javadoc of some classes, its index.html standing for it.
# A command of its own rather than UseJava's create_javadoc, which has no place for --release 8
# -Xdoclint:all -Werror, quotes its titles for a shell (this one holds an apostrophe), and makes a
# target that runs on every build and an install rule.
function(iopelm_javadoc dir title)
  add_custom_command(
    OUTPUT "${dir}/index.html"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dir}"
    COMMAND "${Java_JAVADOC_EXECUTABLE}" --release 8 -quiet -Xdoclint:all -Werror -notimestamp
            -doctitle "${title}" -windowtitle "${title}" -d "${dir}" ${ARGN}
    DEPENDS ${ARGN}
    COMMENT "javadoc ${title}"
    VERBATIM)
endfunction()

# iopelm_sources(dir ROOT root source... [ROOT root source...]): the sources under dir by their
# paths below their root (their package folders), for a sources jar; dir.done stands for them.
function(iopelm_sources dir)
  set(_copies "")
  set(_sources "")
  set(_root "")
  foreach(_item IN LISTS ARGN)
    if(_item STREQUAL "ROOT")
      set(_root "")
    elseif(NOT _root)
      set(_root "${_item}")
    else()
      file(RELATIVE_PATH _relative "${_root}" "${_item}")
      list(APPEND _copies COMMAND "${CMAKE_COMMAND}" -E copy "${_item}" "${dir}/${_relative}")
      list(APPEND _sources "${_item}")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT "${dir}.done"
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${dir}"
    ${_copies}
    COMMAND "${CMAKE_COMMAND}" -E touch "${dir}.done"
    DEPENDS ${_sources}
    VERBATIM)
endfunction()

# iopelm_jar(OUTPUT TITLE [DIRS d1|d2] [NATIVES dir [PREFIX p]] [MAIN_CLASS c] [MODULE name] DEPENDS ...):
# a jar packed at build time by IopelmJar.cmake (its header says what each option does), the
# licence in its META-INF.
function(iopelm_jar output title)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "DIRS;NATIVES;PREFIX;MAIN_CLASS;MODULE" "DEPENDS")
  get_filename_component(_name "${output}" NAME_WE)
  set(_tool "${PROJECT_SOURCE_DIR}/cmake/IopelmJar.cmake")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DJAR=${Java_JAR_EXECUTABLE}" "-DOUTPUT=${output}"
            "-DSTAGE=${CMAKE_CURRENT_BINARY_DIR}/stage-${_name}" "-DTITLE=${title}" "-DVERSION=${PROJECT_VERSION}"
            "-DDIRS=${arg_DIRS}" "-DNATIVES=${arg_NATIVES}" "-DNATIVES_PREFIX=${arg_PREFIX}"
            "-DMAIN_CLASS=${arg_MAIN_CLASS}" "-DMODULE=${arg_MODULE}" "-DLICENSE=${PROJECT_SOURCE_DIR}/LICENSE"
            ${IOPELM_JAR_REPRODUCIBLE} -P "${_tool}"
    DEPENDS ${arg_DEPENDS} "${_tool}" "${PROJECT_SOURCE_DIR}/LICENSE" "${IOPELM_SOURCE_DATE_EPOCH_FILE}"
    COMMENT "jar ${_name}"
    VERBATIM)
endfunction()

# iopelm_jar_with_natives(target output jar_target dir entry...): the jar of an add_jar target with
# the given files under dir added by their paths there (platform folders of natives, a marker), as
# target TARGET with its JAR_FILE.
function(iopelm_jar_with_natives target output jar_target dir)
  set(_files "")
  set(_entries "")
  foreach(_entry IN LISTS ARGN)
    list(APPEND _files "${dir}/${_entry}")
    list(APPEND _entries -C "${dir}" "${_entry}")
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_PROPERTY:${jar_target},JAR_FILE>" "${output}"
    COMMAND "${Java_JAR_EXECUTABLE}" --update --file "${output}" ${_entries}
    DEPENDS ${jar_target} "$<TARGET_PROPERTY:${jar_target},JAR_FILE>" ${_files}
    COMMENT "jar ${target}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
  set_property(TARGET ${target} PROPERTY JAR_FILE "${output}")
endfunction()
