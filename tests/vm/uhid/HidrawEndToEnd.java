// SPDX-License-Identifier: Apache-2.0
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.function.Supplier;
import sys.PelmDevice;

/**
 * Drives the hidraw build of the library through sys.PelmDevice against virtual devices made with
 * uhid or as USB gadgets (VirtualDevice), inside the VM test's guest. One process walks through
 * every case, because a JVM start is the slow part of a boot: no matching device, one device
 * (commands, wink, both value reports, every accessor), that device unplugged, two matching
 * devices, then a thousand inits with the device present and more with it absent, which must
 * leave the JVM's descriptors as they were.
 *
 * <p>The library's own lines go to C stdout, which it never flushes; the guest script compares
 * them after this process has exited. This program checks return values, values and the bytes
 * the virtual device recorded, and reports on stderr.
 *
 * <p>Arguments: the kind of device (uhid or gadget), its program, and the folder for its files.
 */
public final class HidrawEndToEnd {
    private static final int REPORT_LENGTH = 64;
    private static final List<String> failures = new ArrayList<>();

    private HidrawEndToEnd() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 3) throw new IllegalArgumentException("usage: HidrawEndToEnd uhid|gadget DEVICE_PROGRAM WORK_DIR");
        VirtualDevice.use(VirtualDevice.Kind.of(args[0]), args[1], Path.of(args[2]));

        noMatchingDevice();
        System.err.println("HidrawEndToEnd: noMatchingDevice done");
        oneDeviceThenUnplugged();
        System.err.println("HidrawEndToEnd: oneDeviceThenUnplugged done");
        twoMatchingDevices();
        System.err.println("HidrawEndToEnd: twoMatchingDevices done");
        initCyclesKeepDescriptors();
        System.err.println("HidrawEndToEnd: initCyclesKeepDescriptors done");

        if (failures.isEmpty()) {
            System.err.println("HidrawEndToEnd: all checks passed");
            System.exit(0);
        }
        System.err.println("HidrawEndToEnd: " + failures.size() + " check(s) failed:");
        for (String failure : failures) System.err.println("  " + failure);
        System.exit(1);
    }

    // A device with our vendor id and another product id is opened, examined and closed again.
    private static void noMatchingDevice() throws Exception {
        try (VirtualDevice device = VirtualDevice.plug("not-found", "81B9", 1, "", failures)) {
            check("init without a matching device", false, PelmDevice.init());
            check("write_config without a device", false, PelmDevice.write_config(5, 2.5f));
            check("write_calibration without a device", false, PelmDevice.write_calibration(1, 1.0f));
            if (VirtualDevice.recordsOpens()) {
                device.awaitLine("close 0");
                check("the other product was opened and closed", true,
                        device.lines().contains("open 0") && device.lines().contains("close 0"));
            }
            check("hidraw nodes the JVM holds open", 0, openHidrawNodes());
            check("nothing was sent to the other product", List.of(), device.transfers());
        }
    }

    private static final byte[] FIRST_PAYLOAD = payload(
            0, "00 00 20 40",   // 2.5f
            4, "00 58 9A C4",   // -1234.75f
            8, "EF BE",         // 0xBEEF
            10, "80 7F FF",     // -128, 127, -1
            13, "29 5C 7F 40",  // 3.99f
            17, "CD CC FC C0",  // -7.9f
            21, "00 00 C0 7F",  // NaN
            25, "5E D0 32 4F",  // 3e9f
            29, "00 00 00 4F",  // 2147483648f, 2^31
            33, "01 00 00 4F",  // 2147483904f, the float above 2^31
            37, "FE FF FF 4E",  // 2147483392f
            41, "FF FF FF CE",  // -2147483520f, the float above -2^31
            45, "01 00 00 CF",  // -2147483904f, the float below -2^31
            49, "00 00 80 FF",  // -infinity
            53, "00 00 C0 FF",  // a negative NaN
            57, "FF FF 7F 7F",  // the largest float
            62, "A5");          // the last payload byte
    private static final byte[] SECOND_PAYLOAD = payload(
            0, "00 40 C8 42",   // 100.125f
            4, "00 00 00 CF",   // -2147483648f, the lowest int
            8, "FF FF",         // 0xFFFF
            10, "01",
            11, "FF FF FF 4E",  // 2147483520f, the highest float below 2^31
            15, "00 00 00 80",  // -0.0f
            19, "00 00 80 7F",  // +infinity
            23, "00 00 00 4F",  // 2147483648f, 2^31
            62, "5A");

    private static void oneDeviceThenUnplugged() throws Exception {
        VirtualDevice device = VirtualDevice.plug("one-device", "81B8", 1,
                reportLine(0, 0x10, FIRST_PAYLOAD) + reportLine(0, 0x12, SECOND_PAYLOAD), failures);
        try {
            check("init with the device present", true, PelmDevice.init());

            List<String> sent = new ArrayList<>();
            check("write_config(5, 2.5f)", true, PelmDevice.write_config(5, 2.5f));
            sent.add(output(0, "53 05 40 20 00 00"));
            check("bytes of write_config", sent, device.awaitTransfers(sent.size()));

            check("write_calibration(1, 1.0f)", true, PelmDevice.write_calibration(1, 1.0f));
            sent.add(output(0, "52 01 3F 80 00 00"));
            check("bytes of write_calibration", sent, device.awaitTransfers(sent.size()));

            // Only the low 8 bits of the selector go out.
            check("write_config(0x1FF, -0.5f)", true, PelmDevice.write_config(0x1FF, -0.5f));
            sent.add(output(0, "53 FF BF 00 00 00"));
            check("bytes of write_config with a wide selector", sent, device.awaitTransfers(sent.size()));

            PelmDevice.wink();
            sent.add(output(0, "53 0C 00 00 00 00"));
            sent.add(output(0, "53 0B 00 00 00 00"));
            check("bytes of wink", sent, device.awaitTransfers(sent.size()));

            check("readValues", true, PelmDevice.readValues());
            sent.add("get 0 10");
            sent.add("get 0 12");
            check("reports requested by readValues", sent, device.awaitTransfers(sent.size()));

            checkAccessors();

            device.unplug();
            check("write_config after unplugging", false, PelmDevice.write_config(5, 2.5f));
            check("write_calibration after unplugging", false, PelmDevice.write_calibration(1, 1.0f));
            check("readValues after unplugging", false, PelmDevice.readValues());
            PelmDevice.wink();
            // Reports that did not arrive leave the buffer as the last good read left it.
            check("getValueFloat(0) after a failed read", 2.5f, PelmDevice.getValueFloat(0));
            check("getValueFloat(0, 0) after a failed read", 100.125f, PelmDevice.getValueFloat(0, 0));
            check("getValueChar(62, 0) after a failed read", 90, PelmDevice.getValueChar(62, 0));
            check("nothing reached the device after the last read", sent, device.transfers());
        } finally {
            device.close();
        }
    }

    private static void checkAccessors() {
        Object[][] cases = {
            // report 0x10, one-argument forms
            {"getValueFloat(0)", 2.5f, (Supplier<Object>) () -> PelmDevice.getValueFloat(0)},
            {"getValueFloat(4)", -1234.75f, (Supplier<Object>) () -> PelmDevice.getValueFloat(4)},
            {"getValueInt(0)", 2, (Supplier<Object>) () -> PelmDevice.getValueInt(0)},
            {"getValueInt(4)", -1234, (Supplier<Object>) () -> PelmDevice.getValueInt(4)},
            {"getValueInt(13) of 3.99", 3, (Supplier<Object>) () -> PelmDevice.getValueInt(13)},
            {"getValueInt(17) of -7.9", -7, (Supplier<Object>) () -> PelmDevice.getValueInt(17)},
            {"getValueInt(21) of NaN", Integer.MIN_VALUE, (Supplier<Object>) () -> PelmDevice.getValueInt(21)},
            {"getValueInt(25) of 3e9", Integer.MIN_VALUE, (Supplier<Object>) () -> PelmDevice.getValueInt(25)},
            // Around 2^31 and -2^31, where converting an out-of-range float saturates on ARM.
            {"getValueInt(29) of 2^31", Integer.MIN_VALUE, (Supplier<Object>) () -> PelmDevice.getValueInt(29)},
            {"getValueInt(33) of 2147483904", Integer.MIN_VALUE, (Supplier<Object>) () -> PelmDevice.getValueInt(33)},
            {"getValueInt(37) of 2147483392", 2147483392, (Supplier<Object>) () -> PelmDevice.getValueInt(37)},
            {"getValueInt(41) of -2147483520", -2147483520, (Supplier<Object>) () -> PelmDevice.getValueInt(41)},
            {"getValueInt(45) of -2147483904", Integer.MIN_VALUE, (Supplier<Object>) () -> PelmDevice.getValueInt(45)},
            {"getValueInt(49) of -infinity", Integer.MIN_VALUE, (Supplier<Object>) () -> PelmDevice.getValueInt(49)},
            {"getValueInt(53) of a negative NaN", Integer.MIN_VALUE,
                (Supplier<Object>) () -> PelmDevice.getValueInt(53)},
            {"getValueInt(57) of the largest float", Integer.MIN_VALUE,
                (Supplier<Object>) () -> PelmDevice.getValueInt(57)},
            {"getValueUInt(8)", 0xBEEF, (Supplier<Object>) () -> PelmDevice.getValueUInt(8)},
            {"getValueUInt(0)", 0, (Supplier<Object>) () -> PelmDevice.getValueUInt(0)},
            {"getValueUInt(2)", 0x4020, (Supplier<Object>) () -> PelmDevice.getValueUInt(2)},
            {"getValueChar(10)", -128, (Supplier<Object>) () -> PelmDevice.getValueChar(10)},
            {"getValueChar(11)", 127, (Supplier<Object>) () -> PelmDevice.getValueChar(11)},
            {"getValueChar(12)", -1, (Supplier<Object>) () -> PelmDevice.getValueChar(12)},
            {"getValueChar(62)", (int) (byte) 0xA5, (Supplier<Object>) () -> PelmDevice.getValueChar(62)},
            // Position -1 is report 0x10's ID byte, 63 report 0x12's: both reports came in whole.
            {"getValueChar(-1)", 0x10, (Supplier<Object>) () -> PelmDevice.getValueChar(-1)},
            {"getValueChar(63)", 0x12, (Supplier<Object>) () -> PelmDevice.getValueChar(63)},
            {"getValueUInt(62) across the reports", 0x12A5, (Supplier<Object>) () -> PelmDevice.getValueUInt(62)},
            {"getValueFloat(64) is report 0x12's first", 100.125f, (Supplier<Object>) () -> PelmDevice.getValueFloat(64)},
            {"getValueChar(126) is report 0x12's last", 0x5A, (Supplier<Object>) () -> PelmDevice.getValueChar(126)},
            {"getValueChar(127) lies past the reports", 0, (Supplier<Object>) () -> PelmDevice.getValueChar(127)},
            {"getValueChar(-2) lies before the reports", 0, (Supplier<Object>) () -> PelmDevice.getValueChar(-2)},
            {"getValueFloat(124) runs past the reports", 0.0f, (Supplier<Object>) () -> PelmDevice.getValueFloat(124)},
            // report 0x12, two-argument forms; the second argument plays no part
            {"getValueFloat(0, 0)", 100.125f, (Supplier<Object>) () -> PelmDevice.getValueFloat(0, 0)},
            {"getValueFloat(4, 9)", -2147483648.0f, (Supplier<Object>) () -> PelmDevice.getValueFloat(4, 9)},
            {"getValueFloat(15, 0) of -0.0", -0.0f, (Supplier<Object>) () -> PelmDevice.getValueFloat(15, 0)},
            {"getValueFloat(19, 0)", Float.POSITIVE_INFINITY, (Supplier<Object>) () -> PelmDevice.getValueFloat(19, 0)},
            {"getValueInt(0, 0)", 100, (Supplier<Object>) () -> PelmDevice.getValueInt(0, 0)},
            {"getValueInt(4, -1) of the lowest int", Integer.MIN_VALUE, (Supplier<Object>) () -> PelmDevice.getValueInt(4, -1)},
            {"getValueInt(11, 0) of 2147483520", 2147483520, (Supplier<Object>) () -> PelmDevice.getValueInt(11, 0)},
            {"getValueInt(23, 0) of 2^31", Integer.MIN_VALUE, (Supplier<Object>) () -> PelmDevice.getValueInt(23, 0)},
            {"getValueInt(15, 0) of -0.0", 0, (Supplier<Object>) () -> PelmDevice.getValueInt(15, 0)},
            {"getValueInt(19, 0) of infinity", Integer.MIN_VALUE, (Supplier<Object>) () -> PelmDevice.getValueInt(19, 0)},
            {"getValueUInt(8, 0)", 0xFFFF, (Supplier<Object>) () -> PelmDevice.getValueUInt(8, 0)},
            {"getValueUInt(10, 3)", 0xFF01, (Supplier<Object>) () -> PelmDevice.getValueUInt(10, 3)},
            {"getValueChar(10, 0)", 1, (Supplier<Object>) () -> PelmDevice.getValueChar(10, 0)},
            {"getValueChar(14, 0)", 0x4E, (Supplier<Object>) () -> PelmDevice.getValueChar(14, 0)},
            {"getValueChar(62, 0)", 0x5A, (Supplier<Object>) () -> PelmDevice.getValueChar(62, 0)},
            {"getValueChar(-1, 0) is report 0x12's ID", 0x12, (Supplier<Object>) () -> PelmDevice.getValueChar(-1, 0)},
            {"getValueChar(-65, 0) is report 0x10's ID", 0x10, (Supplier<Object>) () -> PelmDevice.getValueChar(-65, 0)},
            {"getValueChar(63, 0) lies past the reports", 0, (Supplier<Object>) () -> PelmDevice.getValueChar(63, 0)},
            {"getValueUInt(62, 0) runs past the reports", 0, (Supplier<Object>) () -> PelmDevice.getValueUInt(62, 0)},
        };
        for (Object[] row : cases) {
            @SuppressWarnings("unchecked")
            Supplier<Object> call = (Supplier<Object>) row[2];
            check((String) row[0], row[1], call.get());
        }
    }

    // The library takes the first matching interface in hidraw order, and ignores the other.
    private static void twoMatchingDevices() throws Exception {
        String reports = reportLine(0, 0x10, payload(0, "00 00 30 41")) + reportLine(0, 0x12, payload(0, "00 00 80 3F"))
                + reportLine(1, 0x10, payload(0, "00 00 B0 41")) + reportLine(1, 0x12, payload(0, "00 00 00 C0"));
        float[][] valuesOf = {{11.0f, 1.0f}, {22.0f, -2.0f}};
        try (VirtualDevice devices = VirtualDevice.plug("two-devices", "81B8", 2, reports, failures)) {
            int first = devices.firstInHidrawOrder();
            int other = 1 - first;
            check("init with two matching devices", true, PelmDevice.init());
            check("write_config(7, -0.5f)", true, PelmDevice.write_config(7, -0.5f));
            check("readValues", true, PelmDevice.readValues());
            List<String> expected = List.of(output(first, "53 07 BF 00 00 00"), "get " + first + " 10", "get " + first + " 12");
            check("what the first device received", expected, devices.awaitTransfers(expected.size()));
            check("report 0x10 comes from the first device", valuesOf[first][0], PelmDevice.getValueFloat(0));
            check("report 0x12 comes from the first device", valuesOf[first][1], PelmDevice.getValueFloat(0, 0));
            check("nothing reached the other device", List.of(), devices.transfersOf(other));
        }
    }

    private static final int PRESENT_CYCLES = 1000;
    private static final int ABSENT_CYCLES = 100;

    // Every init closes the connection before it and opens at most one; whatever it opens to look
    // at an interface it closes again. Counted while connected to a device, before and after.
    private static void initCyclesKeepDescriptors() throws Exception {
        final int before;
        final long took;
        try (VirtualDevice device = VirtualDevice.plug("cycles-present", "81B8", 1, "", failures)) {
            check("init before the cycles", true, PelmDevice.init());
            before = VirtualDevice.openDescriptors();
            final long start = System.nanoTime();
            check("inits that connected with the device present", PRESENT_CYCLES, initsConnected(PRESENT_CYCLES));
            took = System.nanoTime() - start;
            device.unplug();
            check("inits that connected with the device destroyed", 0, initsConnected(ABSENT_CYCLES));
        }
        try (VirtualDevice other = VirtualDevice.plug("cycles-other", "81B9", 1, "", failures)) {
            check("inits that connected with another product present", 0, initsConnected(ABSENT_CYCLES));
            other.unplug();
        }
        try (VirtualDevice device = VirtualDevice.plug("cycles-again", "81B8", 1, "", failures)) {
            check("init after the cycles", true, PelmDevice.init());
            final int after = VirtualDevice.openDescriptors();
            System.err.printf(Locale.ROOT, "HidrawEndToEnd: open descriptors of the JVM before %d init cycles: %d,"
                    + " after: %d (the %d with the device present took %.2f s)%n", PRESENT_CYCLES + 2 * ABSENT_CYCLES,
                    before, after, PRESENT_CYCLES, took / 1e9);
            check("open descriptors of the JVM after the init cycles", before, after);
            device.unplug();
        }
    }

    private static int initsConnected(int cycles) {
        int connected = 0;
        for (int i = 0; i < cycles; ++i) {
            if (PelmDevice.init()) ++connected;
        }
        return connected;
    }

    // Descriptors of the JVM open on a hidraw node.
    private static int openHidrawNodes() {
        File[] entries = new File("/proc/self/fd").listFiles();
        if (entries == null) throw new IllegalStateException("cannot list /proc/self/fd");
        int open = 0;
        for (File entry : entries) {
            try {
                if (Files.readSymbolicLink(entry.toPath()).toString().startsWith("/dev/hidraw")) ++open;
            } catch (IOException e) {
                // closed while we looked
            }
        }
        return open;
    }

    private static void check(String what, Object expected, Object actual) {
        VirtualDevice.check(failures, what, expected, actual);
    }

    // payload(position, "hex bytes", ...): the 63 bytes after the report ID, zeros elsewhere.
    private static byte[] payload(Object... positionsAndBytes) {
        byte[] payload = new byte[REPORT_LENGTH - 1];
        for (int i = 0; i < positionsAndBytes.length; i += 2) {
            int position = (Integer) positionsAndBytes[i];
            for (String hex : ((String) positionsAndBytes[i + 1]).split(" ")) {
                payload[position++] = (byte) Integer.parseInt(hex, 16);
            }
        }
        return payload;
    }

    private static String reportLine(int device, int reportId, byte[] payload) {
        StringBuilder line = new StringBuilder(String.format(Locale.ROOT, "%X %02X", device, reportId));
        for (byte b : payload) line.append(String.format(Locale.ROOT, " %02X", b & 0xFF));
        return line.append('\n').toString();
    }

    // The record line of an output report: the given leading bytes, then zeros to the full report.
    private static String output(int device, String leadingBytes) {
        StringBuilder line = new StringBuilder("output " + device + " " + leadingBytes);
        int count = leadingBytes.split(" ").length;
        for (int i = count; i < REPORT_LENGTH; ++i) line.append(" 00");
        return line.toString();
    }
}
