#pragma once
// Shows software-decoded pictures in the player's window: each picture is queued to
// the window thread, which owns SDL video, and drawn there through an SDL renderer
// with a YUV texture, stretched to the window's client area.
#include <functional>
#include <memory>

#include "cpplib/logger.h"
#include "player_windows.h"
#include "stream_figures.h"
#include "video_decoder_soft.h"

namespace nimbo::window {

class WindowPictureRenderer : public media::PictureSink {
public:
    // `onPresented` runs on the window thread after each picture reached the screen.
    WindowPictureRenderer(PlayerWindows& windows, media::StreamFigures* figures, cpplib::apptool::ILogger* logger,
                          std::function<void()> onPresented);
    // Waits for the window thread to let go of the renderer's SDL objects.
    ~WindowPictureRenderer() override;

    void present(std::unique_ptr<media::SoftPicture> picture) override;

    struct State;

private:
    PlayerWindows& windows_;
    std::shared_ptr<State> state_;
};

} // namespace nimbo::window
