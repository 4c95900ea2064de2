// SPDX-License-Identifier: Apache-2.0
package iopelm;

import static org.junit.jupiter.api.Assertions.assertEquals;

import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The kind of each system error code, as InstrumentException's table documents it, for Linux and
 * Windows: the same number is another failure on each (13 is a denied open on Linux, a wrong
 * report on Windows; 32 a broken pipe on one, a sharing violation on the other).
 */
class InstrumentExceptionTest {
    @ParameterizedTest(name = "{0} {1} -> {2}")
    @CsvSource({
        "Linux, 19, GONE", "Linux, 2, GONE", "Linux, 6, GONE", "Linux, 108, GONE",
        "Linux, 13, ACCESS_DENIED", "Linux, 1, ACCESS_DENIED",
        "Linux, 16, BUSY", "Linux, 11, BUSY", "Linux, 110, TIMEOUT",
        "Linux, 71, BAD_ANSWER", "Linux, 74, BAD_ANSWER",
        "Linux, 5, OTHER", "Linux, 32, OTHER", "Linux, 0, OTHER", "Linux, -1, OTHER",
        "Windows, 1167, GONE", "Windows, 2, GONE", "Windows, 3, GONE", "Windows, 55, GONE", "Windows, 433, GONE",
        "Windows, 5, ACCESS_DENIED", "Windows, 32, BUSY", "Windows, 170, BUSY",
        "Windows, 121, TIMEOUT", "Windows, 258, TIMEOUT", "Windows, 1460, TIMEOUT",
        "Windows, 13, BAD_ANSWER", "Windows, 31, OTHER", "Windows, 19, OTHER", "Windows, 0, OTHER",
    })
    void eachCodeHasTheKindItsPlatformGivesIt(String platform, int code, InstrumentException.Kind kind) {
        assertEquals(kind, InstrumentException.kindOf(code, platform.equals("Windows")));
    }

    @ParameterizedTest(name = "notFound={0}")
    @CsvSource({"true, NOT_FOUND", "false, GONE"})
    void whatTheNativesMakeKeepsItsMessageAndCode(boolean notFound, InstrumentException.Kind kind) {
        // On this machine (Linux), code 19 is a device gone; not found wins whatever the code.
        InstrumentException e = new InstrumentException("sim/pelm: input report 0x10 failed", 19, notFound);
        assertEquals("sim/pelm: input report 0x10 failed", e.getMessage());
        assertEquals(19, e.errorCode());
        assertEquals(kind, e.kind());
    }
}
