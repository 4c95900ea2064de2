// SPDX-License-Identifier: Apache-2.0
#include <cstdio>

#include "probe.h"

// Passes the standard streams to run and exits with its result.
int main(int argc, char** argv) { return probe::run(argc, argv, stdout, stderr); }
