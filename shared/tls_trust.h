#pragma once
#include <QList>
#include <QSslCertificate>
#include <QString>

// HTTPS trust of the Qt programs: the system's store, plus one extra CA file a
// deployment (or a test) may name in NIMBO_EXTRA_CA_FILE, the same setting the
// player library reads. Certificates are always checked; nothing here turns the
// check off.
namespace nimbo {

// Adds the CA file's certificates to the process-wide default TLS configuration.
// Returns false when a file is named but holds no certificate (logged); true when
// none is named or it was added.
bool trustExtraCaFile(const QString& path);
// The same with the system's store given: the certificates the system trusts, which
// stay trusted beside the extra ones.
bool trustExtraCaFile(const QString& path, const QList<QSslCertificate>& systemRoots);
bool trustExtraCaFileFromEnvironment();

} // namespace nimbo
