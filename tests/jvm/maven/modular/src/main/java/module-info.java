// SPDX-License-Identifier: Apache-2.0
/** A Maven user's modular program: it needs the declaration only. Open, so that JUnit reaches its tests. */
open module example.modular {
    requires iopelm;
    exports example.modular;
}
