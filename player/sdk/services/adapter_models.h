#pragma once
// Which graphics adapters the player trusts with H.265, with hardware decoding and
// with a 3840x2160 stream. Each list is split by vendor word; the first vendor
// word found in the adapter's description decides which part is consulted.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::sdk {

struct ModelList {
    std::vector<std::string> intel;
    std::vector<std::string> radeon;
    std::vector<std::string> geforce;
};

const ModelList& UhdKeepList();
const ModelList& HwDecodeList();
const ModelList& HevcList();

// Case-sensitive substring rules: "Intel" first, then "Radeon", then "GeForce";
// a description with none of them (or empty) names no model.
bool matchesModelList(const ModelList& list, std::string_view description);

bool GpuKeeps4k(std::string_view description);
bool GpuSupportsHwDecode(std::string_view description);
bool GpuSupportsHevc(std::string_view description);

} // namespace nimbo::sdk

namespace nimbo::sdk {

// What the SDK's initialisation makes of the adapter: without an H.265 model the
// terminal announces the type "0x22011003"; with neither an H.265 nor a
// hardware-decode model, video is decoded in software.
struct AdapterRules {
    std::string termType;
    bool softwareDecode = false;
};
AdapterRules applyAdapterRules(std::string_view description, const std::string& termType,
                               const std::function<void(int, const std::string&)>& log);

} // namespace nimbo::sdk
