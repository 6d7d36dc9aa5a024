/*
 * Decides from an adapter's description text whether it appears on one of three model lists, and
 * what the SDK's start-up settings become as a result. Each public list is a static ModelList
 * built once on first use. matchesModelList picks one vendor part by the first vendor word it
 * finds, and containsAny then looks for any model name as a plain substring. applyAdapterRules
 * combines the H.265 and hardware-decode answers into the terminal type and the software-decode
 * flag.
 */
#include "adapter_models.h"

namespace nimbo::sdk {

namespace {

// True on the first model that occurs anywhere in the description; an empty model vector gives
// false. For example "NVIDIA GeForce GTX 1060 6GB" hits "GTX 1060".
bool containsAny(std::string_view description, const std::vector<std::string>& models) {
    for (const auto& m : models)
        if (description.find(m) != std::string_view::npos)
            return true;
    return false;
}

// Returned by value on every call, so hwRadeon gets its own copy to extend; these 40 names are the
// Radeon part of the 4K list.
std::vector<std::string> uhdRadeon() {
    return {"A6 Micro-6500T Quad-Core APU",
            "HD 5000 Series",
            "HD 5450",
            "HD 5570",
            "HD 5700 Series",
            "HD 5800 Series",
            "HD 6250 Graphics",
            "HD 6300M Graphics",
            "HD 6310 Graphics",
            "HD 6320 Graphics",
            "HD 6450",
            "HD 6480G",
            "HD 6700 Series",
            "HD 6800 Series",
            "HD 6900 Series",
            "HD 7310 Graphics",
            "HD 7340 Graphics",
            "HD 7600M Series",
            "HD 7660D",
            "HD 7670M",
            "HD 7700M Series",
            "HD 7700 Series",
            "HD 7800 Series",
            "HD 7900 Series",
            "HD 7970M",
            "HD 8210",
            "HD 8400",
            "HD 8570D",
            "HD 8750M",
            "R5 Graphics",
            "R7 200 Series",
            "R7 250 Series",
            "R7 360 Series",
            "R7 M365X",
            "R7 370 Series",
            "R7 Graphics",
            "R9 200 Series",
            "R9 M200X Series",
            "R9 M360",
            "R9 390 Series"};
}

// The hardware-decode list's Radeon part is the 4K list's with older and a few
// newer models slotted in at their places.
std::vector<std::string> hwRadeon() {
    std::vector<std::string> out;
    // Walks the 4K list in order and inserts at three anchors: "R9 380 Series" just before "R9 390
    // Series", the nine HD 3200 to HD 4800 models just after the A6 APU entry, and "HD 7610M" just
    // after "HD 7600M Series", giving 51 names. If an anchor name changes in uhdRadeon, its
    // insertion silently disappears.
    for (const auto& m : uhdRadeon()) {
        if (m == "R9 390 Series")
            out.push_back("R9 380 Series");
        out.push_back(m);
        if (m == "A6 Micro-6500T Quad-Core APU")
            out.insert(out.end(), {"HD 3200 Graphics", "HD 3300 Graphics", "HD 4200 Graphics", "HD 4300 Graphics",
                                   "HD 4500 Graphics", "HD 4550", "HD 4600 Series", "HD 4650", "HD 4800 Series"});
        if (m == "HD 7600M Series")
            out.push_back("HD 7610M");
    }
    return out;
}

} // namespace

// A function-local static, built on the first call and shared afterwards, so callers get a
// reference that stays valid for the rest of the run.
const ModelList& UhdKeepList() {
    static const ModelList list{{"HD Graphics 3000", "HD Graphics Family (Sandy Bridge)", "HD Graphics (Arrandale)",
                                 "HD Graphics (Sandy Bridge)"},
                                uhdRadeon(),
                                {"7100 GS", "8600 GT", "8600 GTS", "8600M GS", "8800 GTS", "9300M GS", "9600 GT",
                                 "9600M GT", "9800 GT", "210", "GTS 250", "310", "GTX 460", "GTX 470", "GT 540M",
                                 "GTX 550 Ti", "GT 555M", "GT 630", "GT 635M"}};
    return list;
}

const ModelList& HwDecodeList() {
    static const ModelList list{
        {"HD Graphics 3000", "HD Graphics 4000", "HD Graphics 5300", "HD Graphics 5500",
         "HD Graphics Family (Sandy Bridge)", "HD Graphics (Arrandale)", "HD Graphics (Sandy Bridge)",
         "HD Graphics (Ivy Bridge)", "HD Graphics (Haswell)", "Iris"},
        hwRadeon(),
        {"7100 GS",  "7600 GS", "Go 7600",  "7800 GTX",   "8600 GT", "8600 GTS", "8600M GS", "8800 GTS",
         "9300M GS", "9600 GT", "9600M GT", "9800 GT",    "210",     "GTS 250",  "310",      "GTX 460",
         "GTX 470",  "GT 520",  "GT 540M",  "GTX 550 Ti", "GT 555M", "GT 610",   "GT 630",   "GT 635M"}};
    return list;
}

const ModelList& HevcList() {
    static const ModelList list{{"HD Graphics 515", "HD Graphics 520", "HD Graphics 530", "HD Graphics 540",
                                 "HD Graphics 610", "HD Graphics 615", "HD Graphics 620", "HD Graphics 630",
                                 "UHD Graphics 600", "UHD Graphics 605", "UHD Graphics 617", "UHD Graphics 620",
                                 "UHD Graphics 630"},
                                {"RX 460 Graphics", "RX 470 Graphics", "RX 480 Graphics", "RX 550 Series",
                                 "RX 560 Series", "RX 570 Series", "RX 580 Series", "RX 590 Series", "RX Vega M",
                                 "Vega 3 Graphics", "Vega 8 Graphics", "Vega 11 Graphics", "RX Vega 10", "RX Vega 11"},
                                {"GTX 1050 Ti", "GTX 1060", "GTX 1070", "GTX 1080", "GTX 1650", "GTX 1660", "RTX 2060",
                                 "RTX 2070", "RTX 2080", "RTX 3070", "RTX 3080", "RTX 3090"}};
    return list;
}

bool matchesModelList(const ModelList& list, std::string_view description) {
    // Only one vendor part is ever consulted. A description containing both "Intel" and "Radeon"
    // is judged by the Intel names alone, and a lower-case "intel" matches no vendor and gives
    // false.
    if (description.find("Intel") != std::string_view::npos)
        return containsAny(description, list.intel);
    if (description.find("Radeon") != std::string_view::npos)
        return containsAny(description, list.radeon);
    if (description.find("GeForce") != std::string_view::npos)
        return containsAny(description, list.geforce);
    return false;
}

bool GpuKeeps4k(std::string_view description) { return matchesModelList(UhdKeepList(), description); }
bool GpuSupportsHwDecode(std::string_view description) { return matchesModelList(HwDecodeList(), description); }
bool GpuSupportsHevc(std::string_view description) { return matchesModelList(HevcList(), description); }

} // namespace nimbo::sdk

namespace nimbo::sdk {

AdapterRules applyAdapterRules(std::string_view description, const std::string& termType,
                               const std::function<void(int, const std::string&)>& log) {
    // Starts from the caller's terminal type. For example, "AMD Radeon HD 4650" is in no H.265
    // part but is in the hardware-decode Radeon part, so termType is replaced and softwareDecode
    // stays false; "Intel(R) UHD Graphics 630" keeps the caller's termType.
    AdapterRules r{termType, false};
    bool hevc = GpuSupportsHevc(description);
    if (!hevc)
        r.termType = "0x22011003";
    // Software decode needs both lists to miss; the H.265 answer is reused rather than checked
    // again, and the log callback is optional.
    if (!hevc && !GpuSupportsHwDecode(description)) {
        if (log)
            log(2, "显卡不支持硬解");
        r.softwareDecode = true;
    }
    return r;
}

} // namespace nimbo::sdk
