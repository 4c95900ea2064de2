// SPDX-License-Identifier: Apache-2.0
#include "device_instance.h"

#include <new>

#include "call_output.h"
#include "io_lock.h"
#include "java_text.h"
#include "pelm_device.h"
#include "pelm_protocol.h"

namespace device_instance {

PublishedValues published;

namespace {

constexpr DWORD kWinkPauseMs = protocol::kWinkPauseMs;
constexpr std::uint8_t kWinkFirstSelector = protocol::kWinkFirstSelector;
constexpr std::uint8_t kWinkSecondSelector = protocol::kWinkSecondSelector;

IoLock ioLock;
// Touched only with ioLock held.
PelmDevice* sd = nullptr;

// One call on the device: holds the lock and, on leaving, sends out what the call printed before
// the lock goes.
class DeviceCall {
public:
    explicit DeviceCall(JNIEnv* env) : env_(env), guard_(ioLock) {}
    ~DeviceCall() { finishCallOutput(env_); }
    DeviceCall(const DeviceCall&) = delete;
    DeviceCall& operator=(const DeviceCall&) = delete;

private:
    JNIEnv* env_;
    IoGuard guard_;
};

// With ioLock held, so there is one publisher.
void publishReports() {
    if (sd == nullptr)
        published.publish(nullptr, 0);
    else
        published.publish(sd->valueReports(), sd->inputLength());
}

}  // namespace

bool init(JNIEnv* env) {
    const DeviceCall call(env);
    // The earlier object goes first, so its handles on the device are closed before the new
    // discovery and a program that calls init to reconnect leaks nothing.
    delete sd;
    // Read at each init, so that a program may move to another device between two. Without it,
    // or called without a JVM, the first device.
    PelmDevice::Options options;
    std::string selector;
    if (env != nullptr && java_text::systemProperty(env, "iopelm.device", selector))
        discovery::parseSelector(selector.c_str(), options.selector);
    sd = new (std::nothrow) PelmDevice(options);
    if (sd != nullptr) sd->connect();
    publishReports();
    return sd != nullptr && sd->isConnected();
}

bool writeConfig(JNIEnv* env, std::uint8_t selector, float value) {
    const DeviceCall call(env);
    return sd != nullptr && sd->write_config(selector, value);
}

bool writeCalibration(JNIEnv* env, std::uint8_t selector, float value) {
    const DeviceCall call(env);
    return sd != nullptr && sd->write_calibration(selector, value);
}

bool read(JNIEnv* env) {
    const DeviceCall call(env);
    if (sd == nullptr) return false;
    // A failed read leaves in the reports what it left, and that is what the accessors see.
    const bool ok = sd->read();
    publishReports();
    return ok;
}

void wink(JNIEnv* env) {
    // The pauses are kept without a device object too, so wink takes the same second in every
    // state and a caller's timing never depends on whether init ran. The lock is not held
    // through them, so other threads' reads and commands go on meanwhile.
    writeConfig(env, kWinkFirstSelector, 0.0f);
    seam::Sleep(kWinkPauseMs);
    writeConfig(env, kWinkSecondSelector, 0.0f);
    seam::Sleep(kWinkPauseMs);
}

void forget() {
    const IoGuard guard(ioLock);
    delete sd;
    sd = nullptr;
    publishReports();
}

}  // namespace device_instance
