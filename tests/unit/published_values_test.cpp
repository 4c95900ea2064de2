// SPDX-License-Identifier: Apache-2.0
// The store the accessors read: what is published is read back by position, report and width,
// and a reader never sees a mix of two publications.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "published_values.h"
#include "published_values_stress.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Both reports of `length` bytes, byte i holding 0x40 + i, so every value tells where it was read.
Bytes counting(std::int32_t length) {
    Bytes reports(2 * static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < reports.size(); ++i) reports[i] = static_cast<std::uint8_t>(0x40 + i);
    return reports;
}

class PublishedValuesTest : public ::testing::Test {
protected:
    std::unique_ptr<PublishedValues> store_ = std::make_unique<PublishedValues>();
};

struct ReadCase {
    std::int64_t p;
    bool secondReport;
    std::int64_t width;
    std::int64_t bits;
};

TEST_F(PublishedValuesTest, ReadsBackByPositionReportAndWidth) {
    const Bytes reports = counting(7);  // 14 bytes: the last word holds two
    store_->publish(reports.data(), 7);
    const ReadCase cases[] = {
        {-1, false, 1, 0x40},                                                            // the first report's ID byte
        {0, false, 1, 0x41},       {0, false, 2, 0x4241},    {0, false, 4, 0x44434241},  // across the first two words
        {2, false, 4, 0x46454443},                                                       // word-aligned
        {5, false, 4, 0x49484746},                      // into the second report: positions run on
        {-1, true, 1, 0x47},                            // the second report's ID byte
        {0, true, 4, 0x4B4A4948},  {5, true, 1, 0x4D},  // the last byte, in the half-filled last word
        {4, true, 2, 0x4D4C},      {2, true, 4, 0x4D4C4B4A}, {-2, false, 1, kNoValue},  // before the reports
        {-2, true, 1, 0x46},     // the second report's -2 is the first one's 5
        {6, true, 1, kNoValue},  // past the reports
        {4, true, 4, kNoValue},  // partly past them
        {13, false, 1, kNoValue},  {12, false, 1, 0x4D},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(store_->bits(c.p, c.secondReport, c.width), c.bits)
            << "p " << c.p << (c.secondReport ? " of the second report" : "") << ", width " << c.width;
}

TEST_F(PublishedValuesTest, EveryValueOfTheReportsIsTheirBytesLittleEndian) {
    const std::int32_t length = 64;
    const Bytes reports = counting(length);
    store_->publish(reports.data(), length);
    for (std::int64_t width : {1, 2, 4}) {
        for (std::int64_t offset = 0; offset + width <= 2 * std::int64_t{length}; ++offset) {
            std::int64_t expected = 0;
            for (std::int64_t i = width - 1; i >= 0; --i)
                expected = expected << 8 | reports[static_cast<std::size_t>(offset + i)];
            EXPECT_EQ(store_->bits(offset - 1, false, width), expected) << "offset " << offset << ", width " << width;
            if (offset >= length) {
                EXPECT_EQ(store_->bits(offset - 1 - length, true, width), expected) << "offset " << offset;
            }
        }
        EXPECT_EQ(store_->bits(2 * std::int64_t{length} - width, false, width), kNoValue)
            << "width " << width << " at the end";
    }
}

TEST_F(PublishedValuesTest, NothingIsPublishedUntilTheFirstPublication) {
    for (std::int64_t p : {-1, 0, 1, 100})
        for (std::int64_t width : {1, 2, 4}) EXPECT_EQ(store_->bits(p, false, width), kNoValue) << p;
}

TEST_F(PublishedValuesTest, EachPublicationReplacesTheLastOne) {
    const Bytes first = counting(8);
    store_->publish(first.data(), 8);
    ASSERT_EQ(store_->bits(10, false, 1), 0x4B);

    // The same length with other bytes is a change too.
    Bytes changed = first;
    changed[11] = 0x99;
    store_->publish(changed.data(), 8);
    EXPECT_EQ(store_->bits(10, false, 1), 0x99);

    // Shorter reports: what lay past them is gone, and the second report starts earlier.
    const Bytes shorter = {0x10, 0xA1, 0x12, 0xB1};
    store_->publish(shorter.data(), 2);
    EXPECT_EQ(store_->bits(10, false, 1), kNoValue);
    EXPECT_EQ(store_->bits(0, false, 1), 0xA1);
    EXPECT_EQ(store_->bits(0, true, 1), 0xB1);
    EXPECT_EQ(store_->bits(0, false, 4), kNoValue);

    // No reports at all (no device object).
    store_->publish(nullptr, 8);
    EXPECT_EQ(store_->bits(-1, false, 1), kNoValue);

    // And back: the bytes of the second publication are not what comes back.
    store_->publish(first.data(), 8);
    EXPECT_EQ(store_->bits(10, false, 1), 0x4B);
}

TEST_F(PublishedValuesTest, ReadersNeverSeeTwoPublicationsMixed) {
    EXPECT_EQ(tornReadsUnderPublisher(*store_, 100000, 3), "");
}

}  // namespace
