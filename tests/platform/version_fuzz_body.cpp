#include "version_fuzz_body.h"

#include <string>

#include "platform/product_version.h"

bool productVersionFuzzImage(const uint8_t* data, size_t size) {
    if (size > (4u << 20))
        return true;
    const std::string image(reinterpret_cast<const char*>(data), size);
    const std::string version = platform::productVersionFromImage(image);
    // The version is text cut at its first NUL, taken from inside the image.
    if (version.find('\0') != std::string::npos || version.size() > size)
        return false;
    return version.empty() || image.find(version) != std::string::npos;
}
