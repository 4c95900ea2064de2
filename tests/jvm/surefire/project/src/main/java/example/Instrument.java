// SPDX-License-Identifier: Apache-2.0
package example;

import sys.PelmDevice;

/** A user's small program: connects, reads a temperature, sets the sampling interval. */
public final class Instrument {
    private Instrument() {}

    public static boolean connect() {
        System.out.println("instrument: connecting");
        return PelmDevice.init();
    }

    public static float temperature() {
        if (!PelmDevice.readValues()) throw new IllegalStateException("no reading");
        return PelmDevice.getValueFloat(0);
    }

    public static boolean setInterval(float seconds) {
        System.out.println("instrument: interval " + seconds);
        return PelmDevice.write_config(5, seconds);
    }
}
