#pragma once
// The description of the first display adapter, for the player's adapter rules.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The card with the lowest number under /sys/class/drm, described by its vendor
// and device names from the PCI id list ("NVIDIA Corporation GP106 [GeForce GTX
// 1060 6GB]"), or by its ids ("PCI 10de:1c03") when the list lacks them. Empty when
// there is no display adapter.
std::string displayAdapterDescription();

// The same over another sysfs folder and PCI id files (the first readable one is used).
std::string displayAdapterDescriptionAt(const std::string& drmFolder, const std::vector<std::string>& pciIdFiles);

// "<vendor name> <device name>" from a pci.ids text; empty when the vendor or the
// device is not listed.
std::string pciDeviceName(const std::string& pciIds, uint16_t vendor, uint16_t device);

} // namespace platform
