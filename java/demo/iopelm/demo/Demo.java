// SPDX-License-Identifier: Apache-2.0
package iopelm.demo;

import iopelm.sim.SimulatedHid;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import sys.PelmDevice;

/**
 * The whole road through sys.PelmDevice, against a simulated device whose values change with every
 * reading. Lines the library prints (through System.out, as the simulator sends them) appear as
 * they are; the demo's own lines start with "demo:".
 */
public final class Demo {
    private Demo() {}

    private static void say(String text) {
        System.out.println("demo: " + text);
    }

    /** Report 0x10: temperature (float) at 0, counter (uint16) at 4, status (int8) at 6. */
    private static byte[] firstReport(int step) {
        ByteBuffer payload = ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN);
        payload.putFloat(0, 21.5f + 0.37f * step + (float) Math.sin(step) * 0.1f);
        payload.putShort(4, (short) (40000 + 1234 * step));
        payload.put(6, (byte) (step % 2 == 0 ? 1 : -2));
        return payload.array();
    }

    /** Report 0x12: pressure (float) at 0, humidity (float) at 4. */
    private static byte[] secondReport(int step) {
        ByteBuffer payload = ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN);
        payload.putFloat(0, 1013.25f - 0.8f * step);
        payload.putFloat(4, 45.0f + 2.5f * step);
        return payload.array();
    }

    public static void main(String[] args) {
        SimulatedHid.reset();
        SimulatedHid.plug("sim/mouse", 0x845E, 0x0001, 5, 0);
        int device = SimulatedHid.plug("sim/pelm", 0x10C4, 0x81B8, 64, 64);
        say("a simulated mouse and the measurement device are present");

        boolean connected = PelmDevice.init();
        say("init() = " + connected);
        PelmDevice.wink();
        say("wink() done");

        for (int step = 0; step < 4; step++) {
            SimulatedHid.setInputReport(device, 0x10, firstReport(step));
            SimulatedHid.setInputReport(device, 0x12, secondReport(step));
            boolean read = PelmDevice.readValues();
            say(String.format("readValues() = %b: temperature %.2f (int %d), counter %d, status %d, "
                    + "pressure %.2f, humidity %.1f", read, PelmDevice.getValueFloat(0), PelmDevice.getValueInt(0),
                    PelmDevice.getValueUInt(4), PelmDevice.getValueChar(6), PelmDevice.getValueFloat(0, 0),
                    PelmDevice.getValueFloat(4, 0)));
        }

        say("write_config(5, 2.5) = " + PelmDevice.write_config(5, 2.5f));
        say("write_calibration(1, 1.0) = " + PelmDevice.write_calibration(1, 1.0f));
        for (String call : SimulatedHid.trace()) {
            if (call.startsWith("WriteFile(")) {
                int bytes = call.indexOf('[') + 1;
                say("the device received output report " + call.substring(bytes, bytes + 17) + " ...");
            }
        }

        SimulatedHid.unplug(device);
        say("device unplugged");
        say("readValues() = " + PelmDevice.readValues());
        say("write_config(5, 2.5) = " + PelmDevice.write_config(5, 2.5f));
    }
}
