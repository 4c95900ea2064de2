// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import iopelm.testsupport.ChildJvm;
import java.io.File;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * iopelm.jar's classes and iopelm-sim.jar on the class path or the module path of a user's modular
 * program that requires only the declaration's module, with the real hidraw library on
 * java.library.path: the simulator must be bound whichever class the program touches first.
 */
class ModulePathTest {
    @ParameterizedTest(name = "{0}, {1}")
    @CsvSource({
        "class path, declaration-first",
        "class path, simulator-first",
        "module path, declaration-first",
        "module path, simulator-first",
    })
    void theSimulatorIsBoundHoweverTheProgramStarts(String path, String order, @TempDir Path temp) throws Exception {
        String simJar = System.getProperty("iopelm.simulatorJar");
        String jars = String.join(File.pathSeparator, System.getProperty("iopelm.classesJar"), simJar,
                System.getProperty("iopelm.moduleScenarioClassPath"));
        boolean modulePath = path.equals("module path");
        List<String> options = modulePath
                ? List.of("-Djava.io.tmpdir=" + temp, "-Djava.library.path=" + SimJarTest.real(), "--module-path", jars,
                        "--module", "iopelm.jvmtest.modular/iopelm.jvmtest.modular.ModuleScenario")
                : List.of("-Djava.io.tmpdir=" + temp, "-Djava.library.path=" + SimJarTest.real(), "-cp", jars,
                        "iopelm.jvmtest.modular.ModuleScenario");
        ChildJvm child = JarLoadingTest.launch(JarLoadingTest.cacheAt(JarLoadingTest.cacheOf(temp)), options, order);
        ChildJvm.Result results = child.finish();
        System.out.println(path + ", " + order + ": " + results.stderr().trim().replace("\n", " | "));
        assertEquals(order.equals("simulator-first") ? "true" : "false", results.get("init"));
        assertEquals(modulePath ? "iopelm" : "null", results.get("module"));
        assertEquals(SimJarTest.keptSimulator(temp).toString(), results.get("library"));
        assertEquals(1, SimJarTest.lines(results.stderr(), SimJarTest.SIM_LINE_START), results.stderr());
        assertTrue(results.stderr().contains(SimJarTest.SIM_LINE_START + Paths.get(simJar).toRealPath()
                + " is in use; no real device is driven\n"), results.stderr());
    }
}
