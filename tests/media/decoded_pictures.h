// The pictures of a stream file as the software road hands them to its presenter.
#pragma once
#include <filesystem>
#include <memory>
#include <vector>

#include "picture_presenter.h"
#include "video_decoder_soft.h"
#include "video_frames.h"

namespace mediatest {

// Keeps every picture it is given, as a renderer keeps the ones waiting to be shown.
class KeepingSink : public nimbo::media::PicturePresenter {
public:
    nimbo::media::PresentResult present(std::shared_ptr<const nimbo::media::Picture> p) override {
        kept.push_back(std::move(p));
        return nimbo::media::PresentResult::Queued;
    }
    std::vector<std::shared_ptr<const nimbo::media::Picture>> kept;
};

// Every picture of an H.264 stream file, decoded by the software road.
inline std::vector<std::shared_ptr<const nimbo::media::Picture>> softRoadPictures(const std::filesystem::path& path) {
    KeepingSink sink;
    nimbo::media::VideoDecoderSoft decoder(&sink);
    if (!decoder.open(nimbo::media::kCodecH264))
        return {};
    for (const auto& f : videoFrames(path, nimbo::media::kCodecH264))
        decoder.decode(f.data(), f.size());
    return std::move(sink.kept);
}

} // namespace mediatest
