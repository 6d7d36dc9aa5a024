#include "window_renderer.h"

#include <SDL.h>

#include <chrono>

namespace nimbo::window {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

// Touched on the window thread only, except `alive`, which the destructor clears
// there too (through a call), so a task queued before it finds it cleared.
struct WindowPictureRenderer::State {
    PlayerWindows* windows = nullptr;
    media::StreamFigures* figures = nullptr;
    cpplib::apptool::ILogger* logger = nullptr;
    std::function<void()> onPresented;
    bool alive = true;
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
    // When the thread no longer runs, SDL is closed and took the objects with it.
    windows_.thread().call([state] {
        state->alive = false;
        state->release();
        state->onPresented = nullptr;
    });
}

void WindowPictureRenderer::present(std::unique_ptr<media::SoftPicture> picture) {
    std::shared_ptr<media::SoftPicture> shared(std::move(picture));
    auto state = state_;
    windows_.thread().postTask([state, shared] { state->show(*shared); });
}

} // namespace nimbo::window
