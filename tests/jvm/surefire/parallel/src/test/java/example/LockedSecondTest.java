// SPDX-License-Identifier: Apache-2.0
package example;

import iopelm.sim.SimulatedHid;
import org.junit.jupiter.api.parallel.ResourceLock;

@ResourceLock(SimulatedHid.LOCK)
class LockedSecondTest extends LockedTests {
    @Override
    float first() {
        return 20.5f;
    }
}
