// SPDX-License-Identifier: Apache-2.0
package iopelm;

/**
 * Takes a {@link Sampler}'s samples, on the sampler's delivery thread: one call at a time, in the
 * order of the ticks. A slow listener never delays the sampling; when it falls behind by more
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
}
