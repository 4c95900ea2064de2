// SPDX-License-Identifier: Apache-2.0
package iopelm;

import java.io.IOException;

/**
 * An instrument's failure, with the system's error code and what kind of failure that code is,
 * so that a program can act on it without reading the message. The message names the device's
 * path, the operation and the code with the system's text, as
 * {@code /dev/hidraw3: input report 0x10 failed: error 19: No such device}.
 *
 * <p>The kinds by code ({@code errno} on Linux, the Windows error code on Windows):
 *
 * <table>
 * <caption>Kinds of failure</caption>
 * <tr><th>kind</th><th>Linux</th><th>Windows</th></tr>
 * <tr><td>{@link Kind#NOT_FOUND}</td><td colspan="2">no instrument matches the selector, or it
 *     went away while it was opened (code 0)</td></tr>
 * <tr><td>{@link Kind#GONE}</td><td>2 ENOENT, 6 ENXIO, 19 ENODEV, 108 ESHUTDOWN</td>
 *     <td>2 FILE_NOT_FOUND, 3 PATH_NOT_FOUND, 55 DEV_NOT_EXIST, 433 NO_SUCH_DEVICE,
 *     1167 DEVICE_NOT_CONNECTED</td></tr>
 * <tr><td>{@link Kind#ACCESS_DENIED}</td><td>1 EPERM, 13 EACCES</td><td>5 ACCESS_DENIED</td></tr>
 * <tr><td>{@link Kind#BUSY}</td><td>11 EAGAIN, 16 EBUSY</td><td>32 SHARING_VIOLATION, 170 BUSY</td></tr>
 * <tr><td>{@link Kind#TIMEOUT}</td><td>110 ETIMEDOUT</td><td>121 SEM_TIMEOUT, 258 WAIT_TIMEOUT,
 *     1460 TIMEOUT</td></tr>
 * <tr><td>{@link Kind#BAD_ANSWER}</td><td>71 EPROTO (a short answer), 74 EBADMSG (another report's
 *     ID, a malformed report descriptor)</td><td>13 INVALID_DATA (another report's ID)</td></tr>
 * <tr><td>{@link Kind#OTHER}</td><td colspan="2">any other code, such as 5 EIO or 32 EPIPE on Linux and
 *     31 GEN_FAILURE on Windows, whose cause the system does not tell; and 0 where the device lacks
 *     the report (its length is unknown)</td></tr>
 * </table>
 */
public final class InstrumentException extends IOException {
    private static final long serialVersionUID = 1L;

    /** What kind of failure a code is; see the table above. */
    public enum Kind {
        /** No instrument matches the selector, or none is present. */
        NOT_FOUND,
        /** The device went away: unplugged, or reset by its hub or a sleep. */
        GONE,
        /** This user may not open the device (on Linux: see the udev rule). */
        ACCESS_DENIED,
        /** Another program holds the device, or it cannot answer now. */
        BUSY,
        /** The device did not answer in time. */
        TIMEOUT,
        /** The device answered, but not with the report asked for: short, or another report's. */
        BAD_ANSWER,
        /** Anything else. */
        OTHER
    }

    /** The system's error code, 0 for none. */
    private final int errorCode;
    /** What kind of failure the code is. */
    private final Kind kind;

    /** As the natives make it: the code's kind on this JVM's platform, NOT_FOUND when notFound. */
    InstrumentException(String message, int errorCode, boolean notFound) {
        this(message, errorCode, notFound ? Kind.NOT_FOUND : kindOf(errorCode, isWindows()));
    }

    InstrumentException(String message, int errorCode, Kind kind) {
        super(message);
        this.errorCode = errorCode;
        this.kind = kind;
    }

    /**
     * The system's error code: {@code errno} on Linux, the Windows error code on Windows; 0 when
     * the system gave none (see {@link Kind#NOT_FOUND}).
     *
     * @return the code
     */
    public int errorCode() {
        return errorCode;
    }

    /**
     * What kind of failure this is.
     *
     * @return the kind, never null
     */
    public Kind kind() {
        return kind;
    }

    private static boolean isWindows() {
        String os = System.getProperty("os.name");
        return os != null && os.startsWith("Windows");
    }

    /** The kind of a system error code, Windows' or Linux's. */
    static Kind kindOf(int code, boolean windows) {
        if (windows) {
            switch (code) {
                case 2: case 3: case 55: case 433: case 1167:
                    return Kind.GONE;
                case 5:
                    return Kind.ACCESS_DENIED;
                case 32: case 170:
                    return Kind.BUSY;
                case 121: case 258: case 1460:
                    return Kind.TIMEOUT;
                case 13:
                    return Kind.BAD_ANSWER;
                default:
                    return Kind.OTHER;
            }
        }
        switch (code) {
            case 2: case 6: case 19: case 108:
                return Kind.GONE;
            case 1: case 13:
                return Kind.ACCESS_DENIED;
            case 11: case 16:
                return Kind.BUSY;
            case 110:
                return Kind.TIMEOUT;
            case 71: case 74:
                return Kind.BAD_ANSWER;
            default:
                return Kind.OTHER;
        }
    }
}
