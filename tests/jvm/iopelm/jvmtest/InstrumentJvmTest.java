// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import iopelm.testsupport.ChildJvm;
import java.util.LinkedHashMap;
import java.util.Map;
import org.junit.jupiter.api.Test;

/**
 * The instrument API and -Diopelm.device, each scenario of InstrumentScenario in a child JVM with
 * -Xcheck:jni against the simulator build. An instrument prints nothing: every scenario's standard
 * output holds sys.PelmDevice's lines alone.
 */
class InstrumentJvmTest {
    static ChildJvm.Result scenario(String... args) throws Exception {
        String[] all = new String[args.length + 1];
        all[0] = "iopelm.jvmtest.InstrumentScenario";
        System.arraycopy(args, 0, all, 1, args.length);
        return PelmDeviceJvmTest.run(System.getProperty("iopelm.scenarioClassPath"), all[0],
                java.util.Arrays.copyOfRange(all, 1, all.length));
    }

    static void assertResults(Map<String, String> expected, ChildJvm.Result run) {
        PelmDeviceJvmTest.assertResults(expected, run);
    }

    @Test
    void listShowsEachInstrumentWithoutOpeningOrSending() throws Exception {
        ChildJvm.Result run = scenario("list");
        assertEquals("", run.stdout());
        assertResults(Map.of(
                "count", "3",
                "info.0", "sim/pelm-0|SN-0|usb-0000:00:14.0-1/input0|64|64",
                "info.1", "sim/pelm-1|null|usb-0000:00:14.0-2/input0|64|64",
                "info.2", "sim/pelm-2|SN-2|null|64|64",
                "equalToAnotherListing", "true",
                "openHandles", "0",
                "onlyQueries", "true",
                "outputReports", "0"), run);
    }

    @Test
    void openTakesTheInstrumentEachSelectorNames() throws Exception {
        // selector -> the instrument's path, serial number and its first value (its number + 1).
        Map<String, String[]> cases = new LinkedHashMap<>();
        cases.put("-", new String[] {"sim/pelm-0", "SN-0", "1.0"});
        cases.put("", new String[] {"sim/pelm-0", "SN-0", "1.0"});
        cases.put("serial:SN-2", new String[] {"sim/pelm-2", "SN-2", "3.0"});
        cases.put("path:sim/pelm-1", new String[] {"sim/pelm-1", "SN-1", "2.0"});
        cases.put("port:usb-0000:00:14.0-3/input0", new String[] {"sim/pelm-2", "SN-2", "3.0"});
        for (Map.Entry<String, String[]> c : cases.entrySet()) {
            ChildJvm.Result run = scenario("open", c.getKey());
            assertEquals("", run.stdout(), c.getKey());
            assertResults(Map.of("path", c.getValue()[0], "serial", c.getValue()[1], "value", c.getValue()[2],
                    "openHandles", "0"), run);
        }
    }

    @Test
    void initChoosesByTheDevicePropertyAtEachCall() throws Exception {
        // -Diopelm.device -> init's result and first value, then (the property cleared) the first's.
        Map<String, String[]> cases = new LinkedHashMap<>();
        cases.put("serial:SN-1", new String[] {"true", "2.0"});
        cases.put("path:sim/pelm-2", new String[] {"true", "3.0"});
        cases.put("port:usb-0000:00:14.0-2/input0", new String[] {"true", "2.0"});
        cases.put("serial:SN-9", new String[] {"false", "0.0"});
        cases.put("SN-1", new String[] {"false", "0.0"});
        cases.put("", new String[] {"true", "1.0"});
        for (Map.Entry<String, String[]> c : cases.entrySet()) {
            ChildJvm.Result run = scenario("init", c.getKey());
            boolean found = c.getValue()[0].equals("true");
            assertEquals((found ? "Device detected.\nread |part 1|part 2.  success\n"
                                : "device not detected \nread (0 of 0). Fails, last err=9\n")
                    + "Device detected.\nread |part 1|part 2.  success\n", run.stdout(), c.getKey());
            assertResults(Map.of("init", c.getValue()[0], "value", c.getValue()[1], "again", "true",
                    "againValue", "1.0"), run);
        }
    }

    @Test
    void failuresNameTheDeviceTheOperationAndTheSystemsError() throws Exception {
        ChildJvm.Result run = scenario("errors");
        assertEquals("", run.stdout());
        Map<String, String> expected = new LinkedHashMap<>();
        expected.put("noneAtAll", "InstrumentException: no instrument present");
        expected.put("noneAtAll.kind", "NOT_FOUND 0");
        expected.put("listed", "0");
        expected.put("noMatch", "InstrumentException: no instrument matches serial:Q");
        expected.put("noMatch.kind", "NOT_FOUND 0");
        expected.put("notASelector",
                "IllegalArgumentException: not an instrument selector: \"SN-1\" (serial:TEXT, path:TEXT or port:TEXT)");
        expected.put("emptyText",
                "IllegalArgumentException: not an instrument selector: \"serial:\" (serial:TEXT, path:TEXT or port:TEXT)");
        expected.put("refused", "InstrumentException: sim/refused: open failed: error 13: Permission denied");
        expected.put("refused.kind", "ACCESS_DENIED 13");
        expected.put("shortAnswer", "InstrumentException: sim/pelm: input report 0x12 failed: error 71: Protocol error");
        expected.put("shortAnswer.kind", "BAD_ANSWER 71");
        expected.put("configure",
                "InstrumentException: sim/pelm: output report 0x53 (selector 5) failed: error 32: Broken pipe");
        expected.put("configure.kind", "OTHER 32");
        expected.put("calibrate", "ok");
        expected.put("unplugged", "InstrumentException: sim/pelm: input report 0x10 failed: error 19: No such device");
        expected.put("unplugged.kind", "GONE 19");
        expected.put("readAfterClose", "IllegalStateException: instrument closed: sim/pelm");
        expected.put("configureAfterClose", "IllegalStateException: instrument closed: sim/pelm");
        expected.put("winkAfterClose", "IllegalStateException: instrument closed: sim/pelm");
        expected.put("infoAfterClose", "P");
        expected.put("openHandles", "0");
        // The calibration that went out: report 0x52, the selector's low byte, 2.0f big-endian.
        expected.put("sent", "52 FF 40 00 00 00");
        assertResults(expected, run);
    }

    @Test
    void aReconnectingInstrumentFailsAtOnceWhileGoneAndComesBackUnderAnotherPath() throws Exception {
        ChildJvm.Result run = scenario("reconnect");
        assertEquals("", run.stdout());
        String auto = "IllegalArgumentException: Reconnect.AUTO needs a serial: or port: selector, not %s: a path"
                + " names a node, which another device may have next time";
        Map<String, String> expected = new LinkedHashMap<>();
        expected.put("path", String.format(auto, "\"path:sim/pelm-0\""));
        expected.put("first", String.format(auto, "the first instrument"));
        expected.put("noReconnect", "IllegalArgumentException: no Reconnect");
        expected.put("before", "1.0");
        // The failure that finds it gone carries the system's code; those while it is gone say so at once.
        expected.put("unplugged", "InstrumentException: sim/pelm-0: input report 0x10 failed: error 19: No such device");
        expected.put("unplugged.kind", "GONE 19");
        expected.put("whileGone.kind", "GONE 0");
        expected.put("configureWhileGone.kind", "GONE 0");
        expected.put("lookedFor.kind", "GONE 0");
        expected.put("back", "7.0");
        expected.put("path.after", "sim/pelm-5");
        // One connection's two handles before and after: the connection to the device gone was closed.
        expected.put("openHandles.before", "2");
        expected.put("openHandles.after", "2");
        expected.put("sent", "1");
        expected.put("openHandles", "0");
        assertResults(expected, run);
        // Within the interval a call fails without looking; on a slow machine it may have looked already.
        for (String key : new String[] {"whileGone", "configureWhileGone"}) {
            assertTrue(run.get(key).matches("InstrumentException: sim/pelm-0: gone for [0-9]+ ms, not back yet"
                    + " \\(serial:SN-0\\)(: no instrument matches serial:SN-0)?"), key + "=" + run.get(key));
        }
        assertTrue(run.get("lookedFor").matches("InstrumentException: sim/pelm-0: gone for [0-9]+ ms, not back yet"
                + " \\(serial:SN-0\\): no instrument matches serial:SN-0"), run.get("lookedFor"));
    }

    @Test
    void readingsDecodeAsTheStaticAccessorsDo() throws Exception {
        ChildJvm.Result run = scenario("readingMatchesAccessors");
        assertResults(Map.of("checked", "85", "mismatches", "0", "report12.1", "1 18", "report12.64", "64 18",
                "otherReport", "IllegalArgumentException: not a value report: 0x11 (0x10 or 0x12)"), run);
    }

    @Test
    void twoAndThreeInstrumentsFromSeveralThreadsEachReadTheirOwn() throws Exception {
        for (String count : new String[] {"2", "3"}) {
            ChildJvm.Result run = scenario("severalAtOnce", count);
            assertEquals("", run.stdout());
            assertResults(Map.of("failure", "null", "reads", String.valueOf(Integer.parseInt(count) * 1000),
                    "wrong", "0", "openHandles", "0"), run);
        }
    }

    @Test
    void aBusyOrDeadInstrumentNeverHoldsUpTheOthers() throws Exception {
        ChildJvm.Result run = scenario("oneBusyOthersGoOn");
        assertResults(Map.of("whileHeld.liveReads", "200", "whileHeld.deadFailures", "200",
                "whileHeld.slow", "pending", "afterRelease.slow", "read 1.0",
                "openHandles", "0"), run);
    }

    @Test
    void closeWhileOtherThreadsCallEndsThemCleanly() throws Exception {
        ChildJvm.Result run = scenario("closeDuringCalls");
        assertResults(Map.of("rounds", "50", "wrongEnds", "0", "badReads", "0", "openHandles", "0"), run);
    }

    @Test
    void closeWhileACallIsInTheDeviceReturnsAtOnceAndTheConnectionOutlivesTheCall() throws Exception {
        ChildJvm.Result run = scenario("closeWhileInTheDevice");
        assertResults(Map.of("inTheDevice", "true",
                "afterClose", "read in flight, 2 handles",
                "read", "ok 7.0 8.0",
                // Both requests answered before the connection's two handles closed.
                "calls", "HidD_GetInputReport 0x10 | HidD_GetInputReport 0x12 | CloseHandle | CloseHandle",
                "openHandles", "0"), run);
    }

    @Test
    void aCallWaitingBehindOneInTheDeviceNeverReachesItOnceItsConnectionEnded() throws Exception {
        // What ends the connection while one read is held in the device and another waits for
        // the instrument -> how the held read ends, how the waiting one ends, the calls from the
        // first request on: the waiting read sends no request.
        Map<String, String[]> cases = new LinkedHashMap<>();
        cases.put("close", new String[] {"ok 7.0 8.0",
                "IllegalStateException: instrument closed: sim/pelm",
                "HidD_GetInputReport 0x10 | HidD_GetInputReport 0x12 | CloseHandle | CloseHandle"});
        cases.put("unplug", new String[] {
                "InstrumentException: sim/pelm: input report 0x12 failed: error 19: No such device (GONE 19)",
                "InstrumentException: sim/pelm: gone for N ms, not back yet (serial:SN-0) (GONE 0)",
                "HidD_GetInputReport 0x10 | HidD_GetInputReport 0x12 failed | CloseHandle | CloseHandle"});
        for (Map.Entry<String, String[]> c : cases.entrySet()) {
            ChildJvm.Result run = scenario("waitingBehindAHeldCall", c.getKey());
            assertResults(Map.of("heldInTheDevice", "true", "waitingForTheInstrument", "true",
                    "held", c.getValue()[0], "waiting", c.getValue()[1], "calls", c.getValue()[2],
                    "openHandles", "0"), run);
        }
    }

    @Test
    void winkSendsSelectorTwelveThenElevenAndFreesTheInstrumentInItsPauses() throws Exception {
        ChildJvm.Result run = scenario("wink");
        assertResults(Map.of("firstSent", "true",
                "readInThePause", "1 sent, 7.0 8.0",
                "wink", "ok two pauses",
                "calls", "WriteFile 53 0c | HidD_GetInputReport 0x10 | HidD_GetInputReport 0x12 | WriteFile 53 0b",
                // Report 0x53, the selector, 0.0f; zeros to the report's end.
                "sent", "53 0C 00 00 00 00, 53 0B 00 00 00 00"), run);
    }

    @Test
    void theWatcherClosedDuringAListenerCallWaitsForItAndTellsNothingMore() throws Exception {
        ChildJvm.Result run = scenario("watcherClosedDuringACall");
        // The first scan had A and B to tell; close() came during A's call.
        assertResults(Map.of("inCall", "true", "closeWaits", "WAITING", "calls", "+A", "watcherThreads", "0"), run);
    }

    @Test
    void theWatcherTellsComingAndGoingInOrder() throws Exception {
        ChildJvm.Result run = scenario("watcher");
        assertEquals("", run.stdout());
        assertResults(Map.of("events", "+A +B | -A +A | -B +C", "daemon", "true", "afterClose", "none",
                "openHandles", "0", "watcherThreads", "0"), run);
        assertTrue(run.stderr().indexOf("a listener's own failure") < 0, "nothing printed for it");
    }
}
