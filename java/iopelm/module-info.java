// SPDX-License-Identifier: Apache-2.0
/**
 * The declaration {@code sys.PelmDevice} and its loader. Compiled for Java 9 into
 * META-INF/versions/9/ of the jar; Java 8 and the class path never see it.
 */
module iopelm {
    // The API packages, one line each: nothing else is exported.
    exports iopelm;
    exports sys;

    // Nothing looks this service up. Naming it makes the module system resolve iopelm.sim, which
    // provides it, whenever that jar is on the module path, so that the loader finds the simulator
    // there even though no program requires it.
    uses java.lang.Runnable;
}
