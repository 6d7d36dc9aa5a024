#pragma once
// The texts of the delay and statistics reports: "time=<v>&key=<v>&...", with plain
// values in which only "&", "=", ";" and "%" are escaped (as %26, %3d, %3b, %25), so
// that no value can end its pair early or add a key, and the ";" that joins delay
// texts cannot appear inside one.
#include <cstdint>
#include <string>

namespace nimbo::sdk {

constexpr const char* kReportSdkVersion = "1.4.2.1302";

// What every report says about this machine and the SDK's set-up.
struct ReportMachine {
    std::string termType;
    std::string tenantId;
    std::string currentMac;
    bool usingWifi = false;
    std::string osVersionText;
    std::string adapterDescription;
};

// A session's statistics, as the session hands them over.
struct SessionStatisFacts {
    std::string startStateText; // "start", or "end" once the first picture is shown
    std::string userId;
    std::string appId;
    std::string zoneCode;
    int32_t edgeId = -1;
    uint32_t endCode = 0;
    int retryCount = 0;
    std::string lastRetryText; // "true" once no other edge will be tried
    std::string deskText;
    std::string sessionIdText;
    std::string startUrl; // masked; empty but on the session's first report
};

// The last queue request, for a statistics report without a session.
struct QueueStatisFacts {
    std::string operation; // "queueapply", "queuequery", "queuecancel"
    std::string userCode;
    std::string appId;
    std::string zoneCode;
    int32_t edgeCode = -1;
    uint32_t resultCode = 0;
    std::string resultText;
};

// A session's delay figures since its previous delay text.
struct SessionDelayFacts {
    std::string phaseText; // "start", "gaming", "pause", "resume", "end"
    std::string userId;
    std::string appId;
    std::string zoneCode;
    int32_t edgeId = -1;
    uint32_t elapsedMs = 0;
    uint32_t receivedFrames = 0;
    uint32_t receiveSum = 0, receiveCount = 0;
    uint32_t decodeSum = 0, decodeCount = 0;
    uint32_t bufferSum = 0, bufferCount = 0;
    unsigned band = 0;
    bool stalled = false;
    int videoWidth = 0, videoHeight = 0;
    unsigned encodeMs = 0, netMs = 0, sendMs = 0, frames = 0;
    std::string sessionIdText;
    double lossPercent = 0;
};

// Where a session's reports go, and the switches of the SDK configuration that
// decide which it makes.
class SessionReportSink {
public:
    virtual ~SessionReportSink() = default;
    virtual bool statisReportsOn() const = 0;
    virtual bool delayReportsOn() const = 0;
    virtual uint32_t delayIntervalSec() const = 0;
    virtual void MakeStatisInfo(const SessionStatisFacts& session) = 0;
    virtual void MakeDelayInfo(const SessionDelayFacts& session) = 0;
    virtual void SendDelayInfo() = 0;
    virtual void ClearDelayQueue() = 0;
    // Sends the queued delay texts without waiting for the log service; by default
    // at once.
    virtual void PostDelayInfo() { SendDelayInfo(); }
};

// The local date and time as the reports carry it.
std::string ReportTimeText();

// The text the log service shows for a session's end code.
std::string EndCodeText(uint32_t code);

// A queue result code is a decimal number; reports show its digits behind "0x", as
// the log service has always read them.
std::string QueueCodeText(uint32_t code);

// The session id text is hexadecimal; reports carry it as a signed decimal.
std::string SessionIdDecimal(const std::string& sessionIdText);

std::string SessionStatisText(const SessionStatisFacts& s, const ReportMachine& m, const std::string& time);
std::string QueueStatisText(const QueueStatisFacts& q, const ReportMachine& m, const std::string& time);
std::string DelayText(const SessionDelayFacts& d, const ReportMachine& m, const std::string& time);

} // namespace nimbo::sdk
