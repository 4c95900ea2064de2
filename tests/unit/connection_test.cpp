// Discovery and connection: what is enumerated, opened, closed and released, and what is printed.
#include <memory>
#include <string>
#include <vector>

#include "pelm_device.h"
#include "sim_fixture.h"

using sim::Op;
using Lines = std::vector<std::string>;

namespace {

std::string detailSizeFor(const std::string& path) {
    return std::to_string(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
}

}  // namespace

class Connection : public SimTest {};

TEST_F(Connection, FirstInterfaceMatchesAndIsOpenedTwice) {
    sim::plug(pelm("dev/a"));
    auto device = std::make_unique<PelmDevice>();

    EXPECT_EQ(device->isConnected(), 1);
    EXPECT_EQ(device->inputLength(), 64);
    EXPECT_EQ(out.take(), "Device detected.\n");
    EXPECT_EQ(sim::trace(), (Lines{
                                "HidD_GetHidGuid",
                                "SetupDiGetClassDevsA(flags=0x12) -> list1",
                                "SetupDiEnumDeviceInterfaces(list1, 0) -> 1",
                                "SetupDiGetDeviceInterfaceDetailA(list1, size=0) -> 0",
                                "SetupDiGetDeviceInterfaceDetailA(list1, size=" + detailSizeFor("dev/a") + ") -> 1",
                                "CreateFileA(dev/a, share=3) -> h1",
                                "HidD_GetAttributes(h1) -> 1",
                                "CreateFileA(dev/a, share=7) -> h2",
                                "SetupDiDestroyDeviceInfoList(list1) -> 1",
                                "HidD_GetPreparsedData(h1) -> 1",
                                "HidP_GetCaps(preparsed) -> 1",
                                "HidD_FreePreparsedData(preparsed) -> 1",
                            }));
    EXPECT_EQ(sim::openHandles(), 2);
    EXPECT_EQ(sim::liveBlocks(), 0);
}

TEST_F(Connection, OpensPassReadWriteAccessExistingFileNoFlagsAndNoExtras) {
    sim::plug(pelm("dev/a"));
    PelmDevice device;

    const auto opens = sim::callsOf(Op::CreateFileA);
    ASSERT_EQ(opens.size(), 2u);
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
    EXPECT_EQ(attributes[0].number, sizeof(HIDD_ATTRIBUTES));
    for (const sim::Call& query : sim::callsOf(Op::SetupDiGetDeviceInterfaceDetailA)) EXPECT_TRUE(query.nullExtras);
    EXPECT_TRUE(sim::callsOf(Op::SetupDiGetClassDevsA).at(0).nullExtras);
}

TEST_F(Connection, StrangersAreOpenedExaminedClosedAndSkipped) {
    sim::plug(stranger("dev/mouse", 0x845E, 0x0001));
    sim::plug(stranger("dev/same-vendor", 0x10C4, 0x0001));
    sim::plug(stranger("dev/same-product", 0x0001, 0x81B8));
    sim::plug(pelm("dev/pelm"));
    PelmDevice device;

    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(out.take(), "Device detected.\n");
    EXPECT_EQ(traceOf({Op::CreateFileA, Op::CloseHandle}), (Lines{
                                                               "CreateFileA(dev/mouse, share=3) -> h1",
                                                               "CloseHandle(h1) -> 1",
                                                               "CreateFileA(dev/same-vendor, share=3) -> h2",
                                                               "CloseHandle(h2) -> 1",
                                                               "CreateFileA(dev/same-product, share=3) -> h3",
                                                               "CloseHandle(h3) -> 1",
                                                               "CreateFileA(dev/pelm, share=3) -> h4",
                                                               "CreateFileA(dev/pelm, share=7) -> h5",
                                                           }));
    EXPECT_EQ(sim::openHandles(), 2);
    EXPECT_LE(sim::peakOpenHandles(), 2) << "a stranger's handle is closed before the next is opened";
}

TEST_F(Connection, NoMatchingDeviceLeavesNothingOpenOrAllocated) {
    sim::plug(stranger("dev/mouse", 0x845E, 0x0001));
    sim::plug(stranger("dev/keyboard", 0x845E, 0x0002));
    {
        PelmDevice device;
        EXPECT_EQ(device.isConnected(), 0);
        EXPECT_EQ(device.inputLength(), 0);
        EXPECT_EQ(out.take(), "device not detected \n");
        EXPECT_EQ(sim::openHandles(), 0);
        EXPECT_EQ(sim::liveBlocks(), 0);
        EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart) << "every detail block is released";
        EXPECT_EQ(test_heap::peakArrays(), arrayBlocksAtStart + 1) << "one detail block at a time";
        EXPECT_TRUE(sim::callsOf(Op::HidD_GetPreparsedData).empty()) << "no capabilities without a device";
        sim::clearCalls();
    }
    EXPECT_TRUE(sim::calls().empty()) << "destroying a not-connected object closes nothing";
}

TEST_F(Connection, NoInterfaceAtAll) {
    PelmDevice device;
    EXPECT_EQ(device.isConnected(), 0);
    EXPECT_EQ(out.take(), "device not detected \n");
    EXPECT_EQ(sim::trace(), (Lines{
                                "HidD_GetHidGuid",
                                "SetupDiGetClassDevsA(flags=0x12) -> list1",
                                "SetupDiEnumDeviceInterfaces(list1, 0) -> 0",
                                "SetupDiDestroyDeviceInfoList(list1) -> 1",
                            }));
}

TEST_F(Connection, DeviceListThatCannotBeHadMeansNotDetected) {
    sim::plug(pelm("dev/a"));
    sim::failNext(Op::SetupDiGetClassDevsA, ERROR_GEN_FAILURE);
    PelmDevice device;
    EXPECT_EQ(device.isConnected(), 0);
    EXPECT_EQ(out.take(), "device not detected \n");
    EXPECT_EQ(sim::trace(), (Lines{"HidD_GetHidGuid", "SetupDiGetClassDevsA(flags=0x12) -> invalid"}));
}

struct SkippedInterfaceCase {
    const char* name;
    void (*spoil)(sim::Device&);
    const char* expectedSteps;
};

void PrintTo(const SkippedInterfaceCase& c, std::ostream* os) { *os << c.name; }

class SkippedInterface : public SimTest, public ::testing::WithParamInterface<SkippedInterfaceCase> {};

TEST_P(SkippedInterface, IsPassedOverForTheNextMatchingOne) {
    sim::Device spoiled = pelm("dev/spoiled");
    GetParam().spoil(spoiled);
    sim::plug(spoiled);
    sim::plug(pelm("dev/good"));
    PelmDevice device;

    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(out.take(), "Device detected.\n");
    std::string steps;
    for (const std::string& line : traceOf({Op::CreateFileA, Op::HidD_GetAttributes, Op::CloseHandle}))
        steps += line + "; ";
    EXPECT_EQ(steps, GetParam().expectedSteps);
    EXPECT_EQ(sim::openHandles(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Connection, SkippedInterface,
    ::testing::Values(
        SkippedInterfaceCase{"OpenRefused", [](sim::Device& d) { d.openRefused = true; },
                             "CreateFileA(dev/spoiled, share=3) -> invalid; "
                             "CreateFileA(dev/good, share=3) -> h1; HidD_GetAttributes(h1) -> 1; "
                             "CreateFileA(dev/good, share=7) -> h2; "},
        SkippedInterfaceCase{"AttributesFail", [](sim::Device& d) { d.attributesFail = true; },
                             "CreateFileA(dev/spoiled, share=3) -> h1; HidD_GetAttributes(h1) -> 0; "
                             "CloseHandle(h1) -> 1; "
                             "CreateFileA(dev/good, share=3) -> h2; HidD_GetAttributes(h2) -> 1; "
                             "CreateFileA(dev/good, share=7) -> h3; "}),
    [](const ::testing::TestParamInfo<SkippedInterfaceCase>& param) { return std::string(param.param.name); });

TEST_F(Connection, OfTwoMatchingDevicesTheFirstWinsAndTheSecondIsNeverOpened) {
    sim::plug(pelm("dev/first"));
    sim::plug(pelm("dev/second"));
    PelmDevice device;

    EXPECT_EQ(out.take(), "Device detected.\n");
    for (const sim::Call& open : sim::callsOf(Op::CreateFileA)) EXPECT_EQ(open.path, "dev/first");
    const auto enumerated = sim::callsOf(Op::SetupDiEnumDeviceInterfaces);
    ASSERT_EQ(enumerated.size(), 1u) << "interfaces after the match are not examined";
}

TEST_F(Connection, MatchIsAnnouncedBeforeTheReadHandleIsOpened) {
    sim::plug(pelm("dev/a"));
    std::vector<std::string> printedAtEachOpen;
    sim::setBeforeCall([&](Op op) {
        if (op == Op::CreateFileA) printedAtEachOpen.push_back(out.take());
    });
    PelmDevice device;
    sim::setBeforeCall(nullptr);
    EXPECT_EQ(printedAtEachOpen, (Lines{"", "Device detected.\n"}));
}

TEST_F(Connection, FailedCapabilityQueryLeavesConnectedWithZeroLengths) {
    sim::Device device = pelm("dev/a");
    device.capsFail = true;
    sim::plug(device);
    PelmDevice pelmDevice;
    EXPECT_EQ(pelmDevice.isConnected(), 1);
    EXPECT_EQ(pelmDevice.inputLength(), 0);
    EXPECT_EQ(sim::liveBlocks(), 0);
    EXPECT_TRUE(sim::callsOf(Op::HidP_GetCaps).empty()) << "no preparsed data, nothing to ask";
}

TEST_F(Connection, FailedCapsParseStillReleasesThePreparsedData) {
    sim::plug(pelm("dev/a", 32, 16));
    sim::failNext(Op::HidP_GetCaps, 0);
    PelmDevice device;
    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(device.inputLength(), 0) << "no half-filled capabilities are used";
    EXPECT_EQ(sim::liveBlocks(), 0);
    EXPECT_EQ(sim::callsOf(Op::HidD_FreePreparsedData).size(), 1u);
}

TEST_F(Connection, ReadHandleThatFailsToOpenIsKeptAsNullAndNeverClosed) {
    sim::plug(pelm("dev/a"));
    sim::failNext(Op::CreateFileA, ERROR_ACCESS_DENIED, 1);
    {
        PelmDevice device;
        EXPECT_EQ(device.isConnected(), 1) << "the second open is not checked";
        EXPECT_EQ(sim::openHandles(), 1);
        sim::clearCalls();
    }
    EXPECT_EQ(sim::trace(), (Lines{"CloseHandle(h1) -> 1"}));
}

TEST_F(Connection, DetailBlockThatCannotBeHadSkipsThatInterface) {
    sim::plug(pelm("dev/first"));
    sim::plug(pelm("dev/second"));
    test_heap::refuseNothrow(1);
    PelmDevice device;
    EXPECT_EQ(device.isConnected(), 1);
    for (const sim::Call& open : sim::callsOf(Op::CreateFileA)) EXPECT_EQ(open.path, "dev/second");
    EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart);
}

TEST_F(Connection, DetailBlocksAreReleasedWhetherOrNotTheDeviceIsFound) {
    for (int i = 0; i < 20; ++i) sim::plug(stranger("dev/other" + std::to_string(i), 0x845E, 0x0001));
    sim::plug(pelm("dev/pelm"));
    PelmDevice device;
    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(test_heap::liveArrays(), arrayBlocksAtStart);
    EXPECT_EQ(test_heap::peakArrays(), arrayBlocksAtStart + 1);
}

TEST_F(Connection, DestroyingAConnectedObjectClosesReadHandleThenDeviceHandle) {
    sim::plug(pelm("dev/a"));
    auto device = std::make_unique<PelmDevice>();
    sim::clearCalls();
    device.reset();
    EXPECT_EQ(sim::trace(), (Lines{"CloseHandle(h2) -> 1", "CloseHandle(h1) -> 1"}));
    EXPECT_EQ(sim::openHandles(), 0);
}

TEST_F(Connection, HidCloseClosesOnceAndKeepsTheConnectedFlag) {
    sim::plug(pelm("dev/a"));
    PelmDevice device;
    device.Hid_Close();
    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_EQ(sim::openHandles(), 0);
    sim::clearCalls();
    device.Hid_Close();
    EXPECT_TRUE(sim::calls().empty()) << "closed handles are null and not closed again";
}

TEST_F(Connection, HidOpenReturnsTheDeviceHandleOrNull) {
    sim::plug(stranger("dev/other", 0x1234, 0x5678));
    PelmDevice device;  // not connected
    HANDLE other = device.Hid_Open(0x1234, 0x5678);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(other), sim::callsOf(Op::CreateFileA).back().handle - 1)
        << "the first of the two handles opened is the device handle";
    EXPECT_EQ(device.Hid_Open(0x1234, 0x9999), nullptr);
}

TEST(Records, HaveThePlatformSizes) {
    // The driver passes sizeof; on 32-bit Windows these are 28, 5 and 12.
    EXPECT_EQ(sizeof(HIDD_ATTRIBUTES), 12u);
    EXPECT_EQ(sizeof(GUID), 16u);
#if UINTPTR_MAX == 0xFFFFFFFFu
    EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DATA), 28u);
#else
    EXPECT_EQ(sizeof(SP_DEVICE_INTERFACE_DATA), 32u);
#endif
}
