package example;

import iopelm.sim.SimulatedHid;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.parallel.ResourceLock;

@ResourceLock(SimulatedHid.LOCK)
class LockedSecondTest {
    @Test
    void one() {
        World.ownCommandOnly(20.5f, World::sleepAWhile);
    }

    @Test
    void two() {
        World.ownCommandOnly(21.5f, World::sleepAWhile);
    }

    @Test
    void three() {
        World.ownCommandOnly(22.5f, World::sleepAWhile);
    }
}
