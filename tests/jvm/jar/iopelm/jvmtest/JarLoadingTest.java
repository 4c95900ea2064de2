package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Child JVMs load sys.PelmDevice from a jar that holds the simulator build of the library under
 * linux-x86-64/, with a temporary folder of the test's own, and report which file they mapped.
 */
class JarLoadingTest {
    record Child(Process process, Path out, Path err) {
        Map<String, String> finish() throws IOException, InterruptedException {
            if (!process.waitFor(60, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                throw new AssertionError("child JVM did not finish");
            }
            String stderr = Files.readString(err, StandardCharsets.UTF_8);
            assertEquals(0, process.exitValue(), stderr);
            Map<String, String> results = new LinkedHashMap<>();
            results.put("stdout", Files.readString(out, StandardCharsets.ISO_8859_1));
            for (String line : stderr.split("\n")) {
                int eq = line.indexOf('=');
                if (eq > 0) results.put(line.substring(0, eq), line.substring(eq + 1));
            }
            return results;
        }

        String stderr() throws IOException {
            return Files.readString(err, StandardCharsets.UTF_8);
        }
    }

    static Child start(Path temp, String classPath, String libraryPath, String mainClass, String... args)
            throws IOException {
        String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
        List<String> command = new ArrayList<>(List.of(java, "-Xcheck:jni", "-Djava.library.path=" + libraryPath,
                "-Djava.io.tmpdir=" + temp, "-cp", classPath, mainClass));
        command.addAll(List.of(args));
        Path out = Files.createTempFile("iopelm-jar-stdout", ".txt");
        Path err = Files.createTempFile("iopelm-jar-stderr", ".txt");
        out.toFile().deleteOnExit();
        err.toFile().deleteOnExit();
        return new Child(new ProcessBuilder(command).redirectOutput(out.toFile()).redirectError(err.toFile()).start(),
                out, err);
    }

    /** JarScenario with a jar in front of it. */
    static Child scenario(Path temp, String jar, String libraryPath, String... args) throws IOException {
        return start(temp, jar + File.pathSeparator + System.getProperty("iopelm.jarScenarioClassPath"), libraryPath,
                "iopelm.jvmtest.JarScenario", args);
    }

    static TreeSet<String> names(Path folder) throws IOException {
        TreeSet<String> names = new TreeSet<>();
        try (Stream<Path> entries = Files.list(folder)) {
            entries.forEach(entry -> names.add(entry.getFileName().toString()));
        }
        return names;
    }

    static void assertLoadedFromJarCopy(Path temp, Map<String, String> results) {
        assertEquals("Device detected.\n", results.get("stdout"));
        assertEquals("true", results.get("init"));
        String copy = Paths.get(temp.toString(), "iopelm-").toString();
        String library = results.get("library");
        assertTrue(library.matches(java.util.regex.Pattern.quote(copy) + "[0-9]+/libiopelm\\.so \\(deleted\\)"), library);
    }

    @Test
    void withAnEmptyLibraryPathTheJarsCopyIsLoadedAndEarlierRunsLeftoversGo(@TempDir Path temp) throws Exception {
        Path leftover = Files.createDirectory(temp.resolve("iopelm-123"));
        Files.writeString(leftover.resolve("libiopelm.so"), "from a run that ended");
        Path live = Files.createDirectory(temp.resolve("iopelm-456"));
        Files.writeString(temp.resolve("iopelm-456.lock"), "");
        Files.writeString(live.resolve("libiopelm.so"), "of a JVM still running");
        Path notOurs = Files.createDirectory(temp.resolve("iopelm-notes"));
        Files.writeString(notOurs.resolve("libiopelm.so"), "not a name the loader makes");

        assertLoadedFromJarCopy(temp, scenario(temp, System.getProperty("iopelm.simJar"), "").finish());
        // The copy was deleted once loaded; the directory of a live run stays, and one not ours.
        assertEquals(new TreeSet<>(List.of("iopelm-456", "iopelm-456.lock", "iopelm-notes")), names(temp));
        assertEquals(new TreeSet<>(List.of("libiopelm.so")), names(notOurs));
        assertEquals(new TreeSet<>(List.of("libiopelm.so")), names(live));
    }

    @Test
    void aLibraryOnTheLibraryPathWinsOverTheJar(@TempDir Path temp) throws Exception {
        String onPath = Paths.get(System.getProperty("iopelm.simLibraryDir")).toRealPath().toString();
        Map<String, String> results = scenario(temp, System.getProperty("iopelm.simJar"), onPath).finish();
        assertEquals("Device detected.\n", results.get("stdout"));
        assertEquals(onPath + "/libiopelm.so", results.get("library"));
        assertEquals(new TreeSet<>(), names(temp));
    }

    @Test
    void twoJvmsStartingAtOnceFromTheSameJarBothLoad(@TempDir Path temp) throws Exception {
        String jar = System.getProperty("iopelm.simJar");
        Child first = scenario(temp, jar, "");
        Child second = scenario(temp, jar, "");
        assertLoadedFromJarCopy(temp, first.finish());
        assertLoadedFromJarCopy(temp, second.finish());
        assertEquals(new TreeSet<>(), names(temp));
    }

    @Test
    void withNothingThatFitsOneErrorSaysWhatWasTried(@TempDir Path temp) throws Exception {
        Map<String, String> results = scenario(temp, System.getProperty("iopelm.classesJar"), "", "unloadable").finish();
        assertEquals("cannot load iopelm: no iopelm in java.library.path: ; no iopelm for Linux/amd64 in this jar"
                + " (no /linux-x86-64/libiopelm.so)", results.get("error"));
        assertEquals("", results.get("stdout"));
    }
}
