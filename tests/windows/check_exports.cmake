# The export and import check of iopelm.dll, run as
#   cmake -DOBJDUMP=... -DNM=... -DDLL=... -DBITS=32|64 -P check_exports.cmake OBJECT...
# where OBJECT are the object files of the JNI surface. Fails when an export is decorated,
# missing or extra, when the 32-bit objects' __stdcall argument sizes are not those the JVM
# pushes, or when the DLL imports anything but Windows system DLLs.
cmake_minimum_required(VERSION 3.25)

set(expected_exports
  Java_sys_PelmDevice_init
  Java_sys_PelmDevice_write_1config
  Java_sys_PelmDevice_write_1calibration
  Java_sys_PelmDevice_readValues
  Java_sys_PelmDevice_getValueInt__I
  Java_sys_PelmDevice_getValueInt__II
  Java_sys_PelmDevice_getValueUInt__I
  Java_sys_PelmDevice_getValueUInt__II
  Java_sys_PelmDevice_getValueFloat__I
  Java_sys_PelmDevice_getValueFloat__II
  Java_sys_PelmDevice_getValueChar__I
  Java_sys_PelmDevice_getValueChar__II
  Java_sys_PelmDevice_wink
  JNI_OnUnload)
# Bytes of arguments on the 32-bit stack: JNIEnv* and jclass, then 4 for each jint or jfloat;
# JavaVM* and a reserved pointer for the unload hook.
set(expected_stdcall
  _Java_sys_PelmDevice_init@8
  _Java_sys_PelmDevice_write_1config@16
  _Java_sys_PelmDevice_write_1calibration@16
  _Java_sys_PelmDevice_readValues@8
  _Java_sys_PelmDevice_getValueInt__I@12
  _Java_sys_PelmDevice_getValueInt__II@16
  _Java_sys_PelmDevice_getValueUInt__I@12
  _Java_sys_PelmDevice_getValueUInt__II@16
  _Java_sys_PelmDevice_getValueFloat__I@12
  _Java_sys_PelmDevice_getValueFloat__II@16
  _Java_sys_PelmDevice_getValueChar__I@12
  _Java_sys_PelmDevice_getValueChar__II@16
  _Java_sys_PelmDevice_wink@8
  _JNI_OnUnload@8)
# Windows system DLLs, lower case. Anything else (libgcc_s_*, libstdc++-6, libwinpthread-1...)
# would have to ship beside iopelm.dll, and a JVM would fail to load it without them.
set(system_dlls kernel32.dll msvcrt.dll setupapi.dll hid.dll ntdll.dll advapi32.dll user32.dll cfgmgr32.dll
  ucrtbase.dll)
set(required_dlls kernel32.dll setupapi.dll hid.dll)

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
  set(wanted ${expected_exports})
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
