// SPDX-License-Identifier: Apache-2.0
#include "probe.h"

#include "discovery.h"
#include "error_text.h"
#include "pelm_protocol.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace probe {
namespace {

// Walks the HID interfaces in list order, prints what each one tells about itself, and turns the
// findings into a result line and an exit status. run parses the arguments first, then gives each
// path to examine, which opens the interface, asks its ids, prints through printIdentity and
// printReports, and returns an Outcome that run folds into its totals. The system's last error is
// read straight after the call that failed, because a later call may replace it.
constexpr USHORT kVendorId = protocol::kVendorId;
constexpr USHORT kProductId = protocol::kProductId;
constexpr std::uint8_t kValueReportIds[] = {protocol::kFirstValueReportId, protocol::kSecondValueReportId};

const char kUsageText[] =
    "usage: iopelm-probe [--read] [--device SELECTOR] [--version] [--help]\n"
    "Lists the HID interfaces present and whether the iopelm library could open its device\n"
    "(10C4:81B8). It never sends anything to a device.\n"
    "  --read     also fetch input reports 0x10 and 0x12 once from the device, printed in hex\n"
    "  --device SELECTOR  say which interface init() takes with -Diopelm.device=SELECTOR:\n"
    "             serial:TEXT, path:TEXT or port:TEXT\n"
    "  --version  print the version and the platform, and nothing else\n"
    "  --help     print this text\n"
    "Exit status: 0 found and opened, 1 not found, 2 found but it does not open, 3 wrong usage.\n";

// Paths come from the system; a control character in one would garble the listing.
std::string printable(const char* text) {
    std::string result(text);
    // The cast matters where char is signed: byte 0xC3 would compare as -61 and be replaced, but
    // as 195 it stays. Tab (0x09) and DEL (0x7F) become '?'.
    for (char& c : result)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return result;
}

// A handle or a device list, released at the end of its scope.
class Owned {
public:
    // Both kinds are plain pointers to the compiler, so the kind has to say which release function
    // fits.
    enum Kind { kHandle, kDeviceList };
    Owned(Kind kind, void* value) : kind_(kind), value_(value) {}
    ~Owned() {
        if (!valid()) return;
        if (kind_ == kHandle)
            seam::CloseHandle(value_);
        else
            seam::SetupDiDestroyDeviceInfoList(value_);
    }
    // A copy would release the same handle a second time.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    // CreateFile reports failure as INVALID_HANDLE_VALUE, not null, so both count as holding
    // nothing and the destructor skips them.
    bool valid() const { return value_ != nullptr && value_ != INVALID_HANDLE_VALUE; }
    void* get() const { return value_; }

private:
    Kind kind_;
    void* value_;
};

// Each flag implies the one before it: examine sets openable only for a matched interface, and
// usable only for an openable one. A device held exclusively by another program yields matched
// alone.
struct Outcome {
    bool matched = false;   // the ids are the device's
    bool openable = false;  // and it opens as the library opens it
    bool usable = false;    // and the library's discovery would take it under the selector
};

// Needs an open handle. Failures are printed, not returned, so they leave the exit status as it
// is.
void printReports(std::FILE* out, HANDLE handle, bool fetch) {
    HIDP_CAPS caps{};
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!seam::HidD_GetPreparsedData(handle, &preparsed)) {
        std::fprintf(out, "  reports: unknown, %s\n", describeError(seam::GetLastError()).c_str());
        return;
    }
    const NTSTATUS status = seam::HidP_GetCaps(preparsed, &caps);
    // Freed before the status is looked at, so that the early return below does not leak it.
    seam::HidD_FreePreparsedData(preparsed);
    if (status != HIDP_STATUS_SUCCESS) {
        // HidP_GetCaps returns its own status code and the last error says nothing about it, hence
        // the raw number.
        std::fprintf(out, "  reports: unknown, status 0x%08X\n", static_cast<unsigned int>(status));
        return;
    }
    std::fprintf(out, "  reports: input %u, output %u bytes with the report ID\n",
                 static_cast<unsigned int>(caps.InputReportByteLength),
                 static_cast<unsigned int>(caps.OutputReportByteLength));
    if (!fetch) return;
    for (const std::uint8_t id : kValueReportIds) {
        std::fprintf(out, "  input report 0x%02X: ", static_cast<unsigned int>(id));
        // With length 0 the buffer would be empty and writing its first byte would be out of
        // bounds.
        if (caps.InputReportByteLength == 0) {
            std::fprintf(out, "not fetched, the input report length is 0\n");
            continue;
        }
        std::vector<std::uint8_t> report(caps.InputReportByteLength);
        // HidD_GetInputReport takes the wanted report's ID from the first byte of the buffer.
        report[0] = id;
        if (!seam::HidD_GetInputReport(handle, report.data(), static_cast<ULONG>(report.size()))) {
            std::fprintf(out, "failed, %s\n", describeError(seam::GetLastError()).c_str());
            // One report failing does not keep the next from being tried.
            continue;
        }
        // The call gives no byte count, so the whole buffer is printed, ID first; bytes left
        // unwritten show as 00.
        for (std::size_t i = 0; i < report.size(); ++i)
            std::fprintf(out, i == 0 ? "%02X" : " %02X", static_cast<unsigned int>(report[i]));
        std::fprintf(out, "\n");
    }
}

// The serial number and port lines; on a handle that is open, or else through a query open.
void printIdentity(std::FILE* out, HANDLE handle, const std::string& path, discovery::Identity& identity) {
    // With a handle, identity is printed as the caller filled it. If the query open fails,
    // identity stays untouched.
    if (handle == nullptr) {
        Owned query(Owned::kHandle, discovery::openForQuery(path.c_str()));
        if (query.valid()) identity.hasSerial = discovery::serialNumber(query.get(), identity.serial);
    }
    if (identity.hasSerial)
        std::fprintf(out, "  serial: %s\n", identity.serial.c_str());
    else
        std::fprintf(out, "  serial: none\n");
    if (identity.hasPort)
        std::fprintf(out, "  port: %s\n", identity.port.c_str());
    else
        std::fprintf(out, "  port: unknown\n");
}

Outcome examine(std::FILE* out, const std::string& path, bool fetch, HDEVINFO list, SP_DEVINFO_DATA& node,
                const discovery::Selector& selector) {
    // Opened as the library's discovery opens it, so that "ok" means the library could.
    Owned handle(Owned::kHandle, discovery::openForDevice(path.c_str()));
    // Kept now because the queries below may replace the last error long before the "open" line
    // prints it.
    const DWORD openError = handle.valid() ? 0 : seam::GetLastError();
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    bool attributesOnHandle = false;
    DWORD attributesError = 0;
    if (handle.valid()) {
        attributesOnHandle = seam::HidD_GetAttributes(handle.get(), &attributes) != 0;
        if (!attributesOnHandle) attributesError = seam::GetLastError();
    }
    DWORD identifyError = 0;
    // identify runs only if the handle did not open or did not answer. Its error is printed only
    // when known is false, which means that it ran and failed.
    const bool known = attributesOnHandle || identify(path.c_str(), attributes, identifyError);

    Outcome outcome;
    // Without known, the ids could be zeros or leftovers of a failed query.
    outcome.matched = known && attributes.VendorID == kVendorId && attributes.ProductID == kProductId;
    // Ids learnt through identify are not enough: if the open fails but identify reports the right
    // ids, the interface is matched, yet its handle cannot be used for the choice or the reports.
    const bool usable = outcome.matched && attributesOnHandle;
    discovery::Identity identity;
    identity.path = path;
    // The library's own choice: the same question, asked the same way, of an interface it would take.
    if (usable)
        outcome.usable = discovery::choose(selector, true, handle.get(), list, &node, identity);
    else
        identity.hasPort = discovery::port(list, node, identity.port);
    if (known)
        std::fprintf(out, "  id: %04X:%04X%s\n", static_cast<unsigned int>(attributes.VendorID),
                     static_cast<unsigned int>(attributes.ProductID), outcome.matched ? " (the device)" : "");
    else
        std::fprintf(out, "  id: unknown, %s\n", describeError(identifyError).c_str());
    // Null also when the handle opened but did not answer the attribute query, or belongs to
    // another device.
    printIdentity(out, usable ? handle.get() : nullptr, path, identity);
    if (!handle.valid())
        std::fprintf(out, "  open: failed, %s\n", describeError(openError).c_str());
    else if (!attributesOnHandle)
        std::fprintf(out, "  open: ok, but the attribute query failed, %s\n", describeError(attributesError).c_str());
    else
        std::fprintf(out, "  open: ok\n");
    // Other devices are never asked for reports, even with --read.
    if (usable) printReports(out, handle.get(), fetch);
    // Independent of the selector, unlike outcome.usable; run needs the difference to tell "none
    // is selected" from "does not open".
    outcome.openable = usable;
    return outcome;
}

}  // namespace

int run(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    bool fetch = false;
    bool selecting = false;
    discovery::Selector selector;
    // Arguments are handled in order and before any listing: "--version --bogus" prints the
    // version and returns kFound, while "--bogus --version" returns kUsage.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--read") == 0) {
            fetch = true;
        } else if (std::strcmp(argv[i], "--device") == 0 || std::strncmp(argv[i], "--device=", 9) == 0) {
            // "--device" has 8 characters, so index 8 holds '=' or the terminator.
            // "--device=port:1" gives the text from index 9; "--device port:1" takes the next
            // argument and advances i past it; as the last argument it gives null.
            const char* text = argv[i][8] == '=' ? argv[i] + 9 : i + 1 < argc ? argv[++i] : nullptr;
            if (text == nullptr || *text == '\0' || !discovery::parseSelector(text, selector)) {
                std::fprintf(err, "iopelm-probe: not a device selector: %s\n%s",
                             text == nullptr ? "(none)" : printable(text).c_str(), kUsageText);
                return kUsage;
            }
            // Affects only the wording of the result; the selector goes to examine either way.
            selecting = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "iopelm-probe %s (%s)\n", IOPELM_VERSION, platformName());
            return kFound;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsageText, out);
            return kFound;
        } else {
            std::fprintf(err, "iopelm-probe: unknown argument: %s\n%s", printable(argv[i]).c_str(), kUsageText);
            return kUsage;
        }
    }

    std::fprintf(out, "iopelm-probe %s (%s), looking for %04X:%04X\n", IOPELM_VERSION, platformName(),
                 static_cast<unsigned int>(kVendorId), static_cast<unsigned int>(kProductId));
    // Built after the heading is printed, so that no output comes between a failed listing and
    // reading its error.
    discovery::InterfaceList list;
    bool matched = false;
    bool openable = false;
    DWORD chosen = 0;
    bool usable = false;
    DWORD index = 0;
    // A failed listing leaves every flag false and so ends as "not found", exit 1.
    if (!list.valid()) {
        std::fprintf(out, "HID interfaces: cannot list them, %s\n", describeError(seam::GetLastError()).c_str());
    } else {
        // Skipped interfaces still use up their number, so the printed numbers are positions in
        // the system's list.
        for (;; ++index) {
            SP_DEVICE_INTERFACE_DATA interfaceData;
            if (!list.interfaceAt(index, interfaceData)) {
                const DWORD error = seam::GetLastError();
                // Running out of items is the normal end. Another error also stops the loop, but
                // what was found before it still counts.
                if (error != ERROR_NO_MORE_ITEMS)
                    std::fprintf(out, "interface %u: cannot list it or any after it, %s\n",
                                 static_cast<unsigned int>(index), describeError(error).c_str());
                else if (index == 0)
                    std::fprintf(out, "no HID interfaces present\n");
                break;
            }
            SP_DEVINFO_DATA node;
            const discovery::Detail detail = discovery::detailOf(list.handle(), interfaceData, &node);
            if (!detail) {
                std::fprintf(out, "interface %u: path unknown, %s\n", static_cast<unsigned int>(index),
                             describeError(seam::GetLastError()).c_str());
                continue;
            }
            const std::string path(detail->DevicePath);
            if (path.empty()) {
                std::fprintf(out, "interface %u: path empty\n", static_cast<unsigned int>(index));
                continue;
            }
            // Only the printed path is cleaned; examine gets the original, since a replaced
            // character would name something else.
            std::fprintf(out, "interface %u: %s\n", static_cast<unsigned int>(index), printable(path.c_str()).c_str());
            const Outcome outcome = examine(out, path, fetch, list.handle(), node, selector);
            matched = matched || outcome.matched;
            openable = openable || outcome.openable;
            // The first usable interface wins: if 2 and 5 both qualify, chosen stays 2, though 5
            // is still examined and listed.
            if (outcome.usable && !usable) {
                usable = true;
                chosen = index;
            }
        }
    }

    const std::string under =
        selecting ? " with -Diopelm.device=" + printable(discovery::selectorText(selector).c_str()) : "";
    // Tested from the strongest finding to the weakest, since a usable interface also sets
    // openable and matched.
    if (usable) {
        std::fprintf(out, "result: found and opened, init() takes interface %u%s (exit 0)\n",
                     static_cast<unsigned int>(chosen), under.c_str());
        return kFound;
    }
    // The device opened but was not taken under the selector, which counts as not found (1), not
    // as failing to open (2).
    if (openable) {
        std::fprintf(out, "result: found and opened, but none is %s, so init() takes none (exit 1)\n",
                     printable(discovery::selectorText(selector).c_str()).c_str());
        return kNotFound;
    }
    if (matched) {
        std::fprintf(out, "result: found, but it does not open (exit 2)\n");
        return kNotOpenable;
    }
    std::fprintf(out, "result: not found (exit 1)\n");
    return kNotFound;
}

}  // namespace probe
