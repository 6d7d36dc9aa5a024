#include "tls_trust.h"

#include <QDebug>
#include <QSslCertificate>

#include <mutex>

namespace nimbo {
namespace {

std::mutex& trustLock() {
    static std::mutex lock;
    return lock;
}

TlsTrust& trustInForce() {
    static TlsTrust trust;
    return trust;
}

} // namespace

TlsTrust tlsTrust() {
    std::lock_guard<std::mutex> hold(trustLock());
    return trustInForce();
}

void setTlsTrust(const TlsTrust& trust) {
    std::lock_guard<std::mutex> hold(trustLock());
    trustInForce() = trust;
}

bool trustExtraCaFile(const QString& path) {
    if (path.isEmpty())
        return true;
    // Checked here, once: a file that names no authority would otherwise only show as
    // every HTTPS request failing.
    if (QSslCertificate::fromPath(path, QSsl::Pem).isEmpty()) {
        qCritical().noquote() << "[tls]: no certificate in the extra CA file" << path;
        return false;
    }
    std::lock_guard<std::mutex> hold(trustLock());
    trustInForce().extraCaFile = path;
    return true;
}

bool trustExtraCaFileFromEnvironment() { return trustExtraCaFile(qEnvironmentVariable("NIMBO_EXTRA_CA_FILE")); }

} // namespace nimbo
