// SPDX-License-Identifier: Apache-2.0
package example.modular;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;

/** The program's test, which touches sys.PelmDevice before anything of iopelm-sim. */
class MeterTest {
    @Test
    void runsInItsModuleAgainstTheSimulator() throws Exception {
        assertEquals("example.modular", MeterTest.class.getModule().getName(), "Surefire ran it on the module path");
        assertFalse(Meter.connect(), "the simulated world starts without a device");
        String mapped = Files.readAllLines(Paths.get("/proc/self/maps")).stream()
                .filter(line -> line.contains("/libiopelm")).map(line -> line.substring(line.indexOf('/')))
                .distinct().collect(Collectors.joining(","));
        System.err.println("library=" + mapped);
        // iopelm-sim's copy, kept in the cache folder the POM gives the forked JVM.
        String cache = System.getenv("XDG_CACHE_HOME");
        assertTrue(cache != null && cache.endsWith("/target/cache"), "XDG_CACHE_HOME=" + cache);
        assertTrue(mapped.matches(Pattern.quote(cache) + "/iopelm/libiopelm-[0-9a-f]{8}\\.so"), mapped);
    }
}
