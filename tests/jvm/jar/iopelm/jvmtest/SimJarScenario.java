package iopelm.jvmtest;

import iopelm.sim.SimulatedHid;
import java.io.IOException;
import sys.PelmDevice;

/** sys.PelmDevice used first, as a program under test would, with or without iopelm-sim.jar. */
public final class SimJarScenario {
    private SimJarScenario() {}

    public static void main(String[] args) throws IOException {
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
}
