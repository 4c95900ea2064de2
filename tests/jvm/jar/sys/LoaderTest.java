// SPDX-License-Identifier: Apache-2.0
package sys;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTimeoutPreemptively;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import iopelm.testsupport.LeftoverLookalikes;
import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
import java.net.URLClassLoader;
import java.net.URLConnection;
import java.net.URLStreamHandler;
import java.nio.channels.FileChannel;
import java.nio.channels.OverlappingFileLockException;
import java.nio.charset.StandardCharsets;
import java.nio.file.DirectoryStream;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.SecureDirectoryStream;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.AclEntry;
import java.nio.file.attribute.AclEntryPermission;
import java.nio.file.attribute.AclEntryType;
import java.nio.file.LinkOption;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.time.Duration;
import java.util.ArrayList;
import java.util.EnumSet;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarOutputStream;
import java.util.stream.Stream;
import org.junit.jupiter.api.Tag;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * The loader's parts, called without loading a library (PelmDevice itself is never initialised):
 * JarLibrary, whose one source iopelm-sim.jar's SimulatedHid loads its library by as well, and
 * PelmDevice's own order of attempts.
 */
class LoaderTest {
    @ParameterizedTest(name = "{0} {1} {2} -> {3}")
    @CsvSource(nullValues = "none", value = {
        "Windows 10, x86, 32, win32-x86",
        "Windows 10, amd64, 64, win32-x86-64",
        "Windows 11, amd64, 32, win32-x86",
        "Windows 11, amd64, 64, win32-x86-64",
        "Windows Server 2019, amd64, none, win32-x86-64",
        "Windows 7, x86, none, win32-x86",
        "Windows 7, i686, none, win32-x86",
        "Windows 11, aarch64, 64, none",
        "Windows 10, aarch64, 64, none",
        "Linux, amd64, 64, linux-x86-64",
        "Linux, x86_64, 64, linux-x86-64",
        "Linux, aarch64, 64, linux-aarch64",
        "Linux, arm, 32, linux-arm",
        "Linux, armv7l, 32, linux-arm",
        "Linux, i386, 32, linux-x86",
        "Linux, riscv64, 64, none",
        "Mac OS X, aarch64, 64, none",
        "FreeBSD, amd64, 64, none",
        "none, none, none, none",
        "none, amd64, 64, none",
    })
    void platformToFolder(String osName, String osArch, String dataModel, String folder) {
        assertEquals(folder, JarLibrary.folder(osName, osArch, dataModel));
        // The simulator's library lies in the same folder under iopelm-sim/.
        assertEquals(folder == null ? null : "/iopelm-sim/" + folder + "/libiopelm.so",
                JarLibrary.resource("/" + JarLibrary.SIMULATOR_FOLDER + "/", osName, osArch, dataModel, "libiopelm.so"));
    }

    @ParameterizedTest(name = "{0} -> {1}")
    @CsvSource({
        "win32-x86, iopelm-probe.exe",
        "win32-x86-64, iopelm-probe.exe",
        "linux-x86-64, iopelm-probe",
        "linux-aarch64, iopelm-probe",
        "linux-arm, iopelm-probe",
    })
    void probeFileInEachFolder(String folder, String name) {
        assertEquals(name, JarLibrary.probeName(folder));
    }

    @Test
    void aNativeTheJarLacksHasNoUrlAndItsMessageNamesTheResource() {
        String folder = JarLibrary.folder(System.getProperty("os.name"), System.getProperty("os.arch"),
                System.getProperty("sun.arch.data.model"));
        assumeTrue(folder != null, "no platform folder for this JVM");
        JarLibrary.Native lacking = JarLibrary.library(LoaderTest.class, "/no-such-folder/");
        assertNull(lacking.url);
        assertEquals("/no-such-folder/" + folder + "/" + System.mapLibraryName("iopelm"), lacking.resource);
        assertEquals(" (no " + lacking.resource + ")", lacking.missing());
    }

    @Test
    void messageNamesWhatWasTriedInOrderAndOnWindowsTheBitnessRule() {
        assertEquals("cannot load iopelm: no iopelm for FreeBSD/amd64 in this jar; no iopelm in java.library.path: /opt/x",
                PelmDevice.Loader.message("no iopelm for FreeBSD/amd64 in this jar",
                        "no iopelm in java.library.path: /opt/x", "FreeBSD", "64"));
        // The jar's copy failed: the search path was not tried, so the error names nothing of it.
        assertEquals("cannot load iopelm: the jar's /win32-x86-64/iopelm.dll did not load: Can't load AMD 64-bit .dll"
                + " on a IA 32-bit platform; a 32-bit JVM needs win32-x86/iopelm.dll, a 64-bit JVM"
                + " win32-x86-64/iopelm.dll (this JVM: sun.arch.data.model=32)",
                PelmDevice.Loader.message(
                        "the jar's /win32-x86-64/iopelm.dll did not load: Can't load AMD 64-bit .dll on a IA 32-bit platform",
                        null, "Windows 10", "32"));
    }

    @ParameterizedTest(name = "{0} XDG_CACHE_HOME={1} LOCALAPPDATA={2} home={3} -> {4}")
    @CsvSource(nullValues = "none", value = {
        "Linux, /var/cache/me, none, /home/me, /var/cache/me/iopelm",
        "Linux, none, none, /home/me, /home/me/.cache/iopelm",
        "Linux, '', none, /home/me, /home/me/.cache/iopelm",
        "Linux, relative/cache, none, /home/me, /home/me/.cache/iopelm",
        "Linux, none, none, none, none",
        "Linux, none, none, ?, none",
        "Windows 10, /ignored, C:\\Users\\me\\AppData\\Local, C:\\Users\\me, C:\\Users\\me\\AppData\\Local\\iopelm",
        "Windows 10, none, none, C:\\Users\\me, none",
    })
    void cacheDirectoryPerPlatform(String osName, String xdg, String localAppData, String home, String expected) {
        assertEquals(expected, JarLibrary.cacheDirectory(osName, xdg, localAppData, home));
    }

    @ParameterizedTest(name = "{0}, CRC-32 {1} -> {2}")
    @CsvSource({
        "libiopelm.so, 89abcdef, libiopelm-89abcdef.so",
        "libiopelm.so, 0, libiopelm-00000000.so",
        "libiopelm.so, 1234, libiopelm-00001234.so",
        "libiopelm.so, ffffffff, libiopelm-ffffffff.so",
        "iopelm.dll, abc, iopelm-00000abc.dll",
        "libiopelm, 1, libiopelm-00000001",
    })
    void aKeptCopyIsNamedByItsCrcInEightLowerCaseDigitsBeforeTheExtension(String fileName, String crc, String kept) {
        assertEquals(kept, JarLibrary.keptName(fileName, Long.parseLong(crc, 16)));
        assertTrue(JarLibrary.isKeptName(kept, fileName), kept);
    }

    @ParameterizedTest(name = "{0} of {1} -> {2}")
    @CsvSource({
        "libiopelm-89abcdef.so, libiopelm.so, true",
        "libiopelm-00000000.so, libiopelm.so, true",
        "iopelm-0123abcd.dll, iopelm.dll, true",
        "libiopelm-89ABCDEF.so, libiopelm.so, false",
        "libiopelm-89abcdeF.so, libiopelm.so, false",
        "libiopelm-89abcde.so, libiopelm.so, false",
        "libiopelm-89abcdef0.so, libiopelm.so, false",
        "libiopelm-89abcdeg.so, libiopelm.so, false",
        "libiopelm--9abcdef.so, libiopelm.so, false",
        "libiopelm_89abcdef.so, libiopelm.so, false",
        "libiopelm-89abcdef.so.1, libiopelm.so, false",
        "libiopelm-89abcdef.dll, libiopelm.so, false",
        "libiopelm-89abcdef, libiopelm.so, false",
        "libiopelm-89abcdefso, libiopelm.so, false",
        "libother-89abcdef.so, libiopelm.so, false",
        "iopelm-89abcdef.so, libiopelm.so, false",
        "xlibiopelm-89abcdef.so, libiopelm.so, false",
        "libiopelm.so, libiopelm.so, false",
        "libiopelm-.so, libiopelm.so, false",
        "iopelm-89abcdef.so, iopelm.dll, false",
    })
    void onlyNamesKeptNameGivesAreKeptNames(String name, String fileName, boolean kept) {
        assertEquals(kept, JarLibrary.isKeptName(name, fileName));
    }

    @ParameterizedTest(name = "uid {0} mode {1} size {2}, me {3}, entry {4} -> {5}")
    @CsvSource(nullValues = "none", value = {
        "1000, 100700, 10, 1000, 10, none",
        "1000, 100600, 10, 1000, 10, none",
        "1000, 100755, 10, 1000, 10, none",
        "0, 100700, 10, 0, 10, none",
        "1000, 100720, 10, 1000, 10, writable by others",
        "1000, 100702, 10, 1000, 10, writable by others",
        "1000, 100777, 10, 1000, 10, writable by others",
        "1001, 100700, 10, 1000, 10, owned by uid 1001",
        "0, 100700, 10, 1000, 10, owned by uid 0",
        "1000, 120777, 10, 1000, 10, not a plain file",
        "1001, 120777, 10, 1000, 10, not a plain file",
        "1000, 40700, 10, 1000, 10, not a plain file",
        "1000, 10600, 10, 1000, 10, not a plain file",
        "1000, 140700, 10, 1000, 10, not a plain file",
        "1000, 100700, 9, 1000, 10, of another size",
        "1000, 100700, 11, 1000, 10, of another size",
        "1000, 100700, 0, 1000, 10, of another size",
    })
    void aKeptCopyIsOnlyAPlainFileOfThisUserNobodyElseMayWriteOfTheEntrysSize(int uid, String mode, long size,
            int myUid, long expectedSize, String problem) {
        assertEquals(problem, JarLibrary.keptFileProblem(uid, Integer.parseInt(mode, 8), size, myUid, expectedSize));
    }

    @Test
    void theEnvironmentReadFromProcIsSystemGetenvs() {
        Map<String, String> environment = System.getenv();
        List<String> compared = new ArrayList<>();
        for (Map.Entry<String, String> variable : environment.entrySet()) {
            String name = variable.getKey();
            if (!(name + variable.getValue()).chars().allMatch(c -> c < 0x80)) continue;
            assertEquals(variable.getValue(), JarLibrary.environment(name), name);
            compared.add(name);
        }
        assertFalse(compared.isEmpty(), "no variable with an ASCII value to compare");
        String unset = "IOPELM_UNSET_" + System.nanoTime();
        assertFalse(environment.containsKey(unset));
        assertNull(JarLibrary.environment(unset));
        // A name that only begins a set one, such as PAT of PATH, is not that variable.
        String prefix = null;
        for (String name : compared) {
            for (int length = name.length() - 1; length > 0 && prefix == null; --length) {
                if (!environment.containsKey(name.substring(0, length))) prefix = name.substring(0, length);
            }
        }
        assertNotNull(prefix, "no set name with an unset proper prefix");
        assertNull(JarLibrary.environment(prefix), prefix);
    }

    /** Why trustedPath refuses path, or null when it takes it. */
    static String untrusted(Path path, int myUid) {
        String[] why = new String[1];
        return JarLibrary.trustedPath(path, myUid, null, why) == null ? why[0] : null;
    }

    @Test
    void untrustedNamesTheFirstFolderOnTheWayThatAnotherUserCouldChange(@TempDir Path temp) throws Exception {
        Path real = temp.toRealPath();
        int me = uidOf(real);
        assertNull(untrusted(real, me));
        Path shared = Files.createDirectory(real.resolve("shared"));
        Path below = Files.createDirectory(shared.resolve("below"));
        run("chmod", "700", below.toString());
        run("chmod", "775", shared.toString());
        assertEquals(shared + ": group-writable, not sticky", untrusted(shared, me));
        assertEquals(shared + ": group-writable, not sticky", untrusted(below, me));
        run("chmod", "1777", shared.toString());
        assertNull(untrusted(shared, me));
        assertNull(untrusted(below, me));
        Path file = Files.writeString(real.resolve("file"), "");
        assertEquals(file + ": not a directory", untrusted(file, me));
        Path missing = real.resolve("missing");
        assertEquals(missing + ": no such directory", untrusted(missing, me));
        // Another user's view of this user's folder, which is not theirs to make a copy in.
        String theirs = untrusted(real, me == 0 ? 4242 : 0);
        if (me == 0) {
            assertEquals(real + ": owned by root, not sticky", theirs);
        } else {
            assertTrue(theirs != null && theirs.endsWith(": owned by uid " + me), theirs);
        }
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "/t/x/libiopelm.so: /t/x/libiopelm.so: failed to map segment from shared object|true"
                + "|/t mounted noexec? /t/x/libiopelm.so: /t/x/libiopelm.so: failed to map segment from shared object",
        "/t/x/libiopelm.so: Operation not permitted|true|/t mounted noexec? /t/x/libiopelm.so: Operation not permitted",
        "/t/x/libiopelm.so: wrong ELF class: ELFCLASS32|false|/t/x/libiopelm.so: wrong ELF class: ELFCLASS32",
    })
    void aLoadFailureSaysWhetherTheDirectoryIsToBlame(String error, boolean directoryAtFault, String message) {
        JarLibrary.CopyFailed failure = JarLibrary.Copy.loadFailure("/t", error);
        assertEquals(directoryAtFault, failure.directoryAtFault);
        assertEquals(message, failure.getMessage());
    }

    @ParameterizedTest(name = "{0} -> {1}")
    @CsvSource(nullValues = "none", value = {
        "jar:file:/opt/app/iopelm.jar!/linux-x86-64/libiopelm.so, /opt/app/iopelm.jar",
        "jar:file:/opt/my%20app/%C3%A9t%C3%A9/iopelm.jar!/linux-x86-64/libiopelm.so, /opt/my app/\u00e9t\u00e9/iopelm.jar",
        "jar:file:/opt/app/outer.jar!/lib/iopelm.jar!/linux-x86-64/libiopelm.so, none",
        "jar:file:/opt/app/iopelm.jar!/linux%2Dx86-64/libiopelm.so, none",
        "jar:file://server/share/iopelm.jar!/linux-x86-64/libiopelm.so, none",
        "jar:http://example.com/iopelm.jar!/linux-x86-64/libiopelm.so, none",
        "file:/opt/app/linux-x86-64/libiopelm.so, none",
    })
    void onlyAJarFileOfItsOwnIsReadAsAJarFile(String url, String expected) throws Exception {
        java.io.File file = JarLibrary.Copy.jarFileOf(new URL(url));
        assertEquals(expected, file == null ? null : file.getPath());
    }

    @Test
    void aResourceReadsTheSameFromAJarFileAFolderAndAnEntryOnlyTheURLFinds(@TempDir Path temp) throws Exception {
        byte[] library = new byte[200_000];
        for (int i = 0; i < library.length; ++i) library[i] = (byte) (i * 31 + i / 251);
        Path folder = Files.createDirectories(temp.resolve("my app #1"));
        Path jar = folder.resolve("iopelm.jar");
        try (JarOutputStream out = new JarOutputStream(Files.newOutputStream(jar))) {
            out.putNextEntry(new JarEntry("linux-x86-64/libiopelm.so"));
            out.write(library);
        }
        Path classes = Files.createDirectories(folder.resolve("classes/linux-x86-64"));
        Files.write(classes.resolve("libiopelm.so"), library);
        try (URLClassLoader fromJar = new URLClassLoader(new URL[] {jar.toUri().toURL()}, null);
             URLClassLoader fromFolder = new URLClassLoader(new URL[] {classes.getParent().toUri().toURL()}, null)) {
            URL inJar = fromJar.getResource("linux-x86-64/libiopelm.so");
            assertNotNull(JarLibrary.Copy.jarFileOf(inJar), inJar.toString());
            assertEquals(jar.toFile(), JarLibrary.Copy.jarFileOf(inJar));
            URL inFolder = fromFolder.getResource("linux-x86-64/libiopelm.so");
            assertNull(JarLibrary.Copy.jarFileOf(inFolder), inFolder.toString());
            // The jar file holds no such entry, its URL handler is asked and says so.
            URL missing = new URL(inJar.toString().replace("libiopelm.so", "libother.so"));
            for (URL url : new URL[] {inJar, inFolder}) {
                assertTrue(java.util.Arrays.equals(library, JarLibrary.Copy.read(url)), url.toString());
            }
            assertThrows(IOException.class, () -> JarLibrary.Copy.read(missing));
        }
    }

    @ParameterizedTest(name = "{0} bytes, size given {1}")
    @CsvSource({"0, -1", "0, 0", "1, -1", "65535, -1", "65536, -1", "200000, -1", "200000, 200000", "200000, 10",
        "10, 200000", "100, 1099511627776"})
    void aResourceIsReadWholeWhateverSizeItsEntryClaims(int length, long size) throws IOException {
        byte[] bytes = new byte[length];
        for (int i = 0; i < length; ++i) bytes[i] = (byte) (i % 251);
        // Three bytes at a time at most, as a stream may give them.
        InputStream trickle = new ByteArrayInputStream(bytes) {
            @Override
            public synchronized int read(byte[] b, int off, int len) {
                return super.read(b, off, Math.min(len, 3));
            }
        };
        assertTrue(java.util.Arrays.equals(bytes, JarLibrary.Copy.readAll(trickle, size)));
    }

    /** What a stand-in library does when the loader opens it to copy it. */
    interface WhileCopied {
        void run() throws IOException;
    }

    /** A stand-in library of the given content, which does {@code action} as the copy starts. */
    static URL library(String content, WhileCopied action) throws IOException {
        return new URL(null, "stand-in:libiopelm.so", new URLStreamHandler() {
            @Override
            protected URLConnection openConnection(URL url) {
                return new URLConnection(url) {
                    @Override
                    public void connect() {}

                    @Override
                    public InputStream getInputStream() throws IOException {
                        action.run();
                        return new ByteArrayInputStream(content.getBytes(StandardCharsets.US_ASCII));
                    }
                };
            }
        });
    }

    /**
     * A "library" whose opening, as the loader starts to copy it, records what its directory holds
     * then (the copy's own file comes next): the one moment the directory exists on Linux.
     */
    static URL recordingWhileCopied(Path temp, List<String> seen) throws IOException {
        return library("not a library", () -> {
            try (Stream<Path> entries = Files.list(temp)) {
                for (Path directory : (Iterable<Path>) entries::iterator) {
                    seen.add(directory.getFileName() + " "
                            + PosixFilePermissions.toString(Files.getPosixFilePermissions(directory)) + " "
                            + names(directory) + " "
                            + Files.readString(directory.resolve("iopelm.lock")).trim() + " "
                            + lockedHere(directory.resolve("iopelm.lock")));
                }
            }
        });
    }

    static String lockedHere(Path lockFile) throws IOException {
        try (FileChannel channel = FileChannel.open(lockFile, StandardOpenOption.WRITE)) {
            channel.tryLock();
            return "unlocked";
        } catch (OverlappingFileLockException e) {
            return "locked";
        }
    }

    @Test
    void theCopyGoesIntoAFreshOwnerOnlyDirectoryLockedWhileInUseAndNothingStaysAfterAFailure(@TempDir Path temp)
            throws Exception {
        List<String> seen = new ArrayList<>();
        JarLibrary.CopyFailed failure = assertThrows(JarLibrary.CopyFailed.class,
                () -> JarLibrary.Copy.copyAndUse(recordingWhileCopied(temp, seen), temp.toString(), "libiopelm.so", false,
                        false, false, LOAD));
        assertEquals(1, seen.size(), seen.toString());
        assertTrue(seen.get(0).matches("iopelm-" + JarLibrary.Copy.processId()
                + "-[0-9]+ rwx------ \\[iopelm.lock\\] in use locked"), seen.get(0));
        // Not a library: the directory is not to blame, and nothing is left.
        assertFalse(failure.directoryAtFault, failure.getMessage());
        assertTrue(failure.getMessage().contains("libiopelm.so"), failure.getMessage());
        assertEquals(new TreeSet<>(), names(temp));
    }

    /** The library's use: System.load, the copy not kept. */
    static final JarLibrary.Use LOAD = (path, base) -> {
        JarLibrary.Copy.systemLoad(path, base);
        return false;
    };

    static Path leftover(Path base, String name, String lockContent) throws IOException {
        Path directory = Files.createDirectory(base.resolve(name));
        Files.writeString(directory.resolve("libiopelm.so"), "a copy");
        Files.writeString(directory.resolve("iopelm.lock"), lockContent);
        return directory;
    }

    /** Someone's folder holding files of the names the clean-up deletes. */
    static Path victim(Path temp) throws IOException {
        Path victim = Files.createDirectory(temp.resolve("victim"));
        Files.writeString(victim.resolve("libiopelm.so"), "the victim's own library");
        Files.writeString(victim.resolve("iopelm.lock"), "in use\n");
        return victim;
    }

    /** Linux's listing, which works on an open directory. */
    @SuppressWarnings("unchecked")
    static SecureDirectoryStream<Path> secure(DirectoryStream<Path> listing) {
        return (SecureDirectoryStream<Path>) assertInstanceOf(SecureDirectoryStream.class, listing);
    }

    static TreeSet<String> names(Path folder) throws IOException {
        TreeSet<String> names = new TreeSet<>();
        try (Stream<Path> entries = Files.list(folder)) {
            entries.forEach(entry -> names.add(entry.getFileName().toString()));
        }
        return names;
    }

    @Test
    void cleanUpRemovesOnlyEndedRunsOfItsOwnNamingAndPassesThisProcessBy(@TempDir Path temp) throws Exception {
        leftover(temp, "iopelm-1-1", "in use\n");
        leftover(temp, "iopelm-1-2", "");
        leftover(temp, "iopelm-" + JarLibrary.Copy.processId() + "-3", "in use\n");
        leftover(temp, "iopelm-4", "in use\n");
        leftover(temp, "iopelm-1-5x", "in use\n");
        Path held = leftover(temp, "iopelm-1-6", "in use\n");
        Files.createDirectory(temp.resolve("iopelm-1-7"));
        // Ended runs at both ends of the names the prefix spans, and others' names just outside it.
        leftover(temp, "iopelm-0-0", "in use\n");
        leftover(temp, "iopelm-99999999-99999999", "in use\n");
        for (String other : new String[] {"iopelm", "iopelm,1-1", "iopelm.1-1", "iopelm_1-1"}) {
            leftover(temp, other, "in use\n");
        }
        try (FileChannel channel = FileChannel.open(held.resolve("iopelm.lock"), StandardOpenOption.WRITE);
             var lock = channel.lock()) {
            JarLibrary.Copy.removeLeftovers(temp, "iopelm-1-8", Files.getOwner(temp), false);
            assertTrue(lock.isValid());
        }
        assertEquals(new TreeSet<>(List.of("iopelm-1-2", "iopelm-" + JarLibrary.Copy.processId() + "-3", "iopelm-4",
                "iopelm-1-5x", "iopelm-1-6", "iopelm-1-7", "iopelm", "iopelm,1-1", "iopelm.1-1", "iopelm_1-1")),
                names(temp));
        assertEquals(new TreeSet<>(List.of("iopelm.lock", "libiopelm.so")), names(temp.resolve("iopelm-1-6")));
    }

    @Test
    void anEntrySwappedForALinkAfterItWasCheckedDeletesNothingOutside(@TempDir Path temp) throws Exception {
        Path victim = victim(temp);
        Path base = Files.createDirectory(temp.resolve("tmp"));
        Path entry = leftover(base, "iopelm-1-9", "in use\n");
        Path name = Paths.get("iopelm-1-9");
        UserPrincipal owner = Files.getOwner(base);
        try (DirectoryStream<Path> listing = Files.newDirectoryStream(base)) {
            SecureDirectoryStream<Path> secure = secure(listing);
            try (SecureDirectoryStream<Path> opened = JarLibrary.Copy.openLeftover(secure, name, owner)) {
                assertNotNull(opened);
                // The swap, between the check and the deletes: the directory moves away and a link
                // to the victim's folder takes its name.
                Files.move(entry, temp.resolve("moved"));
                Files.createSymbolicLink(entry, victim);
                assertTrue(JarLibrary.Copy.emptyLeftover(opened, JarLibrary.Copy.knownFiles(false)));
            }
            assertThrows(FileSystemException.class, () -> secure.deleteDirectory(name));
            // Swapped before the check: the link is not opened at all.
            assertThrows(FileSystemException.class, () -> JarLibrary.Copy.openLeftover(secure, name, owner));
        }
        assertEquals("the victim's own library", Files.readString(victim.resolve("libiopelm.so")));
        assertEquals("in use\n", Files.readString(victim.resolve("iopelm.lock")));
        assertTrue(Files.isSymbolicLink(entry));
        assertEquals(new TreeSet<>(), names(temp.resolve("moved")), "what was emptied is the directory checked");
    }

    @Test
    void aLeftoverOfAnotherOwnerIsNotOpened(@TempDir Path temp) throws Exception {
        leftover(temp, "iopelm-1-10", "in use\n");
        // The owner of the folder around it stands for another user.
        UserPrincipal someoneElse = temp.getFileSystem().getUserPrincipalLookupService()
                .lookupPrincipalByName("nobody");
        try (DirectoryStream<Path> listing = Files.newDirectoryStream(temp)) {
            SecureDirectoryStream<Path> secure = secure(listing);
            assertNull(JarLibrary.Copy.openLeftover(secure, Paths.get("iopelm-1-10"), someoneElse));
        }
        JarLibrary.Copy.removeLeftovers(temp, "none", someoneElse, false);
        assertEquals(new TreeSet<>(List.of("iopelm.lock", "libiopelm.so")), names(temp.resolve("iopelm-1-10")));
    }

    @Test
    void withoutASecureDirectoryStreamTheWalkChecksEachStep(@TempDir Path temp) throws Exception {
        Path victim = victim(temp);
        Path base = Files.createDirectory(temp.resolve("tmp"));
        Path ended = leftover(base, "iopelm-1-11", "in use\n");
        Path starting = leftover(base, "iopelm-1-12", "");
        Path link = Files.createSymbolicLink(base.resolve("iopelm-1-13"), victim);
        UserPrincipal owner = Files.getOwner(base);
        for (Path entry : new Path[] {ended, starting, link}) {
            JarLibrary.Copy.removeLeftoverByWalk(entry, owner, JarLibrary.Copy.knownFiles(false));
        }
        assertEquals(new TreeSet<>(List.of("iopelm-1-12", "iopelm-1-13")), names(base));
        assertEquals(new TreeSet<>(List.of("iopelm.lock", "libiopelm.so")), names(victim));
        assertFalse(Files.exists(ended));
    }

    @ParameterizedTest(name = "uid {0} mode {1}, me {2}, base {3} -> {4}")
    @CsvSource(nullValues = "none", value = {
        // On the way to the base, or the base: mine or root's, writable by nobody else unless sticky.
        "1000, 40700, 1000, true, none",
        "1000, 40755, 1000, false, none",
        "0, 41777, 1000, true, none",
        "0, 40755, 1000, false, none",
        "1000, 41777, 1000, true, none",
        "0, 40700, 0, true, none",
        // The base is where the directory is made: root's only when sticky.
        "0, 40755, 1000, true, 'owned by root, not sticky'",
        "1001, 40700, 1000, true, owned by uid 1001",
        "1001, 40700, 1000, false, owned by uid 1001",
        "1001, 41777, 1000, true, owned by uid 1001",
        "1000, 40775, 1000, true, 'group-writable, not sticky'",
        "0, 40770, 1000, false, 'group-writable, not sticky'",
        "1000, 40757, 1000, true, 'world-writable, not sticky'",
        "0, 40777, 1000, false, 'group-writable, not sticky'",
        "1000, 100600, 1000, true, not a directory",
        "1000, 10600, 1000, true, not a directory",
        "1000, 120777, 1000, false, a symbolic link",
        // This process's user unknown: only root's folders pass.
        "0, 41777, -1, true, none",
        "1000, 40700, -1, true, owned by uid 1000",
    })
    void aFolderIsTrustedOnlyWhenNoOtherUserCanSwapWhatLiesBelowIt(int uid, String mode, int myUid, boolean base,
            String problem) {
        assertEquals(problem, JarLibrary.trustProblem(uid, Integer.parseInt(mode, 8), myUid, base));
    }

    /** st_dev as glibc encodes major and minor. */
    static long device(long major, long minor) {
        return (major & 0xfff) << 8 | (major & ~0xfffL) << 32 | (minor & 0xff) | (minor & ~0xffL) << 12;
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(nullValues = "none", delimiter = '|', value = {
        "sshfs | 50 32 0:44 / /home/x/remote rw,nosuid - fuse.sshfs me@host: rw,user_id=1000 | 0 | 44 | fuse.sshfs",
        "plain fuse | 51 32 0:45 / /mnt/a rw shared:7 master:2 - fuse lying rw | 0 | 45 | fuse",
        "fuseblk, which only root mounts | 52 32 8:17 / /media/usb rw - fuseblk /dev/sdb1 rw | 8 | 17 | none",
        "a minor past 255 | 53 32 0:300 / /mnt/b rw - fuse.x x rw | 0 | 300 | fuse.x",
        "a mount point with an escaped space and a dash | 54 32 0:46 / /mnt/a\\040-\\040b rw - fuse.y y rw | 0 | 46 | fuse.y",
        "tmpfs | 55 32 0:47 / /tmp rw - tmpfs tmpfs rw | 0 | 47 | none",
        "fusectl | 56 32 0:48 / /sys/fs/fuse/connections rw - fusectl fusectl rw | 0 | 48 | none",
        "another device | 57 32 0:49 / /mnt/c rw - fuse.z z rw | 0 | 50 | none",
    })
    void aFolderOnAFuseFileSystemIsRefusedByItsDevicesTypeInTheMountTable(String what, String line, long major,
            long minor, String fuseType) {
        byte[] table = ("22 1 259:2 / / rw,relatime - ext4 /dev/nvme0n1p2 rw\n" + line + "\n")
                .getBytes(StandardCharsets.US_ASCII);
        Path folder = Paths.get("/somewhere");
        String problem = JarLibrary.fuseProblem(table, new long[] {device(259, 2), device(major, minor)},
                new Path[] {Paths.get("/"), folder}, 2);
        if (fuseType == null) {
            assertNull(problem);
        } else {
            assertEquals(folder + ": on a FUSE file system (" + fuseType
                    + "), whose server may report any owner and serve any bytes", problem);
        }
    }

    @Test
    void theDeviceOfThisFoldersMountIsFoundInTheMountTable(@TempDir Path temp) throws Exception {
        // The encoding checked against the kernel's: the temporary folder's own mount, by its device.
        long dev = (Long) Files.getAttribute(temp, "unix:dev");
        byte[] table = Files.readAllBytes(Paths.get("/proc/self/mountinfo"));
        boolean found = false;
        for (int start = 0, end; start < table.length; start = end + 1) {
            end = start;
            while (end < table.length && table[end] != '\n') ++end;
            found |= JarLibrary.mountDevice(table, start, end) == dev;
        }
        assertTrue(found, "no mount of device " + JarLibrary.major(dev) + ":" + JarLibrary.minor(dev) + " for " + temp);
    }

    /**
     * A path as configured, through links: where trustedPath takes it, or why not. The fixture,
     * under a folder of this user's: mine/ (0700), shared/ (0775, group-writable), other/ (another
     * user's, root only), and the link the case names.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "a link of this user's to its own folder | link -> mine | link | mine",
        "a relative link | link -> mine/../mine/sub | link | mine/sub",
        "a link to a link | link -> link2; link2 -> mine | link | mine",
        "'..' after a link goes to the target's parent | link -> mine/sub | link/.. | mine",
        "a link to a folder others may rename in | link -> shared/sub | link | shared: group-writable, not sticky",
        "a link of this user's in a folder others may rename in | shared/link -> mine | shared/link"
                + " | shared: group-writable, not sticky",
        "a loop | link -> link2; link2 -> link | link | more than 40 links",
        "a dangling link | link -> gone | link | gone: no such directory",
    })
    void aPathIsFollowedLinkByLinkAndEachLinkIsCheckedWhereItLies(String what, String links, String path,
            String expected, @TempDir Path temp) throws Exception {
        Path real = temp.toRealPath();
        int me = uidOf(real);
        boolean otherNeeded = links.contains("chown") || links.contains("other");
        assumeTrue(!otherNeeded || me == 0, "giving a file to another user needs root");
        Files.createDirectories(real.resolve("mine/sub"));
        run("chmod", "700", real.resolve("mine").toString());
        Files.createDirectories(real.resolve("shared/sub"));
        run("chmod", "775", real.resolve("shared").toString());
        int other = 65534;
        if (otherNeeded) {
            Files.createDirectory(real.resolve("other"));
            run("chown", other + ":" + other, real.resolve("other").toString());
        }
        for (String step : links.split("; ")) {
            if (step.startsWith("chown ")) {
                run("chown", "-h", other + ":" + other, real.resolve(step.substring(6)).toString());
            } else {
                String[] link = step.split(" -> ");
                Files.createSymbolicLink(real.resolve(link[0]), Paths.get(link[1]));
            }
        }
        String[] why = new String[1];
        Path result = JarLibrary.trustedPath(real.resolve(path), me, null, why);
        if (expected.contains(":") || expected.startsWith("more than")) {
            assertNull(result, String.valueOf(result));
            String problem = expected.replace("OTHER", String.valueOf(other));
            if (!expected.startsWith("more than")) problem = real + "/" + problem;
            assertTrue(why[0].endsWith(problem), why[0]);
        } else {
            assertEquals(real.resolve(expected), result, why[0]);
        }
    }

    /** Links another user owns or leads to: only root makes them, so a run as a plain user leaves them out. */
    @Tag("needs-root")
    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "a link of another user's | link -> mine; chown link | link | link: a symbolic link owned by uid OTHER",
        "a link to another user's folder | link -> other | link | other: owned by uid OTHER",
    })
    void aLinkOfAnotherUserOrToTheirFolderIsRefused(String what, String links, String path, String expected,
            @TempDir Path temp) throws Exception {
        aPathIsFollowedLinkByLinkAndEachLinkIsCheckedWhereItLies(what, links, path, expected, temp);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(nullValues = "none", delimiter = '|', value = {
        "this user's, rwx------, at its path | made | made | 0 | none",
        "made with rights for others | open | open | 0 | : made with mode rwxr-xr-x, not rwx------ (umask?)",
        "a file | file | file | 0 | : not the directory made",
        "another directory at its path since | made | other | 0 | : not the directory made",
        "gone from its path | made | gone | 0 | : not the directory made",
        "another user's (by number) | made | made | 1 | : owned by OWNER",
    })
    void theDirectoryMadeIsThisUsersOwnerOnlyDirectoryAndStillTheOneAtItsPath(String what, String read, String at,
            int otherUid, String problem, @TempDir Path temp) throws Exception {
        Files.createDirectory(temp.resolve("made"), PosixFilePermissions.asFileAttribute(
                PosixFilePermissions.fromString("rwx------")));
        Files.createDirectory(temp.resolve("other"), PosixFilePermissions.asFileAttribute(
                PosixFilePermissions.fromString("rwx------")));
        Files.createDirectory(temp.resolve("open"));
        Files.setPosixFilePermissions(temp.resolve("open"), PosixFilePermissions.fromString("rwxr-xr-x"));
        Files.writeString(temp.resolve("file"), "");
        PosixFileAttributes attributes = Files.readAttributes(temp.resolve(read), PosixFileAttributes.class,
                LinkOption.NOFOLLOW_LINKS);
        Path own = temp.resolve(at);
        int myUid = uidOf(temp) + otherUid;
        if (problem == null) {
            JarLibrary.Copy.requireOwnDirectory(own, attributes, myUid);
            return;
        }
        JarLibrary.CopyFailed failure = assertThrows(JarLibrary.CopyFailed.class,
                () -> JarLibrary.Copy.requireOwnDirectory(own, attributes, myUid));
        assertEquals(own + problem.replace("OWNER", Files.getOwner(temp).getName()), failure.getMessage());
        assertTrue(failure.directoryAtFault);
    }

    static int uidOf(Path path) throws IOException {
        return (Integer) Files.getAttribute(path, "unix:uid", LinkOption.NOFOLLOW_LINKS);
    }

    static void run(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, process.waitFor(), String.join(" ", command) + ": " + output);
    }

    @Test
    void aBaseIsCheckedOnItsRealPathAndAFailureNamesTheFolderAndWhy(@TempDir Path temp) throws Exception {
        int me = uidOf(temp);
        Path shared = Files.createDirectory(temp.resolve("shared"));
        Path mine = Files.createDirectory(shared.resolve("mine"),
                PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
        Path link = Files.createSymbolicLink(temp.resolve("link"), mine);
        run("chmod", "775", shared.toString());
        for (Path base : new Path[] {shared, mine, link}) {
            JarLibrary.CopyFailed failure = assertThrows(JarLibrary.CopyFailed.class,
                    () -> JarLibrary.Copy.trustedBase(base.toString(), false, me));
            assertEquals(shared + ": group-writable, not sticky", failure.getMessage(), base.toString());
            assertTrue(failure.directoryAtFault);
        }
        // Sticky, as /tmp is: nobody renames another's entry, so what lies below is safe.
        run("chmod", "1777", shared.toString());
        assertEquals(mine, JarLibrary.Copy.trustedBase(link.toString(), false, me));
        assertEquals(shared, JarLibrary.Copy.trustedBase(shared.toString(), false, me));
        JarLibrary.CopyFailed missing = assertThrows(JarLibrary.CopyFailed.class,
                () -> JarLibrary.Copy.trustedBase(temp.resolve("none").toString(), false, me));
        assertEquals(temp.resolve("none") + ": no such directory", missing.getMessage());
        Files.writeString(temp.resolve("file"), "");
        assertEquals(temp.resolve("file") + ": not a directory", assertThrows(JarLibrary.CopyFailed.class,
                () -> JarLibrary.Copy.trustedBase(temp.resolve("file").toString(), false, me)).getMessage());
        assertEquals(new TreeSet<>(List.of("mine")), names(shared));
    }

    @Tag("needs-root")
    @Test
    void aMissingCacheIsMadeForThisUserAloneAndOneOfAnotherUserOrLinkedIntoTheirsIsRefused(@TempDir Path temp)
            throws Exception {
        int me = uidOf(temp);
        Path made = JarLibrary.Copy.trustedBase(temp + "/home/.cache/iopelm", true, me);
        assertEquals(temp.resolve("home/.cache/iopelm"), made);
        for (Path folder : new Path[] {temp.resolve("home"), temp.resolve("home/.cache"), made}) {
            assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(folder)), folder.toString());
        }
        assertEquals(made, JarLibrary.Copy.trustedBase(made.toString(), true, me), "once made, used as it is");

        assumeTrue(me == 0, "giving a folder to another user needs root: the rest is skipped");
        UserPrincipal nobody = temp.getFileSystem().getUserPrincipalLookupService().lookupPrincipalByName("nobody");
        // The cache folder made beforehand by another user, mode 0777.
        Path planted = Files.createDirectories(temp.resolve("victim/.cache/iopelm"));
        Files.setOwner(planted, nobody);
        int other = uidOf(planted);
        run("chmod", "777", planted.toString());
        assertEquals(planted + ": owned by uid " + other, assertThrows(JarLibrary.CopyFailed.class,
                () -> JarLibrary.Copy.trustedBase(planted.toString(), true, me)).getMessage());
        // ~/.cache a link into a folder another user owns: nothing is made there.
        Path theirs = Files.createDirectory(temp.resolve("theirs"));
        Files.setOwner(theirs, nobody);
        Files.createDirectory(temp.resolve("linked"));
        Files.createSymbolicLink(temp.resolve("linked/.cache"), theirs);
        assertEquals(theirs + ": owned by uid " + other, assertThrows(JarLibrary.CopyFailed.class,
                () -> JarLibrary.Copy.trustedBase(temp + "/linked/.cache/iopelm", true, me)).getMessage());
        assertEquals(new TreeSet<>(), names(theirs));
    }

    /** A "library" whose opening puts another directory in the place of the one it is copied into. */
    static URL swappingWhileCopied(Path temp) throws IOException {
        return library("the jar's library", () -> {
            for (String name : names(temp)) {
                Files.move(temp.resolve(name), temp.resolve("moved"));
                Files.createDirectory(temp.resolve(name));
                Files.writeString(temp.resolve(name).resolve("libiopelm.so"), "the planted library");
            }
        });
    }

    @Test
    void aDirectorySwappedWhileTheCopyIsWrittenIsNeverLoaded(@TempDir Path temp) throws Exception {
        List<String> used = new ArrayList<>();
        JarLibrary.CopyFailed failure = assertThrows(JarLibrary.CopyFailed.class,
                () -> JarLibrary.Copy.copyAndUse(swappingWhileCopied(temp), temp.toString(), "libiopelm.so", false, false,
                        false, (path, base) -> {
                            used.add(path);
                            return false;
                        }));
        assertEquals(List.of(), used);
        assertTrue(failure.getMessage().endsWith("/libiopelm.so: not the file written (the directory was changed)"),
                failure.getMessage());
        TreeSet<String> left = names(temp);
        assertEquals(2, left.size(), left.toString());
        // The copy went into the directory made, emptied through its handle; the planted one is untouched.
        assertEquals(new TreeSet<>(), names(temp.resolve("moved")));
        Path planted = temp.resolve(left.first());
        assertEquals("the planted library", Files.readString(planted.resolve("libiopelm.so")));
    }

    @Test
    void theCleanUpOpensNothingButDirectoriesOfThisUserAndNeverBlocks(@TempDir Path temp) throws Exception {
        try (LeftoverLookalikes planted = new LeftoverLookalikes()) {
            planted.plantEveryKind(temp);
            // A leftover whose lock file is a FIFO, and one with a file the loader never makes.
            Path fifoLock = Files.createDirectory(temp.resolve("iopelm-1-6"));
            planted.plant(fifoLock.resolve("iopelm.lock"), "a FIFO");
            Path extra = leftover(temp, "iopelm-1-7", "in use\n");
            Files.writeString(extra.resolve("notes"), "someone's");
            // Within what one start looks at (JarLibrary.LEFTOVERS_LOOKED_AT, LEFTOVERS_CHECKED), so
            // that every entry is met whatever order the listing takes.
            LeftoverLookalikes.files(temp, "junk-", 2000);
            LeftoverLookalikes.files(temp, "iopelm-2-", 200);
            Path probe = leftover(temp, "iopelm-1-8", "in use\n");
            Files.writeString(probe.resolve("iopelm-probe"), "a probe runner's copy");
            Map<String, String> before = LeftoverLookalikes.kinds(temp);
            UserPrincipal me = Files.getOwner(temp);
            // A hang guard, not a speed goal: a FIFO opened as a directory would wait forever.
            assertTimeoutPreemptively(Duration.ofSeconds(120),
                    () -> JarLibrary.Copy.removeLeftovers(temp, "none", me, false));
            before.remove("iopelm-1-8");
            assertEquals(before, LeftoverLookalikes.kinds(temp));
            assertEquals(new TreeSet<>(List.of("iopelm.lock")), names(fifoLock));
            assertEquals(new TreeSet<>(List.of("notes")), names(extra), "the known files went, the directory stays");
            assertEquals(2200 + before.size(), names(temp).size());
        }
    }

    @ParameterizedTest(name = "{0} -> {1}")
    @CsvSource(nullValues = "none", value = {
        "iopelm-1-2, 1", "iopelm-4711-0, 4711", "iopelm-1, none", "iopelm-1-2x, none", "iopelm--2, none",
        "iopelm-1-, none", "iopelm-a-1, none", "iopelm-probe-123, none", "xiopelm-1-2, none", "iopelm-1-2-3, none",
        "iopelm.lock, none",
    })
    void onlyNamesOfTheLoadersFormAreLeftovers(String name, String process) {
        assertEquals(process, JarLibrary.Copy.processOf(name));
    }

    /** A Windows principal, the same by name. */
    static final class Named implements UserPrincipal {
        final String name;

        Named(String name) {
            this.name = name;
        }

        @Override
        public String getName() {
            return name;
        }

        @Override
        public boolean equals(Object other) {
            return other instanceof Named && ((Named) other).name.equals(name);
        }

        @Override
        public int hashCode() {
            return name.hashCode();
        }
    }

    /** "principal:TYPE:PERMISSION+PERMISSION", one ACL entry. */
    static AclEntry entry(String text) {
        String[] parts = text.trim().split(":");
        EnumSet<AclEntryPermission> permissions = EnumSet.noneOf(AclEntryPermission.class);
        for (String permission : parts[2].split("\\+")) permissions.add(AclEntryPermission.valueOf(permission));
        return AclEntry.newBuilder().setPrincipal(new Named(parts[0])).setType(AclEntryType.valueOf(parts[1]))
                .setPermissions(permissions).build();
    }

    @ParameterizedTest(name = "owner {0}: {1} -> {2}")
    @CsvSource(delimiter = '|', nullValues = "none", value = {
        "me | me:ALLOW:WRITE_DATA+APPEND_DATA+DELETE_CHILD, SYSTEM:ALLOW:WRITE_DATA+DELETE_CHILD, "
                + "Administrators:ALLOW:WRITE_DATA+WRITE_OWNER, CREATOR OWNER:ALLOW:WRITE_DATA | none",
        "me | Users:ALLOW:READ_DATA+EXECUTE+READ_ATTRIBUTES+READ_ACL | none",
        "me | Users:DENY:WRITE_DATA+APPEND_DATA | none",
        "me | Users:ALLOW:APPEND_DATA | Users may change it ([APPEND_DATA])",
        "me | SYSTEM:ALLOW:WRITE_DATA, Authenticated Users:ALLOW:READ_DATA+WRITE_DATA+DELETE_CHILD"
                + " | Authenticated Users may change it ([WRITE_DATA, DELETE_CHILD])",
        "me | Everyone:ALLOW:WRITE_ACL | Everyone may change it ([WRITE_ACL])",
        "me | Users:ALLOW:WRITE_OWNER | Users may change it ([WRITE_OWNER])",
        "Administrators | me:ALLOW:WRITE_DATA | owned by Administrators",
        "someone | me:ALLOW:READ_DATA | owned by someone",
    })
    void onWindowsAFolderNamedOnPurposeIsOnlyTheOwnersAndTheSystems(String owner, String entries, String problem) {
        List<AclEntry> acl = new ArrayList<>();
        for (String text : entries.split(",")) acl.add(entry(text));
        List<UserPrincipal> trusted = List.of(new Named("SYSTEM"), new Named("Administrators"),
                new Named("CREATOR OWNER"));
        assertEquals(problem, JarLibrary.Copy.aclProblem(new Named(owner), new Named("me"), trusted, acl));
    }

    @Test
    void aDeniedLoadNamesTheFlagForWhereTheCodeIs() {
        assertNull(JarLibrary.moduleName(LoaderTest.class), "the class path");
        assertEquals("java.base", JarLibrary.moduleName(String.class));
        assertEquals("this JVM denies native access (--illegal-native-access=deny: Illegal native access from an"
                + " unnamed module); allow it with --enable-native-access=ALL-UNNAMED",
                JarLibrary.deniedMessage("Illegal native access from an unnamed module", null));
        assertTrue(JarLibrary.deniedMessage("x", "iopelm.sim").endsWith("; allow it with --enable-native-access=iopelm.sim"));
        assertTrue(JarLibrary.refusesNativeAccess(new IllegalCallerException("denied")));
        assertFalse(JarLibrary.refusesNativeAccess(new IllegalStateException("other")));
        assertFalse(JarLibrary.refusesNativeAccess(new UnsatisfiedLinkError("no file")));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "Cannot run program \"/t/x/iopelm-probe\": error=13, Permission denied|true"
                + "|/t mounted noexec? Cannot run program \"/t/x/iopelm-probe\": error=13, Permission denied",
        "Cannot run program \"/t/x/iopelm-probe\": error=1, Operation not permitted|true"
                + "|/t mounted noexec? Cannot run program \"/t/x/iopelm-probe\": error=1, Operation not permitted",
        "Cannot run program \"/t/x/iopelm-probe\": Exec failed, error: 13 (Permission denied) |true"
                + "|/t mounted noexec? Cannot run program \"/t/x/iopelm-probe\": Exec failed, error: 13 (Permission denied) ",
        "Cannot run program \"/t/x/iopelm-probe\": error=2, No such file or directory|false"
                + "|Cannot run program \"/t/x/iopelm-probe\": error=2, No such file or directory",
        "Cannot run program \"/t/x/iopelm-probe\": Exec failed, error: 130 (whatever) |false"
                + "|Cannot run program \"/t/x/iopelm-probe\": Exec failed, error: 130 (whatever) ",
        "Cannot run program \"/t/x/iopelm-probe\": error=8, Exec format error|false"
                + "|Cannot run program \"/t/x/iopelm-probe\": error=8, Exec format error",
    })
    void aProbeThatDoesNotStartSaysWhetherTheFolderIsToBlame(String error, boolean directoryAtFault, String message) {
        JarLibrary.CopyFailed failure = Probe.startFailure("/t", error);
        assertEquals(directoryAtFault, failure.directoryAtFault);
        assertEquals(message, failure.getMessage());
    }

    @Test
    void theProbeLauncherPassesTheDevicePropertyOnAsItsOption() {
        String[] given = {"--read"};
        assertEquals(java.util.Arrays.asList("--device", "serial:ABC123", "--read"),
                java.util.Arrays.asList(Probe.withDevice(given, "serial:ABC123")));
        assertEquals(java.util.Arrays.asList("--read"), java.util.Arrays.asList(Probe.withDevice(given, null)));
        assertEquals(java.util.Arrays.asList("--read"), java.util.Arrays.asList(Probe.withDevice(given, "")));
        // A text that is no selector goes on as it is: the probe refuses it with its usage.
        assertEquals(java.util.Arrays.asList("--device", "ABC123"),
                java.util.Arrays.asList(Probe.withDevice(new String[0], "ABC123")));
    }
}
