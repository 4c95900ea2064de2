// SPDX-License-Identifier: Apache-2.0
package iopelm.sim.internal;

/**
 * The service iopelm.sim provides only so that the module system resolves it beside iopelm; never
 * instantiated by iopelm. Outside the exported package.
 */
public final class ModuleBinding implements Runnable {
    /** Does nothing: the binding is the point. */
    @Override
    public void run() {}
}
