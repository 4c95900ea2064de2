// SPDX-License-Identifier: Apache-2.0
package example;

import iopelm.sim.SimulatedHid;
import org.junit.jupiter.api.parallel.ResourceLock;

@ResourceLock(SimulatedHid.LOCK)
class LockedFirstTest extends LockedTests {
    @Override
    float first() {
        return 10.5f;
    }
}
