#include "render_channel.h"

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "surface_writer.h"

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

struct SdlRenderChannel::State {
    WindowAccess access;
    cpplib::apptool::ILogger* logger = nullptr;
    std::atomic<Mode> mode{Mode::Renderer};
    std::atomic<bool> fault{false};

    // Held while a picture is drawn and its callback runs, so that the destructor
    // can end both for good.
    std::mutex callbackLock;
    bool alive = true;
    PictureShown onPresented;

    // The video thread's wait for the window thread.
    std::mutex doneLock;
    std::condition_variable done;
    uint64_t posted = 0;
    uint64_t finished = 0;
    PresentResult result = PresentResult::Dropped;

    // Window thread only.
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    Uint32 textureFormat = 0;
    int textureWidth = 0, textureHeight = 0;
    PictureConverter converter;
    WindowSurfaceWriter writer;
    bool lostReported = false;

    void finish(uint64_t ticket, PresentResult r) {
        {
            std::lock_guard guard(doneLock);
            finished = ticket;
            result = r;
        }
        done.notify_all();
    }

    // Textures belong to their renderer, which belongs to its window: one that went
    // took them along, so only those of the window's current renderer are freed.
    bool rendererCurrent() const {
        SDL_Window* current = access.window ? access.window() : nullptr;
        return renderer && current && current == window && SDL_GetRenderer(current) == renderer;
    }

    void releaseTexture() {
        if (texture && rendererCurrent())
            SDL_DestroyTexture(texture);
        texture = nullptr;
        textureWidth = textureHeight = 0;
    }

    void release() { releaseTexture(); }

    enum class Step { Shown, Lost, Broken };

    Step drawWithRenderer(const DevicePicture& p) {
        SDL_Renderer* current = SDL_GetRenderer(window);
        if (current != renderer) {
            texture = nullptr; // went with the former renderer
            textureWidth = textureHeight = 0;
            renderer = current;
        }
        bool fresh = false;
        if (!renderer) {
            // The software renderer writes the window's own surface; without this SDL
            // would back that surface with an OpenGL renderer of its own.
            SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
            renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
            if (!renderer) {
                LogError(logger, "render channel: no renderer: %s", SDL_GetError());
                return Step::Broken;
            }
            fresh = true;
        }
        int outputWidth = 0, outputHeight = 0;
        if (SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight) != 0 || outputWidth <= 0 ||
            outputHeight <= 0)
            return Step::Lost;
        // The texture takes the output's own pixel layout, so that drawing it is a
        // plain copy.
        Uint32 format = SDL_GetWindowPixelFormat(window);
        if (!PictureConverter::converts(format))
            format = SDL_PIXELFORMAT_RGB888;
        bool faulty = fault.exchange(false);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!texture || textureFormat != format || textureWidth != outputWidth || textureHeight != outputHeight) {
                releaseTexture();
                texture = SDL_CreateTexture(renderer, format, SDL_TEXTUREACCESS_STREAMING, outputWidth, outputHeight);
                if (!texture) {
                    LogError(logger, "render channel: no %dx%d texture: %s", outputWidth, outputHeight, SDL_GetError());
                    return Step::Broken;
                }
                SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
                textureFormat = format;
                textureWidth = outputWidth;
                textureHeight = outputHeight;
                fresh = true;
                LogInfo(logger, "render channel: %s pictures of %dx%d drawn at %dx%d", formatName(p.format), p.width,
                        p.height, outputWidth, outputHeight);
            }
            // The picture is converted in its own colours and stretched to the output
            // once, into the texture; only its part of the surface is read (a held
            // picture has no more).
            bool drawn = !faulty && upload(p) && SDL_RenderCopy(renderer, texture, nullptr, nullptr) == 0;
            if (drawn) {
                SDL_RenderPresent(renderer);
                return Step::Shown;
            }
            if (fresh)
                return Step::Broken;
            // A texture made for an earlier picture may have been lost with the
            // output: once more with a new one.
            releaseTexture();
        }
        return Step::Broken;
    }

    bool upload(const DevicePicture& p) {
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0)
            return false;
        bool converted = converter.convert(
            planarOf(p), {static_cast<uint8_t*>(pixels), pitch, textureWidth, textureHeight, textureFormat});
        SDL_UnlockTexture(texture);
        return converted;
    }

    static PlanarPicture planarOf(const DevicePicture& p) {
        PlanarPicture planar;
        planar.width = p.width;
        planar.height = p.height;
        planar.interleavedChroma = p.format == SurfaceFormat::Nv12;
        planar.bt709 = p.colours.bt709;
        planar.fullRange = p.colours.fullRange;
        for (int i = 0; i < 3; ++i) {
            planar.planes[i] = p.planes[i];
            planar.pitches[i] = p.pitches[i];
        }
        return planar;
    }

    Step blit(const DevicePicture& p) {
        return writer.show(window, planarOf(p)) == WindowSurfaceWriter::Result::Shown ? Step::Shown : Step::Lost;
    }

    PresentResult draw(const DevicePicture& p) {
        std::lock_guard guard(callbackLock);
        if (!alive)
            return PresentResult::Dropped;
        SDL_Window* current = access.window ? access.window() : nullptr;
        if (!current)
            return PresentResult::Dropped;
        if (current != window) {
            // A new window (a new bind): what was made for the old one went with it.
            texture = nullptr;
            renderer = nullptr;
            textureWidth = textureHeight = 0;
            window = current;
        }
        Step step = Step::Lost;
        if (mode == Mode::Renderer) {
            step = drawWithRenderer(p);
            if (step == Step::Broken) {
                LogError(logger, "m_Processor  VideoProcessBlt error");
                releaseTexture();
                // The window surface and a renderer of the window do not go together.
                if (renderer && SDL_GetRenderer(window) == renderer)
                    SDL_DestroyRenderer(renderer);
                renderer = nullptr;
                mode = Mode::Blit;
            }
        }
        if (mode == Mode::Blit)
            step = blit(p);
        if (step != Step::Shown) {
            if (!lostReported)
                LogInfo(logger, "render channel: output lost (%s); taken up again with the next picture",
                        SDL_GetError());
            lostReported = true;
            return PresentResult::Dropped;
        }
        lostReported = false;
        if (onPresented)
            onPresented(p.pts);
        return PresentResult::Shown;
    }
};

SdlRenderChannel::SdlRenderChannel(WindowAccess access, cpplib::apptool::ILogger* logger, PictureShown onPresented,
                                   unsigned waitMs)
    : state_(std::make_shared<State>()), waitMs_(waitMs) {
    state_->access = std::move(access);
    state_->logger = logger;
    state_->onPresented = std::move(onPresented);
}

SdlRenderChannel::~SdlRenderChannel() {
    {
        std::lock_guard guard(state_->callbackLock);
        state_->alive = false;
        state_->onPresented = nullptr;
    }
    auto state = state_;
    uint64_t ticket;
    {
        std::lock_guard guard(state->doneLock);
        ticket = ++state->posted;
    }
    if (!state->access.post || !state->access.post([state, ticket] {
            state->release();
            state->finish(ticket, PresentResult::Dropped);
        }))
        return;
    std::unique_lock lock(state->doneLock);
    state->done.wait_for(lock, std::chrono::milliseconds(waitMs_), [&] { return state->finished >= ticket; });
}

SdlRenderChannel::Mode SdlRenderChannel::mode() const { return state_->mode; }

void SdlRenderChannel::injectRendererFault() { state_->fault = true; }

PresentResult SdlRenderChannel::present(std::shared_ptr<const DevicePicture> picture) {
    auto state = state_;
    uint64_t ticket;
    {
        std::lock_guard guard(state->doneLock);
        // The window has not shown the former picture yet: this one is not queued
        // behind it.
        if (state->finished != state->posted)
            return PresentResult::Dropped;
        ticket = ++state->posted;
    }
    bool queued = state->access.post &&
                  state->access.post([state, picture, ticket] { state->finish(ticket, state->draw(*picture)); });
    if (!queued) {
        state->finish(ticket, PresentResult::Failed);
        return PresentResult::Failed;
    }
    std::unique_lock lock(state->doneLock);
    if (!state->done.wait_for(lock, std::chrono::milliseconds(waitMs_), [&] { return state->finished >= ticket; }))
        return PresentResult::TimedOut;
    return state->result;
}

} // namespace nimbo::media
