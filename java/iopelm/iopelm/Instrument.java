// SPDX-License-Identifier: Apache-2.0
package iopelm;

import java.io.IOException;
import java.io.InterruptedIOException;
import java.time.Instant;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * One instrument (a USB HID device 10C4:81B8), with a connection of its own: several instruments
 * may be open at once in one program, each driven from any number of threads.
 *
 * <p>{@link #open(String)} takes a selector: {@code serial:TEXT} (the device's USB serial number),
 * {@code path:TEXT} (on Linux {@code /dev/hidrawN}, on Windows the device interface path) or
 * {@code port:TEXT} (where it is plugged in: on Linux the kernel's physical path text such as
 * {@code usb-0000:00:14.0-2/input0}, on Windows the location information of the device node); the
 * texts are those {@link #list()} shows, compared exactly. {@link #open()} takes the first
 * instrument, as {@code sys.PelmDevice.init()} does.
 *
 * <p>Threads: the calls on one instrument run one at a time, in the order they take its lock;
 * calls on different instruments never wait for each other, so a slow or unplugged instrument
 * delays only its own callers. {@link #wink()} holds the lock only for its two commands, not
 * through its pauses. {@link #close()} may be called from any thread at any time, also while
 * other threads are in calls: it returns at once, those calls end as they would have, and the
 * connection is closed when the last of them returns. Every call after {@code close()} throws
 * {@link IllegalStateException}.
 *
 * <p>Nothing here prints: failures are {@link InstrumentException}s whose message names the
 * device's path, the operation and the system's error code and text, such as
 * {@code /dev/hidraw3: input report 0x10 failed: error 19: No such device}, and which carry the
 * code and its kind ({@link InstrumentException.Kind#GONE} for that one). An instrument that
 * failed because it was unplugged stays failed; close it and open it again.
 *
 * <p>Reconnecting: {@link #open(String, Reconnect)} with {@link Reconnect#AUTO} and a
 * {@code serial:} or {@code port:} selector makes an instrument that outlives its device. When a
 * call finds the device gone ({@link InstrumentException.Kind#GONE}), the connection is closed;
 * while the device is away, every call fails at once with {@code GONE}, saying for how long, and
 * never waits; once a device that matches the selector is present again, even under another
 * path (after a sleep {@code /dev/hidraw3} may come back as {@code /dev/hidraw5}), the next call
 * opens it and goes on, and {@link #info()} describes the new connection. A call looks for the
 * device at most every {@value #RECONNECT_INTERVAL_MS} ms; calls in between fail without looking.
 *
 * <p>This class is independent of {@code sys.PelmDevice}: its connections are not the one that
 * {@code init()} makes, and {@code -Diopelm.device} plays no part here.
 */
public final class Instrument implements AutoCloseable {
    static {
        // The library is the one sys.PelmDevice loads (the simulator's when iopelm-sim.jar is
        // present), by its loader's rules.
        try {
            Class.forName("sys.PelmDevice", true, Instrument.class.getClassLoader());
        } catch (ClassNotFoundException e) {
            throw new NoClassDefFoundError("iopelm.Instrument needs sys.PelmDevice beside it: " + e);
        }
    }

    private static final int CALIBRATION_REPORT = 0x52;
    private static final int CONFIG_REPORT = 0x53;
    private static final int WINK_FIRST = 12;
    private static final int WINK_SECOND = 11;
    private static final long WINK_PAUSE_MS = 500;

    /** How often, at most, a reconnecting instrument's calls look for its device while it is gone. */
    public static final long RECONNECT_INTERVAL_MS = 20;

    /** Whether an instrument reopens itself when its device comes back; see {@link #open(String, Reconnect)}. */
    public enum Reconnect {
        /** A device gone stays gone for this instrument: close it and open another. */
        NEVER,
        /** The instrument opens its device again when one matching its selector comes back. */
        AUTO
    }

    /** The selector a reconnecting instrument looks for its device by, or null when it does not. */
    private final String selector;
    private volatile InstrumentInfo info;
    /** Held for each call's device I/O, so calls on this instrument run one at a time. */
    private final Object io = new Object();
    /** Guards handle, closed, inFlight, retired, goneSince and lastLook. */
    private final Object state = new Object();
    /** The connection, or 0 while a reconnecting instrument's device is gone. */
    private long handle;
    private boolean closed;
    private int inFlight;
    /** Connections whose device went, closed once no call is in flight. */
    private final List<Long> retired = new ArrayList<Long>(1);
    /** When the device was found gone, and last looked for, by System.nanoTime(). */
    private long goneSince;
    private long lastLook;

    private Instrument(long handle, String selector) {
        this.handle = handle;
        this.selector = selector;
        this.info = describe(handle);
    }

    private static InstrumentInfo describe(long handle) {
        String[] texts = new String[3];
        int[] lengths = new int[2];
        describe0(handle, texts, lengths);
        return new InstrumentInfo(texts[0], texts[1], texts[2], lengths[0], lengths[1]);
    }

    /** Nothing: calling it initialises this class, loading the library on the caller's thread. */
    static void load() {}

    /**
     * The instruments present now, in the order the system lists them, learnt without opening
     * them for reading or writing and without any traffic to them. An instrument another program
     * holds, or that this user may not open, is listed too.
     *
     * @return the instruments, possibly none
     * @throws IOException when the system gives no list of HID interfaces
     */
    public static List<InstrumentInfo> list() throws IOException {
        Object[] found = list0();
        String[] texts = (String[]) found[0];
        int[] lengths = (int[]) found[1];
        List<InstrumentInfo> result = new ArrayList<InstrumentInfo>(lengths.length / 2);
        for (int i = 0; i < lengths.length / 2; i++) {
            result.add(new InstrumentInfo(texts[3 * i], texts[3 * i + 1], texts[3 * i + 2], lengths[2 * i],
                    lengths[2 * i + 1]));
        }
        return Collections.unmodifiableList(result);
    }

    /**
     * Opens the first instrument that opens, in the system's order, as {@code init()} chooses.
     *
     * @return the instrument, open
     * @throws IOException when none is present or the one present does not open
     */
    public static Instrument open() throws IOException {
        return new Instrument(open0(null), null);
    }

    /**
     * Opens the instrument a selector names: {@code serial:TEXT}, {@code path:TEXT} or
     * {@code port:TEXT}; null or empty takes the first.
     *
     * @param selector which instrument
     * @return the instrument, open
     * @throws IOException when no instrument present matches, or the one that does will not open
     *     (the message names it and the system's error)
     * @throws IllegalArgumentException when selector is not a selector
     */
    public static Instrument open(String selector) throws IOException {
        return new Instrument(open0(selector), null);
    }

    /**
     * Opens the instrument a selector names, reconnecting or not (see the class description).
     * The device must be present now.
     *
     * @param selector {@code serial:TEXT} or {@code port:TEXT}; with {@link Reconnect#NEVER} also
     *     {@code path:TEXT}, null or empty, as {@link #open(String)}
     * @param reconnect whether the instrument opens its device again when it comes back
     * @return the instrument, open
     * @throws IOException as {@link #open(String)}
     * @throws IllegalArgumentException when selector is not a selector, or reconnect is AUTO and
     *     the selector names no instrument for good: a path names a node, which another device
     *     may have next time, and no selector names whichever comes first
     */
    public static Instrument open(String selector, Reconnect reconnect) throws IOException {
        if (reconnect == null) throw new IllegalArgumentException("no Reconnect");
        if (reconnect == Reconnect.NEVER) return open(selector);
        if (selector == null || !(selector.startsWith("serial:") || selector.startsWith("port:"))) {
            throw new IllegalArgumentException("Reconnect.AUTO needs a serial: or port: selector, not "
                    + (selector == null || selector.isEmpty() ? "the first instrument" : "\"" + selector + "\"")
                    + ": a path names a node, which another device may have next time");
        }
        return new Instrument(open0(selector), selector);
    }

    /**
     * Fetches both value reports, 0x10 and then 0x12. A short answer, or one that carries another
     * report's ID, is a failure. The reading carries the times of the request and the answer.
     *
     * @return both reports
     * @throws IOException naming the report that failed and the system's error
     * @throws IllegalStateException after {@link #close()}
     */
    public Reading read() throws IOException {
        long h = enter();
        try {
            InstrumentInfo now = info;
            byte[] reports = new byte[2 * now.inputReportLength()];
            long requested;
            long answered;
            synchronized (io) {
                stillOpen(h);
                requested = System.nanoTime();
                try {
                    read0(h, reports);
                } catch (InstrumentException e) {
                    throw failed(h, e);
                }
                answered = System.nanoTime();
            }
            long wall = epochNanos(Instant.now()) - (answered - requested) / 2;
            return new Reading(reports, now.inputReportLength(), Reading.NO_TICK, requested, answered, wall);
        } finally {
            leave();
        }
    }

    /**
     * Sends a configuration command: output report 0x53, the selector's low 8 bits, the value's
     * four bytes most significant first.
     *
     * @param selector what to configure
     * @param value its new value
     * @throws IOException when the report is not sent
     * @throws IllegalStateException after {@link #close()}
     */
    public void configure(int selector, float value) throws IOException {
        command(CONFIG_REPORT, selector, value);
    }

    /**
     * Sends a calibration command: output report 0x52, laid out as {@link #configure}'s.
     *
     * @param selector what to calibrate
     * @param value its value
     * @throws IOException when the report is not sent
     * @throws IllegalStateException after {@link #close()}
     */
    public void calibrate(int selector, float value) throws IOException {
        command(CALIBRATION_REPORT, selector, value);
    }

    /**
     * Makes the instrument show itself: configuration selector 12, half a second, selector 11,
     * half a second, as {@code sys.PelmDevice.wink()} does. Takes a second; other threads' calls
     * on this instrument go on during the pauses.
     *
     * @throws IOException when either command is not sent (the second is not tried then)
     * @throws IllegalStateException after {@link #close()}
     * @throws InterruptedIOException when the thread is interrupted during a pause
     */
    public void wink() throws IOException {
        configure(WINK_FIRST, 0.0f);
        pause();
        configure(WINK_SECOND, 0.0f);
        pause();
    }

    /**
     * What this instrument is: its path, serial number, port and report lengths, as learnt when
     * it was opened. Answers after {@link #close()} too.
     *
     * @return the instrument's description
     */
    public InstrumentInfo info() {
        return info;
    }

    /**
     * Closes the connection. Idempotent; never blocks on calls in flight (the last of them closes
     * the connection as it returns).
     */
    @Override
    public void close() {
        long h;
        synchronized (state) {
            if (closed) return;
            closed = true;
            if (inFlight > 0) return;
            h = handle;
            handle = 0;
        }
        if (h != 0) close0(h);
    }

    /** Such as {@code Instrument /dev/hidraw3 (serial ABC123, port ...)}. */
    @Override
    public String toString() {
        return "Instrument " + info;
    }

    static long epochNanos(Instant instant) {
        return instant.getEpochSecond() * 1_000_000_000L + instant.getNano();
    }

    /** Whether {@link #close()} has been called. */
    boolean isClosed() {
        synchronized (state) {
            return closed;
        }
    }

    private void command(int reportId, int setting, float value) throws IOException {
        long h = enter();
        try {
            synchronized (io) {
                stillOpen(h);
                try {
                    command0(h, reportId, setting, value);
                } catch (InstrumentException e) {
                    throw failed(h, e);
                }
            }
        } finally {
            leave();
        }
    }

    /**
     * A failure of connection h: a reconnecting instrument whose device is gone retires the
     * connection, to be closed once no call is in flight, and looks for the device again.
     */
    private InstrumentException failed(long h, InstrumentException e) {
        if (selector == null || e.kind() != InstrumentException.Kind.GONE) return e;
        synchronized (state) {
            if (handle == h) {
                handle = 0;
                retired.add(h);
                goneSince = System.nanoTime();
                lastLook = goneSince;
            }
        }
        return e;
    }

    /** Why a reconnecting instrument's call fails at once: its device gone for so long. */
    private InstrumentException gone(String why) {
        long millis = (System.nanoTime() - goneSince) / 1_000_000;
        return new InstrumentException(info.path() + ": gone for " + millis + " ms, not back yet (" + selector + ")"
                + why, 0, InstrumentException.Kind.GONE);
    }

    private static void pause() throws InterruptedIOException {
        try {
            Thread.sleep(WINK_PAUSE_MS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new InterruptedIOException("wink interrupted");
        }
    }

    /**
     * Counts a call in, the handle it uses valid until the matching leave(). A reconnecting
     * instrument whose device is gone looks for it, at most every RECONNECT_INTERVAL_MS.
     */
    private long enter() throws InstrumentException {
        boolean look;
        synchronized (state) {
            if (closed) throw new IllegalStateException("instrument closed: " + info.path());
            if (handle != 0) {
                inFlight++;
                return handle;
            }
            long now = System.nanoTime();
            look = now - lastLook >= RECONNECT_INTERVAL_MS * 1_000_000;
            if (!look) throw gone("");
            lastLook = now;
        }
        long found;
        try {
            found = open0(selector);
        } catch (IOException e) {
            throw gone(": " + e.getMessage());
        }
        InstrumentInfo described = describe(found);
        synchronized (state) {
            if (!closed) {
                if (handle == 0) {
                    handle = found;
                    info = described;
                } else {
                    // Another call found it first: this connection goes with the next leave().
                    retired.add(found);
                }
                inFlight++;
                return handle;
            }
            if (inFlight > 0) {
                retired.add(found);
                found = 0;
            }
        }
        if (found != 0) close0(found);
        throw new IllegalStateException("instrument closed: " + info.path());
    }

    /**
     * A call that waited for another while close() came does not start; nor one whose connection
     * another call found gone.
     */
    private void stillOpen(long h) throws InstrumentException {
        synchronized (state) {
            if (closed) throw new IllegalStateException("instrument closed: " + info.path());
            if (handle != h) throw gone("");
        }
    }

    private void leave() {
        long h = 0;
        long[] toClose;
        synchronized (state) {
            inFlight--;
            if (inFlight > 0) return;
            if (closed && handle != 0) {
                h = handle;
                handle = 0;
            }
            toClose = new long[retired.size()];
            for (int i = 0; i < toClose.length; i++) toClose[i] = retired.get(i);
            retired.clear();
        }
        for (long old : toClose) close0(old);
        if (h != 0) close0(h);
    }

    private static native Object[] list0() throws IOException;

    private static native long open0(String selector) throws IOException;

    private static native void describe0(long handle, String[] texts, int[] lengths);

    private static native void read0(long handle, byte[] reports) throws IOException;

    private static native void command0(long handle, int reportId, int selector, float value) throws IOException;

    private static native void close0(long handle);
}
