// SPDX-License-Identifier: Apache-2.0
package iopelm.bench;

import iopelm.Instrument;
import iopelm.Sample;
import iopelm.Sampler;
import iopelm.sim.SimulatedHid;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The sampler on the simulator, whose answers take no time, so that what is timed is the
 * sampler's own: how late each tick's reads are asked for after its deadline (p50, p99, max) at
 * several rates with the tick count against the rate, and the readings per second of 1, 2 and 4
 * instruments in one sampler at the highest rate. Results go to System.err, as JniBench's.
 */
public final class SamplerBench {
    private static final double SECONDS = 3;
    private static final double JITTER_GOAL_MS = 0.5;
    private static final double SCALING_GOAL = 3.5;

    private SamplerBench() {}

    static Instrument[] instruments(int n) throws Exception {
        SimulatedHid.reset();
        SimulatedHid.setRecording(false);
        Instrument[] opened = new Instrument[n];
        for (int i = 0; i < n; i++) {
            int device = SimulatedHid.plug("sim/pelm-" + i, 0x10C4, 0x81B8, 64, 64);
            SimulatedHid.setSerialNumber(device, "SN-" + i);
            opened[i] = Instrument.open("serial:SN-" + i);
        }
        return opened;
    }

    /** Every sample of a run of SECONDS at rate, and the sampler's counts at its end. */
    static List<Sample> run(double rate, Instrument[] instruments, Sampler.Stats[] stats) throws Exception {
        Sampler sampler = Sampler.builder(rate, instruments).queue((int) (rate * SECONDS * 2) + 16).start();
        Thread.sleep((long) (SECONDS * 1000));
        sampler.close();
        List<Sample> samples = new ArrayList<>();
        for (Sample sample; (sample = sampler.take(5, TimeUnit.SECONDS)) != null; ) samples.add(sample);
        stats[0] = sampler.stats();
        for (Instrument instrument : instruments) instrument.close();
        return samples;
    }

    public static void main(String[] args) throws Exception {
        for (double rate : new double[] {100, 250, 500, 1000}) {
            Sampler.Stats[] stats = new Sampler.Stats[1];
            List<Sample> samples = run(rate, instruments(1), stats);
            double[] late = new double[samples.size()];
            for (int i = 0; i < late.length; i++) {
                Sample sample = samples.get(i);
                late[i] = Math.abs(sample.reading(0).requestedAt() - sample.deadline()) / 1e3;
            }
            Arrays.sort(late);
            long expected = (long) (stats[0].elapsedNanos() / (1e9 / rate)) + 1;
            String verdict = rate == 100 ? String.format("  goal p99 < %.1f ms: %s", JITTER_GOAL_MS,
                    late[(int) (late.length * 0.99)] < JITTER_GOAL_MS * 1000 ? "met" : "MISSED") : "";
            System.err.println(String.format("A sampler at %.0f Hz on the simulator, |request - deadline|: p50 %.1f us,"
                    + " p99 %.1f us, max %.1f us; %d ticks of %d due, %d overruns%s", rate, late[late.length / 2],
                    late[(int) (late.length * 0.99)], late[late.length - 1], stats[0].ticks(), expected,
                    stats[0].overruns(), verdict));
        }
        double one = 0;
        for (int n : new int[] {1, 2, 4}) {
            Sampler.Stats[] stats = new Sampler.Stats[1];
            run(Sampler.MAX_RATE_HZ, instruments(n), stats);
            double perSecond = stats[0].samples() * (double) n / (stats[0].elapsedNanos() / 1e9);
            if (n == 1) one = perSecond;
            String verdict = n == 4 ? String.format("  goal >= %.1fx one: %s", SCALING_GOAL,
                    perSecond >= SCALING_GOAL * one ? "met" : "MISSED") : "";
            System.err.println(String.format("A sampler of %d instrument%s at %.0f Hz on the simulator: %.0f readings/s,"
                    + " %.2fx one%s", n, n == 1 ? "" : "s", Sampler.MAX_RATE_HZ, perSecond, perSecond / one, verdict));
        }
    }
}
