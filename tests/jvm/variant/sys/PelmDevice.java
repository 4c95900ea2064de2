// SPDX-License-Identifier: Apache-2.0
package sys;

/** A user's own declaration: instance methods, a byte selector and a byte from getValueChar. */
public class PelmDevice {
    static {
        System.loadLibrary("iopelm");
    }

    public native boolean init();
    public native boolean write_config(byte selector, float value);
    public native boolean readValues();
    public native byte getValueChar(int p);
    public native byte getValueChar(int p, int unused);
    public native float getValueFloat(int p);
}
