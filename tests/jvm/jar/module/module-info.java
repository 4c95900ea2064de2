// SPDX-License-Identifier: Apache-2.0
/** A user's modular program: it needs only the declaration; the simulator comes from the module path. */
module iopelm.jvmtest.modular {
    requires iopelm;
}
