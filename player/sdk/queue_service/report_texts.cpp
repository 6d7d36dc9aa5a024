/*
 * Builds the "key=value&key=value" texts sent to the log service: a session's statistics, a queue
 * request's statistics and a session's delay report. Each builder chains a ReportText through
 * head, which writes the keys every report starts with, then its own keys and machine, which
 * describes this machine and the SDK, and returns the text; every value passes through
 * reportValue. Small helpers turn codes into hex or a message, a session id into decimal, and sums
 * into averages and per-second rates, with a zero count giving 0. ReportTimeText gives the local
 * time stamp.
 */
#include "report_texts.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace nimbo::sdk {

namespace {

// A value as the log service reads it: plain text, with only the characters that
// would end it early ("&" a pair, "=" a key, ";" a delay text) and the escape
// character itself written as "%" and two lower-case hex digits.
std::string reportValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '&' || c == ';' || c == '=' || c == '%') {
            char escape[4];
            // An "&" becomes "%26". The buffer holds the three characters and the terminator.
            std::snprintf(escape, sizeof escape, "%%%02x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// Builds "k1=v1&k2=v2...".
class ReportText {
public:
    ReportText& add(const char* key, const std::string& value) {
        // No "&" comes before the first pair: add("a", "1").add("b", "x&y") gives "a=1&b=x%26y".
        if (!text_.empty())
            text_ += '&';
        text_ += key;
        text_ += '=';
        text_ += reportValue(value);
        return *this;
    }
    // Numbers are written in decimal by std::to_string. Unsigned fields arrive converted to long
    // long.
    ReportText& add(const char* key, long long value) { return add(key, std::to_string(value)); }
    // The keys every report begins with, in their order.
    ReportText& head(const std::string& time, const std::string& ctrl, const std::string& user,
                     const std::string& appId, const ReportMachine& m, const std::string& zone,
                     const std::string& edge) {
        // Every report repeats these nine keys in this order. nettype is only "Wifi" or
        // "EtherNet", chosen by usingWifi.
        return add("time", time)
            .add("ctrl", ctrl)
            .add("user_code", user)
            .add("appid", appId)
            .add("terminalType", m.termType)
            .add("zone", zone)
            .add("edgeid", edge)
            .add("authorid", m.currentMac)
            .add("nettype", m.usingWifi ? "Wifi" : "EtherNet");
    }
    // What every report says of this machine and the SDK.
    ReportText& machine(const ReportMachine& m) {
        // model, product and device are always sent with empty values.
        return add("osVersion", m.osVersionText)
            .add("sdkVersion", kReportSdkVersion)
            .add("model", "")
            .add("product", "")
            .add("device", "")
            .add("hardware", m.adapterDescription);
    }
    std::string str() const { return text_; }

private:
    std::string text_;
};

std::string codeHex(uint32_t code) {
    char text[16];
    // The code is written as eight upper-case hex digits after "0x", so 0x701001 gives
    // "0x00701001".
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

// A negative id gives an empty value. DelayText writes its edge id with std::to_string instead, so
// there a negative id appears as it is.
std::string edgeText(int32_t id) { return id < 0 ? std::string() : std::to_string(id); }

// A zero count gives 0 rather than a division by zero. The quotient is truncated, so 10 over 3
// gives 3.
uint32_t average(uint32_t sum, uint32_t count) { return count ? sum / count : 0; }

uint32_t perSecond(uint32_t count, uint32_t elapsedMs) {
    // The product is taken in 64 bits so count times 1000 cannot overflow. For example, 90 frames
    // in 3000 ms give 30, and zero elapsed time gives 0.
    return elapsedMs ? static_cast<uint32_t>(static_cast<uint64_t>(count) * 1000 / elapsedMs) : 0;
}

} // namespace

std::string ReportTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a local copy rather than shared static storage. The text is year/month/day
    // hour:minute:second, zero-padded.
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

std::string EndCodeText(uint32_t code) {
    static const std::pair<uint32_t, const char*> kTexts[] = {
        {0, "用户退出"},
        {1, "正常启动"},
        {2, "开始流化"},
        {0x00701001, "分配内存失败!"},
        {0x00701407, "亲爱的用户，非常抱歉的通知您，您的网络环境不佳，我们艰难的决定暂时不给您提供服务。"},
        {0x00701514, "亲爱的用户，非常抱歉的通知您，您的网络环境不佳，我们艰难的决定暂时不给您提供服务。"},
        {0x00701626, "长时间没有收到流。"},
        {0x00701627, "收到的流里没有I帧。"},
        {0x33100013, "系统正在升级中。对给您造成的不便，深表歉意!"},
        {0x33100014, "亲爱的用户，目前资源已经爆棚，请稍后尝试登陆!"},
        {0x33100015, "系统找不到应用ID，请检查中心网站配置!"},
        {0x33110010, "亲爱的用户，目前资源已经被完全占满，请稍后尝试!"},
        {0x34321002, "亲爱的用户，目前资源已经被完全占满，请稍后尝试!"},
        {0x34321004, "亲爱的用户，目前资源已经被完全占满，请稍后尝试!"},
        {0x34321005, "亲爱的用户，目前资源已经被完全占满，请稍后尝试!"},
        {0x34321006, "亲爱的用户，目前资源已经被完全占满，请稍后尝试!"},
        {0x34321007, "亲爱的用户，目前资源已经被完全占满，请稍后尝试!"},
        {0x33110012, "您所使用的用户名不存在，请确认后重新登陆!"},
        {0x33141301, "您所输入的密码有误，请确认后重新输入!"},
        {0x33143200, "亲爱的用户，您所剩余的云币已经不足够启动该应用。请充值后再次尝试!"},
        {0x33143415, "您已关闭该业务，如需重新开通请致电客服电话"},
        {0x34110010, "用户信息不正确，请重新登录。如有疑问，请致电客服电话!"},
        {0x34319002, "管理员强制用户退出。如有疑问，请致电客服电话!"},
        {0x34319005, "用户主动按菜单键退出"},
        {0x34319007, "应用正常退出"},
        {0x34319008, "因网络异常服务发生中断。对给您造成的不便深表歉意。"},
        {0x34319009, "用户已在其他地方登录"},
        {0x34319011,
         "亲爱的用户，因系统正在升级，后台停止服务，您被强制退出。对给您造成的不便深表歉意！如有疑问，请致电客服电话!"},
        {0x34319012, "将用户跳转到外部应用;\n管理员后台踢人"},
        {0x34319015, "终端长时间无操作超时退出应用"},
    };
    // The table is searched linearly for an exact match. An unknown code gets a fixed prefix
    // followed by its codeHex text.
    for (const auto& [c, text] : kTexts)
        if (c == code)
            return text;
    return "[网络连接异常]：" + codeHex(code);
}

std::string QueueCodeText(uint32_t code) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08u", code);
    return text;
}

std::string SessionIdDecimal(const std::string& sessionIdText) {
    size_t i = 0;
    // A leading "0x" or "0X" is skipped. Reading stops at the first non-hex character or after 16
    // digits, so "0x1A" gives "26" and an empty or non-hex text gives "0".
    if (sessionIdText.size() >= 2 && sessionIdText[0] == '0' && (sessionIdText[1] == 'x' || sessionIdText[1] == 'X'))
        i = 2;
    uint64_t v = 0;
    for (int digits = 0;
         i < sessionIdText.size() && std::isxdigit(static_cast<unsigned char>(sessionIdText[i])) && digits < 16;
         ++i, ++digits) {
        unsigned char c = static_cast<unsigned char>(sessionIdText[i]);
        v = v * 16 + static_cast<uint64_t>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(v));
    return text;
}

std::string SessionStatisText(const SessionStatisFacts& s, const ReportMachine& m, const std::string& time) {
    // desktop_id below joins this edge text and deskText with "-", so a negative edge id leaves
    // that value starting with "-".
    std::string edge = edgeText(s.edgeId);
    return ReportText()
        .head(time, s.startStateText, s.userId, s.appId, m, s.zoneCode, edge)
        .add("retcode", codeHex(s.endCode))
        .add("retMessage", EndCodeText(s.endCode))
        .add("retry_num", s.retryCount)
        .add("is_last_retry", s.lastRetryText)
        .add("desktop_id", edge + "-" + s.deskText)
        .add("sessionid", SessionIdDecimal(s.sessionIdText))
        .machine(m)
        .add("TenantID", m.tenantId)
        .add("starturl", s.startUrl)
        .str();
}

std::string QueueStatisText(const QueueStatisFacts& q, const ReportMachine& m, const std::string& time) {
    // This uses the same keys in the same order as SessionStatisText, with the session-only ones
    // left empty.
    return ReportText()
        .head(time, q.operation, q.userCode, q.appId, m, q.zoneCode, edgeText(q.edgeCode))
        .add("retcode", QueueCodeText(q.resultCode))
        .add("retMessage", q.resultText)
        .add("retry_num", "")
        .add("is_last_retry", "")
        .add("desktop_id", "")
        .add("sessionid", "")
        .machine(m)
        .add("TenantID", m.tenantId)
        .add("starturl", "")
        .str();
}

std::string DelayText(const SessionDelayFacts& d, const ReportMachine& m, const std::string& time) {
    char loss[32];
    // Loss is written with two decimals, so 1.234 becomes "1.23".
    std::snprintf(loss, sizeof loss, "%.2f", d.lossPercent);
    // The frame and decode rates are per second over elapsedMs, and noframe is 1 or 0.
    return ReportText()
        .head(time, d.phaseText, d.userId, d.appId, m, d.zoneCode, std::to_string(d.edgeId))
        .add("frate", perSecond(d.receivedFrames, d.elapsedMs))
        .add("drate", d.band)
        .add("noframe", d.stalled ? 1 : 0)
        .add("uwidth", d.videoWidth)
        .add("uheight", d.videoHeight)
        .add("encode", d.encodeMs)
        .add("netdelay", d.netMs)
        .add("receivetime", average(d.receiveSum, d.receiveCount))
        .add("sendtime", d.sendMs)
        .add("decode", average(d.decodeSum, d.decodeCount))
        .add("sessionid", SessionIdDecimal(d.sessionIdText))
        .machine(m)
        .add("losepacketrate", loss)
        .add("renderrate", d.frames)
        .add("decodefrate", perSecond(d.decodeCount, d.elapsedMs))
        .add("bufferdelay", average(d.bufferSum, d.bufferCount))
        .str();
}

} // namespace nimbo::sdk
