// SPDX-License-Identifier: Apache-2.0
package example.app;

import sys.PelmDevice;

/** Loads the library through the declaration's first call and says what init() answered. */
public final class Main {
    private Main() {}

    public static void main(String[] args) {
        System.out.println("init: " + PelmDevice.init() + " in module " + PelmDevice.class.getModule().getName());
    }
}
