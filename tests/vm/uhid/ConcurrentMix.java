// SPDX-License-Identifier: Apache-2.0
import iopelm.testsupport.EveryNativeAtOnce;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.Set;
import java.util.TreeSet;
import sys.PelmDevice;

/**
 * Java threads on every native of the hidraw build at once (EveryNativeAtOnce, the JVM tests'
 * scenario), against one virtual device (VirtualDevice: uhid or a USB gadget), for a few seconds.
 * Then the JVM's open descriptors must number what they did at the start, every accessor result
 * must be the bytes of one report, and the device must have received only whole command reports
 * as a single caller sends them. The guest script checks the library's lines.
 *
 * <p>Arguments: the kind of device (uhid or gadget), its program, and the folder for its files.
 */
public final class ConcurrentMix {
    private static final long RUN_NANOS = 3_000_000_000L;
    private static final long WAIT_NANOS = 10_000_000_000L;
    private static final int FIRST = 0x21;
    private static final int SECOND = 0x22;
    private static final List<String> failures = new ArrayList<>();

    private ConcurrentMix() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 3) throw new IllegalArgumentException("usage: ConcurrentMix uhid|gadget DEVICE_PROGRAM WORK_DIR");
        VirtualDevice.use(VirtualDevice.Kind.of(args[0]), args[1], Path.of(args[2]));
        List<String> record;
        try (VirtualDevice device = VirtualDevice.plug("mix", "81B8", 1,
                reportLine(0x10, FIRST) + reportLine(0x12, SECOND), failures)) {
            long deadline = System.nanoTime() + WAIT_NANOS;
            while (!PelmDevice.init() && System.nanoTime() < deadline) Thread.sleep(20);
            check("init before the threads", true, PelmDevice.init());
            int before = VirtualDevice.openDescriptors();
            // Until the first read the reports are zeros; then each holds its one byte throughout.
            EveryNativeAtOnce.Device virtual = (report, b) -> b == 0 || b == (report == 1 ? FIRST : SECOND);
            EveryNativeAtOnce.Counts counts = EveryNativeAtOnce.run(virtual, RUN_NANOS);
            check("init after the threads", true, PelmDevice.init());
            int after = VirtualDevice.openDescriptors();
            System.err.printf(Locale.ROOT, "ConcurrentMix: %d reads, %d accessor calls, %d inits; open descriptors"
                    + " before: %d, after: %d%n", counts.reads, counts.accessorCalls, counts.inits, before, after);
            check("open descriptors after the threads", before, after);
            check("accessor results mixing two reads", 0L, counts.torn);
            device.unplug();
            record = device.lines();
        }
        checkOutputReports(record);

        if (failures.isEmpty()) {
            System.err.println("ConcurrentMix: all checks passed");
            System.exit(0);
        }
        for (String failure : failures) System.err.println("ConcurrentMix: " + failure);
        System.exit(1);
    }

    // Every output report is one of the four a single caller's commands send, whole.
    private static void checkOutputReports(List<String> lines) {
        Set<String> wellFormed = new TreeSet<>();
        for (String head : new String[] {"53 05 3F 80 00 00", "52 03 40 20 00 00", "53 0C 00 00 00 00",
                "53 0B 00 00 00 00"}) {
            wellFormed.add("output 0 " + head + " 00".repeat(64 - 6));
        }
        int outputs = 0;
        int gets = 0;
        for (String line : lines) {
            if (line.startsWith("get 0 ")) ++gets;
            if (!line.startsWith("output ")) continue;
            ++outputs;
            if (!wellFormed.contains(line)) failures.add("output report not whole and well-formed: " + line);
        }
        System.err.printf(Locale.ROOT, "ConcurrentMix: the device received %d output reports, %d report requests%n",
                outputs, gets);
        check("output reports received", true, outputs > 0);
        check("report requests received", true, gets > 0);
    }

    private static String reportLine(int reportId, int b) {
        return String.format(Locale.ROOT, "0 %02X", reportId) + String.format(Locale.ROOT, " %02X", b).repeat(63) + "\n";
    }

    private static void check(String what, Object expected, Object actual) {
        if (!expected.equals(actual)) failures.add(what + ": expected " + expected + ", got " + actual);
    }
}
