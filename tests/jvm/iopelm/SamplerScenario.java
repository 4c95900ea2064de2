// SPDX-License-Identifier: Apache-2.0
package iopelm;

import iopelm.sim.SimulatedHid;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The sampler in a child JVM, one scenario per run, over simulated instruments; observations on
 * System.err as "key=value" lines. In package iopelm so that a scenario can give an instrument a
 * slow answer (Builder.start with sources of its own) on the real clock.
 */
public final class SamplerScenario {
    private SamplerScenario() {}

    public static void main(String[] args) throws Exception {
        SimulatedHid.reset();
        switch (args[0]) {
            case "arguments" -> arguments();
            case "together" -> together();
            case "slowAnswers" -> slowAnswers();
            case "slowListener" -> slowListener();
            case "fullQueue" -> fullQueue();
            case "closedInstrument" -> closedInstrument();
            case "drift" -> drift(Integer.parseInt(args[1]), Double.parseDouble(args[2]));
            case "gap" -> gap();
            case "pause" -> pause();
            default -> throw new IllegalArgumentException(args[0]);
        }
    }

    static void report(String key, Object value) {
        System.err.println(key + "=" + value);
    }

    /** Instruments 0..count-1, each one's report 0x10 carrying its number + 1 as a float at 0. */
    static Instrument[] instruments(int count) throws IOException {
        Instrument[] opened = new Instrument[count];
        for (int i = 0; i < count; i++) {
            int device = SimulatedHid.plug("sim/pelm-" + i, 0x10C4, 0x81B8, 64, 64);
            SimulatedHid.setSerialNumber(device, "SN-" + i);
            SimulatedHid.setInputReport(device, 0x10,
                    ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN).putFloat(0, i + 1).array());
            opened[i] = Instrument.open("serial:SN-" + i);
        }
        return opened;
    }

    interface Call {
        void run() throws Exception;
    }

    /** What the call threw, as "Class: message", or "none". */
    static String thrown(Call call) {
        try {
            call.run();
            return "none";
        } catch (Exception e) {
            return e.getClass().getSimpleName() + ": " + e.getMessage();
        }
    }

    static void arguments() throws Exception {
        Instrument[] two = instruments(2);
        Instrument closed = Instrument.open("serial:SN-1");
        closed.close();
        SampleListener ignore = sample -> { };
        report("rate 0", thrown(() -> Sampler.start(0, ignore, two[0])));
        report("rate -1", thrown(() -> Sampler.start(-1, ignore, two[0])));
        report("rate NaN", thrown(() -> Sampler.start(Double.NaN, ignore, two[0])));
        report("rate 0.0009", thrown(() -> Sampler.start(0.0009, ignore, two[0])));
        report("rate 1000.5", thrown(() -> Sampler.start(1000.5, ignore, two[0])));
        report("rate Infinity", thrown(() -> Sampler.start(Double.POSITIVE_INFINITY, ignore, two[0])));
        report("no instrument", thrown(() -> Sampler.start(100, ignore)));
        report("a null array", thrown(() -> Sampler.start(100, ignore, (Instrument[]) null)));
        report("a null instrument", thrown(() -> Sampler.start(100, ignore, two[0], null)));
        report("a closed instrument", thrown(() -> Sampler.start(100, ignore, two[0], closed)));
        report("one twice", thrown(() -> Sampler.start(100, ignore, two[0], two[1], two[0])));
        report("no listener", thrown(() -> Sampler.start(100, null, two[0])));
        report("nowhere to go", thrown(() -> Sampler.builder(100, two[0]).start()));
        report("queue 0", thrown(() -> Sampler.builder(100, two[0]).queue(0)));
        report("backlog 0", thrown(() -> Sampler.builder(100, two[0]).backlog(0)));
        Sampler.Builder willClose = Sampler.builder(100, two[1]).queue(1);
        two[1].close();
        report("closed before start", thrown(willClose::start));
        try (Sampler sampler = Sampler.start(1, ignore, two[0])) {
            report("poll without a queue", thrown(sampler::poll));
            report("awaitDelivered while running", thrown(() -> sampler.awaitDelivered(1, TimeUnit.SECONDS)));
        }
        try (Sampler sampler = Sampler.start(Sampler.MIN_RATE_HZ, ignore, two[0])) {
            report("the lowest rate", sampler.rateHz());
        }
        try (Sampler sampler = Sampler.builder(Sampler.MAX_RATE_HZ, two[0]).queue(1).start()) {
            report("the highest rate", sampler.rateHz());
        }
    }

    /** Every sample's invariants against the sampler's start (sample 0's deadline). */
    static List<String> violations(List<Sample> samples, double rate, Instant before, Instant after) {
        List<String> wrong = new ArrayList<>();
        long start = samples.get(0).deadline();
        double period = 1e9 / rate;
        long previous = -1;
        for (Sample sample : samples) {
            long n = sample.sequence();
            if (n <= previous) wrong.add(n + ": after " + previous);
            // The deadline is the start plus n periods exactly: nothing adds up from tick to tick.
            if (sample.deadline() != start + (long) (n * period)) wrong.add(n + ": deadline " + (sample.deadline() - start));
            if (sample.ticksMissed() != n - previous - 1) wrong.add(n + ": " + sample.ticksMissed() + " missed");
            for (int i = 0; i < sample.size(); i++) {
                Reading reading = sample.reading(i);
                if (reading == null) {
                    wrong.add(n + ": no reading " + i + ": " + sample.failure(i));
                    continue;
                }
                if (reading.sequence() != n) wrong.add(n + ": reading " + i + " of tick " + reading.sequence());
                if (reading.requestedAt() < sample.deadline()) wrong.add(n + ": asked before the deadline");
                if (reading.answeredAt() < reading.requestedAt()) wrong.add(n + ": answered before asked");
                if (reading.time().isBefore(before) || reading.time().isAfter(after)) {
                    wrong.add(n + ": at " + reading.time() + ", not within the run");
                }
                if (reading.getFloat(0x10, 0) != Float.parseFloat(sample.instrument(i).info().serialNumber()
                        .substring(3)) + 1) {
                    wrong.add(n + ": reading " + i + " of another instrument");
                }
            }
            previous = n;
        }
        return wrong;
    }

    /** Drains a sampler's queue once it is closed. */
    static List<Sample> drained(Sampler sampler) throws InterruptedException {
        List<Sample> samples = new ArrayList<>();
        for (Sample sample; (sample = sampler.take(5, TimeUnit.SECONDS)) != null; ) samples.add(sample);
        return samples;
    }

    /** Waits until every tick that started reads has made its sample (the sampler closed). */
    static Sampler.Stats settled(Sampler sampler) throws InterruptedException {
        Sampler.Stats stats = sampler.stats();
        for (int i = 0; i < 500 && stats.ticks() != stats.samples() + stats.overruns(); i++) {
            Thread.sleep(10);
            stats = sampler.stats();
        }
        return stats;
    }

    static void together() throws Exception {
        Instrument[] three = instruments(3);
        Instant before = Instant.now();
        Reading single = three[2].read();
        report("single.sequence", single.sequence());
        report("single.timed", single.answeredAt() >= single.requestedAt() && !single.time().isBefore(before)
                && !single.time().isAfter(Instant.now()));
        Sampler sampler = Sampler.builder(200, three).queue(100_000).start();
        report("instruments", sampler.instruments().size());
        while (sampler.stats().samples() < 100) Thread.sleep(5);
        sampler.close();
        sampler.close();
        Sampler.Stats stats = settled(sampler);
        List<Sample> samples = drained(sampler);
        Instant after = Instant.now();
        report("violations", violations(samples, 200, before, after));
        report("complete", samples.stream().allMatch(Sample::isComplete));
        report("counted", stats.ticks() == stats.samples() + stats.overruns() && stats.samples() == samples.size()
                && stats.dropped() == 0 && stats.failedReadings() == 0);
        report("afterClose", sampler.poll());
        report("instrumentsOpen", !three[0].isClosed() && !three[1].isClosed() && !three[2].isClosed());
        // A listener may close its own sampler.
        List<Sample> heard = Collections.synchronizedList(new ArrayList<>());
        Sampler[] own = new Sampler[1];
        boolean[] awaitedInListener = {true};
        own[0] = Sampler.start(500, sample -> {
            heard.add(sample);
            own[0].close();
            try {
                awaitedInListener[0] = own[0].awaitDelivered(1, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }, three[0]);
        while (heard.isEmpty()) Thread.sleep(5);
        own[0].close();
        report("closedByListener", own[0].awaitDelivered(10, TimeUnit.SECONDS));
        report("awaitedInListener", awaitedInListener[0]);
    }

    static void slowAnswers() throws Exception {
        Instrument[] two = instruments(2);
        Instant before = Instant.now();
        // One answers each of its two requests in 12.5 ms, a read in 2.5 periods at 100 Hz; the other
        // at once: each tick waits for both.
        SimulatedHid.setAnswerDelay(0, 12_500);
        Sampler sampler = Sampler.builder(100, two).queue(10_000).start();
        Thread.sleep(1000);
        sampler.close();
        Sampler.Stats stats = settled(sampler);
        List<Sample> samples = drained(sampler);
        report("violations", violations(samples, 100, before, Instant.now()));
        long closest = Long.MAX_VALUE;
        long missed = 0;
        for (int i = 1; i < samples.size(); i++) {
            closest = Math.min(closest, samples.get(i).sequence() - samples.get(i - 1).sequence());
        }
        for (Sample sample : samples) missed += sample.ticksMissed();
        // A read of 25 ms spans two more deadlines: at least three ticks from one sample to the next, never a burst.
        report("closest", closest >= 3);
        report("overruns", stats.overruns() >= 2L * (samples.size() - 1) && missed <= stats.overruns()
                && stats.ticks() == stats.samples() + stats.overruns());
        report("samples", samples.size() >= 5);
    }

    static void slowListener() throws Exception {
        Instrument[] one = instruments(1);
        List<Sample> heard = Collections.synchronizedList(new ArrayList<>());
        // The queue keeps every sample, to tell which the listener missed.
        Sampler sampler = Sampler.builder(200, one).queue(100_000).backlog(8).listener(sample -> {
            heard.add(sample);
            try {
                Thread.sleep(20);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }).start();
        Thread.sleep(1000);
        sampler.close();
        report("delivered", sampler.awaitDelivered(10, TimeUnit.SECONDS));
        Sampler.Stats stats = settled(sampler);
        long last = -1;
        boolean ordered = true;
        for (Sample sample : heard) {
            ordered &= sample.sequence() > last;
            last = sample.sequence();
        }
        report("ordered", ordered);
        // The oldest went: what was heard plus what was dropped is every sample, the newest heard last.
        report("dropped", stats.dropped() > 0 && heard.size() + stats.dropped() == stats.samples());
        List<Sample> all = drained(sampler);
        report("newestHeard", last == all.get(all.size() - 1).sequence());
        // The slow listener held no read up: ticks went on at the rate.
        report("ticksGoOn", stats.ticks() >= 100 && all.size() == stats.samples());
    }

    static void fullQueue() throws Exception {
        Instrument[] one = instruments(1);
        List<Sample> heard = Collections.synchronizedList(new ArrayList<>());
        // The listener, with room for all, hears every sample; the queue of 4 keeps the newest.
        Sampler sampler = Sampler.builder(200, one).queue(4).backlog(100_000).listener(heard::add).start();
        while (sampler.stats().samples() < 50) Thread.sleep(5);
        sampler.close();
        sampler.awaitDelivered(10, TimeUnit.SECONDS);
        Sampler.Stats stats = settled(sampler);
        List<Sample> kept = drained(sampler);
        report("kept", kept.size());
        report("dropped", stats.dropped() == stats.samples() - 4 && heard.size() == stats.samples());
        report("newest", kept.equals(heard.subList(heard.size() - 4, heard.size())));
    }

    static void closedInstrument() throws Exception {
        Instrument[] two = instruments(2);
        Sampler sampler = Sampler.builder(200, two).queue(10_000).start();
        while (sampler.stats().samples() < 10) Thread.sleep(5);
        two[1].close();
        // The first sample after may hold a read that began before the close.
        long closedAt = sampler.stats().samples() + 1;
        while (sampler.stats().samples() < closedAt + 10) Thread.sleep(5);
        sampler.close();
        Sampler.Stats stats = settled(sampler);
        Sample lastSample = null;
        for (Sample sample : drained(sampler)) lastSample = sample;
        report("first", lastSample.reading(0) != null && lastSample.failure(0) == null);
        report("second", lastSample.reading(1) == null ? lastSample.failure(1).getCause().getClass().getSimpleName()
                + ": " + lastSample.failure(1).getMessage() : "read");
        report("complete", lastSample.isComplete());
        report("failedCounted", stats.failedReadings() >= 10);
    }

    /**
     * Two reconnecting instruments at 200 Hz; the first's device unplugged for 200 ms, then back
     * under another path: its gap marked, told lost and back once, the other losing nothing.
     */
    static void gap() throws Exception {
        int[] devices = new int[2];
        Instrument[] two = new Instrument[2];
        for (int i = 0; i < 2; i++) {
            devices[i] = SimulatedHid.plug("sim/pelm-" + i, 0x10C4, 0x81B8, 64, 64);
            SimulatedHid.setSerialNumber(devices[i], "SN-" + i);
            SimulatedHid.setInputReport(devices[i], 0x10,
                    ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN).putFloat(0, i + 1).array());
            two[i] = Instrument.open("serial:SN-" + i, Instrument.Reconnect.AUTO);
        }
        List<String> events = Collections.synchronizedList(new ArrayList<>());
        List<Sample> heard = Collections.synchronizedList(new ArrayList<>());
        long[] backAt = new long[1];
        Sampler sampler = Sampler.builder(200, two).listener(new SampleListener() {
            @Override
            public void sampled(Sample sample) {
                heard.add(sample);
            }

            @Override
            public void lost(Instrument instrument, Instant at, IOException why) {
                events.add("lost " + instrument.info().serialNumber() + " after " + heard.size() + ": "
                        + ((InstrumentException) why).kind());
            }

            @Override
            public void back(Instrument instrument, Instant at, long ticksMissed) {
                backAt[0] = System.nanoTime();
                events.add("back " + instrument.info().serialNumber() + " at " + instrument.info().path() + " after "
                        + ticksMissed);
            }
        }).start();
        while (heard.size() < 40) Thread.sleep(5);
        SimulatedHid.unplug(devices[0]);
        Thread.sleep(200);
        int again = SimulatedHid.plug("sim/pelm-7", 0x10C4, 0x81B8, 64, 64);
        SimulatedHid.setSerialNumber(again, "SN-0");
        SimulatedHid.setInputReport(again, 0x10,
                ByteBuffer.allocate(63).order(ByteOrder.LITTLE_ENDIAN).putFloat(0, 1).array());
        long pluggedAt = System.nanoTime();
        while (events.size() < 2 && System.nanoTime() - pluggedAt < 5_000_000_000L) Thread.sleep(5);
        int size = heard.size();
        while (heard.size() < size + 40) Thread.sleep(5);
        sampler.close();
        sampler.awaitDelivered(10, TimeUnit.SECONDS);
        Sampler.Stats stats = sampler.stats();
        // The samples without a reading of the first, in a row, and what the first one after says.
        int without = 0;
        long saidMissed = -1;
        long before = -1;
        long missed = -1;
        boolean secondAlways = true;
        for (Sample sample : heard) {
            secondAlways &= sample.reading(1) != null;
            if (sample.reading(0) == null) {
                without++;
            } else if (without > 0 && saidMissed < 0) {
                saidMissed = sample.readingsMissed(0);
                // Every tick between its last reading and this one, overruns among them.
                missed = sample.sequence() - before - 1;
            } else if (without == 0) {
                before = sample.sequence();
            }
        }
        report("events", events.size() == 2 ? events.get(0).replaceAll("after [0-9]+", "after N") + "|"
                + events.get(1).replaceAll("after [0-9]+", "after N") : events);
        report("gaps", stats.gaps());
        report("secondAlways", secondAlways);
        report("marked", saidMissed == missed && without > 0 && missed >= without);
        report("backWithinMs", (backAt[0] - pluggedAt) / 1_000_000);
        two[0].close();
        two[1].close();
        report("openHandles", SimulatedHid.openHandles());
    }

    /**
     * The sampler's thread woken 4.5 periods late at tick 10, as after a pause of the JVM, on a
     * clock of the scenario's: the deadlines passed meanwhile are overruns, never a burst of
     * samples. The clock lets real time pass at each sleep, so the reads of each tick are done.
     */
    static void pause() throws Exception {
        Instrument[] one = instruments(1);
        double period = 1e9 / 100;
        Sampler.Clock clock = new Sampler.Clock() {
            private final long start = System.nanoTime();
            private long now = start;

            @Override
            public synchronized long nanoTime() {
                return now;
            }

            @Override
            public void sleepUntil(long deadline) throws InterruptedException {
                Thread.sleep(2);
                synchronized (this) {
                    long tick = Math.round((deadline - start) / period);
                    now = Math.max(now, tick == 10 ? deadline + (long) (4.5 * period) : deadline);
                }
            }

            @Override
            public long epochNanos() {
                return 0;
            }
        };
        Sampler sampler = Sampler.builder(100, one).queue(1000).start(new Sampler.Source[] {one[0]::read}, clock);
        while (sampler.stats().ticks() < 30) Thread.sleep(5);
        sampler.close();
        settled(sampler);
        List<Sample> samples = drained(sampler);
        Sample after = null;
        boolean burst = false;
        for (Sample sample : samples) {
            burst |= sample.sequence() >= 10 && sample.sequence() <= 13;
            if (after == null && sample.sequence() >= 10) after = sample;
        }
        report("burst", burst);
        report("after", after.sequence() >= 14 && after.ticksMissed() >= 4);
        report("overruns", sampler.stats().overruns() >= 4);
    }

    /** ticks at rate on one instrument: the deadlines, and how late the reads came, early and late in the run. */
    static void drift(int ticks, double rate) throws Exception {
        Instrument[] one = instruments(1);
        Instant before = Instant.now();
        Sampler sampler = Sampler.builder(rate, one).queue(ticks + 1000).start();
        while (sampler.stats().ticks() < ticks) Thread.sleep(10);
        sampler.close();
        Sampler.Stats stats = settled(sampler);
        List<Sample> samples = drained(sampler);
        report("violations", violations(samples, rate, before, Instant.now()));
        int tenth = samples.size() / 10;
        report("lateEarly", medianLateness(samples.subList(0, tenth)));
        report("lateLate", medianLateness(samples.subList(samples.size() - tenth, samples.size())));
        // The ticks reached match the time the run took by its own clock: a loop that slept a period
        // after each read would be hundreds of ticks behind.
        long expected = (long) (stats.elapsedNanos() / (1e9 / rate)) + 1;
        report("ticksBehind", expected - stats.ticks());
    }

    static long medianLateness(List<Sample> samples) {
        List<Long> late = new ArrayList<>();
        for (Sample sample : samples) late.add(sample.reading(0).requestedAt() - sample.deadline());
        Collections.sort(late);
        return late.get(late.size() / 2);
    }
}
