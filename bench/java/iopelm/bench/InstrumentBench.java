// SPDX-License-Identifier: Apache-2.0
package iopelm.bench;

import iopelm.Instrument;
import iopelm.InstrumentInfo;
import iopelm.InstrumentListener;
import iopelm.InstrumentWatcher;
import iopelm.Reading;
import iopelm.sim.SimulatedHid;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.util.concurrent.CountDownLatch;
import sys.PelmDevice;

/**
 * The instrument API through a real JVM on the simulator: each Reading getter against the static
 * accessor that decodes the same bytes, Instrument.list() per interface as the interfaces grow,
 * and what one watcher scan costs per interface. Results go to System.err, as JniBench's.
 */
public final class InstrumentBench {
    private static final int ROUNDS = 15;
    private static long sink;

    private InstrumentBench() {}

    /** ROUNDS rounds of a loop after a warm-up, sorted, in ns per call as JniBench times them. */
    static double[] rounds(JniBench.Loop loop, int calls) {
        for (int i = 0; i < 5; i++) JniBench.round(loop, calls);
        double[] result = new double[ROUNDS];
        for (int i = 0; i < ROUNDS; i++) result[i] = JniBench.round(loop, calls);
        return JniBench.sorted(result);
    }

    static void line(String figure, String nameA, double[] sa, String nameB, double[] sb, String unit, double goal) {
        double ma = sa[ROUNDS / 2];
        double mb = sb[ROUNDS / 2];
        String text = String.format("%s: %.3fx  (%s %.1f %s [%.1f..%.1f], %s %.1f %s [%.1f..%.1f])", figure, ma / mb,
                nameA, ma, unit, sa[0], sa[ROUNDS - 1], nameB, mb, unit, sb[0], sb[ROUNDS - 1]);
        if (goal > 0) text += String.format("  goal <= %.2fx: %s", goal, ma / mb <= goal ? "met" : "MISSED");
        System.err.println(text);
    }

    /** n instruments present, each with a serial number and a port. */
    static void present(int n) {
        SimulatedHid.reset();
        SimulatedHid.setRecording(false);
        for (int i = 0; i < n; i++) {
            int device = SimulatedHid.plug("sim/pelm-" + i, 0x10C4, 0x81B8, 64, 64);
            SimulatedHid.setSerialNumber(device, "SN-" + i);
            SimulatedHid.setPort(device, "usb-0000:00:14.0-" + i + "/input0");
        }
    }

    static double[] listPerInterface(int n) {
        present(n);
        int calls = Math.max(3, 20000 / n);
        JniBench.Loop list = c -> {
            try {
                for (int i = 0; i < c; i++) sink += Instrument.list().size();
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        };
        double[] perInterface = rounds(list, calls);
        for (int i = 0; i < perInterface.length; i++) perInterface[i] /= n;
        return perInterface;
    }

    /** A watcher's first scan over n interfaces, start to the last attached call, per interface. */
    static double[] scanPerInterface(int n) {
        present(n);
        JniBench.Loop scan = c -> {
            for (int i = 0; i < c; i++) {
                CountDownLatch all = new CountDownLatch(n);
                InstrumentListener listener = new InstrumentListener() {
                    @Override
                    public void attached(InstrumentInfo instrument) {
                        all.countDown();
                    }

                    @Override
                    public void detached(InstrumentInfo instrument) {}
                };
                InstrumentWatcher watcher = InstrumentWatcher.start(listener, 60000);
                try {
                    all.await();
                } catch (InterruptedException e) {
                    throw new IllegalStateException(e);
                } finally {
                    watcher.close();
                }
            }
        };
        double[] perInterface = rounds(scan, Math.max(3, 2000 / n));
        for (int i = 0; i < perInterface.length; i++) perInterface[i] /= n;
        return perInterface;
    }

    public static void main(String[] args) throws Exception {
        SimulatedHid.reset();
        SimulatedHid.setRecording(false);
        int device = SimulatedHid.plug("sim/pelm", 0x10C4, 0x81B8, 64, 64);
        byte[] payload = new byte[63];
        for (int i = 0; i < payload.length; i++) payload[i] = (byte) (i * 7 + 1);
        SimulatedHid.setInputReport(device, 0x10, payload);
        SimulatedHid.setInputReport(device, 0x12, payload);
        if (!PelmDevice.init() || !PelmDevice.readValues()) throw new IllegalStateException("no simulated device");
        Reading reading;
        try (Instrument instrument = Instrument.open()) {
            reading = instrument.read();
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
        final Reading r = reading;
        int calls = 2_000_000;
        JniBench.pair("P4 Reading.getFloat(0x10, p) over getValueFloat(p)", "getFloat", n -> {
            float s = 0;
            for (int i = 0; i < n; i++) s += r.getFloat(0x10, i & 31);
            sink += (long) s;
        }, "getValueFloat", n -> {
            float s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueFloat(i & 31);
            sink += (long) s;
        }, calls, 0.5);
        JniBench.pair("P4 Reading.getInt(0x12, p) over getValueInt(p, x)", "getInt", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += r.getInt(0x12, i & 31);
            sink += s;
        }, "getValueInt", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueInt(i & 31, i);
            sink += s;
        }, calls, 0.5);
        JniBench.pair("P4 Reading.getUInt(0x10, p) over getValueUInt(p)", "getUInt", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += r.getUInt(0x10, i & 31);
            sink += s;
        }, "getValueUInt", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueUInt(i & 31);
            sink += s;
        }, calls, 0.5);
        JniBench.pair("P4 Reading.getChar(0x12, p) over getValueChar(p, x)", "getChar", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += r.getChar(0x12, i & 31);
            sink += s;
        }, "getValueChar", n -> {
            long s = 0;
            for (int i = 0; i < n; i++) s += PelmDevice.getValueChar(i & 31, i);
            sink += s;
        }, calls, 0.5);

        double[] list10 = listPerInterface(10);
        double[] list100 = listPerInterface(100);
        double[] list1000 = listPerInterface(1000);
        line("P4 Instrument.list() per interface, N=100 over N=10", "N=100", list100, "N=10", list10, "ns", 0);
        line("P4 Instrument.list() per interface, N=1000 over N=10", "N=1000", list1000, "N=10", list10, "ns", 1.2);

        double[] scan10 = scanPerInterface(10);
        double[] scan100 = scanPerInterface(100);
        double[] scan1000 = scanPerInterface(1000);
        line("P4 watcher's first scan per interface, N=100 over N=10", "N=100", scan100, "N=10", scan10, "ns", 0);
        line("P4 watcher's first scan per interface, N=1000 over N=10", "N=1000", scan1000, "N=10", scan10, "ns", 0);
        System.err.println("(checksum " + sink + ")");
    }
}
