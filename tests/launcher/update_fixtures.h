#pragma once
// What the update-road tests share: a CA of the test's own with a certificate for
// 127.0.0.1 (made by openssl at run time), update packages made by the real 7zz,
// the stand-in update service, and the operator's configuration file.
#include "support/fake_peer.h"
#include "support/temp_dir.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

namespace updatetest {

// Made once per test program; false when openssl failed.
bool makeCertificates();
QString caFile();
QString certFile();
QString keyFile();

enum class PackageKind {
    Newer,         // the main client stamped 1.2.8.01, and a data file
    Same,          // the main client stamped 1.2.7.05
    Older,         // the main client stamped 1.2.6.03: an operator's rollback
    Link,          // a newer client beside a symbolic link
    OutsidePath,   // a newer client and an entry "../escaped.txt" (a zip archive)
    NotExecutable, // a newer client in a zip entry that carries no execute bit
    OtherMachine,  // a newer client whose ELF header names another machine (AArch64)
    NoLoader,      // a newer client whose program interpreter does not exist
    NoInterpreter, // a script whose interpreter does not exist
    // Newer clients that the kernel or the loader would refuse, their version stamp
    // intact.
    NoProgramHeaders,   // an ELF header that counts no program headers
    OddHeaderEntrySize, // program header entries said to be 57 bytes long
    NewerLibcVersion,   // needs a symbol version the C library lacks (GLIBC_2.99)
    MissingLibrary,     // needs a library of its own that the package does not carry
    WithLibrary,        // that client with its library beside it, found through $ORIGIN
    // The newer client among twelve files: "Config/extra.ini", "readme.txt" (which
    // replace files a program folder may hold) and nine in new folders "data/a".
    Large,
    Garbage,       // bytes that are no archive
};
// Writes the package into folder under name; returns its path, empty on failure.
QString makePackage(PackageKind kind, const QString& folder, const QString& name = QStringLiteral("package.7z"));

// The stand-in update service; https uses the test certificate, or with the option
// "--self-signed" a certificate no CA vouches for.
std::unique_ptr<testsupport::FakePeer> startUpdateService(bool https, const QStringList& options);
QString serviceBase(const testsupport::FakePeer& peer, bool https);
// The next request the service noted whose path ends like pathEnd, as its JSON line.
QString nextRequest(testsupport::FakePeer& peer, const QString& pathEnd, int waitMs = 30000);
// The value of a header of such a request (its name in any case); empty when absent.
QString headerValue(const QJsonObject& request, const QString& name);

// Writes "Config/QuillonConfig.ini" in the folder with these keys.
void writeConfig(const QString& programFolder, const QMap<QString, QString>& values);

} // namespace updatetest
