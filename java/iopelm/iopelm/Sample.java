// SPDX-License-Identifier: Apache-2.0
package iopelm;

import java.io.IOException;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;

/**
 * What one tick of a {@link Sampler} took: a reading of each of its instruments, asked for at the
 * same moment, in the order the sampler was given them. An instrument whose read failed has no
 * reading here but its failure. Immutable.
 */
public final class Sample {
    private final long sequence;
    private final long deadline;
    private final long ticksMissed;
    private final List<Instrument> instruments;
    private final Reading[] readings;
    private final IOException[] failures;
    private final long[] readingsMissed;

    Sample(long sequence, long deadline, long ticksMissed, List<Instrument> instruments, Reading[] readings,
            IOException[] failures, long[] readingsMissed) {
        this.sequence = sequence;
        this.deadline = deadline;
        this.ticksMissed = ticksMissed;
        this.instruments = instruments;
        this.readings = readings;
        this.failures = failures;
        this.readingsMissed = readingsMissed;
    }

    /**
     * How many ticks since instrument i's previous reading in this sampler had none of it
     * (its reads failed, or the ticks were overruns): 0 when the previous tick read it. In the
     * first reading after a gap, it says how many were missed.
     *
     * @param i from 0 to {@code size() - 1}
     * @return the ticks without a reading of i just before this one
     */
    public long readingsMissed(int i) {
        return readingsMissed[i];
    }

    /**
     * The tick's number, counted from 0 at the sampler's start; ticks skipped as overruns have no
     * sample, so numbers may jump (see {@link #ticksMissed()}).
     *
     * @return the tick's number
     */
    public long sequence() {
        return sequence;
    }

    /**
     * When the tick was due, by {@link System#nanoTime()}: the sampler's start plus the tick's
     * number of periods. The reads were asked for at or just after it.
     *
     * @return nanoseconds of the JVM's monotonic clock
     */
    public long deadline() {
        return deadline;
    }

    /**
     * How many ticks just before this one took no sample because the reads of an earlier tick were
     * still running (overruns): 0 when the previous tick's sample is the one before this.
     *
     * @return the ticks missed since the previous sample
     */
    public long ticksMissed() {
        return ticksMissed;
    }

    /**
     * How many instruments the sampler reads.
     *
     * @return the number of instruments, at least 1
     */
    public int size() {
        return readings.length;
    }

    /**
     * The instrument at index i, in the sampler's order.
     *
     * @param i from 0 to {@code size() - 1}
     * @return the instrument
     */
    public Instrument instrument(int i) {
        return instruments.get(i);
    }

    /**
     * The reading of instrument i, or null when its read failed (see {@link #failure(int)}).
     *
     * @param i from 0 to {@code size() - 1}
     * @return the reading, or null
     */
    public Reading reading(int i) {
        return readings[i];
    }

    /**
     * Why the read of instrument i failed, or null when it did not. A read of an instrument closed
     * while the sampler ran fails with an IOException whose cause is the IllegalStateException.
     *
     * @param i from 0 to {@code size() - 1}
     * @return the failure, or null
     */
    public IOException failure(int i) {
        return failures[i];
    }

    /**
     * Every instrument's reading, in the sampler's order, null where a read failed.
     *
     * @return an unmodifiable list of {@link #size()} elements
     */
    public List<Reading> readings() {
        return Collections.unmodifiableList(Arrays.asList(readings.clone()));
    }

    /**
     * Whether every instrument's read succeeded.
     *
     * @return true when no reading is missing
     */
    public boolean isComplete() {
        for (IOException failure : failures) {
            if (failure != null) return false;
        }
        return true;
    }

    /** Such as {@code Sample 17 (2 readings, 0 missed)}. */
    @Override
    public String toString() {
        int failed = 0;
        for (IOException failure : failures) {
            if (failure != null) failed++;
        }
        return "Sample " + sequence + " (" + (readings.length - failed) + " readings, " + failed + " failed, "
                + ticksMissed + " ticks missed before)";
    }
}
