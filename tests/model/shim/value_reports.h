// SPDX-License-Identifier: Apache-2.0
// The library's value_reports.h, with room for two reports of 8 bytes instead of 0xFFFF: every
// word of the store is an atomic of Relacy's, which the model creates and checks again at
// each of its many runs.
#ifndef IOPELM_MODEL_SHIM_VALUE_REPORTS_H
#define IOPELM_MODEL_SHIM_VALUE_REPORTS_H

#define kValueReportsSize kLibraryValueReportsSize
#include "../../../device/value_reports.h"
#undef kValueReportsSize

constexpr std::size_t kValueReportsSize = 16;

#endif  // IOPELM_MODEL_SHIM_VALUE_REPORTS_H
