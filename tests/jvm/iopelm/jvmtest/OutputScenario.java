// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import iopelm.testsupport.EveryNativeAtOnce;
import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import sys.PelmDevice;

/**
 * Child JVM of OutputJvmTest, run with its standard output on a pipe:
 * "initThenWait" calls init(), says so on stderr, waits for a line on stdin, then prints a Java
 * line; "mixed" runs threads printing with System.out beside threads calling every native, and
 * reports on stderr how many calls of each printing kind it made and how many accessor results
 * were not zero, as they must be without a device; "throwingSystemOut" runs the
 * simulator build with a System.out that throws.
 */
public final class OutputScenario {
    private OutputScenario() {}

    public static void main(String[] args) throws Exception {
        if (args[0].equals("initThenWait")) {
            System.err.println("init=" + PelmDevice.init());
            System.err.flush();
            new BufferedReader(new InputStreamReader(System.in, StandardCharsets.US_ASCII)).readLine();
            System.out.println("java after init");
        } else if (args[0].equals("throwingSystemOut")) {
            throwingSystemOut();
        } else {
            mixed(Long.parseLong(args[1]));
        }
    }

    /** The simulator build, with a System.out whose print throws: the natives still answer. */
    private static void throwingSystemOut() {
        java.io.PrintStream original = System.out;
        iopelm.sim.SimulatedHid.reset();
        System.setOut(new java.io.PrintStream(original, true) {
            @Override
            public void print(String text) {
                throw new IllegalStateException("this System.out refuses " + text.length() + " characters");
            }
        });
        boolean first = PelmDevice.init();
        iopelm.sim.SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
        boolean second = PelmDevice.init();
        boolean read = PelmDevice.readValues();
        System.setOut(original);
        boolean third = PelmDevice.init();
        System.err.println("results=" + first + " " + second + " " + read + " " + third);
        System.err.println("output=" + iopelm.sim.SimulatedHid.output().replace("\n", "|"));
    }

    /**
     * Java threads on every native at once (EveryNativeAtOnce, no device present) beside three
     * threads printing with System.out.
     */
    private static void mixed(long millis) throws InterruptedException {
        // One init first, so that every readValues has an object to print about.
        PelmDevice.init();
        EveryNativeAtOnce.Round[] printers = new EveryNativeAtOnce.Round[3];
        for (int t = 0; t < printers.length; t++) {
            final int id = t;
            printers[t] = round -> System.out.println("java line " + id + " " + round);
        }
        EveryNativeAtOnce.Device absent = (report, b) -> b == 0;
        EveryNativeAtOnce.Counts counts = EveryNativeAtOnce.run(absent, millis * 1_000_000L, printers);
        System.err.println("inits=" + (counts.inits + 1));
        System.err.println("reads=" + counts.reads);
        System.err.println("torn=" + counts.torn);
    }
}
