/*
 * Reads a transport-stream file in kPacket-sized packets and reads their headers: PID, unit start,
 * payload flag and a PES timestamp in milliseconds. FrameGroups cuts the packet run into groups
 * that each start at a video unit start, holding back the packet that opens the next group until
 * the following call. markFrames copies a file and puts a marker packet after each video frame,
 * renumbering the video continuity counter so the added packets fit into its sequence.
 */
#include "stream_feed.h"

#include <cstring>

namespace nimbo::bench {

namespace {

// The marker the player looks for at the end of a video frame's bytes.
constexpr uint8_t kEndMarker[18] = {0x00, 0x00, 0x00, 0x01, 0x1E, 'H',  'S',  'P',  'I',
                                    'C',  'E',  'N',  'D',  0x00, 0x00, 0x00, 0x01, 0x00};

// Bit 0x10 of the fourth header byte is the payload flag.
bool hasPayload(const uint8_t* p) { return p[3] & 0x10; }

void markerPacket(uint8_t* p, uint16_t pid) {
    // 0xFF is the stuffing byte of an adaptation field.
    std::memset(p, 0xFF, kPacket);
    p[0] = 0x47;
    // The PID's top five bits go in byte 1 with unit start and the other flags left 0, the low
    // eight in byte 2.
    p[1] = static_cast<uint8_t>((pid >> 8) & 0x1F);
    p[2] = static_cast<uint8_t>(pid);
    p[3] = 0x30; // adaptation field and payload; counter set by the caller
    // The field length counts neither the 4 header bytes nor the length byte itself, so the field
    // ends exactly where the marker starts.
    p[4] = static_cast<uint8_t>(kPacket - 5 - sizeof kEndMarker);
    p[5] = 0x00; // no flags, the rest of the field is stuffing
    std::memcpy(p + kPacket - sizeof kEndMarker, kEndMarker, sizeof kEndMarker);
}

} // namespace

TsFile::~TsFile() {
    if (file_)
        std::fclose(file_);
}

bool TsFile::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_)
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
    return file_ != nullptr;
}

// A short trailing packet counts as the end of the file.
bool TsFile::next(uint8_t* packet) { return file_ && std::fread(packet, 1, kPacket, file_) == kPacket; }

uint16_t packetPid(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1Fu) << 8) | p[2]); }

bool unitStart(const uint8_t* p) { return p[1] & 0x40; }

bool pesPtsMs(const uint8_t* p, uint64_t& ptsMs) {
    if (!unitStart(p) || !hasPayload(p))
        return false;
    // Bit 0x20 means an adaptation field: 4 header bytes, its length byte, then p[4] bytes before
    // the payload.
    size_t at = (p[3] & 0x20) ? 5 + size_t{p[4]} : 4;
    // 14 bytes are needed: 9 of the PES header and 5 of the timestamp.
    if (at + 14 > kPacket)
        return false;
    const uint8_t* pes = p + at;
    // Requires the 00 00 01 start prefix and the PTS flag, bit 0x80 of the flags byte.
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80))
        return false;
    const uint8_t* b = pes + 9;
    // The 33-bit count is spread over five bytes with marker bits masked out; at 90 kHz, 900000
    // ticks give 10000 ms.
    uint64_t ticks = (uint64_t{b[0] & 0x0Eu} << 29) | (uint64_t{b[1]} << 22) | (uint64_t{b[2] & 0xFEu} << 14) |
                     (uint64_t{b[3]} << 7) | (b[4] >> 1);
    ptsMs = ticks / 90;
    return true;
}

bool FrameGroups::next(FrameGroup& group) {
    // Every field is reset; false is returned only once the file is through and nothing was
    // gathered.
    group.bytes.clear();
    group.video = false;
    group.ptsMs = 0;
    group.lastVideoEnd = 0;
    uint8_t p[kPacket];
    bool first = true;
    while (true) {
        // The packet that ended the previous group starts this one.
        if (holding_) {
            std::memcpy(p, held_, kPacket);
            holding_ = false;
        } else if (ended_ || !file_.next(p)) {
            ended_ = true;
            return !group.bytes.empty();
        }
        bool video = packetPid(p) == videoPid_;
        if (video && unitStart(p)) {
            // A second video unit start ends the group and is held for the next call.
            if (!first) {
                std::memcpy(held_, p, kPacket);
                holding_ = true;
                return true;
            }
            group.video = true;
            // ptsMs stays 0 when the packet carries no timestamp.
            pesPtsMs(p, group.ptsMs);
        }
        first = false;
        group.bytes.insert(group.bytes.end(), p, p + kPacket);
        // Byte offset just past the group's last video packet; packets of other PIDs may follow
        // it.
        if (video)
            group.lastVideoEnd = group.bytes.size();
    }
}

// Returns the count of markers written, or -1 when a file cannot be opened or a write fails.
long markFrames(const std::string& in, const std::string& out, uint16_t videoPid) {
    TsFile source;
    if (!source.open(in))
        return -1;
    std::FILE* target = std::fopen(out.c_str(), "wb");
    if (!target)
        return -1;
    uint8_t p[kPacket];
    // Packets of other PIDs after a video packet wait until the next video packet
    // shows whether the frame ended, so the marker follows the frame's last packet.
    std::vector<uint8_t> waiting;
    // -1 until the first video packet with payload; until then written counters are 0.
    int counter = -1;
    long marked = 0;
    bool inFrame = false;
    bool ok = true;
    auto write = [&](const uint8_t* packet) { ok = ok && std::fwrite(packet, 1, kPacket, target) == kPacket; };
    auto writeVideo = [&](uint8_t* packet) {
        // The counter advances only on packets with payload; the marker has one, so it advances
        // too.
        if (hasPayload(packet))
            counter = (counter + 1) & 0x0F;
        // The upper four bits of byte 3 are kept; only the counter is rewritten.
        packet[3] = static_cast<uint8_t>((packet[3] & 0xF0) | (counter < 0 ? 0 : counter));
        write(packet);
    };
    auto closeFrame = [&] {
        if (!inFrame)
            return;
        uint8_t marker[kPacket];
        markerPacket(marker, videoPid);
        writeVideo(marker);
        ++marked;
        inFrame = false;
    };
    auto flushWaiting = [&] {
        for (size_t at = 0; at < waiting.size(); at += kPacket)
            write(waiting.data() + at);
        waiting.clear();
    };
    while (source.next(p)) {
        if (packetPid(p) != videoPid) {
            if (inFrame)
                waiting.insert(waiting.end(), p, p + kPacket);
            else
                write(p);
            continue;
        }
        // For video packet V1, an audio packet A and unit start V2 the output is V1, marker, A,
        // V2; without unit start on V2 it is V1, A, V2.
        if (unitStart(p))
            closeFrame();
        flushWaiting();
        writeVideo(p);
        inFrame = true;
    }
    // The last frame also gets its marker before the packets still waiting.
    closeFrame();
    flushWaiting();
    // Buffered writes can fail at close, so fclose's result counts too.
    ok = std::fclose(target) == 0 && ok;
    return ok ? marked : -1;
}

} // namespace nimbo::bench
