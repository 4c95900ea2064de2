// SPDX-License-Identifier: Apache-2.0
package iopelm.bench;

import iopelm.sim.SimulatedHid;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.LockSupport;
import sys.PelmDevice;

/**
 * The accessors and readValues through a real JVM, against empty natives of the same shape in the
 * same library, in alternating rounds. Results go to System.err; the library's own lines go to the
 * C standard output, which the benchmark command sends to /dev/null.
 */
public final class JniBench {
    private static final int ROUNDS = 15;
    private static long sink;

    private JniBench() {}

    interface Loop {
        void run(int calls);
    }

    /** A thread that calls readValues in a loop while a round of {@link #during} runs, and idles otherwise. */
    static final class Contention {
        private volatile boolean on;
        private volatile boolean done;
        private final AtomicLong fetches = new AtomicLong();
        private final Thread thread;

        /** Reads while the device's values stay as they are. */
        Contention() {
            this(-1, null, null);
        }

        /** Sets the device's two reports to a and b in turn before each read. */
        Contention(int device, byte[] a, byte[] b) {
            thread = new Thread(() -> {
                while (!done) {
                    if (!on) {
                        LockSupport.parkNanos(50_000);
                        continue;
                    }
                    long n = 0;
                    while (on) {
                        if (device >= 0) {
                            byte[] values = (n & 1) == 0 ? a : b;
                            SimulatedHid.setInputReport(device, 0x10, values);
                            SimulatedHid.setInputReport(device, 0x12, values);
                        }
                        PelmDevice.readValues();
                        n++;
                    }
                    fetches.addAndGet(n);
                }
            });
            thread.setDaemon(true);
            thread.start();
        }

        Loop during(Loop loop) {
            return n -> {
                on = true;
                try {
                    loop.run(n);
                } finally {
                    on = false;
                }
            };
        }

        long stop() throws InterruptedException {
            done = true;
            thread.join();
            return fetches.get();
        }
    }

    static double round(Loop loop, int calls) {
        long start = System.nanoTime();
        loop.run(calls);
        return (System.nanoTime() - start) / (double) calls;
    }

    static double[] sorted(double[] values) {
        double[] copy = values.clone();
        Arrays.sort(copy);
        return copy;
    }

    static void pair(String figure, String nameA, Loop a, String nameB, Loop b, int calls, double goal) {
        for (int i = 0; i < 5; i++) { // warm-up: let the JIT compile both loops
            round(a, calls);
            round(b, calls);
        }
        double[] ra = new double[ROUNDS];
        double[] rb = new double[ROUNDS];
        for (int i = 0; i < ROUNDS; i++) {
            ra[i] = round(a, calls);
            rb[i] = round(b, calls);
        }
        double[] sa = sorted(ra);
        double[] sb = sorted(rb);
        double ma = sa[ROUNDS / 2];
        double mb = sb[ROUNDS / 2];
        String line = String.format("%s: %.3fx  (%s %.1f ns [%.1f..%.1f], %s %.1f ns [%.1f..%.1f])", figure, ma / mb,
                nameA, ma, sa[0], sa[ROUNDS - 1], nameB, mb, sb[0], sb[ROUNDS - 1]);
        if (goal > 0) line += String.format("  goal <= %.2fx: %s", goal, ma / mb <= goal ? "met" : "MISSED");
        System.err.println(line);
    }

    public static void main(String[] args) throws InterruptedException {
        SimulatedHid.reset();
        SimulatedHid.setRecording(false);
        int device = SimulatedHid.plug("sim/pelm", 0x10C4, 0x81B8, 64, 64);
        byte[] payload = new byte[63];
        for (int i = 0; i < payload.length; i++) payload[i] = (byte) (i * 7 + 1);
        SimulatedHid.setInputReport(device, 0x10, payload);
        SimulatedHid.setInputReport(device, 0x12, payload);
        if (!PelmDevice.init() || !PelmDevice.readValues()) throw new IllegalStateException("no simulated device");

        int calls = 2_000_000;
        pair("P2 getValueFloat(int) over an empty native", "getValueFloat", n -> {
            float s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueFloat(i & 31);
            sink += (long) s;
        }, "empty", n -> {
            float s = 0;
            for (int i = 0; i < n; i++) s += Baseline.floatOf(i & 31);
            sink += (long) s;
        }, calls, 1.5);
        pair("P2 getValueInt(int, int) over an empty native", "getValueInt", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueInt(i & 31, i);
            sink += s;
        }, "empty", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += Baseline.intOf(i & 31, i);
            sink += s;
        }, calls, 1.5);
        pair("P2 getValueChar(int) over an empty native", "getValueChar", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueChar(i & 31);
            sink += s;
        }, "empty", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += Baseline.charOf(i & 31);
            sink += s;
        }, calls, 1.5);
        pair("P2 readValues() on the simulator over an empty native", "readValues", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.readValues() ? 1 : 0;
            sink += s;
        }, "empty", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += Baseline.fetch() ? 1 : 0;
            sink += s;
        }, calls / 20, 0);

        // The same accessors while another thread fetches over and over, against each alone.
        Loop floats = n -> {
            float s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueFloat(i & 31);
            sink += (long) s;
        };
        Loop ints = n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueInt(i & 31, i);
            sink += s;
        };
        Loop chars = n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueChar(i & 31);
            sink += s;
        };
        Contention contention = new Contention();
        String[] names = {"getValueFloat(int)", "getValueInt(int, int)", "getValueChar(int)"};
        Loop[] accessors = {floats, ints, chars};
        for (int a = 0; a < accessors.length; a++) {
            pair("P2 under contention: " + names[a] + " while another thread loops on readValues, over alone",
                    "contended", contention.during(accessors[a]), "alone", accessors[a], calls, 0);
        }
        System.err.println("(readValues calls by the other thread: " + contention.stop() + ")");

        // The worst case: the device's values change before every read, so every read publishes.
        byte[] other = payload.clone();
        for (int i = 0; i < other.length; i++) other[i] ^= (byte) 0x5A;
        Contention changing = new Contention(device, payload, other);
        pair("P2 under contention, values changing on every read: getValueFloat(int), over alone", "contended",
                changing.during(floats), "alone", floats, calls, 0);
        System.err.println("(readValues calls by the other thread: " + changing.stop() + ")");
        System.err.println("(checksum " + sink + ")");
    }
}
