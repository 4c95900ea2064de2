// The report descriptor parser: lengths as the Windows HID parser counts them, on descriptors
// shaped like real devices', and the faults a device could send.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "report_descriptor.h"

using hidraw::DescriptorError;
using hidraw::parseReportDescriptor;
using hidraw::ReportCaps;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The measurement device: vendor page, input reports 0x10 and 0x12 and output reports 0x52 and
// 0x53, 63 payload bytes each.
const Bytes kPelm = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x85, 0x10, 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02,  // Report ID 0x10, Count 63, Input
    0x85, 0x12, 0x95, 0x3F, 0x09, 0x01, 0x81, 0x02,  // Report ID 0x12, Count 63, Input
    0x85, 0x52, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02,  // Report ID 0x52, Count 63, Output
    0x85, 0x53, 0x95, 0x3F, 0x09, 0x01, 0x91, 0x02,  // Report ID 0x53, Count 63, Output
    0xC0,              // End Collection
};

// A boot keyboard without report IDs: 8 input bytes, 1 output byte of LEDs.
const Bytes kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,                    // Generic Desktop, Keyboard, Application
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,                    // modifiers: 8 x 1 bit
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,                    // reserved byte, constant
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05,
    0x91, 0x02,                                            // LEDs: 5 x 1 bit
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,                    // LED padding: 3 bits
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65,
    0x81, 0x00,                                            // key array: 6 x 8 bits
    0xC0,
};

// A boot mouse: 3 buttons, 5 bits padding, X and Y, inside a physical Pointer collection.
const Bytes kBootMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,                    // Generic Desktop, Mouse, Application
    0x09, 0x01, 0xA1, 0x00,                                // Pointer, Physical
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01,
    0x95, 0x03, 0x75, 0x01, 0x81, 0x02,                    // buttons: 3 bits
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01,                    // padding: 5 bits
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F,
    0x75, 0x08, 0x95, 0x02, 0x81, 0x06,                    // X, Y: 2 x 8 bits
    0xC0, 0xC0,
};

// A composite receiver: a mouse (ID 1, 6 input bytes), consumer keys (ID 2, 2 input bytes), and
// a vendor collection with a feature (ID 3, 7 bytes) and an output report (ID 4, 31 bytes).
const Bytes kComposite = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01,
    0x09, 0x01, 0xA1, 0x00,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x05, 0x15, 0x00, 0x25, 0x01, 0x95, 0x05, 0x75, 0x01, 0x81, 0x02,  // 5 bits
    0x95, 0x01, 0x75, 0x03, 0x81, 0x01,                                                          // 3 bits
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x16, 0x01, 0x80, 0x26, 0xFF, 0x7F, 0x75, 0x10, 0x95, 0x02,
    0x81, 0x06,                                                                                  // 32 bits
    0x09, 0x38, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x01, 0x81, 0x06,                      // 8 bits
    0xC0, 0xC0,
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x02,
    0x19, 0x00, 0x2A, 0x3C, 0x02, 0x15, 0x00, 0x26, 0x3C, 0x02, 0x95, 0x01, 0x75, 0x10, 0x81, 0x00,  // 16 bits
    0xC0,
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,
    0x85, 0x03, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x07, 0xB1, 0x02,  // 7 bytes
    0x85, 0x04, 0x09, 0x01, 0x95, 0x1F, 0x91, 0x02,                                          // 31 bytes
    0xC0,
};

// Report ID 1 appears in two top-level collections: its input items add up across them.
const Bytes kIdAcrossCollections = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08,
    0x95, 0x04, 0x81, 0x02,  // 4 input bytes
    0x95, 0x02, 0x91, 0x02,  // 2 output bytes
    0xC0,
    0x06, 0x00, 0xFF, 0x09, 0x02, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08,
    0x95, 0x03, 0x81, 0x02,  // 3 more input bytes
    0xC0,
};

struct LengthCase {
    const char* name;
    Bytes descriptor;
    std::uint16_t usagePage, usage, input, output, feature;
    bool clamped;
};

// Repeats an item sequence: for descriptors whose point is their size.
Bytes repeated(const Bytes& head, const Bytes& item, int times, const Bytes& tail) {
    Bytes out = head;
    for (int i = 0; i < times; ++i) out.insert(out.end(), item.begin(), item.end());
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

const Bytes kVendorHead = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};

Bytes vendor(const Bytes& body) { return repeated(kVendorHead, body, 1, {0xC0}); }

std::vector<LengthCase> lengthCases() {
    return {
        {"PelmVendorDevice", kPelm, 0xFF00, 0x01, 64, 64, 0, false},
        {"BootKeyboard", kBootKeyboard, 0x01, 0x06, 9, 2, 0, false},
        {"BootMouseUsageIsTopLevelNotPointer", kBootMouse, 0x01, 0x02, 4, 0, 0, false},
        {"CompositeLongestReportPerKind", kComposite, 0x01, 0x02, 7, 32, 8, false},
        {"ReportIdSpreadOverTwoCollections", kIdAcrossCollections, 0xFF00, 0x01, 8, 3, 0, false},
        {"FeatureOnlyWithoutIds", vendor({0x75, 0x08, 0x95, 0x10, 0xB1, 0x02}), 0xFF00, 0x01, 0, 0, 17, false},
        // 9 bits under ID 1 and 1 bit under ID 2: the longer, rounded up to 2 bytes, plus the ID.
        {"BitsRoundUpToBytes",
         vendor({0x75, 0x01, 0x85, 0x01, 0x95, 0x09, 0x81, 0x02, 0x85, 0x02, 0x95, 0x01, 0x81, 0x02}), 0xFF00, 0x01,
         3, 0, 0, false},
        // Items before the first Report ID count as a report of their own.
        {"ItemsBeforeFirstReportId", vendor({0x75, 0x08, 0x95, 0x05, 0x81, 0x02, 0x85, 0x01, 0x95, 0x02, 0x81, 0x02}),
         0xFF00, 0x01, 6, 0, 0, false},
        {"ZeroCountMakesNoReport", vendor({0x75, 0x08, 0x95, 0x00, 0x81, 0x02, 0x91, 0x02}), 0xFF00, 0x01, 0, 0, 0,
         false},
        // A long item's data (here bytes that read as End Collection) is stepped over.
        {"LongItemsSkipped",
         vendor({0xFE, 0x04, 0x20, 0xC0, 0xC0, 0xC0, 0xC0, 0x75, 0x08, 0xFE, 0x00, 0x10, 0x95, 0x02, 0x81, 0x02}),
         0xFF00, 0x01, 3, 0, 0, false},
        // Push saves Report Size; Pop brings 8 back after a 16-bit item: 32 + 8 bits.
        {"PushPopRestoresSize", vendor({0x75, 0x08, 0x95, 0x01, 0xA4, 0x75, 0x10, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x81, 0x02}),
         0xFF00, 0x01, 6, 0, 0, false},
        // Push saves the Report ID too: after Pop the 4 bytes go to ID 1, not to ID 2.
        {"PushPopRestoresReportId",
         vendor({0x75, 0x08, 0x95, 0x04, 0x85, 0x01, 0xA4, 0x85, 0x02, 0x95, 0x01, 0x81, 0x02, 0xB4, 0x81, 0x02}),
         0xFF00, 0x01, 5, 0, 0, false},
        {"ExtendedUsageCarriesItsPage", {0x0B, 0x01, 0x00, 0x0D, 0x00, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0},
         0x0D, 0x01, 2, 0, 0, false},
        {"FirstUsageNamesTheCollection", {0x05, 0x01, 0x09, 0x06, 0x09, 0x02, 0xA1, 0x01, 0xC0}, 0x01, 0x06, 0, 0, 0, false},
        // A reserved item type and an unknown global tag carry nothing that counts.
        {"ReservedAndUnknownItemsIgnored", vendor({0x0D, 0x55, 0xC5, 0x77, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02}), 0xFF00,
         0x01, 2, 0, 0, false},
        // 0xFFFE bytes of payload plus the ID is the longest length that fits.
        {"LongestLengthThatFits", vendor({0x75, 0x08, 0x96, 0xFE, 0xFF, 0x81, 0x02}), 0xFF00, 0x01, 0xFFFF, 0, 0, false},
        {"OneByteMoreClamps", vendor({0x75, 0x08, 0x96, 0xFF, 0xFF, 0x81, 0x02}), 0xFF00, 0x01, 0xFFFF, 0, 0, true},
        // Size and count at their 32-bit maximum, then 8 x 0x40000001 bits: a plain 64-bit sum
        // would wrap to 9 bits.
        {"HugeSizeTimesCountClamps",
         vendor({0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02,
                 0x75, 0x08, 0x97, 0x01, 0x00, 0x00, 0x40, 0x81, 0x02}),
         0xFF00, 0x01, 0xFFFF, 0, 0, true},
        // Many items each well below the limit add up past it.
        {"ManyItemsAddUpAndClamp", repeated(kVendorHead, {0x75, 0xFF, 0x95, 0xFF, 0xB1, 0x02}, 9, {0xC0}), 0xFF00, 0x01,
         0, 0, 0xFFFF, true},
    };
}

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class Lengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(Lengths, AsTheWindowsParserCounts) {
    const LengthCase& c = GetParam();
    ReportCaps caps;
    ASSERT_EQ(parseReportDescriptor(c.descriptor.data(), c.descriptor.size(), caps), DescriptorError::None);
    EXPECT_EQ(caps.usagePage, c.usagePage);
    EXPECT_EQ(caps.usage, c.usage);
    EXPECT_EQ(caps.inputLength, c.input);
    EXPECT_EQ(caps.outputLength, c.output);
    EXPECT_EQ(caps.featureLength, c.feature);
    EXPECT_EQ(caps.clamped, c.clamped);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, Lengths, ::testing::ValuesIn(lengthCases()),
                         [](const ::testing::TestParamInfo<LengthCase>& c) { return std::string(c.param.name); });

struct FaultCase {
    const char* name;
    Bytes descriptor;
    DescriptorError error;
};

Bytes pushes(int depth) {
    Bytes body = repeated({}, {0xA4}, depth, {});
    return vendor(repeated(body, {0xB4}, depth, {}));
}

std::vector<FaultCase> faultCases() {
    Bytes cutInTwoByteItem(kPelm.begin(), kPelm.begin() + 11);  // ends inside Logical Maximum
    Bytes cutAtItemEdge(kPelm.begin(), kPelm.end() - 1);      // End Collection missing
    return {
        {"Empty", {}, DescriptorError::Empty},
        {"CutInsideTwoByteItem", cutInTwoByteItem, DescriptorError::Truncated},
        {"CutInsideFourByteItem", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x77, 0xFF, 0xFF}, DescriptorError::Truncated},
        {"CutInsideLongItemHeader", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0xFE, 0x05}, DescriptorError::Truncated},
        {"LongItemDataPastEnd", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0xFE, 0x05, 0x10, 0x01, 0x02},
         DescriptorError::Truncated},
        {"CutAtItemEdgeLeavesCollectionOpen", cutAtItemEdge, DescriptorError::UnclosedCollection},
        {"EndCollectionFirst", {0xC0}, DescriptorError::EndWithoutCollection},
        {"OneEndCollectionTooMany", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0, 0xC0}, DescriptorError::EndWithoutCollection},
        {"PopWithoutPush", vendor({0xB4}), DescriptorError::PopWithoutPush},
        {"PushOneTooDeep", pushes(hidraw::kMaxPushDepth + 1), DescriptorError::PushTooDeep},
        {"ReportIdZero", vendor({0x85, 0x00}), DescriptorError::InvalidReportId},
        {"ReportIdWithoutData", vendor({0x84}), DescriptorError::InvalidReportId},
        {"ReportIdAbove255", vendor({0x86, 0x00, 0x01}), DescriptorError::InvalidReportId},
        {"MainItemsButNoCollection", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02}, DescriptorError::NoCollection},
        {"AllOnes", {0xFF, 0xFF, 0xFF}, DescriptorError::Truncated},
    };
}

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, FailClearlyAndLeaveCapsAlone) {
    const FaultCase& c = GetParam();
    ReportCaps caps;
    caps.inputLength = 0x1234;
    caps.usagePage = 0x4321;
    EXPECT_EQ(parseReportDescriptor(c.descriptor.data(), c.descriptor.size(), caps), c.error)
        << hidraw::describe(c.error);
    EXPECT_EQ(caps.inputLength, 0x1234);
    EXPECT_EQ(caps.usagePage, 0x4321);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, Faults, ::testing::ValuesIn(faultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& c) { return std::string(c.param.name); });

TEST(ReportDescriptor, PushToTheMaximumDepthAndBackIsFine) {
    const Bytes descriptor = pushes(hidraw::kMaxPushDepth);
    ReportCaps caps;
    EXPECT_EQ(parseReportDescriptor(descriptor.data(), descriptor.size(), caps), DescriptorError::None);
}

TEST(ReportDescriptor, EveryCutOfTheDeviceDescriptorFails) {
    // Whatever length a transfer delivers, a partial descriptor never passes as a whole one.
    for (std::size_t size = 0; size < kPelm.size(); ++size) {
        ReportCaps caps;
        EXPECT_NE(parseReportDescriptor(kPelm.data(), size, caps), DescriptorError::None) << "cut at " << size;
    }
}

TEST(ReportDescriptor, NullBytesAreEmpty) {
    ReportCaps caps;
    EXPECT_EQ(parseReportDescriptor(nullptr, 10, caps), DescriptorError::Empty);
}

}  // namespace
