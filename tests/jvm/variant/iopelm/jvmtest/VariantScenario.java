// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import iopelm.sim.SimulatedHid;
import sys.PelmDevice;

/** Drives the library through a user's differently shaped declaration of sys.PelmDevice. */
public final class VariantScenario {
    private VariantScenario() {}

    public static void main(String[] args) {
        SimulatedHid.reset();
        int device = SimulatedHid.plug("dev/pelm", 0x10C4, 0x81B8, 64, 64);
        byte[] first = new byte[63];
        first[0] = (byte) 0x80;
        first[1] = 0x00;
        first[2] = 0x00;
        first[3] = (byte) 0x80;
        first[4] = 0x3F;
        byte[] second = new byte[63];
        second[0] = 0x7F;
        SimulatedHid.setInputReport(device, 0x10, first);
        SimulatedHid.setInputReport(device, 0x12, second);
        PelmDevice pelm = new PelmDevice();
        System.err.println("init=" + pelm.init());
        System.err.println("write_config=" + pelm.write_config((byte) 12, 0.0f));
        pelm.readValues();
        System.err.println("getValueChar(0)=" + pelm.getValueChar(0));
        System.err.println("getValueChar(0,0)=" + pelm.getValueChar(0, 0));
        System.err.println("getValueFloat(1)=" + pelm.getValueFloat(1));
    }
}
