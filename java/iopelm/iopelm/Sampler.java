// SPDX-License-Identifier: Apache-2.0
package iopelm;

import java.io.IOException;
import java.math.BigDecimal;
import java.time.Instant;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.IdentityHashMap;
import java.util.Iterator;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.RejectedExecutionException;
import java.util.concurrent.ThreadPoolExecutor;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.atomic.AtomicLong;
import java.util.concurrent.locks.LockSupport;

/**
 * Reads one or several open instruments at a fixed rate, on threads of its own, and hands each
 * tick's readings to the program as a {@link Sample}:
 *
 * <pre>{@code
 * try (Sampler sampler = Sampler.start(100, sample -> log(sample), reference, underTest)) {
 *     Thread.sleep(60_000);
 * }
 * }</pre>
 *
 * <p>Ticks fall on deadlines counted from the start, {@code start + n / rate} by
 * {@link System#nanoTime()}, so a run keeps its rate for hours: the time a read takes never adds
 * up. At each tick every instrument is asked at the same moment, each on a thread of its own, so
 * that the readings of a sample belong together. A tick that finds a read of the previous tick
 * still running (a slow or stuck instrument) takes no sample and is counted as an overrun; the
 * sampler never makes up for it with a burst, and the next sample says how many ticks it missed
 * ({@link Sample#ticksMissed()}). A sampler woken a period or more late (the JVM or the machine
 * paused) counts the deadlines passed meanwhile as overruns in the same way.
 *
 * <p>Samples go to a {@link SampleListener}, called on the sampler's delivery thread, or into a
 * queue the program drains with {@link #poll()} and {@link #take(long, TimeUnit)}, or both (see
 * {@link Builder}). Neither ever holds the sampling up: when the program falls behind by more
 * than the backlog, the oldest samples waiting are dropped and counted. {@link #stats()} gives the
 * counts at any time.
 *
 * <p>The rate lies between {@value #MIN_RATE_HZ} and {@value #MAX_RATE_HZ} Hz: a reading asks the
 * device for two reports, and a full-speed USB device answers at most one request per 1 ms
 * frame, so a higher rate would only count overruns.
 *
 * <p>The sampler does not own its instruments: closing it leaves them open, and closing an
 * instrument while it runs makes that instrument's reads fail ({@link Sample#failure(int)}).
 * Its threads are daemon threads. All methods may be called from any thread.
 */
public final class Sampler implements AutoCloseable {
    /** The lowest rate, in Hz: one sample every 1,000 seconds. */
    public static final double MIN_RATE_HZ = 0.001;
    /** The highest rate, in Hz (see the class description). */
    public static final double MAX_RATE_HZ = 1000;
    /** How many samples wait for a listener, or in the queue, before the oldest is dropped. */
    public static final int DEFAULT_BACKLOG = 1024;

    /** Where a sample's reading comes from: an instrument's {@link Instrument#read()}. */
    interface Source {
        Reading read() throws IOException;
    }

    /** The time the sampler keeps: the JVM's clocks, or a test's. */
    interface Clock {
        long nanoTime();

        /** Returns at or after deadline, by nanoTime(); throws when the thread is interrupted. */
        void sleepUntil(long deadline) throws InterruptedException;

        /** The wall clock now, in nanoseconds since the epoch. */
        long epochNanos();
    }

    static final Clock SYSTEM = new Clock() {
        @Override
        public long nanoTime() {
            return System.nanoTime();
        }

        @Override
        public void sleepUntil(long deadline) throws InterruptedException {
            for (long left; (left = deadline - System.nanoTime()) > 0; ) {
                LockSupport.parkNanos(this, left);
                if (Thread.interrupted()) throw new InterruptedException();
            }
        }

        @Override
        public long epochNanos() {
            return Instrument.epochNanos(Instant.now());
        }
    };

    private final double rateHz;
    private final double periodNanos;
    private final List<Instrument> instruments;
    private final Source[] sources;
    private final Clock clock;
    private final SampleListener listener;
    /** Samples waiting for the listener, or null without one. */
    private final Backlog forListener;
    /** Samples waiting for poll and take, or null without a queue. */
    private final Backlog queue;
    private final ThreadPoolExecutor[] readers;
    private final Thread ticker;
    private final Thread delivery;

    /** Guards pending, missed, closed, ticks, overruns and the tick in flight. */
    private final Object lock = new Object();
    /** Reads of the tick in flight not yet done. */
    private int pending;
    private long missed;
    private boolean closed;
    private long ticks;
    private long overruns;
    private long gaps;
    /** Each instrument's last tick with a reading (-1: none yet), and whether it is lost now. */
    private final long[] lastReading;
    private final boolean[] lost;
    private final AtomicLong samples = new AtomicLong();
    private final AtomicLong dropped = new AtomicLong();
    private final AtomicLong failedReadings = new AtomicLong();
    /** When the first tick was due, and the wall clock then. */
    private volatile long start;
    private volatile long startEpochNanos;
    /** When close() stopped the ticks, or 0 while they run. */
    private volatile long stopped;

    private Sampler(Builder builder, List<Instrument> instruments, Source[] sources, Clock clock) {
        this.rateHz = builder.rateHz;
        this.periodNanos = 1e9 / builder.rateHz;
        this.instruments = instruments;
        this.sources = sources;
        this.clock = clock;
        this.listener = builder.listener;
        this.forListener = builder.listener == null ? null : new Backlog(builder.backlog);
        this.queue = builder.queueCapacity == 0 ? null : new Backlog(builder.queueCapacity);
        this.lastReading = new long[sources.length];
        Arrays.fill(lastReading, -1);
        this.lost = new boolean[sources.length];
        this.readers = new ThreadPoolExecutor[sources.length];
        for (int i = 0; i < sources.length; i++) {
            final String name = "iopelm-sampler-read-" + i;
            readers[i] = new ThreadPoolExecutor(1, 1, 0, TimeUnit.SECONDS, new LinkedBlockingQueue<Runnable>(),
                    runnable -> daemon(runnable, name));
        }
        this.ticker = daemon(this::tick, "iopelm-sampler");
        this.delivery = listener == null ? null : daemon(this::deliverToListener, "iopelm-sampler-delivery");
    }

    private static Thread daemon(Runnable body, String name) {
        Thread thread = new Thread(body, name);
        thread.setDaemon(true);
        return thread;
    }

    /**
     * Starts sampling the instruments at rateHz, each tick's sample to the listener.
     *
     * @param rateHz ticks per second, from {@value #MIN_RATE_HZ} to {@value #MAX_RATE_HZ}
     * @param listener takes each sample, on the sampler's delivery thread
     * @param instruments the open instruments, at least one, each once
     * @return the running sampler
     * @throws IllegalArgumentException for a rate out of range, no instrument, a null, closed or
     *     repeated instrument, or a null listener
     */
    public static Sampler start(double rateHz, SampleListener listener, Instrument... instruments) {
        if (listener == null) throw new IllegalArgumentException("no listener");
        return builder(rateHz, instruments).listener(listener).start();
    }

    /**
     * A sampler to be set up before it starts: with a listener, a queue, or both.
     *
     * @param rateHz ticks per second, from {@value #MIN_RATE_HZ} to {@value #MAX_RATE_HZ}
     * @param instruments the open instruments, at least one, each once
     * @return the builder
     * @throws IllegalArgumentException as {@link #start(double, SampleListener, Instrument...)}
     */
    public static Builder builder(double rateHz, Instrument... instruments) {
        return new Builder(rateHz, instruments);
    }

    /** Sets up a {@link Sampler}; {@link #start()} starts it. Not for use by several threads. */
    public static final class Builder {
        private final double rateHz;
        private final List<Instrument> instruments;
        private SampleListener listener;
        private int backlog = DEFAULT_BACKLOG;
        private int queueCapacity;

        private Builder(double rateHz, Instrument[] instruments) {
            this.rateHz = checkedRate(rateHz);
            this.instruments = checkedInstruments(instruments);
        }

        /**
         * Sends each sample to listener, on the sampler's delivery thread.
         *
         * @param sampleListener takes the samples
         * @return this builder
         */
        public Builder listener(SampleListener sampleListener) {
            if (sampleListener == null) throw new IllegalArgumentException("no listener");
            this.listener = sampleListener;
            return this;
        }

        /**
         * How many samples may wait for the listener before the oldest is dropped.
         *
         * @param samples at least 1; {@value Sampler#DEFAULT_BACKLOG} unless set
         * @return this builder
         */
        public Builder backlog(int samples) {
            if (samples < 1) throw new IllegalArgumentException("a backlog of " + samples + " samples: at least 1");
            this.backlog = samples;
            return this;
        }

        /**
         * Keeps the samples in a queue for {@link Sampler#poll()} and {@link Sampler#take}, of
         * capacity samples, the oldest dropped when it is full.
         *
         * @param capacity at least 1
         * @return this builder
         */
        public Builder queue(int capacity) {
            if (capacity < 1) throw new IllegalArgumentException("a queue of " + capacity + " samples: at least 1");
            this.queueCapacity = capacity;
            return this;
        }

        /**
         * Starts the sampler: its first tick is due now.
         *
         * @return the running sampler
         * @throws IllegalArgumentException when neither a listener nor a queue was given, or an
         *     instrument was closed meanwhile
         */
        public Sampler start() {
            Source[] sources = new Source[instruments.size()];
            for (int i = 0; i < sources.length; i++) sources[i] = instruments.get(i)::read;
            checkedInstruments(instruments.toArray(new Instrument[0]));
            return start(sources, SYSTEM);
        }

        /** Starts the sampler on the given sources and clock, one source for each instrument. */
        Sampler start(Source[] sources, Clock clock) {
            if (listener == null && queueCapacity == 0) {
                throw new IllegalArgumentException("neither a listener nor a queue: the samples would go nowhere");
            }
            Sampler sampler = new Sampler(this, instruments, sources, clock);
            sampler.begin();
            return sampler;
        }
    }

    static double checkedRate(double rateHz) {
        if (!(rateHz >= MIN_RATE_HZ && rateHz <= MAX_RATE_HZ)) {
            throw new IllegalArgumentException("a rate of " + hz(rateHz) + " Hz: from " + hz(MIN_RATE_HZ) + " to "
                    + hz(MAX_RATE_HZ) + " Hz (a full-speed USB device answers at most one request per 1 ms frame)");
        }
        return rateHz;
    }

    /** A rate as people write it: 0.0009, 1000, not 9.0E-4 or 1000.0. */
    static String hz(double rate) {
        if (Double.isNaN(rate) || Double.isInfinite(rate)) return String.valueOf(rate);
        return BigDecimal.valueOf(rate).stripTrailingZeros().toPlainString();
    }

    static List<Instrument> checkedInstruments(Instrument[] instruments) {
        if (instruments == null || instruments.length == 0) throw new IllegalArgumentException("no instrument");
        Map<Instrument, Integer> seen = new IdentityHashMap<Instrument, Integer>();
        for (int i = 0; i < instruments.length; i++) {
            Instrument instrument = instruments[i];
            if (instrument == null) throw new IllegalArgumentException("instrument " + i + " is null");
            if (instrument.isClosed()) {
                throw new IllegalArgumentException("instrument " + i + " is closed: " + instrument.info().path());
            }
            Integer first = seen.put(instrument, i);
            if (first != null) {
                throw new IllegalArgumentException("instrument " + i + " is instrument " + first + " again: "
                        + instrument.info().path());
            }
        }
        return Collections.unmodifiableList(new ArrayList<Instrument>(Arrays.asList(instruments)));
    }

    private void begin() {
        start = clock.nanoTime();
        startEpochNanos = clock.epochNanos();
        if (delivery != null) delivery.start();
        ticker.start();
    }

    /** The sampler's thread: waits for each deadline and starts the tick's reads. */
    private void tick() {
        for (long n = 0; ; n++) {
            // From the start each time, never from the last tick: no error adds up.
            long deadline = start + (long) (n * periodNanos);
            try {
                clock.sleepUntil(deadline);
            } catch (InterruptedException e) {
                // close() wakes it so: the loop's check below ends it.
            }
            // Woken a period or more late (the JVM or the machine paused): the deadlines passed
            // meanwhile are overruns, not made up in a burst.
            long passed = latestDue(clock.nanoTime()) - n;
            if (passed > 0) {
                n += passed;
                deadline = start + (long) (n * periodNanos);
            }
            final Tick tick;
            synchronized (lock) {
                if (closed) return;
                if (passed > 0) {
                    ticks += passed;
                    overruns += passed;
                    missed += passed;
                }
                ticks++;
                if (pending > 0) {
                    overruns++;
                    missed++;
                    continue;
                }
                pending = sources.length;
                tick = new Tick(n, deadline, missed, sources.length);
                missed = 0;
            }
            for (int i = 0; i < sources.length; i++) {
                final int index = i;
                try {
                    readers[i].execute(() -> read(tick, index));
                } catch (RejectedExecutionException e) {
                    // Closed meanwhile: this read never runs.
                    tick.failures[index] = new IOException("the sampler was closed");
                    readDone(tick);
                }
            }
        }
    }

    /** The last tick due at now: its deadline is not after now. */
    private long latestDue(long now) {
        long n = (long) ((now - start) / periodNanos);
        while (n > 0 && start + (long) (n * periodNanos) > now) n--;
        return n;
    }

    /** One instrument's read of a tick, on that instrument's reader thread. */
    private void read(Tick tick, int i) {
        try {
            Reading reading = sources[i].read();
            long midpoint = reading.requestedAt() + (reading.answeredAt() - reading.requestedAt()) / 2;
            tick.readings[i] = reading.atTick(tick.sequence, startEpochNanos + (midpoint - start));
        } catch (IOException e) {
            tick.failures[i] = e;
        } catch (RuntimeException e) {
            // A closed instrument's IllegalStateException, or anything a source threw.
            tick.failures[i] = new IOException(e.getMessage(), e);
        }
        readDone(tick);
    }

    /**
     * Counts a read of the tick in flight done. The last makes the tick's sample and hands it
     * over under the lock, so that samples leave in the order of their ticks and none after the
     * end of delivery.
     */
    private void readDone(Tick tick) {
        boolean end;
        synchronized (lock) {
            if (--pending > 0) return;
            deliver(tick);
            end = closed;
        }
        if (end) endDelivery();
    }

    /** Under the lock: the tick's sample, each instrument's loss and return told first. */
    private void deliver(Tick tick) {
        long[] missing = new long[sources.length];
        for (int i = 0; i < sources.length; i++) {
            missing[i] = tick.sequence - lastReading[i] - 1;
            Reading reading = tick.readings[i];
            IOException failure = tick.failures[i];
            if (reading != null) {
                if (lost[i]) {
                    lost[i] = false;
                    tell(new Event(instruments.get(i), reading.time(), null, missing[i]));
                }
                lastReading[i] = tick.sequence;
            } else {
                failedReadings.incrementAndGet();
                if (!lost[i] && failure instanceof InstrumentException
                        && ((InstrumentException) failure).kind() == InstrumentException.Kind.GONE) {
                    lost[i] = true;
                    gaps++;
                    tell(new Event(instruments.get(i), wallTime(tick.deadline), failure, missing[i]));
                }
            }
        }
        Sample sample = new Sample(tick.sequence, tick.deadline, tick.missedBefore, instruments, tick.readings,
                tick.failures, missing);
        samples.incrementAndGet();
        if (queue != null && queue.offer(sample)) dropped.incrementAndGet();
        if (forListener != null && forListener.offer(sample)) dropped.incrementAndGet();
    }

    private void tell(Event event) {
        if (forListener != null) forListener.offer(event);
    }

    private Instant wallTime(long nanos) {
        long epoch = startEpochNanos + (nanos - start);
        return Instant.ofEpochSecond(Math.floorDiv(epoch, 1_000_000_000L), Math.floorMod(epoch, 1_000_000_000L));
    }

    /** The delivery thread: each sample to the listener, until the sampler is closed and all are delivered. */
    private void deliverToListener() {
        while (true) {
            Object item;
            try {
                item = forListener.take(Long.MAX_VALUE);
            } catch (InterruptedException e) {
                continue;
            }
            if (item == null) return;
            try {
                if (item instanceof Sample) {
                    listener.sampled((Sample) item);
                } else {
                    Event event = (Event) item;
                    if (event.why != null) {
                        listener.lost(event.instrument, event.at, event.why);
                    } else {
                        listener.back(event.instrument, event.at, event.missed);
                    }
                }
            } catch (RuntimeException e) {
                Thread self = Thread.currentThread();
                self.getUncaughtExceptionHandler().uncaughtException(self, e);
            }
        }
    }

    private void endDelivery() {
        if (forListener != null) forListener.end();
        if (queue != null) queue.end();
    }

    /**
     * The oldest sample in the queue, or null when it is empty.
     *
     * @return a sample, or null
     * @throws IllegalStateException when the sampler was built without a queue
     */
    public Sample poll() {
        return queue().poll();
    }

    /**
     * The oldest sample in the queue, waiting up to timeout for one.
     *
     * @param timeout how long to wait at most
     * @param unit the timeout's unit
     * @return a sample, or null when none came in time or the sampler is closed and the queue empty
     * @throws InterruptedException when the thread is interrupted while it waits
     * @throws IllegalStateException when the sampler was built without a queue
     */
    public Sample take(long timeout, TimeUnit unit) throws InterruptedException {
        return (Sample) queue().take(unit.toNanos(timeout));
    }

    private Backlog queue() {
        if (queue == null) throw new IllegalStateException("this sampler has no queue (Builder.queue)");
        return queue;
    }

    /**
     * The rate this sampler was started at.
     *
     * @return ticks per second
     */
    public double rateHz() {
        return rateHz;
    }

    /**
     * The instruments it reads, in the order of each sample's readings.
     *
     * @return an unmodifiable list
     */
    public List<Instrument> instruments() {
        return instruments;
    }

    /**
     * The counts so far.
     *
     * @return a snapshot of the counts
     */
    public Stats stats() {
        long end = stopped;
        long elapsed = (end != 0 ? end : clock.nanoTime()) - start;
        synchronized (lock) {
            return new Stats(ticks, samples.get(), overruns, dropped.get(), failedReadings.get(), gaps, elapsed);
        }
    }

    /**
     * Stops the ticks and returns once no more will start; idempotent. Reads in flight end on their
     * own threads (a stuck instrument's never holds this up), and their sample is still delivered,
     * as is every sample waiting for the listener; see {@link #awaitDelivered}.
     */
    @Override
    public void close() {
        boolean end;
        synchronized (lock) {
            if (closed) return;
            closed = true;
            end = pending == 0;
        }
        stopped = clock.nanoTime();
        ticker.interrupt();
        if (Thread.currentThread() != ticker) {
            boolean interrupted = false;
            while (true) {
                try {
                    ticker.join();
                    break;
                } catch (InterruptedException e) {
                    interrupted = true;
                }
            }
            if (interrupted) Thread.currentThread().interrupt();
        }
        for (ThreadPoolExecutor reader : readers) reader.shutdown();
        if (end) endDelivery();
    }

    /**
     * Waits, after {@link #close()}, until the last sample has reached the listener.
     *
     * @param timeout how long to wait at most
     * @param unit the timeout's unit
     * @return whether everything was delivered in time (at once without a listener)
     * @throws InterruptedException when the thread is interrupted while it waits
     * @throws IllegalStateException before close()
     */
    public boolean awaitDelivered(long timeout, TimeUnit unit) throws InterruptedException {
        synchronized (lock) {
            if (!closed) throw new IllegalStateException("the sampler is running: close() it first");
        }
        if (delivery == null) return true;
        if (delivery == Thread.currentThread()) return false;
        delivery.join(Math.max(1, unit.toMillis(timeout)));
        return !delivery.isAlive();
    }

    /** Such as {@code Sampler 100.0 Hz, 2 instruments (ticks 512, ...)}. */
    @Override
    public String toString() {
        return "Sampler " + rateHz + " Hz, " + instruments.size() + " instrument" + (instruments.size() == 1 ? "" : "s")
                + " (" + stats() + ")";
    }

    /** What a sampler counted: each figure since its start. Immutable. */
    public static final class Stats {
        private final long ticks;
        private final long samples;
        private final long overruns;
        private final long dropped;
        private final long failedReadings;
        private final long gaps;
        private final long elapsedNanos;

        Stats(long ticks, long samples, long overruns, long dropped, long failedReadings, long gaps,
                long elapsedNanos) {
            this.ticks = ticks;
            this.samples = samples;
            this.overruns = overruns;
            this.dropped = dropped;
            this.failedReadings = failedReadings;
            this.gaps = gaps;
            this.elapsedNanos = elapsedNanos;
        }

        /**
         * Times an instrument was lost: its read failed because its device was gone
         * ({@link InstrumentException.Kind#GONE}), after a reading or at the start.
         *
         * @return the gaps
         */
        public long gaps() {
            return gaps;
        }

        /**
         * Deadlines reached: the ticks that started reads and the overruns.
         *
         * @return the ticks
         */
        public long ticks() {
            return ticks;
        }

        /**
         * Samples made (every read of their tick done), delivered or dropped.
         *
         * @return the samples
         */
        public long samples() {
            return samples;
        }

        /**
         * Ticks that took no sample because a read of an earlier tick was still running.
         *
         * @return the overruns
         */
        public long overruns() {
            return overruns;
        }

        /**
         * Samples dropped because the listener or the queue fell behind by more than its backlog
         * (a sample dropped from both counts twice).
         *
         * @return the dropped samples
         */
        public long dropped() {
            return dropped;
        }

        /**
         * Readings missing from samples because an instrument's read failed.
         *
         * @return the failed reads
         */
        public long failedReadings() {
            return failedReadings;
        }

        /**
         * Time since the start, up to close() once closed.
         *
         * @return nanoseconds
         */
        public long elapsedNanos() {
            return elapsedNanos;
        }

        /**
         * Samples per second since the start.
         *
         * @return the achieved rate in Hz, 0 before any time has passed
         */
        public double achievedRateHz() {
            return elapsedNanos <= 0 ? 0 : samples * 1e9 / elapsedNanos;
        }

        /** Such as {@code ticks 1000, samples 998, overruns 2, dropped 0, failed 0, gaps 0, 99.8 Hz}. */
        @Override
        public String toString() {
            return String.format(Locale.ROOT, "ticks %d, samples %d, overruns %d, dropped %d, failed %d, gaps %d, %.1f Hz",
                    ticks, samples, overruns, dropped, failedReadings, gaps, achievedRateHz());
        }
    }

    /** The readings of one tick, filled in by the reader threads. */
    private static final class Tick {
        final long sequence;
        final long deadline;
        final long missedBefore;
        final Reading[] readings;
        final IOException[] failures;

        Tick(long sequence, long deadline, long missedBefore, int size) {
            this.sequence = sequence;
            this.deadline = deadline;
            this.missedBefore = missedBefore;
            this.readings = new Reading[size];
            this.failures = new IOException[size];
        }

    }

    /** A loss or return of one instrument, for the listener. */
    private static final class Event {
        final Instrument instrument;
        final Instant at;
        /** Why it was lost, or null for a return. */
        final IOException why;
        final long missed;

        Event(Instrument instrument, Instant at, IOException why, long missed) {
            this.instrument = instrument;
            this.at = at;
            this.why = why;
            this.missed = missed;
        }
    }

    /**
     * A bounded queue of samples (and, for the listener, events) that drops its oldest sample to
     * make room, never an event, and can be ended.
     */
    static final class Backlog {
        private final ArrayDeque<Object> items = new ArrayDeque<Object>();
        private final int capacity;
        private int sampleCount;
        private boolean ended;

        Backlog(int capacity) {
            this.capacity = capacity;
        }

        /** Adds a Sample or an Event: whether the oldest sample was dropped for it. */
        synchronized boolean offer(Object item) {
            boolean full = false;
            if (item instanceof Sample) {
                full = sampleCount == capacity;
                if (full) {
                    Iterator<Object> oldest = items.iterator();
                    while (!(oldest.next() instanceof Sample)) continue;
                    oldest.remove();
                } else {
                    sampleCount++;
                }
            }
            items.addLast(item);
            notifyAll();
            return full;
        }

        synchronized Sample poll() {
            return (Sample) removeFirst();
        }

        private Object removeFirst() {
            Object item = items.pollFirst();
            if (item instanceof Sample) sampleCount--;
            return item;
        }

        /** The oldest, waiting up to nanos for one; null when none came or it ended empty. */
        synchronized Object take(long nanos) throws InterruptedException {
            long deadline = System.nanoTime() + Math.min(nanos, Long.MAX_VALUE / 4);
            while (items.isEmpty() && !ended) {
                long left = deadline - System.nanoTime();
                if (left <= 0) return null;
                TimeUnit.NANOSECONDS.timedWait(this, left);
            }
            return removeFirst();
        }

        synchronized void end() {
            ended = true;
            notifyAll();
        }
    }
}
