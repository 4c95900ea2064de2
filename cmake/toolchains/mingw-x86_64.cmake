# SPDX-License-Identifier: Apache-2.0
# 64-bit Windows (x86-64), for 64-bit JVMs: iopelm.dll in dist/win32-x86-64/.
set(IOPELM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")
