// SPDX-License-Identifier: Apache-2.0
import java.io.File;
import java.io.IOException;
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.TimeUnit;

/**
 * Two class loaders, each with sys.PelmDevice and the hidraw build as the jar would hold it, against
 * one virtual device on /dev/uhid: each loads a copy of its own and opens the device, and when one
 * loader is dropped and collected, its copy is unloaded and the device handles it held are closed,
 * as /proc/self/fd shows.
 *
 * <p>Arguments: the uhid_device program, the folder for its files, the declaration's classes, and a
 * folder holding PLATFORM/libiopelm.so.
 */
public final class ClassLoaderUnload {
    private static final long WAIT_NANOS = 20_000_000_000L;
    private static final List<String> failures = new ArrayList<>();

    private ClassLoaderUnload() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 4) {
            throw new IllegalArgumentException("usage: ClassLoaderUnload UHID_DEVICE WORK_DIR CLASSES NATIVES");
        }
        Path work = Paths.get(args[1]);
        URL[] urls = {new File(args[2]).toURI().toURL(), new File(args[3]).toURI().toURL()};
        Path record = work.resolve("loaders.record");
        Path ready = work.resolve("loaders.ready");
        Path reports = work.resolve("loaders.reports");
        Files.write(reports, (reportLine(0x10) + reportLine(0x12)).getBytes("US-ASCII"));
        Files.deleteIfExists(record);
        Files.deleteIfExists(ready);
        Process device = new ProcessBuilder(args[0], "--record", record.toString(), "--ready", ready.toString(),
                "--reports", reports.toString()).redirectOutput(ProcessBuilder.Redirect.DISCARD)
                .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        try {
            long deadline = System.nanoTime() + WAIT_NANOS;
            while (!Files.exists(ready) && device.isAlive() && System.nanoTime() < deadline) Thread.sleep(20);
            // Loaded already where an earlier check or the guest script loaded it (the gadget
            // layer's guest, whose modules the host's modprobe does not know).
            if (!new File("/sys/bus/hid/drivers/hid-generic").isDirectory()) {
                new ProcessBuilder("modprobe", "hid-generic").inheritIO().start().waitFor();
            }
            while (hidrawNodes() == 0 && System.nanoTime() < deadline) Thread.sleep(20);
            URLClassLoader first = new URLClassLoader(urls, null);
            check("first loader's init", true, call(first, "init"));
            check("device handles with one loader", 2, deviceHandles());
            int withBoth = connectAndDrop(urls);
            check("device handles with both loaders", 4, withBoth);
            while (deviceHandles() > 2 && System.nanoTime() < deadline) {
                System.gc();
                Thread.sleep(50);
            }
            check("device handles once the second loader is collected", 2, deviceHandles());
            check("copies mapped once the second loader is collected", 1, mappedCopies());
            check("first loader's read after the drop", true, call(first, "readValues"));
            System.err.printf(Locale.ROOT, "ClassLoaderUnload: device handles with both loaders %d, after the drop %d%n",
                    withBoth, deviceHandles());
        } finally {
            device.destroy();
            if (!device.waitFor(10, TimeUnit.SECONDS)) device.destroyForcibly();
        }
        if (failures.isEmpty()) {
            System.err.println("ClassLoaderUnload: all checks passed");
            System.exit(0);
        }
        for (String failure : failures) System.err.println("ClassLoaderUnload: " + failure);
        System.exit(1);
    }

    /** A second loader connects, then nothing keeps it: the device handles while it was there. */
    private static int connectAndDrop(URL[] urls) throws Exception {
        URLClassLoader second = new URLClassLoader(urls, null);
        check("second loader's init", true, call(second, "init"));
        check("copies mapped with both loaders", 2, mappedCopies());
        int handles = deviceHandles();
        second.close();
        return handles;
    }

    private static Object call(ClassLoader loader, String method) throws Exception {
        Method native_ = Class.forName("sys.PelmDevice", true, loader).getMethod(method);
        return native_.invoke(null);
    }

    private static String reportLine(int reportId) {
        StringBuilder line = new StringBuilder(String.format(Locale.ROOT, "0 %02X", reportId));
        for (int i = 0; i < 63; ++i) line.append(" 01");
        return line.append('\n').toString();
    }

    /** Descriptors of this process open on a hidraw node. */
    private static int deviceHandles() throws IOException {
        int count = 0;
        File[] entries = new File("/proc/self/fd").listFiles();
        if (entries == null) throw new IllegalStateException("cannot list /proc/self/fd");
        for (File entry : entries) {
            try {
                if (Files.readSymbolicLink(entry.toPath()).toString().startsWith("/dev/hidraw")) ++count;
            } catch (IOException e) {
                // closed meanwhile (the listing's own descriptor)
            }
        }
        return count;
    }

    private static int hidrawNodes() {
        String[] nodes = new File("/dev").list((dir, name) -> name.startsWith("hidraw"));
        return nodes == null ? 0 : nodes.length;
    }

    /** The copies of the library this process has mapped: the kept one and those made for this start. */
    private static int mappedCopies() throws IOException {
        return (int) Files.readAllLines(Paths.get("/proc/self/maps")).stream()
                .filter(line -> line.contains("/libiopelm"))
                .map(line -> line.substring(line.indexOf('/'))).distinct().count();
    }

    private static void check(String what, Object expected, Object actual) {
        if (!expected.equals(actual)) failures.add(what + ": expected " + expected + ", got " + actual);
    }
}
