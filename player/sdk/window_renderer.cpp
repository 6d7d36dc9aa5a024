#include "window_renderer.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nimbo::window {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

// Pictures waiting for the window thread beyond this are dropped: a window thread
// that is held up must not gather pictures without end.
constexpr int kMaxPendingPictures = 4;
// How long the renderer's end waits for the window thread to let go of its SDL
// objects; a stop never hangs on a window thread that is held up.
constexpr auto kReleaseWait = std::chrono::milliseconds(500);

// Touched on the window thread only, except `alive`, `figures` and `onPresented`,
// which the destructor ends under `callbackLock`, and the pending count.
struct WindowPictureRenderer::State {
    PlayerWindows* windows = nullptr;
    media::StreamFigures* figures = nullptr;
    cpplib::apptool::ILogger* logger = nullptr;
    std::mutex callbackLock;
    std::function<void()> onPresented;
    bool alive = true;
    std::atomic<int> pending{0};
    std::mutex releasedLock;
    std::condition_variable releasedSignal;
    bool released = false;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
    bool failedFormat = false; // reported once per format

    // Only a texture of the renderer the window still has is destroyed: a window that
    // went (unbound) took its renderer and textures with it.
    void release() {
        SDL_Window* current = windows->sdlWindow();
        if (texture && current && current == window && SDL_GetRenderer(current) == renderer)
            SDL_DestroyTexture(texture);
        texture = nullptr;
        width = height = 0;
    }

    // The window's renderer is made once and kept by SDL with the window; a new window
    // (a new bind) gets a new one, and the texture goes with the old.
    bool ready(const media::SoftPicture& p) {
        SDL_Window* current = windows->sdlWindow();
        if (!current)
            return false;
        SDL_Renderer* r = SDL_GetRenderer(current);
        if (current != window || r != renderer) {
            texture = nullptr; // freed with its renderer
            width = height = 0;
            window = current;
            renderer = r;
        }
        if (!renderer) {
            // The software renderer writes the window's own surface; without this SDL
            // would back that surface with an OpenGL renderer of its own.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            renderer = SDL_CreateRenderer(current, -1, SDL_RENDERER_SOFTWARE);
            if (!renderer) {
                LogError(logger, "renderer: %s", SDL_GetError());
                return false;
            }
        }
        if (texture && width == p.width && height == p.height)
            return true;
        release();
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, p.width, p.height);
        if (!texture) {
            if (!failedFormat)
                LogError(logger, "renderer: no %dx%d texture: %s", p.width, p.height, SDL_GetError());
            failedFormat = true;
            return false;
        }
        failedFormat = false;
        width = p.width;
        height = p.height;
        LogInfo(logger, "renderer: %dx%d pictures", width, height);
        return true;
    }

    void show(const media::SoftPicture& p) {
        --pending;
        std::lock_guard guard(callbackLock);
        auto start = std::chrono::steady_clock::now();
        if (!alive || !ready(p))
            return;
        int chroma = static_cast<int>(p.chromaWidth());
        SDL_UpdateYUVTexture(texture, nullptr, p.y(), p.width, p.u(), chroma, p.v(), chroma);
        SDL_RenderClear(renderer);
        // The whole output: the picture is stretched to the client area, whatever its
        // size now.
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        if (figures) {
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            figures->renderMsSum += static_cast<uint32_t>(ms.count());
            ++figures->renderCount;
        }
        if (onPresented)
            onPresented();
    }
};

WindowPictureRenderer::WindowPictureRenderer(PlayerWindows& windows, media::StreamFigures* figures,
                                             cpplib::apptool::ILogger* logger, std::function<void()> onPresented)
    : windows_(windows), state_(std::make_shared<State>()) {
    state_->windows = &windows;
    state_->figures = figures;
    state_->logger = logger;
    state_->onPresented = std::move(onPresented);
}

WindowPictureRenderer::~WindowPictureRenderer() {
    auto state = state_;
    {
        std::lock_guard guard(state->callbackLock);
        state->alive = false;
        state->onPresented = nullptr;
        state->figures = nullptr;
    }
    // When the thread no longer runs, SDL is closed and took the objects with it.
    bool queued = windows_.thread().postTask([state] {
        state->release();
        {
            std::lock_guard guard(state->releasedLock);
            state->released = true;
        }
        state->releasedSignal.notify_all();
    });
    if (!queued)
        return;
    std::unique_lock lock(state->releasedLock);
    state->releasedSignal.wait_for(lock, kReleaseWait, [&] { return state->released; });
}

void WindowPictureRenderer::present(std::unique_ptr<media::SoftPicture> picture) {
    auto state = state_;
    if (state->pending >= kMaxPendingPictures)
        return;
    std::shared_ptr<media::SoftPicture> shared(std::move(picture));
    ++state->pending;
    if (!windows_.thread().postTask([state, shared] { state->show(*shared); }))
        --state->pending;
}

} // namespace nimbo::window
