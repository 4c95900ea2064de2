// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import iopelm.testsupport.ChildJvm;
import iopelm.testsupport.LeftoverLookalikes;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.zip.ZipEntry;
import java.util.zip.ZipFile;
import java.util.zip.ZipInputStream;
import java.util.zip.ZipOutputStream;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * What needs root: temporary folders mounted read-only or noexec, and another local user attacking
 * a victim's load, each as a user of their own: folders it may rename in, a cache folder of its
 * making, entries named like leftovers, a filled temporary folder, the kept copy's folder and file,
 * and the probe runner. Run through privileged.sh, which skips these when the machine does not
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

    static boolean unmounted(Path directory) throws IOException, InterruptedException {
        Process process = new ProcessBuilder("umount", directory.toString()).redirectErrorStream(true).start();
        process.getInputStream().readAllBytes();
        return process.waitFor() == 0;
    }

    @AfterEach
    void unmount() throws Exception {
        Collections.reverse(mounts);
        for (Path directory : mounts) {
            // Another process on the machine stepping into the folder for a moment (a walk of /tmp)
            // makes it busy: a few tries, then the error names whoever holds it.
            boolean done = unmounted(directory);
            for (int attempt = 1; attempt < 10 && !done; ++attempt) {
                Thread.sleep(500);
                done = unmounted(directory);
            }
            if (!done) run("sh", "-c", "! command -v fuser >/dev/null || fuser -vm \"$1\"; umount \"$1\"", "sh",
                    directory.toString());
        }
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

    /** The jar's library as the test jar holds it. */
    static ZipEntry jarLibraryEntry(ZipFile jar) throws IOException {
        ZipEntry entry = jar.getEntry("linux-x86-64/libiopelm.so");
        assertTrue(entry != null && entry.getCrc() != -1, jar.getName());
        return entry;
    }

    /** The kept copy's file name: the library's, with the CRC-32 the jar records for it. */
    static String keptName() throws IOException {
        try (ZipFile jar = new ZipFile(System.getProperty("iopelm.simJar"))) {
            return String.format("libiopelm-%08x.so", jarLibraryEntry(jar).getCrc());
        }
    }

    static byte[] jarLibrary() throws IOException {
        try (ZipFile jar = new ZipFile(System.getProperty("iopelm.simJar"))) {
            return jar.getInputStream(jarLibraryEntry(jar)).readAllBytes();
        }
    }

    /** A kept copy in folder: a plain file of uid's that nobody else may write, holding the jar's bytes. */
    static void assertKeptFile(Path folder, int uid) throws IOException {
        Path kept = folder.resolve(keptName());
        assertTrue(Files.isRegularFile(kept, LinkOption.NOFOLLOW_LINKS), kept.toString());
        assertEquals(uid, Files.getAttribute(kept, "unix:uid", LinkOption.NOFOLLOW_LINKS), kept.toString());
        assertEquals(0, (Integer) Files.getAttribute(kept, "unix:mode", LinkOption.NOFOLLOW_LINKS) & 022,
                kept.toString());
        assertTrue(Arrays.equals(jarLibrary(), Files.readAllBytes(kept)), "not the jar's bytes: " + kept);
    }

    /** A JarScenario start that mapped the kept copy in folder, a file of uid's with the jar's bytes. */
    static void assertLoadedKept(Path folder, int uid, ChildJvm.Result results) throws IOException {
        assertEquals("Device detected.\n", results.stdout());
        assertEquals("true", results.get("init"));
        assertEquals(folder.resolve(keptName()).toString(), results.get("library"));
        assertKeptFile(folder, uid);
    }

    /**
     * Two class loaders in one JVM (ClassLoadersScenario): the first mapped the kept copy in
     * folder, the second, turned away from it, a copy of its own made in a directory under copies;
     * what the dynamic loader kept mapped of a copy it refused in refused (a noexec folder) aside.
     */
    static void assertKeptThenOwnCopy(Path folder, Path copies, Path refused, Map<String, String> values) {
        String kept;
        try {
            kept = folder.resolve(keptName()).toString();
        } catch (IOException e) {
            throw new AssertionError(e);
        }
        assertEquals("true", values.get("first.init"), values.toString());
        assertEquals("true", values.get("second.init"), values.toString());
        assertEquals(kept, values.get("firstCopy"));
        List<String> both = new ArrayList<>(List.of(values.get("whileBoth").split(",")));
        if (refused != null) both.removeIf(copy -> copy.matches(Pattern.quote(refused.toString()) + JarLoadingTest.COPY));
        assertEquals(2, both.size(), both.toString());
        assertTrue(both.remove(kept), both.toString());
        assertTrue(both.get(0).matches(Pattern.quote(copies.toString()) + JarLoadingTest.COPY), both.toString());
        assertEquals(kept, values.get("afterDrop"), "the dropped loader's copy is unmapped");
        assertEquals("true", values.get("first.readValues"));
    }

    /** ClassLoadersScenario, its two loaders each given the test jar and the scenarios. */
    static ChildJvm.Result twoLoaders(Path tmpdir, Path cacheHome) throws Exception {
        List<String> loaderPath = new ArrayList<>(List.of("iopelm.jvmtest.ClassLoadersScenario",
                System.getProperty("iopelm.simJar")));
        loaderPath.addAll(List.of(System.getProperty("iopelm.jarScenarioClassPath").split(File.pathSeparator)));
        return JarLoadingTest.launch(Map.of("XDG_CACHE_HOME", cacheHome.toString()), List.of("-Djava.io.tmpdir=" + tmpdir,
                "-Djava.library.path=", "-cp", System.getProperty("iopelm.jarScenarioClassPath")),
                loaderPath.toArray(new String[0])).finish();
    }

    // A temporary folder that cannot serve leaves the kept copy in the cache as the first start's
    // choice; a second class loader, which cannot share it, still falls back to the cache.

    @Test
    void aReadOnlyTemporaryFolderFallsBackToTheCache(@TempDir Path temp) throws Exception {
        Path readOnly = mount(temp, "ro", "ro");
        Path cache = temp.resolve("cache");
        ChildJvm.Result results = load(readOnly, cache);
        System.out.println("read-only tmp: library=" + results.get("library"));
        assertLoadedKept(cache.resolve("iopelm"), 0, results);
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(cache.resolve("iopelm"))));

        results = twoLoaders(readOnly, cache);
        System.out.println("read-only tmp, two class loaders: " + results.values());
        assertKeptThenOwnCopy(cache.resolve("iopelm"), cache.resolve("iopelm"), null, results.values());
        assertEquals(List.of(keptName()), List.of(cache.resolve("iopelm").toFile().list()));
        assertEquals(List.of(), List.of(readOnly.toFile().list()));
    }

    @Test
    void aNoexecTemporaryFolderFallsBackToTheCache(@TempDir Path temp) throws Exception {
        Path noexec = mount(temp, "noexec", "noexec");
        Path cache = temp.resolve("cache");
        assertLoadedKept(cache.resolve("iopelm"), 0, load(noexec, cache));
        assertEquals(List.of(keptName()), List.of(cache.resolve("iopelm").toFile().list()));
        assertEquals(List.of(), List.of(noexec.toFile().list()), "the kept copy needs no temporary folder");

        // A cache folder others may add to keeps no copy, but takes one for this start. (Not two
        // class loaders: what the dynamic loader keeps mapped of a refused copy never goes.)
        Path open = Files.createDirectories(temp.resolve("open-cache/iopelm"));
        run("chmod", "1777", open.toString());
        ChildJvm.Result results = load(noexec, open.getParent());
        System.out.println("noexec tmp: library=" + results.get("library"));
        // The dynamic loader may keep the part of the refused copy it had mapped before it failed.
        List<String> mapped = new ArrayList<>(List.of(results.get("library").split(",")));
        mapped.removeIf(copy -> copy.matches(Pattern.quote(noexec.toString()) + JarLoadingTest.COPY));
        results.values().put("library", String.join(",", mapped));
        JarLoadingTest.assertLoadedFromJarCopy(open, results);
        assertEquals(List.of(), List.of(open.toFile().list()));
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
        assertTrue(error.endsWith(": Read-only file system"), error);

        // The cache is tried first, for the kept copy, which is made and then refused like any copy there.
        Path noexec = mount(temp, "noexec", "noexec");
        Path cache = noexec.resolve("cache/iopelm");
        error = fails(noexec, noexec.resolve("cache")).get("error");
        assertTrue(error.startsWith(FROM_JAR + noexec + " mounted noexec? " + noexec + "/iopelm-"), error);
        assertTrue(error.contains("failed to map segment from shared object; retried in " + cache + ": " + cache
                + " mounted noexec? " + cache.resolve(keptName()) + ": "), error);
        assertTrue(error.endsWith("failed to map segment from shared object"), error);
        assertEquals(List.of("cache"), List.of(noexec.toFile().list()));
        assertEquals(List.of(keptName()), List.of(cache.toFile().list()), "no copy for one start is left");
    }

    @Test
    void aChosenTmpdirThatCannotServeIsNotReplaced(@TempDir Path temp) throws Exception {
        Path noexec = mount(temp, "noexec", "noexec");
        Path cache = temp.resolve("cache");
        String error = fails(temp, cache, "-Diopelm.tmpdir=" + noexec).get("error");
        assertTrue(error.startsWith(FROM_JAR + noexec + " mounted noexec? "), error);
        assertTrue(error.endsWith("failed to map segment from shared object"), error);
        assertFalse(Files.exists(cache));
    }


    // Two local users: a victim whose JVM loads the jar's copy, and an attacker beside it. Both are
    // plain users, so that the victim has no root rights to hide a fault behind: the victim a uid
    // without a passwd entry, the attacker nobody (group nogroup).

    static final int VICTIM = 64100;
    static final int ATTACKER = 65534;
    /** Long enough for any start; a start past it is taken as blocked. */
    static final int CHILD_SECONDS = 30;
    /** Starts of the victim in each race against the attacker. */
    static final int STARTS = 5;
    /** What the victim keeps in a folder of its own, which no load may touch. */
    static final Map<String, String> VICTIM_FILES = Map.of("libiopelm.so", "the victim's own build\n",
            "iopelm.lock", "in use\n", "notes.txt", "the victim's notes\n");
    /** The probe a test jar carries: it says where it ran, as whom, with which arguments. */
    static final String STAND_IN_PROBE = "#!/bin/sh\n"
            + "echo \"ran=$(dirname \"$0\")\"\n"
            + "echo \"folder=$(stat -c '%a %u' \"$(dirname \"$0\")\")\"\n"
            + "printf 'args='; printf '[%s]' \"$@\"; echo\n"
            + "exit 7\n";

    /** setpriv's command line that runs command as uid, in the group of the same number and no other. */
    static List<String> asUser(int uid, List<String> command) {
        List<String> all = new ArrayList<>(List.of("setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups"));
        all.addAll(command);
        return all;
    }

    /** What a process run as another user left: its status, its two outputs and its "key=value" lines. */
    record Run(int status, String stdout, String stderr, Map<String, String> values) {
        String get(String key) {
            return values.get(key);
        }

        ChildJvm.Result result() {
            return new ChildJvm.Result(stdout, stderr, values);
        }
    }

    /** Runs command as uid in directory, with XDG_CACHE_HOME as environment says and no other. */
    static Run runAs(int uid, Path directory, Map<String, String> environment, List<String> command)
            throws IOException, InterruptedException {
        Path out = Files.createTempFile("iopelm-user-stdout", ".txt");
        Path err = Files.createTempFile("iopelm-user-stderr", ".txt");
        try {
            ProcessBuilder builder = new ProcessBuilder(asUser(uid, command)).directory(directory.toFile())
                    .redirectOutput(out.toFile()).redirectError(err.toFile());
            builder.environment().remove("XDG_CACHE_HOME");
            builder.environment().putAll(environment);
            Process process = builder.start();
            if (!process.waitFor(CHILD_SECONDS, TimeUnit.SECONDS)) {
                process.destroyForcibly().waitFor(CHILD_SECONDS, TimeUnit.SECONDS);
                throw new AssertionError("uid " + uid + " did not finish in " + CHILD_SECONDS + " s (blocked?): "
                        + command + "\n" + Files.readString(err));
            }
            String stderr = Files.readString(err, StandardCharsets.UTF_8);
            Map<String, String> values = new LinkedHashMap<>();
            for (String line : stderr.split("\n")) {
                int eq = line.indexOf('=');
                if (eq > 0) values.put(line.substring(0, eq), line.substring(eq + 1));
            }
            return new Run(process.exitValue(), Files.readString(out, StandardCharsets.ISO_8859_1), stderr, values);
        } finally {
            Files.deleteIfExists(out);
            Files.deleteIfExists(err);
        }
    }

    /**
     * What every attack starts from, in a folder both users may enter: a copy of what they run (the
     * build tree may lie under a folder only root enters, such as /root), the victim's own folder
     * with its cache and files, and a shared sticky folder as /tmp is.
     */
    static final class Stage {
        static boolean usersChecked;
        final Path root;
        final String classPath;
        /** The class path's elements: the test jar first, then the scenarios. */
        final List<String> copies = new ArrayList<>();
        final Path attackerLibrary;
        final Path probeJar;
        final Path victim;
        final Path cache;
        final Path files;
        /** Where the attacker's library, run as the victim, leaves its mark. */
        final Path marker;
        final Path shared;

        Stage(Path temp) throws Exception {
            root = temp.toRealPath();
            run("chmod", "0755", root.toString());
            Path classes = Files.createDirectory(root.resolve("classes"));
            List<String> elements = new ArrayList<>(List.of(System.getProperty("iopelm.simJar")));
            elements.addAll(List.of(System.getProperty("iopelm.jarScenarioClassPath").split(File.pathSeparator)));
            for (String element : elements) {
                Path copy = classes.resolve(copies.size() + "-" + Paths.get(element).getFileName());
                Files.copy(Paths.get(element), copy);
                copies.add(copy.toString());
            }
            classPath = String.join(File.pathSeparator, copies);
            attackerLibrary = Files.copy(Paths.get(System.getProperty("iopelm.attackerLibrary")),
                    classes.resolve("libattacker.so"));
            probeJar = probeJar(classes.resolve("probe.jar"));
            run("chmod", "-R", "a+rX", classes.toString());
            victim = Files.createDirectory(root.resolve("victim"));
            cache = Files.createDirectory(victim.resolve("cache"));
            files = Files.createDirectory(victim.resolve("files"));
            for (Map.Entry<String, String> file : VICTIM_FILES.entrySet()) {
                Files.writeString(files.resolve(file.getKey()), file.getValue());
            }
            marker = victim.resolve("attacker-ran");
            run("chown", "-R", VICTIM + ":" + VICTIM, victim.toString());
            run("chmod", "0700", cache.toString());
            shared = Files.createDirectory(root.resolve("shared"));
            run("chmod", "1777", shared.toString());
            // Every stage has the same layout: once both users could, they can.
            if (usersChecked) return;
            for (int uid : new int[] {VICTIM, ATTACKER}) {
                Run check = runAs(uid, root, Map.of(), List.of("sh", "-c",
                        "test -r \"$1\" && exec \"$2\" -XX:-UsePerfData -version", "sh", copies.get(0), ChildJvm.java()));
                assumeTrue(check.status() == 0, "SKIPPED: uid " + uid + " cannot read " + root + " or run "
                        + ChildJvm.java() + ": " + check.stderr());
            }
            usersChecked = true;
        }

        /** The victim's JVM loading sys.PelmDevice from the jar (JarScenario) with options, then args. */
        Run victimLoads(Path cacheHome, List<String> options, String... args) throws Exception {
            List<String> command = new ArrayList<>(List.of("-cp", classPath, "iopelm.jvmtest.JarScenario"));
            command.addAll(List.of(args));
            return victimRuns(cacheHome, options, command);
        }

        /** The victim's JVM with two class loaders on the jar (ClassLoadersScenario), with options. */
        Run victimLoadsTwice(Path cacheHome, List<String> options) throws Exception {
            List<String> command = new ArrayList<>(List.of("-cp",
                    String.join(File.pathSeparator, copies.subList(1, copies.size())),
                    "iopelm.jvmtest.ClassLoadersScenario"));
            command.addAll(copies);
            return victimRuns(cacheHome, options, command);
        }

        Run victimRuns(Path cacheHome, List<String> options, List<String> mainAndArgs) throws Exception {
            List<String> command = new ArrayList<>(List.of("-Djava.library.path="));
            command.addAll(options);
            return victimRunsIn(victim, environment(cacheHome), command, mainAndArgs);
        }

        /** The victim's JVM in directory, with the environment and options given and no others. */
        Run victimRunsIn(Path directory, Map<String, String> environment, List<String> options,
                List<String> mainAndArgs) throws Exception {
            List<String> command = new ArrayList<>(List.of("-XX:-UsePerfData"));
            command.addAll(options);
            command.addAll(mainAndArgs);
            return runAs(VICTIM, directory, environment, ChildJvm.command(command));
        }

        /** A folder of the victim's alone, such as its own temporary folder. */
        Path victimFolder(String name) throws Exception {
            Path folder = Files.createDirectory(victim.resolve(name));
            run("chown", VICTIM + ":" + VICTIM, folder.toString());
            run("chmod", "0700", folder.toString());
            return folder;
        }

        /**
         * An XDG_CACHE_HOME of the victim's whose iopelm/ is root's with mode 1777: no copy is kept
         * there, others may add to it, yet a copy for one start may still be made in it.
         */
        Path cacheKeepingNothing() throws Exception {
            Path home = victimFolder("open-cache");
            Path folder = Files.createDirectory(home.resolve("iopelm"));
            run("chmod", "1777", folder.toString());
            return home;
        }

        /**
         * The attacker puts its library in folder under the kept copy's name, renamed over whatever
         * is there: whether it could.
         */
        boolean attackerPlants(Path folder) throws Exception {
            Path staged = shared.resolve("staged-" + keptName());
            Run copied = runAs(ATTACKER, root, Map.of(), List.of("sh", "-c", "cp \"$1\" \"$2\" && mv -f \"$2\" \"$3\"",
                    "sh", attackerLibrary.toString(), staged.toString(), folder.resolve(keptName()).toString()));
            System.out.println("attacker plants in " + folder + ": exit " + copied.status() + " " + copied.stderr());
            return copied.status() == 0;
        }

        /** The victim's java -jar of the jar with the stand-in probe, with options. */
        Run victimProbes(Path cacheHome, String... options) throws Exception {
            List<String> command = new ArrayList<>(List.of(ChildJvm.java(), "-XX:-UsePerfData"));
            command.addAll(List.of(options));
            command.addAll(List.of("-jar", probeJar.toString(), "--read", "two words"));
            return runAs(VICTIM, victim, environment(cacheHome), command);
        }

        Map<String, String> environment(Path cacheHome) {
            Map<String, String> environment = new HashMap<>(Map.of("IOPELM_ATTACK_MARKER", marker.toString()));
            if (cacheHome != null) environment.put("XDG_CACHE_HOME", cacheHome.toString());
            return environment;
        }

        /** A folder the attacker makes, with mode 0777. */
        Path attackerMakes(Path folder) throws Exception {
            Run made = runAs(ATTACKER, root, Map.of(), List.of("mkdir", "-m", "0777", folder.toString()));
            assertEquals(0, made.status(), made.stderr());
            return folder;
        }

        /** No code of the attacker's ran as the victim, and the victim's files are as they were. */
        void assertNothingOfTheAttackers(Run run) throws IOException {
            assertFalse(Files.exists(marker), () -> "the attacker's code ran in the victim's JVM: " + read(marker)
                    + "\n" + run.stderr());
            assertNull(run.get("attacker"), run.stderr());
            for (Map.Entry<String, String> file : VICTIM_FILES.entrySet()) {
                Path path = files.resolve(file.getKey());
                assertTrue(Files.isRegularFile(path, LinkOption.NOFOLLOW_LINKS), "the victim's " + path + " is gone");
                assertEquals(file.getValue(), Files.readString(path), path.toString());
            }
        }

        /** The victim loaded its own copy, from a directory the loader made in folder. */
        void assertOwnCopy(Path folder, Run run) throws IOException {
            assertNothingOfTheAttackers(run);
            assertEquals(0, run.status(), run.stderr());
            JarLoadingTest.assertLoadedFromJarCopy(folder, run.result());
        }

        /** The victim loaded the kept copy in folder, the jar's bytes in a file of its own. */
        void assertKept(Path folder, Run run) throws IOException {
            assertNothingOfTheAttackers(run);
            assertEquals(0, run.status(), run.stderr());
            assertLoadedKept(folder, VICTIM, run.result());
        }

        /**
         * The victim's two class loaders: the first loaded the kept copy in folder, the second, which
         * cannot share it, a copy of its own in a directory made there.
         */
        void assertKeptThenOwnCopy(Path folder, Run run) throws IOException {
            assertNothingOfTheAttackers(run);
            assertEquals(0, run.status(), run.stderr());
            LoaderPrivilegedTest.assertKeptThenOwnCopy(folder, folder, null, run.values());
            assertKeptFile(folder, VICTIM);
        }

        /** The victim's start failed with the one UnsatisfiedLinkError: its text. */
        String assertOneError(Run run) throws IOException {
            assertNothingOfTheAttackers(run);
            assertEquals(0, run.status(), run.stderr());
            assertEquals("java.lang.UnsatisfiedLinkError", run.get("errorClass"), run.stderr());
            System.out.println("error=" + run.get("error"));
            return run.get("error");
        }
    }

    static String read(Path file) {
        try {
            return Files.readString(file);
        } catch (IOException e) {
            return e.toString();
        }
    }

    /** The jar of iopelm.jar's classes with the stand-in probe for linux-x86-64 beside them. */
    static Path probeJar(Path jar) throws IOException {
        try (ZipInputStream in = new ZipInputStream(Files.newInputStream(Paths.get(System.getProperty("iopelm.classesJar"))));
             ZipOutputStream out = new ZipOutputStream(Files.newOutputStream(jar))) {
            for (ZipEntry entry; (entry = in.getNextEntry()) != null; ) {
                out.putNextEntry(new ZipEntry(entry.getName()));
                in.transferTo(out);
                out.closeEntry();
            }
            out.putNextEntry(new ZipEntry("linux-x86-64/iopelm-probe"));
            out.write(STAND_IN_PROBE.getBytes(StandardCharsets.US_ASCII));
            out.closeEntry();
        }
        return jar;
    }

    /**
     * The attacker running a helper of its own (Planter, Swapper) with args, until closed. It has
     * said it is watching when this returns.
     */
    static final class Attacker implements AutoCloseable {
        private final Process process;
        private final BufferedReader said;
        private String summary;

        Attacker(Stage stage, String helper, String... args) throws IOException {
            List<String> command = new ArrayList<>(List.of(ChildJvm.java(), "-XX:-UsePerfData", "-cp", stage.classPath,
                    "iopelm.jvmtest." + helper));
            command.addAll(List.of(args));
            process = new ProcessBuilder(asUser(ATTACKER, command)).directory(stage.root.toFile())
                    .redirectError(ProcessBuilder.Redirect.INHERIT).start();
            said = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
            String first = said.readLine();
            if (!"watching".equals(first)) {
                process.destroyForcibly();
                throw new AssertionError(helper + " did not start: " + first);
            }
        }

        /** Stops it: what it saw and achieved. */
        String stop() throws IOException {
            if (summary == null) {
                process.getOutputStream().close();
                summary = String.valueOf(said.readLine());
                System.out.println("attacker: " + summary);
            }
            return summary;
        }

        /** A count from the summary, such as "swapped". */
        int count(String what) throws IOException {
            Matcher matcher = Pattern.compile("\\b" + what + "=([0-9]+)").matcher(stop());
            assertTrue(matcher.find(), summary);
            return Integer.parseInt(matcher.group(1));
        }

        @Override
        public void close() throws IOException {
            try {
                stop();
            } finally {
                process.destroyForcibly();
                try {
                    process.waitFor(CHILD_SECONDS, TimeUnit.SECONDS);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        }
    }

    @Test
    void anotherUserWatchingAndPlantingInTheSharedFolderCannotStopOrEnterALoad(@TempDir Path temp) throws Exception {
        Stage stage = new Stage(temp);
        Path cacheHome = stage.cacheKeepingNothing();
        try (Attacker planter = new Attacker(stage, "Planter", stage.shared.toString())) {
            for (int i = 0; i < 10; ++i) {
                stage.assertOwnCopy(stage.shared, stage.victimLoads(cacheHome, List.of("-Djava.io.tmpdir=" + stage.shared)));
            }
            String summary = planter.stop();
            assertTrue(summary.matches("events=[0-9]+ entered=0"), summary);
            assertTrue(planter.count("events") >= 10, "the planter saw every load's directory: " + summary);
        }
        assertEquals(List.of(), List.of(cacheHome.resolve("iopelm").toFile().list()), "no load needed the fallback");
        // What the planter made stays: it is another user's.
        for (String name : stage.shared.toFile().list()) {
            assertEquals("nobody", Files.getOwner(stage.shared.resolve(name), LinkOption.NOFOLLOW_LINKS).getName(),
                    name);
        }
    }

    @ParameterizedTest(name = "the attacker puts {0} in its place")
    @ValueSource(strings = {"dir", "link"})
    void aTemporaryFolderOthersMayRenameInIsPassedOverForTheVictimsOwnCache(String mode, @TempDir Path temp)
            throws Exception {
        Stage stage = new Stage(temp);
        Path open = Files.createDirectory(stage.root.resolve("open"));
        run("chmod", "0777", open.toString());
        try (Attacker swapper = new Attacker(stage, "Swapper", open.toString(), mode,
                (mode.equals("dir") ? stage.attackerLibrary : stage.files).toString())) {
            // The first class loader takes the kept copy; the second, turned away from it, passes
            // the open folder over for the victim's cache before it makes a thing there, so there is
            // no race to repeat: one start that makes the kept copy and one that finds it.
            for (int i = 0; i < 2; ++i) {
                stage.assertKeptThenOwnCopy(stage.cache.resolve("iopelm"),
                        stage.victimLoadsTwice(stage.cache, List.of("-Djava.io.tmpdir=" + open)));
            }
            assertEquals(0, swapper.count("events"), "nothing was made in the open folder: " + swapper.stop());
        }
        assertEquals(List.of(keptName()), List.of(stage.cache.resolve("iopelm").toFile().list()));
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "'java.io.tmpdir root''s, mode 1777 as /tmp', java.io.tmpdir, 0, 0, 1777",
        "'-Diopelm.tmpdir the victim''s, the attacker''s group, mode 1770', iopelm.tmpdir, 64100, 65534, 1770",
    })
    void inAStickyFolderTheSwapIsRefused(String what, String property, int uid, int gid, String mode,
            @TempDir Path temp) throws Exception {
        Stage stage = new Stage(temp);
        Path sticky = Files.createDirectory(stage.root.resolve("sticky"));
        run("chown", uid + ":" + gid, sticky.toString());
        run("chmod", mode, sticky.toString());
        boolean chosen = property.equals("iopelm.tmpdir");
        List<String> options = chosen ? List.of("-Djava.io.tmpdir=" + stage.shared, "-Diopelm.tmpdir=" + sticky)
                : List.of("-Djava.io.tmpdir=" + sticky);
        // -Diopelm.tmpdir keeps no copy; without it, a cache that keeps none sends each start to the folder.
        Path cacheHome = chosen ? stage.cache : stage.cacheKeepingNothing();
        try (Attacker swapper = new Attacker(stage, "Swapper", sticky.toString(), "dir",
                stage.attackerLibrary.toString())) {
            for (int i = 0; i < STARTS; ++i) stage.assertOwnCopy(sticky, stage.victimLoads(cacheHome, options));
            assertEquals(0, swapper.count("swapped"), swapper.stop());
            assertTrue(swapper.count("refused") >= 1, "the swapper tried: " + swapper.stop());
        }
        if (chosen) {
            assertFalse(Files.exists(stage.cache.resolve("iopelm")), "no load needed the fallback");
        } else {
            assertEquals(List.of(), List.of(cacheHome.resolve("iopelm").toFile().list()), "no load needed the fallback");
        }
        assertEquals(List.of(), List.of(stage.shared.toFile().list()));
    }

    @ParameterizedTest(name = "-Diopelm.tmpdir {0}")
    @CsvSource({
        "group-writable, 64100, 65534, 0770, 'group-writable, not sticky'",
        "world-writable, 64100, 64100, 0757, 'world-writable, not sticky'",
        "of another user, 65534, 65534, 0755, owned by uid 65534",
    })
    void aChosenTmpdirOthersMayChangeIsTheOneErrorAndNotReplaced(String what, int uid, int gid, String mode,
            String why, @TempDir Path temp) throws Exception {
        Stage stage = new Stage(temp);
        Path chosen = Files.createDirectory(stage.root.resolve("chosen"));
        run("chown", uid + ":" + gid, chosen.toString());
        run("chmod", mode, chosen.toString());
        try (Attacker swapper = new Attacker(stage, "Swapper", chosen.toString(), "dir",
                stage.attackerLibrary.toString())) {
            for (int i = 0; i < 2; ++i) {
                String error = stage.assertOneError(stage.victimLoads(stage.cache,
                        List.of("-Djava.io.tmpdir=" + stage.shared, "-Diopelm.tmpdir=" + chosen), "unloadable"));
                assertTrue(error.startsWith(FROM_JAR + chosen + ": " + why), error);
                assertTrue(error.endsWith(why), error);
                assertFalse(error.contains("retried in"), error);
            }
            swapper.stop();
        }
        assertFalse(Files.exists(stage.cache.resolve("iopelm")), "a chosen tmpdir is not replaced");
        assertEquals(List.of(), List.of(stage.shared.toFile().list()));
    }

    /** The shared temporary folder filled up by the attacker: a tmpfs with no space left. */
    Path filled(Stage stage, Path temp) throws Exception {
        Path full = mount(temp, "full", "rw");
        Run fill = runAs(ATTACKER, stage.root, Map.of(), List.of("dd", "if=/dev/zero", "of=" + full.resolve("fill"),
                "bs=1M"));
        assertTrue(fill.stderr().contains("No space left on device"), fill.stderr());
        return full;
    }

    @ParameterizedTest(name = "{0} tmp, {1}")
    @CsvSource({
        "noexec, XDG_CACHE_HOME in a shared folder",
        "noexec, ~/.cache a link into a shared folder",
        "filled, XDG_CACHE_HOME in a shared folder",
        "filled, ~/.cache a link into a shared folder",
    })
    void aForcedFallbackToACacheFolderOfAnotherUserIsTheOneError(String forced, String trap, @TempDir Path temp)
            throws Exception {
        Stage stage = new Stage(temp);
        Path tmp = forced.equals("noexec") ? mount(temp, "noexec", "noexec") : filled(stage, temp);
        List<String> options = new ArrayList<>(List.of("-Djava.io.tmpdir=" + tmp));
        Path cacheHome;
        Path cache;
        Path refused;
        Path watched;
        if (trap.startsWith("XDG_CACHE_HOME")) {
            cacheHome = stage.shared;
            cache = stage.shared.resolve("iopelm");
            refused = stage.attackerMakes(cache);
            watched = cache;
        } else {
            // The victim's own home, its .cache a link to a folder the attacker made.
            Path home = Files.createDirectory(stage.victim.resolve("home"));
            refused = stage.attackerMakes(stage.shared.resolve("lair"));
            Files.createSymbolicLink(home.resolve(".cache"), refused);
            run("chown", "-hR", VICTIM + ":" + VICTIM, home.toString());
            options.add("-Duser.home=" + home);
            cacheHome = null;
            cache = home.resolve(".cache/iopelm");
            watched = stage.attackerMakes(refused.resolve("iopelm"));
        }
        try (Attacker swapper = new Attacker(stage, "Swapper", watched.toString(), "dir",
                stage.attackerLibrary.toString())) {
            for (int i = 0; i < 3; ++i) {
                String error = stage.assertOneError(stage.victimLoads(cacheHome, options, "unloadable"));
                assertTrue(error.startsWith(FROM_JAR + tmp), error);
                assertTrue(error.contains(forced.equals("noexec") ? tmp + " mounted noexec? " : "No space left on device"),
                        error);
                assertTrue(error.contains("; retried in " + cache + ": " + refused + ": owned by uid " + ATTACKER), error);
            }
            swapper.stop();
        }
    }

    @Test
    void aFilledTemporaryFolderFallsBackToTheVictimsOwnCache(@TempDir Path temp) throws Exception {
        Stage stage = new Stage(temp);
        Path full = filled(stage, temp);
        // The second class loader cannot share the kept copy: it falls back to the cache too.
        stage.assertKeptThenOwnCopy(stage.cache.resolve("iopelm"),
                stage.victimLoadsTwice(stage.cache, List.of("-Djava.io.tmpdir=" + full)));
        stage.assertKept(stage.cache.resolve("iopelm"), stage.victimLoads(stage.cache, List.of("-Djava.io.tmpdir=" + full)));
        assertEquals(List.of(keptName()), List.of(stage.cache.resolve("iopelm").toFile().list()));
        assertEquals(List.of("fill"), List.of(full.toFile().list()));
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(stage.cache.resolve("iopelm"))));
    }

    /**
     * A cache folder the attacker can reach, set up as {@code what} says, with the victim's
     * XDG_CACHE_HOME and options for it: the folder where the kept copy would be.
     */
    static Path reachableCache(Stage stage, String what, Map<String, String> environment, List<String> options)
            throws Exception {
        if (what.startsWith("XDG_CACHE_HOME")) {
            environment.put("XDG_CACHE_HOME", stage.shared.toString());
            Path folder = stage.shared.resolve("iopelm");
            if (what.contains("the attacker made")) return stage.attackerMakes(folder);
            if (what.contains("link")) {
                Path lair = stage.attackerMakes(stage.shared.resolve("lair"));
                Run linked = runAs(ATTACKER, stage.root, Map.of(), List.of("ln", "-s", lair.toString(), folder.toString()));
                assertEquals(0, linked.status(), linked.stderr());
                return lair;
            }
            // As the victim's first start makes it; the sticky bit keeps the attacker from renaming it.
            Run made = runAs(VICTIM, stage.root, Map.of(), List.of("mkdir", "-m", "0700", folder.toString()));
            assertEquals(0, made.status(), made.stderr());
            Run moved = runAs(ATTACKER, stage.root, Map.of(), List.of("mv", folder.toString(), folder + ".taken"));
            assertTrue(moved.status() != 0 && Files.isDirectory(folder, LinkOption.NOFOLLOW_LINKS), moved.stderr());
            return folder;
        }
        if (what.startsWith("~/.cache/iopelm")) {
            Path home = stage.victimFolder("home");
            Path cache = Files.createDirectory(home.resolve(".cache"));
            Path lair = stage.attackerMakes(stage.shared.resolve("lair"));
            Files.createSymbolicLink(cache.resolve("iopelm"), lair);
            run("chown", "-hR", VICTIM + ":" + VICTIM, home.toString());
            options.add("-Duser.home=" + home);
            return lair;
        }
        // The victim's own cache, its iopelm/ given to the attacker's group; the way there open to all.
        environment.put("XDG_CACHE_HOME", stage.cache.toString());
        Path folder = stage.cache.resolve("iopelm");
        if (what.contains("with its kept copy")) {
            stage.assertKept(folder, stage.victimLoads(stage.cache, options));
        } else {
            Files.createDirectory(folder);
        }
        run("chmod", "0755", stage.cache.toString());
        run("chown", VICTIM + ":" + ATTACKER, folder.toString());
        run("chmod", what.contains("1770") ? "1770" : "0770", folder.toString());
        return folder;
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "XDG_CACHE_HOME a shared folder where the attacker made iopelm/, tmp, planted",
        "XDG_CACHE_HOME a shared folder where iopelm is the attacker's link to a folder of its own, tmp, planted",
        "XDG_CACHE_HOME a shared folder where iopelm/ is the victim's, kept, refused",
        "the victim's iopelm/ writable by the attacker's group (0770), tmp, planted",
        "the victim's iopelm/ writable by the attacker's group (1770), tmp, planted",
        "the victim's iopelm/ with its kept copy made writable by the attacker's group (0770), tmp, planted",
        "the victim's iopelm/ with its kept copy made writable by the attacker's group (1770), tmp, refused",
        "~/.cache/iopelm a link into a folder of the attacker's, tmp, planted",
    })
    void aCacheFolderTheAttackerCanReachKeepsNoCopyAndLoadsNoneOfItsFiles(String what, String from, String plant,
            @TempDir Path temp) throws Exception {
        Stage stage = new Stage(temp);
        Path tmp = stage.victimFolder("tmp");
        Map<String, String> environment = new HashMap<>();
        List<String> options = new ArrayList<>(List.of("-Djava.io.tmpdir=" + tmp));
        Path folder = reachableCache(stage, what, environment, options);
        boolean kept = from.equals("kept");
        boolean planted = plant.equals("planted");
        // Its own library under the kept copy's name, wherever it can write; the sticky bit keeps
        // it from renaming over the victim's file.
        assertEquals(planted, stage.attackerPlants(folder), "the attacker could write in " + folder);
        Path cacheHome = environment.containsKey("XDG_CACHE_HOME") ? Paths.get(environment.get("XDG_CACHE_HOME")) : null;
        // A second start finds the kept copy the first made; where none is kept, it would only repeat it.
        for (int i = 0; i < (kept ? 2 : 1); ++i) {
            Run run = stage.victimLoads(cacheHome, options);
            if (kept) {
                stage.assertKept(folder, run);
            } else {
                stage.assertOwnCopy(tmp, run);
            }
        }
        assertEquals(List.of(keptName()), List.of(folder.toFile().list()));
        Path file = folder.resolve(keptName());
        if (planted) {
            assertEquals(ATTACKER, Files.getAttribute(file, "unix:uid", LinkOption.NOFOLLOW_LINKS));
            assertTrue(Arrays.equals(Files.readAllBytes(stage.attackerLibrary), Files.readAllBytes(file)),
                    "the attacker's file was changed");
        } else {
            assertKeptFile(folder, VICTIM);
        }
        assertEquals(List.of(), List.of(tmp.toFile().list()));
    }

    @ParameterizedTest(name = "{0}, {1}")
    @CsvSource({
        "the jar's bytes, the victim's file made 0666 by a careless chmod",
        "the jar's bytes, a file of the attacker's",
        "the attacker's library, written into the victim's file while it was 0666",
    })
    void aKeptCopyOthersMayWriteIsNotLoadedButMadeAgain(String bytes, String file, @TempDir Path temp)
            throws Exception {
        Stage stage = new Stage(temp);
        Path folder = stage.cache.resolve("iopelm");
        List<String> options = List.of("-Djava.io.tmpdir=" + stage.victimFolder("tmp"));
        stage.assertKept(folder, stage.victimLoads(stage.cache, options));
        Path kept = folder.resolve(keptName());
        Object made = Files.getAttribute(kept, "unix:ino");
        // As root, in place: the victim's cache is closed to the attacker.
        if (bytes.startsWith("the attacker's")) Files.write(kept, Files.readAllBytes(stage.attackerLibrary));
        if (file.contains("of the attacker's")) {
            run("chown", ATTACKER + ":" + ATTACKER, kept.toString());
            run("chmod", "0755", kept.toString());
        } else {
            run("chmod", "0666", kept.toString());
        }
        assertEquals(made, Files.getAttribute(kept, "unix:ino"), "changed in place");
        stage.assertKept(folder, stage.victimLoads(stage.cache, options));
        assertTrue(!made.equals(Files.getAttribute(kept, "unix:ino")), "made again");
        assertEquals(List.of(keptName()), List.of(folder.toFile().list()));
    }

    /** An entry named like a leftover, of the given kind, made in folder and given to uid. */
    static Path plantEntry(Path folder, String kind, int uid) throws Exception {
        Path entry = folder.resolve("iopelm-1-1");
        try (LeftoverLookalikes planted = new LeftoverLookalikes()) {
            planted.plant(entry, kind);
        }
        run("chown", "-h", uid + ":" + uid, entry.toString());
        return entry;
    }

    @ParameterizedTest(name = "{0} of uid {1}")
    @CsvSource({"a FIFO, 65534", "a socket, 65534", "a dangling link, 65534", "a device node, 65534",
                "a FIFO, 64100"})
    void anEntryNamedLikeALeftoverInTheSharedFolderNeitherBlocksNorGoes(String kind, int uid, @TempDir Path temp)
            throws Exception {
        Stage stage = new Stage(temp);
        Path entry = plantEntry(stage.shared, kind, uid);
        Object before = Files.getAttribute(entry, "unix:mode", LinkOption.NOFOLLOW_LINKS);
        // runAs gives up after CHILD_SECONDS: a FIFO opened as a directory would block for ever.
        Path cacheHome = stage.cacheKeepingNothing();
        stage.assertOwnCopy(stage.shared, stage.victimLoads(cacheHome, List.of("-Djava.io.tmpdir=" + stage.shared)));
        assertEquals(List.of(), List.of(cacheHome.resolve("iopelm").toFile().list()));
        assertEquals(List.of(entry.getFileName().toString()), List.of(stage.shared.toFile().list()));
        assertEquals(before, Files.getAttribute(entry, "unix:mode", LinkOption.NOFOLLOW_LINKS));
        assertEquals(uid, Files.getAttribute(entry, "unix:uid", LinkOption.NOFOLLOW_LINKS));
    }

    // The jar's library is the only one: when no copy of it loads, no iopelm on the search path,
    // which may hold the working directory, is loaded in its place.

    @ParameterizedTest(name = "{0}, {1}")
    @CsvSource({
        "filled tmp and a cache on it, an empty -Djava.library.path",
        "noexec tmp and a cache on it, an empty -Djava.library.path",
        "noexec tmp and a cache on it, an empty element in LD_LIBRARY_PATH",
        "a noexec -Diopelm.tmpdir, an empty -Djava.library.path",
    })
    void whenNoCopyOfTheJarsLibraryLoadsNoneInTheWorkingDirectoryIsTried(String forced, String searchPath,
            @TempDir Path temp) throws Exception {
        Stage stage = new Stage(temp);
        Path tmp = forced.startsWith("filled") ? filled(stage, temp) : mount(temp, "noexec", "noexec");
        // The victim works in a folder of the attacker's, which holds the attacker's libiopelm.so.
        Path work = stage.attackerMakes(stage.shared.resolve("work"));
        Run copied = runAs(ATTACKER, stage.root, Map.of(), List.of("cp", stage.attackerLibrary.toString(),
                work.resolve("libiopelm.so").toString()));
        assertEquals(0, copied.status(), copied.stderr());
        Map<String, String> environment = stage.environment(tmp.resolve("cache"));
        List<String> options = new ArrayList<>(List.of("-Djava.io.tmpdir=" + tmp));
        if (forced.contains("-Diopelm.tmpdir")) {
            options.set(0, "-Djava.io.tmpdir=" + stage.victimFolder("tmp"));
            options.add("-Diopelm.tmpdir=" + tmp);
        }
        if (searchPath.contains("LD_LIBRARY_PATH")) {
            environment.put("LD_LIBRARY_PATH", ":/nowhere");
        } else {
            options.add("-Djava.library.path=");
        }
        List<String> scenario = List.of("-cp", stage.classPath, "iopelm.jvmtest.JarScenario", "unloadable");
        String error = stage.assertOneError(stage.victimRunsIn(work, environment, options, scenario));
        assertTrue(error.startsWith(FROM_JAR + tmp), error);
        assertFalse(error.contains("java.library.path"), error);
    }

    @ParameterizedTest(name = "-Diopelm.library.path={0}")
    @CsvSource({"lib", "./lib"})
    void aRelativeIopelmLibraryPathNeverLoadsTheWorkingDirectorysLibrary(String relative, @TempDir Path temp)
            throws Exception {
        Stage stage = new Stage(temp);
        Path work = stage.attackerMakes(stage.shared.resolve("work"));
        Path lib = stage.attackerMakes(work.resolve("lib"));
        Run copied = runAs(ATTACKER, stage.root, Map.of(), List.of("cp", stage.attackerLibrary.toString(),
                lib.resolve("libiopelm.so").toString()));
        assertEquals(0, copied.status(), copied.stderr());
        List<String> options = List.of("-Djava.io.tmpdir=" + stage.victimFolder("tmp"), "-Djava.library.path=",
                "-Diopelm.library.path=" + relative);
        String error = stage.assertOneError(stage.victimRunsIn(work, stage.environment(stage.cache), options,
                List.of("-cp", stage.classPath, "iopelm.jvmtest.JarScenario", "unloadable")));
        assertTrue(error.startsWith("cannot load iopelm: -Diopelm.library.path=" + relative + ": not an absolute path"),
                error);
    }

    /** A victim's folder, not its cache, with another build's kept copy unused for 60 days in it. */
    static Path victimFolderWithAnOldKeptCopy(Stage stage) throws Exception {
        Path own = stage.victimFolder("own");
        Path old = Files.writeString(own.resolve("libiopelm-0badf00d.so"), "another build's kept copy\n");
        run("chown", VICTIM + ":" + VICTIM, old.toString());
        JarLoadingTest.age(old, System.currentTimeMillis() - 60L * 24 * 60 * 60 * 1000);
        return own;
    }

    /**
     * The configured cache path steered by the attacker's link to a folder of the victim's own,
     * which passes every check on its real path; the XDG_CACHE_HOME to give the victim.
     */
    static Path linkToTheVictimsFolder(Stage stage, String how, Path own) throws Exception {
        Path link;
        Path cacheHome;
        if (how.startsWith("a group folder")) {
            // root:the attacker's group, 2775, as a lab's shared folder is: members may rename in it.
            Path group = Files.createDirectory(stage.root.resolve("group"));
            run("chown", "0:" + ATTACKER, group.toString());
            run("chmod", "2775", group.toString());
            cacheHome = stage.attackerMakes(group.resolve(".cache"));
            link = cacheHome.resolve("iopelm");
        } else {
            cacheHome = stage.shared;
            link = stage.shared.resolve("iopelm");
        }
        Run linked = runAs(ATTACKER, stage.root, Map.of(), List.of("ln", "-s", own.toString(), link.toString()));
        assertEquals(0, linked.status(), linked.stderr());
        return cacheHome;
    }

    /** Nothing of the loader's went into the victim's folder, and nothing of it went. */
    static void assertUntouched(Path own) throws IOException {
        assertEquals(List.of("libiopelm-0badf00d.so"), List.of(own.toFile().list()), "the victim's folder changed");
    }

    @ParameterizedTest(name = "XDG_CACHE_HOME {0}")
    @CsvSource(delimiter = '|', value = {
        "a group folder's .cache of the attacker's, its iopelm a link to a folder of the victim's"
                + " | group: group-writable, not sticky",
        "the shared sticky folder, its iopelm the attacker's link to a folder of the victim's"
                + " | shared/iopelm: a symbolic link owned by uid 65534",
    })
    void aLinkOfTheAttackersOnTheCachePathNeitherPlacesNorPrunesTheKeptCopy(String how, String why,
            @TempDir Path temp) throws Exception {
        Stage stage = new Stage(temp);
        Path own = victimFolderWithAnOldKeptCopy(stage);
        Path cacheHome = linkToTheVictimsFolder(stage, how, own);
        Path tmp = stage.victimFolder("tmp");
        for (int i = 0; i < 2; ++i) {
            stage.assertOwnCopy(tmp, stage.victimLoads(cacheHome, List.of("-Djava.io.tmpdir=" + tmp)));
        }
        assertUntouched(own);
        assertEquals(List.of(), List.of(tmp.toFile().list()));

        // The probe runner takes the same way, when the temporary folder cannot serve.
        Path noexec = mount(temp, "noexec", "noexec");
        Run run = stage.victimProbes(cacheHome, "-Djava.io.tmpdir=" + noexec);
        assertEquals(126, run.status(), run.stdout() + run.stderr());
        assertTrue(run.stderr().contains("; retried in " + cacheHome.resolve("iopelm") + ": " + stage.root + "/" + why),
                run.stderr());
        assertUntouched(own);
        stage.assertNothingOfTheAttackers(run);
    }

    /** The FUSE server of the test's own (tests/jvm/jar/lying_fuse.cpp), or why there is none. */
    static String lyingFuse() {
        String server = System.getProperty("iopelm.lyingFuse", "");
        assumeTrue(!server.isEmpty(), "SKIPPED: no FUSE server was built (libfuse3-dev missing)");
        assumeTrue(Files.exists(Paths.get("/dev/fuse")), "SKIPPED: no /dev/fuse on this machine");
        return server;
    }

    /** Whether folder is a mount point now, by /proc/self/mountinfo. */
    static boolean mounted(Path folder) throws IOException {
        for (String line : Files.readAllLines(Paths.get("/proc/self/mountinfo"))) {
            String[] fields = line.split(" ");
            if (fields.length > 4 && fields[4].equals(folder.toString())) return true;
        }
        return false;
    }

    @Test
    void aFuseFileSystemThatLiesAboutOwnersAndBytesIsNeverTrustedWithTheKeptCopy(@TempDir Path temp)
            throws Exception {
        String server = lyingFuse();
        Stage stage = new Stage(temp);
        Path lair = stage.attackerMakes(stage.shared.resolve("lair"));
        // The jar's bytes to the first open (the check), the attacker's, padded to their size, to the next (dlopen).
        Path first = Files.write(stage.shared.resolve("first.so"), jarLibrary());
        Path log = stage.shared.resolve("lying_fuse.log");
        // Mounted by root with allow_other, as an attacker may where fuse.conf has user_allow_other.
        Process fuse = new ProcessBuilder(server, lair.toString(), String.valueOf(VICTIM), keptName(), first.toString(),
                stage.attackerLibrary.toString()).redirectErrorStream(true).redirectOutput(log.toFile()).start();
        try {
            for (int i = 0; i < 100 && !mounted(lair) && fuse.isAlive(); ++i) Thread.sleep(50);
            assumeTrue(mounted(lair), "SKIPPED: the FUSE server could not mount here: " + read(log));
            // The lie as the victim's loader sees it: its own private folder, and a kept copy of its own.
            assertEquals(VICTIM, Files.getAttribute(lair.resolve("iopelm"), "unix:uid"));
            Path tmp = stage.victimFolder("tmp");
            stage.assertOwnCopy(tmp, stage.victimLoads(lair, List.of("-Djava.io.tmpdir=" + tmp)));
            assertEquals(List.of(), List.of(tmp.toFile().list()));
            System.out.println("lying_fuse: " + read(log));
        } finally {
            fuse.destroy();
            if (!fuse.waitFor(10, TimeUnit.SECONDS)) fuse.destroyForcibly().waitFor();
            if (mounted(lair)) run("umount", lair.toString());
        }
    }

    /** The stand-in probe ran from a directory of the runner's own under base, as the victim. */
    static void assertProbeRanIn(Path base, Run run) {
        assertEquals(7, run.status(), run.stdout() + run.stderr());
        assertTrue(run.get("ran").matches(Pattern.quote(base.toString()) + "/iopelm-[0-9]+-[0-9]+"), run.stdout());
        assertEquals("700 " + VICTIM, run.get("folder"));
        assertEquals("[--read][two words]", run.get("args"));
        assertEquals(List.of(), List.of(base.toFile().list()), "nothing left");
    }

    @Test
    void theProbeRunnerTakesTheCacheForANoexecTmpAndHonoursTheChosenTmpdir(@TempDir Path temp) throws Exception {
        Stage stage = new Stage(temp);
        Path noexec = mount(temp, "noexec", "noexec");
        Run run = stage.victimProbes(stage.cache, "-Djava.io.tmpdir=" + noexec);
        assertProbeRanIn(stage.cache.resolve("iopelm"), parsed(run));
        assertEquals(List.of(), List.of(noexec.toFile().list()));

        Path chosen = Files.createDirectory(stage.victim.resolve("chosen"));
        run("chown", VICTIM + ":" + VICTIM, chosen.toString());
        run("rm", "-r", stage.cache.resolve("iopelm").toString());
        run = stage.victimProbes(stage.cache, "-Djava.io.tmpdir=" + noexec, "-Diopelm.tmpdir=" + chosen);
        assertProbeRanIn(chosen, parsed(run));
        assertFalse(Files.exists(stage.cache.resolve("iopelm")), "a chosen tmpdir needs no fallback");
        stage.assertNothingOfTheAttackers(run);
    }

    @ParameterizedTest(name = "{0}")
    @CsvSource({
        "a noexec -Diopelm.tmpdir, mounted noexec?",
        "a noexec tmp and a cache folder of another user, owned by uid 65534",
    })
    void whereTheProbeCannotRunTheRunnerSaysWhyWithItsOwnStatus(String what, String why, @TempDir Path temp)
            throws Exception {
        Stage stage = new Stage(temp);
        Path noexec = mount(temp, "noexec", "noexec");
        Run run;
        if (what.contains("-Diopelm.tmpdir")) {
            run = stage.victimProbes(stage.cache, "-Diopelm.tmpdir=" + noexec);
            assertFalse(Files.exists(stage.cache.resolve("iopelm")), "a chosen tmpdir is not replaced");
        } else {
            stage.attackerMakes(stage.shared.resolve("iopelm"));
            run = stage.victimProbes(stage.shared, "-Djava.io.tmpdir=" + noexec);
        }
        System.out.println("probe runner: exit " + run.status() + ", " + run.stderr());
        assertEquals(126, run.status(), run.stdout() + run.stderr());
        assertEquals("", run.stdout(), "the probe did not run");
        assertTrue(run.stderr().startsWith("iopelm: the jar's /linux-x86-64/iopelm-probe did not run: "), run.stderr());
        assertTrue(run.stderr().contains(why), run.stderr());
        assertEquals(List.of(), List.of(noexec.toFile().list()));
        stage.assertNothingOfTheAttackers(run);
    }

    /** The stand-in probe's "key=value" lines are on standard output. */
    static Run parsed(Run run) {
        Map<String, String> values = new LinkedHashMap<>(run.values());
        for (String line : run.stdout().split("\n")) {
            int eq = line.indexOf('=');
            if (eq > 0) values.put(line.substring(0, eq), line.substring(eq + 1));
        }
        return new Run(run.status(), run.stdout(), run.stderr(), values);
    }
}
