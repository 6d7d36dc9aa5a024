#include "window_output.h"

#include <SDL.h>

namespace nimbo::media {

using cpplib::apptool::LogError;
using cpplib::apptool::LogInfo;

PlanarPicture planarOf(const Picture& p) {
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

SDL_Renderer* WindowOutput::softwareRenderer(SDL_Window* window) {
    // The software renderer writes the window's own surface; without this SDL would
    // back that surface with an OpenGL renderer of its own.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

WindowOutput::WindowOutput(Way way, cpplib::apptool::ILogger* logger, RendererMaker makeRenderer)
    : way_(way), logger_(logger), makeRenderer_(std::move(makeRenderer)) {}

bool WindowOutput::takeFellBack() {
    bool was = fellBack_;
    fellBack_ = false;
    return was;
}

bool WindowOutput::rendererCurrent(SDL_Window* current) const {
    return renderer_ && current && current == window_ && SDL_GetRenderer(current) == renderer_;
}

void WindowOutput::releaseTexture(SDL_Window* current) {
    if (texture_ && rendererCurrent(current))
        SDL_DestroyTexture(texture_);
    texture_ = nullptr;
    textureWidth_ = textureHeight_ = 0;
}

void WindowOutput::release(SDL_Window* current) { releaseTexture(current); }

WindowOutput::Result WindowOutput::show(SDL_Window* window, const Picture& p) {
    if (!window)
        return Result::Lost;
    if (window != window_) {
        // A new window (a new bind): what was made for the old one went with it.
        texture_ = nullptr;
        renderer_ = nullptr;
        textureWidth_ = textureHeight_ = 0;
        window_ = window;
    }
    if (way_ == Way::Renderer) {
        Step step = drawWithRenderer(p);
        if (step == Step::Shown)
            return Result::Shown;
        if (step == Step::Lost)
            return Result::Lost;
        releaseTexture(window);
        // The window surface and a renderer of the window do not go together.
        if (renderer_ && SDL_GetRenderer(window) == renderer_)
            SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
        way_ = Way::Surface;
        fellBack_ = true;
    }
    switch (writer_.show(window, planarOf(p))) {
    case WindowSurfaceWriter::Result::Shown: return Result::Shown;
    case WindowSurfaceWriter::Result::NoSurface: return Result::Lost;
    default: return Result::Unsupported;
    }
}

WindowOutput::Step WindowOutput::drawWithRenderer(const Picture& p) {
    SDL_Renderer* current = SDL_GetRenderer(window_);
    if (current != renderer_) {
        texture_ = nullptr; // went with the former renderer
        textureWidth_ = textureHeight_ = 0;
        renderer_ = current;
    }
    bool fresh = false;
    if (!renderer_) {
        renderer_ = makeRenderer_ ? makeRenderer_(window_) : nullptr;
        if (!renderer_) {
            LogError(logger_, "window output: no renderer: %s", SDL_GetError());
            return Step::Broken;
        }
        fresh = true;
    }
    int outputWidth = 0, outputHeight = 0;
    if (SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) != 0 || outputWidth <= 0 || outputHeight <= 0)
        return Step::Lost;
    // The texture takes the output's own pixel layout, so that drawing it is a plain
    // copy.
    Uint32 format = SDL_GetWindowPixelFormat(window_);
    if (!PictureConverter::converts(format))
        format = SDL_PIXELFORMAT_RGB888;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!texture_ || textureFormat_ != format || textureWidth_ != outputWidth || textureHeight_ != outputHeight) {
            releaseTexture(window_);
            texture_ = SDL_CreateTexture(renderer_, format, SDL_TEXTUREACCESS_STREAMING, outputWidth, outputHeight);
            if (!texture_) {
                LogError(logger_, "window output: no %dx%d texture: %s", outputWidth, outputHeight, SDL_GetError());
                return Step::Broken;
            }
            SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
            textureFormat_ = format;
            textureWidth_ = outputWidth;
            textureHeight_ = outputHeight;
            fresh = true;
            LogInfo(logger_, "window output: %s pictures of %dx%d drawn at %dx%d", formatName(p.format), p.width,
                    p.height, outputWidth, outputHeight);
        }
        // The picture is converted in its own colours and stretched to the output
        // once, into the texture; only its part of the surface is read (a held
        // picture has no more).
        if (upload(p) && SDL_RenderCopy(renderer_, texture_, nullptr, nullptr) == 0) {
            SDL_RenderPresent(renderer_);
            return Step::Shown;
        }
        if (fresh)
            return Step::Broken;
        // A texture made for an earlier picture may have been lost with the output:
        // once more with a new one.
        releaseTexture(window_);
    }
    return Step::Broken;
}

bool WindowOutput::upload(const Picture& p) {
    // Converted straight into the texture's own pixels: the converter writes nothing
    // past them, so the texture needs no copy of its own.
    void* pixels = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(texture_, nullptr, &pixels, &pitch) != 0)
        return false;
    bool converted = converter_.convert(
        planarOf(p), {static_cast<uint8_t*>(pixels), pitch, textureWidth_, textureHeight_, textureFormat_});
    SDL_UnlockTexture(texture_);
    return converted;
}

} // namespace nimbo::media
