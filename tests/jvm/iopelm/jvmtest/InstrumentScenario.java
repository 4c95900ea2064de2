// SPDX-License-Identifier: Apache-2.0
package iopelm.jvmtest;

import iopelm.Instrument;
import iopelm.InstrumentException;
import iopelm.InstrumentInfo;
import iopelm.InstrumentListener;
import iopelm.InstrumentWatcher;
import iopelm.Reading;
import iopelm.sim.SimulatedHid;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadInfo;
import java.lang.reflect.Field;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.BooleanSupplier;
import sys.PelmDevice;

/**
 * The instrument API and -Diopelm.device in a child JVM, one scenario per run, on simulated
 * devices; observations on System.err as "key=value" lines, as Scenario writes them. The library's
 * lines (sys.PelmDevice's alone: an instrument prints nothing) go to the standard output.
 */
public final class InstrumentScenario {
    private static final int VENDOR = 0x10C4;
    private static final int PRODUCT = 0x81B8;
    /** A value report request held inside the device: long beside anything else a scenario does. */
    private static final int HELD_MICROS = 300_000;

    private InstrumentScenario() {}

    public static void main(String[] args) throws Exception {
        SimulatedHid.reset();
        switch (args[0]) {
            case "list" -> list();
            case "open" -> open(args[1]);
            case "init" -> init(args.length > 1 ? args[1] : null);
            case "errors" -> errors();
            case "readingMatchesAccessors" -> readingMatchesAccessors();
            case "severalAtOnce" -> severalAtOnce(Integer.parseInt(args[1]));
            case "oneBusyOthersGoOn" -> oneBusyOthersGoOn();
            case "closeDuringCalls" -> closeDuringCalls();
            case "closeWhileInTheDevice" -> closeWhileInTheDevice();
            case "waitingBehindAHeldCall" -> waitingBehindAHeldCall(args[1]);
            case "wink" -> wink();
            case "watcherClosedDuringACall" -> watcherClosedDuringACall();
            case "watcher" -> watcher();
            case "reconnect" -> reconnect();
            default -> throw new IllegalArgumentException(args[0]);
        }
    }

    static void report(String key, Object value) {
        System.err.println(key + "=" + value);
    }

    /** Three instruments told apart by serial number and port, after a stranger; each one's
     * report 0x10 carries its number + 1 as a float at position 0. */
    static int[] threeInstruments() {
        SimulatedHid.plug("sim/mouse", 0x046D, 0xC077, 8, 0);
        int[] devices = new int[3];
        for (int i = 0; i < 3; i++) {
            devices[i] = SimulatedHid.plug("sim/pelm-" + i, VENDOR, PRODUCT, 64, 64);
            SimulatedHid.setSerialNumber(devices[i], "SN-" + i);
            SimulatedHid.setPort(devices[i], "usb-0000:00:14.0-" + (i + 1) + "/input0");
            setValues(devices[i], i + 1, 0);
        }
        return devices;
    }

    /** Report 0x10 carries first at position 0; report 0x12 carries second at position 0. */
    static void setValues(int device, float first, float second) {
        SimulatedHid.setInputReport(device, 0x10, floatAt0(first));
        SimulatedHid.setInputReport(device, 0x12, floatAt0(second));
    }

    static byte[] floatAt0(float value) {
        return ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN).putFloat(0, value).array();
    }

    static void list() throws IOException {
        int[] devices = threeInstruments();
        SimulatedHid.setSerialNumber(devices[1], null);  // one without a serial number
        SimulatedHid.setPort(devices[2], null);          // one whose port the system does not tell
        List<InstrumentInfo> found = Instrument.list();
        report("count", found.size());
        for (int i = 0; i < found.size(); i++) {
            InstrumentInfo info = found.get(i);
            report("info." + i, info.path() + "|" + info.serialNumber() + "|" + info.port() + "|"
                    + info.inputReportLength() + "|" + info.outputReportLength());
        }
        report("equalToAnotherListing", found.equals(Instrument.list()));
        report("openHandles", SimulatedHid.openHandles());
        // Listing opens each interface for queries only, and sends nothing.
        boolean onlyQueries = true;
        for (String line : SimulatedHid.trace()) {
            if (line.startsWith("CreateFileA") && !line.contains("share=3")) onlyQueries = false;
            if (line.startsWith("WriteFile") || line.startsWith("HidD_GetInputReport")) onlyQueries = false;
        }
        report("onlyQueries", onlyQueries);
        report("outputReports", SimulatedHid.outputReports().length);
    }

    static void open(String selector) throws IOException {
        threeInstruments();
        try (Instrument instrument = Instrument.open(selector.equals("-") ? null : selector)) {
            report("path", instrument.info().path());
            report("serial", instrument.info().serialNumber());
            report("value", instrument.read().getFloat(0x10, 0));
        }
        report("openHandles", SimulatedHid.openHandles());
    }

    static void init(String selector) {
        threeInstruments();
        if (selector != null) System.setProperty("iopelm.device", selector);
        report("init", PelmDevice.init());
        PelmDevice.readValues();
        report("value", PelmDevice.getValueFloat(0));
        // Read at each init: cleared, the first again.
        System.clearProperty("iopelm.device");
        report("again", PelmDevice.init());
        PelmDevice.readValues();
        report("againValue", PelmDevice.getValueFloat(0));
    }

    interface Call {
        void run() throws Exception;
    }

    static void outcome(String key, Call call) {
        try {
            call.run();
            report(key, "ok");
        } catch (InstrumentException e) {
            report(key, e.getClass().getSimpleName() + ": " + e.getMessage());
            report(key + ".kind", e.kind() + " " + e.errorCode());
        } catch (Exception e) {
            report(key, e.getClass().getSimpleName() + ": " + e.getMessage());
        }
    }

    static void errors() throws IOException {
        outcome("noneAtAll", () -> Instrument.open().close());
        outcome("listEmpty", () -> report("listed", Instrument.list().size()));
        int refused = SimulatedHid.plug("sim/refused", VENDOR, PRODUCT, 64, 64);
        SimulatedHid.setSerialNumber(refused, "R");
        int device = SimulatedHid.plug("sim/pelm", VENDOR, PRODUCT, 64, 64);
        SimulatedHid.setSerialNumber(device, "P");
        outcome("noMatch", () -> Instrument.open("serial:Q").close());
        outcome("notASelector", () -> Instrument.open("SN-1").close());
        outcome("emptyText", () -> Instrument.open("serial:").close());
        // A device that refuses to open, through the opens that reach it: the driver's (the first
        // open from now) and the one that asks it why (the fifth: the driver's of sim/pelm and the
        // listing's two queries come between).
        SimulatedHid.failNext("CreateFileA", 13, 0);
        SimulatedHid.failNext("CreateFileA", 13, 4);
        outcome("refused", () -> Instrument.open("serial:R").close());
        Instrument instrument = Instrument.open("serial:P");
        SimulatedHid.setAnswerLength(device, 0x12, 10);
        outcome("shortAnswer", instrument::read);
        SimulatedHid.failNext("WriteFile", 32, 0);
        outcome("configure", () -> instrument.configure(5, 1.0f));
        outcome("calibrate", () -> instrument.calibrate(0x1FF, 2.0f));
        SimulatedHid.unplug(device);
        outcome("unplugged", instrument::read);
        instrument.close();
        instrument.close();
        outcome("readAfterClose", instrument::read);
        outcome("configureAfterClose", () -> instrument.configure(1, 1.0f));
        outcome("winkAfterClose", instrument::wink);
        report("infoAfterClose", instrument.info().serialNumber());
        report("openHandles", SimulatedHid.openHandles());
        byte[][] sent = SimulatedHid.outputReports();
        report("sent", sent.length == 1 ? hex(sent[0], 6) : sent.length + " reports");
    }

    /** A reconnecting instrument across an unplug and a device with its serial number under another path. */
    static void reconnect() throws Exception {
        outcome("path", () -> Instrument.open("path:sim/pelm-0", Instrument.Reconnect.AUTO));
        outcome("first", () -> Instrument.open(null, Instrument.Reconnect.AUTO));
        outcome("noReconnect", () -> Instrument.open("serial:SN-0", null));
        int device = SimulatedHid.plug("sim/pelm-0", VENDOR, PRODUCT, 64, 64);
        SimulatedHid.setSerialNumber(device, "SN-0");
        setValues(device, 1, 0);
        try (Instrument instrument = Instrument.open("serial:SN-0", Instrument.Reconnect.AUTO)) {
            report("before", instrument.read().getFloat(0x10, 0));
            report("openHandles.before", SimulatedHid.openHandles());
            SimulatedHid.unplug(device);
            outcome("unplugged", instrument::read);
            outcome("whileGone", instrument::read);
            outcome("configureWhileGone", () -> instrument.configure(1, 1.0f));
            Thread.sleep(Instrument.RECONNECT_INTERVAL_MS + 5);
            // Looked for again, not there yet.
            outcome("lookedFor", instrument::read);
            int again = SimulatedHid.plug("sim/pelm-5", VENDOR, PRODUCT, 64, 64);
            SimulatedHid.setSerialNumber(again, "SN-0");
            setValues(again, 7, 0);
            Thread.sleep(Instrument.RECONNECT_INTERVAL_MS + 5);
            report("back", instrument.read().getFloat(0x10, 0));
            report("path.after", instrument.info().path());
            report("openHandles.after", SimulatedHid.openHandles());
            instrument.configure(2, 2.0f);
            report("sent", SimulatedHid.outputReports().length);
        }
        report("openHandles", SimulatedHid.openHandles());
    }

    static String hex(byte[] bytes, int count) {
        StringBuilder text = new StringBuilder();
        for (int i = 0; i < count; i++) text.append(String.format(i == 0 ? "%02X" : " %02X", bytes[i] & 0xFF));
        return text.toString();
    }

    /** For random bytes, every getter of a Reading against the static accessor of the same read. */
    static void readingMatchesAccessors() throws IOException {
        Random random = new Random(23);
        int mismatches = 0;
        int checked = 0;
        for (int length : new int[] {1, 2, 5, 8, 64}) {
            SimulatedHid.reset();
            int device = SimulatedHid.plug("sim/pelm", VENDOR, PRODUCT, length, 64);
            byte[] first = new byte[length - 1];
            byte[] second = new byte[length - 1];
            random.nextBytes(first);
            random.nextBytes(second);
            if (length == 64) {
                // NaN, infinity and out-of-range floats for getInt at known places.
                ByteBuffer.wrap(first).order(ByteOrder.LITTLE_ENDIAN).putFloat(0, Float.NaN).putFloat(4, 3e9f)
                        .putFloat(8, Float.NEGATIVE_INFINITY).putFloat(12, -2.75f);
            }
            SimulatedHid.setInputReport(device, 0x10, first);
            SimulatedHid.setInputReport(device, 0x12, second);
            if (!PelmDevice.init() || !PelmDevice.readValues()) throw new AssertionError("no device");
            try (Instrument instrument = Instrument.open()) {
                Reading reading = instrument.read();
                int[] positions = {Integer.MIN_VALUE, -2, -1, 0, 1, 2, 3, length - 5, length - 3, length - 2,
                        length - 1, length, 2 * length - 5, 2 * length - 2, 2 * length, 1000, Integer.MAX_VALUE};
                for (int p : positions) {
                    checked++;
                    if (Float.floatToRawIntBits(reading.getFloat(0x10, p))
                            != Float.floatToRawIntBits(PelmDevice.getValueFloat(p))) mismatches++;
                    if (Float.floatToRawIntBits(reading.getFloat(0x12, p))
                            != Float.floatToRawIntBits(PelmDevice.getValueFloat(p, 0))) mismatches++;
                    if (reading.getInt(0x10, p) != PelmDevice.getValueInt(p)) mismatches++;
                    if (reading.getInt(0x12, p) != PelmDevice.getValueInt(p, 0)) mismatches++;
                    if (reading.getUInt(0x10, p) != PelmDevice.getValueUInt(p)) mismatches++;
                    if (reading.getUInt(0x12, p) != PelmDevice.getValueUInt(p, 0)) mismatches++;
                    if (reading.getChar(0x10, p) != PelmDevice.getValueChar(p)) mismatches++;
                    if (reading.getChar(0x12, p) != PelmDevice.getValueChar(p, 0)) mismatches++;
                }
                byte[] copy = reading.report(0x12);
                report("report12." + length, copy.length + " " + (copy[0] & 0xFF));
                copy[0] = 0;
                if (reading.report(0x12)[0] != 0x12) mismatches++;  // a copy, not the reading's own
            }
        }
        report("checked", checked);
        report("mismatches", mismatches);
        outcome("otherReport", () -> Instrument.open().read().getFloat(0x11, 0));
    }

    /** count instruments, two threads each, every reading its own instrument's values. */
    static void severalAtOnce(int count) throws Exception {
        SimulatedHid.setRecording(false);
        List<Instrument> instruments = new ArrayList<>();
        for (int i = 0; i < count; i++) {
            int device = SimulatedHid.plug("sim/pelm-" + i, VENDOR, PRODUCT, 64, 64);
            SimulatedHid.setSerialNumber(device, "SN-" + i);
            setValues(device, 100 + i, -(100 + i));
        }
        for (int i = count - 1; i >= 0; i--) instruments.add(Instrument.open("serial:SN-" + i));
        AtomicInteger wrong = new AtomicInteger();
        AtomicInteger reads = new AtomicInteger();
        AtomicReference<Throwable> failure = new AtomicReference<>();
        List<Thread> threads = new ArrayList<>();
        for (Instrument instrument : instruments) {
            float want = 100 + Integer.parseInt(instrument.info().serialNumber().substring(3));
            for (int t = 0; t < 2; t++) {
                final boolean commands = t == 1;
                Thread thread = new Thread(() -> {
                    try {
                        for (int n = 0; n < 500; n++) {
                            Reading reading = instrument.read();
                            reads.incrementAndGet();
                            if (reading.getFloat(0x10, 0) != want || reading.getFloat(0x12, 0) != -want)
                                wrong.incrementAndGet();
                            if (commands) instrument.configure(n, want);
                        }
                    } catch (Throwable e) {
                        failure.compareAndSet(null, e);
                    }
                });
                threads.add(thread);
                thread.start();
            }
        }
        for (Thread thread : threads) thread.join();
        for (Instrument instrument : instruments) instrument.close();
        report("failure", failure.get());
        report("reads", reads.get());
        report("wrong", wrong.get());
        report("openHandles", SimulatedHid.openHandles());
    }

    /** One instrument's calls held up (its lock taken, as a slow transfer holds it), or its device
     * gone: the others' calls go on meanwhile. */
    static void oneBusyOthersGoOn() throws Exception {
        int[] devices = threeInstruments();
        Instrument slow = Instrument.open("serial:SN-0");
        Instrument dead = Instrument.open("serial:SN-1");
        Instrument live = Instrument.open("serial:SN-2");
        Field io = Instrument.class.getDeclaredField("io");
        io.setAccessible(true);
        Object slowLock = io.get(slow);
        SimulatedHid.unplug(devices[1]);
        CountDownLatch held = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        Thread holder = new Thread(() -> {
            synchronized (slowLock) {
                held.countDown();
                try {
                    release.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }
        });
        holder.start();
        held.await();
        AtomicReference<String> slowResult = new AtomicReference<>("pending");
        Thread waiting = new Thread(() -> {
            try {
                slowResult.set("read " + slow.read().getFloat(0x10, 0));
            } catch (Exception e) {
                slowResult.set(e.toString());
            }
        });
        waiting.start();
        int liveReads = 0;
        int deadFailures = 0;
        for (int n = 0; n < 200; n++) {
            if (live.read().getFloat(0x10, 0) == 3.0f) liveReads++;
            try {
                dead.read();
            } catch (IOException e) {
                deadFailures++;
            }
        }
        report("whileHeld.liveReads", liveReads);
        report("whileHeld.deadFailures", deadFailures);
        report("whileHeld.slow", slowResult.get());
        release.countDown();
        waiting.join();
        holder.join();
        report("afterRelease.slow", slowResult.get());
        slow.close();
        dead.close();
        live.close();
        report("openHandles", SimulatedHid.openHandles());
    }

    /** close() on one thread while others are in calls on the same instrument. */
    static void closeDuringCalls() throws Exception {
        SimulatedHid.setRecording(false);
        int device = SimulatedHid.plug("sim/pelm", VENDOR, PRODUCT, 64, 64);
        setValues(device, 7, 8);
        int rounds = 50;
        int wrongEnds = 0;
        int badReads = 0;
        for (int round = 0; round < rounds; round++) {
            Instrument instrument = Instrument.open();
            CountDownLatch started = new CountDownLatch(4);
            AtomicInteger wrong = new AtomicInteger();
            AtomicInteger bad = new AtomicInteger();
            List<Thread> threads = new ArrayList<>();
            for (int t = 0; t < 4; t++) {
                final int kind = t;
                Thread thread = new Thread(() -> {
                    started.countDown();
                    try {
                        for (;;) {
                            if (kind == 0) {
                                instrument.configure(1, 1.0f);
                            } else if (instrument.read().getFloat(0x10, 0) != 7.0f) {
                                bad.incrementAndGet();
                            }
                        }
                    } catch (IllegalStateException e) {
                        // The one way out: the instrument was closed.
                    } catch (Throwable e) {
                        wrong.incrementAndGet();
                    }
                });
                threads.add(thread);
                thread.start();
            }
            started.await();
            Thread.sleep(1);
            instrument.close();
            for (Thread thread : threads) thread.join();
            wrongEnds += wrong.get();
            badReads += bad.get();
        }
        report("rounds", rounds);
        report("wrongEnds", wrongEnds);
        report("badReads", badReads);
        report("openHandles", SimulatedHid.openHandles());
    }

    /** A call on a thread of its own, its outcome as outcomeOf() words it once the thread has ended. */
    static Thread started(AtomicReference<String> outcome, Callable<?> call) {
        Thread thread = new Thread(() -> outcome.set(outcomeOf(call)));
        thread.start();
        return thread;
    }

    static String outcomeOf(Callable<?> call) {
        try {
            return "ok " + call.call();
        } catch (InstrumentException e) {
            return "InstrumentException: " + e.getMessage() + " (" + e.kind() + " " + e.errorCode() + ")";
        } catch (Exception e) {
            return e.getClass().getSimpleName() + ": " + e.getMessage();
        }
    }

    static String values(Reading reading) {
        return reading.getFloat(0x10, 0) + " " + reading.getFloat(0x12, 0);
    }

    /** Whether the condition came true within 10 seconds. */
    static boolean await(BooleanSupplier condition) throws InterruptedException {
        long end = System.nanoTime() + TimeUnit.SECONDS.toNanos(10);
        while (!condition.getAsBoolean()) {
            if (System.nanoTime() - end > 0) return false;
            Thread.sleep(1);
        }
        return true;
    }

    /** The index of the first trace line of that call, or -1. */
    static int firstCall(String name) {
        String[] trace = SimulatedHid.trace();
        for (int i = 0; i < trace.length; i++)
            if (trace[i].startsWith(name + "(")) return i;
        return -1;
    }

    /**
     * The trace from line `from` on, each call by its name, a command with its report ID and
     * selector, a request with its report's ID, a failure marked; the last error's calls, which
     * reach no device, left out.
     */
    static String callsFrom(int from) {
        String[] trace = SimulatedHid.trace();
        List<String> calls = new ArrayList<>();
        for (int i = Math.max(from, 0); i < trace.length; i++) {
            String line = trace[i];
            int open = line.indexOf('(');
            String call = open < 0 ? line : line.substring(0, open);
            if (call.equals("GetLastError") || call.equals("SetLastError")) continue;
            if (call.equals("WriteFile")) call += " " + line.substring(line.indexOf('[') + 1, line.indexOf('[') + 6);
            if (call.equals("HidD_GetInputReport")) call += " " + line.split(", ")[1];
            if (line.endsWith("-> 0")) call += " failed";
            calls.add(call);
        }
        return String.join(" | ", calls);
    }

    /** Whether the thread came to wait for that monitor within 10 seconds. */
    static boolean awaitBlockedOn(Thread thread, Object monitor) throws InterruptedException {
        return await(() -> {
            ThreadInfo info = ManagementFactory.getThreadMXBean().getThreadInfo(thread.getId());
            return info != null && info.getThreadState() == Thread.State.BLOCKED && info.getLockInfo() != null
                    && info.getLockInfo().getIdentityHashCode() == System.identityHashCode(monitor);
        });
    }

    static Object ioLockOf(Instrument instrument) throws ReflectiveOperationException {
        Field io = Instrument.class.getDeclaredField("io");
        io.setAccessible(true);
        return io.get(instrument);
    }

    /**
     * close() while a read is held inside the device, between its two requests: close() returns
     * while the read goes on, the connection stays open under it, and closes once it returns.
     */
    static void closeWhileInTheDevice() throws Exception {
        int device = SimulatedHid.plug("sim/pelm", VENDOR, PRODUCT, 64, 64);
        setValues(device, 7, 8);
        Instrument instrument = Instrument.open();
        SimulatedHid.setAnswerDelay(device, HELD_MICROS);
        AtomicReference<String> read = new AtomicReference<>();
        Thread reader = started(read, () -> values(instrument.read()));
        report("inTheDevice", await(() -> firstCall("HidD_GetInputReport") >= 0));
        instrument.close();
        int handles = SimulatedHid.openHandles();
        // Still in flight after the count, so the count was taken under the read.
        report("afterClose", (reader.isAlive() ? "read in flight" : "read over") + ", " + handles + " handles");
        reader.join();
        report("read", read.get());
        report("calls", callsFrom(firstCall("HidD_GetInputReport")));
        report("openHandles", SimulatedHid.openHandles());
    }

    /**
     * A read waiting for the instrument behind one held inside the device while the connection
     * ends under it: by close(), or, for a reconnecting instrument, by the device going during the
     * held read. The waiting read must fail without reaching the device.
     */
    static void waitingBehindAHeldCall(String ending) throws Exception {
        int device = SimulatedHid.plug("sim/pelm", VENDOR, PRODUCT, 64, 64);
        SimulatedHid.setSerialNumber(device, "SN-0");
        setValues(device, 7, 8);
        Instrument instrument = Instrument.open("serial:SN-0",
                ending.equals("close") ? Instrument.Reconnect.NEVER : Instrument.Reconnect.AUTO);
        SimulatedHid.setAnswerDelay(device, HELD_MICROS);
        AtomicReference<String> held = new AtomicReference<>();
        AtomicReference<String> waiting = new AtomicReference<>();
        Thread holder = started(held, () -> values(instrument.read()));
        report("heldInTheDevice", await(() -> firstCall("HidD_GetInputReport") >= 0));
        Thread waiter = started(waiting, () -> values(instrument.read()));
        report("waitingForTheInstrument", awaitBlockedOn(waiter, ioLockOf(instrument)));
        if (ending.equals("close")) {
            instrument.close();
        } else {
            SimulatedHid.unplug(device);
        }
        holder.join();
        waiter.join();
        report("held", held.get());
        report("waiting", waiting.get().replaceAll("gone for [0-9]+ ms", "gone for N ms"));
        report("calls", callsFrom(firstCall("HidD_GetInputReport")));
        instrument.close();
        report("openHandles", SimulatedHid.openHandles());
    }

    /** wink() on an open instrument, and a read from another thread in its first pause. */
    static void wink() throws Exception {
        int device = SimulatedHid.plug("sim/pelm", VENDOR, PRODUCT, 64, 64);
        setValues(device, 7, 8);
        try (Instrument instrument = Instrument.open()) {
            int from = SimulatedHid.trace().length;
            AtomicReference<String> winked = new AtomicReference<>();
            Thread winker = started(winked, () -> {
                long start = System.nanoTime();
                instrument.wink();
                return TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start) >= 1000 ? "two pauses"
                        : "pauses of " + TimeUnit.NANOSECONDS.toMillis(System.nanoTime() - start) + " ms in all";
            });
            report("firstSent", await(() -> SimulatedHid.outputReports().length > 0));
            // The pause lasts 500 ms: the read, done in microseconds, ends within it.
            String read = values(instrument.read());
            report("readInThePause", SimulatedHid.outputReports().length + " sent, " + read);
            winker.join();
            report("wink", winked.get());
            report("calls", callsFrom(from));
            byte[][] sent = SimulatedHid.outputReports();
            List<String> reports = new ArrayList<>();
            for (byte[] bytes : sent) {
                boolean zeros = true;
                for (int i = 6; i < bytes.length; i++) zeros &= bytes[i] == 0;
                reports.add(hex(bytes, 6) + (zeros ? "" : " ..."));
            }
            report("sent", String.join(", ", reports));
        }
    }

    /**
     * close() while the listener is in a call and more of that scan is still to tell: close()
     * waits for the call, the rest is not told, nor anything after close() returned.
     */
    static void watcherClosedDuringACall() throws Exception {
        int[] devices = new int[3];
        for (int i = 0; i < 3; i++) {
            devices[i] = SimulatedHid.plug("sim/pelm-" + i, VENDOR, PRODUCT, 64, 64);
            SimulatedHid.setSerialNumber(devices[i], "ABC".substring(i, i + 1));
        }
        SimulatedHid.unplug(devices[2]);
        BlockingQueue<String> calls = new LinkedBlockingQueue<>();
        CountDownLatch inCall = new CountDownLatch(1);
        CountDownLatch release = new CountDownLatch(1);
        InstrumentListener listener = new InstrumentListener() {
            @Override
            public void attached(InstrumentInfo instrument) {
                calls.add("+" + instrument.serialNumber());
                inCall.countDown();
                try {
                    release.await();
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                }
            }

            @Override
            public void detached(InstrumentInfo instrument) {
                calls.add("-" + instrument.serialNumber());
            }
        };
        InstrumentWatcher watcher = InstrumentWatcher.start(listener, 5);
        report("inCall", inCall.await(10, TimeUnit.SECONDS));
        Thread closer = new Thread(watcher::close);
        closer.start();
        report("closeWaits", await(() -> closer.getState() == Thread.State.WAITING
                || closer.getState() == Thread.State.TERMINATED) ? closer.getState() : "never");
        release.countDown();
        closer.join();
        // Changes a running watcher would tell within a period, and many periods for it.
        SimulatedHid.unplug(devices[0]);
        SimulatedHid.replug(devices[2]);
        Thread.sleep(100);
        report("calls", String.join(" ", calls));
        report("watcherThreads", watcherThreadCount());
    }

    static void watcher() throws Exception {
        BlockingQueue<String> events = new LinkedBlockingQueue<>();
        // Each device made whole before the watcher starts, and later only unplugged and plugged
        // back: a scan never sees one half made.
        int[] devices = new int[4];
        for (int i = 0; i < 4; i++) {
            devices[i] = SimulatedHid.plug("sim/pelm-" + i, VENDOR, PRODUCT, 64, 64);
            SimulatedHid.setSerialNumber(devices[i], "ABCD".substring(i, i + 1));
        }
        SimulatedHid.plug("sim/mouse", 0x046D, 0xC077, 8, 0);
        SimulatedHid.unplug(devices[2]);
        SimulatedHid.unplug(devices[3]);  // plugged back only after close()
        AtomicInteger thrown = new AtomicInteger();
        InstrumentListener listener = new InstrumentListener() {
            @Override
            public void attached(InstrumentInfo instrument) {
                events.add("+" + instrument.serialNumber());
                if (thrown.getAndIncrement() == 0) throw new IllegalStateException("a listener's own failure");
            }

            @Override
            public void detached(InstrumentInfo instrument) {
                events.add("-" + instrument.serialNumber());
            }
        };
        List<String> seen = new ArrayList<>();
        InstrumentWatcher watcher = InstrumentWatcher.start(listener, 5);
        try {
            // The first scan: both present, in the listing's order.
            seen.add(events.poll(10, TimeUnit.SECONDS));
            seen.add(events.poll(10, TimeUnit.SECONDS));
            seen.add("|");
            SimulatedHid.unplug(devices[0]);
            seen.add(events.poll(10, TimeUnit.SECONDS));
            SimulatedHid.replug(devices[0]);
            seen.add(events.poll(10, TimeUnit.SECONDS));
            seen.add("|");
            // B goes and C comes: in one scan or in two, B's going is told first.
            SimulatedHid.unplug(devices[1]);
            SimulatedHid.replug(devices[2]);
            seen.add(events.poll(10, TimeUnit.SECONDS));
            seen.add(events.poll(10, TimeUnit.SECONDS));
            report("daemon", watcherThreadIsDaemon());
        } finally {
            watcher.close();
        }
        // Changes a running watcher would tell within a period, and many periods for it.
        SimulatedHid.unplug(devices[2]);
        SimulatedHid.replug(devices[3]);
        Thread.sleep(100);
        report("events", String.join(" ", seen));
        report("afterClose", events.isEmpty() ? "none" : String.join(" ", events));
        report("openHandles", SimulatedHid.openHandles());
        report("watcherThreads", watcherThreadCount());
    }

    static boolean watcherThreadIsDaemon() {
        for (Thread thread : Thread.getAllStackTraces().keySet())
            if (thread.getName().equals("iopelm-instrument-watcher")) return thread.isDaemon();
        return false;
    }

    static int watcherThreadCount() {
        int count = 0;
        for (Thread thread : Thread.getAllStackTraces().keySet())
            if (thread.getName().equals("iopelm-instrument-watcher") && thread.isAlive()) count++;
        return count;
    }
}
