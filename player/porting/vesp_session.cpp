// A/V play, volume, decoder status, statistics, notifications and key output:
// what the streaming library tells the player's current session.
#include "vesp.h"
#include "vesp_log.h"
#include "vesp_session.h"

#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

using vesp::Debug;
using vesp::Info;
using vesp::Trace;

namespace vesp {
namespace {

// Pointer to the installed hooks, stored and loaded atomically so any library thread sees either
// the old or the new session; every entry point below loads it once and skips the session call
// when it is null.
std::atomic<VespSessionHooks*> g_session{nullptr};
// The status and whether a collection read the error set last change together: an
// error set while a collection reads the one before must be read again.
std::mutex g_decoderStatusLock;
// Starts at 1 so that decoderErrorReported answers true before the TS player has written any
// status.
int g_decoderStatus = 1;
// Cleared by setDecoderStatus for any status other than 1, and set by Vesp_GetDecoderStatus when
// it returns such a status; both sides change it under g_decoderStatusLock.
bool g_decoderErrorRead = true;
// Byte and run totals of Vesp_AvPlayPushData. They are never reset, and their updates are relaxed
// because only the totals matter, not their order against other memory.
std::atomic<uint64_t> g_sinkBytes{0};
std::atomic<uint64_t> g_sinkRuns{0};

} // namespace

void setSessionHooks(VespSessionHooks* session) { g_session.store(session); }
VespSessionHooks* sessionHooks() { return g_session.load(); }
// Setting 1 leaves the read flag alone, but any other value, even a repeat, marks it unread. For
// example, a 2 that has been read followed by another 2 makes decoderErrorReported false until the
// next collection.
void setDecoderStatus(int status) {
    std::lock_guard guard(g_decoderStatusLock);
    g_decoderStatus = status;
    if (status != 1)
        g_decoderErrorRead = false;
}

// Status 2 set and not yet collected gives false; after one Vesp_GetDecoderStatus it gives true;
// status 1 gives true whatever the flag holds.
bool decoderErrorReported() {
    std::lock_guard guard(g_decoderStatusLock);
    return g_decoderStatus == 1 || g_decoderErrorRead;
}
// The two counters are loaded one after the other, so a push running in between can leave bytes
// and runs one run apart.
StreamSinkTotals streamSinkTotals() { return {g_sinkBytes.load(), g_sinkRuns.load()}; }

} // namespace vesp

namespace {

constexpr uint32_t kLivePushDevice = 0xB6000001;
constexpr uint32_t kInputMethodDevice = 0xB2000001;
constexpr const char* kRule = "==================================================";

// A member as text; anything that is not a plain value reads as empty.
std::string member(const Json::Value& root, const char* name) {
    // On a const value, a missing member reads as null, so an absent key and a null one both give
    // an empty string.
    const Json::Value& v = root[name];
    if (v.isString())
        return v.asString();
    if (v.isNull() || v.isArray() || v.isObject())
        return {};
    // The remaining kinds are numbers and booleans, which asString turns into their text, for
    // example 5 into "5" and true into "true".
    return v.asString();
}

} // namespace

extern "C" {

// A null param skips the log and the session, but the sink is still filled and 0 is returned; the
// library then pushes transport-stream runs through Vesp_AvPlayPushData.
int Vesp_AvPlayStart(AvPlayIpParam* param, TsDataCallback* sink) {
    if (param) {
        vesp::log(Info, "%s", kRule);
        vesp::log(Info, "[软终端] 启动音视频播放(IP终端)");
        vesp::log(Info, "audio type(1:MPEG2; 2:MP3; 3:MPEG2_AAC) = %u, audio pid = %u", param->audioType,
                  param->audioPid);
        vesp::log(Info, "video type(1:MPEG2; 2:H264; 3:H265) = %u, video pid = %u", param->videoType, param->videoPid);
        vesp::log(Info, "%s", kRule);
        if (VespSessionHooks* session = vesp::sessionHooks())
            session->startAvPlay(param);
    }
    if (sink)
        *sink = Vesp_AvPlayPushData;
    return 0;
}

// Without tuning parameters nothing happens, yet the call still reports 0.
int Vesp_AvPlayStartCable(const VespCableParam* param, uint32_t programNumber) {
    if (!param)
        return 0;
    vesp::log(Info, "[软终端] 启动音视频播放(Cable终端) frequency=%u, symbolrate=%u, modulation=%u, program=%u",
              param->frequency, param->symbolRate, param->modulation, programNumber);
    if (VespSessionHooks* session = vesp::sessionHooks())
        session->startCablePlay(*param, programNumber);
    return 0;
}

// Runs are counted before the session check, so data pushed with no session installed still
// appears in the totals; a zero-length push adds one run and no bytes.
int Vesp_AvPlayPushData(const unsigned char* data, unsigned length) {
    vesp::g_sinkBytes.fetch_add(length, std::memory_order_relaxed);
    vesp::g_sinkRuns.fetch_add(1, std::memory_order_relaxed);
    if (VespSessionHooks* session = vesp::sessionHooks())
        session->onTsData(data, length);
    return 0;
}

// The instance is ignored. The totals are logged only once at least one run has arrived; neither
// the counters nor the session are touched.
int Vesp_AvPlayStop(uintptr_t /*instance*/) {
    vesp::log(Info, "[软终端] 音视频播放停止");
    // How much of the stream reached the player so far: the one account of it until
    // the picture is drawn.
    if (const uint64_t runs = vesp::g_sinkRuns.load())
        vesp::log(Info, "stream sink: %llu bytes in %llu runs of transport-stream packets",
                  static_cast<unsigned long long>(vesp::g_sinkBytes.load()), static_cast<unsigned long long>(runs));
    return 0;
}

int Vesp_SetVolume(uint8_t volume) {
    vesp::log(Debug, "[软终端] Vesp_SetVolume--设置音量:%d", volume);
    // Returns 1 only above 100, for example 101, and 0 for 0 to 100; the level itself goes only to
    // the log.
    return volume > 100 ? 1 : 0;
}

int Vesp_GetVolume(void) {
    vesp::log(Debug, "[软终端] Vesp_GetVolume...");
    return 0;
}

int Vesp_SetMuteState(int /*state*/) {
    vesp::log(Debug, "[软终端] Vesp_SetMuteState...");
    return 0;
}

int Vesp_GetMuteState(void) {
    vesp::log(Debug, "[软终端] Vesp_GetMuteState...");
    return 0;
}

int Vesp_SetVideoWindow(int /*x*/, int /*y*/, int /*width*/, int /*height*/) {
    vesp::log(Debug, "[软终端] Vesp_SetVideoWindow...");
    return 0;
}

// Reading any status other than 1 marks it as read, which is what decoderErrorReported reports;
// the selector plays no part.
int Vesp_GetDecoderStatus(int /*selector*/) {
    std::lock_guard guard(vesp::g_decoderStatusLock);
    if (vesp::g_decoderStatus != 1)
        vesp::g_decoderErrorRead = true;
    return vesp::g_decoderStatus;
}

int Vesp_ShowDelayStatistics(void* /*channel*/, unsigned encode, unsigned send, unsigned net, unsigned band,
                             unsigned frames, char* extension) {
    // A null extension becomes an empty string for both the log and the session.
    const char* text = extension ? extension : "";
    vesp::log(Trace, "[软终端] 显示延迟统计信息: encode=%d, send=%d, net=%d, band=%d, exten=%s",
              static_cast<int>(encode), static_cast<int>(send), static_cast<int>(net), static_cast<int>(band), text);
    // Values out of any plausible range are noise from the stream: drop them.
    if (encode > 65536)
        encode = 0;
    if (send > 65536)
        send = 0;
    if (net > 65536)
        net = 0;
    // Bandwidth is allowed ten times the range of the delays, so 70000 is dropped as encode but
    // kept as band.
    if (band > 655360)
        band = 0;
    if (frames > 1024)
        frames = 0;
    // The session receives the values after the range checks, with each dropped value as 0.
    if (VespSessionHooks* session = vesp::sessionHooks())
        session->setDelayStatistics(encode, send, net, band, frames, text);
    return 0;
}

int Vesp_Notify(const char* json) {
    // A null message becomes empty text, which fails to parse, so only the two log lines are
    // written.
    const char* text = json ? json : "";
    vesp::log(Debug, "Vesp_Notify!!!!!!!!!!!!!!!! umessage=%s", text);
    std::string scene, content, vendor, prompt, action, extra;
    Json::Value root;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    const size_t length = std::char_traits<char>::length(text);
    // Only an object root is forwarded. A parse failure or another root, such as "[1]", leaves
    // every field empty and the session is not called, but the summary log below still runs.
    if (reader->parse(text, text + length, &root, nullptr) && root.isObject()) {
        scene = member(root, "scene_code");
        content = member(root, "content_code");
        // The vendor appears only in the summary log line, not in the session call.
        vendor = member(root, "vendor");
        prompt = member(root, "prompt_code");
        action = member(root, "action");
        extra = member(root, "ext_info");
        if (VespSessionHooks* session = vesp::sessionHooks())
            session->onCloudMessage(scene, content, prompt, action, extra);
    }
    vesp::log(Debug,
              "Vesp_Notify!!!!!!!!!!!!!!!! scene_code=%s, content_code=%s, vendor=%s, "
              "prompt_code=%s, action=%s, ext_info=%s,",
              scene.c_str(), content.c_str(), vendor.c_str(), prompt.c_str(), action.c_str(), extra.c_str());
    return 0;
}

int Vesp_OnKeyOutput(uint32_t code, int type, uint32_t /*unused*/, const VespKeyOutputData* data) {
    vesp::log(Trace, "Vesp_OnKeyOutput =%08x,=%d\n", code, type);
    VespSessionHooks* session = vesp::sessionHooks();
    // Missing data is forwarded as a null pointer with length 0 rather than being dropped.
    const uint8_t* bytes = data ? data->bytes : nullptr;
    const uint16_t length = data ? data->length : 0;
    // Type 1 is routed by the device code to the live or input-method handler. Type 5 passes the
    // code on as the pad's device handle. Any other type or code is ignored, and 0 is returned in
    // every case.
    if (type == 1 && code == kLivePushDevice) {
        vesp::log(Trace, "ProcessLiveCallBack =%d\n", length);
        if (session)
            session->onLiveResult(bytes, length);
    } else if (type == 1 && code == kInputMethodDevice) {
        if (session)
            session->onInputMethodRequest(bytes, length);
    } else if (type == 5) {
        if (session)
            session->onRumble(code, bytes, length);
    }
    return 0;
}

} // extern "C"
