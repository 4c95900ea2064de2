// SPDX-License-Identifier: Apache-2.0
// Where the driver's lines go in every build but the simulator's: the C standard output, as
// printf writes it, until the program that links the driver hands them to a sink of its own.
#ifndef IOPELM_DEVICE_LINE_OUTPUT_H
#define IOPELM_DEVICE_LINE_OUTPUT_H

#include <cstddef>

namespace seam {

// Receives each piece of text the driver prints, as printf would have written it.
typedef void (*LineSink)(const char* text, std::size_t length);

// Null goes back to the C standard output. Set it before any thread prints.
void setLineSink(LineSink sink);

}  // namespace seam

#endif  // IOPELM_DEVICE_LINE_OUTPUT_H
