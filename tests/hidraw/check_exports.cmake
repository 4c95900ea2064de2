# SPDX-License-Identifier: Apache-2.0
# cmake -DNM=<nm> -DLIBRARY=<libiopelm.so> -DNATIVES=<iopelm_natives.cmake> -P check_exports.cmake
# Fails unless the library's defined dynamic symbols are exactly the natives of sys.PelmDevice (the
# list tests/support/natives.cmake reads from the javac -h header), the instrument API's natives
# beside them and the JVM's load and unload hooks.
include("${NATIVES}")
if(NOT IOPELM_NATIVES)
  message(FATAL_ERROR "no natives listed in '${NATIVES}'")
endif()
if(NOT IOPELM_INSTRUMENT_NATIVES)
  message(FATAL_ERROR "no instrument natives listed in '${NATIVES}'")
endif()
set(expected ${IOPELM_NATIVES} ${IOPELM_INSTRUMENT_NATIVES} JNI_OnLoad JNI_OnUnload)
list(SORT expected)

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
message(STATUS "${LIBRARY} exports exactly the natives, the instrument natives, JNI_OnLoad and JNI_OnUnload (${count} names)")
