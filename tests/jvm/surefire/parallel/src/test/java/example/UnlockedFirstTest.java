// SPDX-License-Identifier: Apache-2.0
package example;

import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;

/** Without the lock: run only on request (-Dgroups=unlocked), where it must fail. */
@Tag("unlocked")
class UnlockedFirstTest {
    @Test
    void alone() {
        World.ownCommandOnly(13.5f, World::meetTheOtherUnlockedTest);
    }
}
