// SPDX-License-Identifier: Apache-2.0
package com.example.thermo;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import iopelm.sim.SimulatedHid;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

class ThermometerTest {
    int device;

    @BeforeEach
    void plugAThermometer() {
        SimulatedHid.reset();
        device = SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
        byte[] temperature = ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN).putFloat(0, 21.5f).array();
        SimulatedHid.setInputReport(device, 0x10, temperature);
    }

    @Test
    void readsTheTemperatureAndSetsTheInterval() {
        Thermometer thermometer = Thermometer.connect();
        assertEquals(21.5f, thermometer.celsius());

        thermometer.setSamplingInterval(2.5f);
        // Report 0x53, selector 5, 2.5f most significant byte first, zeros to the report length.
        byte[] expected = Arrays.copyOf(new byte[] {0x53, 0x05, 0x40, 0x20, 0x00, 0x00}, 64);
        byte[][] sent = SimulatedHid.outputReports();
        assertEquals(1, sent.length);
        assertArrayEquals(expected, sent[0]);
    }

    @Test
    void aMissingThermometerIsAnError() {
        SimulatedHid.unplug(device);
        assertThrows(IllegalStateException.class, Thermometer::connect);
    }

    @Test
    void aReadThatFailsIsAnError() {
        Thermometer thermometer = Thermometer.connect();
        SimulatedHid.failNext("HidD_GetInputReport", 31, 0);  // ERROR_GEN_FAILURE
        assertThrows(IllegalStateException.class, thermometer::celsius);
    }
}
