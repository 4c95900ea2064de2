// SPDX-License-Identifier: Apache-2.0
package iopelm;

import java.time.Instant;

/**
 * Both value reports of one {@link Instrument#read()}, as an immutable copy, decoded in Java by
 * the same rules as {@code sys.PelmDevice}'s accessors: for the same bytes each getter returns
 * what the matching accessor returns ({@code getFloat(0x10, p)} what {@code getValueFloat(p)}
 * does, {@code getFloat(0x12, p)} what {@code getValueFloat(p, x)} does, and so on).
 *
 * <p>Positions count from the byte after the report ID. The two reports lie one after the other,
 * so a position past the end of report 0x10 reads on into report 0x12, as the accessors do; a
 * position whose bytes would lie outside the two reports gives 0.
 *
 * <p>Each reading carries when it was taken: {@link #requestedAt()} and {@link #answeredAt()}, the
 * {@link System#nanoTime()} just before the first report was asked for and just after the second
 * arrived (both kept, so that a slow answer shows), and {@link #time()}, the wall-clock instant of
 * their midpoint. A reading of a {@link Sampler} also carries its tick's {@link #sequence()}.
 */
public final class Reading {
    /** The ID of the first value report. */
    public static final int FIRST_REPORT = 0x10;
    /** The ID of the second value report. */
    public static final int SECOND_REPORT = 0x12;

    /** The sequence of a reading that no sampler took. */
    public static final long NO_TICK = -1;

    private final byte[] reports;
    private final int length;
    private final long sequence;
    private final long requestedAt;
    private final long answeredAt;
    /** The wall-clock time of the midpoint, in nanoseconds since the epoch. */
    private final long epochNanos;

    Reading(byte[] reports, int length, long sequence, long requestedAt, long answeredAt, long epochNanos) {
        this.reports = reports;
        this.length = length;
        this.sequence = sequence;
        this.requestedAt = requestedAt;
        this.answeredAt = answeredAt;
        this.epochNanos = epochNanos;
    }

    /** The same bytes and times, as the reading of tick sequence whose midpoint fell at epochNanos. */
    Reading atTick(long tick, long wallNanos) {
        return new Reading(reports, length, tick, requestedAt, answeredAt, wallNanos);
    }

    /**
     * The tick of the {@link Sampler} that took this reading, counted from 0 at its start, or
     * {@link #NO_TICK} for one of {@link Instrument#read()}.
     *
     * @return the tick's number
     */
    public long sequence() {
        return sequence;
    }

    /**
     * The {@link System#nanoTime()} just before the first report was asked for.
     *
     * @return nanoseconds of the JVM's monotonic clock
     */
    public long requestedAt() {
        return requestedAt;
    }

    /**
     * The {@link System#nanoTime()} just after the second report arrived.
     *
     * @return nanoseconds of the JVM's monotonic clock
     */
    public long answeredAt() {
        return answeredAt;
    }

    /**
     * The wall-clock instant halfway between {@link #requestedAt()} and {@link #answeredAt()}. A
     * sampler's readings take it from the wall clock read once at its start and its monotonic clock
     * since, so that the times of one run never jump when the system's clock is set.
     *
     * @return when the reading was taken
     */
    public Instant time() {
        return Instant.ofEpochSecond(Math.floorDiv(epochNanos, 1_000_000_000L),
                Math.floorMod(epochNanos, 1_000_000_000L));
    }

    /**
     * The little-endian float at payload position p.
     *
     * @param reportId {@link #FIRST_REPORT} (0x10) or {@link #SECOND_REPORT} (0x12)
     * @param p payload position
     * @return the value, 0.0 when its bytes lie outside the reports
     * @throws IllegalArgumentException for another report ID
     */
    public float getFloat(int reportId, int p) {
        long bits = bits(reportId, p, 4);
        return bits < 0 ? 0.0f : Float.intBitsToFloat((int) bits);
    }

    /**
     * The float at payload position p truncated toward zero, as {@code getValueInt} does.
     *
     * @param reportId 0x10 or 0x12
     * @param p payload position
     * @return the value; {@link Integer#MIN_VALUE} for NaN and values outside the int range; 0
     *     when its bytes lie outside the reports
     * @throws IllegalArgumentException for another report ID
     */
    public int getInt(int reportId, int p) {
        float value = getFloat(reportId, p);
        if (!(value >= -2147483648.0f && value < 2147483648.0f)) return Integer.MIN_VALUE;
        return (int) value;
    }

    /**
     * The unsigned 16-bit little-endian number at payload position p.
     *
     * @param reportId 0x10 or 0x12
     * @param p payload position
     * @return 0 to 65535; 0 when its bytes lie outside the reports
     * @throws IllegalArgumentException for another report ID
     */
    public int getUInt(int reportId, int p) {
        long bits = bits(reportId, p, 2);
        return bits < 0 ? 0 : (int) bits;
    }

    /**
     * The signed byte at payload position p.
     *
     * @param reportId 0x10 or 0x12
     * @param p payload position
     * @return -128 to 127; 0 when it lies outside the reports
     * @throws IllegalArgumentException for another report ID
     */
    public int getChar(int reportId, int p) {
        long bits = bits(reportId, p, 1);
        return bits < 0 ? 0 : (byte) bits;
    }

    /**
     * A copy of one report's bytes, its ID byte first.
     *
     * @param reportId 0x10 or 0x12
     * @return the input report length's bytes
     * @throws IllegalArgumentException for another report ID
     */
    public byte[] report(int reportId) {
        byte[] copy = new byte[length];
        System.arraycopy(reports, second(reportId) ? length : 0, copy, 0, length);
        return copy;
    }

    private static boolean second(int reportId) {
        if (reportId == FIRST_REPORT) return false;
        if (reportId == SECOND_REPORT) return true;
        throw new IllegalArgumentException("not a value report: 0x" + Integer.toHexString(reportId)
                + " (0x10 or 0x12)");
    }

    /** The width bytes at p as a little-endian number, or -1 when any lies outside the reports. */
    private long bits(int reportId, int p, int width) {
        long first = 1L + p + (second(reportId) ? length : 0);
        if (first < 0 || first + width > 2L * length) return -1;
        int at = (int) first;
        long word = 0;
        for (int i = 0; i < width; i++) word |= (reports[at + i] & 0xFFL) << (8 * i);
        return word;
    }
}
