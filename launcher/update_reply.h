#pragma once
#include <QByteArray>
#include <QJsonValue>
#include <QString>

// What the update service's reply means: the envelope check shared by the request
// runner, and the update check's reading of the envelope's data. No network here,
// so every branch can be fed bytes directly.
namespace nimbo {

// The one integer each leg of the update road ends in.
enum UpdateRetCode {
    RetNoUrl = 49,         // no address for the update check
    RetRequestFailed = 51, // time-out, transport failure or an error in the envelope
    RetNoUpgrade = 52,     // the service knows no newer client
    RetUpgrade = 54,       // a newer client exists
    RetInstalled = 55,     // a package was installed and the main client's version changed
};

// Envelope forms: 0 {"code","text","ext"} (the update service), 1 {"code","success","error_msg"}.
inline constexpr int kReplyStyleExt = 0;
inline constexpr int kReplyStyleSuccess = 1;

// 0 when the envelope reports success (data then holds "ext" for style 0); else a
// negative reader code or the service's own "code", with the message set.
int checkReply(const QByteArray& reply, int style, QString* message, QJsonValue* data);

struct CheckVersionResult {
    int result = RetRequestFailed;
    QString replyText; // the envelope's data, written as indented JSON
};
// The update request's callback: turns (code, message, data) into a result.
CheckVersionResult onCheckVersionReply(int code, const QString& message, const QJsonValue& data);

// What the road takes from an upgrade reply.
struct UpdateOffer {
    QString downloadUrl;
    int areaId = 0;
    QString upgradeAlert;
};
// Read only for RetUpgrade; an empty offer otherwise or when replyText is no object.
UpdateOffer readUpdateOffer(int result, const QString& replyText);

// A plain GET's body as the launcher reads it: UTF-8 up to the first NUL byte.
QString textUpToNul(const QByteArray& body);

// The public IP-lookup service's answer ("/ipJson.jsp"): its text as it is noted,
// the last character dropped when a line feed lies past the start (the service ends
// its answer with one); and the member "ip" of that text read as a JSON object, empty
// when there is none or it is no string.
QString ipLookupText(const QString& body);
QString ipFromLookupText(const QString& text);

} // namespace nimbo
