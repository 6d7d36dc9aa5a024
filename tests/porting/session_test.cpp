// What the porting layer hands the current session, through a recording double.
#include "recording_log.h"
#include "vesp.h"
#include "vesp_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Test double for the session hooks: calls keeps the order of the logged calls, and the other
// fields keep the last arguments, with payload overwritten by whichever of live, ime or rumble ran
// last.
struct RecordingSession : VespSessionHooks {
    std::vector<std::string> calls;
    std::vector<std::vector<std::string>> messages;
    std::vector<std::vector<unsigned>> statistics;
    std::vector<std::string> statisticTexts;
    // Pointers are stored as given, so tests can compare addresses to show nothing was copied.
    AvPlayIpParam* streamParam = nullptr;
    const unsigned char* tsData = nullptr;
    unsigned tsLength = 0;
    int transportKind = 0;
    uint32_t rumbleDevice = 0;
    std::string payload;

    void startAvPlay(AvPlayIpParam* param) override {
        calls.push_back("startAvPlay");
        streamParam = param;
    }
    void startCablePlay(const VespCableParam& param, uint32_t program) override {
        calls.push_back("startCablePlay " + std::to_string(param.frequency) + " " + std::to_string(param.symbolRate) +
                        " " + std::to_string(param.modulation) + " " + std::to_string(program));
    }
    void onTsData(const unsigned char* data, unsigned length) override {
        calls.push_back("onTsData");
        tsData = data;
        tsLength = length;
    }
    void setTransportKind(int kind) override { transportKind = kind; }
    void setDelayStatistics(unsigned encode, unsigned send, unsigned net, unsigned band, unsigned frames,
                            const char* extension) override {
        statistics.push_back({encode, send, net, band, frames});
        statisticTexts.emplace_back(extension);
    }
    void onCloudMessage(const std::string& scene, const std::string& content, const std::string& prompt,
                        const std::string& action, const std::string& extra) override {
        messages.push_back({scene, content, prompt, action, extra});
    }
    void onLiveResult(const uint8_t* data, uint16_t length) override {
        calls.push_back("live");
        payload.assign(reinterpret_cast<const char*>(data), length);
    }
    void onInputMethodRequest(const uint8_t* data, uint16_t length) override {
        calls.push_back("ime");
        payload.assign(reinterpret_cast<const char*>(data), length);
    }
    void onRumble(uint32_t device, const uint8_t* data, uint16_t length) override {
        calls.push_back("rumble");
        rumbleDevice = device;
        payload.assign(reinterpret_cast<const char*>(data), length);
    }
};

class VespSession : public testing::Test {
protected:
    void SetUp() override { vesp::setSessionHooks(&session); }
    // Clearing the hooks keeps later tests on the no-session path; decoder status goes back to 1
    // for the next test.
    void TearDown() override {
        vesp::setSessionHooks(nullptr);
        vesp::setDecoderStatus(1);
    }
    // Declared before session and built for each test, it clears the shared line list, so counts
    // cover only this test.
    RecordingLog log;
    RecordingSession session;
};

TEST_F(VespSession, NotifyHandsTheFiveFieldsInOrderAndOnlyLogsTheVendor) {
    Vesp_Notify(R"({"scene_code":"0x1005","content_code":"0x00001025","vendor":"v",)"
                R"("prompt_code":"p","action":"Show","ext_info":"abc"})");
    ASSERT_EQ(session.messages.size(), 1u);
    EXPECT_EQ(session.messages[0], (std::vector<std::string>{"0x1005", "0x00001025", "p", "Show", "abc"}));
    // Two lines carry this prefix; the second lists all six fields at Debug, including vendor,
    // which the session never receives.
    const auto lines = log.startingWith("Vesp_Notify!!!!!!!!!!!!!!!! ");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].second, "Vesp_Notify!!!!!!!!!!!!!!!! scene_code=0x1005, content_code=0x00001025, vendor=v, "
                               "prompt_code=p, action=Show, ext_info=abc,");
    EXPECT_EQ(lines[1].first, vesp::Debug);
}

TEST_F(VespSession, NotifyWithAnEmptyObjectHandsFiveEmptyStrings) {
    Vesp_Notify("{}");
    ASSERT_EQ(session.messages.size(), 1u);
    EXPECT_EQ(session.messages[0], std::vector<std::string>(5));
}

TEST_F(VespSession, NotifyIgnoresTextThatIsNotAJsonObjectApartFromItsLogLines) {
    // Each of these four texts plus the null call still logs one line of empty fields, five in
    // all.
    for (const char* text : {"not json", "[1,2]", "", "{\"scene_code\":"}) {
        Vesp_Notify(text);
    }
    Vesp_Notify(nullptr);
    EXPECT_TRUE(session.messages.empty());
    EXPECT_EQ(log.startingWith("Vesp_Notify!!!!!!!!!!!!!!!! scene_code=, content_code=, vendor=, "
                               "prompt_code=, action=, ext_info=,")
                  .size(),
              5u);
}

TEST_F(VespSession, NotifyReadsMissingOrNonTextMembersAsEmpty) {
    // A number is handed on as its text, 4097 becoming "4097", while an object, an array and
    // absent members become empty.
    Vesp_Notify(R"({"scene_code":4097,"content_code":{"a":1},"action":["x"]})");
    ASSERT_EQ(session.messages.size(), 1u);
    EXPECT_EQ(session.messages[0], (std::vector<std::string>{"4097", "", "", "", ""}));
}

TEST_F(VespSession, DelayStatisticsAreClampedBeforeTheSessionSeesThem) {
    struct Case {
        unsigned in[5];
        unsigned out[5];
    };
    // Each limit is inclusive: 65536 for encode, send and net, 655360 for band and 1024 for frames
    // pass unchanged; one more zeroes only that field, and all 0xFFFFFFFF zeroes all five.
    const Case cases[] = {
        {{65536, 65536, 65536, 655360, 1024}, {65536, 65536, 65536, 655360, 1024}},
        {{65537, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
        {{1, 65537, 2, 3, 4}, {1, 0, 2, 3, 4}},
        {{1, 2, 65537, 3, 4}, {1, 2, 0, 3, 4}},
        {{1, 2, 3, 655361, 4}, {1, 2, 3, 0, 4}},
        {{1, 2, 3, 4, 1025}, {1, 2, 3, 4, 0}},
        {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {0, 0, 0, 0, 0}},
    };
    char text[] = "ext";
    for (const Case& c : cases) {
        // Cleared every round so index 0 is this case's call.
        session.statistics.clear();
        EXPECT_EQ(Vesp_ShowDelayStatistics(nullptr, c.in[0], c.in[1], c.in[2], c.in[3], c.in[4], text), 0);
        ASSERT_EQ(session.statistics.size(), 1u);
        EXPECT_EQ(session.statistics[0], std::vector<unsigned>(c.out, c.out + 5));
    }
    // Every case passed "ext", so the last text stands for all of them.
    EXPECT_EQ(session.statisticTexts.back(), "ext");
    // The log line shows the values as received.
    EXPECT_EQ(log.startingWith("[软终端] 显示延迟统计信息: encode=65537, send=1, net=2, band=3, exten=ext").size(), 1u);
}

TEST_F(VespSession, AvPlayStartHandsTheRecordAndWritesTheSink) {
    // The hook gets the caller's own pointer, checked by address below.
    AvPlayIpParam param{2, 0x100, 3, 0x101, 0x100};
    TsDataCallback sink = nullptr;
    EXPECT_EQ(Vesp_AvPlayStart(&param, &sink), 0);
    EXPECT_EQ(sink, &Vesp_AvPlayPushData);
    EXPECT_EQ(session.streamParam, &param);
    EXPECT_EQ(log.startingWith("[软终端] 启动音视频播放(IP终端)").size(), 1u);

    // The sink passes the caller's buffer on, uncopied.
    unsigned char packets[188 * 2] = {0x47};
    EXPECT_EQ(sink(packets, sizeof packets), 0);
    EXPECT_EQ(session.tsData, packets);
    EXPECT_EQ(session.tsLength, sizeof packets);
}

TEST_F(VespSession, CableStartKeepsTuningAndProgram) {
    const VespCableParam cable{474000, 6875, 3};
    EXPECT_EQ(Vesp_AvPlayStartCable(&cable, 101), 0);
    // Exactly one entry: the cable record's three fields and the program, joined by spaces.
    EXPECT_EQ(session.calls, std::vector<std::string>{"startCablePlay 474000 6875 3 101"});
    EXPECT_EQ(log.startingWith("[软终端] 启动音视频播放(Cable终端)").size(), 1u);
}

TEST_F(VespSession, KeyOutputRouting) {
    struct Case {
        uint32_t code;
        int type;
        const char* expected; // nullptr: nothing reaches the session
    };
    // By the table: type 1 sends 0xB6000001 to live and 0xB2000001 to ime; type 5 reaches rumble
    // for both codes tried; the other pairs reach no hook.
    const Case cases[] = {
        {0xB6000001, 1, "live"},  {0xB2000001, 1, "ime"},    {0x12345678, 5, "rumble"},
        {0xB6000001, 2, nullptr}, {0xB2000001, 5, "rumble"}, {0xB0000001, 1, nullptr},
    };
    const uint8_t bytes[] = {'o', 'k'};
    const VespKeyOutputData data{bytes, 2};
    for (const Case& c : cases) {
        session.calls.clear();
        session.payload.clear();
        EXPECT_EQ(Vesp_OnKeyOutput(c.code, c.type, 8, &data), 0);
        if (c.expected) {
            EXPECT_EQ(session.calls, std::vector<std::string>{c.expected}) << std::hex << c.code;
            EXPECT_EQ(session.payload, "ok");
        } else {
            EXPECT_TRUE(session.calls.empty()) << std::hex << c.code << " type " << c.type;
        }
    }
    // Holds the code of the last rumble case, so 0xB2000001 has overwritten 0x12345678.
    EXPECT_EQ(session.rumbleDevice, 0xB2000001u);
    EXPECT_EQ(log.startingWith("ProcessLiveCallBack =2\n").size(), 1u);
    // Two calls used b6000001, but only the type 1 one logs this prefix.
    EXPECT_EQ(log.startingWith("Vesp_OnKeyOutput =b6000001,=1\n").size(), 1u);
}

TEST_F(VespSession, AnSrtSocketMarksTheSessionsTransport) {
    VespSocket* s = nullptr;
    ASSERT_EQ(Vesp_SocketOpen(&s, VESP_UDP, 0), 0);
    // Opening UDP leaves the kind at its starting 0; only the SRT open sets 3.
    EXPECT_EQ(session.transportKind, 0);
    Vesp_SocketClose(s);
    ASSERT_EQ(Vesp_SocketOpen(&s, VESP_SRT, 0), 0);
    EXPECT_EQ(session.transportKind, 3);
    Vesp_SocketClose(s);
}

TEST_F(VespSession, VolumeMuteWindowAndDecoderStatus) {
    // 101 is refused with 1 and 100 accepted, yet the getters read 0 afterwards, as does mute
    // after being set to 1.
    EXPECT_EQ(Vesp_SetVolume(101), 1);
    EXPECT_EQ(Vesp_SetVolume(100), 0);
    EXPECT_EQ(Vesp_GetVolume(), 0);
    EXPECT_EQ(Vesp_SetMuteState(1), 0);
    EXPECT_EQ(Vesp_GetMuteState(), 0);
    EXPECT_EQ(Vesp_SetVideoWindow(0, 0, 1920, 1080), 0);
    EXPECT_EQ(Vesp_AvPlayStop(0), 0);
    // The refused 101 is still logged, at Debug, while the stop line is logged at Info.
    const auto volume = log.startingWith("[软终端] Vesp_SetVolume--设置音量:101");
    ASSERT_EQ(volume.size(), 1u);
    EXPECT_EQ(volume[0].first, vesp::Debug);
    const auto stop = log.startingWith("[软终端] 音视频播放停止");
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].first, vesp::Info);

    EXPECT_EQ(Vesp_GetDecoderStatus(1), 1);
    vesp::setDecoderStatus(2);
    EXPECT_EQ(Vesp_GetDecoderStatus(2), 2);
}

TEST(VespNoSession, SessionFunctionsStillAnswer) {
    // No hooks are installed here; every entry point must still return 0 and AvPlayStart still
    // hands out the push function.
    ASSERT_EQ(vesp::sessionHooks(), nullptr);
    AvPlayIpParam param{};
    TsDataCallback sink = nullptr;
    EXPECT_EQ(Vesp_AvPlayStart(&param, &sink), 0);
    EXPECT_EQ(sink, &Vesp_AvPlayPushData);
    const unsigned char packet[188] = {0x47};
    EXPECT_EQ(Vesp_AvPlayPushData(packet, sizeof packet), 0);
    EXPECT_EQ(Vesp_Notify("{}"), 0);
    EXPECT_EQ(Vesp_ShowDelayStatistics(nullptr, 1, 2, 3, 4, 5, nullptr), 0);
    const VespKeyOutputData data{packet, 1};
    EXPECT_EQ(Vesp_OnKeyOutput(0xB6000001, 1, 8, &data), 0);
}

} // namespace
