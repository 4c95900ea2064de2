// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import iopelm.sim.SimulatedHid;
import java.io.IOException;
import java.util.Arrays;
import sys.PelmDevice;

/** sys.PelmDevice used first, as a program under test would, with or without iopelm-sim.jar. */
public final class SimJarScenario {
    private SimJarScenario() {}

    public static void main(String[] args) throws IOException {
        if (args[0].equals("controls")) {
            controls();
            return;
        }
        System.err.println("init=" + PelmDevice.init());
        if (args[0].equals("simulated")) {
            SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
            System.err.println("initPlugged=" + PelmDevice.init());
            SimulatedHid.flushNativeOutput();
        } else {
            try {
                Class.forName("iopelm.sim.SimulatedHid");
                System.err.println("simulator=present");
            } catch (ClassNotFoundException e) {
                System.err.println("simulator=absent");
            }
        }
        System.err.println("library=" + JarScenario.mappedLibraries());
    }

    /** The calls a user's test makes, as iopelm-sim.jar's Javadoc describes them. */
    static void controls() {
        SimulatedHid.reset();
        int device = SimulatedHid.plug("dev/pelm", 0x10C4, 0x81B8, 64, 64);
        System.err.println("init=" + PelmDevice.init());
        System.err.println("openHandles=" + SimulatedHid.openHandles());
        SimulatedHid.failNext("WriteFile", 31, 1);
        System.err.println("writes=" + PelmDevice.write_config(1, 1.0f) + "," + PelmDevice.write_config(2, 2.0f)
                + "," + PelmDevice.write_calibration(3, -1.0f));
        StringBuilder accepted = new StringBuilder();
        for (byte[] report : SimulatedHid.outputReports()) {
            accepted.append(String.format("%02x%02x%02x%02x%02x/%d ", report[0], report[1], report[2], report[3],
                    report[4], report.length));
        }
        System.err.println("outputReports=" + accepted.toString().trim());
        SimulatedHid.unplug(device);
        System.err.println("unplugged.init=" + PelmDevice.init());
        SimulatedHid.replug(device);
        System.err.println("replugged.init=" + PelmDevice.init());
        PelmDevice.wink();
        String[] trace = SimulatedHid.trace();
        System.err.println("wink.trace=" + String.join("|", Arrays.copyOfRange(trace, trace.length - 4, trace.length)));
        SimulatedHid.flushNativeOutput();
    }
}
