#include "network_trust.h"

#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cstdlib>

namespace tollis {

void applyTrust(QNetworkRequest &request) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const char *extra = std::getenv("NIMBO_EXTRA_CA_FILE");
    if (extra && *extra) {
        auto authorities = tls.caCertificates();
        authorities += QSslCertificate::fromPath(QString::fromLocal8Bit(extra), QSsl::Pem);
        tls.setCaCertificates(authorities);
    }
    request.setSslConfiguration(tls);
}

} // namespace tollis
