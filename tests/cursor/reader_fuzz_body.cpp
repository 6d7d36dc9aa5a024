/*
 * Walks one fuzz input as a run of framed server messages, reads each complete frame and feeds
 * every picture packet it carries into one shared assembly. The result is false when a frame
 * length, a packet's data range, the assembly's size or its list of missing parts breaks the
 * reader's bounds.
 */
#include "reader_fuzz_body.h"

#include <vector>

#include "corvane/cursor/cursor_messages.h"

using namespace cursorchan;

bool cursorFuzzReader(const uint8_t* data, size_t size) {
    if (size > kReceiveArea)
        return true;
    std::vector<uint8_t> input(data, data + size);
    // Static, so packets from earlier inputs stay in the assembly and later inputs add to them.
    static PictureAssembly assembly;
    size_t at = 0;
    while (at < input.size()) {
        size_t length = 0;
        const FrameCheck check = checkFrame(input.data() + at, input.size() - at, &length);
        // An incomplete frame ends the walk with success.
        if (check != FrameCheck::Complete)
            break;
        // A zero length would repeat the same offset forever, and one past the rest would read
        // past the input.
        if (length == 0 || length > input.size() - at || length > kReceiveArea)
            return false;
        ServerMessage m;
        if (readServerMessage(nullptr, input.data() + at, length, &m)) {
            for (const PicturePacket& p : m.pictures) {
                // Each packet's data must lie inside the frame it was read from.
                if (p.data < input.data() + at || p.data + p.dataLength > input.data() + at + length)
                    return false;
                assembly.add(p, 0);
                if (assembly.size() > kAssemblyBuffer)
                    return false;
                const auto missing = assembly.missing();
                // A complete assembly may lack no part, and each missing number must be below the
                // expected count.
                if (assembly.complete() && !missing.empty())
                    return false;
                for (uint8_t n : missing)
                    if (n >= assembly.expected())
                        return false;
            }
        }
        at += length;
    }
    return true;
}
