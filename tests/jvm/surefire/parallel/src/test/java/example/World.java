// SPDX-License-Identifier: Apache-2.0
package example;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import iopelm.sim.SimulatedHid;
import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import sys.PelmDevice;

/**
 * What every test here does with the one simulated world: sets it up, sends one command of its own,
 * lets other tests run meanwhile, and then expects that command and no other in the record. Its
 * failures say "shared world", so that a run can tell them from a run that was not parallel.
 */
final class World {
    private World() {}

    /** The tests of the unlocked classes meet here, so that they are surely inside the world at once. */
    static final CountDownLatch UNLOCKED_MEETING = new CountDownLatch(2);

    static void sleepAWhile() {
        try {
            Thread.sleep(50);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    static void meetTheOtherUnlockedTest() {
        UNLOCKED_MEETING.countDown();
        try {
            if (!UNLOCKED_MEETING.await(20, TimeUnit.SECONDS)) fail("the unlocked tests did not run at once");
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            fail("interrupted");
        }
    }

    static void ownCommandOnly(float value, Runnable meanwhile) {
        try {
            SimulatedHid.reset();
            SimulatedHid.plug(null, 0x10C4, 0x81B8, 64, 64);
            assertTrue(PelmDevice.init(), "shared world: init() found no device");
            assertTrue(PelmDevice.write_config(5, value), "shared world: write_config failed");
        } finally {
            meanwhile.run();
        }
        byte[] expected = Arrays.copyOf(new byte[] {0x53, 0x05}, 64);
        ByteBuffer.wrap(expected, 2, 4).putFloat(value);
        byte[][] sent = SimulatedHid.outputReports();
        assertEquals(1, sent.length, "shared world: output reports recorded");
        assertArrayEquals(expected, sent[0], "shared world: another test's command");
    }
}
