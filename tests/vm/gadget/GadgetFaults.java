// SPDX-License-Identifier: Apache-2.0
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicLong;
import java.util.function.BooleanSupplier;
import sys.PelmDevice;

/**
 * What only a USB device can do to the library, against gadget_device in the gadget layer's
 * guest: answers that change with each request and come late, answers with the wrong report,
 * answers shorter than the report,
 * no answer (after its own timeout the kernel answers from the device's last answer to that
 * report, or with zeros when there was none), output reports no longer taken (the host's writes
 * time out), and the device unplugged while a read waits for it. In each the
 * calls return within the kernel's timeouts, the accessors answer throughout with the last good
 * read's values, the library says the failure in its usual lines (compared by the guest script)
 * and the JVM's descriptors end as they began.
 *
 * <p>Arguments: the gadget_device program, and the folder for its files.
 */
public final class GadgetFaults {
    // Longer than the kernel takes to give up on a transfer (usbhid's 5 s, twice for a read's two
    // requests), so that only a call stuck past the kernel's own timeouts fails it.
    private static final long STUCK_NANOS = 15_000_000_000L;
    private static final int COUNTER_POSITION = 40;
    private static final List<String> failures = new ArrayList<>();

    private GadgetFaults() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 2) throw new IllegalArgumentException("usage: GadgetFaults GADGET_DEVICE WORK_DIR");
        VirtualDevice.use(VirtualDevice.Kind.GADGET, args[0], Path.of(args[1]));
        String reports = "0 10 00 00 20 40\n0 12 00 40 C8 42\n";  // 2.5f and 100.125f at position 0
        VirtualDevice device = VirtualDevice.plug("faults", "81B8", 1, reports, failures);
        // Counted once a device program runs: the first one's start gives the JVM a descriptor
        // of its own for good.
        int descriptorsAtStart = VirtualDevice.openDescriptors();
        try {
            check("init", true, PelmDevice.init());
            valuesChangeWithEachAnswer(device);
            lateAnswers(device);
            wrongReportId(device);
            noAnswer(device);
            noDraining(device);
            unplugWhileAReadWaits(device);
        } finally {
            device.close();
        }
        checkDescriptors("after the faults", descriptorsAtStart);

        // A device that never answers: the kernel has no answer of its to give, and gives zeros.
        try (VirtualDevice silent = VirtualDevice.plug("faults-silent", "81B8", 1, reports, failures, "--no-answer")) {
            check("init with a device that does not answer", true, PelmDevice.init());
            long[] took = readWhileAccessorsAnswer("readValues from a device that never answered", false);
            say("no answer ever: readValues false after %.2f s, %d accessor calls meanwhile", took[0] / 1e9, took[1]);
            silent.setModes("");
            check("readValues once it answers", true, PelmDevice.readValues());
            check("report 0x10 once it answers", 2.5f, PelmDevice.getValueFloat(0));
            silent.unplug();
            check("init once it is gone", false, PelmDevice.init());
        }
        // A device whose answers are all 10 bytes long: hidraw copies each into the library's
        // buffer and fails the request (EPROTO); the accessors keep showing the connection's
        // reports as no read has changed them, zeros but for the IDs, instead of the 2.5f and
        // 100.125f at position 0 that the short answers carry.
        try (VirtualDevice cut = VirtualDevice.plug("faults-short", "81B8", 1, reports, failures,
                "--report-length", "10")) {
            check("init with a device that answers short", true, PelmDevice.init());
            check("readValues answered short", false, PelmDevice.readValues());
            check("getValueFloat(0) after short answers", 0.0f, PelmDevice.getValueFloat(0));
            check("getValueFloat(0, 0) after short answers", 0.0f, PelmDevice.getValueFloat(0, 0));
            check("report 0x10's ID byte after short answers", 0x10, PelmDevice.getValueChar(-1));
            check("report 0x12's ID byte after short answers", 0x12, PelmDevice.getValueChar(-1, 0));
            say("short answers: readValues false, the reports as the connection began");
            cut.unplug();
            check("init once the short device is gone", false, PelmDevice.init());
        }
        checkDescriptors("at the end", descriptorsAtStart);

        if (failures.isEmpty()) {
            System.err.println("GadgetFaults: all checks passed");
            System.exit(0);
        }
        System.err.println("GadgetFaults: " + failures.size() + " check(s) failed:");
        for (String failure : failures) System.err.println("  " + failure);
        System.exit(1);
    }

    // Each GET_REPORT is a request to the device, answered afresh: the count of answers it put in
    // both reports moves on with every read.
    private static void valuesChangeWithEachAnswer(VirtualDevice device) throws Exception {
        device.setModes("counter " + COUNTER_POSITION);
        check("readValues, counting answers", true, PelmDevice.readValues());
        int first = PelmDevice.getValueUInt(COUNTER_POSITION);
        check("report 0x12 answered after report 0x10", first + 1, PelmDevice.getValueUInt(COUNTER_POSITION, 0));
        check("readValues again", true, PelmDevice.readValues());
        check("report 0x10 of the next read", first + 2, PelmDevice.getValueUInt(COUNTER_POSITION));
        check("report 0x12 of the next read", first + 3, PelmDevice.getValueUInt(COUNTER_POSITION, 0));
        check("the rest of report 0x10 as the device has it", 2.5f, PelmDevice.getValueFloat(0));
        say("values change with each answer: counts %d, %d, %d, %d", first, first + 1,
                PelmDevice.getValueUInt(COUNTER_POSITION), PelmDevice.getValueUInt(COUNTER_POSITION, 0));
        device.setModes("");
        check("readValues of the plain device", true, PelmDevice.readValues());
    }

    // A read waits for the device's answers, however late (within the kernel's timeout).
    private static void lateAnswers(VirtualDevice device) throws Exception {
        device.setModes("delay-ms 300");
        long start = System.nanoTime();
        check("readValues with answers 300 ms late", true, PelmDevice.readValues());
        long took = System.nanoTime() - start;
        check("the read waited for both late answers", true, took >= 600_000_000L);
        say("late answers: readValues took %.2f s", took / 1e9);
        device.setModes("");
    }

    private static void wrongReportId(VirtualDevice device) throws Exception {
        device.setModes("wrong-id");
        check("readValues answered with the wrong reports", false, PelmDevice.readValues());
        checkLastGoodValues("after answers with the wrong reports");
        device.setModes("");
        check("readValues answered rightly again", true, PelmDevice.readValues());
        say("wrong report ID: readValues false, the last good values kept");
    }

    // A request the device leaves unanswered the kernel answers after its timeout from the
    // device's last answer to that report: a whole report of the right ID, as the device had it.
    // Meanwhile the accessors answer.
    private static void noAnswer(VirtualDevice device) throws Exception {
        device.setModes("no-answer");
        long[] took = readWhileAccessorsAnswer("readValues without answers", true);
        say("no answer: readValues true after %.2f s (the kernel's copy of the last answers), %d accessor calls"
                + " meanwhile", took[0] / 1e9, took[1]);
        checkLastGoodValues("after a read the kernel answered");
        device.setModes("");
        check("readValues answered again", true, PelmDevice.readValues());
    }

    // Output reports the device no longer takes fill the queues between; then a write waits for
    // the kernel's timeout and fails, while the accessors answer. Value reports travel on the
    // control pipe meanwhile.
    private static void noDraining(VirtualDevice device) throws Exception {
        device.setModes("no-drain");
        AtomicLong written = new AtomicLong();
        AtomicLong failedAfter = new AtomicLong(-1);
        long[] took = callWhileAccessorsAnswer("write_config until one fails", true, () -> {
            for (int attempt = 0; attempt < 16; ++attempt) {
                long start = System.nanoTime();
                if (!PelmDevice.write_config(5, attempt)) {
                    failedAfter.set(System.nanoTime() - start);
                    return true;
                }
                written.incrementAndGet();
            }
            return false;
        });
        check("the failing write returned within the kernel's timeout", true, failedAfter.get() < STUCK_NANOS);
        check("readValues while output reports are not taken", true, PelmDevice.readValues());
        say("no draining: %d writes went through, the next failed after %.2f s, %d accessor calls meanwhile",
                written.get(), failedAfter.get() / 1e9, took[1]);
        int outputsBefore = outputs(device);
        device.setModes("");
        VirtualDevice.await("the queued output reports drained",
                () -> outputs(device) >= outputsBefore + 1);
        check("write_config once the device takes reports again", true, PelmDevice.write_config(5, 1.0f));
    }

    // The controller unbound while a read waits for an unanswered request: the read fails at once
    // or at its timeout, never hangs; init then finds nothing and closes what it held.
    private static void unplugWhileAReadWaits(VirtualDevice device) throws Exception {
        device.setModes("no-answer");
        int requestsBefore = requests(device);
        AtomicBoolean result = new AtomicBoolean(true);
        AtomicLong took = new AtomicLong();
        Thread reader = new Thread(() -> {
            long start = System.nanoTime();
            result.set(PelmDevice.readValues());
            took.set(System.nanoTime() - start);
        });
        reader.start();
        VirtualDevice.await("the read's request at the device", () -> requests(device) > requestsBefore);
        device.unplug();
        reader.join(STUCK_NANOS / 1_000_000L);
        check("the waiting read returned", false, reader.isAlive());
        check("readValues across the unplugging", false, result.get());
        checkLastGoodValues("after the unplugging");
        check("write_config after the unplugging", false, PelmDevice.write_config(5, 2.5f));
        check("init after the unplugging", false, PelmDevice.init());
        say("unplugged while a read waits: readValues false after %.2f s", took.get() / 1e9);
    }

    private static long[] readWhileAccessorsAnswer(String what, boolean expected) throws InterruptedException {
        return callWhileAccessorsAnswer(what, expected, PelmDevice::readValues);
    }

    // Runs call on a thread of its own while this one calls accessors until it returns, each of
    // which must give what it gave before; gives how long the call took and how many accessor
    // calls answered meanwhile.
    private static long[] callWhileAccessorsAnswer(String what, boolean expected, BooleanSupplier call)
            throws InterruptedException {
        final int first = Float.floatToRawIntBits(PelmDevice.getValueFloat(0));
        final int second = Float.floatToRawIntBits(PelmDevice.getValueFloat(0, 0));
        AtomicBoolean result = new AtomicBoolean(!expected);
        AtomicBoolean done = new AtomicBoolean();
        AtomicLong took = new AtomicLong();
        Thread caller = new Thread(() -> {
            long start = System.nanoTime();
            result.set(call.getAsBoolean());
            took.set(System.nanoTime() - start);
            done.set(true);
        });
        caller.start();
        long calls = 0;
        long wrong = 0;
        long deadline = System.nanoTime() + STUCK_NANOS;
        while (!done.get() && System.nanoTime() < deadline) {
            if (Float.floatToRawIntBits(PelmDevice.getValueFloat(0)) != first) ++wrong;
            if (Float.floatToRawIntBits(PelmDevice.getValueFloat(0, 0)) != second) ++wrong;
            calls += 2;
        }
        caller.join(STUCK_NANOS / 1_000_000L);
        check(what + " returned within the kernel's timeouts", false, caller.isAlive());
        check(what, expected, result.get());
        check("accessor calls while " + what + " waited", true, calls > 0);
        check("accessor results other than the last good read's while " + what + " waited", 0L, wrong);
        return new long[] {took.get(), calls};
    }

    private static void checkLastGoodValues(String when) {
        check("getValueFloat(0) " + when, 2.5f, PelmDevice.getValueFloat(0));
        check("getValueFloat(0, 0) " + when, 100.125f, PelmDevice.getValueFloat(0, 0));
        check("report 0x10's ID byte " + when, 0x10, PelmDevice.getValueChar(-1));
        check("report 0x12's ID byte " + when, 0x12, PelmDevice.getValueChar(-1, 0));
    }

    // The JVM's descriptors as at the start; what differs is listed.
    private static void checkDescriptors(String when, int atStart) {
        int now = VirtualDevice.openDescriptors();
        check("open descriptors of the JVM " + when, atStart, now);
        if (now != atStart) System.err.println("GadgetFaults: descriptors " + when + ": " + VirtualDevice.descriptorTargets());
    }

    private static int outputs(VirtualDevice device) {
        return (int) device.lines().stream().filter(line -> line.startsWith("output ")).count();
    }

    private static int requests(VirtualDevice device) {
        return (int) device.lines().stream().filter(line -> line.startsWith("get ")).count();
    }

    private static void say(String format, Object... args) {
        System.err.println("GadgetFaults: " + String.format(Locale.ROOT, format, args));
    }

    private static void check(String what, Object expected, Object actual) {
        VirtualDevice.check(failures, what, expected, actual);
    }
}
