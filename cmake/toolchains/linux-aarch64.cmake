# SPDX-License-Identifier: Apache-2.0
# 64-bit ARM Linux (aarch64), for arm64 JVMs: libiopelm.so in dist/linux-aarch64/.
set(IOPELM_LINUX_TRIPLE aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(IOPELM_DEBIAN_ARCH arm64)
include("${CMAKE_CURRENT_LIST_DIR}/linux-common.cmake")
