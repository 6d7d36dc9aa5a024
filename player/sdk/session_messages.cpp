// What the session makes of the streaming library's notifications, of its own
// check and watchdog codes, and of the library's exit.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string_view>

#include "session_user.h"

namespace nimbo::sdk {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

enum class Effect {
    Ignore,
    Info,        // log and tell the host's info callback
    DeskAndEdge, // "<edge>-<desk text>"
    SessionId,
    StopWithCode,  // end code from the row's own code, an info text, stop
    StopWithText,  // end code from the row's own code, a logged text, stop
    SwitchingGame, // info only in the scene of the application start
    LogOnly,
    ArchiveUpload,
    SameAccount,
};

struct Rule {
    const char* code;
    bool needsShow;
    Effect effect;
    const char* text;
};

constexpr const char* kNetworkPoor =
    "亲爱的用户，非常抱歉的通知您，您的网络环境不佳，我们艰难的决定暂时不给您提供服务。";
constexpr const char* kResourcesFull = "亲爱的用户，目前资源已经被完全占满，请稍后尝试!";
constexpr const char* kArchive = "亲爱的用户，您的存档正在上传，请稍后尝试。对给您造成的不便深表歉意。";

const Rule kRules[] = {
    {"0x0000ff03", false, Effect::Ignore, nullptr},
    {"0x00000001", true, Effect::Info, "正在启动云服务，请稍后"},
    {"0x00001024", true, Effect::DeskAndEdge, nullptr},
    {"0x00001025", true, Effect::SessionId, nullptr},
    {"0x00001026", false, Effect::Ignore, nullptr},
    {"0x00001027", false, Effect::Ignore, nullptr},
    {"0x00000002", true, Effect::Info, "正在启动应用，请稍后"},
    {"0x00000003", true, Effect::Info, "正在收取数据"},
    {"0x00000004", true, Effect::StopWithCode, "确定要退出应用吗？"},
    {"0x00000005", true, Effect::StopWithCode, "确定要退出云服务吗？"},
    {"0x00000006", true, Effect::StopWithCode, "确定要退出云服务吗？"},
    {"0x0000ff01", true, Effect::SwitchingGame, "游戏切换中，请稍后"},
    {"0x0000ff02", true, Effect::LogOnly, "正在退出中，请稍后"},
    {"0x00160502", true, Effect::ArchiveUpload, kArchive},
    {"0x00701001", true, Effect::StopWithText, "分配内存失败!"},
    {"0x00702001", false, Effect::Ignore, nullptr},
    {"0x00702002", false, Effect::Ignore, nullptr},
    {"0x00701407", true, Effect::StopWithText, kNetworkPoor},
    {"0x00701514", true, Effect::StopWithText, kNetworkPoor},
    {"0x00701626", false, Effect::StopWithText, "长时间没有收到流。"},
    {"0x00701007", false, Effect::StopWithText, "appid为空"},
    {"0x00701008", false, Effect::StopWithText, "userid为空"},
    {"0x00701628", false, Effect::StopWithText, "gds为空"},
    {"0x00701629", false, Effect::StopWithText, "显卡不支持硬解"},
    {"0x00703022", false, Effect::StopWithText, "网络异常超时"},
    {"0x00701627", false, Effect::StopWithText, "收到的流里没有I帧。"},
    {"0x33100012", false, Effect::StopWithText, "终端类型错误，必须是“0x22011002”或者“0x22011003”!"},
    {"0x33100013", true, Effect::StopWithText, "系统正在升级中。对给您造成的不便，深表歉意!"},
    {"0x33110012", true, Effect::StopWithText, "您所使用的用户名不存在，请确认后重新登陆!"},
    {"0x34110010", true, Effect::StopWithText, "用户信息不正确，请重新登录。如有疑问，请致电客服电话!"},
    {"0x33143200", true, Effect::StopWithText, "亲爱的用户，您所剩余的云币已经不足够启动该应用。请充值后再次尝试!"},
    {"0x33141301", true, Effect::StopWithText, "您所输入的密码有误，请确认后重新输入!"},
    {"0x33100015", true, Effect::StopWithText, "系统找不到应用ID，请检查中心网站配置!"},
    {"0x34319002", true, Effect::StopWithText, "管理员强制用户退出。如有疑问，请致电客服电话!"},
    {"0x34319008", true, Effect::StopWithText, "因网络异常服务发生中断。对给您造成的不便深表歉意。"},
    {"0x34319009", true, Effect::SameAccount, "非常抱歉的通知您，您的相同账号已经在其他地方登陆,您已被迫下线。"},
    {"0x34319011", true, Effect::StopWithText,
     "亲爱的用户，因系统正在升级，后台停止服务，您被强制退出。对给您造成的不便深表歉意！如有疑问，请致电客服电话!"},
    {"0x33100014", true, Effect::StopWithText, "亲爱的用户，目前资源已经爆棚，请稍后尝试登陆!"},
    {"0x34321002", true, Effect::StopWithText, kResourcesFull},
    {"0x34321004", true, Effect::StopWithText, kResourcesFull},
    {"0x33110010", true, Effect::StopWithText, kResourcesFull},
    {"0x34321005", true, Effect::StopWithText, kResourcesFull},
    {"0x34321006", true, Effect::StopWithText, kResourcesFull},
    {"0x34321007", true, Effect::StopWithText, kResourcesFull},
    {"0x33143415", true, Effect::StopWithText, "您已关闭该业务，如需重新开通请致电客服电话"},
};

// A code's end code: the text after "0x" read as ordinary hexadecimal, so that an
// unknown code with the digits a to f keeps its true value for the host and for the
// edge-switch question, which writes it back as text.
int hexValue(const std::string& code) {
    uint32_t value = 0;
    const char* first = code.c_str() + std::min<size_t>(2, code.size());
    std::from_chars(first, code.c_str() + code.size(), value, 16);
    return static_cast<int>(value);
}

// The edge number of "<edge>-<desk text>": a whole decimal number or nothing.
// The text comes from the network, so a number that is cut, signed oddly or out of
// range gives 0, never a guess.
int edgeNumber(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

} // namespace

int CanAutoChangeEdge(const std::string& code) {
    static const char* const kNoSwitch[] = {
        "0x00000000", "0x00701628", "0x00701629", "0x00701007", "0x00701008", "0x00702001", "0x00702002", "0x00702108",
        "0x00702109", "0x00702204", "0x00702207", "0x00702214", "0x00702215", "0x00702225", "0x00703005", "0x00703010",
        "0x00703015", "0x00703021", "0x00703022", "0x00704020", "0x34314004", "0x34319001", "0x34319002", "0x34319003",
        "0x34319004", "0x34319005", "0x34319006", "0x34319007", "0x34319008", "0x34319009", "0x34319010", "0x34319011",
        "0x34319012", "0x34319013", "0x34319014", "0x34319015", "0x35511101", "0x35511102", "0x35511103", "0x35511104",
        "0x35511105", "0x35511106", "0x35511107", "0x72000004", "0x72000005", "0x72000006",
    };
    for (const char* c : kNoSwitch)
        if (code == c)
            return 0;
    return 1;
}

void CUser::onCloudMessage(const std::string& scene, const std::string& content, const std::string&,
                           const std::string& action, const std::string& extra) {
    std::lock_guard lock(messageLock_);
    if (scene == "0x6001" || scene == "0x1001")
        return;
    if (const std::string s = lower(scene); s == "0xf001" || s == "0xf002")
        deliverPayment(extra);
    if (state_.load() >= kStateStopping)
        return;
    const std::string code = lower(content);
    const bool shown = lower(action) == "show";
    const Rule* rule = nullptr;
    for (const Rule& r : kRules)
        if (code == r.code)
            rule = &r;
    if (!rule && code.find("0x0000fe") != std::string::npos) {
        if (shown)
            info("正在测速，请耐心等候!");
        return;
    }
    if (!rule) {
        if (!shown)
            return;
        setCodeWhileRunning(hexValue(code));
        stopPath(code);
        return;
    }
    if (rule->needsShow && !shown)
        return;
    switch (rule->effect) {
    case Effect::Ignore: break;
    case Effect::Info: info(rule->text); break;
    case Effect::DeskAndEdge: {
        log(kInfo, "收到分前端信息及桌面号");
        size_t dash = extra.find('-');
        std::lock_guard texts(textLock_);
        if (dash == std::string::npos || extra.empty()) {
            edgeId_ = 0;
            deskText_ = extra;
        } else {
            edgeId_ = edgeNumber(std::string_view(extra).substr(0, dash));
            deskText_ = extra.substr(dash + 1);
        }
        break;
    }
    case Effect::SessionId: {
        {
            std::lock_guard texts(textLock_);
            sessionIdText_ = extra;
        }
        log(kInfo, "收到session id：%s", extra.c_str());
        if (auto cb = callbacks.onInfo.load())
            cb(extra.c_str(), 1, "收到session id");
        break;
    }
    case Effect::StopWithCode:
        setCodeWhileRunning(hexValue(code));
        info(rule->text);
        stopPath(code);
        break;
    case Effect::StopWithText:
        setCodeWhileRunning(hexValue(code));
        log(kInfo, "%s", rule->text);
        stopPath(code);
        break;
    case Effect::SwitchingGame:
        if (lower(scene) == "0x1005")
            info(rule->text);
        break;
    case Effect::LogOnly: log(kInfo, "%s", rule->text); break;
    case Effect::ArchiveUpload: {
        setCodeWhileRunning(hexValue(code));
        log(kInfo, "%s", rule->text);
        std::string shownText = rule->text;
        const std::string cut = "请稍后尝试。";
        if (size_t at = shownText.find(cut); at != std::string::npos) {
            size_t end = at + cut.size();
            shownText = shownText.substr(0, end) + '\n' + shownText.substr(end);
        }
        if (auto cb = callbacks.onInfo.load())
            cb(nullptr, 1, shownText.c_str());
        break;
    }
    case Effect::SameAccount:
        setCodeWhileRunning(hexValue(code));
        log(kInfo, "%s", rule->text);
        if (auto cb = callbacks.onPlayStatus.load())
            cb(6, nullptr);
        stopPath(code);
        break;
    }
}

// A payment message: hexadecimal byte pairs ("0x" pairs skipped), the first two
// bytes the channel (big-endian), the rest the data, at most 4,095 bytes.
void CUser::deliverPayment(const std::string& extra) {
    auto cb = callbacks.onVirtualAction.load();
    if (!cb)
        return;
    std::vector<unsigned char> bytes;
    constexpr size_t kMaxData = 4095;
    for (size_t i = 0; i + 1 < extra.size() && bytes.size() < kMaxData + 2; i += 2) {
        std::string pair = extra.substr(i, 2);
        if (pair == "0x")
            continue;
        bytes.push_back(static_cast<unsigned char>(std::strtoul(pair.c_str(), nullptr, 16)));
    }
    // Without a whole channel there is nothing to deliver.
    if (bytes.size() < 2)
        return;
    int channel = (bytes[0] << 8) | bytes[1];
    std::string data(bytes.begin() + 2, bytes.end());
    log(kInfo, "收到支付消息：channel = %d, data = \"%s\"", channel, data.c_str());
    cb(channel, data.c_str());
}

void CUser::stopPath(const std::string& code) {
    int s = state_.load();
    while (s < kStateStopping && !transition(s, kStateStopping))
        s = state_.load();
    if (s >= kStateStopping)
        return;
    int edges = env_.edgeCount ? env_.edgeCount() : 0;
    int tried;
    {
        std::lock_guard lock(textLock_);
        tried = static_cast<int>(url_.triedEdges.size());
    }
    log(kInfo, "[网络连接异常] : error = %s, check = %d, all = %d", code.c_str(), tried, edges);
    if (CanAutoChangeEdge(code) && tried < edges && !stopAsked_)
        return; // the session moves to another edge once it has finished this attempt
    reportError(code);
}

void CUser::onCloudExit(int flag, const char* backUrl) {
    std::lock_guard lock(messageLock_);
    const char* url = backUrl ? backUrl : "";
    // A back URL may carry the user's token in its own query.
    log(kDebug, "云服务异常退出, flag = %d, status = %d, backurl = %s", flag, state_.load(), MaskStartUrl(url).c_str());
    std::optional<int> code;
    switch (flag) {
    case 1: code = 0x34319007; break;
    case 2: code = 0x34319005; break;
    case 4: code = 0x34319015; break;
    case 5: code = 0x34319012; break;
    case 6: code = 0x34319009; break;
    default: break;
    }
    // The code and the move to stopping as one step (from stopping too: the exit's
    // code still becomes the attempt's).
    int s = state_.load();
    while (!transition(s, kStateStopping, code))
        s = state_.load();
    hostTold_ = true;
    // Whatever end code an earlier message left (flag 3 keeps it), an exit ends the
    // session on this edge: it never becomes a switch to another one.
    libraryExited_ = true;
    if (auto cb = callbacks.onPlayStatus.load())
        cb(flag, backUrl);
}

} // namespace nimbo::sdk
