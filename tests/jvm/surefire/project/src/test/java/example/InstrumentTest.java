// SPDX-License-Identifier: Apache-2.0
package example;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import iopelm.sim.SimulatedHid;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Each test prints its own lines beside the library's; Surefire must file them under it. Run with
 * -Dinstrument.expectWrong=true, each test's last assertion expects a wrong output, so that every
 * entry of the report fails and carries what its test printed.
 */
class InstrumentTest {
    int device;

    static String expected(String output) {
        return Boolean.getBoolean("instrument.expectWrong") ? output + "(wrong on purpose)" : output;
    }

    @BeforeEach
    void plug() {
        SimulatedHid.reset();
        device = SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
        SimulatedHid.setInputReport(device, 0x10,
                ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN).putFloat(0, 21.5f).array());
    }

    @Test
    void noInstrumentSaysSo() {
        SimulatedHid.unplug(device);
        System.out.println("test noInstrumentSaysSo: before connect");
        assertFalse(Instrument.connect());
        System.out.println("test noInstrumentSaysSo: after connect");
        assertEquals(expected("device not detected \n"), SimulatedHid.output());
    }

    @Test
    void readsTheTemperature() {
        System.out.println("test readsTheTemperature: before connect");
        assertTrue(Instrument.connect());
        assertEquals(21.5f, Instrument.temperature());
        System.out.println("test readsTheTemperature: after reading");
        assertEquals(expected("Device detected.\nread |part 1|part 2.  success\n"), SimulatedHid.output());
    }

    @Test
    void setsTheInterval() {
        assertTrue(Instrument.connect());
        assertTrue(Instrument.setInterval(2.5f));
        System.out.println("test setsTheInterval: done");
        assertEquals(expected("Device detected.\nwrite ok 64 bytes\n"), SimulatedHid.output());
    }

    @Test
    void aReadAfterUnplugFailsWithThePlatformsCode() {
        assertTrue(Instrument.connect());
        SimulatedHid.unplug(device);
        assertThrows(IllegalStateException.class, Instrument::temperature);
        System.out.println("test aReadAfterUnplugFailsWithThePlatformsCode: done");
        assertEquals(expected("Device detected.\nread (0 of 64). Fails, last err=19\n"), SimulatedHid.output());
    }
}
