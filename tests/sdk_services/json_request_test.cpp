/*
 * Tests the JSON codec and the HTTP client that posts JSON to the web services. Codec tests check
 * WriteStyledJson's layout and escaping, that ParseJsonObject accepts only whole objects and nulls
 * its output otherwise, and that the typed member readers treat a member of the wrong kind as
 * absent. Request tests start a Python fake server for each test and send through
 * CPing::ExecuteRequest or PostJson. They then read back the server's one-line JSON record of the
 * request through nextRequest and compare its method, path, body and headers. The HTTPS fixture
 * makes a CA and two leaf certificates with openssl once per suite, and every test in it fails at
 * once if that step failed.
 */
#include "json_codec.h"
#include "json_request.h"

#include "support/fake_peer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace nimbo::sdk;
using testsupport::FakePeer;

namespace {

// The exact User-Agent the client must send, compared byte for byte in the POST test, so a change
// on either side has to be made on both.
const char* const kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727)";

// Collects every (level, text) pair the code under test logs, so a test can ask whether one exact
// line was written at one level.
struct LogLines {
    std::vector<std::pair<int, std::string>> lines;
    // The lambda captures this, so the LogLines must outlive every CPing holding the sink; the
    // tests keep both on the same stack frame.
    LogSink sink() {
        return [this](int level, const std::string& text) { lines.emplace_back(level, text); };
    }
    bool has(int level, const std::string& text) const {
        for (const auto& l : lines)
            if (l.first == level && l.second == text)
                return true;
        return false;
    }
};

// Runs the fake server script under python3 with HTTP_JSON_SERVER as its first argument; extra
// arguments such as --cert and --key follow it.
std::unique_ptr<FakePeer> startServer(std::vector<std::string> args = {}) {
    args.insert(args.begin(), HTTP_JSON_SERVER);
    return std::make_unique<FakePeer>("/usr/bin/python3", args);
}

// What the server saw of one request.
struct Seen {
    std::string method, path, body;
    // The length the server counted, which lets the large-body test check that the whole body
    // arrived without going through body.
    size_t bodyBytes = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // Header names are compared case-insensitively, as in HTTP; a count above 1 reveals a
    // duplicated header.
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& h : headers)
            n += strcasecmp(h.first.c_str(), name.c_str()) == 0;
        return n;
    }
    // Returns the first match, or an empty string when the header is absent, so an absent header
    // and an empty one look the same here.
    std::string header(const std::string& name) const {
        for (const auto& h : headers)
            if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
                return h.second;
        return "";
    }
};

// Waits up to waitMs for one line from the server and returns nullopt on timeout or when the line
// is not a JSON object; headers arrive as [name, value] pairs and keep their order.
std::optional<Seen> nextRequest(FakePeer& server, int waitMs = 3000) {
    auto line = server.readLine(std::chrono::milliseconds(waitMs));
    if (!line)
        return std::nullopt;
    Json::Value v;
    if (!ParseJsonObject(*line, v))
        return std::nullopt;
    Seen s;
    s.method = v["method"].asString();
    s.path = v["path"].asString();
    s.body = v["body"].asString();
    s.bodyBytes = v["bodyBytes"].asUInt64();
    for (const auto& h : v["headers"])
        s.headers.emplace_back(h[0].asString(), h[1].asString());
    return s;
}

std::string url(const FakePeer& server, const std::string& path, const char* scheme = "http") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + path;
}

class JsonRequest : public ::testing::Test {
protected:
    void SetUp() override {
        // Requests to 127.0.0.1 must not wander off through a proxy of the environment.
        for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(v);
    }
};

} // namespace

// Members come out sorted by byte value, so B (inserted last) comes before a, with a three-space
// indent, a short array on one line and a trailing newline.
TEST(JsonCodec, StyledWriterLayout) {
    Json::Value v;
    v["b"] = 1;
    v["a"] = "x y";
    v["list"].append(1);
    v["list"].append(2);
    v["B"] = true;
    EXPECT_EQ(WriteStyledJson(v),
              "{\n   \"B\" : true,\n   \"a\" : \"x y\",\n   \"b\" : 1,\n   \"list\" : [ 1, 2 ]\n}\n");
}

// Characters beyond ASCII are written as UTF-8 characters; the escapes of ASCII
// (quote, backslash, control characters) stay, and a text that merely looks like an
// escape is not taken for one. Each result reads back as the value written.
TEST(JsonCodec, StyledWriterWritesCharactersNotEscapes) {
    struct Case {
        std::string value, written;
    } cases[] = {
        {"SDK初始化完毕", "\"SDK初始化完毕\""},
        {"云游戏开小差，请稍后重试", "\"云游戏开小差，请稍后重试\""},
        {"é and 😀", "\"é and 😀\""},
        {"q\"b\\u4e2d\x01", "\"q\\\"b\\\\u4e2d\\u0001\""},
        {"plain", "\"plain\""},
    };
    for (const Case& c : cases) {
        Json::Value v(Json::objectValue);
        v["d"] = c.value;
        const std::string text = WriteStyledJson(v);
        // Every case is wrapped in the same one-member object, so only the value's text changes
        // between the expected outputs.
        EXPECT_EQ(text, "{\n   \"d\" : " + c.written + "\n}\n") << c.value;
        Json::Value back;
        ASSERT_TRUE(ParseJsonObject(text, back)) << text;
        EXPECT_EQ(back["d"].asString(), c.value);
    }
}

// Only a complete JSON object with nothing but whitespace around it is a reply; scalars, arrays,
// truncated or trailing text, HTML and 5000-deep nesting are refused.
TEST(JsonCodec, OnlyWholeObjectsAreReplies) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {"{\"ResultCode\":0}", true},
        {" {\"a\":{\"b\":[1]}}\n", true},
        {"{}", true},
        {"", false},
        {"null", false},
        {"0", false},
        {"\"text\"", false},
        {"[1,2]", false},
        {"{\"a\":1", false},
        {"{\"a\":1} x", false},
        {"<html></html>", false},
        {std::string(5000, '[') + std::string(5000, ']'), false},
    };
    for (const auto& c : cases) {
        // Starting from 123 shows that a refused text resets the output to null rather than
        // leaving the old value in place.
        Json::Value v(123);
        EXPECT_EQ(ParseJsonObject(c.text, v), c.ok) << c.text.substr(0, 40);
        if (!c.ok) {
            EXPECT_TRUE(v.isNull());
        }
    }
}

// IsSuccessReply with no member name must reject the text "0" under ResultCode, while an integer 0
// under Code passes; 1.5 and 1e30 are not Int64 values, so IntMember reports them as absent.
TEST(JsonCodec, MembersOfTheWrongKindAreAbsent) {
    Json::Value v;
    ASSERT_TRUE(ParseJsonObject(R"({"ResultCode":"0","Code":0,"n":1.5,"s":"t","b":true,"big":1e30})", v));
    EXPECT_FALSE(IntMember(v, "ResultCode"));
    EXPECT_FALSE(IsSuccessReply(v));
    EXPECT_TRUE(IsSuccessReply(v, "Code"));
    EXPECT_FALSE(IntMember(v, "n"));
    EXPECT_FALSE(IntMember(v, "big"));
    EXPECT_FALSE(IntMember(v, "missing"));
    EXPECT_EQ(StringMember(v, "s"), "t");
    EXPECT_FALSE(StringMember(v, "b"));
    EXPECT_EQ(BoolMember(v, "b"), true);
    EXPECT_FALSE(IntMember(Json::Value(5), "x")); // not an object at all
}

TEST_F(JsonRequest, PostCarriesTheJsonHeadersAndBody) {
    auto server = startServer();
    Json::Value request;
    request["TenantID"] = "t1";
    request["Note"] = "中文 & \"quotes\"";
    std::string body = WriteStyledJson(request);
    LogLines log;
    CPing http({}, log.sink());
    // Starts as "stale" to show that the server's answer replaces it.
    std::string reply = "stale";
    // A default-constructed settings object and the log sink; kRequestDone means a reply came
    // back.
    ASSERT_EQ(http.ExecuteRequest(url(*server, "/echo"), body, reply), kRequestDone);

    auto seen = nextRequest(*server);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->path, "/echo");
    EXPECT_EQ(seen->body, body);
    // The client sets these header values itself and sends each of them exactly once.
    EXPECT_EQ(seen->header("Content-Type"), "application/json");
    EXPECT_EQ(seen->header("Accept-Language"), "zh-cn");
    EXPECT_EQ(seen->header("Accept"), "*,*/*");
    EXPECT_EQ(seen->header("User-Agent"), kUserAgent);
    EXPECT_EQ(seen->header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(seen->count("Content-Type"), 1);
    // No Expect header, so the body goes out without waiting for a 100 Continue.
    EXPECT_EQ(seen->count("Expect"), 0);

    Json::Value parsed;
    ASSERT_TRUE(ParseJsonObject(reply, parsed));
    EXPECT_TRUE(IsSuccessReply(parsed));
    // The /echo route answers with a success result code and puts the body it received under
    // received.
    EXPECT_EQ(parsed["received"].asString(), body);
    EXPECT_TRUE(log.has(kTrace, "CPing::ExecuteRequest enter"));
    EXPECT_TRUE(log.has(kTrace, "CPing::ExecuteRequest leave"));
}

TEST_F(JsonRequest, LargeBodyGoesWithoutWaitingForContinue) {
    auto server = startServer();
    Json::Value request;
    // 2 << 20 is 2 MiB, twice the size at which the existing comment says libcurl would ask for a
    // continue.
    request["Blob"] = std::string(2 << 20, 'x'); // libcurl asks for "100 Continue" above 1 MiB
    std::string body = WriteStyledJson(request);
    std::string reply;
    ASSERT_EQ(CPing().ExecuteRequest(url(*server, "/echo"), body, reply), kRequestDone);
    Json::Value parsed;
    ASSERT_TRUE(ParseJsonObject(reply, parsed));
    EXPECT_EQ(parsed["received"].asString(), body);
    auto seen = nextRequest(*server);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->count("Expect"), 0);
    // The server counted all 2 MiB, so no interim response was needed before the body went out.
    EXPECT_EQ(seen->bodyBytes, body.size());
}

// A 500 status is still kRequestDone: ExecuteRequest returns the body of the error page and leaves
// judging it to the caller, and PostJson turns it into BadReply.
TEST_F(JsonRequest, ErrorPageIsTheReply) {
    auto server = startServer();
    std::string reply;
    EXPECT_EQ(CPing().ExecuteRequest(url(*server, "/status500"), "{}", reply), kRequestDone);
    EXPECT_EQ(reply, "服务器错误");
}

// /huge sends more than the client accepts; the call fails and reply is emptied rather than left
// stale or partly filled.
TEST_F(JsonRequest, OversizedReplyFails) {
    auto server = startServer();
    std::string reply = "stale";
    EXPECT_EQ(CPing().ExecuteRequest(url(*server, "/huge"), "{}", reply), kRequestFailed);
    EXPECT_EQ(reply, "");
}

// A 300 ms receive timeout against the /hang route gives kRequestTimedOut, which is distinct from
// kRequestFailed, and logs the error line checked below.
TEST_F(JsonRequest, SilentServerTimesOut) {
    auto server = startServer();
    LogLines log;
    HttpRequestSettings s;
    s.receiveTimeoutMs = 300;
    std::string reply = "stale";
    EXPECT_EQ(CPing(s, log.sink()).ExecuteRequest(url(*server, "/hang"), "{}", reply), kRequestTimedOut);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(log.has(kError, "dwErrorCode error ERROR_INTERNET_TIMEOUT"));
}

// Other schemes, an empty URL and one without a scheme are refused before any connection is made;
// each logs a service-type error.
TEST_F(JsonRequest, OnlyHttpUrlsAreRequested) {
    auto server = startServer();
    std::string port = std::to_string(server->port());
    for (std::string u : {"ftp://127.0.0.1:" + port + "/echo", std::string("file:///etc/hostname"), std::string(""),
                          "127.0.0.1:" + port + "/echo"}) {
        LogLines log;
        std::string reply = "stale";
        EXPECT_EQ(CPing({}, log.sink()).ExecuteRequest(u, "{}", reply), kRequestFailed) << u;
        EXPECT_EQ(reply, "");
        EXPECT_TRUE(log.has(kError, "dwServiceType error")) << u;
    }
    EXPECT_FALSE(server->readLine(std::chrono::milliseconds(200))); // nothing reached the server
}

TEST_F(JsonRequest, RefusedConnectionFails) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    // bind with port 0 lets the kernel pick a free port, and getsockname reads that choice back
    // into a.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd); // nobody listens on this port now
    std::string reply;
    EXPECT_EQ(CPing().ExecuteRequest("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", "{}", reply),
              kRequestFailed);
}

// A reply that is not a whole object, including the 500 error page, becomes BadReply with the
// output reset to null (it starts as 7 to show this). Any well-formed object is Ok whatever its
// code, and a refused URL is RequestFailed.
TEST_F(JsonRequest, WrongShapedRepliesAreErrors) {
    auto server = startServer();
    CPing http;
    Json::Value request;
    request["x"] = 1;
    for (const char* path : {"/text", "/array", "/deep", "/trailing", "/status500"}) {
        Json::Value reply(7);
        EXPECT_EQ(PostJson(http, url(*server, path), request, reply), JsonPostStatus::BadReply) << path;
        EXPECT_TRUE(reply.isNull());
    }
    Json::Value reply;
    ASSERT_EQ(PostJson(http, url(*server, "/stringcode"), request, reply), JsonPostStatus::Ok);
    EXPECT_FALSE(IsSuccessReply(reply)); // "0" as text is not a result code
    ASSERT_EQ(PostJson(http, url(*server, "/echo"), request, reply), JsonPostStatus::Ok);
    EXPECT_TRUE(IsSuccessReply(reply));
    // The body the server received equals WriteStyledJson(request), so PostJson sends the styled
    // text.
    EXPECT_EQ(reply["received"].asString(), WriteStyledJson(request));
    EXPECT_EQ(PostJson(http, "ftp://127.0.0.1/", request, reply), JsonPostStatus::RequestFailed);
}

// HTTPS against certificates made for this test run by a CA of its own.
class JsonRequestHttps : public JsonRequest {
protected:
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        std::string d = dir_->path().string();
        std::string script =
            "set -e; cd '" + d +
            "'\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
            " -days 2 -subj '/CN=Nimbo Test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign\n"
            "leaf() {\n"
            "  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.csr"
            " -subj \"/CN=$2\"\n"
            "  printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\nsubjectAltName=%s\\n' \"$3\" > "
            "$1.ext\n"
            "  openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out $1.pem"
            " -extfile $1.ext\n"
            "}\n"
            "leaf good 127.0.0.1 IP:127.0.0.1,DNS:localhost\n"
            "leaf othername other.example DNS:other.example\n";
        std::ofstream(d + "/make.sh") << script;
        ok_ = std::system(("bash '" + d + "/make.sh' >'" + d + "/make.log' 2>&1").c_str()) == 0;
    }
    // Deleting the TempDir takes the keys and certificates with it.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Fails each HTTPS test early when the certificates are missing, instead of letting it fail
    // later with a TLS error that points elsewhere.
    void SetUp() override {
        JsonRequest::SetUp();
        ASSERT_TRUE(ok_) << "openssl could not make the test certificates";
    }
    // Full path of a file the script made, e.g. ca.pem.
    static std::string file(const char* name) { return (dir_->path() / name).string(); }
    // Starts the fake server serving TLS with the named leaf's files, e.g. good.pem and good.key.
    std::unique_ptr<FakePeer> httpsServer(const char* leaf) {
        return startServer({"--cert", file((std::string(leaf) + ".pem").c_str()), "--key",
                            file((std::string(leaf) + ".key").c_str())});
    }

    // Static, so all tests in the suite share one directory and one result from the set-up step.
    static testsupport::TempDir* dir_;
    static bool ok_;
};
testsupport::TempDir* JsonRequestHttps::dir_ = nullptr;
bool JsonRequestHttps::ok_ = false;

// extraCaFile adds the test CA to what the client trusts, so the good leaf verifies and the same
// headers as over plain HTTP arrive.
TEST_F(JsonRequestHttps, AcceptedWithTheConfiguredCa) {
    auto server = httpsServer("good");
    HttpRequestSettings s;
    s.extraCaFile = file("ca.pem");
    Json::Value request, reply;
    request["a"] = "b";
    ASSERT_EQ(PostJson(CPing(s), url(*server, "/echo", "https"), request, reply), JsonPostStatus::Ok);
    EXPECT_TRUE(IsSuccessReply(reply));
    auto seen = nextRequest(*server);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->header("Content-Type"), "application/json");
    EXPECT_EQ(seen->header("Accept-Language"), "zh-cn");
    EXPECT_EQ(seen->count("Expect"), 0);
}

// Without the test CA, verification fails: kRequestFailed, reply emptied, the leave trace line is
// not written and the server records no request.
TEST_F(JsonRequestHttps, RefusedWithoutTheCa) {
    auto server = httpsServer("good");
    LogLines log;
    std::string reply = "stale";
    EXPECT_EQ(CPing({}, log.sink()).ExecuteRequest(url(*server, "/echo", "https"), "{}", reply), kRequestFailed);
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(log.has(kTrace, "CPing::ExecuteRequest leave"));
    EXPECT_FALSE(server->readLine(std::chrono::milliseconds(200))); // no request got through
}

TEST_F(JsonRequestHttps, RefusedForAnotherName) {
    auto server = httpsServer("othername");
    HttpRequestSettings s;
    s.extraCaFile = file("ca.pem");
    std::string reply;
    EXPECT_EQ(CPing(s).ExecuteRequest(url(*server, "/echo", "https"), "{}", reply), kRequestFailed);
    EXPECT_FALSE(server->readLine(std::chrono::milliseconds(200)));
}
