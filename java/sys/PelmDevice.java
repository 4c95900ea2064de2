package sys;

import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.nio.file.DirectoryIteratorException;
import java.nio.file.DirectoryStream;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Locale;
import java.util.regex.Pattern;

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
 * commands is declared {@code int}; only its low 8 bits are sent. Keep the static initialiser and
 * its nested loader, so that the copy loads the library as this class does.
 *
 * <p>Loading: {@code System.loadLibrary("iopelm")} first, so a library on
 * {@code java.library.path} wins; otherwise the copy that this jar holds for the platform
 * ({@code win32-x86/iopelm.dll}, {@code win32-x86-64/iopelm.dll}, {@code linux-x86-64/libiopelm.so},
 * ...), copied into a fresh private directory under {@code java.io.tmpdir}. When
 * {@code iopelm-sim.jar} is on the class path, its simulated device is bound instead of either.
 * When nothing can be loaded, the class fails to initialise with one {@link UnsatisfiedLinkError}
 * that names what was tried.
 */
public final class PelmDevice {
    static {
        Loader.load();
    }

    private PelmDevice() {}

    /**
     * Finds the native library: the simulator when {@code iopelm-sim.jar} is on the class path,
     * else {@code iopelm} on {@code java.library.path}, else this jar's copy for the platform.
     * A class of its own, so that its parts can be called without loading anything.
     */
    static final class Loader {
        static final String NAME = "iopelm";
        /** Present only in iopelm-sim.jar: its class SimulatedHid then loads the library. */
        static final String SIMULATOR_MARKER = "/iopelm-sim/iopelm-sim.properties";
        static final String SIMULATOR_CLASS = "iopelm.sim.SimulatedHid";
        static final String DIRECTORY_PREFIX = "iopelm-";
        static final String MARKER_SUFFIX = ".lock";

        private Loader() {}

        static void load() {
            ClassLoader classes = PelmDevice.class.getClassLoader();
            if (PelmDevice.class.getResource(SIMULATOR_MARKER) != null) {
                try {
                    Class.forName(SIMULATOR_CLASS, true, classes);
                    return;
                } catch (ClassNotFoundException e) {
                    throw new UnsatisfiedLinkError(SIMULATOR_MARKER + " is on the class path but "
                            + SIMULATOR_CLASS + " is not");
                }
            }
            String onPath;
            try {
                System.loadLibrary(NAME);
                return;
            } catch (UnsatisfiedLinkError e) {
                onPath = e.getMessage();
            }
            String osName = System.getProperty("os.name");
            String osArch = System.getProperty("os.arch");
            String dataModel = System.getProperty("sun.arch.data.model");
            String folder = folder(osName, osArch, dataModel);
            String resource = folder == null ? null : "/" + folder + "/" + System.mapLibraryName(NAME);
            URL url = resource == null ? null : PelmDevice.class.getResource(resource);
            String fromJar;
            if (url == null) {
                fromJar = "no " + NAME + " for " + osName + "/" + osArch + " in this jar"
                        + (resource == null ? "" : " (no " + resource + ")");
            } else {
                try {
                    loadCopy(url, Paths.get(System.getProperty("java.io.tmpdir")), System.mapLibraryName(NAME));
                    return;
                } catch (IOException | UnsatisfiedLinkError e) {
                    fromJar = "the jar's " + resource + " did not load: " + e.getMessage();
                }
            }
            throw new UnsatisfiedLinkError(message(onPath, fromJar, osName, dataModel));
        }

        /**
         * The jar folder (JNA's names) of the library for a platform, or null when none is built
         * for it. The data model decides between the two Windows builds: a 32-bit JVM on 64-bit
         * Windows can only load the 32-bit DLL.
         */
        static String folder(String osName, String osArch, String dataModel) {
            if (osName == null || osArch == null) return null;
            String arch = osArch.toLowerCase(Locale.ROOT);
            boolean x86 = arch.equals("x86") || arch.matches("i[3-6]86");
            boolean x86_64 = arch.equals("amd64") || arch.equals("x86_64");
            if (osName.startsWith("Windows")) {
                if (!x86 && !x86_64) return null;
                if ("32".equals(dataModel)) return "win32-x86";
                if ("64".equals(dataModel)) return "win32-x86-64";
                return x86 ? "win32-x86" : "win32-x86-64";
            }
            if (osName.equals("Linux")) {
                if (x86_64) return "linux-x86-64";
                if (x86) return "linux-x86";
                if (arch.equals("aarch64") || arch.equals("arm64")) return "linux-aarch64";
                if (arch.equals("arm") || arch.startsWith("armv")) return "linux-arm";
            }
            return null;
        }

        /** What was tried, for the one error that says the library could not be had. */
        static String message(String onPath, String fromJar, String osName, String dataModel) {
            String text = "cannot load " + NAME + ": " + onPath + "; " + fromJar;
            if (osName != null && osName.startsWith("Windows")) {
                text += "; a 32-bit JVM needs win32-x86/iopelm.dll, a 64-bit JVM win32-x86-64/iopelm.dll"
                        + " (this JVM: sun.arch.data.model=" + dataModel + ")";
            }
            return text;
        }

        /**
         * Copies the library into a fresh private directory and loads it from there. Where the
         * system lets a loaded library be deleted (not Windows) nothing is left behind.
         */
        static void loadCopy(URL url, Path temp, String fileName) throws IOException {
            removeLeftovers(temp, fileName);
            Path marker = Files.createTempFile(temp, DIRECTORY_PREFIX, MARKER_SUFFIX);
            marker.toFile().deleteOnExit();
            Path directory = privateDirectory(marker);
            Path library = directory.resolve(fileName);
            try (InputStream in = url.openStream()) {
                Files.copy(in, library);
            }
            directory.toFile().deleteOnExit();
            library.toFile().deleteOnExit();
            System.load(library.toAbsolutePath().toString());
            if (library.toFile().delete() && directory.toFile().delete()) {
                Files.deleteIfExists(marker);
            }
        }

        /**
         * The directory named by a marker that createTempFile made with a random name. The
         * marker exists first and lives as long as its JVM, so a directory without its marker
         * belongs to a run that has ended. Only the owner may enter it.
         */
        static Path privateDirectory(Path marker) throws IOException {
            String name = marker.getFileName().toString();
            Path directory = marker.resolveSibling(name.substring(0, name.length() - MARKER_SUFFIX.length()));
            if (marker.getFileSystem().supportedFileAttributeViews().contains("posix")) {
                return Files.createDirectory(directory,
                        PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
            }
            // Elsewhere (Windows) the temporary folder is the user's own.
            return Files.createDirectory(directory);
        }

        /**
         * Removes the directories of earlier runs that could not delete their loaded copy: only
         * names that createTempFile could have made, and in them only the library.
         */
        static void removeLeftovers(Path temp, String fileName) {
            DirectoryStream.Filter<Path> ours = entry -> entry.getFileName().toString().matches(
                    Pattern.quote(DIRECTORY_PREFIX) + "[0-9]+") && Files.isDirectory(entry, LinkOption.NOFOLLOW_LINKS);
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(temp, ours)) {
                for (Path entry : entries) {
                    if (Files.exists(entry.resolveSibling(entry.getFileName() + MARKER_SUFFIX))) continue;
                    try {
                        Files.deleteIfExists(entry.resolve(fileName));
                        Files.deleteIfExists(entry);
                    } catch (IOException e) {
                        // Still loaded by a running JVM, or not ours: left for later.
                    }
                }
            } catch (IOException | DirectoryIteratorException e) {
                // An unreadable temporary folder: the copy below will say what is wrong.
            }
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
