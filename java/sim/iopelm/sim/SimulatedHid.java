package iopelm.sim;

/**
 * Control of the simulated HID platform that the test build of {@code iopelm} is linked with.
 * It exists only in that build; the shipped library has none of these natives.
 */
public final class SimulatedHid {
    static {
        System.loadLibrary("iopelm");
    }

    private SimulatedHid() {}

    /** No devices, no injected failures, an empty call record. */
    public static native void reset();

    /**
     * Makes a device present, enumerated after those already present.
     *
     * @param path its device path, or null for one made up from its number
     * @return its number, for the other methods
     */
    public static native int plug(String path, int vendorId, int productId, int inputReportLength,
            int outputReportLength);

    /** The device goes away; calls on its open handles fail from now on. */
    public static native void unplug(int device);

    /** The payload (bytes after the report ID) the device answers for an input report. */
    public static native void setInputReport(int device, int reportId, byte[] payload);

    /** The (skip + 1)-th next call of the named platform operation fails with the error code. */
    public static native void failNext(String operation, int error, int skip);

    /** Whether platform calls are recorded (on after reset); long runs turn it off. */
    public static native void setRecording(boolean on);

    /** Every platform call the library made since the last reset, one line each. */
    public static native String[] trace();

    /** Flushes the C standard output, which the library itself never does. */
    public static native void flushNativeOutput();

    /** Handles opened and not yet closed. */
    public static native int openHandles();
}
