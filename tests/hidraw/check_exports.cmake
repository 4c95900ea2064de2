# cmake -DNM=<nm> -DLIBRARY=<libiopelm.so> -P check_exports.cmake
# Fails unless the library's defined dynamic symbols are exactly the natives of sys.PelmDevice and
# the JVM's unload hook.
set(expected
  JNI_OnUnload
  Java_sys_PelmDevice_getValueChar__I
  Java_sys_PelmDevice_getValueChar__II
  Java_sys_PelmDevice_getValueFloat__I
  Java_sys_PelmDevice_getValueFloat__II
  Java_sys_PelmDevice_getValueInt__I
  Java_sys_PelmDevice_getValueInt__II
  Java_sys_PelmDevice_getValueUInt__I
  Java_sys_PelmDevice_getValueUInt__II
  Java_sys_PelmDevice_init
  Java_sys_PelmDevice_readValues
  Java_sys_PelmDevice_wink
  Java_sys_PelmDevice_write_1calibration
  Java_sys_PelmDevice_write_1config)

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${errors}")
endif()

# Lines are "<address> <type> <name>"; a versioned name carries "@..." after it.
set(found "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND found "${CMAKE_MATCH_1}")
  elseif(NOT line STREQUAL "")
    message(FATAL_ERROR "unexpected nm line: '${line}'")
  endif()
endforeach()
list(SORT found)

if(NOT found STREQUAL expected)
  string(REPLACE ";" "\n  " found_text "${found}")
  string(REPLACE ";" "\n  " expected_text "${expected}")
  message(FATAL_ERROR "exports of ${LIBRARY}:\n  ${found_text}\nexpected exactly:\n  ${expected_text}")
endif()
list(LENGTH found count)
message(STATUS "${LIBRARY} exports exactly the natives and JNI_OnUnload (${count} names)")
