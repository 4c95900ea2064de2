// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.fail;

import iopelm.testsupport.ChildJvm;
import java.util.ArrayList;
import java.util.Collections;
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
    void simulatorMistakesAreRefusedWithWhatIsValidAndChangeNothing() throws Exception {
        ChildJvm.Result run = scenario("mistakes");
        String refused = "IllegalArgumentException: ";
        String operations = "; the operations are SetupDiGetClassDevsA, SetupDiEnumDeviceInterfaces, "
                + "SetupDiGetDeviceInterfaceDetailA, SetupDiDestroyDeviceInfoList, CreateFileA, HidD_GetAttributes, "
                + "HidD_GetPreparsedData, HidP_GetCaps, HidD_FreePreparsedData, WriteFile, HidD_GetInputReport, "
                + "CloseHandle, HidD_GetSerialNumberString and SetupDiGetDeviceRegistryPropertyA";
        String twoDevices = "; plug() has given 0 to 1 since reset()";
        Map<String, String> expected = new LinkedHashMap<>();
        expected.put("unplug.nothingPlugged", refused + "unplug: no device 0; no device has been plugged since reset()");
        expected.put("failNext.typo", refused + "failNext: no operation \"HidD_GetInputRepot\" that can fail" + operations);
        expected.put("failNext.null", refused + "failNext: no operation null that can fail" + operations);
        expected.put("failNext.cannotFail", refused + "failNext: no operation \"Sleep\" that can fail" + operations);
        expected.put("unplug.42", refused + "unplug: no device 42" + twoDevices);
        expected.put("replug.negative", refused + "replug: no device -1" + twoDevices);
        expected.put("setInputReport.device", refused + "setInputReport: no device 2" + twoDevices);
        expected.put("setAnswerLength.device", refused + "setAnswerLength: no device 7" + twoDevices);
        expected.put("setSerialNumber.device", refused + "setSerialNumber: no device 3" + twoDevices);
        expected.put("setPort.device", refused + "setPort: no device -2" + twoDevices);
        expected.put("setInputReport.report",
                refused + "setInputReport: no report 0x11 on device 0; its input reports are 0x10 and 0x12");
        expected.put("setInputReport.reportLowByte",
                refused + "setInputReport: no report 274 on device 0; its input reports are 0x10 and 0x12");
        expected.put("setAnswerLength.report",
                refused + "setAnswerLength: no report -1 on device 0; its input reports are 0x10 and 0x12");
        expected.put("setAnswerDelay.device", refused + "setAnswerDelay: no device 5" + twoDevices);
        expected.put("setAnswerDelay.negative", refused + "setAnswerDelay: no delay of -1 microseconds on device 1;"
                + " its answer delay is 0 (none) or more microseconds");
        expected.put("setAnswerDelay.none", "ok");
        expected.put("setInputReport.tooLong", refused + "setInputReport: a payload of 64 bytes does not fit report "
                + "0x10 of device 0; its payload is at most 63 bytes (input report length 64, the ID byte included)");
        expected.put("setInputReport.tooLongForSmall", refused + "setInputReport: a payload of 8 bytes does not fit "
                + "report 0x12 of device 1; its payload is at most 7 bytes (input report length 8, the ID byte included)");
        expected.put("setInputReport.fits", "ok");
        expected.put("setInputReport.fitsSmall", "ok");
        // No failure was injected, and report 0x12 kept its zeros: the refused 0x11 and 0x112 did not land there.
        expected.put("init", "true");
        expected.put("read", "true 10x1,11x63 12x1,00x63");
        expected.put("setInputReport.unplugged", "ok");
        expected.put("unplug.again", "ok");
        expected.put("reinit", "true");
        expected.put("replugged", "true 12x1,22x63");
        expected.put("failNext.named", "ok");
        expected.put("injected", "false");
        expected.put("unplug.afterReset", refused + "unplug: no device 0; no device has been plugged since reset()");
        assertResults(expected, run);
        assertEquals("Device detected.\n" + "read |part 1|part 2.  success\n"
                + "Device detected.\n" + "read |part 1|part 2.  success\n"
                + "read |part 1read (64 of 64). Fails, last err=31\n", run.stdout());
    }

    /**
     * Floats around the ends of the int range, by their bits, and the int each gives: the same from
     * getValueInt and Reading.getInt, of either report. A conversion out of range is left to no
     * machine, whose answers differ (Java's and ARM's saturate, x86's gives the lowest int).
     */
    @Test
    void getValueIntAndReadingGetIntAgreeAtTheEndsOfTheIntRange() throws Exception {
        Map<String, Integer> cases = new LinkedHashMap<>();
        cases.put("4f000000", Integer.MIN_VALUE);  // 2^31, out of range
        cases.put("4f000001", Integer.MIN_VALUE);  // the float above it
        cases.put("4effffff", 2147483520);         // the largest float below 2^31
        cases.put("4efffffe", 2147483392);
        cases.put("cf000000", Integer.MIN_VALUE);  // -2^31, in range
        cases.put("ceffffff", -2147483520);        // the float above it
        cases.put("cf000001", Integer.MIN_VALUE);  // the float below it, out of range
        cases.put("7f7fffff", Integer.MIN_VALUE);  // the largest float
        cases.put("7fc00000", Integer.MIN_VALUE);  // NaN
        cases.put("ffc00000", Integer.MIN_VALUE);  // a negative NaN
        cases.put("7f800000", Integer.MIN_VALUE);  // infinity
        cases.put("ff800000", Integer.MIN_VALUE);  // minus infinity
        cases.put("c0300000", -2);                 // -2.75
        List<String> args = new ArrayList<>(List.of("intEdges"));
        args.addAll(cases.keySet());
        ChildJvm.Result run = run(System.getProperty("iopelm.scenarioClassPath"), "iopelm.jvmtest.Scenario",
                args.toArray(new String[0]));
        assertEquals("Device detected.\nread |part 1|part 2.  success\n", run.stdout());
        Map<String, String> expected = new LinkedHashMap<>(Map.of("init", "true", "readValues", "true"));
        for (Map.Entry<String, Integer> c : cases.entrySet()) {
            expected.put("int." + c.getKey(), String.join(" ", Collections.nCopies(4, c.getValue().toString())));
        }
        assertResults(expected, run);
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
