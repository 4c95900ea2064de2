package example;

import iopelm.sim.SimulatedHid;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.parallel.ResourceLock;

@ResourceLock(SimulatedHid.LOCK)
class LockedFirstTest {
    @Test
    void one() {
        World.ownCommandOnly(10.5f, World::sleepAWhile);
    }

    @Test
    void two() {
        World.ownCommandOnly(11.5f, World::sleepAWhile);
    }

    @Test
    void three() {
        World.ownCommandOnly(12.5f, World::sleepAWhile);
    }
}
