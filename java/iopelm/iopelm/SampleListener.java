// SPDX-License-Identifier: Apache-2.0
package iopelm;

import java.io.IOException;
import java.time.Instant;

/**
 * Takes a {@link Sampler}'s samples, and hears its instruments lost and back, on the sampler's
 * delivery thread: one call at a time, in the order of the ticks. A slow listener never delays the sampling; when it falls behind by more
 * than the sampler's backlog, the oldest samples waiting for it are dropped and counted
 * ({@link Sampler.Stats#dropped()}). An exception it throws goes to the delivery thread's
 * uncaught-exception handler, and delivery goes on.
 */
public interface SampleListener {
    /**
     * One tick's sample.
     *
     * @param sample the readings of the tick
     */
    void sampled(Sample sample);

    /**
     * An instrument's device went away: its read at a tick failed with
     * {@link InstrumentException.Kind#GONE}. Told once, before the sample of that tick; a
     * reconnecting instrument ({@link Instrument.Reconnect#AUTO}) is then looked for at each tick.
     *
     * @param instrument the instrument lost
     * @param at the wall-clock time of the tick
     * @param why the failure
     */
    default void lost(Instrument instrument, Instant at, IOException why) {}

    /**
     * A lost instrument answered again, before the sample that holds its reading.
     *
     * @param instrument the instrument back
     * @param at the time of its first reading since
     * @param ticksMissed how many ticks had no reading of it
     */
    default void back(Instrument instrument, Instant at, long ticksMissed) {}
}
