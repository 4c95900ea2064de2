// SPDX-License-Identifier: Apache-2.0
// Fuzzes what a device controls around the value reports and commands: the report lengths it
// announces, the bytes it answers, and the positions and values a Java caller passes. Every result
// is checked against an independent model of the two reports, so a wrong value is a finding too,
// not only a crash.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device_instance.h"
#include "fuzz_support.h"
#include "pelm_device.h"
#include "sim_platform.h"
#include "sys_PelmDevice.h"

namespace {

using fuzz_support::check;

// The Java entry points are called as plain C functions with no JVM running, so the ones used here
// must work without touching env or cls.
JNIEnv* const env = nullptr;
const jclass cls = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library prints on every call; the fuzzer needs none of it.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::Input in(data, size);
    sim::Device device;
    device.path = "dev/pelm";
    device.inputReportLength = in.u16();
    device.outputReportLength = in.u16();
    const std::uint16_t length = device.inputReportLength;
    // A report's length counts its leading ID byte, so length 65 leaves 64 payload bytes. Zero is
    // handled apart because 0 - 1u would wrap to a huge size.
    const std::size_t payloadLength = length == 0 ? 0 : length - 1u;
    const std::vector<std::uint8_t> first = in.bytes(payloadLength);
    const std::vector<std::uint8_t> second = in.bytes(payloadLength);

    // The fuzzer runs many inputs in one process, so the state left by the previous one is dropped
    // before a new device is plugged in.
    device_instance::forget();
    sim::reset();
    const std::size_t id = sim::plug(device);
    sim::setInputReport(id, 0x10, first);
    sim::setInputReport(id, 0x12, second);
    check(Java_sys_PelmDevice_init(env, cls) == JNI_TRUE);
    // A zero input length is the one case where reading must fail; init succeeds even then.
    check(Java_sys_PelmDevice_readValues(env, cls) == (length > 0 ? JNI_TRUE : JNI_FALSE));

    fuzz_support::ReportsModel model;
    // Both reports lie back to back, each starting with its ID: with length 3 the buffer is 10 a b
    // 12 c d, and the second report starts at index length.
    model.buffer.assign(2u * length, 0);
    if (length > 0) {
        model.buffer[0] = 0x10;
        std::copy(first.begin(), first.end(), model.buffer.begin() + 1);
        model.buffer[length] = 0x12;
        std::copy(second.begin(), second.end(), model.buffer.begin() + length + 1);
    }

    const jint selector = static_cast<jint>(in.u32());
    const std::uint32_t valueBits = in.u32();
    // Copying the bits lets any pattern become a float, NaNs and infinities included.
    float value;
    std::memcpy(&value, &valueBits, sizeof(value));
    // Forgets the calls made by init and readValues, so the writes counted below come from this
    // command alone.
    sim::clearCalls();
    const jboolean written = Java_sys_PelmDevice_write_1config(env, cls, selector, value);
    const std::vector<sim::Call> writes = sim::callsOf(sim::Op::WriteFile);
    if (device.outputReportLength == 0) {
        check(written == JNI_FALSE && writes.empty());
    } else {
        check(written == JNI_TRUE && writes.size() == 1 && writes[0].bytes.size() == device.outputReportLength);
        // The selector is cut to its low byte and the float's bits go out high byte first:
        // selector 0x1234 with 1.0f gives 53 34 3F 80 00 00.
        const std::uint8_t command[6] = {0x53,
                                         static_cast<std::uint8_t>(selector),
                                         static_cast<std::uint8_t>(valueBits >> 24),
                                         static_cast<std::uint8_t>(valueBits >> 16),
                                         static_cast<std::uint8_t>(valueBits >> 8),
                                         static_cast<std::uint8_t>(valueBits)};
        // Long enough for the tail of the longest report, 65535 bytes, and static so it is built
        // only once.
        static const std::vector<std::uint8_t> zeros(0x10000, 0);
        const std::vector<std::uint8_t>& sent = writes[0].bytes;
        // A report shorter than six bytes carries just the start of the command; a longer one must
        // be zero after it.
        const std::size_t head = sent.size() < 6 ? sent.size() : 6;
        check(std::memcmp(sent.data(), command, head) == 0);
        check(std::memcmp(sent.data() + head, zeros.data(), sent.size() - head) == 0);
    }

    while (in.left() > 0) {
        // Positions cover the whole signed range, so negative and far too large ones are tried
        // too.
        const std::int32_t p = static_cast<std::int32_t>(in.u32());
        const std::int32_t unused = static_cast<std::int32_t>(in.byte());
        model.checkAt(p, 0, Java_sys_PelmDevice_getValueChar__I(env, cls, p),
                      Java_sys_PelmDevice_getValueUInt__I(env, cls, p),
                      Java_sys_PelmDevice_getValueFloat__I(env, cls, p),
                      Java_sys_PelmDevice_getValueInt__I(env, cls, p));
        // The two-argument forms read from the second report, hence base length. The model never
        // sees the extra argument, so a result that depended on it would fail the check.
        model.checkAt(p, length, Java_sys_PelmDevice_getValueChar__II(env, cls, p, unused),
                      Java_sys_PelmDevice_getValueUInt__II(env, cls, p, unused),
                      Java_sys_PelmDevice_getValueFloat__II(env, cls, p, unused),
                      Java_sys_PelmDevice_getValueInt__II(env, cls, p, unused));
    }
    return 0;
}
