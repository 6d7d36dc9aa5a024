/*
 * Declares the signed-in user's data records and the single process-wide UserDataCenter that holds
 * a shared_ptr to each of them. Each record is a plain value type with defaults; only
 * UserTokenInfo keeps its fields behind setters and getters. The center builds every record when
 * it is itself built, on the first call to instance(), and has no member that replaces one. Each
 * getter therefore returns the same record for the life of the process. Callers change a record in
 * place through the pointer they get, and every other holder of that pointer sees the change.
 */
#pragma once
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>

// The signed-in user's data records, shared in shape with the main client's data
// model. The launcher fills and reads only the token record.

class UserTokenInfo {
public:
    // Setters store the value as given, with no check; an empty text or a zero id is kept like any
    // other value.
    void setAccount(const QString& account) { account_ = account; }
    void setUserId(qint64 userId) { userId_ = userId; }
    void setRefreshToken(const QString& token) { refreshToken_ = token; }
    void setAccessToken(const QString& token) { accessToken_ = token; }
    // Getters return the text by value, so a caller that edits its copy leaves the record
    // unchanged.
    QString account() const { return account_; }
    qint64 userId() const { return userId_; }
    QString refreshToken() const { return refreshToken_; }
    QString accessToken() const { return accessToken_; }

private:
    QString account_;
    QString nickName_;
    // Zero until setUserId is called, so a record that was never filled reads as user 0.
    qint64 userId_ = 0;
    QString refreshToken_;
    QString accessToken_;
};

// Every text field starts empty and every number starts at zero.
struct UserDetails {
    QString userName, nickName, avatar, phone, email, gender, birthday, signature, province, city, area, address,
        realName, idCard, registerTime, lastLoginTime, level, levelName, vipName, vipExpire, inviteCode, channel;
    int sex = 0;
    int vipType = 0;
    int userState = 0;
    qint64 growth = 0;
};
struct UserBetaInfo {
    bool isBeta = false;
};
struct UserDurationInfo {
    qint64 duration = 0;
    QString durationText;
    int durationType = 0;
};
struct UserActivityInfo {
    bool participated = false;
    int activityId = 0;
};
struct UserGameTimeInfo {
    int todayMinutes = 0;
    int weekMinutes = 0;
    qint64 totalMinutes = 0;
};
struct UserVerifiedInfo {
    bool verified = false;
    // Starts true, unlike the other flags, so a record that was never filled reads as an adult who
    // is not verified, of age 0.
    bool adult = true;
    int age = 0;
};
struct UserMinorGameTimeInfo {
    int allowedMinutes = 0;
    int usedMinutes = 0;
    QStringList allowedPeriods;
    QString notice;
};
struct HolidayInfo {
    int isHoliday = 0;
};
struct LoginStatus {
    bool loggedIn = false;
    int loginState = 0;
};
struct RiskControlInfo {
    QString riskText;
};
struct WebEventInfo {
    QString eventId, eventUrl, eventTitle;
};
struct MemberInfo {
    int memberType = 0;
    int memberLevel = 0;
    QString memberName;
    // Both times start at -1 rather than 0, so a 0 read back must have been stored by a caller.
    qint64 expireTime = -1;
    qint64 remainTime = -1;
    int autoRenew = 0;
    int status = 0;
};
struct SearchGameInfo {
    // Stays -1 until filled, while gameData starts as an empty JSON object.
    int gameId = -1;
    QJsonObject gameData;
    int resultCount = 0;
};
struct UserPriceInfo {
    // Starts true, so a record that was never filled reads as a first purchase.
    bool firstPurchase = true;
    int priceLevel = 0;
};
struct ThirdAccountInfo {
    int accountType = 0;
    int bindState = 0;
    QString accountName, accountId;
};
struct PersonalCenter {
    QString url;
};
struct IconVerCode {
    QString key;
};

// Process-wide holder of the records, created once on first use.
class UserDataCenter {
public:
    // Returns the same pointer on every call, never null.
    static UserDataCenter* instance();

    // Each getter is const yet hands out a pointer to a writable record, which is how callers fill
    // the records. A copied pointer also keeps its record alive after the center itself is
    // destroyed.
    std::shared_ptr<UserTokenInfo> userTokenInfo() const { return userTokenInfo_; }
    std::shared_ptr<UserDetails> userDetails() const { return userDetails_; }
    std::shared_ptr<UserBetaInfo> userBetaInfo() const { return userBetaInfo_; }
    std::shared_ptr<UserDurationInfo> userDurationInfo() const { return userDurationInfo_; }
    std::shared_ptr<UserActivityInfo> userActivityInfo() const { return userActivityInfo_; }
    std::shared_ptr<UserGameTimeInfo> userGameTimeInfo() const { return userGameTimeInfo_; }
    std::shared_ptr<UserVerifiedInfo> userVerifiedInfo() const { return userVerifiedInfo_; }
    std::shared_ptr<UserMinorGameTimeInfo> userMinorGameTimeInfo() const { return userMinorGameTimeInfo_; }
    std::shared_ptr<HolidayInfo> holidayInfo() const { return holidayInfo_; }
    std::shared_ptr<LoginStatus> loginStatus() const { return loginStatus_; }
    std::shared_ptr<RiskControlInfo> riskControlInfo() const { return riskControlInfo_; }
    std::shared_ptr<WebEventInfo> webEventInfo() const { return webEventInfo_; }
    std::shared_ptr<MemberInfo> memberInfo() const { return memberInfo_; }
    std::shared_ptr<SearchGameInfo> searchGameInfo() const { return searchGameInfo_; }
    std::shared_ptr<UserPriceInfo> userPriceInfo() const { return userPriceInfo_; }
    std::shared_ptr<ThirdAccountInfo> thirdAccountInfo() const { return thirdAccountInfo_; }
    std::shared_ptr<PersonalCenter> personalCenter() const { return personalCenter_; }
    std::shared_ptr<IconVerCode> iconVerCode() const { return iconVerCode_; }

private:
    // Private, so instance() is the only way to get a center.
    UserDataCenter() = default;

    // Members are destroyed in reverse order, so the records go last-first.
    std::shared_ptr<UserTokenInfo> userTokenInfo_ = std::make_shared<UserTokenInfo>();
    // Every record is made here, during construction, and no member replaces one afterwards, so no
    // getter returns null.
    std::shared_ptr<UserDetails> userDetails_ = std::make_shared<UserDetails>();
    std::shared_ptr<UserBetaInfo> userBetaInfo_ = std::make_shared<UserBetaInfo>();
    std::shared_ptr<UserDurationInfo> userDurationInfo_ = std::make_shared<UserDurationInfo>();
    std::shared_ptr<UserActivityInfo> userActivityInfo_ = std::make_shared<UserActivityInfo>();
    std::shared_ptr<UserGameTimeInfo> userGameTimeInfo_ = std::make_shared<UserGameTimeInfo>();
    std::shared_ptr<UserVerifiedInfo> userVerifiedInfo_ = std::make_shared<UserVerifiedInfo>();
    std::shared_ptr<UserMinorGameTimeInfo> userMinorGameTimeInfo_ = std::make_shared<UserMinorGameTimeInfo>();
    std::shared_ptr<HolidayInfo> holidayInfo_ = std::make_shared<HolidayInfo>();
    std::shared_ptr<LoginStatus> loginStatus_ = std::make_shared<LoginStatus>();
    std::shared_ptr<RiskControlInfo> riskControlInfo_ = std::make_shared<RiskControlInfo>();
    std::shared_ptr<WebEventInfo> webEventInfo_ = std::make_shared<WebEventInfo>();
    std::shared_ptr<MemberInfo> memberInfo_ = std::make_shared<MemberInfo>();
    std::shared_ptr<SearchGameInfo> searchGameInfo_ = std::make_shared<SearchGameInfo>();
    std::shared_ptr<UserPriceInfo> userPriceInfo_ = std::make_shared<UserPriceInfo>();
    std::shared_ptr<ThirdAccountInfo> thirdAccountInfo_ = std::make_shared<ThirdAccountInfo>();
    std::shared_ptr<PersonalCenter> personalCenter_ = std::make_shared<PersonalCenter>();
    std::shared_ptr<IconVerCode> iconVerCode_ = std::make_shared<IconVerCode>();
};
