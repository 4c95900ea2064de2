// The process-wide device object behind the exports, as the tests reach it.
#ifndef IOPELM_NATIVE_DEVICE_INSTANCE_H
#define IOPELM_NATIVE_DEVICE_INSTANCE_H

// Back to the state of a freshly loaded library: no device object and no values.
void iopelm_forget_device();

#endif  // IOPELM_NATIVE_DEVICE_INSTANCE_H
