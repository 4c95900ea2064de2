// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Nested;
import org.junit.jupiter.api.Test;

/**
 * Tests whose outcome the system property iopelm.case chooses (passing, "abort", "fail",
 * "abort-container"), for tests/jvm/junit_console_test.sh.
 */
class ConsoleCases {
    static boolean chosen(String outcome) {
        return System.getProperty("iopelm.case", "").contains(outcome);
    }

    @Test
    void passes() {}

    @Test
    void abortsWhenTold() {
        assumeTrue(!chosen("abort;"), "the case asks for an abort");
    }

    @Test
    void failsWhenTold() {
        assertNull(chosen("fail;") ? "the case asks for a failure" : null);
    }

    @Nested
    class Container {
        @BeforeAll
        static void before() {
            assumeTrue(!chosen("abort-container;"), "the case asks the container to abort");
        }

        @Test
        void inside() {}
    }
}
