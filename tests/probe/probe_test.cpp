// SPDX-License-Identifier: Apache-2.0
// iopelm-probe against the simulated platform: each world of devices gives one exact listing and
// exit status, and the probe leaves every device as it found it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "discovery.h"
#include "pelm_protocol.h"
#include "probe.h"
#include "sim_platform.h"

// The seam's operations, by their plain names.
using namespace seam;

namespace {

using sim::Op;

// The IDs are spelled out here and in the listings, while device() takes them from the protocol
// constants. A changed constant therefore shows up as a failing listing instead of changing both
// sides together.
const std::string kHeader = std::string("iopelm-probe ") + IOPELM_VERSION + " (simulated), looking for 10C4:81B8\n";

// With the default IDs the device is one of ours; a stranger is made by passing others. Serial
// number and port stay unset, which the listings show as "serial: none" and "port: unknown".
sim::Device device(const std::string& path, std::uint16_t vendorId = protocol::kVendorId,
                   std::uint16_t productId = protocol::kProductId) {
    sim::Device d;
    d.path = path;
    d.vendorId = vendorId;
    d.productId = productId;
    return d;
}

// The device at sim/pelm, shaped by the world before it is plugged in; returns its number.
std::size_t plugPelm(const std::function<void(sim::Device&)>& shape) {
    // The changes are made before plugging in, so the simulator gets the device in its final
    // shape. The number returned is what later simulator calls, such as setInputReport, use to
    // address it.
    sim::Device pelm = device("sim/pelm");
    shape(pelm);
    return sim::plug(pelm);
}

// A device of ours with a serial number (UTF-16 units as the device answers them) and a port.
sim::Device identified(const std::string& path, const std::u16string& serial, const std::string& port) {
    // Both the serial number and the port need their flag set along with the value. The port is a
    // byte string, so a world can put bytes in it that are not valid UTF-8.
    sim::Device d = device(path);
    d.hasSerial = true;
    // Copied unit by unit with no conversion, so that ill-formed UTF-16 reaches the probe as it
    // is. An unpaired 0xD800, for example, has to come out in the listing as the replacement
    // character, EF BF BD.
    d.serialUnits.assign(serial.begin(), serial.end());
    d.hasPort = true;
    d.port = port;
    return d;
}

// Two devices of ours told apart by serial number and port, after a stranger.
void twoInstruments() {
    // The order of plugging decides the interface numbers: the stranger is 0, A1 is 1 and B2 is 2.
    // kTwoInstrumentsListing and the verdicts of the worlds that use it depend on this order.
    sim::plug(device("sim/mouse", 0x046D, 0xC077));
    sim::plug(identified("sim/pelm-a", u"A1", "usb-1"));
    sim::plug(identified("sim/pelm-b", u"B2", "usb-2"));
}

// Everything between the header and the verdict, shared by the worlds built on twoInstruments. A
// selector changes only the result line: both instruments are still opened and listed. So
// serial:a1, which differs from A1 in case alone, gives this same text and then exit 1, since no
// device is selected.
const char kTwoInstrumentsListing[] =
    "interface 0: sim/mouse\n"
    "  id: 046D:C077\n"
    "  serial: none\n"
    "  port: unknown\n"
    "  open: ok\n"
    "interface 1: sim/pelm-a\n"
    "  id: 10C4:81B8 (the device)\n"
    "  serial: A1\n"
    "  port: usb-1\n"
    "  open: ok\n"
    "  reports: input 64, output 64 bytes with the report ID\n"
    "interface 2: sim/pelm-b\n"
    "  id: 10C4:81B8 (the device)\n"
    "  serial: B2\n"
    "  port: usb-2\n"
    "  open: ok\n"
    "  reports: input 64, output 64 bytes with the report ID\n";

// Reads back all that was written and closes the file, so it can be called once for each stream.
// The rewind is needed because the position is at the end after the probe's writes.
std::string contents(std::FILE* file) {
    std::string text;
    std::rewind(file);
    // The character is held in an int so that a 0xFF byte stays distinct from EOF; in a plain
    // char, such a byte could end the text early.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// What a caller of the program could observe. The two streams are kept apart so that a test can
// require one of them to be empty.
struct ProbeRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the probe in this process, so that the simulator sees its calls and can be questioned
// afterwards. The program's name is put in front as argv[0]: for {"--read"} the probe gets a count
// of 2.
ProbeRun runProbe(const std::vector<const char*>& arguments) {
    std::vector<const char*> argv = {"iopelm-probe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The run has to finish before the streams are read, since contents() closes them.
    const int status = probe::run(static_cast<int>(argv.size()), argv.data(), out, err);
    return ProbeRun{status, contents(out), contents(err)};
}

// One row of the table. The status is stated twice, as the constant here and as "(exit N)" at the
// end of the listing, so the printed number and the returned one are checked separately.
struct World {
    const char* name;
    // A function instead of ready devices: the table is built before the tests run, and SetUp
    // resets the simulator, so the devices must be plugged in within the test itself.
    std::function<void()> make;
    // Without the program's name, which runProbe adds.
    std::vector<const char*> arguments;
    int status;
    std::string listing;  // after the header line
};

// The simulator's state is shared by the whole process, so it is reset on both sides of each
// world; no device, planned failure or open handle should carry over into the next.
class ProbeWorld : public ::testing::TestWithParam<World> {
protected:
    void SetUp() override { sim::reset(); }
    void TearDown() override {
        // The hook goes first, before the reset: UnpluggedBetweenListingAndOpen installs one that
        // captures a device number, which means nothing once that world is gone.
        sim::setBeforeCall(nullptr);
        sim::reset();
    }
};

// Another program holds the device exclusively, as a Windows program may.
void holdExclusively(const std::string& path) {
    // A share mode of 0 makes later opens for reading or writing fail with error 32. The handle is
    // not kept or closed here, because it has to stay open while the probe runs; the test counts
    // it in handlesBefore. The fatal assertion is possible because this function returns void.
    ASSERT_NE(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

// The order of the steps matters: build the world, forget the calls that took, count the handles,
// and only then run the probe. The checks that follow then concern the probe alone.
TEST_P(ProbeWorld, ListsEveryInterfaceAndExitsWithTheVerdict) {
    GetParam().make();
    // Building a world can itself open a device. holdExclusively does so with a share mode of 0,
    // which would fail the check of the open flags below if its call were still recorded.
    sim::clearCalls();
    // Taken after the world is built, because it need not be 0: in HeldExclusivelyByAnotherProgram
    // the other program's handle is open already and must still be open afterwards.
    const int handlesBefore = sim::openHandles();

    const ProbeRun run = runProbe(GetParam().arguments);

    // The whole output is compared, not parts of it, so an extra line, a missing one or a changed
    // order fails.
    EXPECT_EQ(run.out, kHeader + GetParam().listing);
    EXPECT_EQ(run.status, GetParam().status);
    // Devices that are missing, refused or unreadable are results and belong in the listing;
    // standard error is for usage errors.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(sim::callsOf(Op::WriteFile).empty()) << "the probe never sends an output report";
    // Compared with the count from before, whereas the blocks must come down to 0, as no world
    // leaves any of its own. Together they catch an error path that returns without releasing what
    // it had acquired.
    EXPECT_EQ(sim::openHandles(), handlesBefore);
    EXPECT_EQ(sim::liveBlocks(), 0);
    // The probe opens as the driver does, or for a query only: compared with the driver's own
    // flags, so that a probe that drifts from them fails here.
    for (const sim::Call& open : sim::callsOf(Op::CreateFileA)) {
        // Two kinds of open are allowed because a device that refuses the driver's access can
        // still be asked for its IDs. That is how AccessDenied can list 10C4:81B8 above "open:
        // failed".
        const bool query = open.access == discovery::kQueryAccess;
        EXPECT_TRUE(query || open.access == discovery::kDeviceAccess) << open.describe();
        // The share mode is the same for both kinds of open, so it is checked without regard to
        // the access.
        EXPECT_EQ(open.shareMode, discovery::kOpenShareMode) << open.describe();
    }
}

// Each world's name becomes the test's suffix. Verdicts follow one scheme: 0 when a matching
// device opened, 1 when none matched or could be identified, 2 when one matched but did not open.
INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeWorld,
    ::testing::Values(
        World{"NoInterfaces",
              [] {},
              {},
              probe::kNotFound,
              "no HID interfaces present\n"
              "result: not found (exit 1)\n"},
        World{"OnlyOtherDevices",
              [] {
                  // Neither device is ours, and the second refuses to open. A stranger's refusal
                  // must not turn the verdict into exit 2. Strangers also get no "reports" line,
                  // even when they open.
                  sim::plug(device("sim/mouse", 0x046D, 0xC077));
                  sim::Device keyboard = device("sim/keyboard", 0x046D, 0xC31C);
                  keyboard.openRefused = true;
                  sim::plug(keyboard);
              },
              {},
              probe::kNotFound,
              "interface 0: sim/mouse\n"
              "  id: 046D:C077\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "interface 1: sim/keyboard\n"
              "  id: 046D:C31C\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: failed, error 5: Access is denied\n"
              "result: not found (exit 1)\n"},
        World{"DevicePresent",
              [] {
                  // The stranger comes first so that the match is not interface 0: a verdict that
                  // always named the first interface would fail here.
                  sim::plug(device("sim/mouse", 0x046D, 0xC077));
                  sim::plug(device("sim/pelm"));
              },
              {},
              probe::kFound,
              "interface 0: sim/mouse\n"
              "  id: 046D:C077\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "interface 1: sim/pelm\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "  reports: input 64, output 64 bytes with the report ID\n"
              "result: found and opened, init() takes interface 1 (exit 0)\n"},
        World{"AccessDenied",
              [] { plugPelm([](sim::Device& d) { d.openRefused = true; }); },
              {},
              probe::kNotOpenable,
              "interface 0: sim/pelm\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: failed, error 5: Access is denied\n"
              "result: found, but it does not open (exit 2)\n"},
        World{"HeldExclusivelyByAnotherProgram",
              [] {
                  // Plugged in before it is held, since the exclusive open needs the device to
                  // exist. The result is the same exit 2 as for a refusal, but with error 32
                  // instead of 5, so the user can tell the two causes apart.
                  sim::plug(device("sim/pelm"));
                  holdExclusively("sim/pelm");
              },
              {},
              probe::kNotOpenable,
              "interface 0: sim/pelm\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: failed, error 32: The process cannot access the file because it is being used by "
              "another process\n"
              "result: found, but it does not open (exit 2)\n"},
        World{"OpenFailsWithAnErrorWithoutText",
              [] {
                  // The error code has no text in the simulator, so the line must end after the
                  // number, without a colon. The failure is planned for the next open only, yet
                  // the IDs are still listed: the open that fails is the one with the driver's
                  // access, and the IDs come from a later one.
                  sim::plug(device("sim/pelm"));
                  sim::failNext(Op::CreateFileA, 1234);
              },
              {},
              probe::kNotOpenable,
              "interface 0: sim/pelm\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: failed, error 1234\n"
              "result: found, but it does not open (exit 2)\n"},
        World{"UnpluggedBetweenListingAndOpen",
              [] {
                  // The number is captured by value because the hook runs after this function has
                  // returned. The device is present while the interfaces are listed and goes just
                  // before it is opened, so its path is known but its IDs are not. The verdict is
                  // therefore "not found", not "does not open": nothing showed it to be ours.
                  const std::size_t pelm = sim::plug(device("sim/pelm"));
                  sim::setBeforeCall([pelm](Op op) {
                      if (op == Op::CreateFileA) sim::unplug(pelm);
                  });
              },
              {},
              probe::kNotFound,
              "interface 0: sim/pelm\n"
              "  id: unknown, error 2: The system cannot find the file specified\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: failed, error 2: The system cannot find the file specified\n"
              "result: not found (exit 1)\n"},
        World{"AttributesUnreadable",
              [] { plugPelm([](sim::Device& d) { d.attributesFail = true; }); },
              {},
              probe::kNotFound,
              "interface 0: sim/pelm\n"
              "  id: unknown, error 87: The parameter is incorrect\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok, but the attribute query failed, error 87: The parameter is incorrect\n"
              "result: not found (exit 1)\n"},
        World{"CapabilitiesUnreadable",
              [] { plugPelm([](sim::Device& d) { d.capsFail = true; }); },
              {"--read"},
              probe::kFound,
              "interface 0: sim/pelm\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "  reports: unknown, error 31: A device attached to the system is not functioning\n"
              "result: found and opened, init() takes interface 0 (exit 0)\n"},
        World{"TwoMatchesTheFirstRefused",
              [] {
                  // A refused match must not end the search. The first one that opens is taken, so
                  // the verdict names interface 1 and is exit 0, not 2.
                  sim::Device first = device("sim/first");
                  first.openRefused = true;
                  sim::plug(first);
                  sim::plug(device("sim/second"));
              },
              {},
              probe::kFound,
              "interface 0: sim/first\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: failed, error 5: Access is denied\n"
              "interface 1: sim/second\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "  reports: input 64, output 64 bytes with the report ID\n"
              "result: found and opened, init() takes interface 1 (exit 0)\n"},
        World{"TwoMatchesBothOpen",
              [] {
                  sim::plug(device("sim/first"));
                  sim::Device second = device("sim/second");
                  // A length other than the first device's shows that the report lengths are asked
                  // of each device. Both match and open, and the verdict still goes to the first.
                  second.inputReportLength = 32;
                  sim::plug(second);
              },
              {},
              probe::kFound,
              "interface 0: sim/first\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "  reports: input 64, output 64 bytes with the report ID\n"
              "interface 1: sim/second\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "  reports: input 32, output 64 bytes with the report ID\n"
              "result: found and opened, init() takes interface 0 (exit 0)\n"},
        World{"ReadBothReports",
              [] {
                  // A length of 8 counts the report ID, leaving 7 bytes of data. The number from
                  // plugPelm is needed to give the reports to this device.
                  const std::size_t n = plugPelm([](sim::Device& d) { d.inputReportLength = 8; });
                  // All 7 data bytes are given, so the line shows the ID 10 followed by exactly
                  // these. FF and 80 have the top bit set and must print as two digits each, with
                  // no sign extension.
                  sim::setInputReport(n, 0x10, {0x00, 0x00, 0x20, 0x41, 0xFF, 0x7F, 0x80});
                  // Only 2 of the 7 data bytes are given; the other 5 read as zeros, and the line
                  // still shows all 8 bytes.
                  sim::setInputReport(n, 0x12, {0x01, 0x02});
                  // With --read, a stranger's reports must not be read: no input report line may
                  // follow this device's entry.
                  sim::plug(device("sim/mouse", 0x046D, 0xC077));
              },
              {"--read"},
              probe::kFound,
              "interface 0: sim/pelm\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "  reports: input 8, output 64 bytes with the report ID\n"
              "  input report 0x10: 10 00 00 20 41 FF 7F 80\n"
              "  input report 0x12: 12 01 02 00 00 00 00 00\n"
              "interface 1: sim/mouse\n"
              "  id: 046D:C077\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "result: found and opened, init() takes interface 0 (exit 0)\n"},
        World{"ReadOneReportMissing",
              [] {
                  plugPelm([](sim::Device& d) {
                      // The ID and 3 data bytes. No data is set, so report 0x10 reads as 10 00 00
                      // 00.
                      d.inputReportLength = 4;
                      // The device answers for 0x10 alone. The failed read of 0x12 gets its own
                      // line and leaves the verdict at exit 0, which depends on opening, not on
                      // reading.
                      d.inputReportIds = {0x10};
                  });
              },
              {"--read"},
              probe::kFound,
              "interface 0: sim/pelm\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "  reports: input 4, output 64 bytes with the report ID\n"
              "  input report 0x10: 10 00 00 00\n"
              "  input report 0x12: failed, error 31: A device attached to the system is not functioning\n"
              "result: found and opened, init() takes interface 0 (exit 0)\n"},
        World{"ListingRefused",
              [] {
                  // The device is there, so that the output can be told from that of an empty
                  // system: a listing that failed must say so and not claim "no HID interfaces
                  // present", though both end in exit 1.
                  sim::plug(device("sim/pelm"));
                  sim::failNext(Op::SetupDiGetClassDevsA, ERROR_INVALID_PARAMETER);
              },
              {},
              probe::kNotFound,
              "HID interfaces: cannot list them, error 87: The parameter is incorrect\n"
              "result: not found (exit 1)\n"},
        World{"TwoInstrumentsTheFirstTaken",
              twoInstruments,
              {},
              probe::kFound,
              (std::string(kTwoInstrumentsListing) + "result: found and opened, init() takes interface 1 (exit 0)\n")},
        World{"SelectedBySerial",
              twoInstruments,
              {"--device", "serial:B2"},
              probe::kFound,
              (std::string(kTwoInstrumentsListing) +
               "result: found and opened, init() takes interface 2 with -Diopelm.device=serial:B2 (exit 0)\n")},
        World{"SelectedByPort",
              twoInstruments,
              {"--device=port:usb-2"},
              probe::kFound,
              (std::string(kTwoInstrumentsListing) +
               "result: found and opened, init() takes interface 2 with -Diopelm.device=port:usb-2 (exit 0)\n")},
        World{"SelectedByPath",
              twoInstruments,
              {"--device", "path:sim/pelm-a"},
              probe::kFound,
              (std::string(kTwoInstrumentsListing) +
               "result: found and opened, init() takes interface 1 with -Diopelm.device=path:sim/pelm-a (exit 0)\n")},
        World{"SelectorMatchesNone",
              twoInstruments,
              {"--device", "serial:a1"},
              probe::kNotFound,
              (std::string(kTwoInstrumentsListing) +
               "result: found and opened, but none is serial:a1, so init() takes none (exit 1)\n")},
        World{"SelectedOneRefusesToOpen",
              [] {
                  // The selector matches this device, so the verdict is exit 2; exit 1 would
                  // wrongly say that no such device is connected.
                  sim::Device refused = identified("sim/pelm-a", u"A1", "usb-1");
                  refused.openRefused = true;
                  sim::plug(refused);
              },
              {"--device", "serial:A1"},
              probe::kNotOpenable,
              "interface 0: sim/pelm-a\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: A1\n"
              "  port: usb-1\n"
              "  open: failed, error 5: Access is denied\n"
              "result: found, but it does not open (exit 2)\n"},
        World{"HostileSerialAndPortAreShownSafely",
              [] {
                  // An unpaired surrogate, a control character, a pair that is one character, and a
                  // port with a line break and a byte that is no UTF-8.
                  sim::plug(
                      identified("sim/pelm",
                                 std::u16string(u"X") + char16_t(0xD800) + u"\n" + char16_t(0xD83D) + char16_t(0xDE00),
                                 "usb\n\xFF"));
              },
              {},
              probe::kFound,
              "interface 0: sim/pelm\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: X\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\n"
              "  port: usb\xEF\xBF\xBD\xEF\xBF\xBD\n"
              "  open: ok\n"
              "  reports: input 64, output 64 bytes with the report ID\n"
              "result: found and opened, init() takes interface 0 (exit 0)\n"},
        World{"PathRefused",
              [] {
                  // The interface whose path cannot be fetched keeps its number, so ours is still
                  // interface 1. It gets a single line, as nothing more can be asked without a
                  // path, and the search goes on to the next.
                  sim::plug(device("sim/mouse", 0x046D, 0xC077));
                  sim::plug(device("sim/pelm"));
                  // The second detail query of the first interface: the one that fetches its path.
                  sim::failNext(Op::SetupDiGetDeviceInterfaceDetailA, ERROR_INVALID_PARAMETER, 1);
              },
              {},
              probe::kFound,
              "interface 0: path unknown, error 87: The parameter is incorrect\n"
              "interface 1: sim/pelm\n"
              "  id: 10C4:81B8 (the device)\n"
              "  serial: none\n"
              "  port: unknown\n"
              "  open: ok\n"
              "  reports: input 64, output 64 bytes with the report ID\n"
              "result: found and opened, init() takes interface 1 (exit 0)\n"}),
    [](const ::testing::TestParamInfo<World>& param) { return std::string(param.param.name); });

// A valid argument comes first, so the test also shows that nothing is started before all the
// arguments have been checked.
TEST(ProbeArguments, AnUnknownArgumentIsAUsageErrorThatTouchesNoDevice) {
    sim::reset();
    // A device is present so that a probe that went on regardless would have something to list and
    // open.
    sim::plug(device("sim/pelm"));
    sim::clearCalls();
    const ProbeRun run = runProbe({"--read", "--write"});
    EXPECT_EQ(run.status, probe::kUsage);
    EXPECT_EQ(run.out, "");
    // Searching backwards from position 0 finds a match only at the very start, so this is a
    // "starts with" test. What follows the usage line is left open.
    EXPECT_EQ(run.err.rfind("iopelm-probe: unknown argument: --write\nusage: iopelm-probe [--read] [--device SELECTOR] "
                            "[--version] [--help]\n",
                            0),
              0u)
        << run.err;
    // Not even a listing of the interfaces may have been asked for.
    EXPECT_TRUE(sim::calls().empty());
    sim::reset();
}

TEST(ProbeArguments, AnythingButASelectorAfterDeviceIsAUsageError) {
    sim::reset();
    sim::plug(device("sim/pelm"));
    sim::clearCalls();
    // In order: no value at all, an empty value, a kind with nothing after it, a value without a
    // kind, and an unknown kind in the form with an equals sign.
    const std::vector<std::vector<const char*>> wrong = {
        {"--device"}, {"--device", ""}, {"--device", "serial:"}, {"--device", "ABC123"}, {"--device=name:x"}};
    for (const auto& arguments : wrong) {
        const ProbeRun run = runProbe(arguments);
        EXPECT_EQ(run.status, probe::kUsage) << arguments.back();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("iopelm-probe: not a device selector: ", 0), 0u) << run.err;
    }
    // Checked once after the loop: the record is not cleared between runs, so it covers all five.
    EXPECT_TRUE(sim::calls().empty());
    sim::reset();
}

TEST(ProbeArguments, VersionPrintsTheListingsFirstWordsAndTouchesNoDevice) {
    sim::reset();
    sim::plug(device("sim/pelm"));
    // A full listing to compare with. It does call the simulator, so the record is cleared after
    // it and before the run under test.
    const ProbeRun listing = runProbe({});
    sim::clearCalls();
    const ProbeRun run = runProbe({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, std::string("iopelm-probe ") + IOPELM_VERSION + " (" + probe::platformName() + ")\n");
    // The same name, version and platform as the listing opens with.
    EXPECT_EQ(listing.out.rfind(run.out.substr(0, run.out.size() - 1) + ", looking for 10C4:81B8\n", 0), 0u)
        << listing.out;
    EXPECT_TRUE(sim::calls().empty());
    sim::reset();
}

// Help that was asked for is a success: it goes to standard output with status 0, whereas a usage
// error prints its usage to standard error.
TEST(ProbeArguments, HelpPrintsTheUsageAndTheExitStatuses) {
    sim::reset();
    const ProbeRun run = runProbe({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("usage: iopelm-probe [--read] [--device SELECTOR] [--version] [--help]\n", 0), 0u)
        << run.out;
    // The line breaks at both ends make this match a whole line, so a change of indentation or
    // alignment is noticed.
    EXPECT_NE(run.out.find("\n  --help     print this text\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Exit status: 0 found and opened, 1 not found, 2 found but it does not open"),
              std::string::npos);
    EXPECT_TRUE(sim::calls().empty());
}

}  // namespace
