# SPDX-License-Identifier: Apache-2.0
# cmake -DOBJDUMP=<objdump> -DLIBRARY=<libiopelm.so> -P check_runtime.cmake
# Fails unless the library needs no shared library but the C library and the C++ runtime, and no
# symbol version newer than glibc 2.17 and the libstdc++ of GCC 5 (GLIBCXX_3.4.21, CXXABI_1.3.9):
# what lets it load on boards and distributions years older than the build machine.
cmake_minimum_required(VERSION 3.25)
set(allowed_needed libc.so.6 libm.so.6 libstdc++.so.6 libgcc_s.so.1
    ld-linux-aarch64.so.1 ld-linux-armhf.so.3 ld-linux-x86-64.so.2)
set(newest_GLIBC 2.17)
set(newest_GLIBCXX 3.4.21)
set(newest_CXXABI 1.3.9)
set(newest_GCC 4.0.0)

execute_process(COMMAND "${OBJDUMP}" -p -T "${LIBRARY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}: ${errors}")
endif()

set(problems "")
string(REGEX MATCHALL "NEEDED +[^\n]+" needed_lines "${listing}")
if(NOT needed_lines)
  message(FATAL_ERROR "objdump shows no NEEDED entry in ${LIBRARY}: not a dynamic library?")
endif()
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE "NEEDED +" "" name "${line}")
  string(STRIP "${name}" name)
  if(NOT name IN_LIST allowed_needed)
    list(APPEND problems "needs ${name}")
  endif()
endforeach()

# The dynamic symbol table names each imported symbol's version in parentheses.
string(REGEX MATCHALL "\\((GLIBC|GLIBCXX|CXXABI|GCC)_[0-9.]+\\) +[^\n]+" versioned "${listing}")
set(highest "")
foreach(entry IN LISTS versioned)
  string(REGEX MATCH "^\\(([A-Z]+)_([0-9.]+)\\) +(.*)$" _ "${entry}")
  set(family "${CMAKE_MATCH_1}")
  set(version "${CMAKE_MATCH_2}")
  if(version VERSION_GREATER newest_${family})
    list(APPEND problems "${CMAKE_MATCH_3} needs ${family}_${version} (newest allowed ${newest_${family}})")
  endif()
  if(NOT DEFINED highest_${family} OR version VERSION_GREATER highest_${family})
    set(highest_${family} "${version}")
  endif()
endforeach()

if(problems)
  string(REPLACE ";" "\n  " text "${problems}")
  message(FATAL_ERROR "${LIBRARY}:\n  ${text}")
endif()
foreach(family GLIBC GLIBCXX CXXABI GCC)
  if(DEFINED highest_${family})
    string(APPEND highest " ${family}_${highest_${family}}")
  endif()
endforeach()
message(STATUS "${LIBRARY} needs${highest}")
