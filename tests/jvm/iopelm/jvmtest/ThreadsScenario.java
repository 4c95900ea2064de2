package iopelm.jvmtest;

import iopelm.sim.SimulatedHid;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import sys.PelmDevice;

/**
 * Java threads on every native at once: reconnects while the device comes and goes, both commands,
 * winks, reads while the device's values change, and every accessor checking that each value holds
 * the bytes of one report. Reports its counts as "key=value" lines like the other scenarios.
 */
final class ThreadsScenario {
    private static final long RUN_NANOS = 2_000_000_000L;
    // Each read prints a line: this bounds the output the test then reads back.
    private static final int MAX_READS = 100_000;
    // Every payload byte holds the generation, below 0x7F so that no float is a NaN.
    private static final int GENERATIONS = 0x7F;
    private static final int LAST_WHOLE_POSITION = 58;

    private ThreadsScenario() {}

    interface Body {
        void round(int round);
    }

    static byte[] generation(int g) {
        byte[] payload = new byte[63];
        java.util.Arrays.fill(payload, (byte) g);
        return payload;
    }

    static void run() throws InterruptedException {
        SimulatedHid.setRecording(false);
        AtomicInteger device = new AtomicInteger(SimulatedHid.plug("dev/pelm", 0x10C4, 0x81B8, 64, 64));
        Set<Integer> wholeInts = new HashSet<>();
        for (int g = 0; g < GENERATIONS; g++) {
            // The library truncates as C does, with Integer.MIN_VALUE outside the int range.
            float value = Float.intBitsToFloat(0x01010101 * g);
            wholeInts.add(value >= -0x1p31f && value < 0x1p31f ? (int) value : Integer.MIN_VALUE);
        }
        AtomicLong torn = new AtomicLong();
        AtomicLong reads = new AtomicLong();
        AtomicLong accessorCalls = new AtomicLong();
        Body accessors = round -> {
            int p = round % (LAST_WHOLE_POSITION + 1);
            int bad = 0;
            bad += wholeFloat(PelmDevice.getValueFloat(p)) ? 0 : 1;
            bad += wholeFloat(PelmDevice.getValueFloat(p, 0)) ? 0 : 1;
            bad += wholeInts.contains(PelmDevice.getValueInt(p)) ? 0 : 1;
            bad += wholeInts.contains(PelmDevice.getValueInt(p, 0)) ? 0 : 1;
            bad += wholeUInt(PelmDevice.getValueUInt(p)) ? 0 : 1;
            bad += wholeUInt(PelmDevice.getValueUInt(p, 0)) ? 0 : 1;
            bad += wholeChar(PelmDevice.getValueChar(p)) ? 0 : 1;
            bad += wholeChar(PelmDevice.getValueChar(p, 0)) ? 0 : 1;
            torn.addAndGet(bad);
            accessorCalls.addAndGet(8);
        };
        Body[] bodies = {
            round -> { // reconnecting; now and then the device is pulled and a new one plugged in
                if (round % 8 == 7) {
                    SimulatedHid.unplug(device.get());
                    PelmDevice.init();
                    device.set(SimulatedHid.plug("dev/pelm", 0x10C4, 0x81B8, 64, 64));
                }
                PelmDevice.init();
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
            round -> {
                SimulatedHid.setInputReport(device.get(), 0x10, generation(round % GENERATIONS));
                SimulatedHid.setInputReport(device.get(), 0x12, generation((round + 1) % GENERATIONS));
            },
            accessors,
            accessors,
        };
        long until = System.nanoTime() + RUN_NANOS;
        AtomicBoolean stop = new AtomicBoolean();
        List<Thread> threads = new ArrayList<>();
        for (Body body : bodies) {
            Thread thread = new Thread(() -> {
                for (int round = 0; !stop.get(); round++) {
                    body.round(round);
                    if (reads.get() >= MAX_READS || System.nanoTime() - until >= 0) stop.set(true);
                }
            });
            threads.add(thread);
            thread.start();
        }
        for (Thread thread : threads) thread.join();

        Scenario.report("init", PelmDevice.init());
        Scenario.report("openHandles", SimulatedHid.openHandles());
        Scenario.report("torn", torn.get());
        Scenario.report("readsDone", reads.get() > 0);
        Scenario.report("accessorsDone", accessorCalls.get() > 0);
        System.err.println("(" + reads.get() + " reads, " + accessorCalls.get() + " accessor calls)");
        SimulatedHid.flushNativeOutput();
    }

    static boolean wholeFloat(float value) {
        int bits = Float.floatToRawIntBits(value);
        return bits == 0x01010101 * (bits & 0xFF) && (bits & 0xFF) < GENERATIONS;
    }

    static boolean wholeUInt(int value) {
        return value >= 0 && value <= 0xFFFF && (value >> 8) == (value & 0xFF);
    }

    static boolean wholeChar(int value) {
        return value >= 0 && value < GENERATIONS;
    }
}
