# SPDX-License-Identifier: Apache-2.0
# What a shipped build installs into dist/ (the install prefix): its library and probe, stripped,
# in <platform>/ (the folder the jar's loader looks in), their debug information in
# debug/<platform>/, and its simulator library in iopelm-sim/<platform>/, which iopelm-sim.jar
# is packed from. Each stripped file names its debug file in a .gnu_debuglink section (name and
# CRC), which debuggers follow. The target dist (java/) then packs the jars from what is installed.
# The presets install into dist/; a build configured without them does so too unless told otherwise.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX "${PROJECT_SOURCE_DIR}/dist" CACHE PATH "Where the builds install and the jars go" FORCE)
endif()
set(IOPELM_DIST_DIR "${CMAKE_INSTALL_PREFIX}")

# iopelm_stage_simulator(dir): the simulator build of the library as dir/FOLDER/libiopelm.so.
function(iopelm_stage_simulator dir)
  add_custom_command(
    OUTPUT "${dir}/${IOPELM_PLATFORM}/libiopelm.so"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:iopelm_sim_jni>" "${dir}/${IOPELM_PLATFORM}/libiopelm.so"
    DEPENDS iopelm_sim_jni
    VERBATIM)
endfunction()

# iopelm_dist(JAR jar SIM_JAR jar SIM_RESOURCES dir GROUP group DEPENDS target...): the target dist,
# which packs iopelm.jar and iopelm-sim.jar from the installed tree (IOPELM_DIST_DIR, dist/) with
# every platform folder that the shipped builds installed there (cmake --install build/PRESET),
# each from the contents and manifest of the given jar (iopelm-sim.jar with SIM_RESOURCES too),
# and writes their bills of materials (CycloneDX) by cmake/IopelmSbom.py, the Python 3 standard
# library alone.
function(iopelm_dist)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "JAR;SIM_JAR;SIM_RESOURCES;GROUP" "DEPENDS")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_stage "${CMAKE_CURRENT_BINARY_DIR}")
  set(_tool "${PROJECT_SOURCE_DIR}/cmake/IopelmJar.cmake")
  set(_sbom "${PROJECT_SOURCE_DIR}/cmake/IopelmSbom.py")
  add_custom_target(dist
    COMMAND "${CMAKE_COMMAND}" "-DJAR=${Java_JAR_EXECUTABLE}" "-DOUTPUT=${IOPELM_DIST_DIR}/iopelm.jar"
            "-DSTAGE=${_stage}/stage-iopelm" "-DJARS=${arg_JAR}" "-DNATIVES=${IOPELM_DIST_DIR}"
            ${IOPELM_JAR_REPRODUCIBLE}
            -P "${_tool}"
    COMMAND "${CMAKE_COMMAND}" "-DJAR=${Java_JAR_EXECUTABLE}" "-DOUTPUT=${IOPELM_DIST_DIR}/iopelm-sim.jar"
            "-DSTAGE=${_stage}/stage-iopelm-sim-dist" "-DJARS=${arg_SIM_JAR}" "-DDIRS=${arg_SIM_RESOURCES}"
            "-DNATIVES=${IOPELM_DIST_DIR}/${IOPELM_SIM_FOLDER}" "-DNATIVES_PREFIX=${IOPELM_SIM_FOLDER}/"
            ${IOPELM_JAR_REPRODUCIBLE}
            -P "${_tool}"
    COMMAND "${Python3_EXECUTABLE}" "${_sbom}" --jar "${IOPELM_DIST_DIR}/iopelm.jar"
            --group "${arg_GROUP}" --artifact iopelm --version "${PROJECT_VERSION}" --build-info "${IOPELM_DIST_DIR}/debug"
            --epoch "${IOPELM_SOURCE_DATE_EPOCH}" --output "${IOPELM_DIST_DIR}/iopelm.cdx.json"
    COMMAND "${Python3_EXECUTABLE}" "${_sbom}" --jar "${IOPELM_DIST_DIR}/iopelm-sim.jar"
            --group "${arg_GROUP}" --artifact iopelm-sim --version "${PROJECT_VERSION}" --build-info "${IOPELM_DIST_DIR}/debug"
            --epoch "${IOPELM_SOURCE_DATE_EPOCH}" --output "${IOPELM_DIST_DIR}/iopelm-sim.cdx.json"
    DEPENDS ${arg_DEPENDS}
    COMMENT "dist: iopelm.jar and iopelm-sim.jar from the platform folders installed in ${IOPELM_DIST_DIR}, their bills of materials"
    VERBATIM)
endfunction()

# The platform folder of this build, as sys.PelmDevice's loader names it.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(IOPELM_PLATFORM win32-x86)
  else()
    set(IOPELM_PLATFORM win32-x86-64)
  endif()
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(IOPELM_PLATFORM linux-x86-64)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(IOPELM_PLATFORM linux-aarch64)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(IOPELM_PLATFORM linux-arm)
else()
  set(IOPELM_PLATFORM "linux-${CMAKE_SYSTEM_PROCESSOR}")
  message(STATUS "no dist/ folder for ${CMAKE_SYSTEM_NAME}/${CMAKE_SYSTEM_PROCESSOR}: nothing to install")
  return()
endif()
# Builds under a sanitizer ship nothing.
if(IOPELM_FUZZ OR IOPELM_SANITIZE OR IOPELM_TSAN)
  return()
endif()
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy of the target is needed to ship stripped files (binutils)")
endif()

# The stripped files and their debug files, made with the build (target dist_platform) in the
# layout they are installed in, so that the tests of the shipped files need no install.
set(IOPELM_SHIPPED_DIR "${CMAKE_BINARY_DIR}/shipped")
set(_shipped "${IOPELM_SHIPPED_DIR}/${IOPELM_PLATFORM}")
set(_debug "${IOPELM_SHIPPED_DIR}/debug/${IOPELM_PLATFORM}")
if(WIN32)
  set(_names iopelm iopelm.dll iopelm-probe iopelm-probe.exe)
else()
  set(_names iopelm libiopelm.so iopelm-probe iopelm-probe)
endif()
set(_stripped "")
set(_debug_files "")
# objcopy stamps the PE files it writes with the time it runs, or with SOURCE_DATE_EPOCH: 0, as
# the linker leaves them (--no-insert-timestamp), so that a file not made again after a new commit
# is still the file a clean build makes.
set(_objcopy "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=0 "${CMAKE_OBJCOPY}")
while(_names)
  list(POP_FRONT _names _target _name)
  add_custom_command(
    OUTPUT "${_shipped}/${_name}" "${_debug}/${_name}.debug"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_shipped}" "${_debug}"
    COMMAND ${_objcopy} --only-keep-debug "$<TARGET_FILE:${_target}>" "${_debug}/${_name}.debug"
    COMMAND ${_objcopy} --strip-unneeded "--add-gnu-debuglink=${_debug}/${_name}.debug"
            "$<TARGET_FILE:${_target}>" "${_shipped}/${_name}"
    DEPENDS ${_target}
    COMMENT "strip ${IOPELM_PLATFORM}/${_name}, its debug information in debug/${IOPELM_PLATFORM}/"
    VERBATIM)
  list(APPEND _stripped "${_shipped}/${_name}")
  list(APPEND _debug_files "${_debug}/${_name}.debug")
endwhile()
add_custom_target(dist_platform ALL DEPENDS ${_stripped} ${_debug_files})

# iopelm_compiler_macro(name out): a macro's value as this build's compiler defines it, with the
# C++ runtime's headers included.
function(iopelm_compiler_macro name out)
  file(WRITE "${CMAKE_BINARY_DIR}/compiler-macro.cpp" "#include <cstddef>\niopelm_value=${name}\n")
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -E -P "${CMAKE_BINARY_DIR}/compiler-macro.cpp"
                  OUTPUT_VARIABLE _out RESULT_VARIABLE _result ERROR_QUIET)
  set(_value "")
  if(_result EQUAL 0 AND _out MATCHES "iopelm_value=([^\n]*)")
    string(STRIP "${CMAKE_MATCH_1}" _value)
  endif()
  set(${out} "${_value}" PARENT_SCOPE)
endfunction()

# What built this platform's files and what of the compiler's runtime they carry, asked of the
# compiler itself, for the bill of materials (cmake/IopelmSbom.py): the DLLs link libstdc++, libgcc
# and the mingw-w64 runtime in statically; the Linux files carry none (the C++ and C libraries
# stay shared).
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpfullversion
                OUTPUT_VARIABLE _gcc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -dumpmachine
                OUTPUT_VARIABLE _gcc_target OUTPUT_STRIP_TRAILING_WHITESPACE)
iopelm_compiler_macro(__GLIBCXX__ _libstdcxx_date)
set(_runtimes "")
if(WIN32)
  iopelm_compiler_macro(__MINGW64_VERSION_MAJOR _mingw_major)
  iopelm_compiler_macro(__MINGW64_VERSION_MINOR _mingw_minor)
  iopelm_compiler_macro(__MINGW64_VERSION_BUGFIX _mingw_bugfix)
  set(_gcc_licence "GPL-3.0-or-later WITH GCC-exception-3.1")
  set(_runtimes
    "{\"name\": \"libstdc++\", \"version\": \"${_gcc_version}\", \"release_date\": \"${_libstdcxx_date}\", \"licence\": \"${_gcc_licence}\", \"linked\": \"static\"}"
    "{\"name\": \"libgcc\", \"version\": \"${_gcc_version}\", \"licence\": \"${_gcc_licence}\", \"linked\": \"static\"}"
    "{\"name\": \"mingw-w64-crt\", \"version\": \"${_mingw_major}.${_mingw_minor}.${_mingw_bugfix}\", \"licence\": \"ZPL-2.1\", \"linked\": \"static\"}")
endif()
list(JOIN _runtimes ",\n    " _runtimes)
file(WRITE "${_debug}/build-info.json" "{\n  \"platform\": \"${IOPELM_PLATFORM}\",\n  \"compiler\": \"${CMAKE_CXX_COMPILER_ID} ${_gcc_version} (${_gcc_target})\",\n  \"runtimes\": [\n    ${_runtimes}\n  ]\n}\n")
list(APPEND _debug_files "${_debug}/build-info.json")

install(PROGRAMS ${_stripped} DESTINATION "${IOPELM_PLATFORM}")
install(FILES ${_debug_files} DESTINATION "debug/${IOPELM_PLATFORM}")
install(PROGRAMS "$<TARGET_FILE:iopelm_sim_jni>" DESTINATION "${IOPELM_SIM_FOLDER}/${IOPELM_PLATFORM}")
