// SPDX-License-Identifier: Apache-2.0
/** A user's modular program for an image of its own: it needs the declaration only. */
module example.app {
    requires iopelm;
}
