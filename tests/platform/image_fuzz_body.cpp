#include "image_fuzz_body.h"

#include <string>

#include "platform/program_image.h"

bool programImageFuzzOnce(const uint8_t* data, size_t size) {
    if (size > (4u << 20))
        return true;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto image = platform::readProgramImage(bytes);
    if (!image)
        return true;
    using Kind = platform::ProgramImage::Kind;
    if (image->kind == Kind::Script) {
        // The "#!" line's program and argument, from the kernel's first 256 bytes.
        if (bytes.compare(0, 2, "#!") != 0 || image->interpreter.empty() || image->interpreter.size() > 254)
            return false;
        for (const std::string* part : {&image->interpreter, &image->interpreterArgument})
            if (part->find_first_of(std::string("\n\0", 2)) != std::string::npos)
                return false;
        return image->interpreterArgument.empty() || bytes.find(image->interpreterArgument) < 256;
    }
    // An ELF image's interpreter is a path cut at its NUL, lying inside the file.
    if (bytes.compare(0, 4,
                      "\x7f"
                      "ELF") != 0 ||
        image->interpreter.find('\0') != std::string::npos)
        return false;
    return image->interpreter.empty() || bytes.find(image->interpreter + '\0') != std::string::npos;
}
