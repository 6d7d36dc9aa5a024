/*
 * Tests how the start URL for the player is built. UrlEncode escapes a fixed set of characters,
 * and PrepareStartParams adjusts the host's parameters from the adapter, the decode mode and the
 * screen size. BuildStartUrl joins the fixed head, the encoded parameters and an edge pair chosen
 * through an EdgeSelector. AutoChangeEdge retries on the next untried edge, and MaskStartUrl hides
 * secret values for the log. An EdgeList fake stands in for the edge service. StartUrlState
 * carries the URL, the chosen edge, the tried edges and the kept parameters from the first build
 * to every switch.
 */
#include "start_url.h"
#include "url_encode.h"

#include <gtest/gtest.h>

#include <utility>

using namespace nimbo::sdk;

namespace {

// Address, user and tenant, in the order they appear in kHead; the tenant is written twice, as
// TenantID and StartTenantID.
const StartUrlProcessValues kProcess{"10.0.0.5:8080", "user1", "t1"};
const std::string kHead =
    "NimboCloud://10.0.0.5:8080?UserID=user1&StartAppID=app9&TenantID=t1&StartTenantID=t1&supporttermcmd=true";

// The ping-sorted edge list as the edge service would pick from it.
struct EdgeList {
    // Edges in the order of preference; calls counts how often the selector was asked.
    std::vector<TriedEdge> edges;
    int calls = 0;
    EdgeSelector selector() {
        // Returns the zone and sets id for the first edge whose zone and id pair is not in skip;
        // an empty string means none is left, and id is then untouched.
        return [this](const std::vector<TriedEdge>& skip, int& id) -> std::string {
            ++calls;
            for (const auto& e : edges) {
                bool used = false;
                for (const auto& s : skip)
                    used = used || (s.zoneCode == e.zoneCode && s.edgeId == e.edgeId);
                if (!used) {
                    id = e.edgeId;
                    return e.zoneCode;
                }
            }
            return "";
        };
    }
};

std::vector<PlayURLParam> params(std::initializer_list<std::pair<const char*, const char*>> kv) {
    std::vector<PlayURLParam> v;
    for (auto& [k, val] : kv)
        v.push_back(makePlayUrlParam(k, val));
    return v;
}

// Keys of the query in order, as the library's parser splits them.
std::vector<std::string> queryKeys(const std::string& url) {
    // Without a '?' find returns npos and npos + 1 wraps to 0, so the whole text is taken as the
    // query.
    std::vector<std::string> keys;
    size_t q = url.find('?');
    std::string query = url.substr(q + 1);
    size_t pos = 0;
    // Looping while pos <= size means a trailing '&' yields a final empty key; e.g. "a=1&b" gives
    // {"a", "b"}.
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos)
            end = query.size();
        std::string item = query.substr(pos, end - pos);
        keys.push_back(item.substr(0, item.find('=')));
        pos = end + 1;
    }
    return keys;
}

} // namespace

// Exactly these nineteen characters are escaped, each as '%' and two lowercase hex digits, e.g.
// '+' becomes %2b.
TEST(UrlEncode, EscapesExactlyTheParsersCharacters) {
    EXPECT_EQ(UrlEncode(" \"#%&()+,/:;<=>?@\\|"), "%20%22%23%25%26%28%29%2b%2c%2f%3a%3b%3c%3d%3e%3f%40%5c%7c");
    // Letters, digits, the other punctuation and bytes above 127 pass unchanged.
    EXPECT_EQ(UrlEncode("aZ09-_.~!*'[]{}$^`\t"), "aZ09-_.~!*'[]{}$^`\t");
    EXPECT_EQ(UrlEncode("分辨率"), "分辨率");
    EXPECT_EQ(UrlEncode(""), "");
}

// Text passes through unchanged up to the first NUL, so the five-byte view "ab\0cd" yields "ab".
TEST(AnsiToUtf8, TextUpToItsTerminator) {
    EXPECT_EQ(AnsiToUtf8("中文 ime"), "中文 ime");
    EXPECT_EQ(AnsiToUtf8(std::string_view("ab\0cd", 5)), "ab");
}

struct StartCase {
    const char* name;
    // The start inputs, made into StartParamInputs in the test: a table row holding
    // its string draws gcc 12's maybe-uninitialized warning at the table's set-up.
    const char* adapter;
    bool softwareDecode;
    int screenWidth, screenHeight;
    std::vector<std::pair<const char*, const char*>> host;
    std::string expectedTail;            // after the fixed head, before any edge pair
    std::vector<std::string> hostValues; // the host's array afterwards
    // Counts only the exact software-decode line at info level.
    int infoLogs;                        // "CPU软解 1280x720" lines
};

class StartUrlTable : public ::testing::TestWithParam<StartCase> {};

// PrepareStartParams rewrites the host's array in place, which hostValues checks, and returns the
// list that BuildStartUrl consumes. The test expects the list to be empty afterwards. It also adds
// termResolution from the screen size, so every expected tail ends with it, since no edge is
// available.
TEST_P(StartUrlTable, BuildsTheFirstUrl) {
    const StartCase& c = GetParam();
    std::vector<PlayURLParam> host;
    for (auto& [k, v] : c.host)
        host.push_back(makePlayUrlParam(k, v));
    int infoLogs = 0;
    LogSink log = [&](int level, const std::string& text) {
        if (level == kInfo && text == "CPU软解 1280x720")
            ++infoLogs;
    };
    const StartParamInputs inputs{c.adapter, c.softwareDecode, c.screenWidth, c.screenHeight};
    auto list = PrepareStartParams(host.data(), static_cast<int>(host.size()), inputs, log);
    StartUrlState state;
    EdgeList none;
    BuildStartUrl(state, kProcess, "app9", list, none.selector());

    EXPECT_EQ(state.startUrl, kHead + c.expectedTail);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(host.size(), c.hostValues.size());
    for (size_t i = 0; i < host.size(); ++i)
        EXPECT_EQ(fieldText(host[i].value), c.hostValues[i]) << i;
    EXPECT_EQ(infoLogs, c.infoLogs);
}

// 4K is lowered to 1920x1080 unless the adapter is on the list that keeps it, and only the key
// Resolution is rewritten, not Other. Under software decode each Resolution becomes 1280x720 while
// the lowercase entry keeps 640x480, and that case expects two info lines. Values are URL-encoded.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUrlTable,
    ::testing::Values(StartCase{"FourKLoweredOutsideTheUhdList",
                                "NVIDIA GeForce GTX 1060",
                                false,
                                1920,
                                1080,
                                {{"Resolution", "3840x2160"}},
                                "&Resolution=1920x1080&termResolution=1920x1080",
                                {"1920x1080"},
                                0},
                      StartCase{"FourKKeptOnAListedAdapter",
                                "AMD Radeon HD 5450",
                                false,
                                3840,
                                2160,
                                {{"Resolution", "3840x2160"}},
                                "&Resolution=3840x2160&termResolution=3840x2160",
                                {"3840x2160"},
                                0},
                      StartCase{"FourKLoweredWithoutAnyAdapter",
                                "",
                                false,
                                800,
                                600,
                                {{"Resolution", "3840x2160"}, {"Other", "3840x2160"}},
                                "&Resolution=1920x1080&Other=3840x2160&termResolution=800x600",
                                {"1920x1080", "3840x2160"},
                                0},
                      StartCase{"SoftwareDecodingForcesEveryResolution",
                                "AMD Radeon HD 5450",
                                true,
                                1280,
                                1024,
                                {{"Resolution", "2560x1440"}, {"Resolution", "3840x2160"}, {"resolution", "640x480"}},
                                "&Resolution=1280x720&Resolution=1280x720&resolution=640x480&termResolution=1280x1024",
                                {"1280x720", "1280x720", "640x480"},
                                2},
                      StartCase{"ValuesAreEncoded",
                                "",
                                false,
                                1,
                                2,
                                {{"Note", "a b&c#d%e+f"}, {"ExitBack", "http://h/p?x=1"}},
                                "&Note=a%20b%26c%23d%25e%2bf&ExitBack=http%3a%2f%2fh%2fp%3fx%3d1&termResolution=1x2",
                                {"a b&c#d%e+f", "http://h/p?x=1"},
                                0},
                      StartCase{"NoParameters", "", false, 0, 0, {}, "&termResolution=0x0", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The first untried edge, zoneA 7, is chosen: its pair goes after the parameters and the edge is
// remembered in edgeId, zoneCode and triedEdges.
TEST(StartUrl, ChoosesTheFirstEdgeAndRemembersIt) {
    EdgeList edges{{{"zoneA", 7}, {"zoneB", 3}}};
    auto list = params({{"Resolution", "1280x720"}});
    StartUrlState s;
    BuildStartUrl(s, kProcess, "app9", list, edges.selector());
    EXPECT_EQ(s.startUrl, kHead + "&Resolution=1280x720&NimboZoneCode=zoneA&NimboEdgeCode=7");
    EXPECT_EQ(s.edgeId, 7);
    EXPECT_EQ(s.zoneCode, "zoneA");
    ASSERT_EQ(s.triedEdges.size(), 1u);
    EXPECT_EQ(s.triedEdges[0].zoneCode, "zoneA");
    EXPECT_EQ(s.triedEdges[0].edgeId, 7);
}

// The selector finds nothing, so no pair is added and edgeId keeps -1.
TEST(StartUrl, EmptyEdgeListLeavesTheUrlWithoutEdge) {
    EdgeList edges;
    auto list = params({{"A", "1"}});
    StartUrlState s;
    BuildStartUrl(s, kProcess, "app9", list, edges.selector());
    EXPECT_EQ(s.startUrl, kHead + "&A=1");
    EXPECT_TRUE(s.triedEdges.empty());
    EXPECT_EQ(s.edgeId, -1);
}

// Each key that names the edge itself stops the session from choosing one.
TEST(StartUrl, EdgeKeysSuppressTheEdgeChoice) {
    struct Case {
        const char* key;
        const char* value;
        int edgeId;
        const char* zone;
    } cases[] = {{"StartDstResCode", "rc1", -1, ""},
                 {"NimboEdgeCode", "12", 12, ""},
                 {"NimboEdgeCode", "x", 0, ""},
                 {"NimboZoneCode", "z 9", -1, "z 9"}};
    // NimboEdgeCode is read as a number, so "x" gives 0, and NimboZoneCode is kept as given. In
    // every case the selector is never called and nothing is kept for a later switch.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + std::string("=") + c.value);
        EdgeList edges{{{"zoneA", 7}}};
        auto list = params({{c.key, c.value}});
        StartUrlState s;
        BuildStartUrl(s, kProcess, "app9", list, edges.selector());
        EXPECT_EQ(edges.calls, 0);
        EXPECT_EQ(s.startUrl, kHead + "&" + c.key + "=" + UrlEncode(c.value));
        EXPECT_EQ(s.edgeId, c.edgeId);
        EXPECT_EQ(s.zoneCode, c.zone);
        EXPECT_TRUE(s.triedEdges.empty());
        EXPECT_TRUE(s.savedParams.empty());
    }
}

// The first build keeps Note and Mode for switches but drops PlayToken and StartDstResCode. Each
// AutoChangeEdge rebuilds the URL from the head, the kept parameters and the next untried edge,
// and raises retryCount.
TEST(StartUrl, EdgeSwitchRepeatsOnlyTheKeptParameters) {
    EdgeList edges{{{"zoneA", 7}, {"zoneB", 3}}};
    auto list = params({{"Note", "a b&c"}, {"PlayToken", "tok"}, {"StartDstResCode", "r"}, {"Mode", "2"}});
    StartUrlState s;
    BuildStartUrl(s, kProcess, "app9", list, edges.selector());
    EXPECT_EQ(s.startUrl, kHead + "&Note=a%20b%26c&PlayToken=tok&StartDstResCode=r&Mode=2");

    ASSERT_TRUE(AutoChangeEdge(s, kProcess, edges.selector()));
    // The kept value is encoded as in the first URL, so it still cannot split its pair.
    EXPECT_EQ(s.startUrl, kHead + "&Note=a%20b%26c&Mode=2&NimboZoneCode=zoneA&NimboEdgeCode=7");
    EXPECT_EQ(s.retryCount, 1);

    ASSERT_TRUE(AutoChangeEdge(s, kProcess, edges.selector()));
    EXPECT_EQ(s.startUrl, kHead + "&Note=a%20b%26c&Mode=2&NimboZoneCode=zoneB&NimboEdgeCode=3");
    EXPECT_EQ(s.retryCount, 2);
    ASSERT_EQ(s.triedEdges.size(), 2u);

    // Nothing left to try: no new attempt, no edge pair.
    EXPECT_FALSE(AutoChangeEdge(s, kProcess, edges.selector()));
    // A failed switch still rewrites the URL without an edge pair and leaves retryCount unchanged.
    EXPECT_EQ(s.startUrl, kHead + "&Note=a%20b%26c&Mode=2");
    EXPECT_EQ(s.retryCount, 2);
}

// Every caller-supplied text is encoded so it stays inside its own key or value: process values,
// the app id, parameter keys and the edge's zone. The result has exactly one '?' and only the
// expected keys in order.
TEST(StartUrl, NoHostTextCanAddOrOverrideAKey) {
    StartUrlProcessValues process{"10.0.0.5:8080?Password=p&x", "u&Password=p", "t=1&ClientType=phone"};
    auto list = params({{"Note", "1&Password=2"}, {"Password=3&Note", "v"}});
    StartUrlState s;
    EdgeList edges{{{"z&UserID=evil", 1}}};
    BuildStartUrl(s, process, "app&PortalType=dportal", list, edges.selector());
    EXPECT_EQ(std::count(s.startUrl.begin(), s.startUrl.end(), '?'), 1) << s.startUrl;
    EXPECT_EQ(queryKeys(s.startUrl),
              (std::vector<std::string>{"UserID", "StartAppID", "TenantID", "StartTenantID", "supporttermcmd", "Note",
                                        "Password%3d3%26Note", "NimboZoneCode", "NimboEdgeCode"}));
    EXPECT_NE(s.startUrl.find("UserID=u%26Password%3dp&"), std::string::npos);
}

TEST(StartUrl, MaskedForTheLog) {
    struct Case {
        std::string url, masked;
    } cases[] = {
        {"NimboCloud://1.2.3.4:5?UserID=u&Password=secret&PlayToken=t&X=1",
         "NimboCloud://1.2.3.4:5?UserID=u&Password=***&PlayToken=***&X=1"},
        {"NimboCloud://1.2.3.4:5?UserToken=abc", "NimboCloud://1.2.3.4:5?UserToken=***"},
        // A key that ends in a secret's name is masked too; one that only begins with it is not.
        {"NimboCloud://1.2.3.4:5?MyPassword=v&Password=&Keyboard=w&XUserToken=z&PinCode=p",
         "NimboCloud://1.2.3.4:5?MyPassword=***&Password=***&Keyboard=w&XUserToken=***&PinCode=p"},
        // PINs, credentials and any name holding "token".
        {"NimboCloud://1.2.3.4:5?Pin=S18core&UserPin=1&DeviceCredential=c&TokenValue=t&Game=g",
         "NimboCloud://1.2.3.4:5?Pin=***&UserPin=***&DeviceCredential=***&TokenValue=***&Game=g"},
        // A back URL the host escaped, escaped again in the start URL.
        {"NimboCloud://1.2.3.4:5?MenuBack=http%253A%252F%252Fh%253FAccessToken%253DS15core%2526y%253D2&X=1",
         "NimboCloud://1.2.3.4:5?MenuBack=http%253A%252F%252Fh%253FAccessToken%253D***%2526y%253D2&X=1"},
        {"NimboCloud://1.2.3.4:5?UserID=u", "NimboCloud://1.2.3.4:5?UserID=u"},
        {"no query", "no query"},
        // Every token, password, certificate and key, whatever the letter case.
        {"NimboCloud://1.2.3.4:5?AccessToken=a%26b&token=t&Passwd=p&ClientCert=c&AppKey=k&Game=g",
         "NimboCloud://1.2.3.4:5?AccessToken=***&token=***&Passwd=***&ClientCert=***&AppKey=***&Game=g"},
    };
    // Each secret value becomes *** up to the next '&'; inside a doubly escaped back URL it is cut
    // off at that URL's escaped '&'.
    for (const auto& c : cases)
        EXPECT_EQ(MaskStartUrl(c.url), c.masked);
}

// With no terminator, fieldText reads the whole field, 128 bytes for a key and 4096 for a value.
// setFieldText keeps one byte less than the field, 127 for a key, leaving room for the terminator.
TEST(PlayUrlParam, HostTextsAreReadWithinTheirFields) {
    PlayURLParam p;
    std::memset(&p, 'k', sizeof p); // no terminator anywhere
    EXPECT_EQ(fieldText(p.key).size(), 128u);
    EXPECT_EQ(fieldText(p.value).size(), 4096u);
    setFieldText(p.key, std::string(500, 'z'));
    EXPECT_EQ(fieldText(p.key), std::string(127, 'z'));
}
