// SPDX-License-Identifier: Apache-2.0
/**
 * The simulated device for tests. Compiled for Java 9 into META-INF/versions/9/ of the jar; Java 8
 * and the class path never see it.
 */
module iopelm.sim {
    exports iopelm.sim;

    // What gets this module resolved beside iopelm (which uses the service) on the module path.
    provides java.lang.Runnable with iopelm.sim.internal.ModuleBinding;
}
