#include "ts_fuzz_body.h"

#include "picture_size_probe.h"
#include "ts_player.h"

namespace {

bool sane(const nimbo::media::PictureSize& s) {
    return s.width > 0 && s.height > 0 && s.width <= 16384 && s.height <= 16384;
}

} // namespace

bool mediaFuzzTs(const uint8_t* data, size_t size) {
    using namespace nimbo::media;
    // The bytes as parameter sets and as the start of a PES, for every codec.
    PictureSize s;
    if (parseH264Sps(data, size, s) && !sane(s))
        return false;
    if (parseH265Sps(data, size, s) && !sane(s))
        return false;
    for (int codec : {kCodecMpeg2, kCodecH264, kCodecH265})
        if (probePictureSize(codec, data, size, s) && !sane(s))
            return false;

    // The bytes as a run of packets: with the PIDs ffmpeg uses, and with PIDs of 0 so
    // that the programme tables are read. One player serves every run: its assembly
    // buffer is large, and each run starts it over through its stream record.
    static TsPlayer player;
    for (uint16_t pid : {uint16_t{0x100}, uint16_t{0}}) {
        for (uint32_t videoType : {1u, 2u, 3u}) {
            player.holdForReprobe(); // each run probes the size afresh
            AvPlayIpParam param{};
            param.videoType = videoType;
            param.videoPid = pid;
            param.audioType = 3;
            param.audioPid = pid ? 0x101 : 0;
            player.setStreamInfo(param);
            player.inputData(data, static_cast<uint32_t>(size));
            Frame f;
            while (player.takeVideoFrame(f))
                if (f.size() < kFrameHeaderSize || f.size() > kVideoAssemblyCapacity)
                    return false;
            while (player.takeAudioFrame(f))
                if (f.size() >= kAudioAssemblyCapacity)
                    return false;
            if (player.state() == kSizeKnown && !sane(player.pictureSize()))
                return false;
        }
    }
    return true;
}
