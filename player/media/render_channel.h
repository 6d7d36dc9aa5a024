#pragma once
// The hardware road's presenter: each decoded picture is shown on the window thread,
// which owns SDL video, while the video thread waits for it (a bounded wait; one
// picture at most is in flight). It goes through the window output by the window's
// SDL renderer; when the renderer fails, every later picture is converted straight
// into the window's own surface instead.
#include <functional>
#include <memory>

#include "cpplib/logger.h"
#include "picture_presenter.h"
#include "window_output.h"

struct SDL_Window;

namespace nimbo::media {

class SdlRenderChannel : public PicturePresenter {
public:
    static constexpr unsigned kPresentWaitMs = 250;

    // `onPresented` runs on the window thread after each picture reached the screen;
    // `makeRenderer` makes the window's renderer.
    SdlRenderChannel(WindowAccess access, cpplib::apptool::ILogger* logger, PictureShown onPresented,
                     unsigned waitMs = kPresentWaitMs,
                     WindowOutput::RendererMaker makeRenderer = &WindowOutput::softwareRenderer);
    // No callback runs once this returns; the SDL objects are let go on the window
    // thread (waited for, within the same bound).
    ~SdlRenderChannel() override;

    PresentResult present(std::shared_ptr<const Picture> picture) override;

    enum class Mode { Renderer, Blit };
    Mode mode() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    unsigned waitMs_;
};

} // namespace nimbo::media
