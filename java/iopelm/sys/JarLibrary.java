// SPDX-License-Identifier: Apache-2.0
package sys;

import java.io.File;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.lang.reflect.Method;
import java.net.URI;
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
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.attribute.AclFileAttributeView;
import java.nio.file.attribute.BasicFileAttributeView;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.FileAttribute;
import java.nio.file.attribute.FileTime;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.nio.file.attribute.UserPrincipalLookupService;
import java.security.CodeSource;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collection;
import java.util.EnumSet;
import java.util.HashSet;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.jar.JarFile;
import java.util.zip.CRC32;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;

/**
 * The native files a jar holds for each platform (the library, the probe), copied out and used:
 * the rule that picks the platform folder; the library's copy kept in the per-user cache and
 * loaded again by later starts (see {@link #findKept}); and the copy for one start
 * ({@link Copy}), made in a directory of its own that only its owner may enter, under a base
 * folder checked to be safe from other users, marked by a lock while in use, with what ended runs
 * left removed, and retried in the per-user cache when the temporary folder cannot serve. This
 * class holds what a start that finds its kept copy needs, and no more: each class more that such
 * a start loads costs it as much as the rest of its work. One source for {@code sys.PelmDevice} and {@code sys.Probe}
 * (iopelm.jar) and {@code iopelm.sim.SimulatedHid} (iopelm-sim.jar): iopelm-sim.jar takes a copy
 * that the build puts in package {@code iopelm.sim}, changing nothing but the package line, so
 * that each jar loads its library alone and both can meet on one module path.
 */
final class JarLibrary {
    static final String NAME = "iopelm";
    /**
     * The folder of iopelm-sim.jar that holds the simulator builds, one platform folder each (the
     * build reads it and the marker here, and checks it against its own IOPELM_SIM_FOLDER).
     */
    static final String SIMULATOR_FOLDER = "iopelm-sim";
    /** Present only in iopelm-sim.jar: sys.PelmDevice then binds the simulator. */
    static final String SIMULATOR_MARKER = "iopelm-sim/iopelm-sim.properties";
    static final String TMPDIR_PROPERTY = "iopelm.tmpdir";
    /** Directories are named iopelm-PID-N: the process that made it, then a number. */
    static final String DIRECTORY_PREFIX = "iopelm-";
    static final String LOCK_NAME = "iopelm.lock";
    private static final String ILLEGAL_CALLER = "java.lang.IllegalCallerException";
    /** Mode bits as stat(2) gives them. */
    static final int S_IFMT = 0170000, S_IFDIR = 0040000, S_IFREG = 0100000, S_IFLNK = 0120000, S_ISVTX = 01000;
    static final int S_IWGRP = 020, S_IWOTH = 02;
    /** The most of /proc/self/environ read before System.getenv is asked instead. */
    static final int ENVIRONMENT_LIMIT = 1 << 20;
    /** A kept copy of another build unused for this long goes when a copy is kept. */
    static final long KEPT_UNUSED_MILLIS = 30L * 24 * 60 * 60 * 1000;
    /**
     * A directory of the loader's still without a locked lock file this long after its last change
     * was left by a start stopped while making it, and goes like an ended run's.
     */
    static final long ABANDONED_MILLIS = 10L * 60 * 1000;
    /** The most entries of a folder one start's clean-up looks at: a folder of many costs no more. */
    static final int LEFTOVERS_LOOKED_AT = 4096;
    /** Of those, the most named like the loader's directories that it checks (an lstat each). */
    static final int LEFTOVERS_CHECKED = 256;
    /** A kept copy in use has its time set again once it is this old, so that it never looks unused. */
    static final long KEPT_TOUCH_MILLIS = 24L * 60 * 60 * 1000;

    private JarLibrary() {}

    /**
     * The jar's resource of the library for a platform, under {@code prefix} ("/" or
     * "/iopelm-sim/"), or null when none is built for it.
     */
    static String resource(String prefix, String osName, String osArch, String dataModel, String fileName) {
        return entry(prefix, folder(osName, osArch, dataModel), fileName);
    }

    /** The jar entry of fileName in a platform folder under prefix, or null for no folder. */
    static String entry(String prefix, String folder, String fileName) {
        return folder == null ? null : prefix + folder + "/" + fileName;
    }

    /** The probe's file name in a platform folder. */
    static String probeName(String folder) {
        return folder.startsWith("win32") ? "iopelm-probe.exe" : "iopelm-probe";
    }

    /**
     * The jar folder (JNA's names) of the library for a platform, or null when none is built
     * for it. The data model decides between the two Windows builds: a 32-bit JVM on 64-bit
     * Windows can only load the 32-bit DLL.
     */
    static String folder(String osName, String osArch, String dataModel) {
        if (osName == null || osArch == null) return null;
        String arch = osArch.toLowerCase(Locale.ROOT);
        boolean x86 = arch.equals("x86") || arch.length() == 4 && arch.startsWith("i") && arch.endsWith("86")
                && arch.charAt(1) >= '3' && arch.charAt(1) <= '6';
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

    /**
     * Why a folder on the way to a base, or the base itself, cannot be trusted, from its lstat
     * owner and mode; null when it can. Anyone who may rename entries of a folder can swap what
     * lies below it, so each must be owned by this user or root and not writable by others unless
     * sticky (then only an entry's owner may rename it); the base, where the directory is made,
     * must be this user's own, or root's and sticky.
     */
    static String trustProblem(int uid, int mode, int myUid, boolean base) {
        if ((mode & S_IFMT) == S_IFLNK) return "a symbolic link";
        if ((mode & S_IFMT) != S_IFDIR) return "not a directory";
        if (uid != myUid && uid != 0) return "owned by uid " + uid;
        boolean sticky = (mode & S_ISVTX) != 0;
        if (!sticky && (mode & S_IWGRP) != 0) return "group-writable, not sticky";
        if (!sticky && (mode & S_IWOTH) != 0) return "world-writable, not sticky";
        if (base && uid != myUid && !sticky) return "owned by root, not sticky";
        return null;
    }

    /**
     * The real path of the folder {@code given} once every step on the way to it, as given, passes
     * (else null, with the reason in {@code why[0]}, "PATH: why"). Each folder entered, from the
     * root down, must pass {@link #trustProblem}, and the last one as a base; each symbolic link
     * met must be this user's or root's, and lies in a folder already entered and so passed: a link
     * of anybody else's, or in a folder others may rename in, could point the path anywhere, a
     * folder of this user's own included. No folder may be on a FUSE file system (see
     * {@link #fuseProblem}). With {@code missing} not null, the folders that do not exist yet are
     * added to it (the real path returned is then of the last existing one); otherwise a missing
     * folder is the reason. Nothing is resolved twice: the path returned is the one checked.
     */
    static Path trustedPath(Path given, int myUid, List<Path> missing, String[] why) {
        Path absolute = given.toAbsolutePath();
        // What is left to walk, next name last; a link's target goes on top.
        List<Path> left = new ArrayList<>();
        push(left, absolute);
        long[] devices = new long[8];
        Path[] onDevice = new Path[8];
        int deviceCount = 0;
        int links = 0;
        Path folder = absolute.getRoot();
        Path at = folder;
        try {
            while (true) {
                Map<String, Object> attributes;
                try {
                    attributes = Files.readAttributes(at, "unix:uid,mode,dev", LinkOption.NOFOLLOW_LINKS);
                } catch (NoSuchFileException e) {
                    if (missing == null || at.equals(folder)) return fail(why, at + ": no such directory");
                    missing.add(at.getFileName());
                    while (!left.isEmpty()) {
                        Path name = left.remove(left.size() - 1);
                        if (name.toString().equals(".") || name.toString().equals("..")) {
                            return fail(why, at + ": no such directory");
                        }
                        missing.add(name);
                    }
                    // The folder they go in is where the first is made: checked as a base.
                    at = folder;
                    attributes = Files.readAttributes(at, "unix:uid,mode,dev", LinkOption.NOFOLLOW_LINKS);
                    String problem = trustProblem((Integer) attributes.get("uid"), (Integer) attributes.get("mode"), myUid,
                            true);
                    if (problem != null) return fail(why, at + ": " + problem);
                    break;
                }
                int uid = (Integer) attributes.get("uid");
                int mode = (Integer) attributes.get("mode");
                if ((mode & S_IFMT) == S_IFLNK) {
                    if (uid != myUid && uid != 0) return fail(why, at + ": a symbolic link owned by uid " + uid);
                    if (++links > LINKS_FOLLOWED) return fail(why, given + ": more than " + LINKS_FOLLOWED + " links");
                    Path target = Files.readSymbolicLink(at);
                    push(left, target);
                    if (target.isAbsolute()) folder = target.getRoot();
                    at = folder;
                    continue;
                }
                String problem = trustProblem(uid, mode, myUid, false);
                if (problem != null) return fail(why, at + ": " + problem);
                folder = at;
                long device = (Long) attributes.get("dev");
                int known = 0;
                while (known < deviceCount && devices[known] != device) ++known;
                if (known == deviceCount && deviceCount < devices.length) {
                    devices[deviceCount] = device;
                    onDevice[deviceCount++] = folder;
                }
                Path next = null;
                while (next == null && !left.isEmpty()) {
                    Path name = left.remove(left.size() - 1);
                    String text = name.toString();
                    if (text.equals("..")) {
                        if (folder.getParent() != null) folder = folder.getParent();
                    } else if (!text.equals(".")) {
                        next = folder.resolve(name);
                    }
                }
                if (next == null) {
                    if (!folder.equals(at)) {
                        // Reached by "..": entered and passed on the way down, so only the base rule is new.
                        at = folder;
                        attributes = Files.readAttributes(at, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
                        uid = (Integer) attributes.get("uid");
                        mode = (Integer) attributes.get("mode");
                    }
                    problem = trustProblem(uid, mode, myUid, true);
                    if (problem != null) return fail(why, at + ": " + problem);
                    break;
                }
                at = next;
            }
        } catch (IOException | RuntimeException e) {
            return fail(why, at + ": cannot be checked: " + e);
        }
        String problem = fuseProblem(devices, onDevice, deviceCount);
        return problem == null ? folder : fail(why, problem);
    }

    /** Adds path's names to left so that the first comes off its end first. */
    private static void push(List<Path> left, Path path) {
        for (int i = path.getNameCount() - 1; i >= 0; --i) left.add(path.getName(i));
    }

    private static Path fail(String[] why, String problem) {
        why[0] = problem;
        return null;
    }

    /** The most links a path may go through, as the kernel's own bound (ELOOP). */
    static final int LINKS_FOLLOWED = 40;

    /**
     * Why one of {@code count} devices (st_dev, the first folder seen on each beside it) holds a
     * file system whose server may report any owner and mode and serve one set of bytes to a read
     * and another to the dynamic loader: FUSE, by the type /proc/self/mountinfo gives its device
     * ({@link #isFuse}); null when none does. A device the table does not list (a btrfs
     * subvolume's, an overlay's file) is no FUSE one: the kernel gives every file of a FUSE
     * mount that mount's device, and an anonymous one (major 0), so the table is read only when
     * such a device is on the way.
     */
    static String fuseProblem(long[] devices, Path[] onDevice, int count) {
        boolean anonymous = false;
        for (int i = 0; i < count; ++i) anonymous |= major(devices[i]) == 0;
        if (!anonymous) return null;
        byte[] table;
        try {
            table = readAll("/proc/self/mountinfo");
        } catch (IOException | RuntimeException e) {
            return onDevice[0] + ": its file system cannot be told (/proc/self/mountinfo: " + e + ")";
        }
        return fuseProblem(table, devices, onDevice, count);
    }

    /** The same, from the mount table given (mountinfo's format). */
    static String fuseProblem(byte[] table, long[] devices, Path[] onDevice, int count) {
        for (int start = 0; start < table.length; ) {
            int end = start;
            while (end < table.length && table[end] != '\n') ++end;
            String type = mountType(table, start, end, devices, count);
            if (type != null && isFuse(type)) {
                long device = mountDevice(table, start, end);
                for (int i = 0; i < count; ++i) {
                    if (devices[i] == device) {
                        return onDevice[i] + ": on a FUSE file system (" + type
                                + "), whose server may report any owner and serve any bytes";
                    }
                }
            }
            start = end + 1;
        }
        return null;
    }

    /**
     * The FUSE file systems any user may mount: fuse and fuse.SUBTYPE (sshfs and the like). Not
     * fuseblk, on a block device, which only root mounts.
     */
    static boolean isFuse(String type) {
        return type.equals("fuse") || type.startsWith("fuse.");
    }

    static long major(long device) {
        return ((device >>> 8) & 0xfff) | ((device >>> 32) & ~0xfffL);
    }

    static long minor(long device) {
        return (device & 0xff) | ((device >>> 12) & ~0xffL);
    }

    /**
     * The file system type of a mountinfo line ("36 35 0:42 / /mnt rw shared:1 - fuse.sshfs ...")
     * when its major:minor is one of the devices, else null.
     */
    static String mountType(byte[] table, int start, int end, long[] devices, int count) {
        long device = mountDevice(table, start, end);
        boolean wanted = false;
        for (int i = 0; i < count && !wanted; ++i) wanted = devices[i] == device;
        if (!wanted) return null;
        // Mount points have their spaces escaped, so the first " - " ends the optional fields.
        for (int i = start; i + 3 < end; ++i) {
            if (table[i] == ' ' && table[i + 1] == '-' && table[i + 2] == ' ') {
                int from = i + 3;
                int to = from;
                while (to < end && table[to] != ' ') ++to;
                return new String(table, from, to - from, StandardCharsets.US_ASCII);
            }
        }
        return null;
    }

    /** The major:minor field of a mountinfo line as st_dev encodes it, or -1. */
    static long mountDevice(byte[] table, int start, int end) {
        int field = start;
        for (int spaces = 0; spaces < 2; ++field) {
            if (field >= end) return -1;
            if (table[field] == ' ') ++spaces;
        }
        long major = 0;
        long minor = 0;
        int i = field;
        for (; i < end && table[i] >= '0' && table[i] <= '9'; ++i) major = major * 10 + (table[i] - '0');
        if (i == field || i >= end || table[i] != ':') return -1;
        int from = ++i;
        for (; i < end && table[i] >= '0' && table[i] <= '9'; ++i) minor = minor * 10 + (table[i] - '0');
        if (i == from || major > 0xfffffffL || minor > 0xfffffffL) return -1;
        return (major & 0xfff) << 8 | (major & ~0xfffL) << 32 | (minor & 0xff) | (minor & ~0xffL) << 12;
    }

    /** All of a file, such as one of /proc, whose size stat does not know. */
    static byte[] readAll(String file) throws IOException {
        byte[] bytes = new byte[16384];
        int length = 0;
        try (InputStream in = new FileInputStream(file)) {
            for (int n; (n = in.read(bytes, length, bytes.length - length)) > 0; ) {
                length += n;
                if (length == bytes.length) bytes = Arrays.copyOf(bytes, length * 2);
            }
        }
        return length == bytes.length ? bytes : Arrays.copyOf(bytes, length);
    }

    /**
     * The kept copy of the library of this JVM's platform under {@code prefix} ("/" or
     * "/iopelm-sim/") of the jar file that owner's class came from: its path when it is there and
     * whole, else null. It looks and makes nothing, and throws nothing: a start that finds it only
     * loads it, and any other takes the full way ({@link Copy#load}), which makes it.
     *
     * <p>A copy is kept in the per-user cache folder (see {@link #cacheDirectory}) when that folder
     * is this user's alone and the way to it passes {@link #trustedPath}, so that nobody else
     * can add, rename or change a thing in it, nor point its path elsewhere. It is used only when it is a plain file of this
     * user's that nobody else may write, of the jar entry's size and CRC-32 (the check the jar keeps
     * for its own entries): a copy cut short by a crash or left by another build is made again, not
     * loaded. Its name carries the CRC-32, so that builds used side by side keep one each. None is
     * kept on Windows or with {@code -Diopelm.tmpdir}. This look needs the jar file itself: from
     * classes in a folder or a jar inside a jar, the full way finds and loads the kept copy.
     */
    static String findKept(Class<?> owner, String prefix) {
        String osName = System.getProperty("os.name");
        String folder = folder(osName, System.getProperty("os.arch"), System.getProperty("sun.arch.data.model"));
        if (folder == null || isWindows(osName) || System.getProperty(TMPDIR_PROPERTY) != null) return null;
        try {
            File jar = jarOf(owner);
            String cache = cacheDirectory(osName, environment("XDG_CACHE_HOME"), null, System.getProperty("user.home"));
            int uid = processUid();
            if (jar == null || cache == null || uid == -1) return null;
            String fileName = System.mapLibraryName(NAME);
            long[] checksum = entryChecksum(jar, entry(prefix, folder, fileName).substring(1));
            if (checksum == null) return null;
            Path base = trustedPath(Paths.get(cache), uid, null, new String[1]);
            if (base == null || keptFolderProblem(base, uid) != null) return null;
            Path kept = base.resolve(keptName(fileName, checksum[0]));
            return holdsKept(kept, checksum[0], checksum[1], uid) ? kept.toString() : null;
        } catch (IOException | RuntimeException e) {
            return null;
        }
    }

    /**
     * An environment variable of this process, or null when unset: as it started with it, from
     * /proc/self/environ (Linux), because System.getenv parses the whole environment on its first
     * use, which costs more than all else a start with a kept copy does; System.getenv's when that
     * file cannot be read or the value is not plain ASCII.
     */
    static String environment(String name) {
        byte[] bytes = new byte[16384];
        int length = 0;
        try (InputStream in = new FileInputStream("/proc/self/environ")) {
            for (int n; (n = in.read(bytes, length, bytes.length - length)) > 0; ) {
                length += n;
                if (length == bytes.length) {
                    if (length >= ENVIRONMENT_LIMIT) return System.getenv(name);
                    bytes = Arrays.copyOf(bytes, length * 2);
                }
            }
        } catch (IOException | RuntimeException e) {
            return System.getenv(name);
        }
        for (int start = 0; start < length; ) {
            int end = start;
            while (end < length && bytes[end] != 0) ++end;
            int equals = start + name.length();
            if (equals < end && bytes[equals] == '=' && startsWith(bytes, start, name)) {
                char[] value = new char[end - equals - 1];
                for (int i = 0; i < value.length; ++i) {
                    byte b = bytes[equals + 1 + i];
                    if (b < 0) return System.getenv(name);
                    value[i] = (char) b;
                }
                return new String(value);
            }
            start = end + 1;
        }
        return null;
    }

    private static boolean startsWith(byte[] bytes, int at, String ascii) {
        for (int i = 0; i < ascii.length(); ++i) {
            if (bytes[at + i] != ascii.charAt(i)) return false;
        }
        return true;
    }

    /** The user this process runs as, the owner of /proc/self (Linux), or -1 when not known. */
    static int processUid() {
        try {
            return (Integer) Files.getAttribute(Paths.get("/proc/self"), "unix:uid");
        } catch (IOException | RuntimeException e) {
            return -1;
        }
    }

    /**
     * The jar file the class came from, or null when it came from anything else: a folder, a
     * jar inside a jar, a run-time image.
     */
    static File jarOf(Class<?> type) {
        try {
            CodeSource source = type.getProtectionDomain().getCodeSource();
            URL location = source == null ? null : source.getLocation();
            if (location == null || !"file".equals(location.getProtocol())) return null;
            // A URI only when the path has escapes: parsing one costs more than the rest of this.
            String path = location.getPath();
            File file = path.indexOf('%') < 0 && location.getQuery() == null ? new File(path) : new File(location.toURI());
            return file.isFile() ? file : null;
        } catch (Exception e) {
            // A location that is no file's URI: the full way looks the resource up instead.
            return null;
        }
    }

    /**
     * The CRC-32 and size of a jar file's entry as the jar records them (nothing is inflated), or
     * null when it lacks the entry. Through ZipFile, which shares the class loader's open jar; a
     * JarFile would read its manifest as well.
     */
    static long[] entryChecksum(File jar, String name) throws IOException {
        try (ZipFile zip = new ZipFile(jar)) {
            ZipEntry entry = zip.getEntry(name);
            if (entry == null || entry.getCrc() == -1 || entry.getSize() == -1) return null;
            return new long[] {entry.getCrc(), entry.getSize()};
        }
    }

    /** fileName with a CRC-32 before its extension: libiopelm-89abcdef.so. */
    static String keptName(String fileName, long crc) {
        String hex = Long.toHexString((crc & 0xffffffffL) | 0x100000000L).substring(1);
        int dot = fileName.lastIndexOf('.');
        return dot < 0 ? fileName + "-" + hex : fileName.substring(0, dot) + "-" + hex + fileName.substring(dot);
    }

    /** Whether name is one that {@link #keptName} gives copies of fileName. */
    static boolean isKeptName(String name, String fileName) {
        int dot = fileName.lastIndexOf('.');
        String stem = dot < 0 ? fileName : fileName.substring(0, dot);
        String extension = dot < 0 ? "" : fileName.substring(dot);
        if (name.length() != stem.length() + 9 + extension.length() || !name.startsWith(stem + "-")
                || !name.endsWith(extension)) {
            return false;
        }
        for (int i = stem.length() + 1; i < stem.length() + 9; ++i) {
            char c = name.charAt(i);
            if (!(c >= '0' && c <= '9' || c >= 'a' && c <= 'f')) return false;
        }
        return true;
    }

    /**
     * Why a cache folder that passed {@link #trustedPath} still may not hold a kept copy, or null:
     * it must be this user's and writable by nobody else (a sticky folder of root's passes as a
     * base, but there others may add entries).
     */
    static String keptFolderProblem(Path base, int myUid) {
        try {
            Map<String, Object> folder = Files.readAttributes(base, "unix:uid,mode", LinkOption.NOFOLLOW_LINKS);
            if ((Integer) folder.get("uid") != myUid || ((Integer) folder.get("mode") & (S_IWGRP | S_IWOTH)) != 0) {
                return base + ": not this user's alone, so no copy is kept there";
            }
            return null;
        } catch (IOException | RuntimeException e) {
            return base + ": cannot be checked: " + e;
        }
    }

    /**
     * Why a kept copy's lstat owner, mode and size rule it out before its bytes are read, or
     * null when they do not.
     */
    static String keptFileProblem(int uid, int mode, long size, int myUid, long expectedSize) {
        if ((mode & S_IFMT) != S_IFREG) return "not a plain file";
        if (uid != myUid) return "owned by uid " + uid;
        if ((mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by others";
        if (size != expectedSize) return "of another size";
        return null;
    }

    /**
     * Whether {@code kept} is this user's plain file, writable by nobody else, of the given size
     * and CRC-32; its time is set again when it has grown old (see {@link #KEPT_TOUCH_MILLIS}).
     */
    static boolean holdsKept(Path kept, long crc, long size, int myUid) {
        try {
            Map<String, Object> attributes = Files.readAttributes(kept, "unix:uid,mode,size,lastModifiedTime",
                    LinkOption.NOFOLLOW_LINKS);
            if (keptFileProblem((Integer) attributes.get("uid"), (Integer) attributes.get("mode"),
                    (Long) attributes.get("size"), myUid, size) != null) {
                return false;
            }
            // By path, in a folder only this user may change: nobody else can swap the file.
            byte[] bytes = new byte[(int) size + 1];
            int length = 0;
            try (InputStream in = new FileInputStream(kept.toFile())) {
                for (int n; (n = in.read(bytes, length, bytes.length - length)) > 0; ) length += n;
            }
            if (length != size || crc(bytes, length) != crc) return false;
            long now = System.currentTimeMillis();
            if (now - ((FileTime) attributes.get("lastModifiedTime")).toMillis() > KEPT_TOUCH_MILLIS) {
                try {
                    Files.setLastModifiedTime(kept, FileTime.fromMillis(now));
                } catch (IOException | RuntimeException e) {
                    // A read-only cache: the copy may go one day, and is made again then.
                }
            }
            return true;
        } catch (IOException | RuntimeException e) {
            return false;
        }
    }

    static long crc(byte[] bytes, int length) {
        CRC32 crc = new CRC32();
        crc.update(bytes, 0, length);
        return crc.getValue();
    }

    /**
     * A native file of a jar for this JVM's platform, looked up as every caller here does it:
     * through the class that owns it, so that in a named module only that module's copy counts.
     */
    static final class Native {
        final String osName;
        final String osArch;
        /** The file's name in its platform folder, or null when none is built for the platform. */
        final String fileName;
        /** The resource looked for, or null when none is built for the platform. */
        final String resource;
        /** The resource in the jar, or null when the jar lacks it. */
        final URL url;

        Native(Class<?> owner, String prefix, String osName, String osArch, String folder, String fileName) {
            this.osName = osName;
            this.osArch = osArch;
            this.fileName = folder == null ? null : fileName;
            this.resource = entry(prefix, folder, fileName);
            this.url = resource == null ? null : owner.getResource(resource);
        }

        /** " (no RESOURCE)" for a message that says the jar lacks it, or nothing when no folder fits. */
        String missing() {
            return resource == null ? "" : " (no " + resource + ")";
        }

        /** Loads the library from a copy (see {@link Copy#load}); call only when url is not null. */
        String load() {
            return Copy.load(url, resource, osName, fileName);
        }

        /** Uses a copy (see {@link Copy#extract}); call only when url is not null. */
        String extract(String failed, Use use) {
            return Copy.extract(url, resource, osName, fileName, failed, use);
        }
    }

    /** The library of this JVM's platform under {@code prefix} ("/" or "/iopelm-sim/") of owner's jar. */
    static Native library(Class<?> owner, String prefix) {
        String osName = System.getProperty("os.name");
        String osArch = System.getProperty("os.arch");
        String folder = folder(osName, osArch, System.getProperty("sun.arch.data.model"));
        return new Native(owner, prefix, osName, osArch, folder, System.mapLibraryName(NAME));
    }

    /** The probe of this JVM's platform in owner's jar. */
    static Native probe(Class<?> owner) {
        String osName = System.getProperty("os.name");
        String osArch = System.getProperty("os.arch");
        String folder = folder(osName, osArch, System.getProperty("sun.arch.data.model"));
        return new Native(owner, "/", osName, osArch, folder, folder == null ? null : probeName(folder));
    }

    /** What is done with a copy in its private directory. */
    interface Use {
        /**
         * Uses the copy at {@code path}, made under the base folder {@code base}.
         *
         * @return whether the copy and its lock stay for the JVM's life
         */
        boolean use(String path, String base) throws CopyFailed;
    }

    /** Why a copy could not be used; directoryAtFault when another directory may serve. */
    static final class CopyFailed extends Exception {
        private static final long serialVersionUID = 1L;
        final boolean directoryAtFault;

        CopyFailed(String message, boolean directoryAtFault) {
            super(message);
            this.directoryAtFault = directoryAtFault;
        }
    }

    /**
     * The JVM refuses this code native access (Java 24 and later with
     * {@code --illegal-native-access=deny}): the message says which flag allows it.
     */
    static final class NativeAccessDenied extends RuntimeException {
        private static final long serialVersionUID = 1L;

        NativeAccessDenied(String message) {
            super(message);
        }
    }

    static boolean refusesNativeAccess(Throwable e) {
        return e != null && e.getClass().getName().equals(ILLEGAL_CALLER);
    }

    /** What a denied load says: the JVM's text, then the flag for the module this code is in. */
    static String deniedMessage(String jvmText, String module) {
        return "this JVM denies native access (--illegal-native-access=deny: " + jvmText
                + "); allow it with --enable-native-access=" + (module == null ? "ALL-UNNAMED" : module);
    }

    /** The name of the named module a class is in, or null (the class path, or Java 8). */
    static String moduleName(Class<?> type) {
        try {
            Object module = Class.class.getMethod("getModule").invoke(type);
            Method isNamed = module.getClass().getMethod("isNamed");
            if (!Boolean.TRUE.equals(isNamed.invoke(module))) return null;
            return (String) module.getClass().getMethod("getName").invoke(module);
        } catch (ReflectiveOperationException | RuntimeException e) {
            return null;
        }
    }

    /**
     * The copy made for one start, in a fresh private directory, and the clean-up of what ended
     * runs left: needed only when no kept copy serves (see {@link Kept}), or for the probe. A class
     * of its own, so that a start that loads the kept copy neither loads nor verifies it.
     */
    static final class Copy {
        /** Names tried for a directory before giving up: others may hold some, never all. */
        static final int CREATE_ATTEMPTS = 64;
        /** What a lock file holds once its owner has it locked; an empty one is still being made. */
        static final byte[] LOCKED = "in use\n".getBytes(StandardCharsets.US_ASCII);
        /** rwx------ as a plain set: an EnumSet (fromString's) looks its constants up by reflection. */
        static final Set<PosixFilePermission> OWNER_ONLY = new HashSet<>(Arrays.asList(
                PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE, PosixFilePermission.OWNER_EXECUTE));
        static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY_DIRECTORY =
                PosixFilePermissions.asFileAttribute(OWNER_ONLY);
        static final FileAttribute<Set<PosixFilePermission>> OWNER_ONLY_FILE = PosixFilePermissions.asFileAttribute(
                new HashSet<>(Arrays.asList(PosixFilePermission.OWNER_READ, PosixFilePermission.OWNER_WRITE)));
        /** The number in this process's next directory name; where it starts matters little. */
        static final AtomicInteger serial = new AtomicInteger((int) (System.nanoTime() >>> 10) & 0xffffff);

        /**
         * The lock of a copy that stays while it is loaded (Windows): held for the JVM's life, and
         * dropped by the system when the process ends, however it ends.
         */
        static FileLock held;


        private Copy() {}

        /** System.load, with the JVM's refusal of native access told apart from a file that fails. */
        static void systemLoad(String path, String base) throws CopyFailed {
            try {
                System.load(path);
            } catch (UnsatisfiedLinkError e) {
                throw loadFailure(base, e.getMessage());
            } catch (RuntimeException e) {
                throw denialOr(e);
            }
        }

        /** The refusal as NativeAccessDenied, anything else as it was. */
        static RuntimeException denialOr(RuntimeException e) {
            if (!refusesNativeAccess(e)) return e;
            return new NativeAccessDenied(deniedMessage(e.getMessage(), moduleName(JarLibrary.class)));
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

        /** This process as the file system knows it: its id, and the user it runs as. */
        static final class Self {
            final String pid;
            /** -1 when not known: then only folders of root pass. */
            final int uid;
            /** The user as a principal, looked up by name only when a leftover's owner is compared. */
            private UserPrincipal owner;

            Self(String pid, int uid, UserPrincipal owner) {
                this.pid = pid;
                this.uid = uid;
                this.owner = owner;
            }

            /** The owner of /proc/self (Linux), or null when not known. */
            synchronized UserPrincipal owner() {
                if (owner == null && uid != -1) {
                    try {
                        owner = Files.getOwner(Paths.get("/proc/self"));
                    } catch (IOException | RuntimeException e) {
                        // Then no leftover passes as this user's.
                    }
                }
                return owner;
            }
        }

        /** What {@link #self} found, once found: a process's id and user stay as they are. */
        private static volatile Self known;

        /** From /proc/self, whose owner is the process's user (Linux); elsewhere the id alone. */
        static Self self() {
            Self self = known;
            if (self != null) return self;
            try {
                Path proc = Paths.get("/proc/self");
                String pid = Files.readSymbolicLink(proc).toString();
                // By number alone: a user's name costs a look-up in the system's user database.
                self = new Self(pid, processUid(), null);
            } catch (IOException | RuntimeException e) {
                self = new Self(ByPath.processIdWithoutProc(), -1, null);
            }
            known = self;
            return self;
        }

        /**
         * The real path of a base folder once checked (POSIX): the way to it as given, see
         * {@link JarLibrary#trustedPath}. With {@code create} (the cache), missing folders are made,
         * for this user alone, and the whole way checked again.
         */
        static Path trustedBase(String directory, boolean create, int myUid) throws CopyFailed {
            Path path = pathOf(directory);
            String[] why = new String[1];
            List<Path> missing = create ? new ArrayList<Path>() : null;
            Path real = trustedPath(path, myUid, missing, why);
            if (real == null) throw new CopyFailed(why[0], true);
            if (missing == null || missing.isEmpty()) return real;
            try {
                Path made = real;
                for (Path name : missing) {
                    made = made.resolve(name);
                    try {
                        Files.createDirectory(made, OWNER_ONLY_DIRECTORY);
                    } catch (FileAlreadyExistsException e) {
                        // Made meanwhile, by another start: checked below like any other.
                    }
                }
                real = trustedPath(made, myUid, null, why);
            } catch (IOException | RuntimeException e) {
                throw new CopyFailed("cannot create " + directory + ": " + e, true);
            }
            if (real == null) throw new CopyFailed(why[0], true);
            return real;
        }

        /**
         * Loads the library at {@code url}, the jar's {@code resource}: the kept copy, made first when
         * needed (see {@link JarLibrary#findKept}), else a copy for this start (see {@link #extract}).
         * Null when loaded, else why not.
         *
         * @throws NativeAccessDenied when the JVM refuses this code native access: nowhere else helps
         */
        static String load(URL url, String resource, String osName, String fileName) {
            // Windows cannot delete a loaded DLL: its copy stays, locked, while the JVM runs.
            final boolean windows = isWindows(osName);
            String cacheFailure = null;
            if (!windows && System.getProperty(TMPDIR_PROPERTY) == null) {
                String cache = cacheDirectory(osName, System.getenv("XDG_CACHE_HOME"), null,
                        System.getProperty("user.home"));
                if (cache != null) {
                    try {
                        loadKept(url, cache, fileName);
                        return null;
                    } catch (CopyFailed e) {
                        // The temporary folder serves instead; a cache that cannot serve at all is not retried.
                        if (e.directoryAtFault) cacheFailure = e.getMessage();
                    }
                }
            }
            return extract(url, resource, osName, fileName, "did not load", new Use() {
                @Override
                public boolean use(String path, String base) throws CopyFailed {
                    systemLoad(path, base);
                    return windows;
                }
            }, cacheFailure);
        }

        /** The CRC-32 and size of the resource at url: see {@link JarLibrary#entryChecksum}, else of its bytes. */
        static long[] checksum(URL url) throws IOException {
            File file = jarFileOf(url);
            if (file != null) {
                long[] checksum = entryChecksum(file, url.getFile().substring(url.getFile().indexOf("!/") + 2));
                if (checksum != null) return checksum;
            }
            byte[] bytes = read(url);
            return new long[] {crc(bytes, bytes.length), bytes.length};
        }

        /**
         * Loads the kept copy of the library at {@code url} under {@code cache} (see
         * {@link JarLibrary#findKept}), making it first when there is none of its size and CRC-32:
         * as any copy for one start, in a private directory of its own, then renamed into place in one
         * step, so that a start that loads the kept copy meanwhile finds the old file or the whole new
         * one.
         */
        static void loadKept(URL url, String cache, final String fileName) throws CopyFailed {
            final int uid = self().uid;
            if (uid == -1) throw new CopyFailed(cache + ": no user id to check it by", false);
            long[] checksum;
            try {
                checksum = checksum(url);
            } catch (IOException | RuntimeException e) {
                throw new CopyFailed(url + ": " + e, false);
            }
            final Path base = trustedBase(cache, true, uid);
            String problem = keptFolderProblem(base, uid);
            if (problem != null) throw new CopyFailed(problem, false);
            final String name = keptName(fileName, checksum[0]);
            final Path kept = base.resolve(name);
            if (holdsKept(kept, checksum[0], checksum[1], uid)) {
                systemLoad(kept.toString(), base.toString());
                return;
            }
            copyAndUse(url, cache, fileName, false, true, false, new Use() {
                @Override
                public boolean use(String path, String made) throws CopyFailed {
                    try {
                        // rename(2): whoever looks finds the old file or this one, whole.
                        Files.move(Paths.get(path), kept, StandardCopyOption.ATOMIC_MOVE);
                    } catch (IOException | RuntimeException e) {
                        throw new CopyFailed(kept + ": " + e, false);
                    }
                    removeUnused(base, fileName, name, uid, System.currentTimeMillis());
                    // The kept path, not the private one: a second class loader then meets the JVM's
                    // "already loaded" and takes a copy of its own instead of sharing this one's.
                    systemLoad(kept.toString(), base.toString());
                    return false;
                }
            });
        }

        /**
         * Deletes the kept copies of other builds in {@code base} that are this user's and unused
         * for {@link JarLibrary#KEPT_UNUSED_MILLIS}. A start that was about to load one finds it gone, and takes a
         * copy of its own.
         */
        static void removeUnused(Path base, String fileName, String keptName, int myUid, long now) {
            try (DirectoryStream<Path> entries = Files.newDirectoryStream(base)) {
                for (Path entry : entries) {
                    String name = entry.getFileName().toString();
                    if (name.equals(keptName) || !isKeptName(name, fileName)) continue;
                    try {
                        Map<String, Object> attributes = Files.readAttributes(entry, "unix:uid,mode,lastModifiedTime",
                                LinkOption.NOFOLLOW_LINKS);
                        if (((Integer) attributes.get("mode") & S_IFMT) != S_IFREG
                                || (Integer) attributes.get("uid") != myUid
                                || now - ((FileTime) attributes.get("lastModifiedTime")).toMillis() <= KEPT_UNUSED_MILLIS) {
                            continue;
                        }
                        Files.delete(entry);
                    } catch (IOException | RuntimeException e) {
                        // Gone already, or changed: left for the next copy made.
                    }
                }
            } catch (IOException | RuntimeException e) {
                // Nothing removed: the copies wait for the next one made.
            }
        }
        /**
         * Copies {@code url} into a fresh private directory under {@code -Diopelm.tmpdir} or else
         * {@code java.io.tmpdir} and uses it there; when the latter cannot serve, once more under the
         * per-user cache directory. Null when used, else why not, {@code failed} saying what did not
         * happen to the resource.
         */
        static String extract(URL url, String resource, String osName, String fileName, String failed, Use use) {
            return extract(url, resource, osName, fileName, failed, use, null);
        }

        /** The same, {@code cacheFailure} saying why the cache already failed, or null when not tried. */
        static String extract(URL url, String resource, String osName, String fileName, String failed, Use use,
                String cacheFailure) {
            boolean windows = isWindows(osName);
            String tmpdir = System.getProperty(TMPDIR_PROPERTY);
            String directory = tmpdir != null ? tmpdir : System.getProperty("java.io.tmpdir");
            String why;
            try {
                // java.io.tmpdir on Windows is the user's own; a folder named on purpose may not be.
                copyAndUse(url, directory, fileName, windows, false, tmpdir != null, use);
                return null;
            } catch (CopyFailed e) {
                why = "the jar's " + resource + " " + failed + ": " + e.getMessage();
                if (tmpdir != null || !e.directoryAtFault) return why;
            }
            String cache = cacheDirectory(osName, System.getenv("XDG_CACHE_HOME"), System.getenv("LOCALAPPDATA"),
                    System.getProperty("user.home"));
            if (cache == null) return why + "; no per-user cache directory to retry in";
            if (cacheFailure != null) return why + "; retried in " + cache + ": " + cacheFailure;
            try {
                copyAndUse(url, cache, fileName, windows, true, false, use);
                return null;
            } catch (CopyFailed e) {
                return why + "; retried in " + cache + ": " + e.getMessage();
            }
        }

        /** This process's id, which names its directories so that its own clean-up passes them by. */
        static String processId() {
            try {
                return Files.readSymbolicLink(Paths.get("/proc/self")).toString();
            } catch (IOException | RuntimeException e) {
                return ByPath.processIdWithoutProc();
            }
        }

        /**
         * Makes base/iopelm-PID-N in one step, for this user alone where the system has modes, and
         * returns its name; another N when one is taken.
         */
        static String makeOwnDirectory(Path base, String pid, boolean posix) throws CopyFailed {
            String prefix = DIRECTORY_PREFIX + pid + "-";
            for (int i = 0; i < CREATE_ATTEMPTS; ++i) {
                String name = prefix + (serial.getAndIncrement() & Integer.MAX_VALUE);
                try {
                    if (posix) {
                        Files.createDirectory(base.resolve(name), OWNER_ONLY_DIRECTORY);
                    } else {
                        Files.createDirectory(base.resolve(name));
                    }
                    return name;
                } catch (FileAlreadyExistsException e) {
                    // Taken: by an earlier process of the same id, or put there on purpose.
                } catch (IOException | RuntimeException e) {
                    throw new CopyFailed(base + " not writable: " + e, true);
                }
            }
            throw new CopyFailed(base + ": " + CREATE_ATTEMPTS + " names " + prefix + "N taken", true);
        }

        /**
         * Copies the file at {@code url} into a fresh private directory under {@code directory} and
         * hands it to {@code use}. The base folder is checked first (POSIX: each folder on its real
         * path; Windows, with {@code checkAcl}: its ACL); the directory is made in one step, readable
         * by its owner alone; a lock on a file in it marks it as in use. Unless {@code use} keeps it,
         * nothing stays behind.
         */
        static void copyAndUse(URL url, String directory, String fileName, boolean windows, boolean create,
                boolean checkAcl, Use use) throws CopyFailed {
            Path given = pathOf(directory);
            Self self = self();
            // A uid read from /proc/self through the unix view shows that view there; only without one
            // is the file system asked (its list of views is a class and a set of its own).
            boolean posix = self.uid != -1 || given.getFileSystem().supportedFileAttributeViews().contains("unix");
            if (!posix) {
                Path base = ByPath.windowsBase(given, directory, create, checkAcl);
                ByPath.copyAndUseByPath(url, base, makeOwnDirectory(base, self.pid, false), fileName, windows, use);
                return;
            }
            Path base = trustedBase(directory, create, self.uid);
            DirectoryStream<Path> listing;
            try {
                listing = Files.newDirectoryStream(base);
            } catch (IOException | RuntimeException e) {
                throw new CopyFailed(base + ": " + e, true);
            }
            try {
                if (!(listing instanceof SecureDirectoryStream) || self.uid == -1) {
                    closeQuietly(listing);
                    listing = null;
                    ByPath.copyAndUseByPath(url, base, makeOwnDirectory(base, self.pid, true), fileName, windows, use);
                    return;
                }
                SecureDirectoryStream<Path> opened = (SecureDirectoryStream<Path>) listing;
                copyAndUseOpened(url, base, opened, makeOwnDirectory(base, self.pid, true), fileName, self, windows, use);
            } finally {
                closeQuietly(listing);
            }
        }

        /**
         * The copy made and used through the opened base and the opened directory: no step goes by
         * path but the creation of the directory and the load, and the load only once the path shows
         * the file written.
         */
        static void copyAndUseOpened(URL url, Path base, SecureDirectoryStream<Path> opened, String ownName,
                String fileName, Self self, boolean windows, Use use) throws CopyFailed {
            Path name = Paths.get(ownName);
            Path own = base.resolve(ownName);
            Path lockName = Paths.get(LOCK_NAME);
            Path copyName = Paths.get(fileName);
            SecureDirectoryStream<Path> directory = null;
            FileChannel lockChannel = null;
            boolean kept = false;
            try {
                PosixFileAttributes made = opened.getFileAttributeView(name, PosixFileAttributeView.class,
                        LinkOption.NOFOLLOW_LINKS).readAttributes();
                requireOwnDirectory(own, made, self.uid);
                directory = opened.newDirectoryStream(name, LinkOption.NOFOLLOW_LINKS);
                PosixFileAttributes now = directory.getFileAttributeView(PosixFileAttributeView.class).readAttributes();
                requireOwnDirectory(own, now, self.uid);
                if (!made.fileKey().equals(now.fileKey())) throw new CopyFailed(own + ": not the directory made", true);
                SeekableByteChannel lockFile = directory.newByteChannel(lockName, options(StandardOpenOption.CREATE_NEW,
                        StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS), OWNER_ONLY_FILE);
                if (!(lockFile instanceof FileChannel)) {
                    lockFile.close();
                    throw new CopyFailed(own + ": no file lock here", true);
                }
                lockChannel = (FileChannel) lockFile;
                // A clean-up elsewhere may hold it for a moment, taking the file for a leftover's.
                FileLock lock = lockChannel.lock();
                lockChannel.write(direct(LOCKED));
                removeLeftovers(opened, ownName, self, knownFiles(windows));
                byte[] library = read(url);
                try (SeekableByteChannel copy = directory.newByteChannel(copyName, options(StandardOpenOption.CREATE_NEW,
                        StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS), OWNER_ONLY_DIRECTORY)) {
                    ByteBuffer bytes = direct(library);
                    while (bytes.hasRemaining()) copy.write(bytes);
                }
                Path path = own.resolve(fileName);
                Object written = directory.getFileAttributeView(copyName, BasicFileAttributeView.class,
                        LinkOption.NOFOLLOW_LINKS).readAttributes().fileKey();
                Object atPath = Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).fileKey();
                if (written == null || !written.equals(atPath)) {
                    throw new CopyFailed(path + ": not the file written (the directory was changed)", true);
                }
                kept = use.use(path.toString(), base.toString());
                if (kept) held = lock;
            } catch (IOException | RuntimeException e) {
                if (e instanceof NativeAccessDenied) throw (NativeAccessDenied) e;
                throw new CopyFailed(own + ": " + e, true);
            } finally {
                if (!kept) {
                    if (directory != null) {
                        deleteQuietly(directory, copyName);
                        deleteQuietly(directory, lockName);
                    }
                    closeQuietly(lockChannel);
                    closeQuietly(directory);
                    try {
                        opened.deleteDirectory(name);
                    } catch (IOException | RuntimeException e) {
                        // Left for a later clean-up.
                    }
                } else {
                    closeQuietly(directory);
                }
            }
        }

        /**
         * The directory made, as {@code attributes} (read through a handle) show it: a directory, not
         * a link, of this user, rwx------. The owner's number comes from a read by path that must show
         * the same file: PosixFileAttributes give the owner only as a principal, found by name.
         */
        static void requireOwnDirectory(Path own, PosixFileAttributes attributes, int myUid) throws CopyFailed {
            if (!attributes.isDirectory() || attributes.isSymbolicLink()) {
                throw new CopyFailed(own + ": not the directory made", true);
            }
            Map<String, Object> atPath;
            try {
                atPath = Files.readAttributes(own, "unix:uid,fileKey", LinkOption.NOFOLLOW_LINKS);
            } catch (IOException | RuntimeException e) {
                throw new CopyFailed(own + ": not the directory made", true);
            }
            if (!attributes.fileKey().equals(atPath.get("fileKey"))) {
                throw new CopyFailed(own + ": not the directory made", true);
            }
            if ((Integer) atPath.get("uid") != myUid) throw new CopyFailed(own + ": owned by " + attributes.owner(), true);
            if (!attributes.permissions().equals(OWNER_ONLY)) {
                throw new CopyFailed(own + ": made with mode " + PosixFilePermissions.toString(attributes.permissions())
                        + ", not rwx------ (umask?)", true);
            }
        }

        /**
         * The bytes in a direct buffer, which a channel writes as it is: a heap buffer is copied into a
         * temporary direct one first, through a per-thread cache whose first use costs more than this.
         */
        static ByteBuffer direct(byte[] bytes) {
            ByteBuffer buffer = ByteBuffer.allocateDirect(bytes.length);
            buffer.put(bytes);
            buffer.flip();
            return buffer;
        }

        static Set<OpenOption> options(OpenOption... options) {
            return new HashSet<>(Arrays.asList(options));
        }

        /**
         * The bytes of the resource at {@code url}, read before anything is made. A resource of a jar
         * file is read through JarFile, which shares the class loader's open jar; a URL (jar:file:)
         * connection would open and index it once more. Any other URL, such as a jar inside a jar, is
         * read as a URL.
         */
        static byte[] read(URL url) throws IOException {
            File file = jarFileOf(url);
            if (file != null) {
                try (JarFile jar = new JarFile(file)) {
                    ZipEntry entry = jar.getEntry(url.getFile().substring(url.getFile().indexOf("!/") + 2));
                    if (entry != null) {
                        try (InputStream in = jar.getInputStream(entry)) {
                            return readAll(in, entry.getSize());
                        }
                    }
                }
            }
            try (InputStream in = url.openStream()) {
                return readAll(in, -1);
            }
        }

        /** All of {@code in}; {@code size}, when known (not -1), only sizes the first buffer. */
        static byte[] readAll(InputStream in, long size) throws IOException {
            byte[] bytes = new byte[size >= 0 && size < (1 << 24) ? (int) size + 1 : 65536];
            int length = 0;
            for (int n; (n = in.read(bytes, length, bytes.length - length)) > 0; ) {
                length += n;
                if (length == bytes.length) bytes = Arrays.copyOf(bytes, bytes.length * 2);
            }
            return Arrays.copyOf(bytes, length);
        }

        /** The files this loader puts in its directories, which alone the clean-up deletes. */
        static String[] knownFiles(boolean windows) {
            return windows ? new String[] {"iopelm.dll", "iopelm-probe.exe"} : new String[] {"libiopelm.so", "iopelm-probe"};
        }

        /** The id in a name of the form iopelm-PID-N, or null for any other name. */
        static String processOf(String name) {
            if (!name.startsWith(DIRECTORY_PREFIX)) return null;
            int start = DIRECTORY_PREFIX.length();
            int dash = digits(name, start);
            if (dash == start || dash >= name.length() || name.charAt(dash) != '-') return null;
            int end = digits(name, dash + 1);
            return end == dash + 1 || end != name.length() ? null : name.substring(start, dash);
        }

        static int digits(String text, int from) {
            int i = from;
            while (i < text.length() && text.charAt(i) >= '0' && text.charAt(i) <= '9') ++i;
            return i;
        }

        /**
         * Removes what earlier runs left in the opened {@code base}: only directories of the names
         * this loader makes, owned by {@code owner}, whose lock can be taken (their JVM has ended),
         * and in them only the files of {@code names} and the lock file. Each entry's type and owner
         * are read without opening it, so that nothing but a directory of this user's is ever opened
         * (a FIFO would block the open). Directories of process {@code pid} (this one) are passed by:
         * opening another loader's lock file here would release its lock (POSIX drops a process's
         * locks on any close of the file).
         */
        static void removeLeftovers(SecureDirectoryStream<Path> base, String ownName, UserPrincipal owner, String pid,
                String[] names) {
            removeLeftovers(base, ownName, new Self(pid, -1, owner), names);
        }

        /** The same for this process: {@code self}'s principal looked up only once a name matches. */
        static void removeLeftovers(SecureDirectoryStream<Path> base, String ownName, Self self, String[] names) {
            String pid = self.pid;
            try {
                // Names of the prefix lie from "iopelm-" to just before "iopelm." ('.' follows '-'):
                // comparing the paths' bytes, which neither allocates nor decodes, passes the others by,
                // so that a folder of many entries costs little more than its listing.
                Path from = null;
                Path to = null;
                int looked = 0;
                int candidates = 0;
                for (Path entry : base) {
                    // Bounded, so that a folder others filled with names costs a start little: what
                    // lies beyond waits for a start that lists it first, or for a folder less full.
                    if (++looked > LEFTOVERS_LOOKED_AT) break;
                    if (from == null) {
                        from = entry.resolveSibling(DIRECTORY_PREFIX);
                        to = entry.resolveSibling("iopelm.");
                    }
                    if (entry.compareTo(from) < 0 || entry.compareTo(to) >= 0) continue;
                    String name = entry.getFileName().toString();
                    String process = processOf(name);
                    if (process == null || name.equals(ownName) || process.equals(pid)) continue;
                    if (++candidates > LEFTOVERS_CHECKED) break;
                    try {
                        // By number first, one lstat: an owner as a principal costs a look-up in the
                        // user database, which many entries of others' would make dear. The entry is
                        // checked again through the opened folder before anything is done to it.
                        if (self.uid != -1) {
                            Map<String, Object> attributes = Files.readAttributes(entry, "unix:uid,mode",
                                    LinkOption.NOFOLLOW_LINKS);
                            if ((Integer) attributes.get("uid") != self.uid
                                    || ((Integer) attributes.get("mode") & S_IFMT) != S_IFDIR) {
                                continue;
                            }
                        }
                        UserPrincipal owner = self.owner();
                        if (owner != null) removeLeftover(base, entry.getFileName(), owner, names);
                    } catch (IOException | RuntimeException e) {
                        // Not ours, in use, or changed under us: left alone.
                    }
                }
            } catch (RuntimeException e) {
                // A listing cut short: the rest waits for a later start.
            }
        }

        /** See {@link ByPath#removeLeftovers}. */
        static void removeLeftovers(Path base, String ownName, UserPrincipal owner, boolean windows) {
            ByPath.removeLeftovers(base, ownName, owner, windows);
        }

        /** See {@link Leftover#removeLeftover}. */
        static void removeLeftover(SecureDirectoryStream<Path> base, Path name, UserPrincipal owner, String[] names)
                throws IOException {
            Leftover.removeLeftover(base, name, owner, names);
        }

        /** See {@link Leftover#openLeftover}. */
        static SecureDirectoryStream<Path> openLeftover(SecureDirectoryStream<Path> base, Path name, UserPrincipal owner)
                throws IOException {
            return Leftover.openLeftover(base, name, owner);
        }

        /** See {@link Leftover#emptyLeftover}. */
        static boolean emptyLeftover(SecureDirectoryStream<Path> leftover, String[] names) throws IOException {
            return Leftover.emptyLeftover(leftover, names);
        }

        /** See {@link ByPath#removeLeftoverByWalk}. */
        static void removeLeftoverByWalk(Path entry, UserPrincipal owner, String[] names) throws IOException {
            ByPath.removeLeftoverByWalk(entry, owner, names);
        }

        /** See {@link ByPath#aclProblem}. */
        static String aclProblem(UserPrincipal owner, UserPrincipal me, Collection<UserPrincipal> trusted,
                List<AclEntry> acl) {
            return ByPath.aclProblem(owner, me, trusted, acl);
        }

        static void deleteQuietly(SecureDirectoryStream<Path> directory, Path name) {
            try {
                directory.deleteFile(name);
            } catch (IOException | RuntimeException e) {
                // Never made, or left for a later clean-up.
            }
        }

        static void closeQuietly(AutoCloseable closeable) {
            if (closeable == null) return;
            try {
                closeable.close();
            } catch (Exception e) {
                // Closing drops a lock all the same.
            }
        }

        /** The local jar file of a jar:file:...!/entry URL, or null when the URL is of another kind. */
        static File jarFileOf(URL url) {
            if (!"jar".equals(url.getProtocol())) return null;
            String location = url.getFile();
            int separator = location.indexOf("!/");
            // Escapes or a second separator in the entry: leave the decoding to the URL's own handler.
            if (separator < 0 || !location.startsWith("file:") || location.indexOf('%', separator) >= 0
                    || location.indexOf("!/", separator + 2) >= 0) {
                return null;
            }
            try {
                return new File(URI.create(location.substring(0, separator)));
            } catch (IllegalArgumentException e) {
                return null;
            }
        }

        /**
         * What only a start without an opened directory needs: Windows, whose folders are checked
         * through their ACL, or a file system without SecureDirectoryStream. A class of its own, so
         * that a start on Linux neither loads nor verifies it.
         */
        static final class ByPath {
            private ByPath() {}

            /** Rights on a folder that let their holder put or replace things in it (Windows). */
            static Set<AclEntryPermission> aclWrites() {
                return EnumSet.of(AclEntryPermission.WRITE_DATA, AclEntryPermission.APPEND_DATA,
                        AclEntryPermission.DELETE_CHILD, AclEntryPermission.WRITE_ACL, AclEntryPermission.WRITE_OWNER);
            }

            /** Java 9's ProcessHandle where there is one (Windows). */
            static String processIdWithoutProc() {
                try {
                    Class<?> handle = Class.forName("java.lang.ProcessHandle");
                    Object current = handle.getMethod("current").invoke(null);
                    return String.valueOf(handle.getMethod("pid").invoke(current));
                } catch (ReflectiveOperationException | RuntimeException e) {
                    return "0";
                }
            }

            /**
             * Why a folder's ACL (Windows) lets others than its owner change what is in it; null when it
             * does not. The owner must be this user, and no ALLOW entry may grant any of
             * {@link #aclWrites} to a principal outside {@code trusted} (this user, SYSTEM, the
             * administrators, the creator of each entry).
             */
            static String aclProblem(UserPrincipal owner, UserPrincipal me, Collection<UserPrincipal> trusted,
                    List<AclEntry> acl) {
                if (owner == null || !owner.equals(me)) return "owned by " + (owner == null ? "nobody" : owner.getName());
                for (AclEntry entry : acl) {
                    if (entry.type() != AclEntryType.ALLOW || entry.principal().equals(me)
                            || trusted.contains(entry.principal())) {
                        continue;
                    }
                    Set<AclEntryPermission> granted = EnumSet.noneOf(AclEntryPermission.class);
                    granted.addAll(entry.permissions());
                    granted.retainAll(aclWrites());
                    if (!granted.isEmpty()) return entry.principal().getName() + " may change it (" + granted + ")";
                }
                return null;
            }

            /** Windows: a folder named on purpose, checked through its ACL (see {@link #aclProblem}). */
            static void checkAcl(Path folder) throws CopyFailed {
                AclFileAttributeView view = Files.getFileAttributeView(folder, AclFileAttributeView.class,
                        LinkOption.NOFOLLOW_LINKS);
                if (view == null) return;
                String problem;
                try {
                    UserPrincipalLookupService names = folder.getFileSystem().getUserPrincipalLookupService();
                    UserPrincipal me = names.lookupPrincipalByName(System.getProperty("user.name"));
                    List<UserPrincipal> trusted = new ArrayList<>();
                    for (String name : new String[] {"SYSTEM", "Administrators", "CREATOR OWNER"}) {
                        try {
                            trusted.add(names.lookupPrincipalByName(name));
                        } catch (IOException e) {
                            // A system that names it otherwise: its entries count as anybody's.
                        }
                    }
                    problem = aclProblem(view.getOwner(), me, trusted, view.getAcl());
                } catch (IOException | RuntimeException e) {
                    throw new CopyFailed(folder + ": cannot be checked: " + e, true);
                }
                if (problem != null) throw new CopyFailed(folder + ": " + problem, true);
            }

            static Path windowsBase(Path given, String directory, boolean create, boolean checkAcl) throws CopyFailed {
                try {
                    if (create && !Files.isDirectory(given, LinkOption.NOFOLLOW_LINKS)) Files.createDirectories(given);
                } catch (IOException | RuntimeException e) {
                    throw new CopyFailed("cannot create " + directory + ": " + e, true);
                }
                if (!Files.isDirectory(given)) throw new CopyFailed(directory + ": no such directory", true);
                if (checkAcl) checkAcl(given);
                return given;
            }

            /**
             * The same where no directory can be opened (Windows): path by path, in a base that is the
             * user's own or checked.
             */
            static void copyAndUseByPath(URL url, Path base, String ownName, String fileName, boolean windows, Use use)
                    throws CopyFailed {
                Path own = base.resolve(ownName);
                Path lockFile = own.resolve(LOCK_NAME);
                Path copy = own.resolve(fileName);
                FileChannel channel = null;
                boolean kept = false;
                try {
                    channel = FileChannel.open(lockFile, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
                    FileLock lock = channel.lock();
                    channel.write(ByteBuffer.wrap(LOCKED));
                    removeLeftovers(base, ownName, Files.getOwner(own, LinkOption.NOFOLLOW_LINKS), windows);
                    Files.write(copy, read(url), StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE);
                    kept = use.use(copy.toAbsolutePath().toString(), base.toString());
                    if (kept) held = lock;
                } catch (IOException | RuntimeException e) {
                    if (e instanceof NativeAccessDenied) throw (NativeAccessDenied) e;
                    throw new CopyFailed(own + ": " + e, true);
                } finally {
                    if (!kept) {
                        deleteQuietly(copy);
                        deleteQuietly(lockFile);
                        closeQuietly(channel);
                        deleteQuietly(own);
                    }
                }
            }

            /**
             * Removes what earlier runs left in the folder {@code base}, opened where the system allows
             * it, else path by path; see {@link #removeLeftovers(SecureDirectoryStream, String,
             * UserPrincipal, String, String[])}.
             */
            static void removeLeftovers(Path base, String ownName, UserPrincipal owner, boolean windows) {
                String pid = windows ? null : processId();
                String[] names = knownFiles(windows);
                try (DirectoryStream<Path> entries = Files.newDirectoryStream(base)) {
                    if (entries instanceof SecureDirectoryStream) {
                        Copy.removeLeftovers((SecureDirectoryStream<Path>) entries, ownName, owner, pid, names);
                        return;
                    }
                    int looked = 0;
                    for (Path entry : entries) {
                        if (++looked > LEFTOVERS_LOOKED_AT) break;
                        String name = entry.getFileName().toString();
                        String process = processOf(name);
                        if (process == null || name.equals(ownName) || process.equals(pid)) continue;
                        try {
                            removeLeftoverByWalk(entry, owner, names);
                        } catch (IOException | RuntimeException e) {
                            // Not ours, in use, or changed under us: left alone.
                        }
                    }
                } catch (IOException | RuntimeException e) {
                    // A folder that cannot be listed: the copy that follows says what is wrong.
                }
            }

            /**
             * The same where no SecureDirectoryStream exists (Windows, whose temporary folder is the
             * user's own): each path checked, without following links, right before it is used.
             */
            static void removeLeftoverByWalk(Path entry, UserPrincipal owner, String[] names) throws IOException {
                if (!plainDirectory(entry) || !Files.getOwner(entry, LinkOption.NOFOLLOW_LINKS).equals(owner)) return;
                Path lockFile = entry.resolve(LOCK_NAME);
                boolean old = Leftover.abandoned(Files.readAttributes(entry, BasicFileAttributes.class,
                        LinkOption.NOFOLLOW_LINKS));
                if (!Files.exists(lockFile, LinkOption.NOFOLLOW_LINKS)) {
                    if (!old) return;
                    for (String name : names) Files.deleteIfExists(entry.resolve(name));
                    Files.delete(entry);
                    return;
                }
                if (!Files.isRegularFile(lockFile, LinkOption.NOFOLLOW_LINKS)) return;
                boolean ended;
                try (FileChannel channel = FileChannel.open(lockFile, StandardOpenOption.READ, StandardOpenOption.WRITE,
                        LinkOption.NOFOLLOW_LINKS)) {
                    ended = Leftover.ownerHasEnded(channel, old) && plainDirectory(entry);
                    if (ended) {
                        for (String name : names) Files.deleteIfExists(entry.resolve(name));
                    }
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
        }

        /**
         * The removal of one leftover, needed only when the listing shows a directory of this
         * user's by a loader's name.
         */
        static final class Leftover {
            private Leftover() {}

            /** One leftover, by name in base: checked, opened without following links, emptied, removed. */
            static void removeLeftover(SecureDirectoryStream<Path> base, Path name, UserPrincipal owner, String[] names)
                    throws IOException {
                PosixFileAttributes entry = base.getFileAttributeView(name, PosixFileAttributeView.class,
                        LinkOption.NOFOLLOW_LINKS).readAttributes();
                if (!entry.isDirectory() || entry.isSymbolicLink() || !entry.owner().equals(owner)) return;
                try (SecureDirectoryStream<Path> leftover = openLeftover(base, name, owner)) {
                    if (leftover == null || !emptyLeftover(leftover, names)) return;
                }
                // Fails on anything but an empty directory, such as a link put in its place.
                base.deleteDirectory(name);
            }

            /**
             * The directory base/name, or null unless it is a directory (not a link) of this owner. Call
             * it only on what was seen to be a directory: opening a FIFO waits for a writer.
             */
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
             * Deletes the files of {@code names} and the lock file inside an opened leftover once its
             * lock is taken; false, deleting nothing, while its JVM still holds it or when the lock file
             * is not a plain file. A leftover without a lock file, or with an empty one, is one whose
             * maker was stopped between making it and locking it: it goes once {@link #abandoned}.
             */
            static boolean emptyLeftover(SecureDirectoryStream<Path> leftover, String[] names) throws IOException {
                Path lockName = Paths.get(LOCK_NAME);
                BasicFileAttributes lockFile;
                try {
                    lockFile = leftover.getFileAttributeView(lockName, BasicFileAttributeView.class,
                            LinkOption.NOFOLLOW_LINKS).readAttributes();
                } catch (NoSuchFileException e) {
                    if (!abandoned(leftover.getFileAttributeView(BasicFileAttributeView.class).readAttributes())) {
                        return false;
                    }
                    for (String name : names) deleteEntry(leftover, Paths.get(name));
                    return true;
                }
                if (!lockFile.isRegularFile()) return false;
                boolean old = abandoned(leftover.getFileAttributeView(BasicFileAttributeView.class).readAttributes());
                try (SeekableByteChannel opened = leftover.newByteChannel(lockName, options(StandardOpenOption.READ,
                        StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS))) {
                    if (!(opened instanceof FileChannel) || !ownerHasEnded((FileChannel) opened, old)) return false;
                    for (String name : names) deleteEntry(leftover, Paths.get(name));
                    leftover.deleteFile(lockName);
                    return true;
                }
            }

            /**
             * True when this takes the lock of a lock file its owner had locked: the owner has ended.
             * An empty one is its owner's, made and not yet locked, unless the directory is
             * {@code abandoned}.
             */
            static boolean ownerHasEnded(FileChannel channel, boolean abandoned) throws IOException {
                FileLock lock;
                try {
                    lock = channel.tryLock();
                } catch (OverlappingFileLockException e) {
                    return false;
                }
                return lock != null && (channel.size() > 0 || abandoned);
            }

            /**
             * Whether a leftover directory, by its attributes, was last changed longer than
             * {@link #ABANDONED_MILLIS} ago: a start locks its file within moments of making it, so one
             * still without a lock by then was stopped.
             */
            static boolean abandoned(BasicFileAttributes directory) {
                return System.currentTimeMillis() - directory.lastModifiedTime().toMillis() > ABANDONED_MILLIS;
            }

            static void deleteEntry(SecureDirectoryStream<Path> directory, Path name) throws IOException {
                try {
                    directory.deleteFile(name);
                } catch (NoSuchFileException e) {
                    // Never copied, or already gone.
                }
            }
        }
    }
}
