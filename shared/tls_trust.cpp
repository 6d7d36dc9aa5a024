#include "tls_trust.h"

#include <QDebug>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace nimbo {

bool trustExtraCaFile(const QString& path) {
    if (path.isEmpty())
        return true;
    return trustExtraCaFile(path, QSslConfiguration::systemCaCertificates());
}

bool trustExtraCaFile(const QString& path, const QList<QSslCertificate>& systemRoots) {
    if (path.isEmpty())
        return true;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(path, QSsl::Pem);
    if (certificates.isEmpty()) {
        qCritical().noquote() << "[tls]: no certificate in the extra CA file" << path;
        return false;
    }
    // Setting the CA list ends the on-demand loading of the system's roots, so they
    // are put in explicitly beside the extra ones.
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> all = systemRoots;
    all += config.caCertificates();
    all += certificates;
    config.setCaCertificates(all);
    QSslConfiguration::setDefaultConfiguration(config);
    return true;
}

bool trustExtraCaFileFromEnvironment() { return trustExtraCaFile(qEnvironmentVariable("NIMBO_EXTRA_CA_FILE")); }

} // namespace nimbo
