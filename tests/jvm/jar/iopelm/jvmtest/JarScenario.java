package iopelm.jvmtest;

import iopelm.sim.SimulatedHid;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.TreeSet;
import sys.PelmDevice;

/**
 * Loads the library the way a user's program would, from whatever class path and library path the
 * test gives, and reports on System.err which file the process mapped.
 */
public final class JarScenario {
    private JarScenario() {}

    public static void main(String[] args) throws IOException {
        if (args.length > 0 && args[0].equals("unloadable")) {
            try {
                PelmDevice.init();
            } catch (UnsatisfiedLinkError e) {
                System.err.println("error=" + e.getMessage());
            }
            return;
        }
        SimulatedHid.reset();
        SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
        System.err.println("init=" + PelmDevice.init());
        System.err.println("library=" + mappedLibraries());
    }

    /** The libiopelm.so files this process has mapped, from the kernel's own record. */
    static String mappedLibraries() throws IOException {
        TreeSet<String> files = new TreeSet<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            if (slash >= 0 && line.contains("libiopelm.so")) files.add(line.substring(slash));
        }
        return String.join(",", files);
    }
}
