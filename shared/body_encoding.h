#pragma once
#include <QString>

class QNetworkReply;
class QNetworkRequest;

// Replies are taken as the host sent them, never inflated. Unless a request names
// an encoding itself, Qt asks for "gzip, deflate" and inflates the reply on its own
// thread, outside any read buffer bound and before a byte reaches the handler: a
// reply of a few hundred KiB could fill the memory before any byte ceiling saw it.
namespace nimbo {

// Asks for the identity encoding, which leaves Qt's bytes those the host sent.
void askForBodyAsSent(QNetworkRequest& request);

// The content coding a host applied although the body was asked for as it is
// ("gzip" and the like); empty for none or "identity". Such a host does not keep to
// the request, and its reply is refused.
QString unaskedContentEncoding(const QNetworkReply& reply);

} // namespace nimbo
