// SPDX-License-Identifier: Apache-2.0
// A report descriptor that the fuzzer's bytes build item by item, with the report lengths and the
// top-level usage a parser must find in it. They come from the items the generator chose, never
// from the parser under test, so that a fault in the parser's counting shows as a difference.
#ifndef IOPELM_TESTS_FUZZ_DESCRIPTOR_GENERATOR_H
#define IOPELM_TESTS_FUZZ_DESCRIPTOR_GENERATOR_H

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "report_descriptor.h"

namespace descriptor_generator {

// What the descriptor's items add up to, as report_descriptor.h defines it.
struct Expected {
    std::uint16_t usagePage = 0, usage = 0;
    std::uint16_t input = 0, output = 0, feature = 0;
    bool clamped = false;
};

struct Generated {
    std::vector<std::uint8_t> bytes;
    Expected expected;
};

class Generator {
public:
    // At most `items` items from the input, then whatever closes the collections left open
    // (and one collection, when none was made).
    Generated run(fuzz_support::Input& in, int items) {
        for (int i = 0; i < items && in.left() > 0; ++i) step(in);
        if (!haveTopLevel_) collection(0);
        while (depth_ > 0) endCollection();
        Generated done;
        done.bytes = bytes_;
        done.expected = expected_;
        done.expected.input = lengthOf(bits_[0], done.expected.clamped);
        done.expected.output = lengthOf(bits_[1], done.expected.clamped);
        done.expected.feature = lengthOf(bits_[2], done.expected.clamped);
        return done;
    }

private:
    struct Globals {
        std::uint32_t usagePage = 0, size = 0, count = 0, id = 0;
    };

    void step(fuzz_support::Input& in) {
        const std::uint8_t what = in.byte();
        switch (what % 16) {
        case 0: globals_.size = global(0x7, value(in), in); break;
        case 1: globals_.count = global(0x9, value(in), in); break;
        case 2: globals_.id = global(0x8, 1 + in.byte() % 255, in); break;
        case 3: globals_.usagePage = global(0x0, (what & 0x10) != 0 ? in.u32() : in.u16(), in); break;
        case 4:
            if (stack_.size() == hidraw::kMaxPushDepth) break;
            emit(0xA4, 0, 0);
            stack_.push_back(globals_);
            break;
        case 5:
            if (stack_.empty()) break;
            emit(0xB4, 0, 0);
            globals_ = stack_.back();
            stack_.pop_back();
            break;
        case 6: {
            // Usage: with 4 bytes it carries its own page. Only the first since the last main
            // item names a collection.
            const bool extended = (what & 0x10) != 0;
            const std::uint32_t usage = extended ? in.u32() : in.u16();
            const unsigned size = extended ? 4 : sizeFor(usage, in);
            emit(0x08, usage, size);
            if (!hasUsage_) {
                hasUsage_ = true;
                usage_ = usage;
                usageExtended_ = size == 4;
            }
            break;
        }
        case 7:
        case 8:
        case 9: {
            const int kind = what % 16 - 7;
            const std::uint8_t tags[] = {0x80, 0x90, 0xB0};
            emit(tags[kind], in.byte(), 1 + (what >> 7));
            bits_[kind][globals_.id] += static_cast<unsigned __int128>(globals_.size) * globals_.count;
            hasUsage_ = false;
            break;
        }
        case 10: collection(in.byte()); break;
        case 11:
            if (depth_ > 0) endCollection();
            break;
        case 12: {
            // Logical and physical ranges, unit exponent, unit and the reserved tags: globals that
            // count for nothing.
            const std::uint8_t tags[] = {0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0xC, 0xD, 0xE, 0xF};
            const std::uint32_t data = in.u32();
            emit(static_cast<std::uint8_t>(tags[in.byte() % sizeof(tags)] << 4 | 0x04), data, sizeFor(data, in));
            break;
        }
        case 13: {
            // Usage Minimum and Maximum, designators, strings, delimiters: locals, but not a Usage.
            const std::uint16_t data = in.u16();
            emit(static_cast<std::uint8_t>((1 + in.byte() % 15) << 4 | 0x08), data, sizeFor(data, in));
            break;
        }
        case 14: {
            // A long item, whatever its data says.
            const std::uint8_t length = in.byte() % 8;
            bytes_.push_back(0xFE);
            bytes_.push_back(length);
            bytes_.push_back(in.byte());
            for (std::uint8_t i = 0; i < length; ++i) bytes_.push_back(in.byte());
            break;
        }
        default: {
            // A main item of a tag with no meaning ends the local state too; a reserved type means
            // nothing (but 0xFE, which begins a long item).
            if ((what & 0x10) != 0) {
                const std::uint8_t tags[] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0xD0, 0xE0, 0xF0};
                emit(tags[in.byte() % sizeof(tags)], in.byte(), 1);
                hasUsage_ = false;
            } else {
                const std::uint8_t prefix = static_cast<std::uint8_t>(0x0C | (in.byte() & 0xF0));
                emit(prefix, in.byte(), prefix == 0xFC ? 1 : 2);
            }
            break;
        }
        }
    }

    // Report Size or Count: most often small, sometimes up to 32 bits, to reach the clamp.
    static std::uint32_t value(fuzz_support::Input& in) {
        const std::uint8_t choice = in.byte();
        switch (choice % 8) {
        case 5: return in.byte();
        case 6: return in.u16();
        case 7: return in.u32();
        default: return choice >> 3;
        }
    }

    // The fewest data bytes that hold value, or more when the input says so.
    static unsigned sizeFor(std::uint32_t value, fuzz_support::Input& in) {
        unsigned size = value == 0 ? 0 : value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
        const std::uint8_t wider = in.byte() % 4;
        for (std::uint8_t i = 0; i < wider && size < 4; ++i) size = size == 2 ? 4 : size + 1;
        return size;
    }

    std::uint32_t global(unsigned tag, std::uint32_t value, fuzz_support::Input& in) {
        emit(static_cast<std::uint8_t>(tag << 4 | 0x04), value, sizeFor(value, in));
        return value;
    }

    void collection(std::uint8_t type) {
        if (depth_ == 0 && !haveTopLevel_) {
            haveTopLevel_ = true;
            if (hasUsage_ && usageExtended_) {
                expected_.usagePage = static_cast<std::uint16_t>(usage_ >> 16);
            } else {
                expected_.usagePage = static_cast<std::uint16_t>(globals_.usagePage);
            }
            expected_.usage = hasUsage_ ? static_cast<std::uint16_t>(usage_) : 0;
        }
        emit(0xA0, type, 1);
        ++depth_;
        hasUsage_ = false;
    }

    void endCollection() {
        emit(0xC0, 0, 0);
        --depth_;
        hasUsage_ = false;
    }

    // An item of prefix's tag and type with `size` bytes of value, little-endian.
    void emit(std::uint8_t prefix, std::uint32_t value, unsigned size) {
        bytes_.push_back(static_cast<std::uint8_t>((prefix & 0xFC) | (size == 4 ? 3 : size)));
        for (unsigned i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    // The longest report over the IDs in whole bytes, with the ID byte; 0 with no bits at all.
    static std::uint16_t lengthOf(const unsigned __int128 (&bits)[256], bool& clamped) {
        unsigned __int128 longest = 0;
        for (const unsigned __int128 b : bits)
            if (b > longest) longest = b;
        if (longest == 0) return 0;
        const unsigned __int128 bytes = (longest + 7) / 8 + 1;
        if (bytes > 0xFFFF) {
            clamped = true;
            return 0xFFFF;
        }
        return static_cast<std::uint16_t>(bytes);
    }

    std::vector<std::uint8_t> bytes_;
    Expected expected_;
    Globals globals_;
    std::vector<Globals> stack_;
    unsigned __int128 bits_[3][256] = {};
    bool hasUsage_ = false, usageExtended_ = false, haveTopLevel_ = false;
    std::uint32_t usage_ = 0;
    int depth_ = 0;
};

inline Generated generate(fuzz_support::Input& in, int items) { return Generator().run(in, items); }

}  // namespace descriptor_generator

#endif  // IOPELM_TESTS_FUZZ_DESCRIPTOR_GENERATOR_H
