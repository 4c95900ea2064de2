// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import iopelm.testsupport.ChildJvm;
import iopelm.testsupport.LeftoverLookalikes;
import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.nio.channels.FileChannel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.nio.file.attribute.PosixFilePermission;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import java.util.zip.ZipFile;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Child JVMs load sys.PelmDevice from a jar that holds the simulator build of the library under
 * linux-x86-64/, with a temporary folder and a per-user cache folder of the test's own, and report
 * which file they mapped.
 */
class JarLoadingTest {
    /**
     * A child JVM: the options before the main class (or --module), then the rest. Its environment
     * must name an XDG_CACHE_HOME of the test's own: the loader keeps its copy there, and a child
     * left with the real one would write into the home of whoever runs the tests.
     */
    static ChildJvm launch(Map<String, String> environment, List<String> options, String... rest) throws IOException {
        if (!environment.containsKey("XDG_CACHE_HOME")) {
            throw new IllegalArgumentException("a child JVM without an XDG_CACHE_HOME of the test's own: " + options);
        }
        List<String> arguments = new ArrayList<>(options);
        arguments.addAll(List.of(rest));
        return ChildJvm.start(environment, arguments);
    }

    /** The per-user cache folder a child of the test gets: TEMP/cache, so that CACHE/iopelm is the loader's. */
    static Path cacheOf(Path temp) {
        return temp.resolve("cache");
    }

    static Map<String, String> cacheAt(Path cache) {
        return Map.of("XDG_CACHE_HOME", cache.toString());
    }

    /** A child with temporary folder {@code temp} and cache TEMP/cache, after {@code options}. */
    static ChildJvm start(Path temp, List<String> options, String classPath, String libraryPath, String mainClass,
            String... args) throws IOException {
        List<String> all = new ArrayList<>(options);
        all.addAll(List.of("-Djava.library.path=" + libraryPath, "-Djava.io.tmpdir=" + temp, "-cp", classPath));
        List<String> rest = new ArrayList<>(List.of(mainClass));
        rest.addAll(List.of(args));
        return launch(cacheAt(cacheOf(temp)), all, rest.toArray(new String[0]));
    }

    static ChildJvm start(Path temp, String classPath, String libraryPath, String mainClass, String... args)
            throws IOException {
        return start(temp, List.of(), classPath, libraryPath, mainClass, args);
    }

    /** JarScenario with a jar in front of it. */
    static ChildJvm scenario(Path temp, String jar, String libraryPath, String... args) throws IOException {
        return start(temp, jar + File.pathSeparator + System.getProperty("iopelm.jarScenarioClassPath"), libraryPath,
                "iopelm.jvmtest.JarScenario", args);
    }

    /**
     * JarScenario on the test jar with a copy for this start alone in {@code temp}
     * (-Diopelm.tmpdir, which keeps no copy): what the per-start machinery does there.
     */
    static ChildJvm perStart(Path temp, String libraryPath, String... args) throws IOException {
        return start(temp, List.of("-Diopelm.tmpdir=" + temp), System.getProperty("iopelm.simJar")
                + File.pathSeparator + System.getProperty("iopelm.jarScenarioClassPath"), libraryPath,
                "iopelm.jvmtest.JarScenario", args);
    }

    /** JarScenario on the test jar with the simulator build inside, with more JVM options and environment. */
    static ChildJvm scenarioWith(Map<String, String> environment, List<String> options, String... args)
            throws IOException {
        List<String> all = new ArrayList<>(options);
        all.addAll(List.of("-cp", System.getProperty("iopelm.simJar") + File.pathSeparator
                + System.getProperty("iopelm.jarScenarioClassPath")));
        List<String> rest = new ArrayList<>(List.of("iopelm.jvmtest.JarScenario"));
        rest.addAll(List.of(args));
        return launch(environment, all, rest.toArray(new String[0]));
    }

    /** ClassLoadersScenario, its loaders each given the jar with the simulator build and the scenarios. */
    static ChildJvm classLoaders(Path temp, Path cache, String... options) throws IOException {
        List<String> all = new ArrayList<>(List.of("-Djava.io.tmpdir=" + temp, "-Djava.library.path="));
        all.addAll(List.of(options));
        all.addAll(List.of("-cp", System.getProperty("iopelm.jarScenarioClassPath")));
        List<String> loaderPath = new ArrayList<>(List.of("iopelm.jvmtest.ClassLoadersScenario",
                System.getProperty("iopelm.simJar")));
        loaderPath.addAll(List.of(System.getProperty("iopelm.jarScenarioClassPath").split(File.pathSeparator)));
        return launch(cacheAt(cache), all, loaderPath.toArray(new String[0]));
    }

    /** JarScenario on the test jar as a user starts it: temporary folder TEMP/tmp, cache TEMP/cache. */
    static ChildJvm keeping(Path temp, String... args) throws IOException {
        Path tmp = Files.createDirectories(temp.resolve("tmp"));
        List<String> rest = new ArrayList<>(List.of("iopelm.jvmtest.JarScenario"));
        rest.addAll(List.of(args));
        return launch(cacheAt(cacheOf(temp)), List.of("-Djava.io.tmpdir=" + tmp, "-Djava.library.path=", "-cp",
                System.getProperty("iopelm.simJar") + File.pathSeparator
                        + System.getProperty("iopelm.jarScenarioClassPath")), rest.toArray(new String[0]));
    }

    static TreeSet<String> names(Path folder) throws IOException {
        TreeSet<String> names = new TreeSet<>();
        try (Stream<Path> entries = Files.list(folder)) {
            entries.forEach(entry -> names.add(entry.getFileName().toString()));
        }
        return names;
    }

    /** A copy for one start as /proc/self/maps shows it: deleted at once, in a directory of the loader's naming. */
    static final String COPY = "/iopelm-[0-9]+-[0-9]+/libiopelm\\.so \\(deleted\\)";

    /** The jar entry of the library in the test jar. */
    static final String ENTRY = "linux-x86-64/libiopelm.so";
    /** The jar entry of the simulator's library in iopelm-sim.jar. */
    static final String SIM_ENTRY = "iopelm-sim/linux-x86-64/libiopelm.so";

    /** The name the kept copy of a jar's entry goes by: libiopelm-CRC.so, its CRC-32 as the jar records it. */
    static String keptName(String jar, String entry) throws IOException {
        try (ZipFile zip = new ZipFile(jar)) {
            return String.format("libiopelm-%08x.so", zip.getEntry(entry).getCrc());
        }
    }

    static byte[] entryBytes(String jar, String entry) throws IOException {
        try (ZipFile zip = new ZipFile(jar); InputStream in = zip.getInputStream(zip.getEntry(entry))) {
            return in.readAllBytes();
        }
    }

    /** Where the test jar's kept copy goes with the per-user cache folder {@code cache}. */
    static Path kept(Path cache) throws IOException {
        return cache.resolve("iopelm").resolve(keptName(System.getProperty("iopelm.simJar"), ENTRY));
    }

    /** A kept copy as /proc/self/maps shows it: its own path, never deleted. */
    static void assertLoadedFromKept(Path kept, ChildJvm.Result results) {
        assertEquals("Device detected.\n", results.stdout());
        assertEquals("true", results.get("init"));
        assertEquals(kept.toString(), results.get("library"));
    }

    static void assertLoadedFromJarCopy(Path directory, ChildJvm.Result results) {
        assertEquals("Device detected.\n", results.stdout());
        assertEquals("true", results.get("init"));
        String library = results.get("library");
        assertTrue(library.matches(Pattern.quote(directory.toString()) + COPY), library);
    }

    static String real() throws IOException {
        return Paths.get(System.getProperty("iopelm.realLibraryDir")).toRealPath().toString();
    }

    /** A leftover as a run that ended left it: its directory, the library and an unlocked lock file. */
    static Path leftover(Path temp, String name, String lockContent) throws IOException {
        Path directory = Files.createDirectory(temp.resolve(name));
        Files.writeString(directory.resolve("libiopelm.so"), "from a run that ended");
        Files.writeString(directory.resolve("iopelm.lock"), lockContent);
        return directory;
    }

    @Test
    void theJarsCopyIsLoadedAndOnlyLeftoversOfEndedRunsGo(@TempDir Path temp) throws Exception {
        leftover(temp, "iopelm-1-11", "in use\n");
        // Its maker has created the lock file and not yet locked it: still starting.
        leftover(temp, "iopelm-1-22", "");
        Path oldName = Files.createDirectory(temp.resolve("iopelm-123"));
        Files.writeString(oldName.resolve("libiopelm.so"), "not a name the loader makes");
        Path notOurs = Files.createDirectory(temp.resolve("iopelm-notes"));
        Files.writeString(notOurs.resolve("libiopelm.so"), "not a name the loader makes");
        Files.writeString(temp.resolve("iopelm-1-33"), "a file, not a directory");

        assertLoadedFromJarCopy(temp, perStart(temp, "").finish());
        // The copy and its directory went once loaded; the ended run's leftover went too.
        assertEquals(new TreeSet<>(List.of("iopelm-1-22", "iopelm-1-33", "iopelm-123", "iopelm-notes")), names(temp));
        assertEquals(new TreeSet<>(List.of("iopelm.lock", "libiopelm.so")), names(temp.resolve("iopelm-1-22")));
        assertEquals(new TreeSet<>(List.of("libiopelm.so")), names(oldName));
        assertEquals(new TreeSet<>(List.of("libiopelm.so")), names(notOurs));
    }

    @Test
    void aKilledJvmsLeftoverStaysWhileItLivesAndGoesAtTheNextStartAfterTheKill(@TempDir Path temp) throws Exception {
        Path directory = leftover(temp, "iopelm-1-44", "");
        Process holder = new ProcessBuilder(ChildJvm.java(), "-cp", System.getProperty("iopelm.jarScenarioClassPath"),
                "iopelm.jvmtest.LockHolder", directory.resolve("iopelm.lock").toString())
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        try {
            BufferedReader said = new BufferedReader(new InputStreamReader(holder.getInputStream(), StandardCharsets.UTF_8));
            assertEquals("locked", said.readLine());
            assertLoadedFromJarCopy(temp, perStart(temp, "").finish());
            assertEquals(new TreeSet<>(List.of("iopelm.lock", "libiopelm.so")), names(directory),
                    "a live JVM's directory stays");
        } finally {
            // SIGKILL: no shutdown hook, no deleteOnExit; only the system's dropping of the lock.
            holder.destroyForcibly().waitFor(30, TimeUnit.SECONDS);
        }
        assertEquals(137, holder.exitValue(), "killed by SIGKILL");
        assertLoadedFromJarCopy(temp, perStart(temp, "").finish());
        assertEquals(new TreeSet<>(), names(temp));
    }

    @Test
    void aLockHeldByAnotherProcessKeepsItsDirectory(@TempDir Path temp) throws Exception {
        Path directory = leftover(temp, "iopelm-1-55", "in use\n");
        try (FileChannel channel = FileChannel.open(directory.resolve("iopelm.lock"), StandardOpenOption.WRITE);
             var lock = channel.lock()) {
            assertLoadedFromJarCopy(temp, perStart(temp, "").finish());
            assertEquals(new TreeSet<>(List.of("iopelm-1-55")), names(temp));
            assertTrue(lock.isValid());
        }
        assertLoadedFromJarCopy(temp, perStart(temp, "").finish());
        assertEquals(new TreeSet<>(), names(temp));
    }

    @Test
    void linksPlantedInTheTemporaryFolderAreNeverFollowed(@TempDir Path temp) throws Exception {
        Path victim = Files.createDirectory(temp.resolve("victim"));
        Files.writeString(victim.resolve("libiopelm.so"), "the victim's own library");
        Files.writeString(victim.resolve("iopelm.lock"), "in use\n");
        Path system = Files.createDirectory(temp.resolve("tmp"));
        // A leftover's name that is a link to the victim's folder.
        Files.createSymbolicLink(system.resolve("iopelm-1-66"), victim);
        // Leftovers whose library, or whose lock file, is a link to the victim's files.
        Path libraryLink = leftover(system, "iopelm-1-77", "in use\n");
        Files.delete(libraryLink.resolve("libiopelm.so"));
        Files.createSymbolicLink(libraryLink.resolve("libiopelm.so"), victim.resolve("libiopelm.so"));
        Path lockLink = leftover(system, "iopelm-1-88", "in use\n");
        Files.delete(lockLink.resolve("iopelm.lock"));
        Files.createSymbolicLink(lockLink.resolve("iopelm.lock"), victim.resolve("iopelm.lock"));

        assertLoadedFromJarCopy(system, perStart(system, "").finish());
        assertEquals("the victim's own library", Files.readString(victim.resolve("libiopelm.so")));
        assertEquals("in use\n", Files.readString(victim.resolve("iopelm.lock")));
        // The link in the folder stays; a link as the library went as a link; a link as the lock
        // file keeps its directory.
        assertEquals(new TreeSet<>(List.of("iopelm-1-66", "iopelm-1-88")), names(system));
        assertTrue(Files.isSymbolicLink(system.resolve("iopelm-1-66")));
        assertEquals(new TreeSet<>(List.of("iopelm.lock", "libiopelm.so")), names(lockLink));
    }

    @Test
    void aLibraryPlantedOnTheLibraryPathLosesToTheJarsCopy(@TempDir Path temp) throws Exception {
        // The real hidraw build, standing for an iopelm someone put on the JVM's search path.
        Path tmp = Files.createDirectory(temp.resolve("tmp"));
        assertLoadedFromKept(kept(cacheOf(tmp)), scenario(tmp, System.getProperty("iopelm.simJar"), real()).finish());
        assertEquals(new TreeSet<>(List.of("cache")), names(tmp));
        Path chosen = Files.createDirectory(temp.resolve("chosen"));
        assertLoadedFromJarCopy(chosen, perStart(chosen, real()).finish());
        assertEquals(new TreeSet<>(), names(chosen));
    }

    @Test
    void theIopelmLibraryPathWinsOverTheJarsCopy(@TempDir Path temp) throws Exception {
        String chosen = Paths.get(System.getProperty("iopelm.simLibraryDir")).toRealPath().toString();
        ChildJvm.Result results = scenarioWith(cacheAt(cacheOf(temp)), List.of("-Djava.io.tmpdir=" + temp,
                "-Djava.library.path=" + real(), "-Diopelm.library.path=" + chosen)).finish();
        assertEquals("Device detected.\n", results.stdout());
        assertEquals(chosen + "/libiopelm.so", results.get("library"));
        assertEquals(new TreeSet<>(), names(temp), "nothing was copied, no cache made");
    }

    @Test
    void anIopelmLibraryPathWithoutTheLibraryIsTheOneErrorAndNothingElseIsTried(@TempDir Path temp) throws Exception {
        Path empty = Files.createDirectory(temp.resolve("empty"));
        ChildJvm.Result results = scenarioWith(cacheAt(cacheOf(temp)), List.of("-Djava.io.tmpdir=" + temp,
                "-Diopelm.library.path=" + empty), "unloadable").finish();
        assertEquals("java.lang.UnsatisfiedLinkError", results.get("errorClass"));
        assertEquals("cannot load iopelm: -Diopelm.library.path=" + empty + ": Can't load library: " + empty
                + "/libiopelm.so", results.get("error"));
        assertEquals(new TreeSet<>(List.of("empty")), names(temp));
    }

    @ParameterizedTest(name = "-Diopelm.library.path={0}")
    @CsvSource({"lib", "./lib", "../lib"})
    void aRelativeIopelmLibraryPathIsTheOneErrorAndNothingIsLoaded(String relative, @TempDir Path temp)
            throws Exception {
        ChildJvm.Result results = scenarioWith(cacheAt(cacheOf(temp)), List.of("-Djava.io.tmpdir=" + temp,
                "-Diopelm.library.path=" + relative), "unloadable").finish();
        assertEquals("java.lang.UnsatisfiedLinkError", results.get("errorClass"));
        assertEquals("cannot load iopelm: -Diopelm.library.path=" + relative + ": not an absolute path (a relative"
                + " one is looked up in the working directory)", results.get("error"));
        assertEquals(new TreeSet<>(), names(temp), "nothing else was tried");
    }

    /** A leftover of a start stopped before its lock held anything: no lock file, or an empty one. */
    @ParameterizedTest(name = "{0}, {1} minutes old")
    @CsvSource({"no lock file, 11, true", "an empty lock file, 11, true", "no lock file, 5, false",
                "an empty lock file, 5, false", "an unlocked full lock file, 0, true"})
    void aLeftoverWithoutALockThatHeldAnythingGoesOnceAbandoned(String lock, int minutes, boolean goes,
            @TempDir Path temp) throws Exception {
        Path directory = leftover(temp, "iopelm-1-11", lock.contains("full") ? "in use\n" : "");
        if (lock.startsWith("no")) Files.delete(directory.resolve("iopelm.lock"));
        age(directory, System.currentTimeMillis() - minutes * 60_000L);
        assertLoadedFromJarCopy(temp, perStart(temp, "").finish());
        assertEquals(goes ? new TreeSet<>() : new TreeSet<>(List.of("iopelm-1-11")), names(temp));
    }

    @Test
    void theIopelmTmpdirChoosesWhereTheCopyGoes(@TempDir Path temp) throws Exception {
        Path chosen = Files.createDirectory(temp.resolve("chosen"));
        Path system = Files.createDirectory(temp.resolve("system"));
        ChildJvm.Result results = scenarioWith(cacheAt(cacheOf(temp)), List.of("-Djava.io.tmpdir=" + system,
                "-Diopelm.tmpdir=" + chosen)).finish();
        assertLoadedFromJarCopy(chosen, results);
        assertEquals(new TreeSet<>(), names(chosen));
        assertEquals(new TreeSet<>(), names(system));
        assertFalse(Files.exists(cacheOf(temp)), "no copy is kept with -Diopelm.tmpdir");
    }

    @Test
    void twoJvmsStartingAtOnceFromTheSameJarBothLoad(@TempDir Path temp) throws Exception {
        List<ChildJvm> children = new ArrayList<>();
        for (int i = 0; i < 4; ++i) children.add(perStart(temp, ""));
        for (ChildJvm child : children) assertLoadedFromJarCopy(temp, child.finish());
        assertEquals(new TreeSet<>(), names(temp));
    }

    @Test
    void withNothingThatFitsOneErrorSaysWhatWasTried(@TempDir Path temp) throws Exception {
        ChildJvm.Result results = scenario(temp, System.getProperty("iopelm.classesJar"), "", "unloadable").finish();
        assertEquals("java.lang.UnsatisfiedLinkError", results.get("errorClass"));
        assertEquals("cannot load iopelm: no iopelm for Linux/amd64 in this jar (no /linux-x86-64/libiopelm.so);"
                + " no iopelm in java.library.path: ", results.get("error"));
        assertEquals("", results.stdout());
        assertEquals(new TreeSet<>(), names(temp), "nothing to keep, no cache made");
    }

    /** Under LC_ALL=C the JVM's file names are ASCII: a name with any other character cannot be used. */
    static final Map<String, String> C_LOCALE = Map.of("LC_ALL", "C", "LANG", "C");

    static Map<String, String> cLocale(Path cache) {
        Map<String, String> environment = new LinkedHashMap<>(C_LOCALE);
        environment.putAll(cacheAt(cache));
        return environment;
    }

    @Test
    void aNonAsciiTmpdirUnderTheCLocaleIsTheOneDocumentedError(@TempDir Path temp) throws Exception {
        Files.createDirectory(temp.resolve("caf\u00e9"));
        // Set by the program itself, so that the JVM holds the real character and not the '?' of a
        // garbled argument; the child's standard error, ASCII here, shows it as '?'.
        ChildJvm.Result results = scenarioWith(cLocale(cacheOf(temp)), List.of("-Djava.io.tmpdir=" + temp,
                "-Djava.library.path="), "set:iopelm.tmpdir=" + temp + "/caf\\u00e9", "unloadable").finish();
        assertEquals("java.lang.UnsatisfiedLinkError", results.get("errorClass"));
        assertEquals("cannot load iopelm: the jar's /linux-x86-64/libiopelm.so did not load: " + temp
                + "/caf?: not a path this JVM can use (sun.jnu.encoding=ANSI_X3.4-1968): Malformed input or input"
                + " contains unmappable characters: " + temp + "/caf?",
                results.get("error"));

        // Given on the command line, the JVM sees it garbled: still the one error.
        results = scenarioWith(cLocale(cacheOf(temp)), List.of("-Djava.io.tmpdir=" + temp, "-Djava.library.path=",
                "-Diopelm.tmpdir=" + temp + "/caf\u00e9"), "unloadable").finish();
        assertEquals("java.lang.UnsatisfiedLinkError", results.get("errorClass"));
        assertTrue(results.get("error").startsWith("cannot load iopelm: the jar's /linux-x86-64/libiopelm.so did not load: "
                + temp + "/caf"), results.get("error"));
        assertEquals(new TreeSet<>(List.of("caf\u00e9")), names(temp));
        assertEquals(new TreeSet<>(), names(temp.resolve("caf\u00e9")));
    }

    @Test
    void aNonAsciiTemporaryFolderUnderTheCLocaleFallsBackToTheCache(@TempDir Path temp) throws Exception {
        // The kept copy, which the cache folder is made for, needs no temporary folder at all.
        Path cache = cacheOf(temp);
        ChildJvm.Result results = scenarioWith(cLocale(cache), List.of(),
                "set:java.io.tmpdir=" + temp + "/caf\\u00e9").finish();
        assertLoadedFromKept(kept(cache), results);
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(cache.resolve("iopelm"))));

        // A cache folder that may keep no copy: the temporary folder fails, and a copy for this
        // start is made in the cache instead.
        Path shared = Files.createDirectories(temp.resolve("shared/cache/iopelm"));
        run("chmod", "1777", shared.toString());
        results = scenarioWith(cLocale(shared.getParent()), List.of(),
                "set:java.io.tmpdir=" + temp + "/caf\\u00e9").finish();
        assertLoadedFromJarCopy(shared, results);
        assertEquals(new TreeSet<>(), names(shared));
    }

    @Test
    void aLibraryNamedByIopelmLibraryPathServesOneClassLoaderOnly(@TempDir Path temp) throws Exception {
        String chosen = Paths.get(System.getProperty("iopelm.simLibraryDir")).toRealPath().toString();
        ChildJvm.Result results = classLoaders(temp, cacheOf(temp), "-Diopelm.library.path=" + chosen).finish();
        assertEquals("true", results.get("first.init"));
        assertEquals("java.lang.UnsatisfiedLinkError: cannot load iopelm: -Diopelm.library.path=" + chosen
                + ": Native Library " + chosen + "/libiopelm.so already loaded in another classloader",
                results.get("second.error"));
        assertEquals(chosen + "/libiopelm.so", results.get("afterDrop"));
        assertEquals("true", results.get("first.readValues"));
    }

    /**
     * The first class loader maps the kept copy, unless -Diopelm.tmpdir asks for copies for this
     * start alone; the second meets the JVM's "already loaded in another class loader" for that
     * path and takes a copy of its own in the temporary folder: never one file for both, whose
     * mapping the system would share.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"kept copy", "-Diopelm.tmpdir"})
    void twoClassLoadersGetACopyEachAndADroppedOnesCopyIsUnloaded(String how, @TempDir Path temp) throws Exception {
        Path tmp = Files.createDirectory(temp.resolve("tmp"));
        Path cache = cacheOf(temp);
        boolean keeps = how.equals("kept copy");
        ChildJvm.Result results = (keeps ? classLoaders(tmp, cache) : classLoaders(tmp, cache, "-Diopelm.tmpdir=" + tmp))
                .finish();
        System.out.println("two class loaders, " + how + ": " + results.values());
        assertEquals("true", results.get("first.init"));
        assertEquals("true", results.get("second.init"));
        // Each copy has its own simulated world and device object: both connected at once.
        assertEquals("2", results.get("first.openHandles"));
        assertEquals("2", results.get("second.openHandles"));
        List<String> both = Arrays.asList(results.get("whileBoth").split(","));
        assertEquals(2, new TreeSet<>(both).size(), results.get("whileBoth"));
        String first = results.get("firstCopy");
        if (keeps) {
            assertEquals(kept(cache).toString(), first);
        } else {
            assertTrue(first.matches(Pattern.quote(tmp.toString()) + COPY), first);
        }
        assertTrue(both.contains(first), results.get("whileBoth"));
        for (String copy : both) {
            if (!copy.equals(first)) assertTrue(copy.matches(Pattern.quote(tmp.toString()) + COPY), copy);
        }
        assertEquals(first, results.get("afterDrop"), "the dropped loader's copy is unmapped");
        assertEquals("2", results.get("first.openHandlesAfterDrop"));
        assertEquals("true", results.get("first.readValues"));
        assertEquals(new TreeSet<>(), names(tmp));
        if (keeps) {
            assertEquals(new TreeSet<>(List.of(kept(cache).getFileName().toString())), names(cache.resolve("iopelm")));
        } else {
            assertFalse(Files.exists(cache), "no copy is kept with -Diopelm.tmpdir");
        }
    }

    static Object fileKey(Path path) throws IOException {
        return Files.readAttributes(path, BasicFileAttributes.class, LinkOption.NOFOLLOW_LINKS).fileKey();
    }

    static final Set<PosixFilePermission> OWNER_ONLY = Set.of(PosixFilePermission.OWNER_READ,
            PosixFilePermission.OWNER_WRITE, PosixFilePermission.OWNER_EXECUTE);

    /** CACHE/iopelm made as the loader makes it, for a test to put things in. */
    static Path keptFolder(Path temp) throws IOException {
        Path folder = Files.createDirectories(cacheOf(temp).resolve("iopelm"));
        Files.setPosixFilePermissions(folder, OWNER_ONLY);
        return folder;
    }

    /** A whole copy of the test jar's library at {@code path}, rwx------. */
    static void plantWhole(Path path) throws IOException {
        Files.write(path, entryBytes(System.getProperty("iopelm.simJar"), ENTRY));
        Files.setPosixFilePermissions(path, OWNER_ONLY);
    }

    @Test
    void theKeptCopyIsMadeOnceInTheCacheAndLoadedAgainByLaterStarts(@TempDir Path temp) throws Exception {
        Path kept = kept(cacheOf(temp));
        assertLoadedFromKept(kept, keeping(temp).finish());
        assertEquals(new TreeSet<>(List.of(kept.getFileName().toString())), names(kept.getParent()));
        assertEquals(new TreeSet<>(), names(temp.resolve("tmp")), "the temporary folder is not used");
        assertEquals("rwx------", PosixFilePermissions.toString(Files.getPosixFilePermissions(kept.getParent())));
        assertTrue(Files.isRegularFile(kept, LinkOption.NOFOLLOW_LINKS));
        Set<PosixFilePermission> mode = Files.getPosixFilePermissions(kept, LinkOption.NOFOLLOW_LINKS);
        assertTrue(OWNER_ONLY.containsAll(mode), PosixFilePermissions.toString(mode));
        assertEquals(Files.getOwner(temp), Files.getOwner(kept, LinkOption.NOFOLLOW_LINKS));
        assertArrayEquals(entryBytes(System.getProperty("iopelm.simJar"), ENTRY), Files.readAllBytes(kept));

        // Loaded as it is: the same file, not one made again under the same name.
        Object made = fileKey(kept);
        assertLoadedFromKept(kept, keeping(temp).finish());
        assertEquals(made, fileKey(kept));
        assertEquals(new TreeSet<>(List.of(kept.getFileName().toString())), names(kept.getParent()));
        assertEquals(new TreeSet<>(), names(temp.resolve("tmp")));
    }

    @Test
    void fourJvmsStartingAtOnceWithAnEmptyCacheAllLoadTheOneKeptCopy(@TempDir Path temp) throws Exception {
        Path kept = kept(cacheOf(temp));
        List<ChildJvm> children = new ArrayList<>();
        for (int i = 0; i < 4; ++i) children.add(keeping(temp));
        for (ChildJvm child : children) {
            ChildJvm.Result results = child.finish();
            assertEquals("Device detected.\n", results.stdout());
            assertEquals("true", results.get("init"));
            // A start that made its copy meanwhile may have renamed its own over the one loaded.
            String library = results.get("library");
            assertFalse(library.isEmpty());
            for (String mapped : library.split(",")) {
                assertTrue(mapped.equals(kept.toString()) || mapped.equals(kept + " (deleted)"), library);
            }
            assertEquals("1", results.get("libraryFiles"), library);
        }
        // Each made its copy in a private directory and renamed it into place: none is left.
        assertEquals(new TreeSet<>(List.of(kept.getFileName().toString())), names(kept.getParent()));
        assertArrayEquals(entryBytes(System.getProperty("iopelm.simJar"), ENTRY), Files.readAllBytes(kept));
        assertEquals(new TreeSet<>(), names(temp.resolve("tmp")));
    }

    /**
     * What lies under the kept copy's name and is not the jar's own is never loaded: made again
     * (replaced in one step), or, where nothing can replace it, a copy for this start serves.
     */
    @ParameterizedTest(name = "{0}")
    @CsvSource({"a byte changed", "cut short", "group-writable", "a link to a whole copy", "a directory"})
    void aKeptCopyThatIsNotTheJarsIsMadeAgainAndNeverLoaded(String planted, @TempDir Path temp) throws Exception {
        Path folder = keptFolder(temp);
        Path kept = kept(cacheOf(temp));
        byte[] whole = entryBytes(System.getProperty("iopelm.simJar"), ENTRY);
        Path target = temp.resolve("whole.so");
        switch (planted) {
            case "a byte changed":
                byte[] changed = whole.clone();
                changed[changed.length / 2] ^= 1;
                Files.write(kept, changed);
                Files.setPosixFilePermissions(kept, OWNER_ONLY);
                break;
            case "cut short":
                Files.write(kept, Arrays.copyOf(whole, whole.length / 2));
                Files.setPosixFilePermissions(kept, OWNER_ONLY);
                break;
            case "group-writable":
                plantWhole(kept);
                Files.setPosixFilePermissions(kept, PosixFilePermissions.fromString("rwxrwx---"));
                break;
            case "a link to a whole copy":
                plantWhole(target);
                Files.createSymbolicLink(kept, target);
                break;
            default:
                Files.createDirectory(kept);
                Files.writeString(kept.resolve("inside"), "not the loader's");
        }
        Object before = fileKey(kept);
        ChildJvm.Result results = keeping(temp).finish();
        assertEquals(new TreeSet<>(List.of(kept.getFileName().toString())), names(folder));
        if (planted.equals("a directory")) {
            assertLoadedFromJarCopy(temp.resolve("tmp"), results);
            assertEquals(new TreeSet<>(List.of("inside")), names(kept));
            assertEquals(new TreeSet<>(), names(temp.resolve("tmp")));
            return;
        }
        assertLoadedFromKept(kept, results);
        assertTrue(Files.isRegularFile(kept, LinkOption.NOFOLLOW_LINKS), planted + " is still there");
        assertNotEquals(before, fileKey(kept), "made again");
        assertArrayEquals(whole, Files.readAllBytes(kept));
        Set<PosixFilePermission> mode = Files.getPosixFilePermissions(kept, LinkOption.NOFOLLOW_LINKS);
        assertTrue(OWNER_ONLY.containsAll(mode), PosixFilePermissions.toString(mode));
        assertEquals(new TreeSet<>(), names(temp.resolve("tmp")));
        if (Files.exists(target)) assertArrayEquals(whole, Files.readAllBytes(target), "a link's target is left as it is");
    }

    /**
     * A cache folder that others may add to or rename in keeps no copy, and one found there is not
     * loaded, whole as it may be: a copy for this start in the temporary folder serves. A sticky
     * folder of this user's is a trusted way, so only the kept folder's own rule refuses 1770 (the
     * group may add) and 1757 (anybody may).
     */
    @ParameterizedTest(name = "CACHE/iopelm {0}, a whole copy there: {1}")
    @CsvSource({"770, true", "1770, true", "1757, true", "1777, true", "770, false", "1770, false", "1757, false",
                "1777, false"})
    void aCacheFolderOthersMayWriteToKeepsNoCopy(String mode, boolean planted, @TempDir Path temp) throws Exception {
        Path folder = keptFolder(temp);
        Path kept = kept(cacheOf(temp));
        if (planted) plantWhole(kept);
        TreeSet<String> before = names(folder);
        Object key = planted ? fileKey(kept) : null;
        run("chmod", mode, folder.toString());
        assertLoadedFromJarCopy(temp.resolve("tmp"), keeping(temp).finish());
        assertEquals(before, names(folder), "nothing new in the cache");
        if (planted) assertEquals(key, fileKey(kept));
        assertEquals(new TreeSet<>(), names(temp.resolve("tmp")));
    }

    static final long DAY = 24L * 60 * 60 * 1000;

    /** Sets an entry's time without following a link or opening it (a FIFO's open would wait). */
    static void age(Path path, long millis) throws Exception {
        run("touch", "-h", "-d", "@" + millis / 1000, path.toString());
    }

    @Test
    void anotherBuildsKeptCopyUnusedForThirtyDaysGoesWhenACopyIsMade(@TempDir Path temp) throws Exception {
        Path folder = keptFolder(temp);
        long now = System.currentTimeMillis();
        Map<String, Long> files = new TreeMap<>(Map.of(
                "libiopelm-00000001.so", now - 31 * DAY,
                "libiopelm-00000002.so", now - 29 * DAY,
                "libiopelm-ABCDEF01.so", now - 40 * DAY,
                "libiopelm-0000001.so", now - 40 * DAY,
                "libiopelm-000000001.so", now - 40 * DAY,
                "libiopelm.so", now - 40 * DAY,
                "iopelm-00000001.so", now - 40 * DAY,
                "libiopelm-00000001.so.1", now - 40 * DAY));
        for (Map.Entry<String, Long> file : files.entrySet()) {
            Files.writeString(folder.resolve(file.getKey()), "another build's");
            age(folder.resolve(file.getKey()), file.getValue());
        }
        // Not plain files, however old: a directory, a link, a FIFO.
        Files.createDirectory(folder.resolve("libiopelm-00000003.so"));
        Files.createSymbolicLink(folder.resolve("libiopelm-00000004.so"), temp.resolve("elsewhere"));
        run("mkfifo", folder.resolve("libiopelm-00000005.so").toString());
        for (String other : List.of("libiopelm-00000003.so", "libiopelm-00000004.so", "libiopelm-00000005.so")) {
            age(folder.resolve(other), now - 40 * DAY);
        }
        TreeSet<String> expected = names(folder);
        expected.remove("libiopelm-00000001.so");
        Path kept = kept(cacheOf(temp));
        expected.add(kept.getFileName().toString());

        assertLoadedFromKept(kept, keeping(temp).finish());
        assertEquals(expected, names(folder));

        // A start that finds its kept copy makes none, and removes nothing.
        age(folder.resolve("libiopelm-00000002.so"), now - 31 * DAY);
        Object made = fileKey(kept);
        assertLoadedFromKept(kept, keeping(temp).finish());
        assertEquals(made, fileKey(kept));
        assertEquals(expected, names(folder));
    }

    /** A kept copy in use over a day old has its time set again, so that another build never takes it for unused. */
    @ParameterizedTest(name = "{0} hours old")
    @CsvSource({"48, true", "12, false"})
    void aKeptCopyInUseHasItsTimeSetAgainOnceADayOld(int hours, boolean setAgain, @TempDir Path temp)
            throws Exception {
        keptFolder(temp);
        Path kept = kept(cacheOf(temp));
        plantWhole(kept);
        long then = System.currentTimeMillis() - hours * 60L * 60 * 1000;
        age(kept, then);
        long old = Files.getLastModifiedTime(kept).toMillis();
        Object planted = fileKey(kept);
        long start = System.currentTimeMillis();
        assertLoadedFromKept(kept, keeping(temp).finish());
        assertEquals(planted, fileKey(kept), "the copy found is the one loaded");
        long time = Files.getLastModifiedTime(kept).toMillis();
        if (setAgain) {
            assertTrue(time >= start - 1000 && time <= System.currentTimeMillis() + 1000, "set to " + time);
        } else {
            assertEquals(old, time);
        }
    }

    static void run(String... command) throws IOException, InterruptedException {
        Process process = new ProcessBuilder(command).redirectErrorStream(true).start();
        String output = new String(process.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, process.waitFor(), String.join(" ", command) + ": " + output);
    }

    @Test
    void aFifoASocketDanglingLinksAndTenThousandJunkEntriesNamedLikeLeftoversDoNotHoldUpTheStart(@TempDir Path temp)
            throws Exception {
        try (LeftoverLookalikes planted = new LeftoverLookalikes()) {
            planted.plantEveryKind(temp);
            LeftoverLookalikes.files(temp, "iopelm-2-", 10000);
            Map<String, String> before = LeftoverLookalikes.kinds(temp);
            // finish() gives up after a minute: a FIFO opened as a directory would block for ever.
            assertLoadedFromJarCopy(temp, perStart(temp, "").finish());
            assertEquals(before, LeftoverLookalikes.kinds(temp));
            assertEquals(10000 + before.size(), names(temp).size());
        }
    }

    @Test
    void aGroupWritableFolderIsRefusedNamedOnPurposeAndAsTheTemporaryFolderLeftForTheCache(@TempDir Path temp)
            throws Exception {
        Path shared = Files.createDirectory(temp.resolve("shared"));
        Files.setPosixFilePermissions(shared, PosixFilePermissions.fromString("rwxrwxr-x"));
        Path cache = cacheOf(temp);
        ChildJvm.Result results = scenarioWith(cacheAt(cache), List.of(
                "-Djava.io.tmpdir=" + temp, "-Djava.library.path=", "-Diopelm.tmpdir=" + shared), "unloadable").finish();
        assertEquals("java.lang.UnsatisfiedLinkError", results.get("errorClass"));
        assertEquals("cannot load iopelm: the jar's /linux-x86-64/libiopelm.so did not load: " + shared
                + ": group-writable, not sticky", results.get("error"));
        assertFalse(Files.exists(cache), "a folder named on purpose is not replaced");

        // The kept copy, made in the cache first, never needs it.
        results = scenarioWith(cacheAt(cache), List.of("-Djava.io.tmpdir=" + shared, "-Djava.library.path=")).finish();
        assertLoadedFromKept(kept(cache), results);
        assertEquals(new TreeSet<>(), names(shared));

        // A cache folder that may keep no copy (others may add to it): the temporary folder is
        // refused, and the copy for this start goes into the cache folder.
        Path sticky = Files.createDirectories(temp.resolve("sticky/iopelm"));
        run("chmod", "1777", sticky.toString());
        results = scenarioWith(cacheAt(sticky.getParent()), List.of("-Djava.io.tmpdir=" + shared,
                "-Djava.library.path=")).finish();
        assertLoadedFromJarCopy(sticky, results);
        assertEquals(new TreeSet<>(), names(sticky));
        assertEquals(new TreeSet<>(), names(shared));
    }

    /**
     * The kept copy a child that loads the library by {@code how} may make before the JVM refuses to
     * load it, or null when it goes nowhere near a jar's copy.
     */
    static String keptBy(String how) throws IOException {
        switch (how) {
            case "the jar's copy":
            case "the module path":
                return keptName(System.getProperty("iopelm.simJar"), ENTRY);
            case "iopelm-sim.jar on the module path":
                return keptName(System.getProperty("iopelm.simulatorJar"), SIM_ENTRY);
            default:
                return null;
        }
    }

    /** The options of a child that loads the library by {@code how}, as the deny-mode cases name it. */
    static List<String> loading(String how) throws IOException {
        String simJar = System.getProperty("iopelm.simJar");
        String scenarios = System.getProperty("iopelm.jarScenarioClassPath");
        String simLibrary = Paths.get(System.getProperty("iopelm.simLibraryDir")).toRealPath().toString();
        switch (how) {
            case "the jar's copy":
                return List.of("-Djava.library.path=", "-cp", simJar + File.pathSeparator + scenarios);
            case "-Diopelm.library.path":
                return List.of("-Djava.library.path=", "-Diopelm.library.path=" + simLibrary,
                        "-cp", simJar + File.pathSeparator + scenarios);
            case "java.library.path":
                return List.of("-Djava.library.path=" + simLibrary,
                        "-cp", System.getProperty("iopelm.classesJar") + File.pathSeparator + scenarios);
            case "the module path":
                return List.of("-Djava.library.path=", "--module-path", simJar, "--add-modules", "iopelm",
                        "-cp", scenarios);
            default:
                return List.of("-Djava.library.path=", "--module-path", System.getProperty("iopelm.simulatorJar")
                        + File.pathSeparator + System.getProperty("iopelm.classesJar"),
                        "--add-modules", "iopelm,iopelm.sim", "-cp", System.getProperty("iopelm.simJarScenarioClassPath"));
        }
    }

    @ParameterizedTest(name = "{0}: --enable-native-access={1}")
    @CsvSource({
        "the jar's copy, ALL-UNNAMED, 'cannot load iopelm: '",
        "-Diopelm.library.path, ALL-UNNAMED, 'cannot load iopelm: '",
        "java.library.path, ALL-UNNAMED, 'cannot load iopelm: '",
        "the module path, iopelm, 'cannot load iopelm: '",
        "iopelm-sim.jar on the module path, iopelm.sim, 'iopelm-sim: '",
    })
    void deniedNativeAccessIsTheOneErrorNamingTheFlagAndNothingElseIsTried(String how, String module, String prefix,
            @TempDir Path temp) throws Exception {
        // Deny mode came with Java 24: an older test JVM runs these children on the one the build found.
        int feature = Runtime.version().feature();
        String java = feature >= 24 ? ChildJvm.java() : System.getProperty("iopelm.denyingJava", "");
        assumeTrue(!java.isEmpty(), "--illegal-native-access=deny needs Java 24 or later; this is Java " + feature
                + " and the build found no other (-Diopelm.denyingJava)");
        Path tmp = Files.createDirectory(temp.resolve("tmp"));
        Path cache = temp.resolve("cache");
        List<String> options = new ArrayList<>(List.of("-Djava.io.tmpdir=" + tmp, "--illegal-native-access=deny"));
        options.addAll(loading(how));
        ChildJvm.Result results = scenarioWithOptions(java, cache, options).finish();
        assertEquals("java.lang.UnsatisfiedLinkError", results.get("errorClass"), results.stderr());
        String error = results.get("error");
        assertTrue(error.startsWith(prefix), error);
        assertTrue(error.contains("this JVM denies native access (--illegal-native-access=deny: Illegal native access"),
                error);
        assertTrue(error.endsWith("); allow it with --enable-native-access=" + module), error);
        assertEquals(new TreeSet<>(), names(tmp), "the temporary folder is not tried");
        // The kept copy is made before the load that the JVM refuses; nothing else is left.
        String kept = keptBy(how);
        if (kept == null) {
            assertFalse(Files.exists(cache), "the cache is not tried");
        } else if (Files.exists(cache)) {
            assertEquals(new TreeSet<>(List.of("iopelm")), names(cache));
            assertTrue(List.of(Set.of(), Set.of(kept)).contains(names(cache.resolve("iopelm"))),
                    names(cache.resolve("iopelm")).toString());
        }

        options.add(1, "--enable-native-access=" + module);
        results = scenarioWithOptions(java, cache, options).finish();
        assertNull(results.get("errorClass"), results.get("error"));
        assertEquals("device not detected \n", results.stdout());
        assertEquals(new TreeSet<>(), names(tmp));
        if (kept == null) {
            assertFalse(Files.exists(cache), "the cache is not tried");
        } else {
            assertEquals(new TreeSet<>(List.of(kept)), names(cache.resolve("iopelm")));
        }
    }

    static ChildJvm scenarioWithOptions(String java, Path cache, List<String> options) throws IOException {
        List<String> arguments = new ArrayList<>(options);
        arguments.addAll(List.of("iopelm.jvmtest.JarScenario", "unloadable"));
        return ChildJvm.start(java, Map.of("XDG_CACHE_HOME", cache.toString()), arguments);
    }
}
