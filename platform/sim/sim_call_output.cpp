// SPDX-License-Identifier: Apache-2.0
// The end of each export's call in the simulator build. In a JVM the lines were held during the
// call (unless -Diopelm.output=stdout) and go where the mode says here, System.out by default, so
// that test runners (JUnit, Surefire, Gradle) capture them with the test that printed them;
// elsewhere they went to the C standard output, flushed here.
#include <cstdio>
#include <string>

#include "call_output.h"
#include "output_route.h"
#include "sim_platform.h"

void finishCallOutput(JNIEnv* env) {
    const std::string text = sim::takeHeldOutput();
    if (!text.empty()) output_route::deliver(env, text);
    std::fflush(stdout);
}
