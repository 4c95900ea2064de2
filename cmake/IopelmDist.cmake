# What this build ships into dist/: its library and probe, stripped, in dist/<platform>/ (the folder
# the jar's loader looks in), and their debug information in dist/debug/<platform>/. Each stripped
# file names its debug file in a .gnu_debuglink section (name and CRC), which debuggers follow.
set(IOPELM_DIST_DIR "${PROJECT_SOURCE_DIR}/dist" CACHE PATH "Where the libraries are gathered and the jars go")

if(IOPELM_FUZZ OR IOPELM_SANITIZE OR IOPELM_TSAN)
  return()
endif()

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
  message(STATUS "no dist/ folder for ${CMAKE_SYSTEM_NAME}/${CMAKE_SYSTEM_PROCESSOR}: no target dist_platform")
  return()
endif()
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy of the target is needed to ship stripped files (binutils)")
endif()

set(_shipped "${IOPELM_DIST_DIR}/${IOPELM_PLATFORM}")
set(_debug "${IOPELM_DIST_DIR}/debug/${IOPELM_PLATFORM}")
set(_commands "")
foreach(_target iopelm iopelm-probe)
  set(_name "$<TARGET_FILE_NAME:${_target}>")
  list(APPEND _commands
    COMMAND "${CMAKE_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:${_target}>" "${_debug}/${_name}.debug"
    COMMAND "${CMAKE_OBJCOPY}" --strip-unneeded "--add-gnu-debuglink=${_debug}/${_name}.debug"
            "$<TARGET_FILE:${_target}>" "${_shipped}/${_name}")
endforeach()
add_custom_target(dist_platform
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${_shipped}" "${_debug}"
  ${_commands}
  COMMENT "dist: ${IOPELM_PLATFORM}/ stripped, its debug information in debug/${IOPELM_PLATFORM}/"
  VERBATIM)
add_dependencies(dist_platform iopelm iopelm-probe)
