/*
 * Checks the start URL reader, the secret masker and the server address reader against tables of
 * texts. ParseCloudInfo takes a zero-filled CloudInstance and CenterInfo and fills in the user
 * fields, the server address, the flags and the back URLs. It also builds the query that goes to
 * the access server, which always ends in "&CorvaneVersion=1.4.4.9300" in these rows. It returns 0
 * on success, or 1 with an error code written through its last argument. Cloud_MaskUrlSecrets
 * writes a copy of a text with secret values shown as "***", and Center_ParseServerAddress reads
 * an "a.b.c.d:port" text on its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "corvane/access/start_url_parse.h"
#include "corvane/core/url_text.h"

namespace {

// Deleter that pairs with the calloc in zeroed, so the memory is released with free and not with
// delete.
struct Freer {
    void operator()(void* p) const { std::free(p); }
};

// Gives each test an all-zero object, as a C caller would allocate it, so any field the reader
// leaves alone stays zero.
template <class T>
std::unique_ptr<T, Freer> zeroed() {
    return std::unique_ptr<T, Freer>(static_cast<T*>(std::calloc(1, sizeof(T))));
}

// One row: the pairs after "?" and the query the reader must store in info->query.
struct QueryCase {
    const char* name;
    const char* query;
    const char* sent; // the UserInfo text
};

class StartUrlQuery : public testing::TestWithParam<QueryCase> {};

TEST_P(StartUrlQuery, RemovesPasswordServiceGroupAndClientTypeAndAppendsTheVersion) {
    auto instance = zeroed<CloudInstance>();
    auto info = zeroed<CenterInfo>();
    uint32_t code = 0;
    // A fixed host and port go before each row's pairs, so only the pairs differ from row to row.
    const std::string url = std::string("NimboCloud://127.0.0.1:4000?") + GetParam().query;
    // ASSERT ends the row when the text is refused, so a refused text fails before its query is
    // compared.
    ASSERT_EQ(ParseCloudInfo(instance.get(), url.c_str(), info.get(), &code), 0);
    EXPECT_STREQ(info->query, GetParam().sent);
}

// For example, in all_removed_kept_order the Password, ServiceGroupID and ClientType pairs go
// wherever they stand, and A=1, UserID=u and B=2 keep their order before the version pair.
INSTANTIATE_TEST_SUITE_P(
    Table, StartUrlQuery,
    testing::Values(QueryCase{"user_only", "UserID=u", "UserID=u&CorvaneVersion=1.4.4.9300"},
                    QueryCase{"password_between", "UserID=u&Password=p&K=v", "UserID=u&K=v&CorvaneVersion=1.4.4.9300"},
                    // A removed last pair leaves the "&" before it; only the service group takes it along.
                    QueryCase{"password_last", "UserID=u&Password=p", "UserID=u&&CorvaneVersion=1.4.4.9300"},
                    QueryCase{"service_group_last", "UserID=u&ServiceGroupID=7", "UserID=u&CorvaneVersion=1.4.4.9300"},
                    QueryCase{"client_type_first", "ClientType=phone&UserID=u", "UserID=u&CorvaneVersion=1.4.4.9300"},
                    QueryCase{"all_removed_kept_order", "A=1&Password=p&UserID=u&ServiceGroupID=7&ClientType=pc&B=2",
                              "A=1&UserID=u&B=2&CorvaneVersion=1.4.4.9300"},
                    QueryCase{"kept_keys", "UserID=u&UserToken=t&PortalType=x&ExitBack=e&MenuBack=m",
                              "UserID=u&UserToken=t&PortalType=x&ExitBack=e&MenuBack=m&CorvaneVersion=1.4.4.9300"},
                    // Keys are whole names: a longer key that ends in one is another key and stays.
                    QueryCase{"longer_keys_stay", "OldPassword=x&UserID=u&Password=p&XServiceGroupID=1&MyClientType=c",
                              "OldPassword=x&UserID=u&XServiceGroupID=1&MyClientType=c&CorvaneVersion=1.4.4.9300"},
                    QueryCase{"longer_key_last_stays", "UserID=u&Password=p&OldPassword=x",
                              "UserID=u&OldPassword=x&CorvaneVersion=1.4.4.9300"}),
    [](const testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

TEST(StartUrl, FillsTheInstanceAndTheCenterInfo) {
    auto instance = zeroed<CloudInstance>();
    auto info = zeroed<CenterInfo>();
    // Filled first, so the test shows that a text without ExitBack empties the field and does not
    // keep an earlier value.
    std::strcpy(instance->exitBackUrl, "stale");
    uint32_t code = 0;
    // MenuBack carries an escaped URL. The reader stores it unescaped in menuBackUrl, as the
    // expectations below show.
    ASSERT_EQ(ParseCloudInfo(instance.get(),
                             "NimboCloud://10.1.2.3:4567?UserID=abc&Password=pw&ServiceGroupID=77&PortalType=dportal&"
                             "ClientType=phone&MenuBack=http%3A%2F%2F127.0.0.1%2Fmenu%3Fa%3D1&UserToken=tk",
                             info.get(), &code),
              0);
    EXPECT_STREQ(info->userId, "abc");
    EXPECT_STREQ(instance->access.userId, "abc");
    EXPECT_EQ(info->hasPassword, 1u);
    EXPECT_STREQ(info->password, "pw");
    EXPECT_STREQ(info->serviceGroupId, "77");
    EXPECT_STREQ(info->userToken, "tk");
    // In this text, PortalType=dportal and ClientType=phone each set their flag to 1.
    EXPECT_EQ(instance->portalFlag, 1u);
    EXPECT_EQ(instance->clientTypeFlag, 1u);
    EXPECT_STREQ(instance->menuBackUrl, "http://127.0.0.1/menu?a=1");
    EXPECT_STREQ(instance->exitBackUrl, "");
    // Port 4567 is 0x11D7, so the expected bytes show the port stored high byte first, just as the
    // address bytes follow the dotted order.
    const uint8_t address[4] = {10, 1, 2, 3}, port[2] = {0x11, 0xD7};
    EXPECT_EQ(std::memcmp(&info->server.address, address, 4), 0);
    EXPECT_EQ(std::memcmp(&info->server.port, port, 2), 0);
}

// A null password means the row has no Password pair: hasPassword must then be 0 and the password
// field empty. An absent token is given as "".
struct KeyCase {
    const char* name;
    const char* query;
    const char *userId, *password, *token;
};

class StartUrlWholeKeys : public testing::TestWithParam<KeyCase> {};

// A key is found only as a whole pair name: never inside a longer key, wherever the
// pairs stand.
TEST_P(StartUrlWholeKeys, TakeValuesOnlyFromPairsOfThatName) {
    const KeyCase& c = GetParam();
    auto instance = zeroed<CloudInstance>();
    auto info = zeroed<CenterInfo>();
    uint32_t code = 0;
    ASSERT_EQ(
        ParseCloudInfo(instance.get(), (std::string("NimboCloud://127.0.0.1:1?") + c.query).c_str(), info.get(), &code),
        0);
    EXPECT_STREQ(info->userId, c.userId);
    // The flag is compared with a bool, which converts to 0 or 1.
    EXPECT_EQ(info->hasPassword, c.password != nullptr);
    EXPECT_STREQ(info->password, c.password ? c.password : "");
    EXPECT_STREQ(info->userToken, c.token);
}

// In old_password_first, OldPassword=x comes first, but only the whole Password pair gives SECRET.
// In password_in_a_value, "Password=n" is part of Note's value, so p is read.
INSTANTIATE_TEST_SUITE_P(
    Table, StartUrlWholeKeys,
    testing::Values(KeyCase{"old_password_first", "OldPassword=x&UserID=u&Password=SECRET", "u", "SECRET", ""},
                    KeyCase{"only_old_password", "UserID=u&OldPassword=x", "u", nullptr, ""},
                    KeyCase{"x_user_token_first", "UserID=u&XUserToken=abc&UserToken=REAL", "u", nullptr, "REAL"},
                    KeyCase{"other_user_id_first", "OtherUserID=o&UserID=u", "u", nullptr, ""},
                    KeyCase{"password_in_a_value", "UserID=u&Note=Password=n&Password=p", "u", "p", ""}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// UserID is required. When only OtherUserID is present, the reader returns 1 with
// CLOUD_ERR_PARSE_URL.
TEST(StartUrl, OnlyAWholeUserIdKeyCounts) {
    auto instance = zeroed<CloudInstance>();
    auto info = zeroed<CenterInfo>();
    uint32_t code = 0;
    EXPECT_EQ(ParseCloudInfo(instance.get(), "NimboCloud://127.0.0.1:1?OtherUserID=o", info.get(), &code), 1);
    EXPECT_EQ(code, CLOUD_ERR_PARSE_URL);
}

// A text and how Cloud_MaskUrlSecrets must show it.
struct MaskCase {
    const char* name;
    const char* text;
    const char* shown;
};

class UrlMask : public testing::TestWithParam<MaskCase> {};

TEST_P(UrlMask, HidesEverySecretValueWhereverItStands) {
    char out[256];
    Cloud_MaskUrlSecrets(GetParam().text, out, sizeof out);
    EXPECT_STREQ(out, GetParam().shown);
}

// In a_deeper_escaped_pair_inside_the_value, Token's "=" is escaped once as %3D. The "%2526" is an
// "&" escaped twice, deeper than that "=", so it stays inside the hidden value, and the
// once-escaped "%26" ends the value. In escaped_eight_times the "=" is masked. One more "25" makes
// it plain text, which is left alone.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlMask,
    testing::Values(
        MaskCase{"pairs", "UserID=u&Password=p&UserToken=t&PlayToken=y&K=v",
                 "UserID=u&Password=***&UserToken=***&PlayToken=***&K=v"},
        MaskCase{"after_question_mark", "NimboCloud://1.2.3.4:5?UserToken=t", "NimboCloud://1.2.3.4:5?UserToken=***"},
        MaskCase{"inside_longer_keys", "OldPassword=x&XUserToken=abc&UserID=u",
                 "OldPassword=***&XUserToken=***&UserID=u"},
        MaskCase{"inside_a_value", "Note=Password=n&K=v", "Note=Password=***&K=v"},
        MaskCase{"nothing_secret", "UserID=u&Game=3", "UserID=u&Game=3"},
        MaskCase{"tokens_in_any_case", "AccessToken=a&SessionToken=b&token=c&TOKEN=d&refresh_token=e&K=v",
                 "AccessToken=***&SessionToken=***&token=***&TOKEN=***&refresh_token=***&K=v"},
        MaskCase{"passwords", "Passwd=a&password=b&user_pwd=c&Password2=d&K=v",
                 "Passwd=***&password=***&user_pwd=***&Password2=***&K=v"},
        MaskCase{"certificates_and_keys", "ClientCert=a&CertData=b&AppKey=c&privatekey=d&AppSecret=e&KeyID=7",
                 "ClientCert=***&CertData=***&AppKey=***&privatekey=***&AppSecret=***&KeyID=7"},
        MaskCase{"in_the_query_of_a_url_inside_a_value", "ExitBack=http://h/b?token=t&x=1&K=v",
                 "ExitBack=http://h/b?token=***&x=1&K=v"},
        MaskCase{"in_the_query_of_an_escaped_url_inside_a_value",
                 "ExitBack=http%3a%2F%2Fh%2fb%3Ftoken%3Dt%20u%26x%3d1&Pass=%26",
                 "ExitBack=http%3a%2F%2Fh%2fb%3Ftoken%3D***%26x%3d1&Pass=%26"},
        // A URL carried as a value, escaped again by each carrier: its delimiters count
        // at any depth, and a secret's value ends at an "&" escaped no deeper than its "=".
        MaskCase{"in_a_url_escaped_twice", "N://h?ExitBack=http%253A%252F%252Fh%252Fb%253Ftoken%253DT1&z=2",
                 "N://h?ExitBack=http%253A%252F%252Fh%252Fb%253Ftoken%253D***&z=2"},
        MaskCase{"in_a_url_escaped_twice_then_more_pairs",
                 "MenuBack=http%253A%252F%252Fh%253FAccessToken%253DS15core%2526y%253D2&z=2",
                 "MenuBack=http%253A%252F%252Fh%253FAccessToken%253D***%2526y%253D2&z=2"},
        MaskCase{"in_a_url_escaped_three_times", "B=h%25253fPin%25253D1234%252526k%25253dv&z=2",
                 "B=h%25253fPin%25253D***%252526k%25253dv&z=2"},
        MaskCase{"a_deeper_escaped_pair_inside_the_value", "B=h%3FToken%3Da%2526b%26y%3D1",
                 "B=h%3FToken%3D***%26y%3D1"},
        MaskCase{"escaped_eight_times", "B=Token%252525252525253dx&K=v", "B=Token%252525252525253d***&K=v"},
        MaskCase{"escapes_deeper_than_any_carrier_are_text", "B=Token%25252525252525253dx&K=v",
                 "B=Token%25252525252525253dx&K=v"},
        MaskCase{"a_secret_value_holding_separators", "Password=a?b=c/d&K=v", "Password=***&K=v"},
        MaskCase{"pins", "Pin=a&UserPin=b&pin=c&PIN=d&K=v", "Pin=***&UserPin=***&pin=***&PIN=***&K=v"},
        MaskCase{"credentials_and_tokens_anywhere",
                 "UserCredentials=a&credential=b&tokenValue=c&token_value=d&Tokenid=e&PlayTokenX=f&K=v",
                 "UserCredentials=***&credential=***&tokenValue=***&token_value=***&Tokenid=***&PlayTokenX=***&K=v"},
        MaskCase{"names_that_only_begin_with_a_secret",
                 "Pinyin=p&PinCount=2&Keyboard=us&NimboEdgeCode=12&StartDstResCode=r",
                 "Pinyin=p&PinCount=2&Keyboard=us&NimboEdgeCode=12&StartDstResCode=r"}),
    [](const testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

// Covers two checks: the encrypted mode's need for UserToken, and the size limit of a back URL.
TEST(StartUrl, EncryptionNeedsAUserTokenAndBackUrlsMustFit) {
    auto instance = zeroed<CloudInstance>();
    auto info = zeroed<CenterInfo>();
    uint32_t code = 0;
    instance->encryptFlag = 1;
    // With encryptFlag set and no UserToken, the call fails with CLOUD_ERR_NO_USER_TOKEN. The next
    // call adds a token and succeeds.
    EXPECT_EQ(ParseCloudInfo(instance.get(), "NimboCloud://127.0.0.1:1?UserID=u", info.get(), &code), 1);
    EXPECT_EQ(code, CLOUD_ERR_NO_USER_TOKEN);
    EXPECT_EQ(ParseCloudInfo(instance.get(), "NimboCloud://127.0.0.1:1?UserID=u&UserToken=t", info.get(), &code), 0);

    instance->encryptFlag = 0;
    // CLOUD_BACK_URL_SIZE - 1 characters fit in exitBackUrl together with its terminating zero.
    // The text one character longer is refused.
    const std::string fits = "NimboCloud://127.0.0.1:1?UserID=u&ExitBack=" + std::string(CLOUD_BACK_URL_SIZE - 1, 'e');
    EXPECT_EQ(ParseCloudInfo(instance.get(), fits.c_str(), info.get(), &code), 0);
    EXPECT_EQ(std::strlen(instance->exitBackUrl), CLOUD_BACK_URL_SIZE - 1);
    // Reset, so the check that follows shows the failing call wrote the code itself.
    code = 0;
    EXPECT_EQ(ParseCloudInfo(instance.get(), (fits + "e").c_str(), info.get(), &code), 1);
    EXPECT_EQ(code, CLOUD_ERR_PARSE_URL);
}

TEST(StartUrl, ServerAddressMustBeDottedIpv4WithPort) {
    // One output reused for every text; only the return value is checked here.
    VespAddress a{};
    for (const char* good : {"127.0.0.1:1", "255.255.255.255:65535", "1.2.3.4:80"})
        EXPECT_EQ(Center_ParseServerAddress(good, std::strlen(good), &a), 0) << good;
    // The bad texts cover an empty text, a missing or empty port, ports 0 and 65536, three or five
    // address parts, an empty part, a part over 255, a host name, a second colon, a sign, a
    // four-digit part and a port far past 16 bits.
    for (const char* bad :
         {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0:1", "127.0.0.1.1:1", "127..0.1:1",
          "256.0.0.1:1", "host:1", "1.2.3.4:5:6", "-1.2.3.4:5", "1000.2.3.4:5", "111.222.111.222:12345678901"})
        EXPECT_EQ(Center_ParseServerAddress(bad, std::strlen(bad), &a), 1) << bad;
}

} // namespace
