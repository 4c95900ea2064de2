// SPDX-License-Identifier: Apache-2.0
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.function.BooleanSupplier;

/**
 * One run of a virtual device program of the VM test, uhid_device or gadget_device: its devices
 * exist from plug() until unplug() or close(). Both programs take the same options and write the
 * same record ("output D BYTES", "get D ID", "destroyed D", ...), so the scenarios drive either
 * through this class alone; the kind says what differs around them.
 */
final class VirtualDevice implements AutoCloseable {
    static final long WAIT_MILLIS = 10_000;

    /** Where the devices come from. */
    enum Kind {
        /** uhid_device: hid-generic is loaded once the first device exists (no udevd loads it). */
        UHID,
        /** gadget_device on dummy_hcd: the guest script has loaded every module. */
        GADGET;

        static Kind of(String name) {
            return valueOf(name.toUpperCase(java.util.Locale.ROOT));
        }
    }

    private static Kind kind;
    private static String program;
    private static Path workDir;
    private static boolean hidGenericLoaded = false;

    private final Process process;
    private final Path record;
    private final Path control;
    private final int count;
    private final List<String> failures;
    private boolean unplugged = false;

    /** Sets the device program and the folder for its files, once per JVM. */
    static void use(Kind kindOfDevices, String deviceProgram, Path folder) {
        kind = kindOfDevices;
        program = deviceProgram;
        workDir = folder;
    }

    static Kind kind() {
        return kind;
    }

    private VirtualDevice(Process process, Path record, Path control, int count, List<String> failures) {
        this.process = process;
        this.record = record;
        this.control = control;
        this.count = count;
        this.failures = failures;
    }

    /**
     * Starts the program with count devices of the product (hex) answering reports (a reports
     * file's text), and waits for their hidraw nodes. Modes are gadget_device's (--no-answer,
     * ...); failures of the checks made on unplug go to failures.
     */
    static VirtualDevice plug(String name, String product, int count, String reports, List<String> failures,
            String... modes) throws Exception {
        Path reportsFile = workDir.resolve(name + ".reports");
        Path record = workDir.resolve(name + ".record");
        Path ready = workDir.resolve(name + ".ready");
        Path control = workDir.resolve(name + ".control");
        Files.write(reportsFile, reports.getBytes(StandardCharsets.US_ASCII));
        Files.deleteIfExists(record);
        Files.deleteIfExists(ready);
        List<String> command = new ArrayList<>(List.of(program, "--record", record.toString(), "--ready",
                ready.toString(), "--reports", reportsFile.toString(), "--product", product, "--count",
                Integer.toString(count)));
        Files.write(control, new byte[0]);
        command.add("--control");
        command.add(control.toString());
        command.addAll(List.of(modes));
        // Without a pipe to its input, a running device program holds no descriptor of the JVM's.
        Process process = new ProcessBuilder(command)
                .redirectInput(new File("/dev/null"))
                .redirectOutput(workDir.resolve(name + ".stdout").toFile())
                .redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
        VirtualDevice device = new VirtualDevice(process, record, control, count, failures);
        try {
            await(name + " devices created", () -> Files.exists(ready) || !process.isAlive());
            if (!process.isAlive()) throw new IllegalStateException(program + " exited with " + process.exitValue());
            if (kind == Kind.UHID && !hidGenericLoaded) {
                // Without udevd nothing loads the driver; it binds devices created before and after.
                run("modprobe", "hid-generic");
                hidGenericLoaded = true;
            }
            await(name + " hidraw nodes", () -> device.hidrawNodes().size() == count);
        } catch (Exception e) {
            device.close();
            throw e;
        }
        return device;
    }

    /** Whether the record has "open D" and "close D" (uhid tells; a USB device does not). */
    static boolean recordsOpens() {
        return kind == Kind.UHID;
    }

    /** gadget_device only: replaces its modes ("no-answer", "delay-ms 5", "" for none) and waits until it took them. */
    void setModes(String words) throws Exception {
        if (kind != Kind.GADGET) throw new IllegalStateException("only gadget_device has modes");
        int before = (int) lines().stream().filter(line -> line.startsWith("mode ")).count();
        Files.write(control, words.getBytes(StandardCharsets.US_ASCII));
        run("kill", "-USR1", Long.toString(process.pid()));
        await("mode '" + words + "'", () -> lines().stream().filter(line -> line.startsWith("mode ")).count() > before);
    }

    /** uhid_device only: destroys device d alone, as an unplug does, and waits until its node is gone. */
    void destroy(int d) throws Exception {
        order("destroy", d, "destroyed " + d);
        await("the hidraw node of device " + d + " to go", () -> !hidrawNodes().containsValue(d));
    }

    /** uhid_device only: makes device d again, after destroy(d), and waits for its node. */
    void create(int d) throws Exception {
        order("create", d, "created " + d);
        await("the hidraw node of device " + d, () -> hidrawNodes().containsValue(d));
    }

    private void order(String verb, int d, String done) throws Exception {
        if (kind != Kind.UHID) throw new IllegalStateException("only uhid_device destroys one device of several");
        long before = lines().stream().filter(done::equals).count();
        Files.write(control, (verb + " " + d + "\n").getBytes(StandardCharsets.US_ASCII));
        run("kill", "-USR1", Long.toString(process.pid()));
        await("'" + done + "'", () -> lines().stream().filter(done::equals).count() > before);
    }

    // Our devices' hidraw numbers, in order, each to the index of the device behind it.
    TreeMap<Integer, Integer> hidrawNodes() {
        TreeMap<Integer, Integer> nodes = new TreeMap<>();
        File[] entries = new File("/sys/class/hidraw").listFiles();
        if (entries == null) return nodes;
        for (File entry : entries) {
            String name = entry.getName();
            if (!name.startsWith("hidraw")) continue;
            try {
                for (String line : Files.readAllLines(entry.toPath().resolve("device/uevent"))) {
                    if (line.startsWith("HID_UNIQ=iopelm-vm-") && new File("/dev/" + name).exists()) {
                        nodes.put(Integer.parseInt(name.substring(6)), Integer.parseInt(line.substring(19)));
                    }
                }
            } catch (IOException e) {
                // a node going away while we look: not one of ours any more
            }
        }
        return nodes;
    }

    int firstInHidrawOrder() {
        return hidrawNodes().firstEntry().getValue();
    }

    List<String> lines() {
        try {
            return Files.readAllLines(record, StandardCharsets.US_ASCII);
        } catch (NoSuchFileException e) {
            return List.of();
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    // What crossed the wire: output reports, report requests and set-report requests.
    List<String> transfers() {
        List<String> transfers = new ArrayList<>();
        for (String line : lines()) {
            if (line.startsWith("output ") || line.startsWith("get ") || line.startsWith("set ")) transfers.add(line);
        }
        return transfers;
    }

    List<String> transfersOf(int device) {
        List<String> transfers = new ArrayList<>();
        for (String line : transfers()) {
            if (line.split(" ")[1].equals(Integer.toString(device))) transfers.add(line);
        }
        return transfers;
    }

    List<String> awaitTransfers(int atLeast) throws InterruptedException {
        try {
            await(atLeast + " transfers", () -> transfers().size() >= atLeast);
        } catch (IllegalStateException e) {
            // The comparison that follows shows what did arrive.
        }
        return transfers();
    }

    void awaitLine(String line) throws InterruptedException {
        try {
            await("record line '" + line + "'", () -> lines().contains(line));
        } catch (IllegalStateException e) {
            failures.add(e.getMessage());
        }
    }

    // Destroys the devices (both programs do so on SIGTERM) and waits until the nodes are gone.
    void unplug() throws InterruptedException {
        if (unplugged) return;
        unplugged = true;
        process.destroy();
        if (!process.waitFor(WAIT_MILLIS, TimeUnit.MILLISECONDS)) {
            process.destroyForcibly();
            throw new IllegalStateException(program + " did not stop");
        }
        if (process.exitValue() != 0) failures.add(program + " exit code: expected 0, got " + process.exitValue());
        for (int i = 0; i < count; ++i) {
            if (!lines().contains("destroyed " + i)) failures.add("device " + i + " was not destroyed");
        }
        await("hidraw nodes to go", () -> hidrawNodes().isEmpty());
    }

    @Override
    public void close() {
        try {
            unplug();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException(e);
        }
    }

    static void await(String what, BooleanSupplier condition) throws InterruptedException {
        long deadline = System.nanoTime() + WAIT_MILLIS * 1_000_000L;
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() > deadline) throw new IllegalStateException("timed out waiting for " + what);
            Thread.sleep(20);
        }
    }

    static void run(String... command) throws Exception {
        Process process = new ProcessBuilder(command).inheritIO()
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).start();
        int status = process.waitFor();
        if (status != 0) throw new IllegalStateException(String.join(" ", command) + " exited with " + status);
    }

    /** Adds a failure unless actual equals expected (floats bit for bit: -0.0 and NaN too). */
    static void check(List<String> failures, String what, Object expected, Object actual) {
        boolean same;
        if (expected instanceof Float && actual instanceof Float) {
            same = Float.floatToRawIntBits((Float) expected) == Float.floatToRawIntBits((Float) actual);
        } else {
            same = expected.equals(actual);
        }
        if (!same) failures.add(what + ": expected " + expected + ", got " + actual);
    }

    /** What the JVM's open descriptors are open on, for a message. */
    static List<String> descriptorTargets() {
        List<String> targets = new ArrayList<>();
        File[] entries = new File("/proc/self/fd").listFiles();
        if (entries == null) return targets;
        for (File entry : entries) {
            try {
                targets.add(entry.getName() + " -> " + Files.readSymbolicLink(entry.toPath()));
            } catch (IOException e) {
                // closed while we looked
            }
        }
        return targets;
    }

    /** The JVM's open descriptors. */
    static int openDescriptors() {
        String[] entries = new File("/proc/self/fd").list();
        if (entries == null) throw new IllegalStateException("cannot list /proc/self/fd");
        return entries.length;
    }
}
