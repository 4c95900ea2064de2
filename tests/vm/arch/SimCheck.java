// SPDX-License-Identifier: Apache-2.0
import iopelm.sim.SimulatedHid;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import sys.PelmDevice;

/**
 * iopelm-sim.jar on the JVM of this platform: plugs a simulated device, reads and decodes its
 * values, sends commands, unplugs it, and checks the results, the recorded output reports and
 * SimulatedHid.output(). The library's lines and this check's own go to System.out in the order
 * they happen; a failed check goes to stderr and ends the run with status 1.
 */
public final class SimCheck {
    private SimCheck() {}

    private static void check(boolean ok, String what) {
        if (!ok) {
            System.err.println("FAIL: " + what);
            System.exit(1);
        }
    }

    private static byte[] report(int id, int selector, float value) {
        byte[] bytes = new byte[64];
        ByteBuffer.wrap(bytes).put((byte) id).put((byte) selector).putFloat(value);
        return bytes;
    }

    public static void main(String[] args) {
        System.err.println("sim check on " + System.getProperty("os.name") + "/" + System.getProperty("os.arch"));
        SimulatedHid.reset();
        check(!PelmDevice.init(), "init without a device is false");
        System.out.println("check: init without a device is false");

        int device = SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
        ByteBuffer first = ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN);
        first.putFloat(0, 21.5f).putShort(4, (short) 0x1234).put(6, (byte) -5);
        SimulatedHid.setInputReport(device, 0x10, first.array());
        SimulatedHid.setInputReport(device, 0x12, ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN)
                .putFloat(2, -2.75f).array());
        check(PelmDevice.init(), "init finds the plugged device");
        check(PelmDevice.readValues(), "readValues");
        float f = PelmDevice.getValueFloat(0);
        int i = PelmDevice.getValueInt(0);
        int u = PelmDevice.getValueUInt(4);
        int c = PelmDevice.getValueChar(6);
        float f2 = PelmDevice.getValueFloat(2, 0);
        int i2 = PelmDevice.getValueInt(2, 0);
        check(f == 21.5f && i == 21 && u == 0x1234 && c == -5 && f2 == -2.75f && i2 == -2,
                "values " + f + " " + i + " " + u + " " + c + " " + f2 + " " + i2);
        System.out.println("check: values " + f + " " + i + " " + u + " " + c + " " + f2 + " " + i2);

        check(PelmDevice.write_config(5, 2.5f), "write_config");
        check(PelmDevice.write_calibration(0x1FF, 1.0f), "write_calibration");
        PelmDevice.wink();
        String[] trace = SimulatedHid.trace();
        check(trace[trace.length - 1].equals("Sleep(500)") && Arrays.asList(trace).indexOf("Sleep(500)") >= 0
                && Arrays.asList(trace).lastIndexOf("Sleep(500)") != Arrays.asList(trace).indexOf("Sleep(500)"),
                "wink's two pauses are recorded: " + Arrays.toString(trace));
        byte[][] sent = SimulatedHid.outputReports();
        byte[][] expected = {report(0x53, 5, 2.5f), report(0x52, 0xFF, 1.0f), report(0x53, 12, 0.0f),
            report(0x53, 11, 0.0f)};
        check(Arrays.deepEquals(expected, sent), "output reports " + Arrays.deepToString(sent));
        System.out.println("check: " + sent.length + " output reports as sent");

        SimulatedHid.unplug(device);
        check(!PelmDevice.readValues(), "readValues after unplug");
        check(!PelmDevice.write_config(1, 1.0f), "write_config after unplug");
        check(!PelmDevice.init(), "init after unplug");
        check(SimulatedHid.openHandles() == 0, "no handle left open");
        System.out.println("check: unplugged: reads fail with 19, init finds nothing, 0 handles");
        SimulatedHid.replug(device);
        check(PelmDevice.init(), "init after replug");
        String all = SimulatedHid.output();
        check(all.equals("device not detected \nDevice detected.\nread |part 1|part 2.  success\n"
                + "write ok 64 bytes\nwrite calibration 64 bytes\nwrite ok 64 bytes\nwrite ok 64 bytes\n"
                + "read (0 of 64). Fails, last err=19\nwrite false\ndevice not detected \nDevice detected.\n"),
                "SimulatedHid.output(): " + all);
        System.out.println("check: output() holds every line since reset");
        System.out.println("check: all passed");
    }
}
