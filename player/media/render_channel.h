#pragma once
// The hardware road's presentation: each decoded surface is drawn on the window
// thread, which owns SDL video, while the video thread waits for it (a bounded
// wait; one picture at most is in flight). The picture's part of the surface is
// converted, in the picture's own colours and stretched to the whole client area,
// into a texture of the window's SDL renderer, which draws it. When the renderer
// fails, every later picture is converted straight into the window's own surface
// instead. A lost or resized
// output is taken up again with the next picture.
#include <functional>
#include <memory>

#include "cpplib/logger.h"
#include "device_picture.h"

struct SDL_Window;

namespace nimbo::media {

struct WindowAccess {
    // Queues a task for the window thread; false when it does not run.
    std::function<bool(std::function<void()>)> post;
    // On the window thread: the SDL window to draw in, null while there is none.
    std::function<SDL_Window*()> window;
};

class SdlRenderChannel : public SurfacePresenter {
public:
    static constexpr unsigned kPresentWaitMs = 250;

    // `onPresented` runs on the window thread after each picture reached the screen.
    SdlRenderChannel(WindowAccess access, cpplib::apptool::ILogger* logger, PictureShown onPresented,
                     unsigned waitMs = kPresentWaitMs);
    // No callback runs once this returns; the SDL objects are let go on the window
    // thread (waited for, within the same bound).
    ~SdlRenderChannel() override;

    PresentResult present(std::shared_ptr<const DevicePicture> picture) override;

    enum class Mode { Renderer, Blit };
    Mode mode() const;
    // The next draw through the renderer fails as a broken renderer would.
    void injectRendererFault();

    struct State;

private:
    std::shared_ptr<State> state_;
    unsigned waitMs_;
};

} // namespace nimbo::media
