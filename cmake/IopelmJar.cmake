# SPDX-License-Identifier: Apache-2.0
# Packs a jar, run as a script (cmake -P) at build time, so that it takes the platform folders
# NATIVES holds at that time:
#   JAR       the jar tool
#   OUTPUT    the jar to write
#   STAGE     a scratch folder, emptied first
#   DIRS      folders whose contents go in whole, separated by |
#   JARS      jars whose contents go in whole, separated by |; the first one's manifest (title,
#             version, main class, module name) is the packed jar's, and the options for the
#             manifest below are then not used
#   NATIVES   a folder of platform folders (linux-x86-64/, win32-x86/, ...); each that holds
#             libiopelm.so or iopelm.dll goes in, under NATIVES_PREFIX (empty or ending in /),
#             with the iopelm-probe or iopelm-probe.exe beside it
#   LICENSE   the licence file (named LICENSE), into META-INF/
#   MAIN_CLASS       the manifest's Main-Class, if any
#   TITLE, VERSION   for the manifest
#   MODULE    the module name the jar takes on the module path (Automatic-Module-Name), or empty
#   EPOCH     SOURCE_DATE_EPOCH: the time of every entry
#   STRIP_NONDETERMINISM   Debian's strip-nondeterminism, which puts the entries in one order
# The jar tool writes entries in the order the folders list them, which differs between two
# checkouts; strip-nondeterminism sorts them (the manifest first) and stamps them with EPOCH.
set(_required JAR OUTPUT STAGE EPOCH STRIP_NONDETERMINISM)
if(NOT JARS)
  list(APPEND _required TITLE VERSION)
endif()
foreach(_required IN LISTS _required)
  if(NOT DEFINED ${_required})
    message(FATAL_ERROR "IopelmJar.cmake: ${_required} not given")
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGE}")
file(MAKE_DIRECTORY "${STAGE}/content")
if(DIRS)
  string(REPLACE "|" ";" _dirs "${DIRS}")
  foreach(_dir IN LISTS _dirs)
    file(COPY "${_dir}/" DESTINATION "${STAGE}/content")
  endforeach()
endif()

set(_manifest "")
if(JARS)
  string(REPLACE "|" ";" _jars "${JARS}")
  foreach(_jar IN LISTS _jars)
    file(ARCHIVE_EXTRACT INPUT "${_jar}" DESTINATION "${STAGE}/content")
    if(NOT _manifest)
      file(READ "${STAGE}/content/META-INF/MANIFEST.MF" _manifest)
    endif()
  endforeach()
  file(REMOVE "${STAGE}/content/META-INF/MANIFEST.MF")
  # Its own lines, without those the jar tool writes again and the blank line that ends the main
  # section, so that more attributes can follow.
  string(REPLACE "\r\n" "\n" _manifest "${_manifest}")
  string(REGEX REPLACE "(^|\n)(Manifest-Version|Created-By): [^\n]*" "" _manifest "${_manifest}")
  string(STRIP "${_manifest}" _manifest)
  string(APPEND _manifest "\n")
endif()

set(_platforms "")
if(NATIVES)
  file(GLOB _folders LIST_DIRECTORIES true "${NATIVES}/*")
  list(SORT _folders)
  foreach(_folder IN LISTS _folders)
    get_filename_component(_platform "${_folder}" NAME)
    foreach(_library libiopelm.so iopelm.dll)
      string(REGEX REPLACE "^(lib)?iopelm(\\.so)?" "iopelm-probe" _probe "${_library}")
      string(REPLACE ".dll" ".exe" _probe "${_probe}")
      if(EXISTS "${_folder}/${_library}" AND NOT IS_DIRECTORY "${_folder}/${_library}")
        file(COPY "${_folder}/${_library}" DESTINATION "${STAGE}/content/${NATIVES_PREFIX}${_platform}")
        list(APPEND _platforms "${_platform}")
        if(EXISTS "${_folder}/${_probe}" AND NOT IS_DIRECTORY "${_folder}/${_probe}")
          file(COPY "${_folder}/${_probe}" DESTINATION "${STAGE}/content/${NATIVES_PREFIX}${_platform}")
        endif()
      endif()
    endforeach()
  endforeach()
endif()

list(JOIN _platforms " " _platform_list)
if(NOT JARS)
  set(_manifest "Implementation-Title: ${TITLE}\nImplementation-Version: ${VERSION}\n")
  if(MAIN_CLASS)
    string(APPEND _manifest "Main-Class: ${MAIN_CLASS}\n")
  endif()
  if(MODULE)
    string(APPEND _manifest "Automatic-Module-Name: ${MODULE}\n")
  endif()
endif()
if(_platforms)
  string(APPEND _manifest "Iopelm-Platforms: ${_platform_list}\n")
endif()
# Given, the jar tool writes it instead of its own, which names the JDK that packed the jar.
string(APPEND _manifest "Created-By: IopelmJar.cmake\n")
file(WRITE "${STAGE}/MANIFEST.MF" "${_manifest}")
if(LICENSE)
  file(COPY "${LICENSE}" DESTINATION "${STAGE}/content/META-INF")
endif()

# Zip times start in 1980: jar --date takes none earlier (strip-nondeterminism raises them too).
set(_epoch "${EPOCH}")
if(_epoch LESS 315619200)
  set(_epoch 315619200)
endif()
set(ENV{SOURCE_DATE_EPOCH} "${_epoch}")
string(TIMESTAMP _date "%Y-%m-%dT%H:%M:%SZ" UTC)
# Zip entries hold local times: one zone for every build.
set(ENV{TZ} UTC)
file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND "${JAR}" --create --file "${OUTPUT}" --manifest "${STAGE}/MANIFEST.MF" "--date=${_date}"
          -C "${STAGE}/content" .
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "jar failed for ${OUTPUT}")
endif()
execute_process(
  COMMAND "${STRIP_NONDETERMINISM}" --type jar --timestamp "${EPOCH}" "${OUTPUT}"
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "strip-nondeterminism failed for ${OUTPUT}")
endif()
