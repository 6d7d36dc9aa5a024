// The access exchange driven through the single-instance API against a small access
// server of the test's own (access_peer.h), observed as the player sees it: the
// notifications through the porting layer's session hooks, and the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "access_peer.h"
#include "corvane/cloud_api.h"
#include "porting_probe.h"
#include "vesp_session.h"
#include "wait_until.h"

using namespace accesspeer;

namespace {

struct Message {
  std::string scene, content, prompt, action, extra;
};

class RecordingSession : public VespSessionHooks {
 public:
  void startAvPlay(AvPlayIpParam*) override {}
  void startCablePlay(const VespCableParam&, uint32_t) override {}
  void onTsData(const unsigned char*, unsigned) override {}
  void setTransportKind(int) override {}
  void setDelayStatistics(unsigned, unsigned, unsigned, unsigned, unsigned, const char*) override {}
  void onCloudMessage(const std::string& scene, const std::string& content, const std::string& prompt,
                      const std::string& action, const std::string& extra) override {
    std::lock_guard lock(mutex);
    messages.push_back({scene, content, prompt, action, extra});
  }
  void onLiveResult(const uint8_t*, uint16_t) override {}
  void onInputMethodRequest(const uint8_t*, uint16_t) override {}
  void onRumble(uint32_t, const uint8_t*, uint16_t) override {}

  bool saw(const Message& m) {
    std::lock_guard lock(mutex);
    return std::any_of(messages.begin(), messages.end(), [&](const Message& x) {
      return x.scene == m.scene && x.content == m.content && x.prompt == m.prompt && x.action == m.action &&
             x.extra == m.extra;
    });
  }
  bool sawContent(const std::string& content) {
    std::lock_guard lock(mutex);
    return std::any_of(messages.begin(), messages.end(), [&](const Message& x) { return x.content == content; });
  }

  std::mutex mutex;
  std::vector<Message> messages;
};

std::string hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// The access-phase error dialog as the player receives it.
Message failure(uint32_t code, uint32_t style, const std::string& ext) {
  return {"0x1002", hex8(code), hex8(style), "Show", ext};
}

const Bytes kChallengeCode = text("challenge-code-1");  // 16 bytes
const Bytes kCert = text("CERT-DATA-0001");
const Bytes kSessionId = {0x5e, 0x55, 0x10, 0x4e, 0x00, 0x00, 0x00, 0x01};

Bytes edge(uint16_t port, uint8_t bw = 0, uint8_t qt = 0) {
  Bytes e = cat({{4}, text("area"), {5}, text("edge1"), u32(0x7F000001), u16(port), {bw, qt}});
  if (bw || qt) e = cat({e, u32(0x7F000001), u16(port)});
  return e;
}
Bytes edgeList(uint16_t count, const Bytes& edges) { return desc(0x35, cat({{0}, u16(0), u16(0), u16(count), edges})); }
Bytes session() { return desc(0x37, cat({kSessionId, Bytes(128, 0xA5)})); }

Bytes challengeAnswer() { return response(0x8001, 0, 0, desc(0x31, kChallengeCode)); }
Bytes certAnswer() { return response(0x8002, 0, 0, desc(0x32, kCert)); }
Bytes accessAnswer() { return response(0x8003, 0, 0, cat({edgeList(1, edge(9)), session()})); }

// Answers every request well; one message may be answered otherwise.
AccessPeer::Responder server(uint16_t special = 0, std::function<Bytes()> answer = nullptr) {
  return [special, answer](const Request& r) -> Bytes {
    if (r.msgId == special && answer) return answer();
    switch (r.msgId) {
      case 1: return challengeAnswer();
      case 2: return certAnswer();
      case 3: return accessAnswer();
      default: return {};
    }
  };
}

AccessPeer::Responder silent() {
  return [](const Request&) { return Bytes(); };
}

std::string userInfoOf(const Request& r) {
  const Descriptor* d = r.body_(0x22);
  if (!d || d->value.size() < 4) return "";
  return std::string(d->value.begin() + 4, d->value.end());
}

int linesContaining(const std::string& text) {
  auto lines = probe::printed();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

class AccessExchange : public testing::Test {
 protected:
  void SetUp() override {
    vesp::setSessionHooks(&session);
    probe::clearPrinted();
    probe::clearNotified();
    probe::clearSocketCalls();
    ASSERT_EQ(Cloud_Init(), 0);
    instance = Cloud_GlobalInstance();
  }
  void TearDown() override {
    Cloud_Stop();
    Cloud_Final();
    vesp::setSessionHooks(nullptr);
  }
  std::string url(const AccessPeer& peer, const std::string& query) {
    return "NimboCloud://127.0.0.1:" + std::to_string(peer.port()) + "?" + query;
  }
  bool eventuallyShown(const Message& m) {
    return eventually([&] { return session.saw(m); });
  }

  RecordingSession session;
  CloudInstance* instance = nullptr;
};

TEST_F(AccessExchange, FirstFrameCarriesTheQueryWithoutTheRemovedKeysAndNoSecretReachesTheLog) {
  AccessPeer peer(silent());
  // Report level 0: every field dump is printed too.
  ASSERT_EQ(Cloud_DebugSet("termtype:0x22011002;reportlevel:0;"), 0);
  ASSERT_EQ(Cloud_Start(url(peer, "UserID=user1&ServiceGroupID=42&ClientType=pc&UserToken=tok-secret&"
                                  "PlayToken=play-secret&Other=x")
                            .c_str()),
            0u);
  ASSERT_TRUE(eventually([&] { return peer.requests().size() == 1; }));

  const std::string query = "UserID=user1&UserToken=tok-secret&PlayToken=play-secret&Other=x&CorvaneVersion=1.4.4.9300";
  const Bytes body = cat({desc(1, u16(2)), desc(0x24, u32(0)), desc(0x21, Bytes(132, 0)),
                          desc(0x22, cat({u32(0x22011002), text(query)})), desc(0x23, text("ServiceGroupID=42"))});
  const Bytes cipher = cat({desc(2, u32(crc32Mpeg2(body.data(), body.size()))), desc(7, u16(2))});
  const Bytes frame = cat({{0x33, 0x13, 0x01}, u32(uint32_t(cipher.size() + body.size() + 4)),
                           u32(uint32_t(cipher.size())), cipher, body});
  EXPECT_EQ(peer.requests()[0].raw, frame);

  EXPECT_EQ(linesContaining("Cloud User info: UserID=user1&UserToken=***&PlayToken=***&Other=x&CorvaneVersion="
                            "1.4.4.9300\n"),
            1);
  EXPECT_EQ(linesContaining("No need UserToken in unencrypt version!"), 1);
  // Neither as text nor as the hex of a field dump.
  for (const char* secret : {"tok-secret", "play-secret", "74 6F 6B 2D", "70 6C 61 79 2D"})
    EXPECT_EQ(linesContaining(secret), 0) << secret;
}

TEST_F(AccessExchange, APasswordRunsTheChallengeAndTheCertificateCarriesTheMacPassword) {
  AccessPeer peer(server());
  ASSERT_EQ(Cloud_Start(url(peer, "UserID=u7&Password=pw-secret&Game=9&UserToken=t0k").c_str()), 0u);

  const std::string notice =
      "{\"scene_code\":\"0x1005\",\"content_code\":\"0x00001025\",\"prompt_code\":\"\",\"action\":\"Show\","
      "\"ext_info\":\"5e55104e00000001\" }";
  ASSERT_TRUE(eventually([&] {
    auto n = probe::notified();
    return std::find(n.begin(), n.end(), notice) != n.end();
  }));
  EXPECT_TRUE(session.saw({"0x1005", "0x00001025", "", "Show", "5e55104e00000001"}));

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].msgId, 1);
  EXPECT_EQ(requests[1].msgId, 2);
  EXPECT_EQ(requests[2].msgId, 3);
  EXPECT_EQ(userInfoOf(requests[0]), "UserID=u7&Game=9&UserToken=t0k&CorvaneVersion=1.4.4.9300");
  ASSERT_NE(requests[0].cipher_(2), nullptr);
  EXPECT_EQ(requests[0].cipher_(2)->value, u32(crc32Mpeg2(requests[0].body.data(), requests[0].body.size())));

  // The certificate request: the challenge code, and the MacPassword in place of the CRC.
  const Request& cert = requests[1];
  ASSERT_NE(cert.body_(0x31), nullptr);
  EXPECT_EQ(cert.body_(0x31)->value, kChallengeCode);
  EXPECT_EQ(cert.cipher_(2), nullptr);
  ASSERT_NE(cert.cipher_(3), nullptr);
  EXPECT_EQ(cert.cipher_(3)->value, cat({{2}, text("u7"), {28}, macPassword("pw-secret", cert.body)}));
  ASSERT_NE(cert.cipher_(7), nullptr);
  EXPECT_EQ(cert.cipher_(7)->value, u16(2));

  // The access request hands back the certificate.
  ASSERT_NE(requests[2].body_(0x32), nullptr);
  EXPECT_EQ(requests[2].body_(0x32)->value, kCert);
  EXPECT_EQ(requests[2].body_(0x22), nullptr);

  // Session id and certificate stay for the edge session; the exchange ends at the
  // seam of the next step, which is not built yet.
  ASSERT_TRUE(eventually([&] { return linesContaining("edge choice and edge login are not built yet") == 1; }));
  EXPECT_EQ(instance->access.hasSessionId, 1u);
  EXPECT_EQ(Bytes(instance->access.sessionId, instance->access.sessionId + 8), kSessionId);
  EXPECT_EQ(Bytes(instance->access.certData, instance->access.certData + instance->access.certLen), kCert);
  EXPECT_TRUE(eventually([&] { return peer.closed() == 1; }));
  for (const char* secret : {"pw-secret", "t0k"}) EXPECT_EQ(linesContaining(secret), 0) << secret;
}

struct BadUrl {
  const char* name;
  const char* head;   // before the peer's port; empty: the URL is the query's text alone
  const char* rest;
  const char* logLine;
};

class BadStartUrl : public AccessExchange, public testing::WithParamInterface<BadUrl> {};

TEST_P(BadStartUrl, ShowsTheParseErrorAndConnectsNowhere) {
  AccessPeer peer(server());
  const BadUrl& c = GetParam();
  const std::string u = std::string(c.head) + std::to_string(peer.port()) + c.rest;
  ASSERT_EQ(Cloud_Start(u.c_str()), 0u);
  // The parse runs inside the start: its dialog is there when the start returns.
  EXPECT_TRUE(session.saw(failure(0x701005, 0x03080100, "One")));
  EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
  EXPECT_EQ(linesContaining(c.logLine), 1);
  EXPECT_EQ(linesContaining("Parse Cloud Info Error,errocde=0x00701005!"), 1);
  EXPECT_EQ(peer.accepted(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadStartUrl,
    testing::Values(BadUrl{"no_user_id", "NimboCloud://127.0.0.1:", "?Game=1&XUser=2", "No Find UserID"},
                    BadUrl{"no_query", "NimboCloud://127.0.0.1:", "", "No Find UserID"},
                    BadUrl{"host_name", "NimboCloud://localhost:", "?UserID=u", "Server addr error, addr = localhost:"},
                    BadUrl{"no_port", "NimboCloud://127.0.0.1?x=", "&UserID=u", "Server addr error"},
                    BadUrl{"five_parts", "NimboCloud://127.0.0.1.1:", "?UserID=u", "Server addr error"},
                    BadUrl{"octet_too_big", "NimboCloud://127.0.0.256:", "?UserID=u", "Server addr error"},
                    BadUrl{"without_scheme", "127.0.0.1:", "?UserID=u", "Server addr error"},
                    BadUrl{"user_id_too_long", "NimboCloud://127.0.0.1:",
                           "?UserID=uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu"
                           "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu",
                           "UserID is too long"}),
    [](const testing::TestParamInfo<BadUrl>& info) { return std::string(info.param.name); });

TEST_F(AccessExchange, ASilentServerGivesTheReceiveTimeOutAfterTheConfiguredRounds) {
  AccessPeer peer(silent());
  ASSERT_EQ(Cloud_DebugSet("receivetimeout:1000;"), 0);
  ASSERT_EQ(Cloud_Start(url(peer, "UserID=u").c_str()), 0u);
  ASSERT_TRUE(eventuallyShown(failure(0x701224, 0x03080100, "One")));
  EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
  EXPECT_EQ(linesContaining("TerminalGetCert()-->Error! Socket select error"), 1);
  // The connect waits a third of the time-out; then five read waits of 200 ms.
  auto waits = probe::selectTimeouts();
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 333u), 1);
  EXPECT_EQ(std::count(waits.begin(), waits.end(), 200u), 5);
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_TRUE(eventually([&] { return peer.closed() == 1; }));
}

TEST_F(AccessExchange, StopDuringTheWaitEndsTheExchangeWithoutAnErrorDialog) {
  AccessPeer peer(silent());
  // Far beyond the test's patience: only the stop can end this wait.
  ASSERT_EQ(Cloud_DebugSet("receivetimeout:600000;"), 0);
  ASSERT_EQ(Cloud_Start(url(peer, "UserID=u").c_str()), 0u);
  ASSERT_TRUE(eventually([&] { return peer.requests().size() == 1; }));
  EXPECT_EQ(Cloud_Stop(), 0);
  EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_IDLE);
  ASSERT_TRUE(eventually([&] { return peer.closed() == 1; }));
  EXPECT_TRUE(eventually([&] { return linesContaining("Stop GetCert by Stop NetTest!") == 1; }));
  EXPECT_FALSE(session.sawContent(hex8(0x701224)));
  EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_IDLE);

  // The instance starts again after the stop.
  AccessPeer next(server());
  ASSERT_EQ(Cloud_Start(url(next, "UserID=u").c_str()), 0u);
  EXPECT_TRUE(eventually([&] { return next.requests().size() == 2; }));
}

TEST_F(AccessExchange, AStopBeforeTheWorkRunsReleasesTheStart) {
  // The start queues its work; a stop right after may drop it before it runs. Either
  // way nothing stays taken: many rounds do not use up the instance's pool.
  AccessPeer peer(silent());
  for (int i = 0; i < 80; ++i) {
    ASSERT_EQ(Cloud_Start(url(peer, "UserID=u").c_str()), 0u) << i;
    ASSERT_EQ(Cloud_Stop(), 0) << i;
  }
  ASSERT_EQ(Cloud_Start(url(peer, "UserID=u").c_str()), 0u);
  EXPECT_TRUE(eventually([&] { return !peer.requests().empty() && peer.accepted() >= 1; }));
  EXPECT_FALSE(session.sawContent(hex8(0x701001)));
}

struct ReplyCase {
  const char* name;
  bool password;
  uint16_t msgId;  // the request answered otherwise
  std::function<Bytes()> answer;
  uint32_t code;
  uint32_t style;
  const char* ext;
  const char* logLine;
};

class ReplyErrors : public AccessExchange, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyErrors, EachGivesItsDialog) {
  const ReplyCase& c = GetParam();
  AccessPeer peer(server(c.msgId, c.answer));
  ASSERT_EQ(Cloud_Start(url(peer, c.password ? "UserID=u&Password=p" : "UserID=u").c_str()), 0u);
  ASSERT_TRUE(eventuallyShown(failure(c.code, c.style, c.ext))) << hex8(c.code);
  EXPECT_EQ(Cloud_GetStatus(instance), CLOUD_STATUS_FAILED);
  EXPECT_EQ(linesContaining(c.logLine), 1) << c.logLine;
  EXPECT_EQ(peer.requests().back().msgId, c.msgId);
  EXPECT_TRUE(eventually([&] { return peer.closed() == 1; }));
}

Bytes wrongProtocol() {
  Bytes frame = certAnswer();
  frame[0] = 0x34;
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplyErrors,
    testing::Values(
        ReplyCase{"challenge_return_code", true, 1, [] { return response(0x8001, 0x33170001, 0x03080100, {}); },
                  0x33170001, 0x03080100, "One", "Terminal challenge failed!"},
        ReplyCase{"cert_return_code_two_buttons", false, 2,
                  [] { return response(0x8002, 0x33170002, 0x01040302, {}); }, 0x33170002, 0x01040302, "Two",
                  "Terminal GetCert failed!"},
        ReplyCase{"access_return_code_no_button", false, 3,
                  [] { return response(0x8003, 0x33170003, 0x01070000, {}); }, 0x33170003, 0x01070000, "Zero",
                  "Terminal access failed!"},
        ReplyCase{"cert_answers_another_message", false, 2, [] { return response(0x8003, 0, 0, {}); }, 0x701202,
                  0x03080100, "One", "Parse GetCert response message error"},
        ReplyCase{"cert_other_protocol", false, 2, wrongProtocol, 0x701201, 0x03080100, "One",
                  "protocol version error"},
        ReplyCase{"cert_descriptor_past_the_body", false, 2,
                  [] { return response(0x8002, 0, 0, cat({{0x32}, u16(200), text("short")})); }, 0x701202,
                  0x03080100, "One", "Descriptor runs past the message"},
        ReplyCase{"challenge_code_too_long", true, 1,
                  [] { return response(0x8001, 0, 0, desc(0x31, Bytes(17, 1))); }, 0x701102, 0x03080100, "One",
                  "ChallengeCode too long"},
        ReplyCase{"access_without_edge_list", false, 3, [] { return response(0x8003, 0, 0, session()); },
                  0x701303, 0x03080100, "One", "Lack EdgeInfo!"},
        ReplyCase{"access_edge_count_zero", false, 3,
                  [] { return response(0x8003, 0, 0, cat({edgeList(0, {}), session()})); }, 0x701302, 0x03080100,
                  "One", "Edge NetTest Num Error 0"},
        ReplyCase{"access_edge_count_past_its_descriptor", false, 3,
                  [] { return response(0x8003, 0, 0, cat({edgeList(1000, edge(9)), session()})); }, 0x701302,
                  0x03080100, "One", "Edge Num 1000 exceeds len"},
        ReplyCase{"access_edge_cut_short", false, 3,
                  // Room for two edges by the smallest size, but the second names an area
                  // longer than what is left.
                  [] { return response(0x8003, 0, 0, cat({edgeList(2, cat({edge(9), {200}, text("abcd")})), session()})); },
                  0x701302, 0x03080100, "One", "Edge list is cut short"},
        ReplyCase{"access_test_server_count_past_its_descriptor", false, 3,
                  [] {
                    return response(0x8003, 0, 0,
                                    cat({desc(0x33, cat({u16(5), {1, 1}, u32(0x7F000001), u16(9)})),
                                         edgeList(1, edge(9)), session()}));
                  },
                  0x701302, 0x03080100, "One", "Center NetTest Num 5 exceeds len"},
        ReplyCase{"access_session_cut_short", false, 3,
                  [] { return response(0x8003, 0, 0, cat({edgeList(1, edge(9)), desc(0x37, kSessionId)})); },
                  0x701302, 0x03080100, "One", "Parse access response message error"},
        ReplyCase{"access_cable_tuning_without_a_demultiplexer", false, 3,
                  [] { return response(0x8003, 0, 0, cat({desc(0x34, {0}), edgeList(1, edge(9)), session()})); },
                  0x701304, 0x03080100, "One", "GetServiceGroupIDByPat failed!"},
        // A repeated tag is read once per occurrence; the later list replaces the earlier.
        ReplyCase{"access_repeated_edge_list", false, 3,
                  [] {
                    return response(0x8003, 0, 0,
                                    cat({edgeList(1, edge(9)), edgeList(1, edge(10)), session(), session()}));
                  },
                  0x7014FF, 0x03080100, "One", "edge choice and edge login are not built yet"},
        ReplyCase{"access_with_test_servers", false, 3,
                  [] {
                    return response(0x8003, 0, 0,
                                    cat({desc(0x33, cat({u16(1), {1, 1}, u32(0x7F000001), u16(9)})),
                                         edgeList(1, edge(9)), session()}));
                  },
                  0x7014FF, 0x03080100, "One", "Network test is not built yet"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

}  // namespace
