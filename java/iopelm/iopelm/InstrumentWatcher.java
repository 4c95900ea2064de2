// SPDX-License-Identifier: Apache-2.0
package iopelm;

import java.io.IOException;
import java.util.HashSet;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;

/**
 * Tells a listener when instruments come and go, from a daemon thread of its own that lists the
 * instruments present ({@link Instrument#list()}) every period: no instrument is opened, no
 * handle is held between scans, nothing is sent to or read from any device.
 *
 * <p>The first scan runs at once and reports every instrument present as attached. Each later
 * scan reports, in this order, those gone since the last one as detached and the new ones as
 * attached, each group in the system's listing order. An instrument unplugged and plugged back
 * within one period is not seen to go. A scan the system cannot make (no list of HID interfaces)
 * changes nothing, and the next one tries again.
 *
 * <p>Latency: a change is reported within one period plus one scan. Cost: each scan opens every
 * HID interface present for a query (no access to the device) and closes it again, a few system
 * calls per interface; the benchmarks print it per interface.
 *
 * <p>The listener is called on the watcher's thread only, one call at a time; an exception it
 * throws is dropped and the watcher goes on. {@link #close()} stops the thread: after it returns
 * (when called from another thread) the listener is not called again.
 */
public final class InstrumentWatcher implements AutoCloseable {
    private final InstrumentListener listener;
    private final long periodMillis;
    private final Thread thread;
    private final Object lock = new Object();
    private boolean stopped;

    private InstrumentWatcher(InstrumentListener listener, long periodMillis) {
        this.listener = listener;
        this.periodMillis = periodMillis;
        this.thread = new Thread(new Runnable() {
            @Override
            public void run() {
                watch();
            }
        }, "iopelm-instrument-watcher");
        thread.setDaemon(true);
    }

    /**
     * Starts watching.
     *
     * @param listener told of each instrument that comes or goes
     * @param periodMillis the pause between two scans, in milliseconds (at least 1)
     * @return the running watcher
     * @throws IllegalArgumentException when periodMillis is below 1
     * @throws NullPointerException when listener is null
     * @throws UnsatisfiedLinkError when the library cannot be loaded, as {@code sys.PelmDevice}
     *     says why
     */
    public static InstrumentWatcher start(InstrumentListener listener, long periodMillis) {
        if (listener == null) throw new NullPointerException("listener");
        if (periodMillis < 1) throw new IllegalArgumentException("period below 1 ms: " + periodMillis);
        // Here rather than on the watcher's thread, where a library that does not load would
        // end the thread unseen.
        Instrument.load();
        InstrumentWatcher watcher = new InstrumentWatcher(listener, periodMillis);
        watcher.thread.start();
        return watcher;
    }

    /**
     * Stops watching; waits for a listener call in progress to end, unless called from the
     * listener itself. Idempotent.
     */
    @Override
    public void close() {
        synchronized (lock) {
            stopped = true;
            lock.notifyAll();
        }
        if (Thread.currentThread() == thread) return;
        boolean interrupted = false;
        while (thread.isAlive()) {
            try {
                thread.join();
            } catch (InterruptedException e) {
                interrupted = true;
            }
        }
        if (interrupted) Thread.currentThread().interrupt();
    }

    private boolean stopped() {
        synchronized (lock) {
            return stopped;
        }
    }

    private void watch() {
        Set<InstrumentInfo> known = new LinkedHashSet<InstrumentInfo>();
        while (!stopped()) {
            List<InstrumentInfo> now = null;
            try {
                now = Instrument.list();
            } catch (IOException e) {
                // No list this time: nothing is known to have changed.
            }
            if (now != null) {
                Set<InstrumentInfo> present = new HashSet<InstrumentInfo>(now);
                for (InstrumentInfo gone : known) {
                    if (!present.contains(gone)) tell(gone, false);
                }
                for (InstrumentInfo info : now) {
                    if (!known.contains(info)) tell(info, true);
                }
                known = new LinkedHashSet<InstrumentInfo>(now);
            }
            synchronized (lock) {
                long end = System.nanoTime() + Math.min(periodMillis, Long.MAX_VALUE / 2000000L) * 1000000L;
                for (long left = periodMillis; !stopped && left > 0; left = (end - System.nanoTime()) / 1000000L) {
                    try {
                        lock.wait(left);
                    } catch (InterruptedException e) {
                        // Only close() ends the watcher.
                    }
                }
            }
        }
    }

    private void tell(InstrumentInfo instrument, boolean attached) {
        if (stopped()) return;
        try {
            if (attached) {
                listener.attached(instrument);
            } else {
                listener.detached(instrument);
            }
        } catch (RuntimeException e) {
            // The listener's own failure; the watcher goes on.
        } catch (VirtualMachineError e) {
            throw e;
        } catch (Error e) {
            // An assertion or linkage failure in the listener: the same.
        }
    }
}
