#pragma once
// The software road's presenter: each picture is queued to the window thread, which
// owns SDL video, and shown there through the window output straight into the
// window's own surface. When pictures pile up, the oldest waiting one is dropped: the
// newest is what the player should see.
#include <atomic>
#include <functional>
#include <memory>

#include "cpplib/logger.h"
#include "stream_figures.h"
#include "picture_presenter.h"
#include "window_output.h"

namespace nimbo::media {

class WindowPictureRenderer : public PicturePresenter {
public:
    // Pictures waiting for the window thread beyond this drop the oldest of them.
    static constexpr size_t kMaxWaiting = 4;

    // `onPresented` runs on the window thread after each picture reached the screen.
    WindowPictureRenderer(WindowAccess access, StreamFigures* figures, cpplib::apptool::ILogger* logger,
                          PictureShown onPresented);
    // Waits for the window thread to let go of what it holds for the renderer.
    ~WindowPictureRenderer() override;

    // Queued; Failed when the window thread does not run.
    PresentResult present(std::shared_ptr<const Picture> picture) override;

    // Where each picture went, by its PTS: `shown` on the window thread once it is on
    // the screen, `dropped` when a newer one pushed it out or it could not be shown.
    // Set before the first picture. They run under the renderer's own lock, so they
    // must not call back into the renderer.
    struct Watch {
        std::function<void(uint64_t pts)> shown;
        std::function<void(uint64_t pts)> dropped;
    };
    void watch(Watch watch);

    uint64_t presentedCount() const;
    uint64_t droppedCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace nimbo::media
