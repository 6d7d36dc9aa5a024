/*
 * Maps a service key to a web address, taken from the operator's configuration file when that file
 * exists beside the programs and from a built-in table otherwise. The check for the file picks the
 * source for every lookup, so a present file hides the whole table, even for keys it lacks. Each
 * public function has one overload that takes the program folder and one that uses appDirPath().
 * Keys are compared case-sensitively and the table is searched in order.
 */
#include "service_url.h"

#include "deployment_settings.h"
#include "pub_fun.h"

#include <array>

namespace nimbo {

namespace {

// The operator's hosts are the deployment's business: a build ships none of them.
// These names lie under a top-level domain reserved never to resolve, so a program
// without the operator's configuration file contacts no outside host at all.
constexpr char kUserService[] = "https://user.service.invalid";
constexpr char kPcPlatform[] = "https://pc-platform.service.invalid";
constexpr char kPcMember[] = "https://pc-member.service.invalid";
constexpr char kOpenApi[] = "https://open-api.service.invalid";
constexpr char kSearch[] = "https://search.service.invalid";
constexpr char kActivity[] = "https://activity.service.invalid";
constexpr char kScheduler[] = "https://scheduler.service.invalid";

// One table row: the lookup key, a host, and the path appended to that host.
struct Entry {
    const char* key;
    const char* host; // null: the value is the path text alone
    // Appended to the host unchanged; a %1 in it, as in Game/Do_SearchGame, stays in the result
    // for the caller to fill.
    const char* path;
};

// In the order the keys are looked up; the first match wins.
constexpr std::array<Entry, 32> kTable{{
    {"Login/LoginSer_CheckPhone", kUserService, "/api/v1/user/valid/phone/format.json"},
    {"Login/LoginSer_GetVerCode", kUserService, "/api/v1/user/valid/get_code.json"},
    {"Login/LoginSer_CheckVerCode", kUserService, "/api/v1/user/valid/verify_code.json"},
    {"Login/LoginSer_GetToken", kUserService, "/api/v1/user/disposable/user_login.json"},
    {"Login/LoginSer_GetUserInfo", kUserService, "/api/v1/user/info.json"},
    {"Login/LoginSer_CheckBeta", kPcPlatform, "/api/v2/cloud/pc/user/is_beta"},
    {"Login/Get_Duration", kPcMember, "/api/v2/cloud/pc/member/duration/duration_info"},
    {"Login/Register_VrToken", kPcMember, "/api/v2/cloud/pc/member/weier/register"},
    {"Login/Get_VrToken", kPcMember, "/api/v2/cloud/pc/member/weier/login"},
    {"Login/Check_IsPartAvtivity", kPcMember, "/api/v2/cloud/pc/member/activity/newparticipated"},
    {"Login/Do_Avtivity", kPcMember, "/api/v2/cloud/pc/member/activity/participate"},
    {"Game/Do_StartGame", kPcPlatform, "/api/v2/cloud/pc/game/play/game_id/"},
    {"Login/DoInvitation", kPcPlatform, "/api/v2/cloud/pc/user/cdk"},
    {"Login/Feed_Back", kPcPlatform, "/api/v2/cloud/pc/comment/feedback/send"},
    {"Login/Check_Update", kPcPlatform, "/api/v2/cloud/pc/hall/check_version"},
    {"Login/Risk_Control", kPcPlatform, "/api/v2/cloud/pc/ext/risk/control"},
    {"Login/Check_IsVerified", kOpenApi, "/api/v1/user/disposable/is_real_auth.json"},
    {"Login/Copywriting", kPcPlatform, "/api/v2/cloud/pc/content/copy_writer_hint"},
    {"Login/CheckIsHolidays", kUserService, "/api/v1/user/teenagermode/check_jiari.json"},
    {"Login/SignOut", kOpenApi, "/oauth/logout"},
    {"Game/nimbo", kScheduler, ""},
    {"Game/nimboNode", nullptr, ""},
    {"Game/Do_SearchGame", kSearch, "/api/v2/cloud/pc/search/suggest/key_word/%1/current_page/0/rows_of_page/10"},
    {"Game/DoGameActivity", kActivity, "/pc/client_event"},
    // The main client's request-signing key belongs to the deployment: it is never
    // built in, and only the configuration file can carry it.
    {"Login/MD5Key", nullptr, ""},
    {"Login/Get_MemberInfo", kPcMember, "/api/v2/cloud/pc/member/member_info"},
    {"Login/Get_PriceInfo", kPcMember, "/api/v2/cloud/pc/member/product/product_list"},
    {"Game/AccountInfo", kPcMember, "/api/v2/cloud/pc/member/third/third_account_info"},
    {"Login/CheckLogin", kUserService, "/api/v1/user/dimensioncode/check.json"},
    {"Login/RegisterAccount", kUserService, "/api/v1/user/register.json"},
    {"Login/AccountLogin", kUserService, "/oauth/access_token"},
    {"Login/GetIconVerCodeKey", kOpenApi, "/api/v1/user/captcha/key/get.json"},
}};

} // namespace

// Delegates to deploymentConfigPath, so this file and the deployment settings agree on where the
// configuration lives.
QString configFilePath(const QString& programFolder) { return deploymentConfigPath(programFolder); }

// Resolves against the folder of the running program.
QString configFilePath() { return configFilePath(appDirPath()); }

// Gives empty text, not the default, when the file is missing; the default only fills a key the
// file lacks. Example: with no file every key gives "", and with a file that has no Login/MD5Key
// that key gives defaultValue.
QString readConfigValue(const QString& programFolder, const QString& key, const QString& defaultValue) {
    const QString path = configFilePath(programFolder);
    if (!fileExists(path))
        return QString();
    return readDeploymentValue(path, key).value_or(defaultValue);
}

QString readConfigValue(const QString& key, const QString& defaultValue) {
    return readConfigValue(appDirPath(), key, defaultValue);
}

QString builtInServiceUrl(const QString& key) {
    // Walks the 32 entries in order, and the first key equal character for character wins, so
    // "login/SignOut" matches nothing. A row without a host, such as Login/MD5Key or
    // Game/nimboNode, gives empty text. Game/nimbo gives the scheduler host alone, because its
    // path is empty.
    for (const Entry& entry : kTable) {
        if (key == QLatin1String(entry.key))
            return entry.host ? QString::fromLatin1(entry.host) + QLatin1String(entry.path) : QString();
    }
    // A key missing from the table gives empty text, the same as a row without a host.
    return QString();
}

// The file's existence is tested here and again inside readConfigValue, so the file's value comes
// back only when both tests see the file.
QString serviceUrl(const QString& programFolder, const QString& key, const QString& defaultValue) {
    if (fileExists(configFilePath(programFolder)))
        return readConfigValue(programFolder, key, defaultValue);
    // Reached only when the file is absent, so defaultValue plays no part here and an unknown key
    // gives empty text.
    return builtInServiceUrl(key);
}

// Uses the running program's folder.
QString serviceUrl(const QString& key, const QString& defaultValue) {
    return serviceUrl(appDirPath(), key, defaultValue);
}

} // namespace nimbo
