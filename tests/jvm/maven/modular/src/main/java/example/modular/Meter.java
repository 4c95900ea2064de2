// SPDX-License-Identifier: Apache-2.0
package example.modular;

import sys.PelmDevice;

/** The program's use of the device. */
public final class Meter {
    private Meter() {}

    public static boolean connect() {
        return PelmDevice.init();
    }
}
