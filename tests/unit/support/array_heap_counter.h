// Counts the array heap blocks (operator new[]) the process holds, and can refuse the next ones.
// The driver's only array allocations are the interface detail block and the command report, so
// the count shows whether they are released; containers use scalar new and do not disturb it.
#ifndef IOPELM_TESTS_ARRAY_HEAP_COUNTER_H
#define IOPELM_TESTS_ARRAY_HEAP_COUNTER_H

namespace array_heap {

long live();        // blocks allocated with new[] and not yet deleted
long peak();        // the highest live() since reset_peak()
void reset_peak();
void refuse_next(int count);  // the next count nothrow new[] calls return null

}  // namespace array_heap

#endif
