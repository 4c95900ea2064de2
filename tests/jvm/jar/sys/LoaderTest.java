package sys;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.FileAlreadyExistsException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The loader's parts, called without loading a library (PelmDevice itself is never initialised). */
class LoaderTest {
    @ParameterizedTest(name = "{0} {1} {2} -> {3}")
    @CsvSource(nullValues = "none", value = {
        "Windows 10, x86, 32, win32-x86",
        "Windows 10, amd64, 64, win32-x86-64",
        "Windows Server 2019, amd64, none, win32-x86-64",
        "Windows 7, x86, none, win32-x86",
        "Windows 11, aarch64, 64, none",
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
    })
    void platformToFolder(String osName, String osArch, String dataModel, String folder) {
        assertEquals(folder, PelmDevice.Loader.folder(osName, osArch, dataModel));
    }

    @Test
    void messageNamesWhatWasTriedAndOnWindowsTheBitnessRule() {
        assertEquals("cannot load iopelm: no iopelm in java.library.path: /opt/x; no iopelm for FreeBSD/amd64 in this jar",
                PelmDevice.Loader.message("no iopelm in java.library.path: /opt/x",
                        "no iopelm for FreeBSD/amd64 in this jar", "FreeBSD", "64"));
        assertEquals("cannot load iopelm: no iopelm in java.library.path: C:\\iopelm; the jar's /win32-x86-64/iopelm.dll"
                + " did not load: Can't load AMD 64-bit .dll on a IA 32-bit platform; a 32-bit JVM needs"
                + " win32-x86/iopelm.dll, a 64-bit JVM win32-x86-64/iopelm.dll (this JVM: sun.arch.data.model=32)",
                PelmDevice.Loader.message("no iopelm in java.library.path: C:\\iopelm",
                        "the jar's /win32-x86-64/iopelm.dll did not load: Can't load AMD 64-bit .dll on a IA 32-bit platform",
                        "Windows 10", "32"));
    }

    @Test
    void extractionDirectoryIsFreshAndOwnerOnly(@TempDir Path temp) throws Exception {
        Path first = PelmDevice.Loader.privateDirectory(Files.createTempFile(temp, "iopelm-", ".lock"));
        Path second = PelmDevice.Loader.privateDirectory(Files.createTempFile(temp, "iopelm-", ".lock"));
        assertNotEquals(first, second);
        for (Path directory : new Path[] {first, second}) {
            assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(directory)));
            assertTrue(Files.exists(temp.resolve(directory.getFileName() + ".lock")), directory.toString());
        }
    }

    @Test
    void aDirectorySomeoneMadeFirstIsNeverUsed(@TempDir Path temp) throws Exception {
        Path marker = Files.createTempFile(temp, "iopelm-", ".lock");
        String name = marker.getFileName().toString();
        Files.createDirectory(temp.resolve(name.substring(0, name.length() - ".lock".length())));
        assertThrows(FileAlreadyExistsException.class, () -> PelmDevice.Loader.privateDirectory(marker));
    }
}
