// SPDX-License-Identifier: Apache-2.0
package example;

import sys.PelmDevice;

/** A program of a Maven user's own that depends on iopelm by its coordinates. */
public final class App {
    private App() {}

    public static void main(String[] args) {
        System.err.println("init=" + PelmDevice.init());
    }
}
