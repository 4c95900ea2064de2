// SPDX-License-Identifier: Apache-2.0
package iopelm.testsupport;

import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import sys.PelmDevice;

/**
 * Java threads on every native of sys.PelmDevice at once, for a while: one reconnecting, one
 * sending both commands, one winking, one reading, two on every accessor checking that each value
 * is the bytes of one report, and whatever rounds the caller adds. The device is the caller's:
 * simulated (the JVM tests) or a virtual one under a real kernel (the VM test), and its Device
 * says which bytes a whole report may hold.
 */
public final class EveryNativeAtOnce {
    // Each read prints a line: this bounds the output the caller then reads back.
    private static final int MAX_READS = 100_000;
    // Accessors read here: a float from position 58 ends at the report's last payload byte.
    private static final int POSITIONS = 59;

    private EveryNativeAtOnce() {}

    /** One round of a thread's work. */
    public interface Round {
        void run(int round);
    }

    /** The device the natives reach. */
    public interface Device {
        /** Whether a whole report 0x10 (report 1) or 0x12 (report 2) may hold b in every payload byte. */
        boolean wholeByte(int report, int b);

        /** Before each round's init on the reconnecting thread (the simulator pulls the device now and then). */
        default void beforeInit(int round) {}
    }

    /** What a run did. */
    public static final class Counts {
        public final long reads;
        public final long accessorCalls;
        public final long inits;
        /** Accessor results that are not the bytes of one report. */
        public final long torn;

        Counts(long reads, long accessorCalls, long inits, long torn) {
            this.reads = reads;
            this.accessorCalls = accessorCalls;
            this.inits = inits;
            this.torn = torn;
        }
    }

    /** Runs the threads for the given time (or until they have read MAX_READS times) and waits for them. */
    public static Counts run(Device device, long runNanos, Round... more) throws InterruptedException {
        AtomicLong reads = new AtomicLong();
        AtomicLong accessorCalls = new AtomicLong();
        AtomicLong inits = new AtomicLong();
        AtomicLong torn = new AtomicLong();
        Whole first = new Whole(device, 1);
        Whole second = new Whole(device, 2);
        Round accessors = round -> {
            int p = round % POSITIONS;
            int bad = 0;
            bad += first.isFloat(PelmDevice.getValueFloat(p)) ? 0 : 1;
            bad += second.isFloat(PelmDevice.getValueFloat(p, 0)) ? 0 : 1;
            bad += first.isInt(PelmDevice.getValueInt(p)) ? 0 : 1;
            bad += second.isInt(PelmDevice.getValueInt(p, 0)) ? 0 : 1;
            bad += first.isUInt(PelmDevice.getValueUInt(p)) ? 0 : 1;
            bad += second.isUInt(PelmDevice.getValueUInt(p, 0)) ? 0 : 1;
            bad += first.isChar(PelmDevice.getValueChar(p)) ? 0 : 1;
            bad += second.isChar(PelmDevice.getValueChar(p, 0)) ? 0 : 1;
            torn.addAndGet(bad);
            accessorCalls.addAndGet(8);
        };
        List<Round> rounds = new ArrayList<>(List.of(
            round -> {
                device.beforeInit(round);
                PelmDevice.init();
                inits.incrementAndGet();
            },
            round -> {
                PelmDevice.write_config(5, 1.0f);
                PelmDevice.write_calibration(3, 2.5f);
            },
            round -> PelmDevice.wink(),
            round -> {
                PelmDevice.readValues();
                reads.incrementAndGet();
            },
            accessors,
            accessors));
        rounds.addAll(List.of(more));
        long until = System.nanoTime() + runNanos;
        AtomicBoolean stop = new AtomicBoolean();
        List<Thread> threads = new ArrayList<>();
        for (Round body : rounds) {
            Thread thread = new Thread(() -> {
                for (int round = 0; !stop.get(); round++) {
                    body.run(round);
                    if (reads.get() >= MAX_READS || System.nanoTime() - until >= 0) stop.set(true);
                }
            });
            threads.add(thread);
            thread.start();
        }
        for (Thread thread : threads) thread.join();
        return new Counts(reads.get(), accessorCalls.get(), inits.get(), torn.get());
    }

    /** The values a whole report gives: every byte the same, one the device may send. */
    private static final class Whole {
        private final Device device;
        private final int report;
        private final Set<Integer> ints = new HashSet<>();

        Whole(Device device, int report) {
            this.device = device;
            this.report = report;
            for (int b = 0; b < 0x100; b++) {
                if (!device.wholeByte(report, b)) continue;
                // The library truncates as C does, with Integer.MIN_VALUE outside the int range.
                float value = Float.intBitsToFloat(0x01010101 * b);
                ints.add(value >= -0x1p31f && value < 0x1p31f ? (int) value : Integer.MIN_VALUE);
            }
        }

        boolean isFloat(float value) {
            int bits = Float.floatToRawIntBits(value);
            return bits == 0x01010101 * (bits & 0xFF) && device.wholeByte(report, bits & 0xFF);
        }

        boolean isInt(int value) {
            return ints.contains(value);
        }

        boolean isUInt(int value) {
            return value >= 0 && value <= 0xFFFF && (value >> 8) == (value & 0xFF) && device.wholeByte(report, value & 0xFF);
        }

        boolean isChar(int value) {
            return value >= -0x80 && value < 0x80 && device.wholeByte(report, value & 0xFF);
        }
    }
}
