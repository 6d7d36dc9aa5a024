#pragma once
#include <QString>

// HTTPS trust of the Qt programs: the system's store, plus one extra CA file a
// deployment (or a test) may name in NIMBO_EXTRA_CA_FILE, the same setting the
// player library reads. Certificates and names are always checked; nothing here
// turns the check off. The HTTP client (http_transfer.h) reads it for every request.
namespace nimbo {

struct TlsTrust {
    QString extraCaFile;    // a PEM file of further authorities; empty for none
    QString systemCaFolder; // the system's store as a hashed folder; empty for the system's own
};

TlsTrust tlsTrust();
void setTlsTrust(const TlsTrust& trust);

// Names the extra CA file beside the system's store. Returns false, and changes
// nothing, when a file is named but holds no certificate (logged); true when none is
// named or it was taken.
bool trustExtraCaFile(const QString& path);
bool trustExtraCaFileFromEnvironment();

} // namespace nimbo
