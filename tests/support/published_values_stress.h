// SPDX-License-Identifier: Apache-2.0
// Readers of a PublishedValues against one thread publishing all the while: shared by the unit
// test and the self-check that runs in the ARM guests, whose processors reorder more than x86.
#ifndef IOPELM_TESTS_PUBLISHED_VALUES_STRESS_H
#define IOPELM_TESTS_PUBLISHED_VALUES_STRESS_H

#include <string>

#include "published_values.h"

// `publications` publications alternate between reports of two lengths, each report filled with
// one byte of its own; `readers` threads read values that straddle words, in both reports, at
// positions inside both lengths and inside the longer only. A read that mixes two publications
// (bytes that differ, or a length of one with the bytes of the other) is described in the
// result; an empty result means none happened.
std::string tornReadsUnderPublisher(PublishedValues& store, int publications, int readers);

#endif  // IOPELM_TESTS_PUBLISHED_VALUES_STRESS_H
