// SPDX-License-Identifier: Apache-2.0
// Choosing among several devices: the selectors, what discovery asks the platform for each, the
// device's identity texts made safe, and several device objects at once.
#include <jni.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery.h"
#include "identity_text.h"
#include "pelm_device.h"
#include "sim_fixture.h"

using sim::Op;
using Lines = std::vector<std::string>;

namespace {

// Builds on pelm(path) and marks both texts as present; a device made by pelm() alone reports
// neither a serial number nor a port. The serial is copied unit by unit without conversion, so its
// length in UTF-16 units is exactly what the simulated query has to deliver.
sim::Device instrument(const std::string& path, const std::u16string& serial, const std::string& port) {
    sim::Device device = pelm(path);
    device.hasSerial = true;
    device.serialUnits.assign(serial.begin(), serial.end());
    device.hasPort = true;
    device.port = port;
    return device;
}

// Leaves every option but the selector at its default, so a test sets describe or printing
// afterwards. A selector that does not parse is reported as a failure without ending the test.
PelmDevice::Options choosing(const char* selector) {
    PelmDevice::Options options;
    EXPECT_TRUE(discovery::parseSelector(selector, options.selector)) << selector;
    return options;
}

}  // namespace

// Null and the empty string both mean the first match and count as valid. The prefix must match
// exactly, including case and the absence of leading spaces, and its value must not be empty.
TEST(Selector, ParsesTheThreeKindsAndNothingElse) {
    struct Case {
        const char* text;
        bool valid;
        discovery::Selector::Kind kind;
        const char* value;
    } cases[] = {
        {nullptr, true, discovery::Selector::kFirst, ""},
        {"", true, discovery::Selector::kFirst, ""},
        {"serial:ABC123", true, discovery::Selector::kSerial, "ABC123"},
        {"path:/dev/hidraw3", true, discovery::Selector::kPath, "/dev/hidraw3"},
        {"port:usb-0000:00:14.0-2/input0", true, discovery::Selector::kPort, "usb-0000:00:14.0-2/input0"},
        {"serial:a:b", true, discovery::Selector::kSerial, "a:b"},  // only the first colon separates
        {"serial:", false, discovery::Selector::kNone, ""},
        {"ABC123", false, discovery::Selector::kNone, ""},
        {"Serial:ABC", false, discovery::Selector::kNone, ""},
        {" serial:ABC", false, discovery::Selector::kNone, ""},
        {"name:x", false, discovery::Selector::kNone, ""},
    };
    for (const Case& c : cases) {
        discovery::Selector selector;
        // Starting from kPath makes a stale value visible: had a rejected text such as "name:x"
        // left the selector untouched, the kind would still be kPath instead of kNone.
        selector.kind = discovery::Selector::kPath;  // whatever it held before
        EXPECT_EQ(discovery::parseSelector(c.text, selector), c.valid) << (c.text ? c.text : "null");
        EXPECT_EQ(selector.kind, c.kind) << (c.text ? c.text : "null");
        EXPECT_EQ(selector.text, c.value) << (c.text ? c.text : "null");
    }
}

TEST(Selector, MatchesExactlyAndNoneMatchesNothing) {
    discovery::Identity identity;
    identity.path = "/dev/hidraw1";
    // The port is not set here, so "port:AB" must fail even though AB is the serial number: a
    // selector compares with its own field only.
    identity.hasSerial = true;
    identity.serial = "AB";
    struct Case {
        const char* selector;
        bool matches;
    } cases[] = {{"", true},
                 {"serial:AB", true},
                 {"serial:ab", false},
                 {"serial:A", false},
                 {"path:/dev/hidraw1", true},
                 {"path:/dev/hidraw", false},
                 {"port:AB", false},
                 {"bogus", false}};
    for (const Case& c : cases) {
        discovery::Selector selector;
        // The result is dropped on purpose. "bogus" fails to parse and leaves kNone, and the check
        // below needs that kind to match no device, unlike the kFirst of an empty selector.
        discovery::parseSelector(c.selector, selector);
        EXPECT_EQ(discovery::matches(selector, identity), c.matches) << c.selector;
    }
    // With the text cleared too, the selector's empty value equals the identity's empty serial.
    // Comparing texts alone would match, so only hasSerial can turn the device down.
    identity.hasSerial = false;
    identity.serial.clear();
    discovery::Selector empty;
    empty.kind = discovery::Selector::kSerial;  // "serial:" never parses, but a device without one
    EXPECT_FALSE(discovery::matches(empty, identity)) << "no serial number is not an empty one";
}

// Both converters put U+FFFD, the bytes EF BF BD, in place of what they cannot pass on, and the
// limit counts bytes of output rather than characters.
TEST(IdentityText, HostileTextsBecomeValidBoundedUtf8WithoutControls) {
    struct Case {
        const char* what;
        std::u16string units;
        std::size_t maxBytes;
        // Some literals are split after an escape because a hex escape takes in every hex digit
        // that follows: written in one piece, \xBD and the letter A would be read as a single
        // escape.
        std::string expected;
    } cases[] = {
        {"plain", u"ABC123", 255, "ABC123"},
        {"stops at the first zero", std::u16string(u"AB\0CD", 5), 255, "AB"},
        {"a pair is one character", u"\U0001F600", 255, "\xF0\x9F\x98\x80"},
        {"unpaired high surrogate", std::u16string(1, char16_t(0xD800)) + u"A", 255,
         "\xEF\xBF\xBD"
         "A"},
        {"unpaired low surrogate", std::u16string(1, char16_t(0xDC00)), 255, "\xEF\xBF\xBD"},
        {"high surrogate at the end", std::u16string(u"A") + char16_t(0xDBFF), 255, "A\xEF\xBF\xBD"},
        {"controls", u"a\nb\x7F\x9B", 255,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut between characters", u"ab\u00E9", 3, "ab"},
    };
    for (const Case& c : cases) {
        // char16_t and std::uint16_t are distinct types, so the units are copied rather than the
        // pointer cast. The size leaves out the string's own terminator, so the converter has to
        // stop at the count.
        std::vector<std::uint16_t> units(c.units.begin(), c.units.end());
        EXPECT_EQ(identity_text::fromUtf16(units.data(), units.size(), c.maxBytes), c.expected) << c.what;
    }
    // No terminating zero within the count: nothing past it is read.
    const std::uint16_t unterminated[3] = {'X', 'Y', 'Z'};
    // The third unit is real data just past the count, so reading one too many would show up as
    // "XYZ".
    EXPECT_EQ(identity_text::fromUtf16(unterminated, 2, 255), "XY");

    struct Bytes {
        const char* what;
        std::string bytes;
        // Each byte of a malformed sequence gets its own replacement character: the overlong C0 AF
        // gives two, the encoded surrogate ED A0 80 three, and the cut E2 82 two.
        std::string expected;
    } byteCases[] = {
        {"ascii", "usb-0000:00:14.0-2/input0", "usb-0000:00:14.0-2/input0"},
        {"two-byte", "\xC3\xA9", "\xC3\xA9"},
        {"stray continuation",
         "\x80"
         "a",
         "\xEF\xBF\xBD"
         "a"},
        {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut sequence", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a line break", "a\r\nb",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
    };
    for (const Bytes& c : byteCases) {
        EXPECT_EQ(identity_text::fromUtf8(c.bytes.data(), c.bytes.size(), 255), c.expected) << c.what;
        // All expected texts here are non-empty, so this requires toUtf16 to return something for
        // each cleaned text, including those made largely of replacement characters.
        EXPECT_EQ(!identity_text::toUtf16(c.expected).empty(), !c.expected.empty()) << c.what;
    }
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give the high surrogate D83D, and
    // its lower ten, 0x200, give the low surrogate DE00.
    EXPECT_EQ(identity_text::toUtf16("a\xF0\x9F\x98\x80"), (std::u16string{u'a', char16_t(0xD83D), char16_t(0xDE00)}));
}

class Choosing : public SimTest {};

TEST_F(Choosing, EachSelectorTakesItsDeviceAndOnlyTheSerialOrPortIsAsked) {
    sim::plug(stranger("dev/mouse", 0x046D, 0xC077));
    sim::plug(instrument("dev/a", u"A1", "usb-1"));
    sim::plug(instrument("dev/b", u"B2", "usb-2"));
    struct Case {
        const char* selector;
        const char* path;  // null: none taken
        // Candidates are asked in plug order until one matches: "serial:A1" stops after dev/a with
        // 1, "serial:B2" goes on to dev/b with 2, and "serial:C3" asks both in vain. The mouse
        // comes first but is never asked, or each count would be one higher.
        std::size_t serialQueries;
        std::size_t portQueries;
    } cases[] = {
        {"", "dev/a", 0, 0},
        {"serial:B2", "dev/b", 2, 0},
        {"serial:A1", "dev/a", 1, 0},
        {"port:usb-2", "dev/b", 0, 2},
        {"path:dev/b", "dev/b", 0, 0},
        {"serial:C3", nullptr, 2, 0},
        {"path:dev/mouse", nullptr, 0, 0},  // a stranger is never the device, whatever its path
    };
    for (const Case& c : cases) {
        // The query counts below are per case, so the calls recorded by the previous case must go
        // first.
        sim::clearCalls();
        {
            // The inner scope destroys the device object before the handle and block counts are
            // checked, so those checks cover its destructor as well as the search.
            PelmDevice device(choosing(c.selector));
            device.connect();
            EXPECT_EQ(device.isConnected(), c.path != nullptr ? 1 : 0) << c.selector;
            if (c.path != nullptr) {
                EXPECT_EQ(device.identity().path, c.path) << c.selector;
                // A connected object holds two handles on its device. Candidates passed over on
                // the way, such as dev/a for "serial:B2", must not appear here.
                EXPECT_EQ(openPaths(), (Lines{c.path, c.path})) << c.selector;
            }
            EXPECT_EQ(sim::callsOf(Op::HidD_GetSerialNumberString).size(), c.serialQueries) << c.selector;
            EXPECT_EQ(sim::callsOf(Op::SetupDiGetDeviceRegistryPropertyA).size(), c.portQueries) << c.selector;
            EXPECT_EQ(out.take(), c.path != nullptr ? "Device detected.\n" : "device not detected \n") << c.selector;
        }
        EXPECT_EQ(sim::openHandles(), 0);
        EXPECT_EQ(sim::liveBlocks(), 0);
    }
}

TEST_F(Choosing, WithoutASelectorTheCallsAreThoseOfTheFirstMatch) {
    // The specified discovery, call for call: nothing about serial numbers or ports is asked.
    sim::plug(instrument("dev/a", u"A1", "usb-1"));
    PelmDevice device;
    device.connect();
    // Comparing the whole trace fixes the order as well as the set of calls. The detail call is
    // made twice, first with size 0 to learn the length, then with 10 bytes: a four-byte size
    // field, the five characters of dev/a and a zero. The list is released before the capabilities
    // are read through h1.
    EXPECT_EQ(sim::trace(), (Lines{
                                "HidD_GetHidGuid",
                                "SetupDiGetClassDevsA(flags=0x12) -> list1",
                                "SetupDiEnumDeviceInterfaces(list1, 0) -> 1",
                                "SetupDiGetDeviceInterfaceDetailA(list1, size=0) -> 0",
                                "SetupDiGetDeviceInterfaceDetailA(list1, size=10) -> 1",
                                "CreateFileA(dev/a, share=3) -> h1",
                                "HidD_GetAttributes(h1) -> 1",
                                "CreateFileA(dev/a, share=7) -> h2",
                                "SetupDiDestroyDeviceInfoList(list1) -> 1",
                                "HidD_GetPreparsedData(h1) -> 1",
                                "HidP_GetCaps(preparsed) -> 1",
                                "HidD_FreePreparsedData(preparsed) -> 1",
                            }));
}

// The device taken has neither text while dev/a, plugged in before it, has both, so a text carried
// over from the wrong interface would set one of the flags.
TEST_F(Choosing, DescribingLearnsTheSerialAndPortOfTheOneTaken) {
    sim::plug(instrument("dev/a", u"A1", "usb-1"));
    sim::Device bare = pelm("dev/bare");
    bare.inputReportIds = {0x12};  // it stalls a request for 0x10
    sim::plug(bare);
    PelmDevice::Options options = choosing("path:dev/bare");
    options.describe = true;
    options.printing = false;
    PelmDevice device(options);
    device.connect();
    EXPECT_EQ(device.isConnected(), 1);
    EXPECT_FALSE(device.identity().hasSerial);
    EXPECT_FALSE(device.identity().hasPort);
    EXPECT_EQ(device.identity().caps.InputReportByteLength, 64);
    EXPECT_EQ(out.take(), "") << "a quiet device object prints nothing";
    EXPECT_FALSE(device.read());
    // The refused request for 0x10 makes read() return false, and failedReport() tells which
    // report it was, which matters when printing is off.
    EXPECT_EQ(device.failedReport(), 0x10);
    EXPECT_TRUE(device.write_config(1, 1.0f));
    EXPECT_EQ(out.take(), "") << "nor does it print for reads and commands";
}

TEST_F(Choosing, ListingOpensEachInterfaceForQueriesOnlyAndSkipsWhatItCannotAsk) {
    sim::plug(stranger("dev/mouse", 0x046D, 0xC077));
    sim::Device refusing = instrument("dev/refusing", u"R", "usb-9");
    refusing.openRefused = true;  // another program's, or not this user's: still listed
    sim::plug(refusing);
    sim::Device broken = pelm("dev/broken");
    // Without attributes the interface cannot be told from a stranger, so it is left out and the
    // listing carries on.
    broken.attributesFail = true;
    sim::plug(broken);
    sim::plug(instrument("dev/a", u"A1", "usb-1"));
    std::vector<discovery::Identity> found;
    DWORD error = 0;
    ASSERT_TRUE(discovery::listDevices(found, error));
    // Four are plugged in and two are listed, in plug order. This must be an ASSERT because the
    // lines below index the vector.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "dev/refusing");
    EXPECT_EQ(found[0].serial, "R");
    EXPECT_EQ(found[1].path, "dev/a");
    EXPECT_EQ(found[1].port, "usb-1");
    EXPECT_EQ(found[1].caps.OutputReportByteLength, 64);
    // Access 0 asks for neither reading nor writing, which is how dev/refusing can still be
    // described although it refuses an ordinary open.
    for (const sim::Call& open : sim::callsOf(Op::CreateFileA)) EXPECT_EQ(open.access, 0u) << open.describe();
    EXPECT_TRUE(sim::callsOf(Op::WriteFile).empty());
    EXPECT_TRUE(sim::callsOf(Op::HidD_GetInputReport).empty());
    EXPECT_EQ(sim::openHandles(), 0);
    EXPECT_EQ(sim::liveBlocks(), 0);

    // One interface that fails is skipped, but without the list itself there is nothing to go
    // through, so the call returns false and hands back the platform's error.
    sim::failNext(Op::SetupDiGetClassDevsA, ERROR_GEN_FAILURE);
    EXPECT_FALSE(discovery::listDevices(found, error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_GEN_FAILURE));
}

TEST_F(Choosing, AFailedSerialOrPortQueryIsNoMatchAndLeaksNothing) {
    sim::plug(instrument("dev/a", u"A1", "usb-1"));
    sim::plug(instrument("dev/b", u"A1", "usb-1"));  // the same texts: the query's failure decides
    // Only the next query fails, and that is the one for dev/a. The search must go on to dev/b,
    // whose identical serial then matches.
    sim::failNext(Op::HidD_GetSerialNumberString, ERROR_GEN_FAILURE);
    {
        PelmDevice device(choosing("serial:A1"));
        device.connect();
        EXPECT_EQ(device.identity().path, "dev/b");
    }
    sim::failNext(Op::SetupDiGetDeviceRegistryPropertyA, ERROR_GEN_FAILURE);
    {
        PelmDevice device(choosing("port:usb-1"));
        device.connect();
        EXPECT_EQ(device.identity().path, "dev/b");
    }
    EXPECT_EQ(sim::openHandles(), 0);
    EXPECT_EQ(sim::liveBlocks(), 0);
}

TEST_F(Choosing, ASerialThatFillsTheBufferIsCutNotOverrun) {
    // 200 units, more than any USB string holds: the answer stops at the buffer's end.
    sim::plug(instrument("dev/a", std::u16string(200, u'S'), "usb-1"));
    PelmDevice::Options options;
    // No selector needs the serial number here; describe alone causes the query.
    options.describe = true;
    PelmDevice device(options);
    device.connect();
    ASSERT_TRUE(device.identity().hasSerial);
    // The buffer of 256 bytes holds 128 two-byte units, so 128 of the 200 remain and no
    // terminating zero is there to end the text.
    EXPECT_EQ(device.identity().serial, std::string(128, 'S'));
    EXPECT_EQ(sim::callsOf(Op::HidD_GetSerialNumberString).at(0).number, 256u) << "the buffer's size in bytes";
}

TEST_F(Choosing, TwoDeviceObjectsReadAtOnceAndASlowOneHoldsUpNoOther) {
    sim::plug(instrument("dev/slow", u"S", "usb-1"));
    sim::plug(instrument("dev/fast", u"F", "usb-2"));
    // Index 1 is dev/fast, the second one plugged in. The 7 is the first payload byte of its
    // report 0x10, which parse1Char(0) reads back below.
    sim::setInputReport(1, 0x10, {7});
    PelmDevice::Options quiet = choosing("serial:S");
    quiet.printing = false;
    PelmDevice slow(quiet);
    slow.connect();
    quiet = choosing("serial:F");
    quiet.printing = false;
    PelmDevice fast(quiet);
    fast.connect();
    ASSERT_TRUE(slow.isConnected() && fast.isConnected());

    // The slow device's request waits until released; the hook runs outside the simulator's lock.
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::atomic<bool> inSlowRead{false};
    // Each thread has its own copy, and the hook runs on the thread making the call, so this tells
    // it whose request it is holding.
    thread_local bool isSlowThread = false;
    sim::setBeforeCall([&](Op op) {
        // Without the thread check the main thread's own reads would wait here too, and the
        // release after them would never come.
        if (op != Op::HidD_GetInputReport || !isSlowThread) return;
        inSlowRead = true;
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers spurious wake-ups. As released stays true, later requests by the
        // slow thread pass straight through.
        cv.wait(lock, [&] { return released; });
    });
    std::thread slowThread([&] {
        // This has to be set inside the new thread; set outside, it would change only the main
        // thread's copy.
        isSlowThread = true;
        slow.read();
    });
    while (!inSlowRead) std::this_thread::yield();
    int fastReads = 0;
    // read() runs first, so parse1Char sees the report just fetched, and a round counts only if
    // both succeed. Were a lock shared by the two objects held during a request, this loop would
    // hang rather than fail, because the release comes after it.
    for (int i = 0; i < 100; ++i) fastReads += fast.read() && fast.parse1Char(0) == 7 ? 1 : 0;
    EXPECT_EQ(fastReads, 100) << "the fast device read on while the slow one's request waited";
    {
        // Changing the flag under the mutex keeps the notification from falling between the
        // waiter's check of the predicate and its going to sleep.
        std::lock_guard<std::mutex> lock(m);
        released = true;
    }
    cv.notify_all();
    // The thread uses slow, m and cv, all locals of this test, so it must end before they are
    // destroyed. The hook refers to the same locals and is removed right after.
    slowThread.join();
    sim::setBeforeCall(nullptr);
}

extern "C" {
// Declared by hand so the test can call the JNI entry points as plain functions; extern "C" gives
// them the unmangled names that JNI looks up.
JNIEXPORT jlong JNICALL Java_iopelm_Instrument_open0(JNIEnv* env, jclass, jstring selector);
JNIEXPORT void JNICALL Java_iopelm_Instrument_close0(JNIEnv* env, jclass, jlong handle);
}

TEST_F(Choosing, UnloadingTheLibraryClosesTheInstrumentsLeftOpen) {
    // A null selector and a device that opens touch no JNI function, so no JVM is needed here.
    sim::plug(instrument("dev/a", u"A1", "usb-1"));
    sim::plug(instrument("dev/b", u"B2", "usb-2"));
    const jlong closed = Java_iopelm_Instrument_open0(nullptr, nullptr, nullptr);
    const jlong leftOpen = Java_iopelm_Instrument_open0(nullptr, nullptr, nullptr);
    ASSERT_NE(closed, 0);
    ASSERT_NE(leftOpen, 0);
    // Each open instrument holds two handles: 4 with both open, 2 after the close, and 0 after the
    // unload.
    EXPECT_EQ(sim::openHandles(), 4);
    Java_iopelm_Instrument_close0(nullptr, nullptr, closed);
    EXPECT_EQ(sim::openHandles(), 2);
    // The handle in leftOpen is not passed in, so the library must itself keep track of which
    // instruments are open.
    JNI_OnUnload(nullptr, nullptr);
    EXPECT_EQ(sim::openHandles(), 0) << "the one never closed is closed by the unload";
    JNI_OnUnload(nullptr, nullptr);  // nothing left: nothing closed twice
    EXPECT_EQ(out.take(), "") << "instruments print nothing";
}
