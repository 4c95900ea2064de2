package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.fail;

import iopelm.testsupport.ChildJvm;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/**
 * Runs each scenario in a child JVM with -Xcheck:jni against the simulator build of the library,
 * and compares what the library printed on the child's standard output byte for byte.
 */
class PelmDeviceJvmTest {
    static ChildJvm.Result run(String classPath, String mainClass, String... args) throws Exception {
        List<String> arguments = new ArrayList<>(List.of(
                "-Djava.library.path=" + System.getProperty("iopelm.simLibraryDir"), "-cp", classPath, mainClass));
        arguments.addAll(List.of(args));
        return ChildJvm.start(Map.of(), arguments).finish();
    }

    static ChildJvm.Result scenario(String name) throws Exception {
        return run(System.getProperty("iopelm.scenarioClassPath"), "iopelm.jvmtest.Scenario", name);
    }

    static void assertResults(Map<String, String> expected, ChildJvm.Result run) {
        for (Map.Entry<String, String> entry : expected.entrySet()) {
            assertEquals(entry.getValue(), run.get(entry.getKey()), entry.getKey() + "\n" + run.stderr());
        }
    }

    @Test
    void everyNativeBeforeInitFailsQuietly() throws Exception {
        ChildJvm.Result run = scenario("beforeInit");
        assertEquals("", run.stdout());
        assertResults(Map.of("before.write_config", "false", "before.write_calibration", "false",
                "before.readValues", "false", "before.accessorsSum", "0.0", "before.winkReturned", "true",
                "trace", "Sleep(500)|Sleep(500)"), run);
    }

    @Test
    void withoutTheDeviceInitIsFalseAndLaterCallsFail() throws Exception {
        ChildJvm.Result run = scenario("noDevice");
        assertEquals("device not detected \nread (0 of 0). Fails, last err=9\n", run.stdout());
        assertResults(Map.of("init", "false", "after.write_config", "false", "after.write_calibration", "false",
                "after.readValues", "false", "after.accessorsSum", "0.0", "openHandles", "0"), run);
    }

    @Test
    void wholeRoadFromInitToDecodedValues() throws Exception {
        ChildJvm.Result run = scenario("wholeRoad");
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
        ChildJvm.Result run = scenario("unplugged");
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
        ChildJvm.Result run = scenario("reconnect");
        assertEquals("device not detected \n" + "Device detected.\n".repeat(3), run.stdout());
        assertResults(Map.of("absent", "false", "present0", "true", "present2", "true", "openHandles", "2"), run);
    }

    @Test
    void aShortAnswerFailsTheReadAndLeavesItsReportAsTheLastGoodReadLeftIt() throws Exception {
        ChildJvm.Result run = scenario("shortAnswer");
        // This machine's codes: 71 (EPROTO) for a short answer, whatever its first byte.
        assertEquals("Device detected.\n"
                + "read |part 1|part 2.  success\n"
                + "read |part 1read (64 of 64). Fails, last err=71\n"
                + "read |part 1read (64 of 64). Fails, last err=71\n"
                + "read |part 1|part 2.  success\n", run.stdout());
        assertResults(Map.of("init", "true", "good", "true",
                "short", "false 10x1,33x63 12x1,22x63",
                "empty", "false 12x1,22x63",
                "whole", "true 12x1,55x63"), run);
    }

    @Test
    void hostilePositionsAndShortReportsCannotCrashTheVm() throws Exception {
        ChildJvm.Result run = scenario("hostilePositions");
        assertEquals("Device detected.\nread |part 1|part 2.  success\nwrite ok 3 bytes\n", run.stdout());
        assertResults(Map.of("init", "true", "readValues", "true", "outsideSum", "0.0", "lastByte", "127,127",
                "shortCommand", "true"), run);
    }

    @Test
    void javaThreadsOnEveryNativeAtOnceKeepValuesLinesAndHandlesWhole() throws Exception {
        ChildJvm.Result run = scenario("threads");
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
        ChildJvm.Result run = run(System.getProperty("iopelm.variantClassPath"), "iopelm.jvmtest.VariantScenario");
        assertEquals("Device detected.\nwrite ok 64 bytes\nread |part 1|part 2.  success\n", run.stdout());
        assertResults(Map.of("init", "true", "write_config", "true", "getValueChar(0)", "-128",
                "getValueChar(0,0)", "127", "getValueFloat(1)", "1.0"), run);
    }
}
