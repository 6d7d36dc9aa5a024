#include "network_trust.h"

#include <QNetworkRequest>
#include <QSslConfiguration>

namespace tollis {

void applyTrust(QNetworkRequest& request) {
    // The authorities are the process-wide ones that main() set up with the shared
    // helper: the system's store plus the extra file. Setting a list here would end
    // Qt's on-demand loading of the system's roots for this request.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
}

} // namespace tollis
