# SPDX-License-Identifier: Apache-2.0
# The same bytes from every build of one commit, whatever the folder, the time or the user:
# - IOPELM_SOURCE_DATE_EPOCH, the time stamped into the jars' entries: SOURCE_DATE_EPOCH from the
#   environment if set, else the time of the commit checked out, else (no git, no variable)
#   1980-01-02;
# - no folder of this build in the objects and their debug information: the source folder is
#   written as /usr/src/iopelm-VERSION, the build folder as its build/ (for gdb to show the
#   sources of a checkout: set substitute-path /usr/src/iopelm-VERSION CHECKOUT);
# - no link time in the Windows DLLs and programs.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(IOPELM_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(IOPELM_SOURCE_DATE_EPOCH "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
                    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                    OUTPUT_VARIABLE IOPELM_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _iopelm_git ERROR_QUIET)
    if(NOT _iopelm_git EQUAL 0)
      set(IOPELM_SOURCE_DATE_EPOCH "")
    else()
      # A commit or checkout writes HEAD's log: configure again then, for the new commit's time.
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path logs/HEAD
                      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                      OUTPUT_VARIABLE _iopelm_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(_iopelm_head_log AND EXISTS "${_iopelm_head_log}")
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_iopelm_head_log}")
      endif()
    endif()
  endif()
  if(NOT IOPELM_SOURCE_DATE_EPOCH)
    set(IOPELM_SOURCE_DATE_EPOCH 315619200)
  endif()
endif()
if(NOT IOPELM_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not '${IOPELM_SOURCE_DATE_EPOCH}'")
endif()
# Rewritten only when the time changes: what is stamped with it depends on this file, so that a
# build after a new commit stamps it again as a clean build would.
set(IOPELM_SOURCE_DATE_EPOCH_FILE "${CMAKE_BINARY_DIR}/source-date-epoch")
file(CONFIGURE OUTPUT "${IOPELM_SOURCE_DATE_EPOCH_FILE}" CONTENT "${IOPELM_SOURCE_DATE_EPOCH}\n")

# The last map that matches a path wins: the build folder's, when it lies in the source folder.
set(IOPELM_SOURCE_PREFIX "/usr/src/iopelm-${PROJECT_VERSION}")
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=${IOPELM_SOURCE_PREFIX}"
                    "-ffile-prefix-map=${CMAKE_BINARY_DIR}=${IOPELM_SOURCE_PREFIX}/build")
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
