// SPDX-License-Identifier: Apache-2.0
// The instruments of iopelm.Instrument that are still open, as the library's unload sees them.
#ifndef IOPELM_NATIVE_INSTRUMENTS_H
#define IOPELM_NATIVE_INSTRUMENTS_H

namespace instruments {

// Closes the device of every instrument not closed yet. Only when no Java code can call in any
// more: the JVM unloading the library.
void closeAll();

}  // namespace instruments

#endif  // IOPELM_NATIVE_INSTRUMENTS_H
