package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import iopelm.testsupport.ChildJvm;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * What needs root: temporary folders mounted read-only or noexec, and another local user attacking
 * the loader's folder. Run through privileged.sh, which skips these when the machine does not
 * allow a mount or a change of user.
 */
class LoaderPrivilegedTest {
    private final List<Path> mounts = new ArrayList<>();

    static void run(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertTrue(process.waitFor(30, TimeUnit.SECONDS));
        assertEquals(0, process.exitValue(), String.join(" ", command) + ": " + output);
    }

    Path mount(Path temp, String name, String options) throws Exception {
        Path directory = Files.createDirectory(temp.resolve(name));
        run("mount", "-t", "tmpfs", "-o", options + ",size=16m", "tmpfs", directory.toString());
        mounts.add(directory);
        return directory;
    }

    @AfterEach
    void unmount() throws Exception {
        Collections.reverse(mounts);
        for (Path directory : mounts) run("umount", directory.toString());
    }

    static ChildJvm.Result load(Path tmpdir, Path cacheHome) throws Exception {
        return JarLoadingTest.scenarioWith(Map.of("XDG_CACHE_HOME", cacheHome.toString()),
                List.of("-Djava.io.tmpdir=" + tmpdir, "-Djava.library.path=")).finish();
    }

    static ChildJvm.Result fails(Path tmpdir, Path cacheHome, String... more) throws Exception {
        List<String> options = new ArrayList<>(List.of("-Djava.io.tmpdir=" + tmpdir, "-Djava.library.path="));
        options.addAll(List.of(more));
        ChildJvm.Result results = JarLoadingTest.scenarioWith(Map.of("XDG_CACHE_HOME", cacheHome.toString()),
                options, "unloadable").finish();
        System.out.println("error=" + results.get("error"));
        assertEquals("java.lang.UnsatisfiedLinkError", results.get("errorClass"));
        return results;
    }

    static final String FROM_JAR = "cannot load iopelm: the jar's /linux-x86-64/libiopelm.so did not load: ";

    @Test
    void aReadOnlyTemporaryFolderFallsBackToTheCache(@TempDir Path temp) throws Exception {
        Path readOnly = mount(temp, "ro", "ro");
        Path cache = temp.resolve("cache");
        ChildJvm.Result results = load(readOnly, cache);
        System.out.println("read-only tmp: library=" + results.get("library"));
        JarLoadingTest.assertLoadedFromJarCopy(cache.resolve("iopelm"), results);
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(cache.resolve("iopelm"))));
        assertEquals(List.of(), List.of(readOnly.toFile().list()));
    }

    @Test
    void aNoexecTemporaryFolderFallsBackToTheCache(@TempDir Path temp) throws Exception {
        Path noexec = mount(temp, "noexec", "noexec");
        Path cache = temp.resolve("cache");
        ChildJvm.Result results = load(noexec, cache);
        System.out.println("noexec tmp: library=" + results.get("library"));
        // The dynamic loader may keep the part of the refused copy it had mapped before it failed.
        List<String> mapped = new ArrayList<>(List.of(results.get("library").split(",")));
        mapped.removeIf(copy -> copy.matches(Pattern.quote(noexec.toString()) + JarLoadingTest.COPY));
        results.values().put("library", String.join(",", mapped));
        JarLoadingTest.assertLoadedFromJarCopy(cache.resolve("iopelm"), results);
        assertEquals(List.of(), List.of(noexec.toFile().list()), "the failed copy was removed");
    }

    @Test
    void whenTheCacheCannotServeEitherTheErrorSaysWhyForBoth(@TempDir Path temp) throws Exception {
        Path readOnly = mount(temp, "ro", "ro");
        String error = fails(readOnly, readOnly.resolve("cache")).get("error");
        assertTrue(error.startsWith(FROM_JAR + readOnly + " not writable: java.nio.file.FileSystemException: "
                + readOnly + "/iopelm-"), error);
        assertTrue(error.contains(": Read-only file system; retried in " + readOnly + "/cache/iopelm: cannot create "
                + readOnly + "/cache/iopelm: "), error);
        assertTrue(error.endsWith("; no iopelm in java.library.path: "), error);

        Path noexec = mount(temp, "noexec", "noexec");
        error = fails(noexec, noexec.resolve("cache")).get("error");
        assertTrue(error.startsWith(FROM_JAR + noexec + " mounted noexec? " + noexec + "/iopelm-"), error);
        assertTrue(error.contains("failed to map segment from shared object; retried in " + noexec + "/cache/iopelm: "
                + noexec + "/cache/iopelm mounted noexec? " + noexec + "/cache/iopelm/iopelm-"), error);
        assertEquals(List.of("cache"), List.of(noexec.toFile().list()));
        assertEquals(List.of(), List.of(noexec.resolve("cache/iopelm").toFile().list()));
    }

    @Test
    void aChosenTmpdirThatCannotServeIsNotReplaced(@TempDir Path temp) throws Exception {
        Path noexec = mount(temp, "noexec", "noexec");
        Path cache = temp.resolve("cache");
        String error = fails(temp, cache, "-Diopelm.tmpdir=" + noexec).get("error");
        assertTrue(error.startsWith(FROM_JAR + noexec + " mounted noexec? "), error);
        assertTrue(error.endsWith("failed to map segment from shared object; no iopelm in java.library.path: "), error);
        assertFalse(Files.exists(cache));
    }

    @Test
    void anotherUserWatchingAndPlantingInTheSharedFolderCannotStopOrEnterALoad(@TempDir Path temp) throws Exception {
        Files.setPosixFilePermissions(temp, PosixFilePermissions.fromString("rwxr-xr-x"));
        Path shared = Files.createDirectory(temp.resolve("shared"));
        run("chmod", "1777", shared.toString());
        Process planter = new ProcessBuilder("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ChildJvm.java(),
                "-cp", System.getProperty("iopelm.jarScenarioClassPath"), "iopelm.jvmtest.Planter", shared.toString())
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        BufferedReader said = new BufferedReader(new InputStreamReader(planter.getInputStream(), StandardCharsets.UTF_8));
        String summary;
        int loaded = 0;
        try {
            assertEquals("watching", said.readLine());
            for (int i = 0; i < 10; ++i) {
                JarLoadingTest.assertLoadedFromJarCopy(shared, load(shared, temp.resolve("cache")));
                ++loaded;
            }
        } finally {
            planter.getOutputStream().close();
            summary = said.readLine();
            planter.waitFor(30, TimeUnit.SECONDS);
        }
        System.out.println("planted directory attack: " + loaded + " of 10 loads, planter: " + summary);
        assertTrue(summary.matches("events=[0-9]+ entered=0"), summary);
        assertTrue(Integer.parseInt(summary.replaceAll("events=([0-9]+).*", "$1")) >= 10,
                "the planter saw every load's directory: " + summary);
        assertFalse(Files.exists(temp.resolve("cache")), "no load needed the fallback");
        // What the planter made stays: it is another user's.
        for (String name : shared.toFile().list()) {
            assertEquals("nobody", Files.getOwner(shared.resolve(name), LinkOption.NOFOLLOW_LINKS).getName(),
                    name);
        }
    }
}
