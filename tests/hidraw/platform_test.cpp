// SPDX-License-Identifier: Apache-2.0
// The hidraw seam without a device: enumeration over a fake sysfs tree and over this machine's,
// the detail size protocol, handles and their errors, preparsed data, the last error and Sleep.
// Transfers with a real hidraw device are the VM test's part.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "descriptor_cases.h"
#include "discovery.h"
#include "hid_platform.h"
#include "hidraw_internal.h"
#include "pelm_device.h"
#include "stdout_capture.h"

// The seam's operations, by their plain names.
using namespace seam;

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

namespace {

// Asks the seam for the HID class GUID that the list and enumeration calls take as their filter.
// Tests that need another class flip one bit of a copy.
GUID hidGuid() {
    GUID guid{};
    HidD_GetHidGuid(&guid);
    return guid;
}

// Sets a last error that no call under test would set, so that a check shows the call's own.
void provokeNotFound() {
    // ENOENT differs from the EINVAL, EBADF and EBADMSG that callers expect next, so a call that
    // fails without setting its own error is caught. A failed ASSERT returns from this helper
    // only; the calling test goes on.
    ASSERT_EQ(CreateFileA("/nonexistent/iopelm", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

// The device paths, walked exactly as the driver walks them.
Paths enumeratePaths() {
    Paths paths;
    const GUID guid = hidGuid();
    HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    // This helper returns a value, so the ASSERT macros cannot be used in it. The check is an
    // EXPECT, and the next line leaves by hand with an empty result.
    EXPECT_NE(list, INVALID_HANDLE_VALUE) << "errno " << GetLastError();
    if (list == INVALID_HANDLE_VALUE) return paths;
    // The loop has no count to go by: it asks for index 0, 1, 2 and so on until the call fails,
    // and that failure must be the end of the list and not some other error.
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (!SetupDiEnumDeviceInterfaces(list, nullptr, &guid, index, &data)) {
            EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
            break;
        }
        DWORD size = 0;
        // The first of two calls is meant to fail: without a buffer it only reports in size how
        // many bytes the record and its path need. The second call then gets a block of just that
        // size.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr));
        std::vector<unsigned char> block(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
        // cbSize is the size of the fixed record, not of the block with the path behind it; the
        // block's size goes in as the separate size argument. DetailSizeProtocol shows that
        // another value is refused.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, nullptr));
        // The path lies inside block, which is gone at the end of this round, so it is copied into
        // a string here.
        paths.emplace_back(detail->DevicePath);
    }
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    return paths;
}

// Counts the entries of /proc/self/fd. The descriptor that reads the folder is itself among them,
// so the number is one too high in itself; it is meant for comparing two calls, where that extra
// one cancels out.
int openDescriptorCount() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A sysfs and /dev of our own in a temporary folder, which SetupDiGetClassDevsA lists instead
// of the machine's.
class FakeTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the name has to be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/iopelm-hidraw-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root = name;
        fs::create_directories(classDir());
        fs::create_directories(root / "dev");
        // From here on the seam looks for sys/class/hidraw and dev under the temporary folder. The
        // setting outlives this fixture object, which is why TearDown has to undo it.
        hidraw::setSystemRootForTests(root.string());
    }
    void TearDown() override {
        // Put back before the tree is deleted; otherwise later tests such as
        // ThisMachineListsItsOwnNodes would list a folder that no longer exists.
        hidraw::setSystemRootForTests("/");
        fs::remove_all(root);
    }

    // The part joined on must not start with a slash: root / "/sys" would drop root and give the
    // machine's own /sys, and some tests delete or replace what this path names.
    fs::path classDir() const { return root / "sys/class/hidraw"; }
    std::string devPath(const std::string& node) const { return (root / "dev" / node).string(); }

    // A node in sysfs and, unless told otherwise, a plain file standing for its /dev entry.
    void addNode(const std::string& node, bool withDevEntry = true) {
        // Makes one level only, so the class folder has to exist already; SetUp creates it.
        fs::create_directory(classDir() / node);
        if (withDevEntry) std::ofstream(devPath(node)) << "";
    }

    // The caller owns the list: it checks for INVALID_HANDLE_VALUE and ends with
    // SetupDiDestroyDeviceInfoList.
    HDEVINFO openList() {
        const GUID guid = hidGuid();
        return SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    }

    // Stands for "/" while a test runs; the paths that the seam reports start with it too.
    fs::path root;
};

TEST_F(FakeTree, NodesComeInNumberOrderAndOtherNamesAreLeftOut) {
    // Added out of order, and with a two-digit number: sorted as text, hidraw10 would come before
    // hidraw2, while sorted by number it comes last.
    for (const char* node : {"hidraw10", "hidraw2", "hidraw0", "hidraw1"}) addNode(node);
    // Each name breaks the pattern in its own way: no number, a letter for a number, a leading
    // zero, a sign, a letter after the number, another prefix, and ten digits.
    for (const char* other : {"hidraw", "hidrawx", "hidraw02", "hidraw-1", "hidraw3a", "mouse0", "hidraw1234567890"})
        fs::create_directory(classDir() / other);

    EXPECT_EQ(enumeratePaths(),
              (Paths{devPath("hidraw0"), devPath("hidraw1"), devPath("hidraw2"), devPath("hidraw10")}));
}

TEST_F(FakeTree, PastTheLastInterfaceAndForAnotherClassThereAreNoMoreItems) {
    addNode("hidraw0");
    addNode("hidraw1");
    HDEVINFO list = openList();
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    const GUID guid = hidGuid();
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);

    // Two nodes make indexes 0 and 1 valid, so 1 is the last that succeeds and 2 the first that
    // does not.
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 1, &data));
    EXPECT_EQ(std::memcmp(&data.InterfaceClassGuid, &guid, sizeof(GUID)), 0);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 2, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    // The largest index guards the bounds check: narrowed to a signed int it would be -1 and pass
    // a test that looks only for values too high.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0xFFFFFFFFu, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    GUID other = guid;
    // One changed bit makes it a different class. Index 0 exists in the list, so the refusal can
    // come only from the class, and it reads as an end of the list, not as a bad argument.
    other.Data1 ^= 1;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &other, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

TEST_F(FakeTree, EnumerationRefusesWrongRecords) {
    addNode("hidraw0");
    HDEVINFO list = openList();
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    const GUID guid = hidGuid();
    SP_DEVICE_INTERFACE_DATA data{};
    // One byte short of the real record; the size is put right below, before the other arguments
    // are tried one at a time.
    data.cbSize = sizeof(data) - 1;
    // The content does not matter. Any pointer that is not null asks to limit the enumeration to
    // one device, and that request is refused.
    unsigned char devInfo[64] = {};

    // Repeated before every refused call. Without it, the EINVAL left by the previous step would
    // satisfy the next check even if the call set no error at all.
    provokeNotFound();
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    data.cbSize = sizeof(data);
    provokeNotFound();
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    provokeNotFound();
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, nullptr, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    provokeNotFound();
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, reinterpret_cast<PSP_DEVINFO_DATA>(devInfo), &guid, 0, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

TEST_F(FakeTree, DetailSizeProtocol) {
    addNode("hidraw3");
    const std::string path = devPath("hidraw3");
    // The path starts at DevicePath's offset and ends with a zero. Here it has 37 characters, 25
    // for the temporary folder, 5 for /dev/ and 7 for hidraw3, so 38 bytes follow the offset.
    // sizeof would be wrong, as it counts the array's declared element and any padding.
    const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    HDEVINFO list = openList();
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    const GUID guid = hidGuid();
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, &data));

    DWORD required = 0;
    // Asking with no buffer and size 0 is the proper way to learn the size, so it fails with
    // ERROR_INSUFFICIENT_BUFFER and fills in required.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, needed);

    provokeNotFound();
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, needed, &required, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL)) << "a size without a buffer";

    // The fill value shows which bytes a call touched, and the 8 extra bytes let a write past the
    // stated size be seen rather than land outside the vector.
    std::vector<unsigned char> block(needed + 8, 0xAA);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) + 1;
    provokeNotFound();
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, needed, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL)) << "cbSize is not the record's";

    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    required = 0;
    // One byte short is refused whole: the path is not cut, and required still gives the full
    // size, so that a caller can try again with it.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, needed - 1, &required, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(required, needed);
    EXPECT_EQ(block[needed - 1], 0xAA) << "nothing written into a block that is too small";

    // Exactly the needed size must be enough; with the previous call this fixes the limit to the
    // byte.
    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, needed, nullptr, nullptr));
    EXPECT_EQ(std::string(detail->DevicePath), path);
    EXPECT_EQ(block[needed], 0xAA) << "nothing written past the terminating zero";

    // A copy of the good record that points past the only interface in the list. Buffer and size
    // are those that just worked, so EINVAL can come only from the record.
    SP_DEVICE_INTERFACE_DATA forged = data;
    forged.Reserved = 1;  // no interface there
    provokeNotFound();
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &forged, detail, needed, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

// With the class folder missing, the list opens and is simply empty, so a caller sees no devices
// rather than an error. The next test shows that other failures to read the folder are reported.
TEST_F(FakeTree, NoHidrawClassIsAnEmptyList) {
    fs::remove_all(root / "sys");
    HDEVINFO list = openList();
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    const GUID guid = hidGuid();
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

TEST_F(FakeTree, AnUnreadableClassFolderFailsTheList) {
    // A plain file takes the folder's place: the path exists but cannot be read as a folder. The
    // seam must pass on ENOTDIR and not treat this like a missing class.
    fs::remove_all(classDir());
    std::ofstream(classDir().string()) << "not a folder";
    EXPECT_EQ(openList(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOTDIR));
}

// The driver's whole discovery over this backend: each node that is not the device (here plain
// files, which answer no hidraw request) is opened, examined, closed and skipped.
TEST_F(FakeTree, DriverOpensExaminesClosesAndSkipsEveryStranger) {
    addNode("hidraw0");
    addNode("hidraw1");
    addNode("hidraw7", false);  // listed by sysfs, but no /dev entry
    // Non-blocking, so that the read loop below ends when the queue is empty instead of waiting
    // for more events.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch starts after addNode has made the files, whose creation would otherwise be
    // recorded as opens too. Watching the folder gives each event the name of the entry it
    // concerns.
    ASSERT_GE(inotify_add_watch(watch, (root / "dev").c_str(), IN_OPEN | IN_CLOSE), 0);

    std::string printed;
    int connected = -1;
    int descriptorsBefore = -1;
    int descriptorsAfter = -1;
    {
        StdoutCapture out;  // only around the driver: gtest's own report goes to stdout too
        // Both counts are taken while the capture is active, so descriptors that it may hold
        // appear in both and do not disturb the comparison.
        descriptorsBefore = openDescriptorCount();
        auto device = std::make_unique<PelmDevice>();
        device->connect();
        connected = device->isConnected();
        // Counted before the device is destroyed: closing strangers must be done by connect itself
        // and not be left to the destructor.
        descriptorsAfter = openDescriptorCount();
        device.reset();
        printed = out.take();
    }
    EXPECT_EQ(connected, 0);
    EXPECT_EQ(printed, "device not detected \n");
    EXPECT_EQ(descriptorsAfter, descriptorsBefore) << "every handle of a stranger is closed";

    Paths events;
    // Aligned for inotify_event, because the bytes are read in place through a pointer to that
    // type.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(watch, buffer, sizeof(buffer));
        // An empty queue makes the non-blocking read return -1, which is the usual way out here.
        if (length <= 0) break;
        for (ssize_t at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            events.push_back(std::string(event->mask & IN_OPEN ? "open " : "close ") + event->name);
            // Events differ in length: a fixed header, then len bytes that hold the name and its
            // padding zeros. Stepping by the header alone would land inside a name.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    close(watch);
    // The order shows more than the descriptor counts do: each node is opened once and closed
    // before the next is opened. hidraw7 leaves no event, as there is no file to open.
    EXPECT_EQ(events, (Paths{"open hidraw0", "close hidraw0", "open hidraw1", "close hidraw1"}));
}

// A node as the HID core describes it in sysfs: its uevent and its report descriptor.
void describeNode(const fs::path& classDir, const std::string& node, const std::string& uevent,
                  const std::vector<std::uint8_t>& descriptor) {
    // Works whether or not addNode has made the node's folder. Both streams are temporaries that
    // close at the end of their statements, so the files are complete on return.
    fs::create_directories(classDir / node / "device");
    std::ofstream(classDir / node / "device/uevent") << uevent;
    std::ofstream(classDir / node / "device/report_descriptor", std::ios::binary)
        .write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
}

TEST_F(FakeTree, ListingLearnsIdsSerialPortAndLengthsFromSysfsWithoutAccessToTheNode) {
    addNode("hidraw0");
    addNode("hidraw1");
    addNode("hidraw2");
    addNode("hidraw3");
    // Carries other vendor and product numbers than the three nodes after it. It is left out of
    // the result, so four nodes give three identities and found[0] is hidraw1.
    describeNode(classDir(), "hidraw0", "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C077\nHID_PHYS=usb-m\n",
                 descriptor_cases::kBootMouse);
    describeNode(classDir(), "hidraw1",
                 "DRIVER=hid-generic\nHID_ID=0003:000010C4:000081B8\nHID_NAME=iopelm\n"
                 "HID_PHYS=usb-0000:00:14.0-2/input0\nHID_UNIQ=ABC123\nMODALIAS=hid:b0003\n",
                 descriptor_cases::kPelm);
    // No serial number, no phys line, and no line end after the last line.
    describeNode(classDir(), "hidraw2", "HID_ID=0003:000010C4:000081B8\nHID_UNIQ=", descriptor_cases::kPelm);
    // A hostile one: a serial with a control character and a byte that is no UTF-8, a phys of
    // 5000 bytes that runs past what is read.
    describeNode(classDir(), "hidraw3",
                 "HID_ID=0003:000010C4:000081B8\nHID_UNIQ=A\x01"
                 "B\xFF\nHID_PHYS=" +
                     std::string(5000, 'p') + "\n",
                 descriptor_cases::kPelm);
    // The /dev entries are plain files no one may open: listing needs no access to them.
    for (const char* node : {"hidraw0", "hidraw1", "hidraw2", "hidraw3"})
        fs::permissions(devPath(node), fs::perms::none);

    std::vector<discovery::Identity> found;
    DWORD error = 0;
    // The error is streamed so that a failed listing shows its code. The size check after it is an
    // ASSERT as well, because the lines below index found.
    ASSERT_TRUE(discovery::listDevices(found, error)) << error;
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].path, devPath("hidraw1"));
    EXPECT_TRUE(found[0].hasSerial);
    EXPECT_EQ(found[0].serial, "ABC123");
    EXPECT_EQ(found[0].port, "usb-0000:00:14.0-2/input0");
    // Both lengths have to come from the report descriptor in sysfs, since the node itself cannot
    // be asked.
    EXPECT_EQ(found[0].caps.InputReportByteLength, 64);
    EXPECT_EQ(found[0].caps.OutputReportByteLength, 64);
    EXPECT_EQ(found[1].path, devPath("hidraw2"));
    EXPECT_FALSE(found[1].hasSerial) << "an empty uniq is no serial number";
    EXPECT_FALSE(found[1].hasPort);
    // Of the bytes A, 01, B, FF the second and fourth are each replaced by U+FFFD, which is EF BF
    // BD in UTF-8. The literal is split before the B because a \x escape takes in every hex digit
    // that follows it.
    EXPECT_EQ(found[2].serial,
              "A\xEF\xBF\xBD"
              "B\xEF\xBF\xBD");
    EXPECT_FALSE(found[2].hasPort) << "a phys longer than any the kernel writes is no port";
}

TEST_F(FakeTree, ThePortPropertyAnswersAsWindowsDoes) {
    addNode("hidraw0");
    describeNode(classDir(), "hidraw0", "HID_PHYS=usb-1/input0\n", descriptor_cases::kPelm);
    HDEVINFO list = openList();
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    const GUID guid = hidGuid();
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, &data));
    // Filled by the detail call below through its last argument. It names the device behind the
    // interface, which is what the property call asks for.
    SP_DEVINFO_DATA node{};
    node.cbSize = sizeof(node);
    DWORD size = 0;
    // The result is ignored because this call only fetches the size and fails by design.
    SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr);
    std::vector<unsigned char> block(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, nullptr, &node));

    // The port text "usb-1/input0" has 12 characters and needs 13 bytes with its zero. A buffer of
    // 13 therefore succeeds, and one of 12 is refused although the characters alone would fit.
    struct Case {
        const char* what;
        DWORD property;
        DWORD bufferSize;
        bool ok;
        DWORD error;
    } cases[] = {
        {"whole", SPDRP_LOCATION_INFORMATION, 64, true, 0},
        {"exactly room for the zero", SPDRP_LOCATION_INFORMATION, 13, true, 0},
        {"one byte short", SPDRP_LOCATION_INFORMATION, 12, false, ERROR_INSUFFICIENT_BUFFER},
        {"another property", 0x0000000Cu /* SPDRP_FRIENDLYNAME */, 64, false, EINVAL},
    };
    for (const Case& c : cases) {
        BYTE buffer[64];
        // A known fill lets the failed cases prove that the buffer was left untouched.
        std::memset(buffer, 0x55, sizeof(buffer));
        DWORD type = 0;
        DWORD required = 0;
        // The call returns a BOOL, in which any value but zero means success; comparing it with 0
        // first makes it a bool that can be matched with ok.
        EXPECT_EQ(SetupDiGetDeviceRegistryPropertyA(list, &node, c.property, &type, buffer, c.bufferSize, &required) !=
                      0,
                  c.ok)
            << c.what;
        if (c.ok) {
            EXPECT_STREQ(reinterpret_cast<const char*>(buffer), "usb-1/input0") << c.what;
            EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << c.what;
        } else {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
            EXPECT_EQ(buffer[0], 0x55) << c.what << ": nothing written";
        }
        // The required size is reported on success and on a short buffer alike. For the
        // unsupported property the test makes no demand on it.
        if (c.property == SPDRP_LOCATION_INFORMATION) {
            EXPECT_EQ(required, 13u) << c.what;
        }
    }
    SP_DEVINFO_DATA wrong = node;
    wrong.cbSize = 3;
    BYTE buffer[64];
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(list, &wrong, SPDRP_LOCATION_INFORMATION, nullptr, buffer,
                                                   sizeof(buffer), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL)) << "a record of the wrong size";
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
    // The node record is unchanged and was good a moment ago, but it is of use only with its list.
    // Once that is destroyed the answer is EBADF, for the list, not EINVAL.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(list, &node, SPDRP_LOCATION_INFORMATION, nullptr, buffer,
                                                   sizeof(buffer), nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF)) << "a list destroyed";
}

TEST_F(FakeTree, QueryHandlesRefuseTransfersAndAreForgottenWhenClosed) {
    addNode("hidraw0");
    describeNode(classDir(), "hidraw0", "HID_ID=0003:000010C4:000081B8\nHID_UNIQ=S1\n", descriptor_cases::kPelm);
    // Access 0 asks for neither reading nor writing and gives a query handle. The /dev entry is an
    // empty plain file, so whatever the handle answers has to come from the sysfs description.
    HANDLE query = CreateFileA(devPath("hidraw0").c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(query, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    ASSERT_TRUE(HidD_GetAttributes(query, &attributes));
    // Taken from the second field of HID_ID, 000010C4.
    EXPECT_EQ(attributes.VendorID, 0x10C4);
    std::uint8_t report[64] = {0x10};
    EXPECT_FALSE(HidD_GetInputReport(query, report, sizeof(report))) << "no transfer on a query handle";
    DWORD written = 0;
    EXPECT_FALSE(WriteFile(query, report, sizeof(report), &written, nullptr));
    // A serial number cut to the caller's buffer: two units and no room for the zero.
    std::uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The text is handed out in two-byte units, low byte first: S1 is 53 00 31 00 and would need 6
    // bytes with its zero. Unlike the port property, a short buffer is filled and the call
    // succeeds, so a caller cannot count on a terminating zero.
    ASSERT_TRUE(HidD_GetSerialNumberString(query, small, sizeof(small)));
    EXPECT_EQ(std::vector<std::uint8_t>(small, small + 4), (std::vector<std::uint8_t>{'S', 0, '1', 0}));
    EXPECT_TRUE(CloseHandle(query));
    // The sysfs files are still there, so this fails only because closing ended the handle.
    EXPECT_FALSE(HidD_GetAttributes(query, &attributes)) << "closed";
}

TEST(Lists, RefusedRequests) {
    const GUID guid = hidGuid();
    GUID other = guid;
    // The change is in the last byte of the GUID, so a comparison that stops early would take it
    // for the HID class.
    other.Data4[7] ^= 0x80;
    // Each row has one thing wrong and everything else as in a good request, so a refusal can be
    // put down to that one argument.
    struct Case {
        const char* what;
        const GUID* classGuid;
        PCSTR enumerator;
        DWORD flags;
    } cases[] = {
        {"no class", nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE},
        {"another class", &other, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE},
        {"an enumerator", &guid, "USB", DIGCF_PRESENT | DIGCF_DEVICEINTERFACE},
        {"devices, not interfaces", &guid, nullptr, DIGCF_PRESENT},
    };
    for (const Case& c : cases) {
        provokeNotFound();
        EXPECT_EQ(SetupDiGetClassDevsA(c.classGuid, c.enumerator, nullptr, c.flags), INVALID_HANDLE_VALUE) << c.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL)) << c.what;
    }
}

TEST(Lists, NullInvalidAndDestroyedListsAreRefused) {
    const GUID guid = hidGuid();
    // A list that was once good, made and destroyed here, stands beside the two values that never
    // name one. The test needs no device: an empty list serves as well.
    HDEVINFO destroyed = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(destroyed, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetupDiDestroyDeviceInfoList(destroyed));

    for (HDEVINFO list : {HDEVINFO{nullptr}, HDEVINFO{INVALID_HANDLE_VALUE}, destroyed}) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        DWORD required = 0;
        provokeNotFound();
        EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
        provokeNotFound();
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
        // The refused call must leave the size alone, or a caller that skips the result could
        // allocate by it.
        EXPECT_EQ(required, 0u);
        provokeNotFound();
        // For the destroyed list this is a second destroy, which has to be refused rather than
        // free anything again.
        EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    }
}

// Whatever this machine has: the list is its /sys/class/hidraw nodes, by number, under /dev.
TEST(Lists, ThisMachineListsItsOwnNodes) {
    // The number comes first in the pair, so that sorting goes by number and 10 follows 2.
    std::vector<std::pair<unsigned long, std::string>> nodes;
    std::error_code error;
    // With the error argument a missing folder gives an empty loop instead of an exception, so a
    // machine without the class expects an empty list.
    for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", error)) {
        const std::string name = entry.path().filename().string();
        // substr throws if it starts past the end. The limit keeps names shorter than six
        // characters from doing so: for "abc" it starts at 3 and gives an empty string, which is
        // then passed over.
        const std::string digits = name.substr(std::min<std::size_t>(6, name.size()));
        if (name.rfind("hidraw", 0) == 0 && !digits.empty() &&
            digits.find_first_not_of("0123456789") == std::string::npos)
            nodes.emplace_back(std::stoul(digits), "/dev/" + name);
    }
    std::sort(nodes.begin(), nodes.end());
    Paths expected;
    for (const auto& node : nodes) expected.push_back(node.second);

    EXPECT_EQ(enumeratePaths(), expected);
    // Puts the number of nodes into the test report, where it shows whether the comparison had any
    // nodes to compare.
    RecordProperty("hidraw_nodes", static_cast<int>(expected.size()));
}

TEST(Handles, DescriptorZeroIsNotTheNullHandle) {
    // Zero is a valid descriptor but as a bare pointer value would be the null handle, so the
    // conversion has to shift it. INT_MAX checks that the other end of the range survives the
    // round trip.
    for (int fd : {0, 1, 1000, INT_MAX}) {
        const HANDLE handle = hidraw::handleFromFd(fd);
        EXPECT_NE(handle, nullptr) << fd;
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << fd;
        int back = -1;
        EXPECT_TRUE(hidraw::fdFromHandle(handle, back)) << fd;
        EXPECT_EQ(back, fd);
    }
    // Added as uintptr_t because INT_MAX + 2 overflows an int. The result is a handle value that
    // belongs to no descriptor.
    const auto beyondInt = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(INT_MAX) + 2);
    for (HANDLE handle : {HANDLE{nullptr}, HANDLE{INVALID_HANDLE_VALUE}, beyondInt}) {
        int fd = 12345;
        EXPECT_FALSE(hidraw::fdFromHandle(handle, fd));
        EXPECT_EQ(fd, 12345) << "a refused handle leaves the descriptor alone";
    }
}

TEST(Handles, EveryCallRefusesHandlesThatCannotBeOurs) {
    const auto beyondInt = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(INT_MAX) + 2);
    // Static, so that the lambdas below can use it without a capture. Only lambdas without
    // captures convert to the plain function pointers that Call holds.
    static unsigned char buffer[64] = {0x10};
    using Call = std::pair<const char*, bool (*)(HANDLE)>;
    const Call calls[] = {
        {"WriteFile",
         [](HANDLE h) {
             // Starts at a value other than zero because a failed write must also reset the count.
             // The lambda returns true if either the result or the count is wrong, so one
             // EXPECT_FALSE covers both.
             DWORD written = 99;
             const bool ok = WriteFile(h, buffer, 64, &written, nullptr) != 0;
             return ok || written != 0;
         }},
        {"CloseHandle", [](HANDLE h) { return CloseHandle(h) != 0; }},
        {"HidD_GetAttributes",
         [](HANDLE h) {
             HIDD_ATTRIBUTES attributes{};
             attributes.Size = sizeof(attributes);
             return HidD_GetAttributes(h, &attributes) != 0;
         }},
        {"HidD_GetPreparsedData",
         [](HANDLE h) {
             PHIDP_PREPARSED_DATA preparsed = nullptr;
             // Also reports a failure that left something in the pointer, since a caller might try
             // to free it.
             return HidD_GetPreparsedData(h, &preparsed) != 0 || preparsed != nullptr;
         }},
        {"HidD_GetInputReport", [](HANDLE h) { return HidD_GetInputReport(h, buffer, 64) != 0; }},
    };
    for (HANDLE handle : {HANDLE{nullptr}, HANDLE{INVALID_HANDLE_VALUE}, beyondInt}) {
        for (const Call& call : calls) {
            provokeNotFound();
            EXPECT_FALSE(call.second(handle)) << call.first;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF)) << call.first;
        }
    }
}

TEST(Files, FailedOpensKeepTheirError) {
    // The process number keeps the name from clashing with another run, as the last check needs
    // this file to be absent.
    const std::string absent = "/tmp/iopelm-absent-" + std::to_string(getpid());
    // The first two errors come from the system's own open. The others are EINVAL for arguments
    // the seam refuses; the rows with /dev/null name a path that opens well with ordinary
    // arguments.
    struct Case {
        const char* what;
        const char* path;
        DWORD access;
        DWORD creation;
        DWORD flags;
        DWORD error;
    } cases[] = {
        {"missing path", "/nonexistent/hidraw0", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, ENOENT},
        {"a folder", "/tmp", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, EISDIR},
        {"no path", nullptr, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, EINVAL},
        {"an access right hidraw has no meaning for", "/dev/null", 0x00010000u /* DELETE */, OPEN_EXISTING, 0, EINVAL},
        {"creating", absent.c_str(), GENERIC_READ | GENERIC_WRITE, 2 /* CREATE_ALWAYS */, 0, EINVAL},
        {"overlapped", "/dev/null", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0x40000000u, EINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CreateFileA(c.path, c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, c.creation, c.flags,
                              nullptr),
                  INVALID_HANDLE_VALUE)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_FALSE(fs::exists(absent)) << "nothing is ever created";
}

// /dev/null stands in for a node: it takes writes and answers every hidraw request with ENOTTY,
// which shows each call reached the descriptor the handle carries.
TEST(Files, BothOpensOfOneNodeWorkAndCallsReachTheDescriptor) {
    const HANDLE device = CreateFileA("/dev/null", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    // The second open must succeed while the first is still held, and must give a handle of its
    // own.
    const HANDLE reads =
        CreateFileA("/dev/null", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    ASSERT_NE(reads, INVALID_HANDLE_VALUE);
    EXPECT_NE(device, reads);
    int fd = -1;
    ASSERT_TRUE(hidraw::fdFromHandle(device, fd));
    // Close-on-exec keeps the descriptor from leaking into programs the process starts, which
    // would hold the device open after CloseHandle.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);

    unsigned char report[64] = {0x53, 0x05};
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(device, report, sizeof(report), &written, nullptr));
    EXPECT_EQ(written, sizeof(report));

    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    EXPECT_FALSE(HidD_GetAttributes(device, &attributes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOTTY));
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    EXPECT_FALSE(HidD_GetPreparsedData(device, &preparsed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOTTY));
    EXPECT_EQ(preparsed, nullptr);

    // Large enough for the longest length tried below, so no refusal has to do with the buffer.
    std::vector<unsigned char> big(0x4000, 0x10);
    // The size field of a Linux ioctl number has 14 bits, so 0x3FFF, or 16383, is the most it can
    // hold. That length gets as far as the descriptor, hence ENOTTY; the lengths 0x4000 and 0 are
    // refused earlier with EINVAL.
    EXPECT_FALSE(HidD_GetInputReport(reads, big.data(), 0x3FFF));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOTTY)) << "the longest length the request number carries";
    EXPECT_FALSE(HidD_GetInputReport(reads, big.data(), 0x4000));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL)) << "one more would spill into the direction bits";
    EXPECT_FALSE(HidD_GetInputReport(reads, big.data(), 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_FALSE(HidD_GetInputReport(reads, nullptr, 64));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    // On this descriptor a request that is really sent fails with ENOTTY, as above. EINVAL shows
    // that the null argument is refused before anything is sent.
    EXPECT_FALSE(HidD_GetAttributes(device, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_FALSE(HidD_GetPreparsedData(device, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    EXPECT_FALSE(WriteFile(device, nullptr, 64, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));

    EXPECT_TRUE(CloseHandle(reads));
    EXPECT_TRUE(CloseHandle(device));
    // Nothing is opened between the two closes, so the descriptor's number has not been given out
    // again and the second close finds nothing to close.
    EXPECT_FALSE(CloseHandle(device));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
}

TEST(Files, AccessIsWhatWasAskedFor) {
    const HANDLE readOnly = CreateFileA("/dev/null", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    unsigned char report[8] = {};
    // The system refuses a write on a read-only descriptor with EBADF, and the count has to drop
    // from 99 to 0.
    DWORD written = 99;
    EXPECT_FALSE(WriteFile(readOnly, report, sizeof(report), &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADF));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(CloseHandle(readOnly));
}

TEST(Files, DescriptorZeroMakesAWorkingHandle) {
    // Standard input is set aside so that number 0 becomes free. An open gets the lowest free
    // number, so the next one yields descriptor 0.
    const int savedStdin = dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(close(STDIN_FILENO), 0);
    const HANDLE handle = CreateFileA("/dev/null", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    int fd = -1;
    // Results are only stored until standard input is back. An ASSERT that failed in between would
    // leave the test early, with descriptor 0 still closed for the rest of the run.
    const bool decoded = hidraw::fdFromHandle(handle, fd);
    unsigned char report[4] = {};
    DWORD written = 0;
    const bool wrote = WriteFile(handle, report, sizeof(report), &written, nullptr) != 0;
    const bool closed = CloseHandle(handle) != 0;
    // Puts the saved input back at number 0; the copy is then no longer needed and is closed.
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);

    EXPECT_NE(handle, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(decoded);
    EXPECT_EQ(fd, 0);
    EXPECT_TRUE(wrote);
    EXPECT_EQ(written, sizeof(report));
    EXPECT_TRUE(closed);
}

// Shared with the test below, which expects lengths of 5, 3 and 4 for it. A length in the caps
// counts the report number's byte as well, so these stand for 4, 2 and 3 bytes of data.
const std::uint8_t kFourByteReports[] = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95,
    0x04, 0x81, 0x02, 0x95, 0x02, 0x91, 0x02, 0x95, 0x03, 0xB1, 0x02, 0xC0,
};

TEST(Preparsed, CapsComeFromTheDescriptorAndTheBlockIsFreedOnce) {
    // The caller owns the block and gives it back with HidD_FreePreparsedData.
    PHIDP_PREPARSED_DATA preparsed = hidraw::preparsedFromDescriptor(kFourByteReports, sizeof(kFourByteReports));
    ASSERT_NE(preparsed, nullptr);
    HIDP_CAPS caps{};
    ASSERT_EQ(HidP_GetCaps(preparsed, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.UsagePage, 0xFF00);
    EXPECT_EQ(caps.Usage, 0x01);
    EXPECT_EQ(caps.InputReportByteLength, 5);
    EXPECT_EQ(caps.OutputReportByteLength, 3);
    EXPECT_EQ(caps.FeatureReportByteLength, 4);
    EXPECT_NE(HidP_GetCaps(preparsed, nullptr), HIDP_STATUS_SUCCESS);
    EXPECT_TRUE(HidD_FreePreparsedData(preparsed));

    provokeNotFound();
    // The old pointer is used again on purpose. A second free has to be refused with EINVAL, so
    // the seam must be able to tell a live block from a freed one without relying on the freed
    // memory.
    EXPECT_FALSE(HidD_FreePreparsedData(preparsed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
    HIDP_CAPS after{};
    EXPECT_NE(HidP_GetCaps(preparsed, &after), HIDP_STATUS_SUCCESS);
    // The caps were zeroed beforehand; a refused request leaves the length at zero instead of
    // giving out old values.
    EXPECT_EQ(after.InputReportByteLength, 0);
    EXPECT_NE(HidP_GetCaps(nullptr, &after), HIDP_STATUS_SUCCESS);
    provokeNotFound();
    EXPECT_FALSE(HidD_FreePreparsedData(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EINVAL));
}

TEST(Preparsed, AMalformedDescriptorGivesNoBlockAndSaysSo) {
    // The first eight bytes of kFourByteReports, so the descriptor breaks off partway. The
    // parser's refusal reaches the caller as EBADMSG, with no block to free.
    const std::uint8_t cut[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75};
    provokeNotFound();
    EXPECT_EQ(hidraw::preparsedFromDescriptor(cut, sizeof(cut)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBADMSG));
}

TEST(LastError, EachThreadHasItsOwn) {
    // Gives this thread a known error first; the other thread then causes a different one, EBADF,
    // by closing a null handle.
    provokeNotFound();
    DWORD seenThere = 0;
    std::thread other([&seenThere] {
        CloseHandle(nullptr);
        seenThere = GetLastError();
    });
    // Joining first makes the other thread's result complete and visible before it is read.
    other.join();
    EXPECT_EQ(seenThere, static_cast<DWORD>(EBADF));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
}

TEST(Sleep, DeadlineArithmetic) {
    // The nanoseconds must stay below one second: 0.6 s plus 400 ms carries over to {1, 0}, and
    // 5.999999999 s plus 1 ms to {6, 999999}. The largest DWORD is 4294967.295 s, which goes wrong
    // if the milliseconds are turned into nanoseconds in 32 bits.
    struct Case {
        timespec start;
        DWORD milliseconds;
        timespec end;
    } cases[] = {
        {{10, 0}, 0, {10, 0}},         {{0, 0}, 999, {0, 999000000}},    {{0, 0}, 1500, {1, 500000000}},
        {{0, 600000000}, 400, {1, 0}}, {{5, 999999999}, 1, {6, 999999}}, {{0, 0}, 0xFFFFFFFFu, {4294967, 295000000}},
    };
    for (const Case& c : cases) {
        const timespec end = hidraw::addMilliseconds(c.start, c.milliseconds);
        EXPECT_EQ(end.tv_sec, c.end.tv_sec) << c.milliseconds;
        EXPECT_EQ(end.tv_nsec, c.end.tv_nsec) << c.milliseconds;
    }
}

// Atomic because a signal handler adds to it while ordinary code may be reading it. It is shared
// by the tests that send signals, and each run sets it to 0 first.
std::atomic<int> signalsHandled{0};
void countSignal(int) { ++signalsHandled; }

// A JVM delivers signals to its threads; a pause they interrupt must still last its length.
TEST(Sleep, SignalsDoNotCutThePauseShort) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: every signal interrupts the sleep
    // Installed before the other thread starts: without a handler, SIGUSR1 ends the whole process.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    signalsHandled = 0;

    // Signals are aimed at this thread. One sent to the process could be taken by the interrupter,
    // and the pause would go undisturbed.
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done) {
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // The steady clock is used because a change of the system time must not alter the measured
    // length.
    const auto start = std::chrono::steady_clock::now();
    Sleep(200);
    const auto slept = std::chrono::steady_clock::now() - start;
    // The order matters: stop the interrupter, wait for it, and only then restore the old action.
    // A signal sent after that would meet the default action and end the process.
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GT(signalsHandled.load(), 0) << "the pause was never interrupted, so this shows nothing";
    EXPECT_GE(slept, std::chrono::milliseconds(200));
}

// A call that blocks until `unblock` runs: opening a FIFO's read end with no writer, writing to a
// full pipe.
struct BlockingCall {
    const char* name;
    std::function<bool()> call;  // what it returns: whether the platform call succeeded
    // Run on the sender's thread, possibly many times and possibly before the call has begun to
    // block, so it has to do no harm when it is early or repeated.
    std::function<void()> unblock;
    // Run once on the calling thread, after the sender has ended.
    std::function<void()> cleanUp;
};

// Runs `blocking.call` on this thread while another sends it SIGUSR1 (a handler without
// SA_RESTART, so each signal cuts the system call short), `signals` times 20 ms apart or, with
// signals < 0, every 10 ms until the call returns. Then, or after 3 s at the latest, the call is
// unblocked, so that a call retried without end still returns.
struct StormResult {
    bool succeeded;
    // The last error right after the call; 0 if the call set none, because it is cleared
    // beforehand.
    DWORD error;
    // Signals that reached the handler. This can be fewer than were sent, as a signal that is
    // already pending is not queued a second time.
    int handled;
};

// The call runs on the caller's own thread because both the signals and the last error belong to a
// thread. The sender goes through two stages, first signals and then unblocking, and the flag
// `returned` ends either of them.
StormResult underSignals(const BlockingCall& blocking, int signals) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    EXPECT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    signalsHandled = 0;
    const pthread_t caller = pthread_self();
    std::atomic<bool> returned{false};
    std::thread sender([&] {
        const auto start = std::chrono::steady_clock::now();
        for (int sent = 0; !returned && (signals < 0 || sent < signals); ++sent) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) break;
            // The wait comes before each signal, which gives the call time to block first and to
            // block again after a retry. Signals sent close together could merge into one
            // interruption.
            std::this_thread::sleep_for(std::chrono::milliseconds(signals < 0 ? 10 : 20));
            pthread_kill(caller, SIGUSR1);
        }
        // Unblocking is repeated because one attempt may come too early, for example before the
        // FIFO exists or has a reader waiting.
        while (!returned) {
            blocking.unblock();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    SetLastError(0);
    const bool succeeded = blocking.call();
    // Read at once, before any other seam call on this thread can replace it.
    const DWORD error = GetLastError();
    returned = true;
    // The sender must have ended before the old signal action returns, and before cleanUp touches
    // the descriptors that unblock also uses.
    sender.join();
    sigaction(SIGUSR1, &previous, nullptr);
    blocking.cleanUp();
    return StormResult{succeeded, error, signalsHandled.load()};
}

class Interrupted : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps runs at the same time apart; a folder left by an earlier
        // process with the same number is removed next.
        dir_ = fs::temp_directory_path() / ("iopelm-eintr-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The calls of the seam that wait on the kernel and can be blocked without a device; the
    // input report request is the VM test's (a uhid device that never answers).
    std::vector<BlockingCall> calls() {
        std::vector<BlockingCall> all;
        const std::string fifo = (dir_ / "fifo").string();
        // The lambdas hold `this` and a copy of the path, since they run after calls() has
        // returned. The fixture they point to lives until the end of the test.
        all.push_back(BlockingCall{"CreateFileA on a FIFO without a writer",
                                   [this, fifo] {
                                       // Fails if the FIFO is already there, so this call can be
                                       // made once per fixture; every test starts with an empty
                                       // folder.
                                       if (mkfifo(fifo.c_str(), 0600) != 0) return false;
                                       opened_ = CreateFileA(fifo.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                                             nullptr);
                                       return opened_ != INVALID_HANDLE_VALUE;
                                   },
                                   [this, fifo] {
                                       // Without O_NONBLOCK this open would itself wait for a
                                       // reader. With it, the open fails while no reader is
                                       // waiting, and the sender tries again 10 ms later.
                                       const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                                       // Kept open until cleanUp, so that the reader's open still
                                       // finds a writer if it has to be made again.
                                       if (writer >= 0) writers_.push_back(writer);
                                   },
                                   [this] {
                                       if (opened_ != INVALID_HANDLE_VALUE) CloseHandle(opened_);
                                       opened_ = INVALID_HANDLE_VALUE;
                                       for (int writer : writers_) close(writer);
                                       writers_.clear();
                                   }});
        all.push_back(BlockingCall{"WriteFile to a full pipe",
                                   [this] {
                                       if (pipe2(pipe_, O_CLOEXEC) != 0) return false;
                                       // Filled without blocking, then written to blocking.
                                       fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
                                       const std::vector<char> block(4096, 'x');
                                       // Writes until the pipe takes no more; the non-blocking
                                       // mode turns that into a failed write, which ends the loop.
                                       while (write(pipe_[1], block.data(), block.size()) > 0) {
                                       }
                                       // Back to blocking, so that the 64-byte report below waits
                                       // for room instead of failing at once.
                                       fcntl(pipe_[1], F_SETFL, 0);
                                       const std::vector<char> report(64, 'r');
                                       DWORD written = 0;
                                       // The handle is made straight from the pipe's descriptor.
                                       // cleanUp closes that descriptor by its number, so the
                                       // handle must not be closed as well.
                                       return WriteFile(hidraw::handleFromFd(pipe_[1]), report.data(), 64, &written,
                                                        nullptr) != FALSE;
                                   },
                                   [this] {
                                       std::vector<char> drain(65536);
                                       const int flags = fcntl(pipe_[0], F_GETFL);
                                       // Only the read end is made non-blocking, so that the drain
                                       // loop stops at an empty pipe. Once emptied, the pipe has
                                       // room and the waiting write can finish.
                                       fcntl(pipe_[0], F_SETFL, flags | O_NONBLOCK);
                                       while (read(pipe_[0], drain.data(), drain.size()) > 0) {
                                       }
                                   },
                                   [this] {
                                       close(pipe_[0]);
                                       close(pipe_[1]);
                                   }});
        return all;
    }

    fs::path dir_;
    // Set by the FIFO call and stays invalid when that call gives up; cleanUp closes it only if
    // there is something to close.
    HANDLE opened_ = INVALID_HANDLE_VALUE;
    // Filled by the sender's thread and emptied by cleanUp after that thread has been joined, so
    // no lock is needed between the two.
    std::vector<int> writers_;
    // Read end first, write end second; -1 until the pipe call has made them.
    int pipe_[2] = {-1, -1};
};

// More interruptions than the bound: the call gives up with EINTR instead of waiting on.
TEST_F(Interrupted, ASignalStormFailsTheCallWithEintrAfterTheBound) {
    for (const BlockingCall& blocking : calls()) {
        SCOPED_TRACE(blocking.name);
        // A negative count keeps the signals coming until the call returns, so every try is cut
        // short and only the bound can end it before the unblocking at 3 s.
        const StormResult result = underSignals(blocking, -1);
        EXPECT_FALSE(result.succeeded) << "it returned only once unblocked: retried without end";
        EXPECT_EQ(result.error, static_cast<DWORD>(EINTR));
        // The first try and each of the kInterruptRetries repeats take a signal to end, hence one
        // more signal than there are retries.
        EXPECT_GE(result.handled, hidraw::kInterruptRetries + 1) << "it gave up before the bound";
    }
}

// Up to the bound, an interrupted call is made again and completes once it can.
TEST_F(Interrupted, FewerSignalsThanTheBoundAreRetriedThrough) {
    for (const BlockingCall& blocking : calls()) {
        SCOPED_TRACE(blocking.name);
        // Exactly as many signals as there are retries: even if each one cuts a try short, one try
        // is left, and it completes once the sender turns to unblocking.
        const StormResult result = underSignals(blocking, hidraw::kInterruptRetries);
        EXPECT_TRUE(result.succeeded) << "error " << result.error;
        // Asks for one signal at least, not the full count, as the number handled may be lower
        // than the number sent.
        EXPECT_GT(result.handled, 0) << "never interrupted, so this shows nothing";
    }
}

}  // namespace
