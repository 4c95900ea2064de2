package sys;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.ByteArrayInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.net.URL;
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
import java.nio.file.attribute.PosixFilePermissions;
import java.nio.file.attribute.UserPrincipal;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeSet;
import java.util.stream.Stream;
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

    @Test
    void messageNamesWhatWasTriedInOrderAndOnWindowsTheBitnessRule() {
        assertEquals("cannot load iopelm: no iopelm for FreeBSD/amd64 in this jar; no iopelm in java.library.path: /opt/x",
                PelmDevice.Loader.message("no iopelm for FreeBSD/amd64 in this jar",
                        "no iopelm in java.library.path: /opt/x", "FreeBSD", "64"));
        assertEquals("cannot load iopelm: the jar's /win32-x86-64/iopelm.dll did not load: Can't load AMD 64-bit .dll"
                + " on a IA 32-bit platform; no iopelm in java.library.path: C:\\iopelm; a 32-bit JVM needs"
                + " win32-x86/iopelm.dll, a 64-bit JVM win32-x86-64/iopelm.dll (this JVM: sun.arch.data.model=32)",
                PelmDevice.Loader.message(
                        "the jar's /win32-x86-64/iopelm.dll did not load: Can't load AMD 64-bit .dll on a IA 32-bit platform",
                        "no iopelm in java.library.path: C:\\iopelm", "Windows 10", "32"));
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

    @ParameterizedTest(name = "{0}")
    @CsvSource(delimiter = '|', value = {
        "/t/x/libiopelm.so: /t/x/libiopelm.so: failed to map segment from shared object|true"
                + "|/t mounted noexec? /t/x/libiopelm.so: /t/x/libiopelm.so: failed to map segment from shared object",
        "/t/x/libiopelm.so: Operation not permitted|true|/t mounted noexec? /t/x/libiopelm.so: Operation not permitted",
        "/t/x/libiopelm.so: wrong ELF class: ELFCLASS32|false|/t/x/libiopelm.so: wrong ELF class: ELFCLASS32",
    })
    void aLoadFailureSaysWhetherTheDirectoryIsToBlame(String error, boolean directoryAtFault, String message) {
        JarLibrary.CopyFailed failure = JarLibrary.loadFailure("/t", error);
        assertEquals(directoryAtFault, failure.directoryAtFault);
        assertEquals(message, failure.getMessage());
    }

    /**
     * A "library" whose opening, as the loader starts to copy it, records what its directory holds
     * then (the copy's own file comes next): the one moment the directory exists on Linux.
     */
    static URL recordingWhileCopied(Path temp, List<String> seen) throws IOException {
        return new URL(null, "recording:libiopelm.so", new URLStreamHandler() {
            @Override
            protected URLConnection openConnection(URL url) {
                return new URLConnection(url) {
                    @Override
                    public void connect() {}

                    @Override
                    public InputStream getInputStream() throws IOException {
                        try (Stream<Path> entries = Files.list(temp)) {
                            for (Path directory : (Iterable<Path>) entries::iterator) {
                                seen.add(directory.getFileName() + " "
                                        + PosixFilePermissions.toString(Files.getPosixFilePermissions(directory)) + " "
                                        + names(directory) + " "
                                        + Files.readString(directory.resolve("iopelm.lock")).trim() + " "
                                        + lockedHere(directory.resolve("iopelm.lock")));
                            }
                        }
                        return new ByteArrayInputStream("not a library".getBytes(StandardCharsets.US_ASCII));
                    }
                };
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
                () -> JarLibrary.loadCopy(recordingWhileCopied(temp, seen), temp.toString(), "libiopelm.so", false));
        assertEquals(1, seen.size(), seen.toString());
        assertTrue(seen.get(0).matches("iopelm-" + JarLibrary.processId()
                + "-[0-9]+ rwx------ \\[iopelm.lock\\] in use locked"), seen.get(0));
        // Not a library: the directory is not to blame, and nothing is left.
        assertFalse(failure.directoryAtFault, failure.getMessage());
        assertTrue(failure.getMessage().contains("libiopelm.so"), failure.getMessage());
        assertEquals(new TreeSet<>(), names(temp));
    }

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
        leftover(temp, "iopelm-" + JarLibrary.processId() + "-3", "in use\n");
        leftover(temp, "iopelm-4", "in use\n");
        leftover(temp, "iopelm-1-5x", "in use\n");
        Path held = leftover(temp, "iopelm-1-6", "in use\n");
        Files.createDirectory(temp.resolve("iopelm-1-7"));
        try (FileChannel channel = FileChannel.open(held.resolve("iopelm.lock"), StandardOpenOption.WRITE);
             var lock = channel.lock()) {
            JarLibrary.removeLeftovers(temp, "iopelm-1-8", Files.getOwner(temp), "libiopelm.so", false);
            assertTrue(lock.isValid());
        }
        assertEquals(new TreeSet<>(List.of("iopelm-1-2", "iopelm-" + JarLibrary.processId() + "-3", "iopelm-4",
                "iopelm-1-5x", "iopelm-1-6", "iopelm-1-7")), names(temp));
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
            try (SecureDirectoryStream<Path> opened = JarLibrary.openLeftover(secure, name, owner)) {
                assertNotNull(opened);
                // The swap, between the check and the deletes: the directory moves away and a link
                // to the victim's folder takes its name.
                Files.move(entry, temp.resolve("moved"));
                Files.createSymbolicLink(entry, victim);
                assertTrue(JarLibrary.emptyLeftover(opened, "libiopelm.so"));
            }
            assertThrows(FileSystemException.class, () -> secure.deleteDirectory(name));
            // Swapped before the check: the link is not opened at all.
            assertThrows(FileSystemException.class, () -> JarLibrary.openLeftover(secure, name, owner));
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
            assertNull(JarLibrary.openLeftover(secure, Paths.get("iopelm-1-10"), someoneElse));
        }
        JarLibrary.removeLeftovers(temp, "none", someoneElse, "libiopelm.so", false);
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
            JarLibrary.removeLeftoverByWalk(entry, owner, "libiopelm.so");
        }
        assertEquals(new TreeSet<>(List.of("iopelm-1-12", "iopelm-1-13")), names(base));
        assertEquals(new TreeSet<>(List.of("iopelm.lock", "libiopelm.so")), names(victim));
        assertFalse(Files.exists(ended));
    }
}
