# SPDX-License-Identifier: Apache-2.0
# Shared part of the mingw-w64 cross toolchains; the including file sets IOPELM_MINGW_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)  # Windows 7 and later

# Debian installs each compiler in two thread models; the win32 one needs no libwinpthread, and
# the library starts no threads. The plain name (an alternative) is the fallback.
find_program(CMAKE_CXX_COMPILER NAMES ${IOPELM_MINGW_TRIPLE}-g++-win32 ${IOPELM_MINGW_TRIPLE}-g++ REQUIRED)
# The binutils of the target: the host's do not all read PE objects and archives.
find_program(CMAKE_AR NAMES ${IOPELM_MINGW_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${IOPELM_MINGW_TRIPLE}-ranlib REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${IOPELM_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${IOPELM_MINGW_TRIPLE}-objdump REQUIRED)
find_program(CMAKE_NM NAMES ${IOPELM_MINGW_TRIPLE}-nm REQUIRED)
find_program(CMAKE_STRIP NAMES ${IOPELM_MINGW_TRIPLE}-strip REQUIRED)
find_program(CMAKE_OBJCOPY NAMES ${IOPELM_MINGW_TRIPLE}-objcopy REQUIRED)

# Windows programs built here (the test harness) run under Wine, which runs 32-bit and 64-bit
# programs alike. Not REQUIRED: the DLLs build without it, only the Windows tests need it.
find_program(IOPELM_WINE NAMES wine)
if(IOPELM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${IOPELM_WINE}")
endif()

# Headers and libraries of the target only; programs (javac, java, objdump) from the build machine.
set(CMAKE_FIND_ROOT_PATH "/usr/${IOPELM_MINGW_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
