// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import iopelm.testsupport.ChildJvm;
import java.util.LinkedHashMap;
import java.util.Map;
import org.junit.jupiter.api.Test;

/**
 * The sampler, each scenario of SamplerScenario in a child JVM with -Xcheck:jni against the
 * simulator build: its arguments, readings that belong together, overruns and dropped samples
 * counted without a burst or a stall, and deadlines that do not drift.
 */
class SamplerJvmTest {
    static ChildJvm.Result scenario(String... args) throws Exception {
        ChildJvm.Result run = PelmDeviceJvmTest.run(System.getProperty("iopelm.scenarioClassPath"),
                "iopelm.SamplerScenario", args);
        assertEquals("", run.stdout(), "an instrument and a sampler print nothing");
        return run;
    }

    static final String RATE = "IllegalArgumentException: a rate of %s Hz: from 0.001 to 1000 Hz (a full-speed USB"
            + " device answers at most one request per 1 ms frame)";

    @Test
    void badArgumentsAreRefusedWithWhatIsWrong() throws Exception {
        Map<String, String> expected = new LinkedHashMap<>();
        for (String rate : new String[] {"0", "-1", "NaN", "0.0009", "1000.5", "Infinity"}) {
            expected.put("rate " + rate, String.format(RATE, rate));
        }
        expected.put("no instrument", "IllegalArgumentException: no instrument");
        expected.put("a null array", "IllegalArgumentException: no instrument");
        expected.put("a null instrument", "IllegalArgumentException: instrument 1 is null");
        expected.put("a closed instrument", "IllegalArgumentException: instrument 1 is closed: sim/pelm-1");
        expected.put("one twice", "IllegalArgumentException: instrument 2 is instrument 0 again: sim/pelm-0");
        expected.put("no listener", "IllegalArgumentException: no listener");
        expected.put("nowhere to go",
                "IllegalArgumentException: neither a listener nor a queue: the samples would go nowhere");
        expected.put("queue 0", "IllegalArgumentException: a queue of 0 samples: at least 1");
        expected.put("backlog 0", "IllegalArgumentException: a backlog of 0 samples: at least 1");
        expected.put("closed before start", "IllegalArgumentException: instrument 0 is closed: sim/pelm-1");
        expected.put("poll without a queue", "IllegalStateException: this sampler has no queue (Builder.queue)");
        expected.put("awaitDelivered while running",
                "IllegalStateException: the sampler is running: close() it first");
        expected.put("the lowest rate", "0.001");
        expected.put("the highest rate", "1000.0");
        PelmDeviceJvmTest.assertResults(expected, scenario("arguments"));
    }

    @Test
    void eachTicksReadingsBelongTogetherOnTheirDeadlines() throws Exception {
        ChildJvm.Result run = scenario("together");
        PelmDeviceJvmTest.assertResults(Map.of("single.sequence", "-1", "single.timed", "true", "instruments", "3",
                "violations", "[]", "complete", "true", "counted", "true", "afterClose", "null",
                "instrumentsOpen", "true", "closedByListener", "true", "awaitedInListener", "false"), run);
    }

    @Test
    void aSlowAnswerCostsOverrunsNeverABurst() throws Exception {
        PelmDeviceJvmTest.assertResults(Map.of("violations", "[]", "closest", "true", "overruns", "true",
                "samples", "true"), scenario("slowAnswers"));
    }

    @Test
    void aSamplerWokenLateCountsTheDeadlinesPassedAsOverrunsAndMakesNoneUp() throws Exception {
        PelmDeviceJvmTest.assertResults(Map.of("burst", "false", "after", "true", "overruns", "true"),
                scenario("pause"));
    }

    @Test
    void aSlowListenerOrAFullQueueLosesTheOldestAndHoldsNothingUp() throws Exception {
        PelmDeviceJvmTest.assertResults(Map.of("delivered", "true", "ordered", "true", "dropped", "true",
                "newestHeard", "true", "ticksGoOn", "true"), scenario("slowListener"));
        PelmDeviceJvmTest.assertResults(Map.of("kept", "4", "dropped", "true", "newest", "true"),
                scenario("fullQueue"));
    }

    @Test
    void anInstrumentClosedWhileSampledFailsItsReadsAlone() throws Exception {
        PelmDeviceJvmTest.assertResults(Map.of("first", "true",
                "second", "IllegalStateException: instrument closed: sim/pelm-1", "complete", "false",
                "failedCounted", "true"), scenario("closedInstrument"));
    }

    @Test
    void aReconnectingInstrumentsGapIsMarkedAndTheOtherLosesNothing() throws Exception {
        ChildJvm.Result run = scenario("gap");
        PelmDeviceJvmTest.assertResults(Map.of(
                "events", "lost SN-0 after N: GONE|back SN-0 at sim/pelm-7 after N",
                "gaps", "1", "secondAlways", "true", "marked", "true", "openHandles", "0"), run);
        // Looked for at every tick (5 ms at 200 Hz), at most every 20 ms: back within a few ticks.
        long back = Long.parseLong(run.get("backWithinMs"));
        System.out.println("gap: back " + back + " ms after the device came");
        assertTrue(back >= 0 && back < 1000, "back " + back + " ms after the device came");
    }

    @Test
    void tenThousandTicksAtAThousandHertzDoNotDrift() throws Exception {
        ChildJvm.Result run = scenario("drift", "10000", "1000");
        PelmDeviceJvmTest.assertResults(Map.of("violations", "[]"), run);
        long early = Long.parseLong(run.get("lateEarly"));
        long late = Long.parseLong(run.get("lateLate"));
        System.out.println("drift: median lateness " + early / 1000 + " us early in the run, " + late / 1000
                + " us late; ticks behind at the end: " + run.get("ticksBehind"));
        // How late a read comes after its deadline does not grow over the run.
        assertTrue(late - early < 1_000_000, "lateness grew from " + early + " ns to " + late + " ns");
        long behind = Long.parseLong(run.get("ticksBehind"));
        assertTrue(behind >= 0 && behind <= 50, "ticks behind the clock: " + behind);
    }
}
