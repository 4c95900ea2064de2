// SPDX-License-Identifier: Apache-2.0
package example.consumer;

import iopelm.sim.SimulatedHid;
import sys.PelmDevice;

/** Compiles only against both artifacts as Maven resolved them. */
public final class Consumer {
    private Consumer() {}

    public static void main(String[] args) {
        SimulatedHid.reset();
        System.out.println("init: " + PelmDevice.init());
    }
}
