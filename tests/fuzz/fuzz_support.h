// SPDX-License-Identifier: Apache-2.0
// What the fuzz targets share: a reader of the fuzzer's bytes, the check that stops a run, and a
// model of the two value reports that every accessor's result is compared with.
#ifndef IOPELM_TESTS_FUZZ_FUZZ_SUPPORT_H
#define IOPELM_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace fuzz_support {

// The fuzzer's bytes, taken from the front; past the end every read gives zeros.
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

// A failed check is a finding: the trap makes libFuzzer keep the input. `what` goes to standard
// error first, so that the finding says which check it was.
inline void check(bool ok, const char* what = nullptr) {
    if (ok) return;
    if (what != nullptr) std::fprintf(stderr, "fuzz check failed: %s\n", what);
    __builtin_trap();
}

inline std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// The two reports as the device sent them, back to back, and what each accessor must read.
struct ReportsModel {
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
        check(ch == (inside(first, 1) ? static_cast<std::int8_t>(le(first, 1)) : 0), "getValueChar");
        check(word == (inside(first, 2) ? static_cast<jint>(le(first, 2)) : 0), "getValueUInt");
        check(bitsOf(single) == (inside(first, 4) ? le(first, 4) : bitsOf(0.0f)), "getValueFloat");
        check(integer == (inside(first, 4) ? truncated(le(first, 4)) : 0), "getValueInt");
    }
};

}  // namespace fuzz_support

#endif  // IOPELM_TESTS_FUZZ_FUZZ_SUPPORT_H
