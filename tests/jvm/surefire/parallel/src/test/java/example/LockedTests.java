// SPDX-License-Identifier: Apache-2.0
package example;

import org.junit.jupiter.api.Test;

/** Three tests of the world, each with a command of its own: each subclass runs them once. */
abstract class LockedTests {
    /** The value of this class's first command; the others follow it. */
    abstract float first();

    @Test
    void one() {
        World.ownCommandOnly(first(), World::sleepAWhile);
    }

    @Test
    void two() {
        World.ownCommandOnly(first() + 1, World::sleepAWhile);
    }

    @Test
    void three() {
        World.ownCommandOnly(first() + 2, World::sleepAWhile);
    }
}
