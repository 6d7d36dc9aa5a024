// Transport-stream packets written by hand, for the cases real encoders do not make:
// tables with odd programme lists, PES without PTS, end markers, damaged lengths.
// Written from the MPEG-2 systems layout, independently of the player's reader.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

namespace mediatest {

using Bytes = std::vector<uint8_t>;

class SyntheticTs {
public:
    // One PES (or section) cut into 188-byte packets; the last is padded with
    // adaptation-field stuffing so the payload ends exactly where the data ends.
    Bytes packets(uint16_t pid, const Bytes& payload, bool unitStart = true) {
        Bytes out;
        size_t at = 0;
        bool first = unitStart;
        do {
            size_t room = 184;
            size_t take = std::min(room, payload.size() - at);
            Bytes p(188, 0xFF);
            p[0] = 0x47;
            p[1] = static_cast<uint8_t>((first ? 0x40 : 0) | ((pid >> 8) & 0x1F));
            p[2] = static_cast<uint8_t>(pid & 0xFF);
            uint8_t cc = counters_[pid]++ & 0x0F;
            size_t offset = 4;
            if (take < room) {
                size_t adaptation = 183 - take; // length byte not counted
                p[3] = static_cast<uint8_t>(0x30 | cc);
                p[4] = static_cast<uint8_t>(adaptation);
                if (adaptation > 0)
                    p[5] = 0x00; // no flags; the rest stays 0xFF stuffing
                offset = 5 + adaptation;
            } else {
                p[3] = static_cast<uint8_t>(0x10 | cc);
            }
            std::copy(payload.begin() + static_cast<long>(at), payload.begin() + static_cast<long>(at + take),
                      p.begin() + static_cast<long>(offset));
            out.insert(out.end(), p.begin(), p.end());
            at += take;
            first = false;
        } while (at < payload.size());
        return out;
    }

    // A PES header and its data; a negative PTS leaves the PTS out.
    static Bytes pes(uint8_t streamId, int64_t ptsMs, const Bytes& data) {
        Bytes out = {0x00, 0x00, 0x01, streamId, 0x00, 0x00, 0x80};
        if (ptsMs >= 0) {
            uint64_t t = static_cast<uint64_t>(ptsMs) * 90;
            out.insert(out.end(), {0x80, 0x05, static_cast<uint8_t>(0x21 | ((t >> 29) & 0x0E)),
                                   static_cast<uint8_t>(t >> 22), static_cast<uint8_t>(((t >> 14) & 0xFE) | 1),
                                   static_cast<uint8_t>(t >> 7), static_cast<uint8_t>(((t << 1) & 0xFE) | 1)});
        } else {
            out.insert(out.end(), {0x00, 0x00});
        }
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

    // A PAT section (after its pointer field) listing (program number, PMT PID).
    static Bytes pat(const std::vector<std::pair<uint16_t, uint16_t>>& programs) {
        size_t sectionLength = 5 + 4 * programs.size() + 4;
        Bytes out = {0x00,
                     static_cast<uint8_t>(0xB0 | (sectionLength >> 8)),
                     static_cast<uint8_t>(sectionLength),
                     0x00,
                     0x01,
                     0xC1,
                     0x00,
                     0x00};
        for (auto [program, pid] : programs)
            out.insert(out.end(), {static_cast<uint8_t>(program >> 8), static_cast<uint8_t>(program),
                                   static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid)});
        out.insert(out.end(), {0, 0, 0, 0}); // CRC, not checked by the reader
        return out;
    }

    // A PMT section (after its pointer field) listing (stream type, PID).
    static Bytes pmt(const std::vector<std::pair<uint8_t, uint16_t>>& streams) {
        size_t sectionLength = 9 + 5 * streams.size() + 4;
        Bytes out = {0x02,
                     static_cast<uint8_t>(0xB0 | (sectionLength >> 8)),
                     static_cast<uint8_t>(sectionLength),
                     0x00,
                     0x01,
                     0xC1,
                     0x00,
                     0x00,
                     0xE1,
                     0x00,
                     0xF0,
                     0x00};
        for (auto [type, pid] : streams)
            out.insert(out.end(),
                       {type, static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid), 0xF0, 0x00});
        out.insert(out.end(), {0, 0, 0, 0});
        return out;
    }

    // An MPEG-2 video access unit: sequence header of the given size, then a picture
    // start code and `fill` bytes of picture data.
    static Bytes mpeg2Picture(int width, int height, size_t fill, uint8_t value = 0x55) {
        Bytes out = {0x00,
                     0x00,
                     0x01,
                     0xB3,
                     static_cast<uint8_t>(width >> 4),
                     static_cast<uint8_t>(((width & 0x0F) << 4) | (height >> 8)),
                     static_cast<uint8_t>(height),
                     0x13,
                     0xFF,
                     0xFF,
                     0xE0,
                     0x18,
                     0x00,
                     0x00,
                     0x01,
                     0x00};
        out.reserve(out.size() + fill);
        out.insert(out.end(), fill, value);
        return out;
    }

private:
    std::map<uint16_t, uint8_t> counters_;
};

} // namespace mediatest
