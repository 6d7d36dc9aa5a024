#include "surface_writer.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <type_traits>

#include "rgb_rows.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace nimbo::media {

namespace {

// The pixel layout as FFmpeg names it (x86-64 is little-endian).
AVPixelFormat outputFormat(uint32_t format) {
    switch (format) {
    case SDL_PIXELFORMAT_RGB888: return AV_PIX_FMT_BGR0;
    case SDL_PIXELFORMAT_ARGB8888: return AV_PIX_FMT_BGRA;
    case SDL_PIXELFORMAT_BGR888: return AV_PIX_FMT_RGB0;
    case SDL_PIXELFORMAT_ABGR8888: return AV_PIX_FMT_RGBA;
    case SDL_PIXELFORMAT_RGBX8888: return AV_PIX_FMT_0BGR;
    case SDL_PIXELFORMAT_RGBA8888: return AV_PIX_FMT_ABGR;
    case SDL_PIXELFORMAT_RGB24: return AV_PIX_FMT_RGB24;
    case SDL_PIXELFORMAT_BGR24: return AV_PIX_FMT_BGR24;
    case SDL_PIXELFORMAT_RGB565: return AV_PIX_FMT_RGB565LE;
    case SDL_PIXELFORMAT_BGR565: return AV_PIX_FMT_BGR565LE;
    default: return AV_PIX_FMT_NONE;
    }
}

// A picture's colours into RGB: its matrix and range, no other change.
void setColours(SwsContext* sws, bool bt709, bool fullRange) {
    const int* coefficients = sws_getCoefficients(bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
    sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);
}

// The layouts the row converter writes: those swscale's direct converter takes on x86.
std::optional<RgbOrder> rowOrder(uint32_t format) {
    switch (format) {
    case SDL_PIXELFORMAT_RGB888:
    case SDL_PIXELFORMAT_ARGB8888: return RgbOrder::Bgrx;
    case SDL_PIXELFORMAT_BGR888:
    case SDL_PIXELFORMAT_ABGR8888: return RgbOrder::Rgbx;
    default: return std::nullopt;
    }
}

// The row converter copies the arithmetic of the swscale this was built against; one
// built otherwise would give other colours. So each set of colours is checked once
// against swscale itself, on every luma value over a spread of chroma (and pixels past
// the last whole vector), and where they differ swscale keeps the work.
bool rowsMatchSwscale(bool bt709, bool fullRange, RgbOrder order) {
    // Plain values, no destructor: a host that exits without releasing the library
    // leaves its decoding thread running while the process's statics are destroyed.
    enum : unsigned char { Unknown, Differs, Matches };
    static_assert(std::is_trivially_destructible_v<std::mutex>);
    static std::mutex lock;
    static unsigned char known[8] = {};
    int key = (bt709 ? 1 : 0) | (fullRange ? 2 : 0) | (order == RgbOrder::Rgbx ? 4 : 0);
    std::lock_guard guard(lock);
    if (known[key] != Unknown)
        return known[key] == Matches;
    constexpr int kWidth = 530, kHeight = 36, kChroma = (kWidth + 1) / 2;
    std::vector<uint8_t> y(size_t{kWidth} * kHeight), u(size_t{kChroma} * kHeight / 2), v(u.size());
    for (int r = 0; r < kHeight; ++r)
        for (int x = 0; x < kWidth; ++x)
            y[size_t(r) * kWidth + x] = static_cast<uint8_t>(x + 29 * r);
    for (int r = 0; r < kHeight / 2; ++r)
        for (int x = 0; x < kChroma; ++x) {
            u[size_t(r) * kChroma + x] = static_cast<uint8_t>(x);
            v[size_t(r) * kChroma + x] = static_cast<uint8_t>(std::min(255, r * 15));
        }
    const size_t line = size_t{kWidth} * 4, pitch = alignedLine(line);
    std::vector<uint8_t> theirsBuffer, oursBuffer;
    uint8_t* theirs = alignedBuffer(theirsBuffer, pitch * kHeight);
    uint8_t* ours = alignedBuffer(oursBuffer, pitch * kHeight);
    bool same = false;
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight,
                                     order == RgbOrder::Bgrx ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_RGB0, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    if (sws) {
        setColours(sws, bt709, fullRange);
        const uint8_t* in[4] = {y.data(), u.data(), v.data(), nullptr};
        int inPitch[4] = {kWidth, kChroma, kChroma, 0};
        uint8_t* out[4] = {theirs, nullptr, nullptr, nullptr};
        int outPitch[4] = {static_cast<int>(pitch), 0, 0, 0};
        if (sws_scale(sws, in, inPitch, 0, kHeight, out, outPitch) == kHeight) {
            RgbFactors factors = RgbFactors::of(bt709, fullRange);
            for (int r = 0; r < kHeight; r += 2)
                rgbRowPair(&y[size_t(r) * kWidth], &y[size_t(r + 1) * kWidth], &u[size_t(r / 2) * kChroma],
                           &v[size_t(r / 2) * kChroma], ours + r * pitch, ours + (r + 1) * pitch, kWidth, factors,
                           order);
            rgbRowsDone();
            same = true;
            for (int r = 0; r < kHeight && same; ++r)
                same = std::memcmp(theirs + r * pitch, ours + r * pitch, line) == 0;
        }
        sws_freeContext(sws);
    }
    known[key] = same ? Matches : Differs;
    return same;
}

// The rows of a picture whose target the row converter writes: 4:2:0 planes in row
// pairs (swscale's direct converter takes only an even number of rows too).
std::optional<RgbOrder> rowsFor(uint32_t format, int height, bool bt709, bool fullRange) {
    auto order = rowOrder(format);
    if (!order || height % 2 != 0 || !rgbRowsVectored() || !rowsMatchSwscale(bt709, fullRange, *order))
        return std::nullopt;
    return order;
}

// Rows [from, to) of planar 4:2:0 planes, `from` even, into the same rows of the target;
// the caller orders the stores with rgbRowsDone() once the picture is written.
void convertRows(const uint8_t* const planes[4], const int pitches[4], int from, int to, const PixelTarget& t,
                 const RgbFactors& factors, RgbOrder order) {
    for (int r = from; r + 1 < to; r += 2) {
        auto row = [&](int plane, int index) { return planes[plane] + static_cast<ptrdiff_t>(index) * pitches[plane]; };
        uint8_t* out = t.pixels + static_cast<ptrdiff_t>(r) * t.pitch;
        rgbRowPair(row(0, r), row(0, r + 1), row(1, r / 2), row(2, r / 2), out, out + t.pitch, t.width, factors, order);
    }
}

} // namespace

bool defaultsToBt709(int height) { return height > 576; }

size_t alignedLine(size_t bytes) { return (bytes + kSwscaleBlock - 1) / kSwscaleBlock * kSwscaleBlock; }

uint8_t* alignedBuffer(std::vector<uint8_t>& buffer, size_t bytes) {
    buffer.resize(bytes + 2 * kSwscaleBlock);
    auto misalignment = reinterpret_cast<uintptr_t>(buffer.data()) % kSwscaleBlock;
    return buffer.data() + (kSwscaleBlock - misalignment) % kSwscaleBlock;
}

PictureConverter::RgbContext::~RgbContext() { sws_freeContext(sws); }

bool PictureConverter::RgbContext::ready(const Shape& wanted, bool wantedBt709, bool wantedFullRange) {
    // At the same size swscale takes its direct converter for planar pictures, which
    // gives each 2x2 block its chroma sample; interleaved chroma goes through the
    // filters, where taking the nearest sample does the same.
    int filter = wanted.from == AV_PIX_FMT_NV12 ? SWS_POINT : SWS_BICUBIC;
    // A context is made anew only when the shape changes, and then given the colours:
    // swscale's cached contexts may be made anew behind the caller's back (at the same
    // address), which would silently bring back its default colours.
    if (!sws || !(shape == wanted)) {
        sws_freeContext(sws);
        sws = sws_getContext(wanted.width, wanted.height, static_cast<AVPixelFormat>(wanted.from), wanted.width,
                             wanted.height, static_cast<AVPixelFormat>(wanted.to), filter, nullptr, nullptr, nullptr);
        shape = wanted;
        if (!sws)
            return false;
        bt709 = !wantedBt709; // the colours below are set whatever they were
    }
    if (bt709 != wantedBt709 || fullRange != wantedFullRange) {
        setColours(sws, wantedBt709, wantedFullRange);
        bt709 = wantedBt709;
        fullRange = wantedFullRange;
    }
    return true;
}

bool PictureConverter::converts(uint32_t format) { return outputFormat(format) != AV_PIX_FMT_NONE; }

bool PictureConverter::convert(const PlanarPicture& p, const PixelTarget& t) {
    AVPixelFormat to = outputFormat(t.format);
    if (to == AV_PIX_FMT_NONE || p.width <= 0 || p.height <= 0 || !p.planes[0] || !p.planes[1] || !t.pixels ||
        t.width <= 0 || t.height <= 0)
        return false;
    AVPixelFormat from = p.interleavedChroma ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    const uint8_t* in[4] = {p.planes[0], p.planes[1], p.interleavedChroma ? nullptr : p.planes[2], nullptr};
    int inPitch[4] = {p.pitches[0], p.pitches[1], p.interleavedChroma ? 0 : p.pitches[2], 0};
    auto rows = rowsFor(t.format, t.height, p.bt709, p.fullRange);
    if (t.width == p.width && t.height == p.height) {
        if (!rows || p.interleavedChroma)
            return toRgb(in, inPitch, p.width, p.height, from, p.bt709, p.fullRange, t, to);
        convertRows(in, inPitch, 0, t.height, t, RgbFactors::of(p.bt709, p.fullRange), *rows);
        rgbRowsDone();
        return true;
    }
    // A stretch in one pass runs swscale's filters in RGB at the target's size, which
    // costs several times the decode of the picture at large windows. The planes are
    // stretched in 4:2:0 (a quarter of the samples each chroma plane) by our own
    // filters, a few rows at a time, and the colours stay those of the direct
    // converter.
    return stretch(p, t, rows, to);
}

void PictureConverter::scaledPlanes(int width, int height, uint8_t* mid[4], int midPitch[4]) {
    int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    size_t lumaPitch = alignedLine(size_t(width)), chromaPitch = alignedLine(size_t(chromaWidth));
    size_t luma = lumaPitch * static_cast<size_t>(height);
    size_t chroma = chromaPitch * static_cast<size_t>(chromaHeight);
    uint8_t* base = alignedBuffer(scaled_, luma + 2 * chroma);
    mid[0] = base;
    mid[1] = base + luma;
    mid[2] = base + luma + chroma;
    mid[3] = nullptr;
    midPitch[0] = int(lumaPitch);
    midPitch[1] = midPitch[2] = int(chromaPitch);
    midPitch[3] = 0;
}

bool PictureConverter::stretch(const PlanarPicture& p, const PixelTarget& t, const std::optional<RgbOrder>& rows,
                               int to) {
    int chromaWidth = (t.width + 1) / 2, chromaHeight = (t.height + 1) / 2;
    int fromChromaWidth = (p.width + 1) / 2, fromChromaHeight = (p.height + 1) / 2;
    if (!stretchLuma_.prepare(p.width, p.height, t.width, t.height) ||
        !stretchU_.prepare(fromChromaWidth, fromChromaHeight, chromaWidth, chromaHeight) ||
        !stretchV_.prepare(fromChromaWidth, fromChromaHeight, chromaWidth, chromaHeight))
        return false;
    PlaneRows luma{p.planes[0], p.pitches[0], 1};
    PlaneRows u{p.planes[1], p.pitches[1], 1}, v{p.planes[2], p.pitches[2], 1};
    if (p.interleavedChroma) {
        u.step = 2;
        v = {p.planes[1] + 1, p.pitches[1], 2};
    }
    if (!rows) {
        // Other layouts: the stretched planes whole, then swscale's converter at the
        // target's size.
        uint8_t* mid[4] = {};
        int midPitch[4] = {};
        scaledPlanes(t.width, t.height, mid, midPitch);
        for (int r = 0; r < t.height; ++r)
            stretchLuma_.row(luma, r, mid[0] + static_cast<ptrdiff_t>(r) * midPitch[0]);
        for (int r = 0; r < chromaHeight; ++r) {
            stretchU_.row(u, r, mid[1] + static_cast<ptrdiff_t>(r) * midPitch[1]);
            stretchV_.row(v, r, mid[2] + static_cast<ptrdiff_t>(r) * midPitch[2]);
        }
        const uint8_t* stretched[4] = {mid[0], mid[1], mid[2], nullptr};
        return toRgb(stretched, midPitch, t.width, t.height, AV_PIX_FMT_YUV420P, p.bt709, p.fullRange, t, to);
    }
    // Two luma rows and one of each chroma plane at a time, converted while they are
    // still in the cache.
    size_t lumaLine = alignedLine(size_t(t.width)), chromaLine = alignedLine(size_t(chromaWidth));
    uint8_t* y0 = alignedBuffer(stretchedRows_, 2 * lumaLine + 2 * chromaLine);
    uint8_t* y1 = y0 + lumaLine;
    uint8_t* cu = y1 + lumaLine;
    uint8_t* cv = cu + chromaLine;
    RgbFactors factors = RgbFactors::of(p.bt709, p.fullRange);
    for (int r = 0; r + 1 < t.height; r += 2) {
        stretchLuma_.row(luma, r, y0);
        stretchLuma_.row(luma, r + 1, y1);
        stretchU_.row(u, r / 2, cu);
        stretchV_.row(v, r / 2, cv);
        uint8_t* out = t.pixels + static_cast<ptrdiff_t>(r) * t.pitch;
        rgbRowPair(y0, y1, cu, cv, out, out + t.pitch, t.width, factors, *rows);
    }
    rgbRowsDone();
    return true;
}

bool PictureConverter::toRgb(const uint8_t* const planes[4], const int pitches[4], int width, int height, int from,
                             bool bt709, bool fullRange, const PixelTarget& t, int to) {
    // swscale's vector code works in whole blocks: it writes past a line's last pixel,
    // and where the pitch leaves no room for that it leaves the line's last pixels
    // out. So pixels are written straight into the target only where its lines leave
    // room for a block, or are whole blocks long (as at the usual window widths);
    // past a line in the middle the block lands in the next line, which is written
    // afterwards, and the last rows go through a padded buffer of their own and are
    // copied in. The direct converter (planar chroma, an even number of rows) takes
    // rows apart from each other, so two contexts, one for the rows above and one for
    // the last rows, give the same pixels as one; the filters do not, and any other
    // picture goes through the buffer whole.
    size_t line = static_cast<size_t>(width) * SDL_BYTESPERPIXEL(t.format);
    int tail = 0;
    if (static_cast<size_t>(t.pitch) < line + kSwscaleBlock) {
        tail = height;
        if (line % kSwscaleBlock == 0 && from == AV_PIX_FMT_YUV420P && height % 2 == 0) {
            // Even, and enough rows that a block written past the last row above
            // them stays inside them.
            size_t rows = (kSwscaleBlock + static_cast<size_t>(t.pitch) - 1) / static_cast<size_t>(t.pitch);
            tail = std::min(height, static_cast<int>((rows + 1) / 2 * 2));
        }
    }
    int top = height - tail;
    if (top > 0) {
        if (!top_.ready({width, top, from, width, top, to}, bt709, fullRange))
            return false;
        uint8_t* out[4] = {t.pixels, nullptr, nullptr, nullptr};
        int outPitch[4] = {t.pitch, 0, 0, 0};
        if (sws_scale(top_.sws, planes, pitches, 0, top, out, outPitch) <= 0)
            return false;
    }
    if (tail == 0)
        return true;
    if (!tail_.ready({width, tail, from, width, tail, to}, bt709, fullRange))
        return false;
    size_t pitch = alignedLine(line);
    uint8_t* pixels = alignedBuffer(tailPixels_, pitch * static_cast<size_t>(tail));
    const uint8_t* rest[4] = {};
    for (int i = 0; i < 3 && planes[i]; ++i)
        rest[i] = planes[i] + static_cast<ptrdiff_t>(i == 0 ? top : top / 2) * pitches[i];
    uint8_t* out[4] = {pixels, nullptr, nullptr, nullptr};
    int outPitch[4] = {static_cast<int>(pitch), 0, 0, 0};
    if (sws_scale(tail_.sws, rest, pitches, 0, tail, out, outPitch) <= 0)
        return false;
    for (int row = 0; row < tail; ++row)
        std::memcpy(t.pixels + static_cast<size_t>(top + row) * static_cast<size_t>(t.pitch),
                    pixels + static_cast<size_t>(row) * pitch, line);
    return true;
}

WindowSurfaceWriter::Result WindowSurfaceWriter::show(SDL_Window* window, const PlanarPicture& p) {
    if (!window)
        return Result::NoSurface;
    // A resized window gets a new surface of the new size here.
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target || target->w <= 0 || target->h <= 0)
        return Result::NoSurface;
    if (!PictureConverter::converts(target->format->format))
        return Result::Unsupported;
    bool locked = SDL_MUSTLOCK(target);
    if (locked && SDL_LockSurface(target) != 0)
        return Result::NoSurface;
    bool converted = converter_.convert(
        p, {static_cast<uint8_t*>(target->pixels), target->pitch, target->w, target->h, target->format->format});
    if (locked)
        SDL_UnlockSurface(target);
    if (!converted)
        return Result::Unsupported;
    return SDL_UpdateWindowSurface(window) == 0 ? Result::Shown : Result::NoSurface;
}

} // namespace nimbo::media
