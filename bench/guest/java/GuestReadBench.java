// SPDX-License-Identifier: Apache-2.0
import iopelm.Instrument;
import iopelm.Reading;
import java.io.IOException;
import java.util.Arrays;
import sys.PelmDevice;

/**
 * In the VM test's guest, against the one measurement device on uhid: Instrument.read() against
 * readValues() of sys.PelmDevice on the same device, in alternating rounds of the same number of
 * reads. Both make the same two report requests; what differs is the JNI crossing, the copies the
 * Reading holds and the exception path, and readValues' line (on /dev/null, or none with
 * -Diopelm.output=none). The figure goes to System.err.
 *
 * <p>Argument: the figure's label.
 */
public final class GuestReadBench {
    private static final int ROUNDS = 11;
    private static final int READS = 400;
    private static long sink;

    private GuestReadBench() {}

    interface Loop {
        void run(int reads) throws IOException;
    }

    static double round(Loop loop) throws IOException {
        long start = System.nanoTime();
        loop.run(READS);
        return (System.nanoTime() - start) / (double) READS / 1000.0;
    }

    public static void main(String[] args) throws IOException {
        if (!PelmDevice.init()) throw new IllegalStateException("no device for readValues");
        try (Instrument instrument = Instrument.open()) {
            Loop statics = n -> {
                for (int i = 0; i < n; i++) {
                    if (!PelmDevice.readValues()) throw new IOException("readValues failed");
                    sink += (long) PelmDevice.getValueFloat(0);
                }
            };
            Loop instruments = n -> {
                for (int i = 0; i < n; i++) {
                    Reading reading = instrument.read();
                    sink += (long) reading.getFloat(0x10, 0);
                }
            };
            // Warm-up: both paths compiled before anything is timed.
            for (int i = 0; i < 3; i++) {
                round(statics);
                round(instruments);
            }
            double[] a = new double[ROUNDS];
            double[] b = new double[ROUNDS];
            for (int r = 0; r < ROUNDS; r++) {
                a[r] = round(instruments);
                b[r] = round(statics);
            }
            Arrays.sort(a);
            Arrays.sort(b);
            double ma = a[ROUNDS / 2];
            double mb = b[ROUNDS / 2];
            String line = String.format("P1 Instrument.read() over readValues(), %s: %.3fx  (read %.1f us [%.1f..%.1f], "
                    + "readValues %.1f us [%.1f..%.1f])  goal <= 1.05x: %s", args[0], ma / mb, ma, a[0], a[ROUNDS - 1], mb,
                    b[0], b[ROUNDS - 1], ma / mb <= 1.05 ? "met" : "MISSED");
            System.err.println(line);
        }
        if (sink == 42) System.err.println();
    }
}
