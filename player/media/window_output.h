#pragma once
// Where both video roads' pictures meet the window: on the window thread, which owns
// SDL video, a picture is converted once, in its own colours and stretched to the
// whole client area, either into a texture that the window's SDL renderer draws or
// straight into the window's own surface. A renderer that fails is given up for good
// and the surface takes over from that picture on. A lost or resized output is taken
// up again with the next picture.
#include <atomic>
#include <cstdint>
#include <functional>

#include "cpplib/logger.h"
#include "picture_presenter.h"
#include "surface_writer.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

namespace nimbo::media {

// The player's window thread as a presenter reaches it.
struct WindowAccess {
    // Queues a task for the window thread; false when it does not run.
    std::function<bool(std::function<void()>)> post;
    // On the window thread: the SDL window to draw in, null while there is none.
    std::function<SDL_Window*()> window;
    // True while the thread is held up past a stop's bound (a wait for it would not
    // end in time); never, when not given.
    std::function<bool()> heldUp;
};

class WindowOutput {
public:
    enum class Way { Renderer, Surface };
    // Makes a renderer for the window; null, with SDL's error set, when it cannot.
    using RendererMaker = std::function<SDL_Renderer*(SDL_Window*)>;
    // SDL's software renderer, which writes the window's own surface.
    static SDL_Renderer* softwareRenderer(SDL_Window* window);

    explicit WindowOutput(Way way, cpplib::apptool::ILogger* logger = nullptr,
                          RendererMaker makeRenderer = &WindowOutput::softwareRenderer);
    WindowOutput(const WindowOutput&) = delete;
    WindowOutput& operator=(const WindowOutput&) = delete;

    enum class Result {
        Shown,
        Lost,        // the window has no output now (gone, or being resized)
        Unsupported, // the window's pixel format or the picture cannot be converted
    };
    // Window thread only.
    Result show(SDL_Window* window, const Picture& picture);
    // True once after the show() in which the renderer failed and the surface took over.
    bool takeFellBack();
    // Any thread.
    Way way() const { return way_; }
    // Window thread: lets go of the texture when `current` is still the window it
    // was made for (one that went took its renderer and textures along).
    void release(SDL_Window* current);

private:
    enum class Step { Shown, Lost, Broken };
    Step drawWithRenderer(const Picture& p);
    bool upload(const Picture& p);
    bool rendererCurrent(SDL_Window* current) const;
    void releaseTexture(SDL_Window* current);

    std::atomic<Way> way_;
    cpplib::apptool::ILogger* logger_;
    RendererMaker makeRenderer_;
    bool fellBack_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    uint32_t textureFormat_ = 0;
    int textureWidth_ = 0, textureHeight_ = 0;
    PictureConverter converter_;
    WindowSurfaceWriter writer_;
};

// The picture's planes as the converter takes them.
PlanarPicture planarOf(const Picture& picture);

} // namespace nimbo::media
