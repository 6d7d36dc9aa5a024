/*
 * Describes the display adapter from sysfs and a PCI id list. The lowest-numbered DRM card is
 * chosen, its vendor and device ids are read from its device folder, and the pair is looked up in
 * the first non-empty pci.ids file, with "PCI vvvv:dddd" as the fallback text.
 */
#include "platform/display_adapter.h"

#include "platform/system_facts.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace platform {

namespace {

// Parses a sysfs id such as "0x10de\n": strtoul with base 16 accepts the "0x" prefix and stops at
// the newline. Text with no digits, or a value above 0xFFFF, is rejected.
bool parseHex16(const std::string& text, uint16_t& out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str() || v > 0xFFFF)
        return false;
    out = static_cast<uint16_t>(v);
    return true;
}

// "card0", "card1", ...: the connectors ("card0-HDMI-A-1") and render nodes are not cards.
int cardNumber(const std::string& name) {
    // "card" alone has no number and is rejected, as is any name with a non-digit after the
    // prefix.
    if (name.rfind("card", 0) != 0 || name.size() == 4)
        return -1;
    for (size_t i = 4; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return -1;
    return std::atoi(name.c_str() + 4);
}

} // namespace

// pci.ids puts a vendor at line start as "10de  name" and lists its devices under it as "\t1c03
// name", with two spaces before each name; hence substr(6) and substr(7). The keys are lower-case
// hex to match the file.
std::string pciDeviceName(const std::string& pciIds, uint16_t vendor, uint16_t device) {
    char vendorKey[5], deviceKey[6];
    std::snprintf(vendorKey, sizeof vendorKey, "%04x", vendor);
    std::snprintf(deviceKey, sizeof deviceKey, "\t%04x", device);
    std::istringstream in(pciIds);
    std::string line, vendorName;
    bool inVendor = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != '\t') {
            if (inVendor)
                return ""; // the vendor's devices are over
            if (line.compare(0, 4, vendorKey) == 0 && line.size() > 6) {
                inVendor = true;
                vendorName = line.substr(6);
            }
            continue;
        }
        if (inVendor && line.compare(0, 5, deviceKey) == 0 && line.size() > 7)
            return vendorName + " " + line.substr(7);
    }
    return "";
}

std::string displayAdapterDescriptionAt(const std::string& drmFolder, const std::vector<std::string>& pciIdFiles) {
    namespace fs = std::filesystem;
    std::error_code ec;
    int best = -1;
    std::string card;
    for (const auto& entry : fs::directory_iterator(drmFolder, ec)) {
        std::string name = entry.path().filename().string();
        int n = cardNumber(name);
        if (n >= 0 && (best < 0 || n < best)) {
            best = n;
            card = name;
        }
    }
    if (best < 0)
        return "";
    std::string base = drmFolder + "/" + card + "/device/";
    uint16_t vendor = 0, device = 0;
    if (!parseHex16(readTextFile(base + "vendor"), vendor) || !parseHex16(readTextFile(base + "device"), device))
        return "";
    for (const auto& file : pciIdFiles) {
        std::string ids = readTextFile(file);
        if (ids.empty())
            continue;
        std::string name = pciDeviceName(ids, vendor, device);
        if (!name.empty())
            return name;
        // Only the first readable file is searched: a miss there falls through to the id text
        // instead of trying the next file.
        break;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "PCI %04x:%04x", vendor, device);
    return buf;
}

std::string displayAdapterDescription() {
    return displayAdapterDescriptionAt("/sys/class/drm", {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"});
}

} // namespace platform
