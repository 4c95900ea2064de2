// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest.modular;

import java.io.IOException;
import java.lang.reflect.Method;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.TreeSet;
import java.util.regex.Pattern;
import sys.PelmDevice;

/**
 * Touches sys.PelmDevice first ("declaration-first") or the simulator's class first
 * ("simulator-first", by name, as a test helper elsewhere in the program would), and reports on
 * System.err the module the declaration came from, init's result and the libraries mapped.
 */
public final class ModuleScenario {
    private ModuleScenario() {}

    public static void main(String[] args) throws Exception {
        boolean simulatorFirst = args[0].equals("simulator-first");
        if (simulatorFirst) {
            Class<?> simulator = Class.forName("iopelm.sim.SimulatedHid");
            simulator.getMethod("reset").invoke(null);
            Method plug = simulator.getMethod("plug", String.class, int.class, int.class, int.class, int.class);
            plug.invoke(null, null, 0x10C4, 0x81B8, 64, 64);
        }
        System.err.println("init=" + PelmDevice.init());
        System.err.println("module=" + PelmDevice.class.getModule().getName());
        System.err.println("library=" + mappedLibraries());
    }

    /** The library's file as /proc/self/maps names it: a copy for one start, deleted, or a kept copy. */
    static final Pattern LIBRARY = Pattern.compile(".*/libiopelm(-[0-9a-f]{8})?\\.so( \\(deleted\\))?");

    static String mappedLibraries() throws IOException {
        TreeSet<String> files = new TreeSet<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            if (slash >= 0 && LIBRARY.matcher(line.substring(slash)).matches()) files.add(line.substring(slash));
        }
        return String.join(",", files);
    }
}
