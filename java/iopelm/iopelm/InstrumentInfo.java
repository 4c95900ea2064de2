// SPDX-License-Identifier: Apache-2.0
package iopelm;

/**
 * One instrument present on this machine, as {@link Instrument#list()} finds it: learnt through
 * the system's device listing, without reading from or writing to the device.
 *
 * <p>Two infos are equal when all five of their parts are: the same interface with the same
 * serial number, port and report lengths. An instrument unplugged and plugged into the same port
 * usually comes back equal on Windows; on Linux it may get another {@code /dev/hidrawN}.
 */
public final class InstrumentInfo {
    private final String path;
    private final String serialNumber;
    private final String port;
    private final int inputReportLength;
    private final int outputReportLength;

    InstrumentInfo(String path, String serialNumber, String port, int inputReportLength, int outputReportLength) {
        if (path == null) throw new NullPointerException("path");
        this.path = path;
        this.serialNumber = serialNumber;
        this.port = port;
        this.inputReportLength = inputReportLength;
        this.outputReportLength = outputReportLength;
    }

    /**
     * The device path: {@code /dev/hidrawN} on Linux, the device interface path on Windows. The
     * selector {@code path:} takes it.
     *
     * @return the path, never null
     */
    public String path() {
        return path;
    }

    /**
     * The USB serial number string of the device. The selector {@code serial:} takes it.
     *
     * @return the serial number, or null when the device has none
     */
    public String serialNumber() {
        return serialNumber;
    }

    /**
     * Where the device is plugged in: on Linux the kernel's physical path text (such as
     * {@code usb-0000:00:14.0-2/input0}), on Windows the location information of the device node.
     * The selector {@code port:} takes it.
     *
     * @return the port text, or null when the system tells none
     */
    public String port() {
        return port;
    }

    /**
     * The length of the device's input reports, report ID byte included.
     *
     * @return the length in bytes, 0 when unknown
     */
    public int inputReportLength() {
        return inputReportLength;
    }

    /**
     * The length of the device's output reports, report ID byte included.
     *
     * @return the length in bytes, 0 when unknown
     */
    public int outputReportLength() {
        return outputReportLength;
    }

    @Override
    public boolean equals(Object other) {
        if (this == other) return true;
        if (!(other instanceof InstrumentInfo)) return false;
        InstrumentInfo that = (InstrumentInfo) other;
        return path.equals(that.path) && same(serialNumber, that.serialNumber) && same(port, that.port)
                && inputReportLength == that.inputReportLength && outputReportLength == that.outputReportLength;
    }

    @Override
    public int hashCode() {
        int hash = path.hashCode();
        hash = 31 * hash + (serialNumber == null ? 0 : serialNumber.hashCode());
        hash = 31 * hash + (port == null ? 0 : port.hashCode());
        hash = 31 * hash + inputReportLength;
        return 31 * hash + outputReportLength;
    }

    /** Such as {@code /dev/hidraw3 (serial ABC123, port usb-0000:00:14.0-2/input0)}. */
    @Override
    public String toString() {
        return path + " (serial " + (serialNumber == null ? "none" : serialNumber) + ", port "
                + (port == null ? "unknown" : port) + ")";
    }

    private static boolean same(String a, String b) {
        return a == null ? b == null : a.equals(b);
    }
}
