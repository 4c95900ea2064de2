// SPDX-License-Identifier: Apache-2.0
package com.example.thermo;

import sys.PelmDevice;

/** The temperature at payload position 0 of report 0x10, and the sampling interval setting. */
public final class Thermometer {
    static final int SAMPLING_INTERVAL = 5;  // configuration selector, value in seconds

    private Thermometer() {}

    public static Thermometer connect() {
        if (!PelmDevice.init()) throw new IllegalStateException("thermometer not found");
        return new Thermometer();
    }

    public float celsius() {
        if (!PelmDevice.readValues()) throw new IllegalStateException("thermometer did not answer");
        return PelmDevice.getValueFloat(0);
    }

    public void setSamplingInterval(float seconds) {
        if (!PelmDevice.write_config(SAMPLING_INTERVAL, seconds)) {
            throw new IllegalStateException("sampling interval not set");
        }
    }
}
