# SPDX-License-Identifier: Apache-2.0
# The export and import check of iopelm.dll, run as
#   cmake -DOBJDUMP=... -DNM=... -DDLL=... -DBITS=32|64 -DNATIVES=<iopelm_natives.cmake> [-DSIMULATOR=ON]
#         -P check_exports.cmake OBJECT...
# where OBJECT are the object files of the JNI surface. Fails when an export is decorated,
# missing or extra, when the 32-bit objects' __stdcall argument sizes are not those the JVM
# pushes, or when the DLL imports anything but Windows system DLLs. The natives and their
# argument sizes are those tests/support/natives.cmake reads from the javac -h header.
cmake_minimum_required(VERSION 3.25)

include("${NATIVES}")
if(NOT IOPELM_NATIVES OR NOT IOPELM_NATIVES_STDCALL)
  message(FATAL_ERROR "no natives listed in '${NATIVES}'")
endif()
if(NOT IOPELM_INSTRUMENT_NATIVES OR NOT IOPELM_INSTRUMENT_NATIVES_STDCALL)
  message(FATAL_ERROR "no instrument natives listed in '${NATIVES}'")
endif()
set(expected_exports ${IOPELM_NATIVES} ${IOPELM_INSTRUMENT_NATIVES} JNI_OnLoad JNI_OnUnload)
# Bytes of arguments on the 32-bit stack: JNIEnv* and jclass, then 4 for each jint, jfloat or
# reference and 8 for each jlong; JavaVM* and a reserved pointer for the load and unload hooks.
set(expected_stdcall ${IOPELM_NATIVES_STDCALL} ${IOPELM_INSTRUMENT_NATIVES_STDCALL} _JNI_OnLoad@8 _JNI_OnUnload@8)
# Windows system DLLs, lower case. Anything else (libgcc_s_*, libstdc++-6, libwinpthread-1...)
# would have to ship beside iopelm.dll, and a JVM would fail to load it without them.
set(system_dlls kernel32.dll msvcrt.dll setupapi.dll hid.dll ntdll.dll advapi32.dll user32.dll cfgmgr32.dll
  ucrtbase.dll)
set(required_dlls kernel32.dll setupapi.dll hid.dll)
# The simulator build (-DSIMULATOR=ON) adds SimulatedHid's natives, has its JNI_OnLoad beside
# them rather than in the JNI surface's objects, and must not import the system's SetupAPI or HID
# code: it never reaches a real device.
set(forbidden_dlls)
set(native_exports ${expected_exports})
if(SIMULATOR)
  list(REMOVE_ITEM native_exports JNI_OnLoad)
  list(REMOVE_ITEM expected_stdcall _JNI_OnLoad@8)
  list(APPEND expected_exports
    Java_iopelm_sim_SimulatedHid_bindNatives Java_iopelm_sim_SimulatedHid_reset Java_iopelm_sim_SimulatedHid_plug
    Java_iopelm_sim_SimulatedHid_unplug Java_iopelm_sim_SimulatedHid_replug
    Java_iopelm_sim_SimulatedHid_setInputReport Java_iopelm_sim_SimulatedHid_setAnswerLength
    Java_iopelm_sim_SimulatedHid_setAnswerDelay
    Java_iopelm_sim_SimulatedHid_setSerialNumber Java_iopelm_sim_SimulatedHid_setPort
    Java_iopelm_sim_SimulatedHid_failNext
    Java_iopelm_sim_SimulatedHid_setRecording Java_iopelm_sim_SimulatedHid_trace
    Java_iopelm_sim_SimulatedHid_outputReports Java_iopelm_sim_SimulatedHid_flushNativeOutput
    Java_iopelm_sim_SimulatedHid_output Java_iopelm_sim_SimulatedHid_openHandles)
  set(required_dlls kernel32.dll)
  set(forbidden_dlls setupapi.dll hid.dll)
endif()

set(objects)
set(i 0)
while(i LESS CMAKE_ARGC)
  if(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR i "${i} + 2")
    while(i LESS CMAKE_ARGC)
      list(APPEND objects "${CMAKE_ARGV${i}}")
      math(EXPR i "${i} + 1")
    endwhile()
  endif()
  math(EXPR i "${i} + 1")
endwhile()

set(failures 0)
macro(fail text)
  message("FAIL: ${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

function(compare what expected actual)
  list(SORT expected)
  list(SORT actual)
  set(missing ${expected})
  list(REMOVE_ITEM missing ${actual})
  set(extra ${actual})
  list(REMOVE_ITEM extra ${expected})
  list(LENGTH actual count)
  list(LENGTH expected wanted)
  set(ok TRUE)
  if(missing)
    list(JOIN missing ", " text)
    message("FAIL: ${what}: missing ${text}")
    set(ok FALSE)
  endif()
  if(extra)
    list(JOIN extra ", " text)
    message("FAIL: ${what}: not expected ${text}")
    set(ok FALSE)
  endif()
  if(NOT count EQUAL wanted)
    message("FAIL: ${what}: ${count} names, ${wanted} expected (a name twice?)")
    set(ok FALSE)
  endif()
  set(compare_ok ${ok} PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()
string(REPLACE ";" "\\;" dump "${dump}")
string(REPLACE "\n" ";" lines "${dump}")

# Exports: the lines of objdump's "[Ordinal/Name Pointer] Table", "\t[   0] Name".
set(exports)
set(imports)
set(in_names FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    set(in_names TRUE)
  elseif(in_names AND line MATCHES "^[ \t]+\\[ *[0-9]+\\] (.+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names FALSE)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

list(JOIN exports "\n  " text)
message("exports of ${DLL}:\n  ${text}")
compare("exports" "${expected_exports}" "${exports}")
if(NOT compare_ok)
  math(EXPR failures "${failures} + 1")
endif()

list(JOIN imports "\n  " text)
message("imported DLLs:\n  ${text}")
if(NOT imports)
  fail("no import table found")
endif()
set(imported_lower)
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  list(APPEND imported_lower "${lower}")
  if(NOT lower IN_LIST system_dlls AND NOT lower MATCHES "^api-ms-win-.*\\.dll$")
    fail("imports ${dll}, which is not a Windows system DLL")
  endif()
endforeach()
foreach(dll IN LISTS required_dlls)
  if(NOT dll IN_LIST imported_lower)
    fail("does not import ${dll}: the system's SetupAPI and HID code must be the implementation")
  endif()
endforeach()
foreach(dll IN LISTS forbidden_dlls)
  if(dll IN_LIST imported_lower)
    fail("imports ${dll}: the simulator must not reach the system's HID devices")
  endif()
endforeach()

# The JNI functions as the objects define them: on 32-bit x86 the __stdcall decoration gives the
# argument bytes the callee pops, which must be those the JVM pushes.
if(NOT objects)
  fail("no object files given")
endif()
set(defined)
foreach(object IN LISTS objects)
  execute_process(COMMAND "${NM}" -g --defined-only "${object}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} ${object} failed")
  endif()
  string(REPLACE "\n" ";" symbols "${symbols}")
  foreach(line IN LISTS symbols)
    if(line MATCHES " T (_?(Java_|JNI_On)[^ ]+)$")
      list(APPEND defined "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
if(BITS EQUAL 32)
  set(wanted ${expected_stdcall})
else()
  set(wanted ${native_exports})
endif()
list(JOIN defined "\n  " text)
message("JNI functions defined by the objects:\n  ${text}")
compare("JNI functions in the objects" "${wanted}" "${defined}")
if(NOT compare_ok)
  math(EXPR failures "${failures} + 1")
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} export/import check(s) failed")
endif()
message("exports and imports as expected")
