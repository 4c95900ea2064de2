// SPDX-License-Identifier: Apache-2.0
package example.modular;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;

/** The program's test, which touches sys.PelmDevice before anything of iopelm-sim. */
class MeterTest {
    @Test
    void runsInItsModuleAgainstTheSimulator() throws Exception {
        assertEquals("example.modular", MeterTest.class.getModule().getName(), "Surefire ran it on the module path");
        assertFalse(Meter.connect(), "the simulated world starts without a device");
        String mapped = Files.readAllLines(Paths.get("/proc/self/maps")).stream()
                .filter(line -> line.contains("libiopelm.so")).map(line -> line.substring(line.indexOf('/')))
                .distinct().collect(Collectors.joining(","));
        System.err.println("library=" + mapped);
        assertTrue(mapped.matches(".*/iopelm-[0-9]+-[0-9]+/libiopelm\\.so \\(deleted\\)"), mapped);
    }
}
