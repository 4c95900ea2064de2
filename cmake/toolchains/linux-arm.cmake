# SPDX-License-Identifier: Apache-2.0
# 32-bit ARM Linux, hard-float (armhf: ARMv7-A and later), for armhf JVMs: libiopelm.so
# in dist/linux-arm/.
set(IOPELM_LINUX_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(IOPELM_DEBIAN_ARCH armhf)
include("${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake")
