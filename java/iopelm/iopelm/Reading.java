// SPDX-License-Identifier: Apache-2.0
package iopelm;

/**
 * Both value reports of one {@link Instrument#read()}, as an immutable copy, decoded in Java by
 * the same rules as {@code sys.PelmDevice}'s accessors: for the same bytes each getter returns
 * what the matching accessor returns ({@code getFloat(0x10, p)} what {@code getValueFloat(p)}
 * does, {@code getFloat(0x12, p)} what {@code getValueFloat(p, x)} does, and so on).
 *
 * <p>Positions count from the byte after the report ID. The two reports lie one after the other,
 * so a position past the end of report 0x10 reads on into report 0x12, as the accessors do; a
 * position whose bytes would lie outside the two reports gives 0.
 */
public final class Reading {
    /** The ID of the first value report. */
    public static final int FIRST_REPORT = 0x10;
    /** The ID of the second value report. */
    public static final int SECOND_REPORT = 0x12;

    private final byte[] reports;
    private final int length;

    Reading(byte[] reports, int length) {
        this.reports = reports;
        this.length = length;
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
