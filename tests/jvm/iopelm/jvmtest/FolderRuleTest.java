package iopelm.jvmtest;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.lang.reflect.Method;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * iopelm-sim.jar picks its library by sys.PelmDevice's folder rule, and by a copy of it when a
 * program's own declaration lacks the loader: both give the same folder for every platform.
 */
class FolderRuleTest {
    static String folder(String className, String osName, String osArch, String dataModel) throws Exception {
        Method rule = Class.forName(className).getDeclaredMethod("folder", String.class, String.class, String.class);
        rule.setAccessible(true);
        return (String) rule.invoke(null, osName, osArch, dataModel);
    }

    @ParameterizedTest(name = "{0} {1} {2}: {3}")
    @CsvSource(nullValues = "null", value = {
        "Windows 10, x86, 32, win32-x86",
        "Windows 11, amd64, 32, win32-x86",
        "Windows 11, amd64, 64, win32-x86-64",
        "Windows 7, i686, null, win32-x86",
        "Windows 10, aarch64, 64, null",
        "Linux, amd64, 64, linux-x86-64",
        "Linux, x86_64, 64, linux-x86-64",
        "Linux, i386, 32, linux-x86",
        "Linux, aarch64, 64, linux-aarch64",
        "Linux, arm, 32, linux-arm",
        "Linux, armv7l, 32, linux-arm",
        "Linux, riscv64, 64, null",
        "Mac OS X, aarch64, 64, null",
        "null, amd64, 64, null",
    })
    void theSimulatorsRuleIsTheLoaders(String osName, String osArch, String dataModel, String expected) throws Exception {
        assertEquals(expected, folder("sys.PelmDevice$Loader", osName, osArch, dataModel), "the loader's rule");
        assertEquals(expected, folder("iopelm.sim.SimulatedHid$Platform", osName, osArch, dataModel),
                "the simulator's copy");
    }
}
