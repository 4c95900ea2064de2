// SPDX-License-Identifier: Apache-2.0
// Heap bookkeeping for the tests, by replacing the global operator new.
//
// It counts the array blocks (operator new[]) the process holds: the driver's only array
// allocations are the interface detail block and the command report, while containers use scalar
// new, so the count shows whether the driver releases its blocks. It can also refuse the next
// nothrow allocations, scalar or array, which only the driver makes.
#ifndef IOPELM_TESTS_TEST_HEAP_H
#define IOPELM_TESTS_TEST_HEAP_H

namespace test_heap {

long liveArrays();  // blocks allocated with new[] and not yet deleted
long peakArrays();  // the highest liveArrays() since resetPeak()
void resetPeak();
void refuseNothrow(int count);  // the next count nothrow allocations return null

}  // namespace test_heap

#endif
