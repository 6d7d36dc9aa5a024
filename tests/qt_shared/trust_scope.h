#pragma once
// Sets the HTTPS trust of the Qt programs' HTTP client for one scope, as a program's
// main() does: an extra CA file beside the system's store (or a stand-in folder for
// that store); what was in force before comes back at its end.
#include "tls_trust.h"

#include <string>

class TrustScope {
public:
    explicit TrustScope(const std::string& extraCaFile, const std::string& systemCaFolder = std::string())
        : saved_(nimbo::tlsTrust()) {
        nimbo::TlsTrust trust = saved_;
        trust.systemCaFolder = QString::fromStdString(systemCaFolder);
        nimbo::setTlsTrust(trust);
        ok_ = nimbo::trustExtraCaFile(QString::fromStdString(extraCaFile));
    }
    ~TrustScope() { nimbo::setTlsTrust(saved_); }
    TrustScope(const TrustScope&) = delete;
    TrustScope& operator=(const TrustScope&) = delete;
    bool ok() const { return ok_; }

private:
    nimbo::TlsTrust saved_;
    bool ok_ = false;
};
