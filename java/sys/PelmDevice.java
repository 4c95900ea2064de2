package sys;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.nio.ByteBuffer;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.channels.SeekableByteChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.LinkOption;
import java.nio.file.NoSuchFileException;
import java.nio.file.OpenOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.Arrays;
import java.util.HashSet;
import java.util.Locale;
import java.util.Set;
import java.util.regex.Matcher;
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
 * commands is declared {@code int}; only its low 8 bits are sent. Keep the static initialiser and
 * its nested loader, so that the copy loads the library as this class does.
 *
 * <p>Loading, in this order: when {@code iopelm-sim.jar} is on the class path or the module path,
 * its simulated device is bound instead of any real library. Otherwise, with
 * {@code -Diopelm.library.path=DIR}, the library in DIR and no other. Otherwise the copy that this
 * jar holds for the platform ({@code win32-x86/iopelm.dll}, {@code win32-x86-64/iopelm.dll},
 * {@code linux-x86-64/libiopelm.so}, ...), copied into a fresh directory that only its owner may
 * enter, under {@code -Diopelm.tmpdir=DIR} or else {@code java.io.tmpdir}; when the latter is not
 * writable or will not map code, once more under the per-user cache directory
 * ({@code $XDG_CACHE_HOME/iopelm} or {@code ~/.cache/iopelm}, {@code %LOCALAPPDATA%\iopelm} on
 * Windows). The jar's copy is preferred to whatever the JVM's search path holds; last,
 * {@code System.loadLibrary("iopelm")}. When nothing can be loaded, the class fails to initialise
 * with one {@link UnsatisfiedLinkError} that names what was tried.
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
     * library in {@code -Diopelm.library.path}, else this jar's copy for the platform, else
     * {@code iopelm} on {@code java.library.path}. A class of its own, so that its parts can be
     * called without loading anything.
     */
    static final class Loader {
        static final String NAME = "iopelm";
        /** Present only in iopelm-sim.jar: its class SimulatedHid then loads the library. */
        static final String SIMULATOR_MARKER = "iopelm-sim/iopelm-sim.properties";
        static final String SIMULATOR_CLASS = "iopelm.sim.SimulatedHid";
        static final String LIBRARY_PATH_PROPERTY = "iopelm.library.path";
        static final String TMPDIR_PROPERTY = "iopelm.tmpdir";
        static final String DIRECTORY_PREFIX = "iopelm-";
        static final String LOCK_NAME = "iopelm.lock";
        /** iopelm-PID-RANDOM: the process that made it, then the random part createTempDirectory adds. */
        static final Pattern DIRECTORY_NAME = Pattern.compile(Pattern.quote(DIRECTORY_PREFIX) + "([0-9]+)-[0-9]+");
        /** What a lock file holds once its owner has it locked; an empty one is still being made. */
        private static final byte[] LOCKED = "in use\n".getBytes(StandardCharsets.US_ASCII);

        /**
         * The lock of a copy that stays while it is loaded (Windows): held for the JVM's life, and
         * dropped by the system when the process ends, however it ends.
         */
        private static FileLock held;

        private Loader() {}

        static void load() {
            if (simulatorPresent()) {
                try {
                    Class.forName(SIMULATOR_CLASS, true, PelmDevice.class.getClassLoader());
                    return;
                } catch (ClassNotFoundException e) {
                    throw new UnsatisfiedLinkError("/" + SIMULATOR_MARKER + " is on the class path but "
                            + SIMULATOR_CLASS + " is not");
                }
            }
            String fileName = System.mapLibraryName(NAME);
            String chosen = System.getProperty(LIBRARY_PATH_PROPERTY);
            if (chosen != null && !chosen.isEmpty()) {
                // Named on purpose, so it is the only library wanted: no silent fallback.
                try {
                    System.load(new File(chosen, fileName).getAbsolutePath());
                    return;
                } catch (UnsatisfiedLinkError | RuntimeException e) {
                    throw new UnsatisfiedLinkError("cannot load " + NAME + ": -D" + LIBRARY_PATH_PROPERTY + "="
                            + chosen + ": " + e.getMessage());
                }
            }
            String osName = System.getProperty("os.name");
            String osArch = System.getProperty("os.arch");
            String dataModel = System.getProperty("sun.arch.data.model");
            String fromJar;
            try {
                fromJar = loadFromJar(osName, osArch, dataModel, fileName);
            } catch (RuntimeException e) {
                fromJar = "the jar's copy did not load: " + e;
            }
            if (fromJar == null) return;
            String onPath;
            try {
                System.loadLibrary(NAME);
                return;
            } catch (UnsatisfiedLinkError e) {
                onPath = e.getMessage();
            }
            throw new UnsatisfiedLinkError(message(fromJar, onPath, osName, dataModel));
        }

        /**
         * Through the class loader, which sees the marker in another module too (a class's own
         * getResource looks only in its module).
         */
        static boolean simulatorPresent() {
            ClassLoader classes = PelmDevice.class.getClassLoader();
            return (classes == null ? ClassLoader.getSystemResource(SIMULATOR_MARKER)
                    : classes.getResource(SIMULATOR_MARKER)) != null;
        }

        /** Loads the jar's copy: null when loaded, else why not. */
        static String loadFromJar(String osName, String osArch, String dataModel, String fileName) {
            String folder = folder(osName, osArch, dataModel);
            String resource = folder == null ? null : "/" + folder + "/" + fileName;
            URL url = resource == null ? null : PelmDevice.class.getResource(resource);
            if (url == null) {
                return "no " + NAME + " for " + osName + "/" + osArch + " in this jar"
                        + (resource == null ? "" : " (no " + resource + ")");
            }
            boolean windows = isWindows(osName);
            String tmpdir = System.getProperty(TMPDIR_PROPERTY);
            String directory = tmpdir != null ? tmpdir : System.getProperty("java.io.tmpdir");
            String failed;
            try {
                loadCopy(url, directory, fileName, windows);
                return null;
            } catch (CopyFailed e) {
                failed = "the jar's " + resource + " did not load: " + e.getMessage();
                if (tmpdir != null || !e.directoryAtFault) return failed;
            }
            String cache = cacheDirectory(osName, System.getenv("XDG_CACHE_HOME"), System.getenv("LOCALAPPDATA"),
                    System.getProperty("user.home"));
            if (cache == null) return failed + "; no per-user cache directory to retry in";
            try {
                makeOwnerOnlyDirectory(cache);
                loadCopy(url, cache, fileName, windows);
                return null;
            } catch (CopyFailed e) {
                return failed + "; retried in " + cache + ": " + e.getMessage();
            }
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
            if (isWindows(osName)) {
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

        static boolean isWindows(String osName) {
            return osName != null && osName.startsWith("Windows");
        }

        /** What was tried, for the one error that says the library could not be had. */
        static String message(String fromJar, String onPath, String osName, String dataModel) {
            String text = "cannot load " + NAME + ": " + fromJar + "; " + onPath;
            if (isWindows(osName)) {
                text += "; a 32-bit JVM needs win32-x86/iopelm.dll, a 64-bit JVM win32-x86-64/iopelm.dll"
                        + " (this JVM: sun.arch.data.model=" + dataModel + ")";
            }
            return text;
        }

        /**
         * The per-user directory tried when the temporary one cannot serve: {@code %LOCALAPPDATA%\iopelm}
         * on Windows, else {@code $XDG_CACHE_HOME/iopelm} or {@code ~/.cache/iopelm}; null when
         * the environment names none.
         */
        static String cacheDirectory(String osName, String xdgCacheHome, String localAppData, String home) {
            if (isWindows(osName)) {
                return localAppData == null || localAppData.isEmpty() ? null : localAppData + "\\" + NAME;
            }
            // A relative XDG_CACHE_HOME is to be ignored, as the XDG rules say.
            if (xdgCacheHome != null && xdgCacheHome.startsWith("/")) return xdgCacheHome + "/" + NAME;
            if (home == null || home.isEmpty() || home.equals("?")) return null;
            return home + "/.cache/" + NAME;
        }

        /** Why a copy could not be loaded; directoryAtFault when another directory may serve. */
        static final class CopyFailed extends Exception {
            private static final long serialVersionUID = 1L;
            final boolean directoryAtFault;

            CopyFailed(String message, boolean directoryAtFault) {
                super(message);
                this.directoryAtFault = directoryAtFault;
            }
        }

        /**
         * Why System.load refused a library just copied into a directory: the system's text, with
         * the likely cause when it is the directory's mount that will not map code.
         */
        static CopyFailed loadFailure(String directory, String error) {
            boolean noexec = error != null
                    && (error.contains("failed to map segment") || error.contains("Operation not permitted"));
            return noexec ? new CopyFailed(directory + " mounted noexec? " + error, true)
                    : new CopyFailed(String.valueOf(error), false);
        }

        static Path pathOf(String directory) throws CopyFailed {
            if (directory == null || directory.isEmpty()) throw new CopyFailed("no directory given", true);
            try {
                return Paths.get(directory);
            } catch (InvalidPathException e) {
                throw new CopyFailed(directory + ": not a path this JVM can use (sun.jnu.encoding="
                        + System.getProperty("sun.jnu.encoding") + "): " + e.getMessage(), true);
            }
        }

        static void makeOwnerOnlyDirectory(String directory) throws CopyFailed {
            Path path = pathOf(directory);
            try {
                if (Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS)) return;
                Path parent = path.toAbsolutePath().getParent();
                if (parent != null) Files.createDirectories(parent);
                if (path.getFileSystem().supportedFileAttributeViews().contains("posix")) {
                    Files.createDirectory(path, PosixFilePermissions.asFileAttribute(
                            PosixFilePermissions.fromString("rwx------")));
                } else {
                    Files.createDirectory(path);
                }
            } catch (FileAlreadyExistsException e) {
                if (!Files.isDirectory(path, LinkOption.NOFOLLOW_LINKS)) {
                    throw new CopyFailed(directory + ": exists and is not a directory", true);
                }
            } catch (IOException | RuntimeException e) {
                throw new CopyFailed("cannot create " + directory + ": " + e, true);
            }
        }

        /**
         * Copies the library into a fresh private directory under {@code directory} and loads it
         * from there. The directory is made in one step under a name nobody can guess, readable
         * by its owner alone; a lock on a file in it marks it as in use. Where the system lets a
         * loaded library be deleted (not Windows) nothing is left behind.
         */
        static void loadCopy(URL url, String directory, String fileName, boolean windows) throws CopyFailed {
            Path base = pathOf(directory);
            if (!Files.isDirectory(base)) throw new CopyFailed(directory + ": no such directory", true);
            boolean posix = base.getFileSystem().supportedFileAttributeViews().contains("posix");
            Path own;
            try {
                String prefix = DIRECTORY_PREFIX + processId() + "-";
                own = posix ? Files.createTempDirectory(base, prefix, PosixFilePermissions.asFileAttribute(
                        PosixFilePermissions.fromString("rwx------")))
                        // Elsewhere (Windows) the temporary folder is the user's own.
                        : Files.createTempDirectory(base, prefix);
            } catch (IOException | RuntimeException e) {
                throw new CopyFailed(directory + " not writable: " + e, true);
            }
            Path lockFile = own.resolve(LOCK_NAME);
            Path library = own.resolve(fileName);
            FileChannel channel = null;
            boolean loaded = false;
            try {
                channel = FileChannel.open(lockFile, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
                // A clean-up elsewhere may hold it for a moment, taking the file for a leftover's.
                FileLock lock = channel.lock();
                channel.write(ByteBuffer.wrap(LOCKED));
                removeLeftovers(base, own.getFileName().toString(), Files.getOwner(own), fileName, windows);
                try (InputStream in = url.openStream()) {
                    Files.copy(in, library);
                }
                try {
                    System.load(library.toAbsolutePath().toString());
                } catch (UnsatisfiedLinkError e) {
                    throw loadFailure(directory, e.getMessage());
                }
                loaded = true;
                if (windows) held = lock;
            } catch (IOException | RuntimeException e) {
                throw new CopyFailed(own + ": " + e, true);
            } finally {
                if (!loaded || !windows) {
                    deleteQuietly(library);
                    deleteQuietly(lockFile);
                    closeQuietly(channel);
                    deleteQuietly(own);
                }
            }
        }

        /** This process's id, which names its directories so that its own clean-up passes them by. */
        static String processId() {
            try {
                return Paths.get("/proc/self").toRealPath().getFileName().toString();
            } catch (IOException | RuntimeException e) {
                // Not Linux: Java 9's ProcessHandle where there is one.
            }
            try {
                Class<?> handle = Class.forName("java.lang.ProcessHandle");
                Object current = handle.getMethod("current").invoke(null);
                return String.valueOf(handle.getMethod("pid").invoke(current));
            } catch (ReflectiveOperationException | RuntimeException e) {
                return "0";
            }
        }

        /**
         * Removes what earlier runs left in {@code base}: only directories of the names this
         * loader makes, owned by {@code owner}, whose lock can be taken (their JVM has ended), and
         * in them only the library and the lock file. Nothing is deleted through a link: where the
         * file system offers it, every step works on the directory opened without following links.
         * Directories of this process are passed by: opening another loader's lock file here
         * would release its lock (POSIX drops a process's locks on any close of the file).
         */
        static void removeLeftovers(Path base, String ownName, UserPrincipal owner, String fileName, boolean windows) {
            String pid = windows ? null : processId();
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(base)) {
                for (Path entry : entries) {
                    String name = entry.getFileName().toString();
                    Matcher matcher = DIRECTORY_NAME.matcher(name);
                    if (!matcher.matches() || name.equals(ownName) || matcher.group(1).equals(pid)) continue;
                    try {
                        if (entries instanceof SecureDirectoryStream) {
                            removeLeftover((SecureDirectoryStream<Path>) entries, entry.getFileName(), owner, fileName);
                        } else {
                            removeLeftoverByWalk(entry, owner, fileName);
                        }
                    } catch (IOException | RuntimeException e) {
                        // Not ours, in use, or changed under us: left alone.
                    }
                }
            } catch (IOException | RuntimeException e) {
                // A folder that cannot be listed: the copy that follows says what is wrong.
            }
        }

        /** One leftover, by name in base: opened without following links, emptied, removed. */
        static void removeLeftover(SecureDirectoryStream<Path> base, Path name, UserPrincipal owner, String fileName)
                throws IOException {
            try (SecureDirectoryStream<Path> leftover = openLeftover(base, name, owner)) {
                if (leftover == null || !emptyLeftover(leftover, fileName)) return;
            }
            // Fails on anything but an empty directory, such as a link put in its place.
            base.deleteDirectory(name);
        }

        /** The directory base/name, or null unless it is a directory (not a link) of this owner. */
        static SecureDirectoryStream<Path> openLeftover(SecureDirectoryStream<Path> base, Path name, UserPrincipal owner)
                throws IOException {
            SecureDirectoryStream<Path> leftover = base.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS);
            // The directory now open, whatever its name points to later.
            PosixFileAttributeView view = leftover.getFileAttributeView(PosixFileAttributeView.class);
            PosixFileAttributes attributes = view == null ? null : view.readAttributes();
            if (attributes != null && attributes.isDirectory() && attributes.owner().equals(owner)) return leftover;
            leftover.close();
            return null;
        }

        /**
         * Deletes the library and the lock file inside an opened leftover once its lock is taken;
         * false, deleting nothing, while its JVM still holds it.
         */
        static boolean emptyLeftover(SecureDirectoryStream<Path> leftover, String fileName) throws IOException {
            Path lockName = Paths.get(LOCK_NAME);
            Set<OpenOption> options = new HashSet<>(Arrays.<OpenOption>asList(
                    StandardOpenOption.READ, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS));
            try (SeekableByteChannel opened = leftover.newByteChannel(lockName, options)) {
                if (!(opened instanceof FileChannel) || !ownerHasEnded((FileChannel) opened)) return false;
                deleteEntry(leftover, Paths.get(fileName));
                leftover.deleteFile(lockName);
                return true;
            }
        }

        /** True when this takes the lock of a lock file its owner had locked: the owner has ended. */
        static boolean ownerHasEnded(FileChannel channel) throws IOException {
            FileLock lock;
            try {
                lock = channel.tryLock();
            } catch (OverlappingFileLockException e) {
                return false;
            }
            // An empty one: its owner has made it and not yet locked it.
            return lock != null && channel.size() > 0;
        }

        static void deleteEntry(SecureDirectoryStream<Path> directory, Path name) throws IOException {
            try {
                directory.deleteFile(name);
            } catch (NoSuchFileException e) {
                // Never copied, or already gone.
            }
        }

        /**
         * The same where no SecureDirectoryStream exists (Windows, whose temporary folder is the
         * user's own): each path checked, without following links, right before it is used.
         */
        static void removeLeftoverByWalk(Path entry, UserPrincipal owner, String fileName) throws IOException {
            if (!plainDirectory(entry) || !Files.getOwner(entry, LinkOption.NOFOLLOW_LINKS).equals(owner)) return;
            Path lockFile = entry.resolve(LOCK_NAME);
            if (!Files.isRegularFile(lockFile, LinkOption.NOFOLLOW_LINKS)) return;
            boolean ended;
            try (FileChannel channel = FileChannel.open(lockFile, StandardOpenOption.READ, StandardOpenOption.WRITE,
                    LinkOption.NOFOLLOW_LINKS)) {
                ended = ownerHasEnded(channel) && plainDirectory(entry);
                if (ended) Files.deleteIfExists(entry.resolve(fileName));
            }
            // The lock file goes once closed: Windows may refuse to delete a file open here.
            if (!ended || !plainDirectory(entry)) return;
            Files.deleteIfExists(lockFile);
            Files.delete(entry);
        }

        static boolean plainDirectory(Path entry) throws IOException {
            BasicFileAttributes attributes = Files.readAttributes(entry, BasicFileAttributes.class,
                    LinkOption.NOFOLLOW_LINKS);
            return attributes.isDirectory() && !attributes.isSymbolicLink() && !attributes.isOther();
        }

        static void deleteQuietly(Path path) {
            try {
                Files.deleteIfExists(path);
            } catch (IOException | RuntimeException e) {
                // Left for a later clean-up.
            }
        }

        static void closeQuietly(FileChannel channel) {
            if (channel == null) return;
            try {
                channel.close();
            } catch (IOException e) {
                // Closing drops the lock all the same.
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
