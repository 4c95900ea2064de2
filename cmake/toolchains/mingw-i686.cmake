# SPDX-License-Identifier: Apache-2.0
# 32-bit Windows (x86), for 32-bit JVMs: iopelm.dll in dist/win32-x86/.
set(IOPELM_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
