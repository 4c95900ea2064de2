// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import iopelm.Instrument;
import iopelm.Reading;
import iopelm.sim.SimulatedHid;
import iopelm.testsupport.EveryNativeAtOnce;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import java.util.concurrent.atomic.AtomicInteger;
import sys.PelmDevice;

/**
 * One scenario per child JVM, named on the command line. The library's own output goes to the C
 * standard output; this class writes its observations to System.err as "key=value" lines, so the
 * two never mix.
 */
public final class Scenario {
    private static final int VENDOR = 0x10C4;
    private static final int PRODUCT = 0x81B8;

    private Scenario() {}

    public static void main(String[] args) throws InterruptedException, IOException {
        SimulatedHid.reset();
        switch (args[0]) {
            case "beforeInit" -> beforeInit();
            case "noDevice" -> noDevice();
            case "wholeRoad" -> wholeRoad();
            case "unplugged" -> unplugged();
            case "reconnect" -> reconnect();
            case "shortAnswer" -> shortAnswer();
            case "hostilePositions" -> hostilePositions();
            case "threads" -> threads();
            case "mistakes" -> mistakes();
            case "intEdges" -> intEdges(Arrays.copyOfRange(args, 1, args.length));
            default -> throw new IllegalArgumentException(args[0]);
        }
    }

    static void report(String key, Object value) {
        System.err.println(key + "=" + value);
    }

    static void reportAll(String prefix) {
        report(prefix + ".write_config", PelmDevice.write_config(1, 1.0f));
        report(prefix + ".write_calibration", PelmDevice.write_calibration(1, 1.0f));
        report(prefix + ".readValues", PelmDevice.readValues());
        report(prefix + ".accessorsSum", accessorsSum(3));
    }

    static double accessorsSum(int p) {
        return PelmDevice.getValueInt(p) + PelmDevice.getValueInt(p, 0) + PelmDevice.getValueUInt(p)
                + PelmDevice.getValueUInt(p, 0) + PelmDevice.getValueFloat(p) + PelmDevice.getValueFloat(p, 0)
                + PelmDevice.getValueChar(p) + PelmDevice.getValueChar(p, 0);
    }

    static void beforeInit() {
        reportAll("before");
        PelmDevice.wink();
        report("before.winkReturned", true);
        report("trace", String.join("|", SimulatedHid.trace()));
    }

    static void noDevice() {
        SimulatedHid.plug("dev/mouse", 0x845E, 0x0001, 8, 0);
        report("init", PelmDevice.init());
        reportAll("after");
        report("openHandles", SimulatedHid.openHandles());
    }

    static byte[] payload(int... bytes) {
        byte[] result = new byte[63];
        for (int i = 0; i < bytes.length; i++) result[i] = (byte) bytes[i];
        return result;
    }

    static void wholeRoad() {
        int device = SimulatedHid.plug("dev/pelm", VENDOR, PRODUCT, 64, 64);
        // Report 0x10: float 1.0 at 0, byte 0xFF at 4, word 0x1234 at 5; report 0x12: float -2.75 at 2.
        SimulatedHid.setInputReport(device, 0x10, payload(0x00, 0x00, 0x80, 0x3F, 0xFF, 0x34, 0x12));
        SimulatedHid.setInputReport(device, 0x12, payload(0x00, 0x00, 0x00, 0x00, 0x30, 0xC0, 0x80));
        report("init", PelmDevice.init());
        report("write_config", PelmDevice.write_config(5, 2.5f));
        report("write_calibration", PelmDevice.write_calibration(0x1FF, 1.0f));
        PelmDevice.wink();
        report("readValues", PelmDevice.readValues());
        report("getValueFloat(0)", PelmDevice.getValueFloat(0));
        report("getValueInt(0)", PelmDevice.getValueInt(0));
        report("getValueChar(4)", PelmDevice.getValueChar(4));
        report("getValueUInt(5)", PelmDevice.getValueUInt(5));
        report("getValueFloat(2,0)", PelmDevice.getValueFloat(2, 0));
        report("getValueFloat(2,99)", PelmDevice.getValueFloat(2, 99));
        report("getValueInt(2,0)", PelmDevice.getValueInt(2, 0));
        report("getValueChar(6,0)", PelmDevice.getValueChar(6, 0));
        report("getValueUInt(5,0)", PelmDevice.getValueUInt(5, 0));
        StringBuilder writes = new StringBuilder();
        for (String line : SimulatedHid.trace()) {
            if (line.startsWith("WriteFile(")) writes.append(line, 0, line.indexOf(']') + 1).append('|');
        }
        report("writes", writes);
    }

    static void unplugged() {
        int device = SimulatedHid.plug("dev/pelm", VENDOR, PRODUCT, 64, 64);
        report("init", PelmDevice.init());
        SimulatedHid.unplug(device);
        reportAll("gone");
        PelmDevice.wink();
        report("reinit", PelmDevice.init());
    }

    static void reconnect() {
        report("absent", PelmDevice.init());
        SimulatedHid.plug("dev/pelm", VENDOR, PRODUCT, 64, 64);
        for (int i = 0; i < 3; i++) report("present" + i, PelmDevice.init());
        report("openHandles", SimulatedHid.openHandles());
    }

    // A good read, then answers of report 0x12 cut to 10 bytes and to none: each read fails, and
    // report 0x12 keeps the good read's bytes while report 0x10 takes its new ones.
    static void shortAnswer() {
        int device = SimulatedHid.plug("dev/pelm", VENDOR, PRODUCT, 64, 64);
        report("init", PelmDevice.init());
        SimulatedHid.setInputReport(device, 0x10, filled(0x11));
        SimulatedHid.setInputReport(device, 0x12, filled(0x22));
        report("good", PelmDevice.readValues());
        SimulatedHid.setInputReport(device, 0x10, filled(0x33));
        SimulatedHid.setInputReport(device, 0x12, filled(0x44));
        SimulatedHid.setAnswerLength(device, 0x12, 10);
        report("short", PelmDevice.readValues() + " " + bytesOf(0) + " " + bytesOf(1));
        SimulatedHid.setInputReport(device, 0x12, filled(0x55));
        SimulatedHid.setAnswerLength(device, 0x12, 0);
        report("empty", PelmDevice.readValues() + " " + bytesOf(1));
        SimulatedHid.setAnswerLength(device, 0x12, 64);
        report("whole", PelmDevice.readValues() + " " + bytesOf(1));
    }

    /** What a call of SimulatedHid did: "ok", or the exception's class and message. */
    static void attempt(String key, Runnable call) {
        try {
            call.run();
            report(key, "ok");
        } catch (RuntimeException e) {
            report(key, e.getClass().getSimpleName() + ": " + e.getMessage());
        }
    }

    // Each mistake is refused and changes nothing: the calls that follow them see the world the
    // good calls made. A device that was unplugged keeps its number.
    static void mistakes() {
        attempt("unplug.nothingPlugged", () -> SimulatedHid.unplug(0));
        int device = SimulatedHid.plug("dev/pelm", VENDOR, PRODUCT, 64, 64);
        int small = SimulatedHid.plug("dev/small", 0x1234, 0x5678, 8, 8);
        attempt("failNext.typo", () -> SimulatedHid.failNext("HidD_GetInputRepot", 31, 0));
        attempt("failNext.null", () -> SimulatedHid.failNext(null, 31, 0));
        attempt("failNext.cannotFail", () -> SimulatedHid.failNext("Sleep", 31, 0));
        attempt("unplug.42", () -> SimulatedHid.unplug(42));
        attempt("replug.negative", () -> SimulatedHid.replug(-1));
        attempt("setInputReport.device", () -> SimulatedHid.setInputReport(2, 0x10, new byte[1]));
        attempt("setAnswerLength.device", () -> SimulatedHid.setAnswerLength(7, 0x10, 10));
        attempt("setSerialNumber.device", () -> SimulatedHid.setSerialNumber(3, "A1"));
        attempt("setPort.device", () -> SimulatedHid.setPort(-2, "usb-1/input0"));
        attempt("setInputReport.report", () -> SimulatedHid.setInputReport(device, 0x11, filled(0x66)));
        attempt("setInputReport.reportLowByte", () -> SimulatedHid.setInputReport(device, 0x112, filled(0x66)));
        attempt("setAnswerLength.report", () -> SimulatedHid.setAnswerLength(device, -1, 10));
        attempt("setAnswerDelay.device", () -> SimulatedHid.setAnswerDelay(5, 1000));
        attempt("setAnswerDelay.negative", () -> SimulatedHid.setAnswerDelay(small, -1));
        attempt("setAnswerDelay.none", () -> SimulatedHid.setAnswerDelay(device, 0));
        attempt("setInputReport.tooLong", () -> SimulatedHid.setInputReport(device, 0x10, new byte[64]));
        attempt("setInputReport.tooLongForSmall", () -> SimulatedHid.setInputReport(small, 0x12, new byte[8]));
        attempt("setInputReport.fits", () -> SimulatedHid.setInputReport(device, 0x10, filled(0x11)));
        attempt("setInputReport.fitsSmall", () -> SimulatedHid.setInputReport(small, 0x12, new byte[7]));
        report("init", PelmDevice.init());
        report("read", PelmDevice.readValues() + " " + bytesOf(0) + " " + bytesOf(1));

        SimulatedHid.unplug(device);
        attempt("setInputReport.unplugged", () -> SimulatedHid.setInputReport(device, 0x12, filled(0x22)));
        attempt("unplug.again", () -> SimulatedHid.unplug(device));
        SimulatedHid.replug(device);
        report("reinit", PelmDevice.init());
        report("replugged", PelmDevice.readValues() + " " + bytesOf(1));

        attempt("failNext.named", () -> SimulatedHid.failNext("HidD_GetInputReport", 31, 1));
        report("injected", PelmDevice.readValues());

        SimulatedHid.reset();
        attempt("unplug.afterReset", () -> SimulatedHid.unplug(device));
    }

    static byte[] filled(int value) {
        byte[] payload = new byte[63];
        java.util.Arrays.fill(payload, (byte) value);
        return payload;
    }

    // A report's 64 bytes as the accessors show them, runs of one value written as "VALUExCOUNT".
    static String bytesOf(int report) {
        StringBuilder text = new StringBuilder();
        int last = 0x100;
        int run = 0;
        for (int p = -1; p < 63; p++) {
            int value = (report == 0 ? PelmDevice.getValueChar(p) : PelmDevice.getValueChar(p, 0)) & 0xFF;
            if (value != last && run > 0) {
                text.append(String.format("%02x", last)).append('x').append(run).append(',');
                run = 0;
            }
            last = value;
            run++;
        }
        return text.append(String.format("%02x", last)).append('x').append(run).toString();
    }

    // Each argument a float's bits in hex, at payload position 4i of both reports: what the
    // natives and a Reading of the same bytes make of it, as "int.BITS=NATIVE10 NATIVE12 JAVA10 JAVA12".
    static void intEdges(String[] bits) throws IOException {
        int device = SimulatedHid.plug("dev/pelm", VENDOR, PRODUCT, 64, 64);
        ByteBuffer payload = ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < bits.length; i++) payload.putInt(4 * i, Integer.parseUnsignedInt(bits[i], 16));
        SimulatedHid.setInputReport(device, 0x10, payload.array());
        SimulatedHid.setInputReport(device, 0x12, payload.array());
        report("init", PelmDevice.init());
        report("readValues", PelmDevice.readValues());
        try (Instrument instrument = Instrument.open()) {
            Reading reading = instrument.read();
            for (int i = 0; i < bits.length; i++) {
                int p = 4 * i;
                report("int." + bits[i], PelmDevice.getValueInt(p) + " " + PelmDevice.getValueInt(p, 0) + " "
                        + reading.getInt(Reading.FIRST_REPORT, p) + " " + reading.getInt(Reading.SECOND_REPORT, p));
            }
        }
    }

    static void hostilePositions() {
        int device = SimulatedHid.plug("dev/pelm", VENDOR, PRODUCT, 129, 3);
        byte[] ones = new byte[128];
        java.util.Arrays.fill(ones, (byte) 0x7F);
        SimulatedHid.setInputReport(device, 0x10, ones);
        SimulatedHid.setInputReport(device, 0x12, ones);
        report("init", PelmDevice.init());
        report("readValues", PelmDevice.readValues());
        int[] positions = {Integer.MIN_VALUE, Integer.MIN_VALUE + 1, -200, 257, 1 << 20,
                Integer.MAX_VALUE - 3, Integer.MAX_VALUE};
        double sum = 0;
        for (int p : positions) {
            sum += Math.abs(accessorsSum(p));
        }
        report("outsideSum", sum);
        report("lastByte", PelmDevice.getValueChar(256) + "," + PelmDevice.getValueChar(127, Integer.MIN_VALUE));
        report("shortCommand", PelmDevice.write_config(12, 1.0f));
    }

    // Every payload byte of a report holds its generation, below 0x7F so that no float is a NaN.
    private static final int GENERATIONS = 0x7F;

    static byte[] generation(int g) {
        byte[] payload = new byte[63];
        java.util.Arrays.fill(payload, (byte) g);
        return payload;
    }

    /**
     * Java threads on every native at once (EveryNativeAtOnce) while the device comes and goes
     * and a thread of its own changes its values, one generation per round.
     */
    static void threads() throws InterruptedException {
        SimulatedHid.setRecording(false);
        AtomicInteger device = new AtomicInteger(SimulatedHid.plug("dev/pelm", VENDOR, PRODUCT, 64, 64));
        EveryNativeAtOnce.Device simulated = new EveryNativeAtOnce.Device() {
            @Override
            public boolean wholeByte(int report, int b) {
                return b < GENERATIONS;
            }

            @Override
            public void beforeInit(int round) {
                // Now and then the device is pulled and a new one plugged in.
                if (round % 8 == 7) {
                    SimulatedHid.unplug(device.get());
                    PelmDevice.init();
                    device.set(SimulatedHid.plug("dev/pelm", VENDOR, PRODUCT, 64, 64));
                }
            }
        };
        EveryNativeAtOnce.Counts counts = EveryNativeAtOnce.run(simulated, 2_000_000_000L, round -> {
            SimulatedHid.setInputReport(device.get(), 0x10, generation(round % GENERATIONS));
            SimulatedHid.setInputReport(device.get(), 0x12, generation((round + 1) % GENERATIONS));
        });
        report("init", PelmDevice.init());
        report("openHandles", SimulatedHid.openHandles());
        report("torn", counts.torn);
        report("readsDone", counts.reads > 0);
        report("accessorsDone", counts.accessorCalls > 0);
        System.err.println("(" + counts.reads + " reads, " + counts.accessorCalls + " accessor calls)");
        SimulatedHid.flushNativeOutput();
    }
}
