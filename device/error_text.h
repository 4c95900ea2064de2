// SPDX-License-Identifier: Apache-2.0
// The platform's own words for one of its error codes, as the probe prints them and the
// instrument API's exceptions carry them.
#ifndef IOPELM_DEVICE_ERROR_TEXT_H
#define IOPELM_DEVICE_ERROR_TEXT_H

#include <string>

#include "hid_platform.h"

// "error 5: Access is denied", without the line end and the full stop Windows texts carry; only
// "error N" when the platform has no text for it.
std::string describeError(DWORD code);

#endif  // IOPELM_DEVICE_ERROR_TEXT_H
