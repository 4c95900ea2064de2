// SPDX-License-Identifier: Apache-2.0
import iopelm.Instrument;
import iopelm.InstrumentInfo;
import iopelm.InstrumentListener;
import iopelm.InstrumentWatcher;
import iopelm.Reading;
import iopelm.Sample;
import iopelm.SampleListener;
import iopelm.Sampler;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.atomic.AtomicReference;
import sys.PelmDevice;

/**
 * A lab of several identical instruments in the VM test's guest: three uhid devices (two USB
 * gadgets, one per dummy_hcd controller), each with the serial number iopelm-vm-D, a port of its
 * own and reports of its own, so that a value read names the device it came from. It checks that
 * -Diopelm.device chooses the device sys.PelmDevice opens by serial number, path and port; that
 * Instrument.list() sees each with its serial number and port; that Instrument reads all at once
 * from threads of their own, and that one device destroyed mid-read fails its reads alone while
 * the others go on; and that InstrumentWatcher hears it go and come back.
 *
 * <p>Arguments: the kind of device (uhid or gadget), its program, and the folder for its files.
 * Failed checks go to stderr; the exit status is 0 when all passed.
 */
public final class LabInstruments {
    private static final List<String> failures = Collections.synchronizedList(new ArrayList<>());
    private static final int ROUNDS = 30;

    private LabInstruments() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 3) throw new IllegalArgumentException("usage: LabInstruments uhid|gadget DEVICE_PROGRAM WORK_DIR");
        VirtualDevice.use(VirtualDevice.Kind.of(args[0]), args[1], Path.of(args[2]));
        boolean uhid = VirtualDevice.kind() == VirtualDevice.Kind.UHID;
        int count = uhid ? 3 : 2;
        try (VirtualDevice devices = VirtualDevice.plug("lab", "81B8", count, reports(count), failures)) {
            Map<Integer, String> ports = ports(devices);
            selection(devices, count, ports);
            System.err.println("LabInstruments: selection done");
            listing(devices, count, ports);
            System.err.println("LabInstruments: listing done");
            threads(devices, count);
            System.err.println("LabInstruments: threads done");
            sampler(devices, count);
            System.err.println("LabInstruments: sampler done");
        }
        watcher(count);
        System.err.println("LabInstruments: watcher done");

        if (failures.isEmpty()) {
            System.err.println("LabInstruments: all checks passed");
            System.exit(0);
        }
        System.err.println("LabInstruments: " + failures.size() + " check(s) failed:");
        for (String failure : failures) System.err.println("  " + failure);
        System.exit(1);
    }

    /** Device d: (d + 1) * 1.5 as the float at position 0 of report 0x10, d + 1 as the byte at position 0 of 0x12. */
    static float floatOf(int d) {
        return (d + 1) * 1.5f;
    }

    static String reports(int count) {
        StringBuilder text = new StringBuilder();
        for (int d = 0; d < count; ++d) {
            int bits = Float.floatToRawIntBits(floatOf(d));
            text.append(String.format("%x 10 %02x %02x %02x %02x%n", d, bits & 0xFF, (bits >>> 8) & 0xFF,
                    (bits >>> 16) & 0xFF, bits >>> 24));
            text.append(String.format("%x 12 %02x%n", d, d + 1));
        }
        return text.toString();
    }

    static String serialOf(int d) {
        return "iopelm-vm-" + d;
    }

    /** Each device's port as the kernel gives it (HIDIOCGRAWPHYS reads the same text as HID_PHYS). */
    static Map<Integer, String> ports(VirtualDevice devices) throws IOException {
        Map<Integer, String> ports = new TreeMap<>();
        for (Map.Entry<Integer, Integer> node : devices.hidrawNodes().entrySet()) {
            Path uevent = Path.of("/sys/class/hidraw/hidraw" + node.getKey() + "/device/uevent");
            for (String line : Files.readAllLines(uevent)) {
                if (line.startsWith("HID_PHYS=")) ports.put(node.getValue(), line.substring(9));
            }
        }
        if (VirtualDevice.kind() == VirtualDevice.Kind.UHID) {
            for (int d = 0; d < ports.size(); ++d) check("port of uhid device " + d, "usb-iopelm-vm-" + d + "/input0", ports.get(d));
        }
        if (ports.values().stream().distinct().count() != ports.size()) failures.add("two devices share a port: " + ports);
        return ports;
    }

    static String pathOf(VirtualDevice devices, int d) {
        for (Map.Entry<Integer, Integer> node : devices.hidrawNodes().entrySet()) {
            if (node.getValue() == d) return "/dev/hidraw" + node.getKey();
        }
        return "(no node)";
    }

    // sys.PelmDevice with each kind of selector for each device: the command reaches that device
    // alone and the values read are its own; a selector that matches nothing finds nothing.
    static void selection(VirtualDevice devices, int count, Map<Integer, String> ports) {
        for (int d = 0; d < count; ++d) {
            String[] selectors = {"serial:" + serialOf(d), "path:" + pathOf(devices, d), "port:" + ports.get(d)};
            for (String selector : selectors) {
                System.setProperty("iopelm.device", selector);
                List<String> before = devices.transfers();
                check(selector + ": init", true, PelmDevice.init());
                check(selector + ": write_config", true, PelmDevice.write_config(7, 2.0f));
                check(selector + ": readValues", true, PelmDevice.readValues());
                check(selector + ": float of report 0x10", floatOf(d), PelmDevice.getValueFloat(0));
                check(selector + ": byte of report 0x12", d + 1, PelmDevice.getValueChar(0, 0));
                List<String> after = devices.transfers();
                for (String line : after.subList(before.size(), after.size())) {
                    if (!line.split(" ")[1].equals(Integer.toString(d))) {
                        failures.add(selector + ": a transfer reached another device: " + line);
                    }
                }
            }
        }
        for (String selector : new String[] {"serial:iopelm-vm-9", "path:/dev/null", "port:nowhere"}) {
            System.setProperty("iopelm.device", selector);
            check(selector + ": init", false, PelmDevice.init());
        }
        System.clearProperty("iopelm.device");
        check("init without a selector", true, PelmDevice.init());
    }

    static List<InstrumentInfo> ours() throws IOException {
        List<InstrumentInfo> found = new ArrayList<>();
        for (InstrumentInfo info : Instrument.list()) {
            if (info.serialNumber() != null && info.serialNumber().startsWith("iopelm-vm-")) found.add(info);
        }
        return found;
    }

    static void listing(VirtualDevice devices, int count, Map<Integer, String> ports) throws IOException {
        List<InstrumentInfo> found = ours();
        check("instruments listed", count, found.size());
        for (InstrumentInfo info : found) {
            int d = Integer.parseInt(info.serialNumber().substring("iopelm-vm-".length()));
            check(info.serialNumber() + ": path", pathOf(devices, d), info.path());
            check(info.serialNumber() + ": port", ports.get(d), info.port());
            check(info.serialNumber() + ": input report length", 64, info.inputReportLength());
            check(info.serialNumber() + ": output report length", 64, info.outputReportLength());
        }
    }

    // One thread per instrument, reading in a loop. Once every thread has read ROUNDS times the
    // victim (device 1 under uhid) is destroyed: its reads fail, the others' go on with their own
    // values for ROUNDS more.
    static void threads(VirtualDevice devices, int count) throws Exception {
        boolean destroying = VirtualDevice.kind() == VirtualDevice.Kind.UHID;
        int victim = destroying ? 1 : -1;
        List<Instrument> instruments = new ArrayList<>();
        try {
            for (int d = 0; d < count; ++d) {
                Instrument instrument = Instrument.open("serial:" + serialOf(d));
                instruments.add(instrument);
                check("instrument " + d + ": serial number", serialOf(d), instrument.info().serialNumber());
            }
            AtomicInteger[] reads = new AtomicInteger[count];
            AtomicInteger[] readsAfter = new AtomicInteger[count];  // of those, after the destroy
            AtomicBoolean destroyed = new AtomicBoolean();
            AtomicReference<String> victimFailure = new AtomicReference<>();
            Thread[] threads = new Thread[count];
            long deadline = System.nanoTime() + 60_000_000_000L;
            for (int d = 0; d < count; ++d) {
                final int device = d;
                reads[d] = new AtomicInteger();
                readsAfter[d] = new AtomicInteger();
                threads[d] = new Thread(() -> {
                    while (System.nanoTime() < deadline) {
                        if (device != victim && (destroying ? readsAfter[device].get() : reads[device].get() - ROUNDS) >= ROUNDS) {
                            return;
                        }
                        boolean afterDestroy = destroyed.get();
                        try {
                            Reading reading = instruments.get(device).read();
                            check("instrument " + device + ": float of report 0x10", floatOf(device), reading.getFloat(0x10, 0));
                            check("instrument " + device + ": byte of report 0x12", device + 1, reading.getChar(0x12, 0));
                            reads[device].incrementAndGet();
                            if (afterDestroy) readsAfter[device].incrementAndGet();
                        } catch (IOException e) {
                            if (device == victim) {
                                victimFailure.set(e.getMessage());
                                return;
                            }
                            failures.add("instrument " + device + ": read failed: " + e.getMessage());
                            return;
                        }
                    }
                    if (device != victim) failures.add("instrument " + device + ": only " + reads[device].get() + " reads in a minute");
                }, "reader-" + d);
                threads[d].start();
            }
            VirtualDevice.await("every reader's first " + ROUNDS + " reads", () -> {
                for (AtomicInteger n : reads) if (n.get() < ROUNDS) return false;
                return true;
            });
            if (destroying) {
                devices.destroy(victim);
                destroyed.set(true);
            }
            for (int d = 0; d < count; ++d) {
                threads[d].join(70_000);
                if (threads[d].isAlive()) failures.add("reader " + d + " still running");
            }
            if (destroying) {
                String message = victimFailure.get();
                if (message == null) {
                    failures.add("instrument " + victim + ": its reads went on after its device was destroyed");
                } else {
                    System.err.println("LabInstruments: the destroyed instrument's read failed: " + message);
                    if (!message.contains("0x10") && !message.contains("0x12")) {
                        failures.add("instrument " + victim + ": the failure names no report: " + message);
                    }
                }
                for (int d = 0; d < count; ++d) {
                    if (d != victim && readsAfter[d].get() < ROUNDS) {
                        failures.add("instrument " + d + ": " + readsAfter[d].get() + " reads after the destroy");
                    }
                }
                devices.create(victim);
                try (Instrument again = Instrument.open("serial:" + serialOf(victim))) {
                    check("instrument " + victim + " opened again: float", floatOf(victim), again.read().getFloat(0x10, 0));
                }
            }
        } finally {
            for (Instrument instrument : instruments) instrument.close();
        }
    }

    // Every instrument in one Sampler at 200 Hz, each reconnecting by its serial number. Under uhid
    // the victim's device is destroyed for 2 s and made again, under a node of its own: the sampler
    // tells it lost and back once each, the first reading after says how many ticks it missed, and
    // the others lose no reading.
    static void sampler(VirtualDevice devices, int count) throws Exception {
        boolean destroying = VirtualDevice.kind() == VirtualDevice.Kind.UHID;
        int victim = destroying ? 1 : -1;
        List<Instrument> instruments = new ArrayList<>();
        List<String> events = Collections.synchronizedList(new ArrayList<>());
        List<Sample> samples = Collections.synchronizedList(new ArrayList<>());
        AtomicLong backAt = new AtomicLong();
        try {
            for (int d = 0; d < count; ++d) {
                instruments.add(Instrument.open("serial:" + serialOf(d), Instrument.Reconnect.AUTO));
            }
            Sampler sampler = Sampler.builder(200, instruments.toArray(new Instrument[0])).backlog(100_000)
                    .listener(new SampleListener() {
                        @Override
                        public void sampled(Sample sample) {
                            samples.add(sample);
                        }

                        @Override
                        public void lost(Instrument instrument, Instant at, IOException why) {
                            events.add("lost " + instrument.info().serialNumber());
                        }

                        @Override
                        public void back(Instrument instrument, Instant at, long ticksMissed) {
                            backAt.set(System.nanoTime());
                            events.add("back " + instrument.info().serialNumber());
                        }
                    }).start();
            long createdAt = 0;
            try {
                Thread.sleep(2000);
                if (destroying) {
                    devices.destroy(victim);
                    Thread.sleep(2000);
                    devices.create(victim);
                    createdAt = System.nanoTime();
                    VirtualDevice.await("the victim back in the sampler", () -> backAt.get() != 0);
                }
                Thread.sleep(2000);
            } finally {
                sampler.close();
                sampler.awaitDelivered(10, TimeUnit.SECONDS);
            }
            Sampler.Stats stats = sampler.stats();
            System.err.println("LabInstruments: sampler: " + stats + (destroying
                    ? ", back " + (backAt.get() - createdAt) / 1_000_000 + " ms after the node came" : ""));
            int without = 0;
            long said = -1;
            long before = -1;
            long missed = -1;
            for (Sample sample : samples) {
                for (int d = 0; d < count; ++d) {
                    Reading reading = sample.reading(d);
                    if (d == victim && reading == null) continue;
                    if (reading == null) {
                        failures.add("sampler: instrument " + d + " lost tick " + sample.sequence() + ": " + sample.failure(d));
                        continue;
                    }
                    check("sampler: instrument " + d + ": float of report 0x10", floatOf(d), reading.getFloat(0x10, 0));
                }
                if (victim < 0) continue;
                if (sample.reading(victim) == null) {
                    without++;
                } else if (without > 0 && said < 0) {
                    said = sample.readingsMissed(victim);
                    // The ticks between its last reading and this one, overruns among them.
                    missed = sample.sequence() - before - 1;
                } else if (without == 0) {
                    before = sample.sequence();
                }
            }
            if (destroying) {
                check("sampler: events", List.of("lost " + serialOf(victim), "back " + serialOf(victim)), events);
                check("sampler: gaps", 1L, stats.gaps());
                check("sampler: ticks missed that the first reading after the gap says", missed, said);
                if (without == 0) failures.add("sampler: the destroyed instrument missed no tick");
            } else {
                check("sampler: events", List.of(), events);
            }
            if (samples.size() < 200) failures.add("sampler: only " + samples.size() + " samples in 4 s or more at 200 Hz");
        } finally {
            for (Instrument instrument : instruments) instrument.close();
        }
    }

    // The watcher: the devices present at its start, then one going and coming back (under uhid),
    // or all of them unplugged and plugged again (the gadgets), in that order.
    static void watcher(int count) throws Exception {
        List<String> events = Collections.synchronizedList(new ArrayList<>());
        InstrumentListener listener = new InstrumentListener() {
            @Override
            public void attached(InstrumentInfo info) {
                if (ours(info)) events.add("attached " + info.serialNumber());
            }

            @Override
            public void detached(InstrumentInfo info) {
                if (ours(info)) events.add("detached " + info.serialNumber());
            }
        };
        boolean uhid = VirtualDevice.kind() == VirtualDevice.Kind.UHID;
        List<String> expected = new ArrayList<>();
        try (VirtualDevice devices = VirtualDevice.plug("watched", "81B8", count, reports(count), failures)) {
            InstrumentWatcher watcher = InstrumentWatcher.start(listener, 100);
            try {
                VirtualDevice.await("the devices present at the start", () -> events.size() >= count);
                for (int d = 0; d < count; ++d) expected.add("attached " + serialOf(d));
                check("events at the start", sorted(expected), sorted(events));
                events.clear();
                expected.clear();
                if (uhid) {
                    devices.destroy(1);
                    VirtualDevice.await("detached " + serialOf(1), () -> events.contains("detached " + serialOf(1)));
                    devices.create(1);
                    VirtualDevice.await("attached " + serialOf(1), () -> events.contains("attached " + serialOf(1)));
                    Thread.sleep(300);  // three more scans: nothing of the others may be heard
                    // Device 1 alone, going first and back last, each event the other's opposite.
                    // Once in several runs the guest's kernel showed the new device go and come
                    // back once more while it settled (two pairs), so the count is not fixed.
                    List<String> heard = copyOf(events);
                    for (int i = 0; i < heard.size(); ++i) expected.add((i % 2 == 0 ? "detached " : "attached ") + serialOf(1));
                    if (heard.size() % 2 != 0 || heard.isEmpty()) expected.add("attached " + serialOf(1));
                    check("events as device 1 goes and comes back", expected, heard);
                } else {
                    devices.unplug();
                    VirtualDevice.await("every gadget detached", () -> events.size() >= count);
                    for (int d = 0; d < count; ++d) expected.add("detached " + serialOf(d));
                    check("events as the gadgets go", sorted(expected), sorted(events));
                    events.clear();
                    expected.clear();
                    VirtualDevice again = VirtualDevice.plug("rewatched", "81B8", count, reports(count), failures);
                    try {
                        VirtualDevice.await("every gadget attached again", () -> events.size() >= count);
                        for (int d = 0; d < count; ++d) expected.add("attached " + serialOf(d));
                        check("events as the gadgets come back", sorted(expected), sorted(events));
                    } finally {
                        again.close();
                    }
                }
            } finally {
                watcher.close();
            }
        }
    }

    static boolean ours(InstrumentInfo info) {
        return info.serialNumber() != null && info.serialNumber().startsWith("iopelm-vm-");
    }

    static List<String> copyOf(List<String> events) {
        synchronized (events) {
            return new ArrayList<>(events);
        }
    }

    static List<String> sorted(List<String> events) {
        List<String> copy = copyOf(events);
        Collections.sort(copy);
        return copy;
    }

    static void check(String what, Object expected, Object actual) {
        VirtualDevice.check(failures, what, expected, actual);
    }
}
