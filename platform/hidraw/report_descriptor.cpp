// SPDX-License-Identifier: Apache-2.0
#include "report_descriptor.h"

namespace hidraw {
namespace {

// Item prefixes: bits 0-1 the data size (3 means 4 bytes), bits 2-3 the type, bits 4-7 the tag.
constexpr std::uint8_t kLongItemPrefix = 0xFE;
constexpr unsigned kTypeMain = 0;
constexpr unsigned kTypeGlobal = 1;
constexpr unsigned kTypeLocal = 2;

constexpr unsigned kMainInput = 0x8;
constexpr unsigned kMainOutput = 0x9;
constexpr unsigned kMainCollection = 0xA;
constexpr unsigned kMainFeature = 0xB;
constexpr unsigned kMainEndCollection = 0xC;

constexpr unsigned kGlobalUsagePage = 0x0;
constexpr unsigned kGlobalReportSize = 0x7;
constexpr unsigned kGlobalReportId = 0x8;
constexpr unsigned kGlobalReportCount = 0x9;
constexpr unsigned kGlobalPush = 0xA;
constexpr unsigned kGlobalPop = 0xB;

constexpr unsigned kLocalUsage = 0x0;

enum Kind { kInput, kOutput, kFeature, kKindCount };
constexpr int kReportIdCount = 256;  // 0 stands for "no report ID"

// Bits per report stop growing here; far beyond what a 16-bit length can announce, and small
// enough that adding two of them cannot overflow.
constexpr std::uint64_t kBitCap = std::uint64_t{1} << 32;
constexpr std::uint64_t kMaxLength = 0xFFFF;

struct GlobalState {
    std::uint32_t usagePage = 0;
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint32_t reportId = 0;
};

struct LocalState {
    bool hasUsage = false;
    std::uint32_t usage = 0;
    std::size_t usageSize = 0;  // 4: the usage carries its own page in the high half
};

std::uint64_t saturatingAdd(std::uint64_t total, std::uint64_t more) {
    return more >= kBitCap - total ? kBitCap : total + more;
}

// The length one kind of report gets: the longest over the report IDs, in whole bytes, plus
// the report ID byte; 0 when no report of that kind has any bits.
std::uint16_t lengthOf(const std::uint64_t (&bitsById)[kReportIdCount], bool& clamped) {
    std::uint64_t longest = 0;
    for (std::uint64_t bits : bitsById)
        if (bits > longest) longest = bits;
    if (longest == 0) return 0;
    const std::uint64_t bytes = (longest + 7) / 8 + 1;
    if (bytes > kMaxLength) {
        clamped = true;
        return static_cast<std::uint16_t>(kMaxLength);
    }
    return static_cast<std::uint16_t>(bytes);
}

}  // namespace

const char* describe(DescriptorError error) {
    switch (error) {
    case DescriptorError::None: return "no error";
    case DescriptorError::Empty: return "empty descriptor";
    case DescriptorError::Truncated: return "an item runs past the end of the descriptor";
    case DescriptorError::PushTooDeep: return "Push nested too deep";
    case DescriptorError::PopWithoutPush: return "Pop without Push";
    case DescriptorError::EndWithoutCollection: return "End Collection without Collection";
    case DescriptorError::UnclosedCollection: return "collection not closed at the end";
    case DescriptorError::InvalidReportId: return "Report ID 0 or above 255";
    case DescriptorError::NoCollection: return "no top-level collection";
    }
    return "unknown error";
}

DescriptorError parseReportDescriptor(const std::uint8_t* bytes, std::size_t size, ReportCaps& caps) {
    if (bytes == nullptr || size == 0) return DescriptorError::Empty;

    std::uint64_t bits[kKindCount][kReportIdCount] = {};
    GlobalState global;
    GlobalState pushed[kMaxPushDepth];
    int pushDepth = 0;
    LocalState local;
    std::size_t collectionDepth = 0;
    bool haveTopLevel = false;
    ReportCaps found;

    // Every pass consumes at least one byte, and every length is checked against what is left.
    std::size_t pos = 0;
    while (pos < size) {
        const std::uint8_t prefix = bytes[pos];
        const std::size_t left = size - pos - 1;  // bytes after the prefix
        if (prefix == kLongItemPrefix) {
            // Long items carry no meaning for report lengths; step over their data.
            if (left < 2) return DescriptorError::Truncated;
            const std::size_t dataSize = bytes[pos + 1];
            if (left - 2 < dataSize) return DescriptorError::Truncated;
            pos += 3 + dataSize;
            continue;
        }

        const std::size_t dataSize = (prefix & 3u) == 3u ? 4 : (prefix & 3u);
        if (left < dataSize) return DescriptorError::Truncated;
        std::uint32_t data = 0;
        for (std::size_t i = 0; i < dataSize; ++i) data |= static_cast<std::uint32_t>(bytes[pos + 1 + i]) << (8 * i);
        pos += 1 + dataSize;

        const unsigned type = (prefix >> 2) & 3u;
        const unsigned tag = prefix >> 4;
        if (type == kTypeMain) {
            int kind = kKindCount;
            if (tag == kMainInput) kind = kInput;
            if (tag == kMainOutput) kind = kOutput;
            if (tag == kMainFeature) kind = kFeature;
            if (kind != kKindCount) {
                // Both factors are at most 32 bits, so the product fits 64 bits exactly.
                const std::uint64_t itemBits = std::uint64_t{global.reportSize} * global.reportCount;
                std::uint64_t& total = bits[kind][global.reportId];
                total = saturatingAdd(total, itemBits < kBitCap ? itemBits : kBitCap);
            } else if (tag == kMainCollection) {
                if (collectionDepth == 0 && !haveTopLevel) {
                    haveTopLevel = true;
                    if (local.hasUsage && local.usageSize == 4) {
                        found.usagePage = static_cast<std::uint16_t>(local.usage >> 16);
                        found.usage = static_cast<std::uint16_t>(local.usage & 0xFFFFu);
                    } else {
                        found.usagePage = static_cast<std::uint16_t>(global.usagePage & 0xFFFFu);
                        found.usage = static_cast<std::uint16_t>(local.usage & 0xFFFFu);
                    }
                }
                ++collectionDepth;
            } else if (tag == kMainEndCollection) {
                if (collectionDepth == 0) return DescriptorError::EndWithoutCollection;
                --collectionDepth;
            }
            // Every main item ends the local state it used.
            local = LocalState{};
        } else if (type == kTypeGlobal) {
            switch (tag) {
            case kGlobalUsagePage: global.usagePage = data; break;
            case kGlobalReportSize: global.reportSize = data; break;
            case kGlobalReportCount: global.reportCount = data; break;
            case kGlobalReportId:
                if (data == 0 || data >= kReportIdCount) return DescriptorError::InvalidReportId;
                global.reportId = data;
                break;
            case kGlobalPush:
                if (pushDepth == kMaxPushDepth) return DescriptorError::PushTooDeep;
                pushed[pushDepth++] = global;
                break;
            case kGlobalPop:
                if (pushDepth == 0) return DescriptorError::PopWithoutPush;
                global = pushed[--pushDepth];
                break;
            default: break;  // logical and physical ranges, units: no bearing on lengths
            }
        } else if (type == kTypeLocal) {
            // The first usage names the collection that follows.
            if (tag == kLocalUsage && !local.hasUsage) {
                local.hasUsage = true;
                local.usage = data;
                local.usageSize = dataSize;
            }
        }
        // Reserved item types are stepped over like unknown tags.
    }

    if (collectionDepth != 0) return DescriptorError::UnclosedCollection;
    if (!haveTopLevel) return DescriptorError::NoCollection;

    found.inputLength = lengthOf(bits[kInput], found.clamped);
    found.outputLength = lengthOf(bits[kOutput], found.clamped);
    found.featureLength = lengthOf(bits[kFeature], found.clamped);
    caps = found;
    return DescriptorError::None;
}

}  // namespace hidraw
