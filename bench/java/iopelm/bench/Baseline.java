// SPDX-License-Identifier: Apache-2.0
package iopelm.bench;

/** Empty natives shaped like the accessors and readValues, in the benchmark build of the library. */
final class Baseline {
    static {
        System.loadLibrary("iopelm");
    }

    private Baseline() {}

    static native float floatOf(int p);

    static native int intOf(int p, int unused);

    static native int charOf(int p);

    static native boolean fetch();
}
