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
#include "pelm_device.h"
#include "sim_platform.h"
#include "sys_PelmDevice.h"

namespace {

JNIEnv* const env = nullptr;
const jclass cls = nullptr;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t left() const { return size_; }
    std::uint8_t byte() { return take(1) ? data_[-1] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(u16()) | static_cast<std::uint32_t>(u16()) << 16; }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        const std::size_t n = count < size_ ? count : size_;
        std::vector<std::uint8_t> taken(data_, data_ + n);
        take(n);
        return taken;
    }

private:
    bool take(std::size_t n) {
        if (n > size_) return false;
        data_ += n;
        size_ -= n;
        return true;
    }
    const std::uint8_t* data_;
    std::size_t size_;
};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The two reports as the device sent them, back to back, and what each accessor must read.
struct Model {
    std::vector<std::uint8_t> buffer;

    bool inside(std::int64_t firstByte, int width) const {
        return firstByte >= 0 && firstByte + width <= static_cast<std::int64_t>(buffer.size());
    }
    std::uint32_t le(std::int64_t firstByte, int width) const {
        std::uint32_t value = 0;
        for (int i = width - 1; i >= 0; --i) value = value << 8 | buffer[static_cast<std::size_t>(firstByte + i)];
        return value;
    }
    static std::int32_t truncated(std::uint32_t bits) {
        float f;
        std::memcpy(&f, &bits, sizeof(f));
        const double d = f;
        if (!(d >= -2147483648.0 && d < 2147483648.0)) return INT32_MIN;
        return static_cast<std::int32_t>(d);
    }
    // Checks the four accessors of one report at position p (shift is 0 or L).
    void checkAt(std::int32_t p, std::int64_t shift, jint ch, jint word, jfloat single, jint integer) const {
        const std::int64_t first = 1 + static_cast<std::int64_t>(p) + shift;
        check(ch == (inside(first, 1) ? static_cast<std::int8_t>(le(first, 1)) : 0));
        check(word == (inside(first, 2) ? static_cast<jint>(le(first, 2)) : 0));
        check(bitsOf(single) == (inside(first, 4) ? le(first, 4) : bitsOf(0.0f)));
        check(integer == (inside(first, 4) ? truncated(le(first, 4)) : 0));
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The library prints on every call; the fuzzer needs none of it.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    sim::Device device;
    device.path = "dev/pelm";
    device.inputReportLength = in.u16();
    device.outputReportLength = in.u16();
    const std::uint16_t length = device.inputReportLength;
    const std::size_t payloadLength = length == 0 ? 0 : length - 1u;
    const std::vector<std::uint8_t> first = in.bytes(payloadLength);
    const std::vector<std::uint8_t> second = in.bytes(payloadLength);

    device_instance::forget();
    sim::reset();
    const std::size_t id = sim::plug(device);
    sim::setInputReport(id, 0x10, first);
    sim::setInputReport(id, 0x12, second);
    check(Java_sys_PelmDevice_init(env, cls) == JNI_TRUE);
    check(Java_sys_PelmDevice_readValues(env, cls) == (length > 0 ? JNI_TRUE : JNI_FALSE));

    Model model;
    model.buffer.assign(2u * length, 0);
    if (length > 0) {
        model.buffer[0] = 0x10;
        std::copy(first.begin(), first.end(), model.buffer.begin() + 1);
        model.buffer[length] = 0x12;
        std::copy(second.begin(), second.end(), model.buffer.begin() + length + 1);
    }

    const jint selector = static_cast<jint>(in.u32());
    const std::uint32_t valueBits = in.u32();
    float value;
    std::memcpy(&value, &valueBits, sizeof(value));
    sim::clearCalls();
    const jboolean written = Java_sys_PelmDevice_write_1config(env, cls, selector, value);
    const std::vector<sim::Call> writes = sim::callsOf(sim::Op::WriteFile);
    if (device.outputReportLength == 0) {
        check(written == JNI_FALSE && writes.empty());
    } else {
        check(written == JNI_TRUE && writes.size() == 1 && writes[0].bytes.size() == device.outputReportLength);
        const std::uint8_t command[6] = {0x53, static_cast<std::uint8_t>(selector), static_cast<std::uint8_t>(valueBits >> 24),
                                         static_cast<std::uint8_t>(valueBits >> 16), static_cast<std::uint8_t>(valueBits >> 8),
                                         static_cast<std::uint8_t>(valueBits)};
        static const std::vector<std::uint8_t> zeros(0x10000, 0);
        const std::vector<std::uint8_t>& sent = writes[0].bytes;
        const std::size_t head = sent.size() < 6 ? sent.size() : 6;
        check(std::memcmp(sent.data(), command, head) == 0);
        check(std::memcmp(sent.data() + head, zeros.data(), sent.size() - head) == 0);
    }

    while (in.left() > 0) {
        const std::int32_t p = static_cast<std::int32_t>(in.u32());
        const std::int32_t unused = static_cast<std::int32_t>(in.byte());
        model.checkAt(p, 0, Java_sys_PelmDevice_getValueChar__I(env, cls, p), Java_sys_PelmDevice_getValueUInt__I(env, cls, p),
                      Java_sys_PelmDevice_getValueFloat__I(env, cls, p), Java_sys_PelmDevice_getValueInt__I(env, cls, p));
        model.checkAt(p, length, Java_sys_PelmDevice_getValueChar__II(env, cls, p, unused),
                      Java_sys_PelmDevice_getValueUInt__II(env, cls, p, unused),
                      Java_sys_PelmDevice_getValueFloat__II(env, cls, p, unused),
                      Java_sys_PelmDevice_getValueInt__II(env, cls, p, unused));
    }
    return 0;
}
