#include "cursor_script.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "event_loop.h"
#include "gif_builder.h"

namespace fakecloud {
namespace {

constexpr uint8_t kServiceCursor = 4;
constexpr uint16_t kApply = 0xB1, kCacheList = 0xB4, kRepeat = 0xB5;
constexpr uint16_t kPicture = 300, kAnimated = 301;
constexpr uint16_t kPacketSize = 64;
constexpr int kSide = 16;
using Position = std::pair<uint16_t, uint16_t>;
constexpr Position kMiddle{2048, 2048};

// Protocol 3 maps to TCP, 7 to SRT and any other value to UDP; take lets only 1, 3 and 7 through.
CursorServer::Transport transportOf(uint8_t protocol) {
    return protocol == 3   ? CursorServer::Transport::Tcp
           : protocol == 7 ? CursorServer::Transport::Srt
                           : CursorServer::Transport::Udp;
}

const char* nameOf(uint8_t protocol) { return protocol == 3 ? "tcp" : protocol == 7 ? "srt" : "udp"; }

// An arrow of a 16 x 16 picture: index 0 transparent, 1 its outline, 2 its fill.
Bytes arrowGif() {
    // Draws a right triangle: row y covers x from 0 to y over the first 12 rows. The left edge,
    // the diagonal and the bottom row get outline index 1, and the inside gets fill index 2.
    std::vector<uint8_t> indexes(kSide * kSide, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x <= y; ++x)
            indexes[size_t(y * kSide + x)] = (x == 0 || x == y || y == 11) ? 1 : 2;
    gifbuild::Gif gif(kSide, kSide, {0x000000, 0x101010, 0xFF8C00});
    return gif.control(0, true, 0).image(0, 0, kSide, kSide, indexes).end().bytes;
}

// Three frames of a disc that changes colour, a fifth of a second each.
Bytes animatedGif() {
    std::vector<uint8_t> disc(kSide * kSide, 0);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Doubling and subtracting 15 measures in half-pixels from the centre at 7.5,7.5. A
            // radius of 12 half-pixels is 6 pixels, so the disc is about 12 pixels across.
            const int dx = 2 * x - 15, dy = 2 * y - 15;
            if (dx * dx + dy * dy <= 12 * 12)
                disc[size_t(y * kSide + x)] = 1;
        }
    gifbuild::Gif gif(kSide, kSide, {0x000000, 0xE00000, 0x00C000, 0x0040FF});
    for (uint8_t colour = 1; colour <= 3; ++colour) {
        std::vector<uint8_t> frame = disc;
        // Each frame paints the disc with palette index 1, 2 or 3 in turn and keeps the background
        // at 0.
        for (uint8_t& i : frame)
            i = i ? colour : 0;
        gif.control(20, true, 0).image(0, 0, kSide, kSide, frame);
    }
    return gif.end().bytes;
}

// Only tag-0xB1 descriptors of exactly 2 bytes count; each one is a picture id the client listed.
std::vector<uint16_t> listed(const CursorRequest& r) {
    std::vector<uint16_t> ids;
    for (const Descriptor& d : r.body)
        if (d.tag == 0xB1 && d.value.size() == 2)
            ids.push_back(be16(d.value.data()));
    return ids;
}

// Takes every "NAME VALUE" out of the arguments (argc shrinks); the last value given
// counts. False when NAME comes last, without its value.
bool takeValued(int& argc, char** argv, const char* name, std::optional<std::string>& value) {
    for (int i = 1; i < argc;) {
        if (std::strcmp(argv[i], name) != 0) {
            ++i;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        value = argv[i + 1];
        // Moves the rest of argv two places left, including the argv[argc] slot, and leaves i
        // where it is, so the argument that moved into slot i is checked next.
        for (int j = i; j + 2 <= argc; ++j)
            argv[j] = argv[j + 2];
        argc -= 2;
    }
    return true;
}

// Takes every NAME out of the arguments (argc shrinks); true when it was there.
bool takeFlag(int& argc, char** argv, const char* name) {
    bool found = false;
    for (int i = 1; i < argc;) {
        if (std::strcmp(argv[i], name) != 0) {
            ++i;
            continue;
        }
        found = true;
        // Same shift by one place for a flag without a value.
        for (int j = i; j + 1 <= argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
    }
    return found;
}

} // namespace

std::unique_ptr<CursorScript> CursorScript::take(int& argc, char** argv, std::string& error) {
    std::optional<std::string> protocol, startFile;
    const bool silent = takeFlag(argc, argv, "--cursor-silent");
    std::optional<std::string> statusText;
    if (!takeValued(argc, argv, "--cursor-status", statusText)) {
        error = "--cursor-status needs ID,X,Y";
        return nullptr;
    }
    std::optional<Status> status;
    if (statusText) {
        unsigned id = 0, x = 0, y = 0;
        char end = 0;
        // The trailing %c catches anything after Y: "5,100,200x" makes sscanf return 4 and is
        // rejected, so only exactly three numbers pass. The id is also kept within 15 bits.
        if (std::sscanf(statusText->c_str(), "%u,%u,%u%c", &id, &x, &y, &end) != 3 || id > 0x7FFF || x > 4096 ||
            y > 4096) {
            error = "--cursor-status needs ID,X,Y (X and Y 0..4096)";
            return nullptr;
        }
        status = Status{uint16_t(id), uint16_t(x), uint16_t(y)};
    }
    if (!takeValued(argc, argv, "--cursor-after", startFile) || (startFile && startFile->empty())) {
        error = "--cursor-after needs a file";
        return nullptr;
    }
    if (!takeValued(argc, argv, "--cursor", protocol) ||
        (protocol && *protocol != "1" && *protocol != "3" && *protocol != "7")) {
        error = "--cursor 1 (UDP), 3 (TCP) or 7 (SRT)";
        return nullptr;
    }
    // Without --cursor there is no script. The other options alone set error, but with none of
    // them at all error stays untouched, and only the null result tells the caller.
    if (!protocol) {
        if (startFile || silent || status)
            error = startFile ? "--cursor-after goes with --cursor"
                    : silent  ? "--cursor-silent goes with --cursor"
                              : "--cursor-status goes with --cursor";
        return nullptr;
    }
    // stoi cannot fail here, because protocol was checked to be "1", "3" or "7".
    auto script = std::make_unique<CursorScript>(uint8_t(std::stoi(*protocol)));
    // ok() is false when the server reports port 0, that is, when it got no usable socket.
    if (!script->ok()) {
        error = "the cursor server has no socket";
        return nullptr;
    }
    script->startFile_ = startFile.value_or("");
    script->silent_ = silent;
    script->status_ = status;
    // Silent mode also stops the server from answering applies; the script alone going quiet is
    // not enough.
    if (silent)
        script->server_.setApplySilent(true);
    return script;
}

CursorScript::CursorScript(uint8_t protocol)
    : protocol_(protocol), name_(nameOf(protocol)), server_(transportOf(protocol)) {
    // By default an apply is answered with return code 0 and cursor 1 at the middle, 2048,2048, of
    // the 0..4096 range.
    server_.setApplyAnswer(0, 1, kMiddle);
}

// stop_ is set under the lock before notifying, so a pause in play sees it and returns false at
// once. The thread is joined before any member is destroyed.
CursorScript::~CursorScript() {
    {
        std::lock_guard g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

Bytes CursorScript::resources() const {
    Writer address;
    address.u8(kServiceCursor).u8(1).u8(protocol_).u8(127).u8(0).u8(0).u8(1).u16(server_.port());
    Writer w;
    w.desc(0x54, address.out());
    w.desc(0x5A, Writer().u8(kServiceCursor).u8(1).out());
    return w.out();
}

void CursorScript::start() {
    say("cursor-%s 127.0.0.1:%u", name_, unsigned(server_.port()));
    thread_ = std::thread([this] { play(); });
}

bool CursorScript::pause(int ms) {
    std::unique_lock g(lock_);
    // wait_for with a predicate returns true only when stop_ was set, so pause returns false on
    // stop; pause(0) merely checks stop_.
    return !wake_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stop_; });
}

bool CursorScript::cached(uint16_t id) {
    // Polls every 20 ms for up to 10 s, or 500 rounds. Only the newest cache list is checked, and
    // its whole id list is printed once it names id.
    for (int waited = 0; waited < 10000; waited += 20) {
        const auto lists = server_.requests(kCacheList);
        if (!lists.empty()) {
            const std::vector<uint16_t> ids = listed(lists.back());
            for (uint16_t i : ids)
                if (i == id) {
                    std::string text;
                    for (uint16_t n : ids) {
                        if (!text.empty())
                            text += ',';
                        text += std::to_string(n);
                    }
                    say("cursor-cached %s", text.c_str());
                    return true;
                }
        }
        if (!pause(20))
            return false;
    }
    say("cursor-script picture %u never cached", unsigned(id));
    return false;
}

void CursorScript::watchConnections() {
    // Starts from the current count, so only connections made later are reported.
    size_t seen = server_.connections();
    while (pause(20)) {
        const size_t now = server_.connections();
        if (now == seen)
            continue;
        seen = now;
        say("cursor-connection %zu after %zu applies", now, server_.requests(kApply).size());
    }
}

void CursorScript::play() {
    // The client applies once the edge has assigned the channel.
    while (!server_.waitFor(kApply, 1, std::chrono::milliseconds(100)))
        if (!pause(0))
            return;
    say("cursor-apply %s", name_);
    if (silent_)
        return watchConnections();
    if (!startFile_.empty()) {
        std::error_code ignored;
        while (!std::filesystem::exists(startFile_, ignored))
            if (!pause(20))
                return;
        say("cursor-script started by %s", startFile_.c_str());
    }
    if (status_) {
        // Id 0 is sent as no cursor at all.
        const std::optional<uint16_t> id = status_->id ? std::optional<uint16_t>(status_->id) : std::nullopt;
        // A hidden cursor is hidden before its place comes, in an indication of its
        // own: the client then has no cursor when it follows the place.
        if (!id)
            server_.sendStatus(std::nullopt, std::nullopt);
        server_.sendStatus(id, Position{status_->x, status_->y});
        say("cursor-script status %u at %u,%u", unsigned(status_->id), unsigned(status_->x), unsigned(status_->y));
        return;
    }
    const Bytes arrow = arrowGif(), animated = animatedGif();

    // The arrow moves along the diagonal, from the top left to the bottom right.
    for (uint16_t step = 0; step <= 8; ++step) {
        server_.sendStatus(1, Position{uint16_t(step * 512), uint16_t(step * 512)});
        if (!pause(100))
            return;
    }
    say("cursor-script arrow moved from 0,0 to 4096,4096");
    server_.sendStatus(15, kMiddle);
    say("cursor-script system cursor 15");
    if (!pause(500))
        return;

    server_.sendStatus(kPicture, kMiddle);
    // The {1} set holds back packet 1, which goes out only when a repeat request asks for it;
    // cached then waits for a cache list naming the picture.
    server_.sendPicture(kPicture, 0, 0, arrow, kPacketSize, {1});
    say("cursor-script picture %u: %zu bytes of GIF in packets of %u, packet 1 held back", unsigned(kPicture),
        arrow.size(), unsigned(kPacketSize));
    if (!cached(kPicture) || !pause(500))
        return;

    server_.sendStatus(kAnimated, kMiddle);
    // Hot spot 8,8, and no packet is held back this time.
    server_.sendPicture(kAnimated, 8, 8, animated, kPacketSize);
    say("cursor-script animated picture %u: 3 frames of 200 ms", unsigned(kAnimated));
    // Two seconds after caching covers more than three rounds of the 600 ms animation.
    if (!cached(kAnimated) || !pause(2000))
        return;

    // No cursor id, with a place: the status carries no 0xB1 descriptor.
    server_.sendStatus(std::nullopt, kMiddle);
    say("cursor-script hidden");
    say("cursor-done applies %zu cache-lists %zu repeat-requests %zu", server_.requests(kApply).size(),
        server_.requests(kCacheList).size(), server_.requests(kRepeat).size());
}

} // namespace fakecloud
