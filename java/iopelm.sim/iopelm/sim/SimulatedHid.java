// SPDX-License-Identifier: Apache-2.0
package iopelm.sim;

import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.net.URISyntaxException;
import java.net.URL;
import java.nio.file.FileSystemNotFoundException;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;

/**
 * A simulated device for testing programs that use {@code sys.PelmDevice} without the device.
 *
 * <p>{@code iopelm-sim.jar} holds this class and a build of {@code iopelm} whose device code is the
 * real one, running over a simulated HID platform instead of the system's. With the jar on the
 * class path or the module path (module {@code iopelm.sim}), {@code sys.PelmDevice} binds to that
 * build and never to a real library, whatever {@code java.library.path} holds, and one line on
 * standard error says so. The simulated world starts empty: no device is present until
 * {@link #plug} makes one.
 *
 * <p>A typical test calls {@link #reset()}, plugs a device, sets its two value reports, runs the
 * code under test, and then asserts on what that code returned and on the output reports the
 * device received ({@link #outputReports()}). Platform calls never block unless a test makes a
 * device slow ({@link #setAnswerDelay}): the pauses of {@code wink()} are recorded in the
 * {@link #trace()} as {@code Sleep(500)}, not slept.
 *
 * <p>The jar holds the simulator build for {@code win32-x86}, {@code win32-x86-64},
 * {@code linux-x86-64}, {@code linux-aarch64} and {@code linux-arm}, and loads the one of this JVM
 * as {@code sys.PelmDevice}'s loader loads the real library from {@code iopelm.jar}: the same
 * folder rule, and a copy in a fresh directory that only its owner may enter, under
 * {@code -Diopelm.tmpdir} or {@code java.io.tmpdir}, else the per-user cache directory.
 *
 * <p>The library's own lines ({@code "Device detected."}, ...) go to {@code System.out} at the end
 * of each call, exactly as the real library prints them on the C standard output and in the same
 * order, so that a test runner (JUnit, Surefire, Gradle) files them with the test that caused
 * them; {@link #output()} returns them for assertions. Failures carry the codes of the platform
 * the JVM runs on, as the real library reports them there: on Linux {@code errno} values (19,
 * ENODEV, for a read on a device that was unplugged; 9, EBADF, for a read after an {@code init()}
 * that found nothing; 71, EPROTO, for a short answer, see {@link #setAnswerLength}), on Windows
 * Windows error codes (1167, 6 and 31); a failure made with {@link #failNext} carries the code
 * given.
 *
 * <p>Threads: as with {@code sys.PelmDevice}, any number of threads may call at once, these
 * methods as well as the declaration's; the simulated world has a lock of its own (re-entrant),
 * so each of these methods sees and changes it whole. A device unplugged by one thread while
 * another reads makes that read fail as an unplugged device's would. The world is one per process,
 * so tests that each set it up must not run at the same time: under JUnit 5's parallel mode, give
 * every test class that uses it {@code @ResourceLock(SimulatedHid.LOCK)}.
 *
 * <p>A program with its own copy of {@code sys.PelmDevice} gets the simulator too: a copy of the
 * whole reference declaration finds it by itself; a copy whose static initialiser only calls
 * {@code System.loadLibrary("iopelm")} must touch this class first (call {@link #reset()} before
 * the first use of {@code sys.PelmDevice}), and still needs a library by that name on
 * {@code java.library.path} to initialise; its natives are bound to the simulator either way.
 */
public final class SimulatedHid {
    private static final String DECLARATION = "sys.PelmDevice";
    private static final String INSTRUMENTS = "iopelm.Instrument";

    /**
     * The name of the one simulated world as a resource for JUnit 5's
     * {@code @ResourceLock(SimulatedHid.LOCK)}: test classes that carry it never run at the same
     * time as each other, however many threads JUnit's parallel mode has.
     */
    public static final String LOCK = "iopelm.sim.SimulatedHid";

    static {
        if (SimulatedHid.class.getResource("/" + JarLibrary.SIMULATOR_MARKER) != null) {
            loadSimulator();
        } else {
            loadBesideDeclaration();
        }
    }

    private SimulatedHid() {}

    /**
     * From the jar: the library of this JVM's platform folder is copied out and loaded as
     * {@code sys.PelmDevice}'s loader does it, by the same code ({@code JarLibrary}).
     */
    private static void loadSimulator() {
        JarLibrary.Native library = JarLibrary.library(SimulatedHid.class, "/" + JarLibrary.SIMULATOR_FOLDER + "/");
        String jar = whereFrom();
        if (library.url == null) {
            throw new UnsatisfiedLinkError("iopelm-sim: " + jar + " holds no simulated device library for "
                    + library.osName + "/" + library.osArch + library.missing());
        }
        String failed;
        try {
            failed = library.load();
        } catch (JarLibrary.NativeAccessDenied e) {
            throw new UnsatisfiedLinkError("iopelm-sim: " + jar + ": " + e.getMessage());
        }
        if (failed != null) throw new UnsatisfiedLinkError("iopelm-sim: " + jar + ": " + failed);
        System.err.println("iopelm: the simulated device library from " + jar
                + " is in use; no real device is driven");
        bindDeclaration();
    }

    /** The jar this class came from, as a path where it has one. */
    private static String whereFrom() {
        URL location = SimulatedHid.class.getProtectionDomain().getCodeSource().getLocation();
        try {
            return Paths.get(location.toURI()).toString();
        } catch (URISyntaxException | IllegalArgumentException | FileSystemNotFoundException e) {
            return String.valueOf(location);
        }
    }

    /**
     * Binds the natives of the declaration, and of {@code iopelm.Instrument} where this class
     * loader sees it, here, whichever library their own initialisers load.
     */
    private static void bindDeclaration() {
        for (String name : new String[] {DECLARATION, INSTRUMENTS}) {
            Class<?> declaration;
            try {
                declaration = Class.forName(name, false, SimulatedHid.class.getClassLoader());
            } catch (ClassNotFoundException e) {
                continue;
            }
            List<String> names = new ArrayList<>();
            List<String> descriptors = new ArrayList<>();
            for (Method method : declaration.getDeclaredMethods()) {
                if (!Modifier.isNative(method.getModifiers())) continue;
                names.add(method.getName());
                descriptors.add(descriptor(method));
            }
            bindNatives(declaration, names.toArray(new String[0]), descriptors.toArray(new String[0]));
        }
    }

    private static String descriptor(Method method) {
        StringBuilder text = new StringBuilder("(");
        for (Class<?> parameter : method.getParameterTypes()) text.append(code(parameter));
        return text.append(')').append(code(method.getReturnType())).toString();
    }

    /** A type as the JVM's method descriptors write it. */
    private static String code(Class<?> type) {
        if (type == int.class) return "I";
        if (type == byte.class) return "B";
        if (type == float.class) return "F";
        if (type == boolean.class) return "Z";
        if (type == long.class) return "J";
        if (type == void.class) return "V";
        if (type.isArray()) return type.getName().replace('.', '/');
        return "L" + type.getName().replace('.', '/') + ";";
    }

    /**
     * In a build tree the simulator's natives live in the library that the declaration loads
     * (the simulator build on {@code java.library.path}, or a jar's copy).
     */
    private static void loadBesideDeclaration() {
        try {
            Class.forName(DECLARATION, true, SimulatedHid.class.getClassLoader());
        } catch (ClassNotFoundException e) {
            System.loadLibrary("iopelm");
        }
    }

    private static native void bindNatives(Class<?> declaration, String[] names, String[] descriptors);

    /** Back to an empty world: no devices, no injected failures, an empty trace, no open handles. */
    public static native void reset();

    /**
     * Makes a device present, enumerated after those already present; {@code init()} finds the
     * first present one with vendor 0x10C4 and product 0x81B8.
     *
     * @param path its device path, or null for one made up from its number ({@code sim/hidN})
     * @param vendorId the vendor id it reports
     * @param productId the product id it reports
     * @param inputReportLength the length of each input report, report ID byte included (64 for the real device)
     * @param outputReportLength the length of each output report, report ID byte included (64 for the real device)
     * @return its number, for the other methods
     */
    public static native int plug(String path, int vendorId, int productId, int inputReportLength,
            int outputReportLength);

    /**
     * The device goes away: it is no longer found, and every call on a connection to it fails as
     * an unplugged device's would (error 19, ENODEV, on Linux; 1167, ERROR_DEVICE_NOT_CONNECTED,
     * on Windows). Unplugging it again changes nothing.
     *
     * @param device a number from {@link #plug}
     * @throws IllegalArgumentException when {@link #plug} gave no such number since the last {@link #reset()}
     */
    public static native void unplug(int device);

    /**
     * The same device, with the same path and reports, comes back; connections made before the
     * unplug stay dead, and the next {@code init()} finds it again.
     *
     * @param device a number from {@link #plug}
     * @throws IllegalArgumentException when {@link #plug} gave no such number since the last {@link #reset()}
     */
    public static native void replug(int device);

    /**
     * The USB serial number string the device answers from now on ({@code HidD_GetSerialNumberString}
     * on Windows, the kernel's uniq text on Linux), which {@code iopelm.Instrument} lists and the
     * selector {@code serial:} matches; null: the device has none (as after {@link #plug}).
     *
     * @param device the number {@link #plug} returned
     * @param serial the serial number, or null
     * @throws IllegalArgumentException when {@link #plug} gave no such number since the last {@link #reset()}
     */
    public static native void setSerialNumber(int device, String serial);

    /**
     * The port text the system reports for the device from now on (the location information on
     * Windows, the kernel's physical path text on Linux), which the selector {@code port:}
     * matches; null: none (as after {@link #plug}).
     *
     * @param device the number {@link #plug} returned
     * @param port the port text, or null
     * @throws IllegalArgumentException when {@link #plug} gave no such number since the last {@link #reset()}
     */
    public static native void setPort(int device, String port);

    /**
     * The payload (the bytes after the report ID) the device answers for an input report from
     * now on; padded with zeros to the report length. Until set, a payload is all zeros. A device
     * that was unplugged keeps its number: its payload may be set, and it answers with it once
     * {@link #replug replugged}.
     *
     * @param device a number from {@link #plug}
     * @param reportId 0x10 or 0x12, the two value reports
     * @param payload the bytes at payload positions 0, 1, ..., at most the input report length
     *     less one (the ID byte)
     * @throws IllegalArgumentException when {@link #plug} gave no such number since the last
     *     {@link #reset()}, for another report ID, or for a payload longer than the report's
     */
    public static native void setInputReport(int device, int reportId, byte[] payload);

    /**
     * How many bytes, report ID included, the device's answers to an input report carry from now
     * on: fewer than the report length is a short answer, as a broken device or cable gives. Such
     * an answer is written into the library's buffer and the request fails, as hidraw fails it
     * once the kernel has copied in the bytes that arrived: {@code readValues} returns false,
     * prints its usual line with the short-answer error whatever the answer's first byte (71,
     * EPROTO, on Linux; 31, ERROR_GEN_FAILURE, on Windows, which does not tell the length of an
     * answer), and the accessors still show that report as the last good read left it. The report
     * length or more gives whole answers again (the start).
     *
     * @param device a number from {@link #plug}
     * @param reportId 0x10 or 0x12, the two value reports
     * @param bytes the bytes an answer carries, the ID byte included; negative does nothing
     * @throws IllegalArgumentException when {@link #plug} gave no such number since the last
     *     {@link #reset()}, or for another report ID
     */
    public static native void setAnswerLength(int device, int reportId, int bytes);

    /**
     * How long the device takes to answer each value report request from now on, as a slow
     * device or a busy bus makes a transfer last: every {@code HidD_GetInputReport} on a
     * connection to it sleeps that long before it answers (a real sleep, unlike the pauses of
     * {@code wink()}, which are recorded and not slept), so a read of both reports takes twice
     * the delay. The sleep holds none of the simulated world's lock: other devices, other calls
     * on this one and these methods go on meanwhile, so that a test can hold a call inside the
     * device while it closes, unplugs or calls again; a device unplugged during the delay fails
     * the request as an unplugged device's. 0, as after {@link #plug} and {@link #reset()}, is no
     * delay. On Windows the delay is slept in whole milliseconds, rounded up.
     *
     * @param device a number from {@link #plug}
     * @param micros the delay in microseconds, 0 or more
     * @throws IllegalArgumentException when {@link #plug} gave no such number since the last
     *     {@link #reset()}, or for a negative delay
     */
    public static native void setAnswerDelay(int device, int micros);

    /**
     * Makes one call of a platform operation fail: the (skip + 1)-th next call of it. Operations
     * are named as in the {@link #trace()}: {@code CreateFileA} (opening), {@code WriteFile}
     * (commands), {@code HidD_GetInputReport} (each value report), {@code HidD_GetAttributes},
     * {@code HidD_GetPreparsedData}, {@code SetupDiGetClassDevsA}, {@code HidD_GetSerialNumberString}
     * (a serial number), {@code SetupDiGetDeviceRegistryPropertyA} (a port), ... Every operation
     * the library calls may be named except those that report nothing ({@code HidD_GetHidGuid},
     * {@code GetLastError}, {@code SetLastError}, {@code Sleep}); the exception for another name
     * lists them all.
     *
     * @param operation the operation's name
     * @param error the system error code the call fails with (what {@code readValues} prints)
     * @param skip how many calls of it succeed first
     * @throws IllegalArgumentException for a name that is not such an operation's
     */
    public static native void failNext(String operation, int error, int skip);

    /**
     * Whether platform calls are recorded (on after {@link #reset()}); a long run turns it off so
     * that the record cannot grow. {@link #outputReports()} and {@link #trace()} see only what was
     * recorded.
     *
     * @param on record from now on or not
     */
    public static native void setRecording(boolean on);

    /**
     * Every output report a device accepted since the last {@link #reset()}, in order, each as the
     * bytes written (report ID first; 64 bytes for the real device's reports).
     *
     * @return one array per report
     */
    public static native byte[][] outputReports();

    /**
     * Every platform call the library made since the last {@link #reset()}, one line each, such as
     * {@code CreateFileA(sim/hid0, share=3) -> h1}, {@code WriteFile(h1, [53 0c 00 ...], 64) -> 1}
     * or {@code Sleep(500)}.
     *
     * @return the lines, oldest first
     */
    public static native String[] trace();

    /**
     * Flushes the C standard output. The library's lines go to {@code System.out} at the end of
     * each call, so this is needed only for a program's own C output; it does no harm.
     */
    public static native void flushNativeOutput();

    /**
     * The library's lines since the last {@link #reset()}, exactly as printed and in order, such
     * as {@code "device not detected \n"} or {@code "read |part 1|part 2.  success\n"}. Each
     * call's lines also go to {@code System.out} at the end of the call, where a test runner
     * captures them with the test that printed them. Only what was printed while recording (see
     * {@link #setRecording}) is kept.
     *
     * @return the text, empty when nothing was printed
     */
    public static native String output();

    /**
     * Connections opened on simulated devices and not yet closed (a connected device holds two).
     *
     * @return the count of open handles
     */
    public static native int openHandles();
}
