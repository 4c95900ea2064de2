// SPDX-License-Identifier: Apache-2.0
package iopelm;

/**
 * Hears instruments come and go, from an {@link InstrumentWatcher}'s thread. Both methods are
 * called on that one thread, one at a time and in the order the changes were seen; an exception
 * thrown by either is dropped, and the watcher goes on.
 */
public interface InstrumentListener {
    /**
     * An instrument is present that was not at the last scan (at the first scan: every one present).
     *
     * @param instrument the instrument as {@link Instrument#list()} lists it
     */
    void attached(InstrumentInfo instrument);

    /**
     * An instrument present at the last scan is no longer listed.
     *
     * @param instrument the instrument as it was listed when it was last seen
     */
    void detached(InstrumentInfo instrument);
}
