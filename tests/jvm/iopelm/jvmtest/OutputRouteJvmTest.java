// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;

import iopelm.testsupport.ChildJvm;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * -Diopelm.output on the shipped Linux library (no device present) and on the simulator build (a
 * device plugged): where the lines of init, write_config and readValues land, byte for byte, on
 * the process's standard output, its standard error and System.out. The child changes the
 * property after the library has loaded and before the first call, so every row also shows that
 * the value at load is the one used.
 */
class OutputRouteJvmTest {
    private static final String REAL_LINES = "device not detected \nread (0 of 0). Fails, last err=9\n";
    private static final String SIM_LINES = "Device detected.\nwrite ok 64 bytes\nread |part 1|part 2.  success\n";

    @ParameterizedTest(name = "{0} library, -Diopelm.output={1}: lines on {2}")
    @CsvSource(nullValues = "(unset)", value = {
        "real, (unset), stdout, ",
        "real, stdout, stdout, ",
        "real, stderr, stderr, ",
        "real, java, java, ",
        "real, none, none, ",
        "real, STDOUT, stdout, stdout",
        "real, '', stdout, stdout",
        "real, 'java ', stdout, stdout",
        "sim, (unset), java, ",
        "sim, stdout, stdout, ",
        "sim, stderr, stderr, ",
        "sim, java, java, ",
        "sim, none, none, ",
        "sim, System.out, java, java",
    })
    void theLinesGoWhereTheModeAtLoadSays(String library, String value, String where, String warnedFallback)
            throws Exception {
        boolean simulated = library.equals("sim");
        Path report = Files.createTempFile("iopelm-route", ".txt");
        try {
            List<String> arguments = new ArrayList<>();
            if (Runtime.version().feature() >= 22) arguments.add("--enable-native-access=ALL-UNNAMED");
            String dir = System.getProperty(simulated ? "iopelm.simLibraryDir" : "iopelm.realLibraryDir");
            arguments.add("-Djava.library.path=" + dir);
            if (value != null) arguments.add("-Diopelm.output=" + value);
            arguments.addAll(List.of("-cp", System.getProperty("iopelm.scenarioClassPath"),
                    "iopelm.jvmtest.OutputRouteScenario", report.toString(), library));
            ChildJvm.Result result = ChildJvm.start(arguments.toArray(new String[0])).finish();
            String reported = Files.readString(report, StandardCharsets.ISO_8859_1);

            String lines = simulated ? SIM_LINES : REAL_LINES;
            String[] calls = lines.split("(?<=\n)");
            String warning = warnedFallback == null ? ""
                    : "iopelm: -Diopelm.output=" + value + " is none of stdout, stderr, java, logger, none; the lines go to "
                            + warnedFallback + "\n";
            String javaSide = where.equals("java")
                    ? "java before\n" + calls[0] + "java between\n" + String.join("", List.of(calls).subList(1, calls.length))
                            + "java after\n"
                    : "java before\njava between\njava after\n";
            String results = simulated ? "true true true" : "false false false";
            assertEquals("results=" + results + "\ncaptured=" + escape(javaSide) + "\n", reported,
                    "System.out of the child, with the library's lines in its own order");
            assertEquals(where.equals("stdout") ? lines : "", result.stdout(), "the process's standard output");
            assertEquals(warning + (where.equals("stderr") ? lines : ""), result.stderr(),
                    "the process's standard error");
        } finally {
            Files.deleteIfExists(report);
        }
    }

    @ParameterizedTest(name = "{0} library")
    @CsvSource(delimiter = '#', value = {
        // No device: init's line and the reads' failures are warnings; a command without one prints nothing.
        "real # WARNING/device not detected ;WARNING/read (0 of 0). Fails, last err=9;"
                + "WARNING/read (0 of 0). Fails, last err=9",
        // A failure after successes: the device unplugged before the last read.
        "sim # INFO/Device detected.;INFO/write ok 64 bytes;INFO/read |part 1|part 2.  success;"
                + "WARNING/read (0 of 64). Fails, last err=19",
    })
    void withTheLoggerRouteEachLineIsOneRecordOfTheLoggerIopelm(String library, String records, @TempDir Path temp)
            throws Exception {
        Path report = temp.resolve("records.txt");
        List<String> arguments = new ArrayList<>();
        if (Runtime.version().feature() >= 22) arguments.add("--enable-native-access=ALL-UNNAMED");
        arguments.add("-Djava.library.path="
                + System.getProperty(library.equals("sim") ? "iopelm.simLibraryDir" : "iopelm.realLibraryDir"));
        arguments.addAll(List.of("-Diopelm.output=logger", "-cp", System.getProperty("iopelm.scenarioClassPath"),
                "iopelm.jvmtest.OutputRouteScenario", report.toString(), library, "logger"));
        ChildJvm.Result result = ChildJvm.start(arguments.toArray(new String[0])).finish();
        StringBuilder expected = new StringBuilder();
        for (String record : records.split(";")) {
            String[] parts = record.split("/", 2);
            expected.append(parts[0]).append('|').append(parts[1]).append("|iopelm\n");
        }
        assertEquals(expected.toString(), Files.readString(report, StandardCharsets.ISO_8859_1));
        assertEquals("", result.stdout(), "nothing on the standard output");
        assertEquals("", result.stderr(), "nothing on the standard error");
    }

    /** As OutputRouteScenario writes System.out's bytes. */
    private static String escape(String text) {
        return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n");
    }
}
