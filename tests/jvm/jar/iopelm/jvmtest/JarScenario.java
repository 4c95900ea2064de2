// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import iopelm.sim.SimulatedHid;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.TreeSet;
import java.util.regex.Pattern;
import sys.PelmDevice;

/**
 * Loads the library the way a user's program would, from whatever class path and library path the
 * test gives, and reports on System.err which file the process mapped.
 */
public final class JarScenario {
    private JarScenario() {}

    /**
     * args: "set:KEY=VALUE" sets a system property first, VALUE's backslash-u escapes decoded, so
     * that a test can hand over characters the command line would garble; then "unloadable" to
     * report the error that loading gives.
     */
    public static void main(String[] args) throws IOException {
        int first = 0;
        while (first < args.length && args[first].startsWith("set:")) {
            String setting = args[first++].substring(4);
            int eq = setting.indexOf('=');
            System.setProperty(setting.substring(0, eq), unescape(setting.substring(eq + 1)));
        }
        if (args.length > first && args[first].equals("unloadable")) {
            try {
                PelmDevice.init();
            } catch (Throwable e) {
                // Whatever the class's initialisation threw, named by its class.
                System.err.println("errorClass=" + e.getClass().getName());
                System.err.println("error=" + e.getMessage());
            }
            return;
        }
        SimulatedHid.reset();
        SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
        System.err.println("init=" + PelmDevice.init());
        System.err.println("library=" + mappedLibraries());
        System.err.println("libraryFiles=" + mappedLibraryFiles());
    }

    static String unescape(String text) {
        StringBuilder out = new StringBuilder();
        for (int i = 0; i < text.length(); ++i) {
            if (text.startsWith("\\u", i) && i + 6 <= text.length()) {
                out.append((char) Integer.parseInt(text.substring(i + 2, i + 6), 16));
                i += 5;
            } else {
                out.append(text.charAt(i));
            }
        }
        return out.toString();
    }

    /** A copy for one start (libiopelm.so) or a kept one (libiopelm-CRC.so), as a line of the maps names it. */
    static final Pattern LIBRARY = Pattern.compile("/libiopelm(-[0-9a-f]{8})?\\.so( \\(deleted\\))?$");

    /** The library files this process has mapped, from the kernel's own record. */
    static String mappedLibraries() throws IOException {
        TreeSet<String> files = new TreeSet<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            if (slash >= 0 && LIBRARY.matcher(line).find()) files.add(line.substring(slash));
        }
        return String.join(",", files);
    }

    /**
     * How many files those are, by device and inode: the maps are read in pieces, so a copy renamed
     * over the one mapped may show one mapping both with and without "(deleted)".
     */
    static int mappedLibraryFiles() throws IOException {
        TreeSet<String> files = new TreeSet<>();
        for (String line : Files.readAllLines(Paths.get("/proc/self/maps"))) {
            String[] fields = line.trim().split("\\s+", 6);
            if (fields.length == 6 && LIBRARY.matcher(line).find()) files.add(fields[3] + " " + fields[4]);
        }
        return files.size();
    }
}
