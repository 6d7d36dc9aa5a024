#pragma once
#include <QByteArray>
#include <QString>

// Readers of bytes that come from outside the tool: the upload service's reply and
// the login values another program stored. Neither trusts its input.
namespace tollis {

struct UploadReply {
    bool valid = false; // a JSON object whose "code" is an integer
    int code = 0;
    QString text;
    QString ext;
};
// Only a JSON object with an integer "code" is valid; "text" and "ext" are taken when
// they are strings.
UploadReply parseUploadReply(const QByteArray& bytes);

// A decoded login value: the value of the first member (in key order) of a JSON
// object; empty when the text is no object or has no members. A text that is no
// object is logged masked, as it may carry a token.
QString firstMemberValue(const QByteArray& decodedUtf8);

} // namespace tollis
