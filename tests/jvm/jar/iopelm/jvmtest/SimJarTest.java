// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import iopelm.testsupport.ChildJvm;
import java.io.File;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.TreeSet;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * iopelm-sim.jar on the class path beside a declaration of sys.PelmDevice, with the real hidraw
 * library on java.library.path: the simulator must be the one bound.
 */
class SimJarTest {
    static final String SIM_LINE_START = "iopelm: the simulated device library from ";

    static String real() throws Exception {
        return Paths.get(System.getProperty("iopelm.realLibraryDir")).toRealPath().toString();
    }

    static String classPath(String... parts) {
        return String.join(File.pathSeparator, parts);
    }

    static void assertSimulatorMappedIn(Path temp, String library) {
        assertTrue(Pattern.matches(Pattern.quote(temp.toString()) + JarLoadingTest.COPY, library), library);
    }

    /** The kept copy of iopelm-sim.jar's library in the cache folder a child of {@code temp} gets. */
    static Path keptSimulator(Path temp) throws Exception {
        return JarLoadingTest.cacheOf(temp).resolve("iopelm").resolve(
                JarLoadingTest.keptName(System.getProperty("iopelm.simulatorJar"), JarLoadingTest.SIM_ENTRY));
    }

    static long lines(String text, String start) {
        return text.lines().filter(line -> line.startsWith(start)).count();
    }

    @Test
    void withTheSimJarTheSimulatorIsBoundAndSaysSoOnce(@TempDir Path temp) throws Exception {
        String simJar = System.getProperty("iopelm.simulatorJar");
        String classes = classPath(System.getProperty("iopelm.classesJar"), simJar,
                System.getProperty("iopelm.simJarScenarioClassPath"));
        ChildJvm child = JarLoadingTest.start(temp, classes, real(), "iopelm.jvmtest.SimJarScenario",
                "simulated");
        ChildJvm.Result results = child.finish();
        assertEquals("device not detected \nDevice detected.\n", results.stdout());
        assertEquals("false", results.get("init"));
        assertEquals("true", results.get("initPlugged"));
        // iopelm-sim.jar keeps its copy as iopelm.jar does, by its own entry's CRC-32.
        assertEquals(keptSimulator(temp).toString(), results.get("library"));
        assertEquals(new TreeSet<>(List.of("cache")), JarLoadingTest.names(temp));
        assertEquals(1, lines(results.stderr(), SIM_LINE_START), results.stderr());
        assertTrue(results.stderr().contains(SIM_LINE_START + Paths.get(simJar).toRealPath()
                + " is in use; no real device is driven\n"), results.stderr());
    }

    @Test
    void theSimulatorIsCopiedOutAsTheLoaderCopiesTheLibrary(@TempDir Path temp) throws Exception {
        // Where -Diopelm.tmpdir says, and what an ended run left there goes; nothing stays.
        Path chosen = Files.createDirectory(temp.resolve("chosen"));
        JarLoadingTest.leftover(chosen, "iopelm-1-11", "in use\n");
        String classes = classPath(System.getProperty("iopelm.classesJar"), System.getProperty("iopelm.simulatorJar"),
                System.getProperty("iopelm.simJarScenarioClassPath"));
        ChildJvm.Result results = JarLoadingTest.launch(JarLoadingTest.cacheAt(JarLoadingTest.cacheOf(temp)),
                List.of("-Djava.io.tmpdir=" + temp,
                "-Diopelm.tmpdir=" + chosen, "-Djava.library.path=" + real(), "-cp", classes),
                "iopelm.jvmtest.SimJarScenario", "simulated").finish();
        assertEquals("true", results.get("initPlugged"));
        assertSimulatorMappedIn(chosen, results.get("library"));
        assertEquals(new TreeSet<>(), JarLoadingTest.names(chosen));
        assertEquals(new TreeSet<>(List.of("chosen")), JarLoadingTest.names(temp));
    }

    @Test
    void withoutTheSimJarTheRealLibraryIsLoadedAndTheSimulatorIsAbsent(@TempDir Path temp) throws Exception {
        String classes = classPath(System.getProperty("iopelm.classesJar"),
                System.getProperty("iopelm.simJarScenarioClassPath"));
        ChildJvm child = JarLoadingTest.start(temp, classes, real(), "iopelm.jvmtest.SimJarScenario",
                "real");
        ChildJvm.Result results = child.finish();
        assertEquals("simulator=absent", "simulator=" + results.get("simulator"));
        assertEquals(real() + "/libiopelm.so", results.get("library"));
        assertEquals(0, lines(results.stderr(), "iopelm:"), results.stderr());
        assertEquals(new TreeSet<>(), JarLoadingTest.names(temp), "nothing copied, no cache made");
    }

    @Test
    void aCopiedDeclarationTouchedAfterSimulatedHidIsBoundToTheSimulator(@TempDir Path temp) throws Exception {
        // Its initialiser loads the real library by name; its natives still reach the simulator.
        String classes = classPath(System.getProperty("iopelm.simulatorJar"),
                System.getProperty("iopelm.simJarVariantClassPath"));
        ChildJvm child = JarLoadingTest.start(temp, classes, real(), "iopelm.jvmtest.VariantScenario");
        ChildJvm.Result results = child.finish();
        assertEquals("Device detected.\nwrite ok 64 bytes\nread |part 1|part 2.  success\n", results.stdout());
        assertEquals("true", results.get("init"));
        assertEquals("-128", results.get("getValueChar(0)"));
        assertEquals("1.0", results.get("getValueFloat(1)"));
        assertEquals(1, lines(results.stderr(), SIM_LINE_START), results.stderr());
    }

    @Test
    void theControlsOfAUsersTestDoWhatTheySay(@TempDir Path temp) throws Exception {
        String classes = classPath(System.getProperty("iopelm.classesJar"), System.getProperty("iopelm.simulatorJar"),
                System.getProperty("iopelm.simJarScenarioClassPath"));
        ChildJvm.Result results = JarLoadingTest.start(temp, classes, real(), "iopelm.jvmtest.SimJarScenario",
                "controls").finish();
        assertEquals("Device detected.\nwrite ok 64 bytes\nwrite false\nwrite calibration 64 bytes\n"
                + "device not detected \nDevice detected.\nwrite ok 64 bytes\nwrite ok 64 bytes\n", results.stdout());
        assertEquals("true", results.get("init"));
        assertEquals("2", results.get("openHandles"));
        assertEquals("true,false,true", results.get("writes"));
        // The refused write is not among the reports the device received.
        assertEquals("53013f8000/64 5203bf8000/64", results.get("outputReports"));
        assertEquals("false", results.get("unplugged.init"));
        assertEquals("true", results.get("replugged.init"));
        // wink's pauses are recorded, not slept.
        String zeros = " 00".repeat(58);
        assertEquals("WriteFile(h3, [53 0c 00 00 00 00" + zeros + "], 64) -> 1|Sleep(500)|"
                + "WriteFile(h3, [53 0b 00 00 00 00" + zeros + "], 64) -> 1|Sleep(500)", results.get("wink.trace"));
    }
}
