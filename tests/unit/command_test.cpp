// SPDX-License-Identifier: Apache-2.0
// Command reports: the bytes on the wire, the lengths written and the messages.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pelm_device.h"
#include "sim_fixture.h"

using sim::Op;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Growing appends zero bytes, so a six-byte head becomes a 64-byte report with 58 zeros behind it.
// A length below the head's would cut it instead. The head is taken by value, so the case table
// keeps its own copy.
Bytes padded(Bytes head, std::size_t length) {
    head.resize(length, 0);
    return head;
}

// Copies the bit pattern rather than converting the number, so 0x00000001 becomes the smallest
// subnormal and not 1.0f, and a NaN keeps its payload bits.
float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace

class Commands : public SimTest {
protected:
    // A connected device with the given output length; the discovery output is discarded.
    PelmDevice& connect(std::uint16_t outputLength) {
        // The old object goes first, so that its destructor closes its handles in the simulator
        // that gave them out, before reset clears that state. This lets one test call connect
        // several times.
        pelm_.reset();
        sim::reset();
        device_ = sim::plug(pelm("dev/a", 64, outputLength));
        pelm_ = std::make_unique<PelmDevice>();
        pelm_->connect();
        out.take();
        // From here the call record holds just what the test's own commands do; the opens made by
        // connect are gone from it.
        sim::clearCalls();
        return *pelm_;
    }
    // Built from the call record, in the order of the calls. Failed writes are recorded too, so
    // the size counts attempts and not successes.
    std::vector<Bytes> written() const {
        std::vector<Bytes> reports;
        for (const sim::Call& call : sim::callsOf(Op::WriteFile)) reports.push_back(call.bytes);
        return reports;
    }
    // The simulator's number for the plugged device, needed to unplug it later.
    std::size_t device_ = 0;
    std::unique_ptr<PelmDevice> pelm_;
};

// The calibration flag picks both the method called and the message expected; the first byte of
// head must agree with it, 0x52 for calibration and 0x53 for config.
struct CommandCase {
    const char* name;
    bool calibration;
    std::uint8_t selector;
    float value;
    Bytes head;  // the six command bytes
};

// GoogleTest finds this by argument type and prints the case name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLayout : public Commands, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLayout, SendsIdSelectorAndBigEndianValuePaddedToTheReportLength) {
    const CommandCase& c = GetParam();
    PelmDevice& device = connect(64);
    const bool ok =
        c.calibration ? device.write_calibration(c.selector, c.value) : device.write_config(c.selector, c.value);
    EXPECT_TRUE(ok);
    // Comparing the whole list also proves that one command makes exactly one write.
    EXPECT_EQ(written(), std::vector<Bytes>{padded(c.head, 64)});
    EXPECT_EQ(out.take(), c.calibration ? "write calibration 64 bytes\n" : "write ok 64 bytes\n");
    EXPECT_TRUE(sim::callsOf(Op::WriteFile).at(0).nullExtras) << "synchronous: no overlapped record";
}

// The value bytes are the float's bits, highest byte first: 2.5f is 0x40200000 and goes out as 40
// 20 00 00. Negative zero and the NaN are here because a numeric comparison would miss a lost sign
// bit or changed payload. The last argument supplies test names, which GoogleTest wants unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandLayout,
    ::testing::Values(
        CommandCase{"ConfigZero", false, 12, 0.0f, {0x53, 0x0C, 0x00, 0x00, 0x00, 0x00}},
        CommandCase{"CalibrationOne", true, 1, 1.0f, {0x52, 0x01, 0x3F, 0x80, 0x00, 0x00}},
        CommandCase{"ConfigTwoAndAHalf", false, 5, 2.5f, {0x53, 0x05, 0x40, 0x20, 0x00, 0x00}},
        CommandCase{"NegativeZero", false, 3, -0.0f, {0x53, 0x03, 0x80, 0x00, 0x00, 0x00}},
        CommandCase{"NaNBitsUnchanged", true, 255, fromBits(0x7FC01234u), {0x52, 0xFF, 0x7F, 0xC0, 0x12, 0x34}},
        CommandCase{"SmallestSubnormal", false, 0, fromBits(0x00000001u), {0x53, 0x00, 0x00, 0x00, 0x00, 0x01}},
        CommandCase{"NegativeInfinity",
                    true,
                    7,
                    -std::numeric_limits<float>::infinity(),
                    {0x52, 0x07, 0xFF, 0x80, 0x00, 0x00}}),
    [](const ::testing::TestParamInfo<CommandCase>& param) { return std::string(param.param.name); });

TEST_F(Commands, GoOutOnTheDeviceHandle) {
    // Set up by hand because the fixture's connect clears the call record, and this test needs the
    // two opens in it to compare handles.
    pelm_.reset();
    sim::reset();
    sim::plug(pelm("dev/a"));
    PelmDevice device;
    device.connect();
    // The device handle is the one opened to examine the interface, before the read handle.
    const auto opens = sim::callsOf(Op::CreateFileA);
    ASSERT_EQ(opens.size(), 2u);
    device.write_config(1, 1.0f);
    ASSERT_EQ(sim::callsOf(Op::WriteFile).size(), 1u);
    EXPECT_EQ(sim::callsOf(Op::WriteFile)[0].handle, opens[0].handle) << "the device handle, not the read handle";
    EXPECT_NE(opens[0].handle, opens[1].handle);
}

TEST_F(Commands, SixByteOutputReportCarriesExactlyTheCommand) {
    PelmDevice& device = connect(6);
    EXPECT_TRUE(device.write_config(12, 0.0f));
    EXPECT_EQ(written(), (std::vector<Bytes>{{0x53, 0x0C, 0x00, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(out.take(), "write ok 6 bytes\n");
}

TEST_F(Commands, ShortOutputReportSendsOnlyItsLengthOfTheCommand) {
    // Each pass reconnects to a fresh simulator, so written() holds one report. With length 3 the
    // report is 52 01 3F: the value is cut short, yet the call still returns true.
    for (std::uint16_t length : {std::uint16_t{1}, std::uint16_t{3}, std::uint16_t{5}}) {
        PelmDevice& device = connect(length);
        EXPECT_TRUE(device.write_calibration(1, 1.0f));
        const Bytes full{0x52, 0x01, 0x3F, 0x80, 0x00, 0x00};
        EXPECT_EQ(written(), std::vector<Bytes>{Bytes(full.begin(), full.begin() + length)}) << length;
        EXPECT_EQ(out.take(), "write calibration " + std::to_string(length) + " bytes\n");
    }
}

TEST_F(Commands, OrdinaryReportsAreBuiltWithoutTheHeap) {
    PelmDevice& device = connect(256);
    test_heap::resetPeak();
    const long before = test_heap::liveArrays();
    for (int i = 0; i < 10; ++i) device.write_config(1, 1.0f);
    // The peak is compared, not the live count, because a buffer allocated and freed within one
    // command would leave the live count unchanged.
    EXPECT_EQ(test_heap::peakArrays(), before);
    EXPECT_EQ(written().at(9).size(), 256u);
}

TEST_F(Commands, LargeReportThatCannotBeHadFailsAndSaysSo) {
    PelmDevice& device = connect(4096);
    // A 4096-byte report needs a buffer from the heap, unlike the 256-byte one above, so refusing
    // one allocation stops this command before anything is written.
    test_heap::refuseNothrow(1);
    EXPECT_FALSE(device.write_calibration(1, 1.0f));
    EXPECT_EQ(out.take(), "write calibration false\n");
    EXPECT_TRUE(sim::callsOf(Op::WriteFile).empty());
    EXPECT_TRUE(device.write_calibration(1, 1.0f)) << "the next command is tried afresh";
}

TEST_F(Commands, ReportBufferIsReleasedAfterEachCommand) {
    PelmDevice& device = connect(4096);
    const long before = test_heap::liveArrays();
    for (int i = 0; i < 10; ++i) device.write_config(1, 1.0f);
    EXPECT_EQ(test_heap::liveArrays(), before);
    EXPECT_EQ(written().at(9).size(), 4096u);
}

TEST_F(Commands, UnknownOutputLengthIsAFailureWithNothingSent) {
    // The failed capability query still leaves the object connected, but with no output length.
    // That is why both commands print their failure here, while an object that is not connected
    // prints nothing.
    sim::Device broken = pelm("dev/a");
    broken.capsFail = true;
    sim::plug(broken);
    PelmDevice device;
    device.connect();
    out.take();
    sim::clearCalls();
    EXPECT_FALSE(device.write_config(12, 0.0f));
    EXPECT_FALSE(device.write_calibration(1, 1.0f));
    EXPECT_EQ(out.take(), "write false\nwrite calibration false\n");
    EXPECT_TRUE(sim::callsOf(Op::WriteFile).empty());
}

TEST_F(Commands, FailedWriteReportsFalseAndTheNextCommandIsTriedAfresh) {
    PelmDevice& device = connect(64);
    sim::failNext(Op::WriteFile, ERROR_GEN_FAILURE);
    // The last argument is the number of calls to let pass first, so the two lines together fail
    // the first and the second write and leave the third alone.
    sim::failNext(Op::WriteFile, ERROR_GEN_FAILURE, 1);
    EXPECT_FALSE(device.write_config(1, 1.0f));
    EXPECT_FALSE(device.write_calibration(1, 1.0f));
    EXPECT_TRUE(device.write_config(1, 1.0f));
    EXPECT_EQ(out.take(), "write false\nwrite calibration false\nwrite ok 64 bytes\n");
    EXPECT_EQ(written().size(), 3u);
}

TEST_F(Commands, UnpluggedDeviceMakesCommandsFailAndSaySo) {
    PelmDevice& device = connect(64);
    sim::unplug(device_);
    EXPECT_FALSE(device.write_config(1, 1.0f));
    EXPECT_FALSE(device.write_calibration(1, 1.0f));
    EXPECT_EQ(out.take(), "write false\nwrite calibration false\n");
    EXPECT_EQ(device.isConnected(), 1) << "the object does not notice the device went away";
}

TEST_F(Commands, NotConnectedObjectSendsAndPrintsNothing) {
    // Nothing is plugged in, so connect finds no device; its own message is discarded below to
    // show that the commands add none.
    PelmDevice device;
    device.connect();
    out.take();
    sim::clearCalls();
    EXPECT_FALSE(device.write_config(12, 0.0f));
    EXPECT_FALSE(device.write_calibration(1, 1.0f));
    EXPECT_EQ(out.take(), "");
    EXPECT_TRUE(sim::calls().empty());
}
