# SPDX-License-Identifier: Apache-2.0
# Shared part of the Linux cross toolchains (Debian's cross compilers); the including file sets
# IOPELM_LINUX_TRIPLE, CMAKE_SYSTEM_PROCESSOR and IOPELM_DEBIAN_ARCH first.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${IOPELM_LINUX_TRIPLE}-g++ REQUIRED)
# The target's binutils, for the export check and the archives.
find_program(CMAKE_AR NAMES ${IOPELM_LINUX_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${IOPELM_LINUX_TRIPLE}-ranlib REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${IOPELM_LINUX_TRIPLE}-objdump REQUIRED)
find_program(CMAKE_NM NAMES ${IOPELM_LINUX_TRIPLE}-nm REQUIRED)
find_program(CMAKE_STRIP NAMES ${IOPELM_LINUX_TRIPLE}-strip REQUIRED)
find_program(CMAKE_OBJCOPY NAMES ${IOPELM_LINUX_TRIPLE}-objcopy REQUIRED)

# The host JDK's jni.h and linux/jni_md.h serve the target too: Debian's arm64 and armhf JDKs
# ship byte-identical copies (jni_md.h picks jlong's type by _LP64, nothing else differs).

# Headers and libraries of the target only; programs (javac, java) from the build machine.
set(CMAKE_FIND_ROOT_PATH "/usr/${IOPELM_LINUX_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
