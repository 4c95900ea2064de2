package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.fail;

import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/**
 * Runs each scenario in a child JVM with -Xcheck:jni against the simulator build of the library,
 * and compares what the library printed on the child's standard output byte for byte.
 */
class PelmDeviceJvmTest {
    record Run(int exitCode, String stdout, Map<String, String> results, String stderr) {}

    static Run run(String classPath, String mainClass, String scenario) throws IOException, InterruptedException {
        File out = File.createTempFile("iopelm-stdout", ".txt");
        File err = File.createTempFile("iopelm-stderr", ".txt");
        try {
            String java = System.getProperty("java.home") + File.separator + "bin" + File.separator + "java";
            Process process = new ProcessBuilder(java, "-Xcheck:jni",
                    "-Djava.library.path=" + System.getProperty("iopelm.simLibraryDir"),
                    "-cp", classPath, mainClass, scenario)
                    .redirectOutput(out).redirectError(err).start();
            if (!process.waitFor(60, TimeUnit.SECONDS)) {
                process.destroyForcibly();
                throw new AssertionError(scenario + ": child JVM did not finish");
            }
            String stderr = Files.readString(err.toPath(), StandardCharsets.UTF_8);
            Map<String, String> results = new LinkedHashMap<>();
            for (String line : stderr.split("\n")) {
                int eq = line.indexOf('=');
                if (eq > 0) results.put(line.substring(0, eq), line.substring(eq + 1));
            }
            return new Run(process.exitValue(), Files.readString(out.toPath(), StandardCharsets.ISO_8859_1), results,
                    stderr);
        } finally {
            out.delete();
            err.delete();
        }
    }

    static Run scenario(String name) throws IOException, InterruptedException {
        Run run = run(System.getProperty("iopelm.scenarioClassPath"), "iopelm.jvmtest.Scenario", name);
        assertEquals(0, run.exitCode(), name + " failed:\n" + run.stderr());
        return run;
    }

    static void assertResults(Map<String, String> expected, Run run) {
        for (Map.Entry<String, String> entry : expected.entrySet()) {
            assertEquals(entry.getValue(), run.results().get(entry.getKey()), entry.getKey() + "\n" + run.stderr());
        }
    }

    @Test
    void everyNativeBeforeInitFailsQuietly() throws Exception {
        Run run = scenario("beforeInit");
        assertEquals("", run.stdout());
        assertResults(Map.of("before.write_config", "false", "before.write_calibration", "false",
                "before.readValues", "false", "before.accessorsSum", "0.0", "before.winkReturned", "true",
                "trace", "Sleep(500)|Sleep(500)"), run);
    }

    @Test
    void withoutTheDeviceInitIsFalseAndLaterCallsFail() throws Exception {
        Run run = scenario("noDevice");
        assertEquals("device not detected \nread (0 of 0). Fails, last err=9\n", run.stdout());
        assertResults(Map.of("init", "false", "after.write_config", "false", "after.write_calibration", "false",
                "after.readValues", "false", "after.accessorsSum", "0.0", "openHandles", "0"), run);
    }

    @Test
    void wholeRoadFromInitToDecodedValues() throws Exception {
        Run run = scenario("wholeRoad");
        assertEquals("Device detected.\n"
                + "write ok 64 bytes\n"
                + "write calibration 64 bytes\n"
                + "write ok 64 bytes\n"
                + "write ok 64 bytes\n"
                + "read |part 1|part 2.  success\n", run.stdout());
        Map<String, String> expected = new LinkedHashMap<>();
        expected.put("init", "true");
        expected.put("write_config", "true");
        expected.put("write_calibration", "true");
        expected.put("readValues", "true");
        expected.put("getValueFloat(0)", "1.0");
        expected.put("getValueInt(0)", "1");
        expected.put("getValueChar(4)", "-1");
        expected.put("getValueUInt(5)", "4660");
        expected.put("getValueFloat(2,0)", "-2.75");
        expected.put("getValueFloat(2,99)", "-2.75");
        expected.put("getValueInt(2,0)", "-2");
        expected.put("getValueChar(6,0)", "-128");
        expected.put("getValueUInt(5,0)", "32960");
        String zeros = " 00".repeat(58);
        expected.put("writes", "WriteFile(h1, [53 05 40 20 00 00" + zeros + "]|"
                + "WriteFile(h1, [52 ff 3f 80 00 00" + zeros + "]|"
                + "WriteFile(h1, [53 0c 00 00 00 00" + zeros + "]|"
                + "WriteFile(h1, [53 0b 00 00 00 00" + zeros + "]|");
        assertResults(expected, run);
    }

    @Test
    void afterUnplugCommandsAndReadsFailAndSaySo() throws Exception {
        Run run = scenario("unplugged");
        assertEquals("Device detected.\n"
                + "write false\n"
                + "write calibration false\n"
                + "read (0 of 64). Fails, last err=19\n"
                + "write false\nwrite false\n"
                + "device not detected \n", run.stdout());
        assertResults(Map.of("init", "true", "gone.write_config", "false", "gone.write_calibration", "false",
                "gone.readValues", "false", "gone.accessorsSum", "0.0", "reinit", "false"), run);
    }

    @Test
    void initAgainFindsAPluggedDeviceAndKeepsOneConnection() throws Exception {
        Run run = scenario("reconnect");
        assertEquals("device not detected \n" + "Device detected.\n".repeat(3), run.stdout());
        assertResults(Map.of("absent", "false", "present0", "true", "present2", "true", "openHandles", "2"), run);
    }

    @Test
    void hostilePositionsAndShortReportsCannotCrashTheVm() throws Exception {
        Run run = scenario("hostilePositions");
        assertEquals("Device detected.\nread |part 1|part 2.  success\nwrite ok 3 bytes\n", run.stdout());
        assertResults(Map.of("init", "true", "readValues", "true", "outsideSum", "0.0", "lastByte", "127,127",
                "shortCommand", "true"), run);
    }

    @Test
    void javaThreadsOnEveryNativeAtOnceKeepValuesLinesAndHandlesWhole() throws Exception {
        Run run = scenario("threads");
        assertResults(Map.of("init", "true", "openHandles", "2", "torn", "0", "readsDone", "true",
                "accessorsDone", "true"), run);
        Pattern wholeLine = Pattern.compile("Device detected\\.|device not detected |write ok 64 bytes"
                + "|write calibration 64 bytes|write false|write calibration false"
                + "|read \\|part 1\\|part 2\\.  success"
                + "|(read \\|part 1)?read \\((0|64) of (0|64)\\)\\. Fails, last err=[0-9]+");
        String[] lines = run.stdout().split("\n", -1);
        assertEquals("", lines[lines.length - 1], "the output ends with a whole line");
        for (int i = 0; i < lines.length - 1; i++) {
            if (!wholeLine.matcher(lines[i]).matches()) fail("line " + i + " is not one whole message: " + lines[i]);
        }
    }

    @Test
    void instanceDeclarationReturningByteBindsToTheSameNatives() throws Exception {
        Run run = run(System.getProperty("iopelm.variantClassPath"), "iopelm.jvmtest.VariantScenario", "");
        assertEquals(0, run.exitCode(), run.stderr());
        assertEquals("Device detected.\nwrite ok 64 bytes\nread |part 1|part 2.  success\n", run.stdout());
        assertResults(Map.of("init", "true", "write_config", "true", "getValueChar(0)", "-128",
                "getValueChar(0,0)", "127", "getValueFloat(1)", "1.0"), run);
    }
}
