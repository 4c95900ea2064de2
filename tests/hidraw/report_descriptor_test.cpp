// SPDX-License-Identifier: Apache-2.0
// The report descriptor parser: lengths as the Windows HID parser counts them, on descriptors
// shaped like real devices', and the faults a device could send.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "descriptor_cases.h"
#include "report_descriptor.h"

using hidraw::DescriptorError;
using hidraw::parseReportDescriptor;
using hidraw::ReportCaps;
using Bytes = std::vector<std::uint8_t>;

using namespace descriptor_cases;

namespace descriptor_cases {
// Found by argument-dependent lookup, so it has to sit in the namespace of its case type.
// GoogleTest then names the case in a failure instead of dumping the struct's bytes.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
}  // namespace descriptor_cases

namespace {

class Lengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(Lengths, AsTheWindowsParserCounts) {
    const LengthCase& c = GetParam();
    ReportCaps caps;
    // A fatal assertion: after a failed parse the caps say nothing, and the six comparisons below
    // would only add noise.
    ASSERT_EQ(parseReportDescriptor(c.descriptor.data(), c.descriptor.size(), caps), DescriptorError::None);
    EXPECT_EQ(caps.usagePage, c.usagePage);
    EXPECT_EQ(caps.usage, c.usage);
    EXPECT_EQ(caps.inputLength, c.input);
    EXPECT_EQ(caps.outputLength, c.output);
    EXPECT_EQ(caps.featureLength, c.feature);
    EXPECT_EQ(caps.clamped, c.clamped);
}

// The case's name becomes the test's suffix, so names must be unique within the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Descriptors, Lengths, ::testing::ValuesIn(lengthCases()),
                         [](const ::testing::TestParamInfo<LengthCase>& c) { return std::string(c.param.name); });

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, FailClearlyAndLeaveCapsAlone) {
    const FaultCase& c = GetParam();
    ReportCaps caps;
    // Values that a parser clearing or half filling caps would not leave behind. Zeros here would
    // hide a parser that resets its output before it fails.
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
    // The limit itself must still be accepted; this pins the boundary from the allowed side.
    const Bytes descriptor = pushes(hidraw::kMaxPushDepth);
    ReportCaps caps;
    EXPECT_EQ(parseReportDescriptor(descriptor.data(), descriptor.size(), caps), DescriptorError::None);
}

TEST(ReportDescriptor, EveryCutOfTheDeviceDescriptorFails) {
    // Whatever length a transfer delivers, a partial descriptor never passes as a whole one.
    for (std::size_t size = 0; size < kPelm.size(); ++size) {
        // Sizes run from 0 to one byte short of the whole, each with fresh caps, so no run sees
        // what an earlier one left.
        ReportCaps caps;
        EXPECT_NE(parseReportDescriptor(kPelm.data(), size, caps), DescriptorError::None) << "cut at " << size;
    }
}

TEST(ReportDescriptor, NullBytesAreEmpty) {
    ReportCaps caps;
    // The size is deliberately not 0: the pointer must be checked by itself, or ten bytes would be
    // read through null.
    EXPECT_EQ(parseReportDescriptor(nullptr, 10, caps), DescriptorError::Empty);
}

}  // namespace
