/*
 * Checks how the display adapter description is found. pciDeviceName looks up a vendor and device
 * in text in pci.ids format. displayAdapterDescriptionAt reads vendor and device files in a fake
 * DRM folder built in a temporary directory. adapterDescription prefers a non-empty override from
 * ServiceSettings.
 */
#include "platform/display_adapter.h"
#include "service_settings.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Vendor lines start at column zero and device lines with one tab. A name is the vendor text, a
// space, then the device text; the two-tab subsystem line does not take part in these lookups.
const char* kPciIds = "# comment\n"
                      "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                      "\t68f9  Cedar [Radeon HD 5000/6000/7350/8350 Series]\n"
                      "\t\t1028 010e  Radeon HD 5450\n"
                      "10de  NVIDIA Corporation\n"
                      "\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
                      "\t13c2  GM204 [GeForce GTX 970]\n"
                      "8086  Intel Corporation\n"
                      "\t1912  HD Graphics 530\n";

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Writes the vendor and device files that the lookup reads under "<drm>/<name>/device".
void card(const fs::path& drm, const char* name, const char* vendor, const char* device) {
    write(drm / name / "device" / "vendor", std::string(vendor) + "\n");
    write(drm / name / "device" / "device", std::string(device) + "\n");
}

} // namespace

TEST(DisplayAdapter, PciNames) {
    EXPECT_EQ(platform::pciDeviceName(kPciIds, 0x10de, 0x1c03), "NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]");
    EXPECT_EQ(platform::pciDeviceName(kPciIds, 0x8086, 0x1912), "Intel Corporation HD Graphics 530");
    EXPECT_EQ(platform::pciDeviceName(kPciIds, 0x1002, 0x68f9),
              "Advanced Micro Devices, Inc. [AMD/ATI] Cedar [Radeon HD 5000/6000/7350/8350 Series]");
    // A device id is looked up only under its own vendor, so an AMD device id under NVIDIA finds
    // nothing.
    EXPECT_EQ(platform::pciDeviceName(kPciIds, 0x10de, 0x68f9), ""); // another vendor's device
    EXPECT_EQ(platform::pciDeviceName(kPciIds, 0x1234, 0x1c03), "");
}

// An empty DRM folder gives an empty description. card1 is picked over card10, and the connector
// entry and renderD128 are skipped. A missing ids file is passed over for the next one in the
// list. Once card0 with unknown ids exists it wins, and the description falls back to "PCI
// vendor:device" in hex, even with no ids files at all.
TEST(DisplayAdapter, FirstCardOfTheDrmFolder) {
    testsupport::TempDir tmp;
    fs::path drm = tmp.path() / "drm";
    fs::path ids = tmp.path() / "pci.ids";
    write(ids, kPciIds);
    fs::create_directories(drm);
    EXPECT_EQ(platform::displayAdapterDescriptionAt(drm.string(), {ids.string()}), ""); // no adapter

    card(drm, "card10", "0x8086", "0x1912");
    card(drm, "card1", "0x10de", "0x1c03");
    card(drm, "card0-HDMI-A-1", "0x1002", "0x68f9"); // a connector, not a card
    card(drm, "renderD128", "0x1002", "0x68f9");
    EXPECT_EQ(platform::displayAdapterDescriptionAt(drm.string(), {(tmp.path() / "missing").string(), ids.string()}),
              "NVIDIA Corporation GP106 [GeForce GTX 1060 6GB]");

    card(drm, "card0", "0x1234", "0x5678");
    EXPECT_EQ(platform::displayAdapterDescriptionAt(drm.string(), {ids.string()}), "PCI 1234:5678");
    EXPECT_EQ(platform::displayAdapterDescriptionAt(drm.string(), {}), "PCI 1234:5678");
}

// A non-empty override is returned as it is; after clear() the platform's own description is used.
TEST(DisplayAdapter, SettingOverridesTheDescription) {
    nimbo::sdk::ServiceSettings s;
    s.adapterDescriptionOverride = "AMD Radeon HD 5450";
    EXPECT_EQ(nimbo::sdk::adapterDescription(s), "AMD Radeon HD 5450");
    s.adapterDescriptionOverride.clear();
    EXPECT_EQ(nimbo::sdk::adapterDescription(s), platform::displayAdapterDescription());
}
