// SPDX-License-Identifier: Apache-2.0
package sys;

import java.io.File;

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
 * {@code System.out}), such as {@code "Device detected."} or {@code "write ok 64 bytes"}. Each
 * call flushes its lines before it returns, so they reach the output whole and at once, in the
 * order of the calls, and are never cut by the program's own {@code System.out} lines.
 *
 * <p>No method throws, and no argument or call order can crash the VM: before {@link #init()} has
 * run, every method returns its failure value ({@code false}, 0 or 0.0) and prints nothing.
 *
 * <p>You may copy this declaration into your own program; it must keep the package {@code sys},
 * the class name and the method names. The natives also work if you declare them as instance
 * methods, and {@code getValueChar} may be declared to return {@code byte} instead of
 * {@code int}: the native side returns the sign-extended byte either way. The selector of the two
 * commands is declared {@code int}; only its low 8 bits are sent. Keep the static initialiser, its
 * nested loader and the class {@code sys.JarLibrary} beside it (all in {@code iopelm-sources.jar}),
 * so that the copy loads the library as this class does.
 *
 * <p>Loading, in this order: when {@code iopelm-sim.jar} is on the class path or the module path,
 * its simulated device is bound instead of any real library. Otherwise, with
 * {@code -Diopelm.library.path=DIR}, the library in DIR and no other (DIR must be absolute). Otherwise the copy that this
 * jar holds for the platform ({@code win32-x86/iopelm.dll}, {@code win32-x86-64/iopelm.dll},
 * {@code linux-x86-64/libiopelm.so}, ...). On Linux, without {@code -Diopelm.tmpdir}, it is kept
 * in the per-user cache directory ({@code $XDG_CACHE_HOME/iopelm} or {@code ~/.cache/iopelm}),
 * named by its CRC-32 ({@code libiopelm-89abcdef.so}) and loaded from there by every later start
 * whose jar holds the same bytes, once checked to be yours, writable by nobody else and of the
 * entry's size and CRC-32; the cache folder must be yours alone. Otherwise the copy goes into a
 * fresh directory that only its owner may enter, under {@code -Diopelm.tmpdir=DIR} or else
 * {@code java.io.tmpdir}; when the latter fails the checks, is not writable or will not map code,
 * once more under the per-user cache directory ({@code %LOCALAPPDATA%\iopelm} on Windows). A
 * folder is used only when no other user can swap what is in it: on its real path,
 * every folder yours or root's and writable by nobody else unless sticky, the folder itself yours
 * or root's and sticky (on Windows, a {@code -Diopelm.tmpdir} yours by its ACL), checked on its
 * path as given, each link on it yours or root's in such a folder, and never on a FUSE file
 * system. When the jar holds a library for the platform, nothing else is ever loaded in its place;
 * only a jar without one (the declaration used on its own) tries
 * {@code System.loadLibrary("iopelm")}.
 * When nothing can be loaded, the class fails to initialise with one {@link UnsatisfiedLinkError}
 * that names what was tried and why; when the JVM denies native access
 * ({@code --illegal-native-access=deny}), at the first attempt, with the flag that allows it.
 *
 * <p>Each class loader that loads this class loads a copy of the library of its own, with its own
 * lock and device object: the one-at-a-time rule above holds within a class loader, and two class
 * loaders can both open the device. When a class loader is collected, its copy is unloaded and
 * closes the device it had open.
 */
public final class PelmDevice {
    static {
        Loader.load();
    }

    private PelmDevice() {}

    /**
     * Finds the native library: the simulator when {@code iopelm-sim.jar} is present, else the
     * library in {@code -Diopelm.library.path}, else this jar's copy for the platform (copied out
     * by {@code JarLibrary}), or, only when the jar holds none for the platform, {@code iopelm} on
     * {@code java.library.path}. A class of its
     * own, so that its parts can be called without loading anything.
     */
    static final class Loader {
        static final String SIMULATOR_CLASS = "iopelm.sim.SimulatedHid";
        static final String LIBRARY_PATH_PROPERTY = "iopelm.library.path";

        private Loader() {}

        static void load() {
            String chosen = System.getProperty(LIBRARY_PATH_PROPERTY);
            if (simulatorPresent()) {
                try {
                    Class.forName(SIMULATOR_CLASS, true, PelmDevice.class.getClassLoader());
                    return;
                } catch (ClassNotFoundException e) {
                    throw new UnsatisfiedLinkError("/" + JarLibrary.SIMULATOR_MARKER + " is on the class path but "
                            + SIMULATOR_CLASS + " is not");
                }
            }
            String fileName = System.mapLibraryName(JarLibrary.NAME);
            if (chosen != null && !chosen.isEmpty()) {
                // Named on purpose, so it is the only library wanted: no silent fallback. A relative
                // folder would be the working directory's, which may be anybody's.
                if (!new File(chosen).isAbsolute()) {
                    throw new UnsatisfiedLinkError("cannot load " + JarLibrary.NAME + ": -D" + LIBRARY_PATH_PROPERTY
                            + "=" + chosen + ": not an absolute path (a relative one is looked up in the working"
                            + " directory)");
                }
                try {
                    System.load(new File(chosen, fileName).getAbsolutePath());
                    return;
                } catch (UnsatisfiedLinkError | RuntimeException e) {
                    refusedNativeAccess(e);
                    throw new UnsatisfiedLinkError("cannot load " + JarLibrary.NAME + ": -D" + LIBRARY_PATH_PROPERTY
                            + "=" + chosen + ": " + e.getMessage());
                }
            }
            String kept = JarLibrary.findKept(PelmDevice.class, "/");
            if (kept != null) {
                try {
                    System.load(kept);
                    return;
                } catch (UnsatisfiedLinkError | RuntimeException e) {
                    refusedNativeAccess(e);
                    // Another class loader's, or changed meanwhile: the full way takes a copy of its own.
                }
            }
            String osName = System.getProperty("os.name");
            String dataModel = System.getProperty("sun.arch.data.model");
            JarLibrary.Native library = JarLibrary.library(PelmDevice.class, "/");
            if (library.url != null) {
                String fromJar;
                try {
                    fromJar = library.load();
                } catch (JarLibrary.NativeAccessDenied e) {
                    throw new UnsatisfiedLinkError("cannot load " + JarLibrary.NAME + ": " + e.getMessage());
                } catch (RuntimeException e) {
                    fromJar = "the jar's copy did not load: " + e;
                }
                if (fromJar == null) return;
                // The jar's library is the one wanted: an iopelm elsewhere on the search path, which
                // may hold the working directory, could be anybody's.
                throw new UnsatisfiedLinkError(message(fromJar, null, osName, dataModel));
            }
            String notInJar = "no " + JarLibrary.NAME + " for " + library.osName + "/" + library.osArch + " in this jar"
                    + library.missing();
            String onPath;
            try {
                System.loadLibrary(JarLibrary.NAME);
                return;
            } catch (UnsatisfiedLinkError | RuntimeException e) {
                refusedNativeAccess(e);
                if (e instanceof RuntimeException) throw (RuntimeException) e;
                onPath = e.getMessage();
            }
            throw new UnsatisfiedLinkError(message(notInJar, onPath, osName, dataModel));
        }

        /**
         * Throws the one error that names the flag when the JVM refused native access (Java 24 and
         * later with --illegal-native-access=deny): no other place to load from would do better.
         */
        static void refusedNativeAccess(Throwable e) {
            if (JarLibrary.refusesNativeAccess(e)) {
                throw new UnsatisfiedLinkError("cannot load " + JarLibrary.NAME + ": " + JarLibrary.deniedMessage(
                        e.getMessage(), JarLibrary.moduleName(Loader.class)));
            }
        }

        /**
         * Through the class loader, which sees the marker in another module too (a class's own
         * getResource looks only in its module).
         */
        static boolean simulatorPresent() {
            ClassLoader classes = PelmDevice.class.getClassLoader();
            return (classes == null ? ClassLoader.getSystemResource(JarLibrary.SIMULATOR_MARKER)
                    : classes.getResource(JarLibrary.SIMULATOR_MARKER)) != null;
        }

        /**
         * What was tried, for the one error that says the library could not be had; onPath null when
         * the search path was not tried.
         */
        static String message(String fromJar, String onPath, String osName, String dataModel) {
            String text = "cannot load " + JarLibrary.NAME + ": " + fromJar + (onPath == null ? "" : "; " + onPath);
            if (JarLibrary.isWindows(osName)) {
                text += "; a 32-bit JVM needs win32-x86/iopelm.dll, a 64-bit JVM win32-x86-64/iopelm.dll"
                        + " (this JVM: sun.arch.data.model=" + dataModel + ")";
            }
            return text;
        }
    }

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
     * code.
     *
     * <p>A failed read is published like a successful one. A report that arrived holds its new
     * bytes; one that did not holds what the failed request left in its half of the buffer: the
     * bytes it held before (those of an earlier read, or zeros after {@link #init()}) when the
     * request wrote nothing, and on Linux, where a report that comes short fails, the bytes of it
     * that came. The {@code getValue} methods return those bytes whatever this method returned.
     * Without a connection (after an {@code init()} that returned false) there are no reports, and
     * every {@code getValue} method returns 0.
     *
     * @return whether both reports arrived
     */
    public static native boolean readValues();

    /**
     * The float at payload positions p to p+3 of report 0x10 (little-endian), truncated toward zero.
     * NaN and values outside the int range give {@link Integer#MIN_VALUE}.
     *
     * <p>Like every {@code getValue} method it reads what the last {@link #readValues()} left,
     * whether that read succeeded or failed (a report that did not arrive leaves in its half what
     * the failed request left there, see {@link #readValues()}), counts positions from the byte
     * after the report ID, and returns 0 for a position whose bytes lie outside the two reports.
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
     * The unsigned 16-bit integer at payload positions p and p+1 of report 0x10 (little-endian),
     * as the last {@link #readValues()} left it, failed or not (see {@link #getValueInt(int)}).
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
     * The IEEE-754 single at payload positions p to p+3 of report 0x10 (little-endian), as the
     * last {@link #readValues()} left it, failed or not (see {@link #getValueInt(int)}).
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
     * The signed byte at payload position p of report 0x10, as the last {@link #readValues()}
     * left it, failed or not (see {@link #getValueInt(int)}).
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
