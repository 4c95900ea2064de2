# SPDX-License-Identifier: Apache-2.0
# Warnings for the project's own targets.
add_library(iopelm_warnings INTERFACE)
target_compile_options(iopelm_warnings INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror=return-type)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 warns falsely on std::vector members initialised from a braced list.
  target_compile_options(iopelm_warnings INTERFACE -Wno-maybe-uninitialized)
endif()
