package sys;

/**
 * The native methods of the {@code iopelm} library, which drives one USB HID measurement device
 * (vendor id 0x10C4, product id 0x81B8).
 *
 * <p>Call {@link #init()} first. The library keeps one device object for the whole process and
 * every method works on it, so the methods are static.
 *
 * <p>Any number of threads may call any of the methods at once, in any state: before
 * {@link #init()}, connected, unplugged, or while another thread's {@code init} reconnects. The
 * methods that reach the device ({@code init}, both commands, {@code readValues}, and each of
 * {@code wink}'s two commands) run one at a time, so each sees one connection whole, and the lines
 * one call prints are never split by another thread's. {@link #wink()} holds nothing during its
 * pauses: other threads read and command meanwhile. The {@code getValue} methods never wait for a
 * transfer; each returns the bytes of one completed {@code readValues} (or of a fresh
 * {@code init}), never a mix of two. Two separate {@code getValue} calls may see two different
 * reads, so a thread that needs several values of one read must keep other threads from reading
 * between its calls.
 *
 * <p>The library writes short diagnostic lines to the process's C standard output (not
 * {@code System.out}), such as {@code "Device detected."} or {@code "write ok 64 bytes"}. They are
 * not flushed by the library, so they may appear late or interleaved with Java's own output.
 *
 * <p>No method throws, and no argument or call order can crash the VM: before {@link #init()} has
 * run, every method returns its failure value ({@code false}, 0 or 0.0) and prints nothing.
 *
 * <p>You may copy this declaration into your own program; it must keep the package {@code sys},
 * the class name and the method names. The natives also work if you declare them as instance
 * methods, and {@code getValueChar} may be declared to return {@code byte} instead of
 * {@code int}: the native side returns the sign-extended byte either way. The selector of the two
 * commands is declared {@code int}; only its low 8 bits are sent.
 */
public final class PelmDevice {
    static {
        System.loadLibrary("iopelm");
    }

    private PelmDevice() {}

    /**
     * Looks for the device among the HID interfaces present now and opens it. Prints
     * {@code "Device detected."} or {@code "device not detected "}. Calling it again releases the
     * earlier connection and looks for the device afresh, for instance after it was plugged in.
     *
     * @return whether the device was found and opened
     */
    public static native boolean init();

    /**
     * Sends a configuration command: output report 0x53 ('S'), the selector, then the value's four
     * IEEE-754 bytes most significant first. Prints {@code "write ok N bytes"} or
     * {@code "write false"}; prints nothing when the device is not connected.
     *
     * @param selector the setting; only its low 8 bits are sent
     * @param value the new value
     * @return whether the report was written
     */
    public static native boolean write_config(int selector, float value);

    /**
     * Sends a calibration command: output report 0x52 ('R'), laid out as in
     * {@link #write_config(int, float)}. Prints {@code "write calibration N bytes"} or
     * {@code "write calibration false"}; nothing when the device is not connected.
     *
     * @param selector the setting; only its low 8 bits are sent
     * @param value the calibration value
     * @return whether the report was written
     */
    public static native boolean write_calibration(int selector, float value);

    /**
     * Fetches the device's two value reports, input reports 0x10 and 0x12, into the library's
     * receive buffer, where the {@code getValue} methods read them. Both are always requested.
     * Prints {@code "read |part 1|part 2.  success"} when both arrive, otherwise
     * {@code "read (N of L). Fails, last err=E"}, where N counts the bytes that did arrive in whole
     * reports (0, or L when one of the two did), L is the report length and E the system's error
     * code. A report that did not arrive leaves its half of the buffer as it was.
     *
     * @return whether both reports arrived
     */
    public static native boolean readValues();

    /**
     * The float at payload positions p to p+3 of report 0x10 (little-endian), truncated toward zero.
     * NaN and values outside the int range give {@link Integer#MIN_VALUE}.
     *
     * <p>Like every {@code getValue} method it reads what the last {@link #readValues()} left,
     * counts positions from the byte after the report ID, and returns 0 for a position whose bytes
     * lie outside the two reports.
     *
     * @param p payload position in report 0x10
     * @return the truncated value
     */
    public static native int getValueInt(int p);

    /**
     * As {@link #getValueInt(int)}, from report 0x12.
     *
     * @param p payload position in report 0x12
     * @param unused plays no part in the result
     * @return the truncated value
     */
    public static native int getValueInt(int p, int unused);

    /**
     * The unsigned 16-bit integer at payload positions p and p+1 of report 0x10 (little-endian).
     *
     * @param p payload position in report 0x10
     * @return 0 to 65535
     */
    public static native int getValueUInt(int p);

    /**
     * As {@link #getValueUInt(int)}, from report 0x12.
     *
     * @param p payload position in report 0x12
     * @param unused plays no part in the result
     * @return 0 to 65535
     */
    public static native int getValueUInt(int p, int unused);

    /**
     * The IEEE-754 single at payload positions p to p+3 of report 0x10 (little-endian).
     *
     * @param p payload position in report 0x10
     * @return the value, 0.0 for a position outside the reports
     */
    public static native float getValueFloat(int p);

    /**
     * As {@link #getValueFloat(int)}, from report 0x12.
     *
     * @param p payload position in report 0x12
     * @param unused plays no part in the result
     * @return the value
     */
    public static native float getValueFloat(int p, int unused);

    /**
     * The signed byte at payload position p of report 0x10.
     *
     * @param p payload position in report 0x10
     * @return -128 to 127
     */
    public static native int getValueChar(int p);

    /**
     * As {@link #getValueChar(int)}, from report 0x12.
     *
     * @param p payload position in report 0x12
     * @param unused plays no part in the result
     * @return -128 to 127
     */
    public static native int getValueChar(int p, int unused);

    /**
     * Makes the device wink: sends configuration commands with selector 12 and then 11, both with
     * value 0.0, pausing 500 ms after each. Blocks for about a second, whatever the state.
     */
    public static native void wink();
}
