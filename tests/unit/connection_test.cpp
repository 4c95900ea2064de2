// SPDX-License-Identifier: Apache-2.0
// Discovery and connection: what is enumerated, opened, closed and released, and what is printed.
#include <memory>
#include <string>
#include <vector>

#include "pelm_device.h"
#include "sim_fixture.h"

using sim::Op;
using Lines = std::vector<std::string>;

class Connection : public SimTest {};

TEST_F(Connection, FirstInterfaceMatchesAndIsOpenedTwice) {
    sim::plug(pelm("dev/a"));
    auto device = std::make_unique<PelmDevice>();
    device->connect();

    EXPECT_EQ(device->isConnected(), 1);
    EXPECT_EQ(device->inputLength(), 64);
    EXPECT_EQ(out.take(), "Device detected.\n");
    EXPECT_EQ(openPaths(), (Lines{"dev/a", "dev/a"})) << "the device handle and the read handle";
    EXPECT_EQ(sim::openHandles(), 2);
    EXPECT_EQ(sim::liveBlocks(), 0) << "the device list and the preparsed data are released";
    // Measured against the count at the start of the test, since the blocks alive before it are
    // not the library's concern.
    EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart) << "the detail block is released";
}

TEST_F(Connection, MakingTheObjectTouchesNothingUntilConnect) {
    sim::plug(pelm("dev/a"));
    {
        PelmDevice device;
        EXPECT_TRUE(sim::calls().empty()) << "no platform call before connect";
        EXPECT_EQ(out.take(), "");
        EXPECT_EQ(device.isConnected(), 0);
        EXPECT_EQ(device.inputLength(), 0);
        EXPECT_EQ(device.valueReports(), nullptr);
        // A command before connect fails without reaching WriteFile.
        EXPECT_FALSE(device.write_config(1, 1.0f));
        EXPECT_TRUE(sim::callsOf(Op::WriteFile).empty());

        device.connect();
        EXPECT_EQ(device.isConnected(), 1);
        EXPECT_EQ(out.take(), "Device detected.\n");
        EXPECT_EQ(openPaths(), (Lines{"dev/a", "dev/a"}));

        sim::clearCalls();
        // A repeated connect on a connected object must do nothing: a second discovery would open
        // two more handles over the ones already held.
        device.connect();
        EXPECT_TRUE(sim::calls().empty()) << "connected already: no second discovery";
        EXPECT_EQ(out.take(), "");
    }
    EXPECT_EQ(sim::openHandles(), 0);

    sim::clearCalls();
    { PelmDevice neverConnected; }
    EXPECT_TRUE(sim::calls().empty()) << "an object never connected closes nothing";
}

TEST_F(Connection, OpensPassReadWriteAccessExistingFileNoFlagsAndNoExtras) {
    sim::plug(pelm("dev/a"));
    PelmDevice device;
    device.connect();

    const auto opens = sim::callsOf(Op::CreateFileA);
    ASSERT_EQ(opens.size(), 2u);
    // The order is fixed: opens[0] is the handle used to examine the interface and opens[1] the
    // read handle. They differ in share mode alone, where the read handle also allows deletion.
    for (const sim::Call& open : opens) {
        EXPECT_EQ(open.access, GENERIC_READ | GENERIC_WRITE);
        EXPECT_EQ(open.creation, OPEN_EXISTING);
        EXPECT_EQ(open.flags, 0u) << "transfers are synchronous: no overlapped flag";
        EXPECT_TRUE(open.nullExtras);
    }
    EXPECT_EQ(opens[0].shareMode, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(opens[1].shareMode, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);

    const auto attributes = sim::callsOf(Op::HidD_GetAttributes);
    ASSERT_EQ(attributes.size(), 1u);
    // HidD_GetAttributes expects the caller to fill in the structure's Size member beforehand, so
    // the size passed is part of the contract.
    EXPECT_EQ(attributes[0].number, sizeof(HIDD_ATTRIBUTES));
    for (const sim::Call& query : sim::callsOf(Op::SetupDiGetDeviceInterfaceDetailA)) EXPECT_TRUE(query.nullExtras);
    EXPECT_TRUE(sim::callsOf(Op::SetupDiGetClassDevsA).at(0).nullExtras);
}

TEST_F(Connection, StrangersAreOpenedExaminedClosedAndSkipped) {
    sim::plug(stranger("dev/mouse", 0x845E, 0x0001));
    // These two each share one ID with the wanted device. Both IDs have to match, and a test of
    // either one alone would stop the search here.
    sim::plug(stranger("dev/same-vendor", 0x10C4, 0x0001));
    sim::plug(stranger("dev/same-product", 0x0001, 0x81B8));
    sim::plug(pelm("dev/pelm"));
    PelmDevice device;
    device.connect();

    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(out.take(), "Device detected.\n");
    // openPaths shows what is still open, whereas the record of CreateFileA calls below also has
    // the handles closed since.
    EXPECT_EQ(openPaths(), (Lines{"dev/pelm", "dev/pelm"})) << "no stranger's handle is left open";
    Lines examined;
    for (const sim::Call& open : sim::callsOf(Op::CreateFileA)) examined.push_back(open.path);
    EXPECT_EQ(examined, (Lines{"dev/mouse", "dev/same-vendor", "dev/same-product", "dev/pelm", "dev/pelm"}))
        << "each stranger is opened to be examined, in the order present";
    EXPECT_EQ(sim::openHandles(), 2);
    // Keeping the three strangers' handles until the end of the search would bring the peak to
    // five.
    EXPECT_LE(sim::peakOpenHandles(), 2) << "a stranger's handle is closed before the next is opened";
}

TEST_F(Connection, NoMatchingDeviceLeavesNothingOpenOrAllocated) {
    sim::plug(stranger("dev/mouse", 0x845E, 0x0001));
    sim::plug(stranger("dev/keyboard", 0x845E, 0x0002));
    {
        PelmDevice device;
        device.connect();
        EXPECT_EQ(device.isConnected(), 0);
        EXPECT_EQ(device.inputLength(), 0);
        EXPECT_EQ(out.take(), "device not detected \n");
        EXPECT_EQ(sim::openHandles(), 0);
        EXPECT_EQ(sim::liveBlocks(), 0);
        EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart) << "every detail block is released";
        // With two interfaces present, holding both detail blocks until the end would give a peak
        // of two above the start.
        EXPECT_EQ(test_heap::peakArrays(), arrayBlocksAtStart + 1) << "one detail block at a time";
        EXPECT_TRUE(sim::callsOf(Op::HidD_GetPreparsedData).empty()) << "no capabilities without a device";
        // Cleared inside the scope, so that the check after it sees the destructor's calls and
        // nothing else.
        sim::clearCalls();
    }
    EXPECT_TRUE(sim::calls().empty()) << "destroying a not-connected object closes nothing";
}

TEST_F(Connection, NoInterfaceAtAll) {
    PelmDevice device;
    device.connect();
    EXPECT_EQ(device.isConnected(), 0);
    EXPECT_EQ(out.take(), "device not detected \n");
    EXPECT_TRUE(sim::callsOf(Op::CreateFileA).empty()) << "nothing to open";
    // A list with no interfaces in it is still an allocated list and has to be destroyed.
    EXPECT_EQ(sim::liveBlocks(), 0) << "the empty device list is released";
    const auto lists = sim::callsOf(Op::SetupDiGetClassDevsA);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))
        << "the HID interfaces present now";
}

TEST_F(Connection, DeviceListThatCannotBeHadMeansNotDetected) {
    sim::plug(pelm("dev/a"));
    // SetupDiGetClassDevsA signals failure with INVALID_HANDLE_VALUE rather than null, so a plain
    // null check would go on to enumerate and destroy a list that does not exist.
    sim::failNext(Op::SetupDiGetClassDevsA, ERROR_GEN_FAILURE);
    PelmDevice device;
    device.connect();
    EXPECT_EQ(device.isConnected(), 0);
    EXPECT_EQ(out.take(), "device not detected \n");
    EXPECT_TRUE(sim::callsOf(Op::CreateFileA).empty()) << "nothing is opened without a list";
    EXPECT_TRUE(sim::callsOf(Op::SetupDiDestroyDeviceInfoList).empty()) << "the invalid list is not destroyed";
    EXPECT_EQ(sim::liveBlocks(), 0);
}

struct SkippedInterfaceCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the case table capture nothing.
    void (*spoil)(sim::Device&);
    int spoiledHandles;  // how many handles the spoiled interface gave (each must be closed)
};

void PrintTo(const SkippedInterfaceCase& c, std::ostream* os) { *os << c.name; }

class SkippedInterface : public SimTest, public ::testing::WithParamInterface<SkippedInterfaceCase> {};

TEST_P(SkippedInterface, IsPassedOverForTheNextMatchingOne) {
    sim::Device spoiled = pelm("dev/spoiled");
    GetParam().spoil(spoiled);
    // Plugged in before the good device, so the search meets it first and has to move on from it.
    sim::plug(spoiled);
    sim::plug(pelm("dev/good"));
    PelmDevice device;
    device.connect();

    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(out.take(), "Device detected.\n");
    EXPECT_EQ(openPaths(), (Lines{"dev/good", "dev/good"}));
    int spoiledHandles = 0;
    // Adds one for each open of the spoiled path that succeeded. A refused open is recorded but
    // gave no handle, hence 0 for OpenRefused and 1 for AttributesFail, where the open worked and
    // the query after it did not.
    for (const sim::Call& open : sim::callsOf(Op::CreateFileA)) spoiledHandles += open.ok && open.path == "dev/spoiled";
    EXPECT_EQ(spoiledHandles, GetParam().spoiledHandles) << "the spoiled interface was tried, and its handle closed";
    EXPECT_EQ(sim::openHandles(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Connection, SkippedInterface,
    ::testing::Values(SkippedInterfaceCase{"OpenRefused", [](sim::Device& d) { d.openRefused = true; }, 0},
                      SkippedInterfaceCase{"AttributesFail", [](sim::Device& d) { d.attributesFail = true; }, 1}),
    [](const ::testing::TestParamInfo<SkippedInterfaceCase>& param) { return std::string(param.param.name); });

TEST_F(Connection, OfTwoMatchingDevicesTheFirstWinsAndTheSecondIsNeverOpened) {
    sim::plug(pelm("dev/first"));
    sim::plug(pelm("dev/second"));
    PelmDevice device;
    device.connect();

    EXPECT_EQ(out.take(), "Device detected.\n");
    for (const sim::Call& open : sim::callsOf(Op::CreateFileA)) EXPECT_EQ(open.path, "dev/first");
    const auto enumerated = sim::callsOf(Op::SetupDiEnumDeviceInterfaces);
    // One enumeration call means the loop ended at the match; looking for a further interface
    // would have made a second.
    ASSERT_EQ(enumerated.size(), 1u) << "interfaces after the match are not examined";
}

TEST_F(Connection, MatchIsAnnouncedBeforeTheReadHandleIsOpened) {
    sim::plug(pelm("dev/a"));
    std::vector<std::string> printedAtEachOpen;
    // The hook runs before each platform call, and take() empties the captured output. Each entry
    // therefore holds what was printed since the previous open: nothing before the first, the
    // announcement before the second.
    sim::setBeforeCall([&](Op op) {
        if (op == Op::CreateFileA) printedAtEachOpen.push_back(out.take());
    });
    PelmDevice device;
    device.connect();
    // The hook refers to the local vector, so it is removed before that vector goes out of scope.
    sim::setBeforeCall(nullptr);
    EXPECT_EQ(printedAtEachOpen, (Lines{"", "Device detected.\n"}));
}

TEST_F(Connection, FailedCapabilityQueryLeavesConnectedWithZeroLengths) {
    sim::Device device = pelm("dev/a");
    // This makes the query fail at the preparsed data, one step before HidP_GetCaps. The connected
    // flag depends on the device having been found, not on its capabilities, so callers can meet a
    // connected object whose lengths are 0.
    device.capsFail = true;
    sim::plug(device);
    PelmDevice pelmDevice;
    pelmDevice.connect();
    EXPECT_EQ(pelmDevice.isConnected(), 1);
    EXPECT_EQ(pelmDevice.inputLength(), 0);
    EXPECT_EQ(sim::liveBlocks(), 0);
    EXPECT_TRUE(sim::callsOf(Op::HidP_GetCaps).empty()) << "no preparsed data, nothing to ask";
}

TEST_F(Connection, FailedCapsParseStillReleasesThePreparsedData) {
    sim::plug(pelm("dev/a", 32, 16));
    // Here the preparsed data has already been obtained when the parse fails, so the failure path
    // must free it too. The device offers an input length of 32, which makes the 0 expected below
    // a real sign that the result was dropped.
    sim::failNext(Op::HidP_GetCaps, 0);
    PelmDevice device;
    device.connect();
    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(device.inputLength(), 0) << "no half-filled capabilities are used";
    EXPECT_EQ(sim::liveBlocks(), 0);
    EXPECT_EQ(sim::callsOf(Op::HidD_FreePreparsedData).size(), 1u);
}

TEST_F(Connection, ReadHandleThatFailsToOpenIsKeptAsNullAndNeverClosed) {
    sim::plug(pelm("dev/a"));
    // Lets the first open pass, the one that examines the interface, and fails the second, which
    // is the read handle.
    sim::failNext(Op::CreateFileA, ERROR_ACCESS_DENIED, 1);
    {
        PelmDevice device;
        device.connect();
        EXPECT_EQ(device.isConnected(), 1) << "the second open is not checked";
        EXPECT_EQ(sim::openHandles(), 1);
        sim::clearCalls();
    }
    EXPECT_EQ(sim::openHandles(), 0);
    const auto closes = sim::callsOf(Op::CloseHandle);
    // CreateFileA returns INVALID_HANDLE_VALUE on failure, so the library has to turn that into
    // null for the destructor to skip it. Otherwise there would be a second close here, on a
    // handle that was never open.
    ASSERT_EQ(closes.size(), 1u) << "the null read handle is not closed";
    EXPECT_TRUE(closes[0].ok);
}

TEST_F(Connection, DetailBlockThatCannotBeHadSkipsThatInterface) {
    sim::plug(pelm("dev/first"));
    sim::plug(pelm("dev/second"));
    // The refused allocation is the first interface's detail block, which carries the path.
    // Without a path it cannot be opened, so the search goes on to the second instead of giving
    // up.
    test_heap::refuseNothrow(1);
    PelmDevice device;
    device.connect();
    EXPECT_EQ(device.isConnected(), 1);
    for (const sim::Call& open : sim::callsOf(Op::CreateFileA)) EXPECT_EQ(open.path, "dev/second");
    EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart);
}

TEST_F(Connection, DetailBlocksAreReleasedWhetherOrNotTheDeviceIsFound) {
    for (int i = 0; i < 20; ++i) sim::plug(stranger("dev/other" + std::to_string(i), 0x845E, 0x0001));
    sim::plug(pelm("dev/pelm"));
    PelmDevice device;
    device.connect();
    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart);
    // If blocks were freed only after the search, the 20 strangers and the device would raise the
    // peak by 21 instead of 1.
    EXPECT_EQ(test_heap::peakArrays(), arrayBlocksAtStart + 1);
}

TEST_F(Connection, DestroyingAConnectedObjectClosesReadHandleThenDeviceHandle) {
    sim::plug(pelm("dev/a"));
    auto device = std::make_unique<PelmDevice>();
    device->connect();
    const auto opens = sim::callsOf(Op::CreateFileA);
    ASSERT_EQ(opens.size(), 2u);
    // Leaves just the destructor's closes in the record, so that their order can be checked by
    // index.
    sim::clearCalls();
    device.reset();
    const auto closes = sim::callsOf(Op::CloseHandle);
    ASSERT_EQ(closes.size(), 2u);
    EXPECT_EQ(closes[0].handle, opens[1].handle) << "the read handle first";
    EXPECT_EQ(closes[1].handle, opens[0].handle) << "then the device handle";
    EXPECT_TRUE(closes[0].ok && closes[1].ok);
    EXPECT_EQ(sim::openHandles(), 0);
}

// Hid_Open and Hid_Close are the driver's own steps: that one closes each handle once and leaves
// the connected flag, and that the other hands back the device handle or null, is their contract,
// reached only through here.
struct PelmDeviceSteps {
    // These forwarders exist because the tests cannot call the two members themselves. Access is
    // granted to this struct by name, so renaming it or moving it into a namespace would cut the
    // tests off.
    static HANDLE Hid_Open(PelmDevice& device, std::uint32_t vendorId, std::uint32_t productId) {
        return device.Hid_Open(vendorId, productId);
    }
    static void Hid_Close(PelmDevice& device) { device.Hid_Close(); }
};

TEST_F(Connection, HidCloseClosesOnceAndKeepsTheConnectedFlag) {
    sim::plug(pelm("dev/a"));
    PelmDevice device;
    device.connect();
    PelmDeviceSteps::Hid_Close(device);
    // The flag records that a device was found, not that handles are open: after Hid_Close it
    // still says 1 while both handles are null.
    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(sim::openHandles(), 0);
    sim::clearCalls();
    PelmDeviceSteps::Hid_Close(device);
    EXPECT_TRUE(sim::calls().empty()) << "closed handles are null and not closed again";
}

TEST_F(Connection, HidOpenReturnsTheDeviceHandleOrNull) {
    sim::plug(stranger("dev/other", 0x1234, 0x5678));
    PelmDevice device;  // not connected
    // The stranger does not match the IDs connect looks for, so the object holds no handles when
    // Hid_Open is called with the stranger's own IDs.
    device.connect();
    HANDLE other = PelmDeviceSteps::Hid_Open(device, 0x1234, 0x5678);
    // The simulator numbers handles in the order they are opened. The last open is the read
    // handle, so one less is the device handle opened just before it.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(other), sim::callsOf(Op::CreateFileA).back().handle - 1)
        << "the first of the two handles opened is the device handle";
    // The vendor matches and the product does not, so the search ends without a match and returns
    // null.
    EXPECT_EQ(PelmDeviceSteps::Hid_Open(device, 0x1234, 0x9999), nullptr);
}

// The Windows calls check the size a caller passes in such records, so a wrong layout in the
// headers used for these tests would make the simulator accept what the platform refuses.
TEST(Records, HaveThePlatformSizes) {
    // The driver passes sizeof; on 32-bit Windows these are 28, 5 and 12.
    EXPECT_EQ(sizeof(HIDD_ATTRIBUTES), 12u);
    EXPECT_EQ(sizeof(GUID), 16u);
#if UINTPTR_MAX == 0xFFFFFFFFu
    // The last member is pointer-sized: 4 bytes of size, 16 of GUID, 4 of flags and 4 reserved
    // make 28 here, and 8 reserved bytes make it 32 on 64-bit.
    EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DATA), 28u);
#else
    EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DATA), 32u);
#endif
}
