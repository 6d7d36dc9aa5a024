#include "update_fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <cstdlib>

namespace updatetest {

namespace {

// A function-local static, so the folder is created on first use and lives until the test program
// exits; every certificate path below points into it.
testsupport::TempDir& certificateDir() {
    static testsupport::TempDir dir;
    return dir;
}

// Joins name to the certificate folder; with an empty name it yields the folder itself, which
// makeCertificates uses both as its cd target and as the folder for make.sh and make.log.
QString inCertificateDir(const char* name) { return QString::fromStdString((certificateDir().path() / name).string()); }

// Writes the script to make.sh inside folder and runs it with bash, sending stdout and stderr to
// make.log beside it. Returns true only when the script could be written and bash exited with
// status 0; since every caller's script starts with set -e, any failing command makes the run
// false.
bool run(const QString& script, const QString& folder) {
    const QString file = folder + "/make.sh";
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    out.write(script.toUtf8());
    out.close();
    const QString command = QStringLiteral("bash '%1' >'%2/make.log' 2>&1").arg(file, folder);
    // std::system returns the shell's wait status, which is zero only for a normal exit with
    // status 0.
    return std::system(command.toLocal8Bit().constData()) == 0;
}

} // namespace

// The static initialiser runs the openssl script at most once per process, so later calls return
// the first result without remaking keys; a failure is remembered as well.
bool makeCertificates() {
    static const bool ok = run(
        "set -e; cd '" + inCertificateDir("") +
            "'\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
            " -days 2 -subj '/CN=Nimbo Update Test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign\n"
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout leaf.key -out leaf.csr"
            " -subj /CN=127.0.0.1\n"
            "printf 'basicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\nsubjectAltName=IP:127.0.0.1\\n' > "
            "leaf.ext\n"
            "openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out leaf.pem"
            " -extfile leaf.ext\n"
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout self.key -out self.pem"
            " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1\n",
        inCertificateDir(""));
    return ok;
}

// These only build paths to the files makeCertificates writes; they do not check that the files
// exist.
QString caFile() { return inCertificateDir("ca.pem"); }
QString certFile() { return inCertificateDir("leaf.pem"); }
QString keyFile() { return inCertificateDir("leaf.key"); }
QString selfSignedCertFile() { return inCertificateDir("self.pem"); }
QString selfSignedKeyFile() { return inCertificateDir("self.key"); }

// Assembles one script from whichever table rows match kind, runs it in folder, and returns the
// archive path. The unpacked files stay in stage_<name>, so two packages in one folder need
// different names to keep their stages apart.
QString makePackage(PackageKind kind, const QString& folder, const QString& name) {
    const QString stage = folder + "/stage_" + name;
    QDir().mkpath(stage);
    const QString archive = folder + "/" + name;
    // Most rows copy this client and then alter it or add files beside it.
    const QString newer = QStringLiteral(STANDIN_QUILLON_NEW);
    // Packages 7zz makes from a staged folder: the main client, what lies beside it,
    // and 7zz's options.
    const struct {
        PackageKind kind;
        QString client;
        // Shell commands run in the stage after the client is copied in as Quillon5g; they add
        // files or rewrite that copy in place.
        const char* beside;
        // Extra 7zz switches placed before the archive name; Link's -snl stores the symbolic link
        // as a link, not as the file it points to.
        const char* options;
    } staged[] = {
        {PackageKind::Newer, newer, "echo data > readme.txt; mkdir -p Config; echo k=v > Config/extra.ini", ""},
        {PackageKind::Same, QStringLiteral(STANDIN_QUILLON_SAME), "", ""},
        {PackageKind::Older, QStringLiteral(STANDIN_QUILLON_OLD), "", ""},
        {PackageKind::Link, newer, "ln -s /etc/passwd passwd_link", "-snl"},
        // The first two keep their version stamp: only the ELF header shows they
        // cannot run here.
        {PackageKind::OtherMachine, newer,
         "python3 -c \"f = open('Quillon5g', 'r+b'); f.seek(18); f.write((183).to_bytes(2, 'little'))\"", ""},
        {PackageKind::NoLoader, newer,
         "python3 -c \"d = open('Quillon5g', 'rb').read(); old = b'ld-linux-x86-64.so.2'; assert old in d; "
         "open('Quillon5g', 'wb').write(d.replace(old, b'ld-nimbo-absent.so.2', 1))\"",
         ""},
        {PackageKind::NoInterpreter, newer, "printf '#!/opt/no/such/interpreter\\n' > Quillon5g", ""},
        {PackageKind::NoProgramHeaders, newer,
         "python3 -c \"f = open('Quillon5g', 'r+b'); f.seek(56); f.write((0).to_bytes(2, 'little'))\"", ""},
        {PackageKind::OddHeaderEntrySize, newer,
         "python3 -c \"f = open('Quillon5g', 'r+b'); f.seek(54); f.write((57).to_bytes(2, 'little'))\"", ""},
        // The need's name changes, its hash not: the loader names GLIBC_2.99 as missing.
        {PackageKind::NewerLibcVersion, newer,
         "python3 -c \"d = open('Quillon5g', 'rb').read(); old = b'GLIBC_2.34\\0'; assert old in d; "
         "open('Quillon5g', 'wb').write(d.replace(old, b'GLIBC_2.99\\0', 1))\"",
         ""},
        {PackageKind::MissingLibrary, QStringLiteral(STANDIN_QUILLON_NEEDSLIB), "", ""},
        {PackageKind::Large, newer,
         "echo new readme > readme.txt; mkdir -p Config data/a; echo k=v > Config/extra.ini; "
         "for i in 1 2 3 4 5 6 7 8 9; do head -c 20000 /dev/zero | tr '\\0' $i > data/a/file0$i.bin; done",
         ""},
        {PackageKind::WithLibrary, QStringLiteral(STANDIN_QUILLON_NEEDSLIB),
         "cp '" STANDIN_CLIENT_LIBRARY "' .", ""},
    };
    // Zip archives written by Python, for entries 7zz would not make: the newer
    // client is in the stage as Quillon5g.
    const struct {
        PackageKind kind;
        // Python statements run with z already open for writing on the archive; makePackage
        // appends the close call.
        const char* entries;
    } zipped[] = {
        {PackageKind::OutsidePath, "z.write('Quillon5g', 'Quillon5g')\nz.writestr('../escaped.txt', 'outside')\n"},
        // Only MS-DOS attributes, as zip tools on Windows write them: 7zz unpacks the
        // entry without any execute bit.
        {PackageKind::NotExecutable, "i = zipfile.ZipInfo('Quillon5g')\ni.create_system = 0\ni.external_attr = 0x20\n"
                                     "z.writestr(i, open('Quillon5g', 'rb').read())\n"},
    };
    // set -e makes the first failing command, such as a failed python3 assert or 7zz, end the
    // script with a nonzero status, so makePackage returns an empty string. The cd makes every
    // relative name below refer to the stage.
    QString script = "set -e; cd '" + stage + "'\n";
    // Each kind has exactly one recipe across the two tables and the Garbage case below, so the
    // script holds one packing step.
    for (const auto& s : staged)
        if (s.kind == kind)
            script += "cp '" + s.client + "' Quillon5g; " + s.beside + "\n7zz a -bd " + s.options + " '" + archive +
                      "' . >/dev/null\n";
    // The heredoc delimiter is quoted, so bash passes the Python text through without expanding $
    // or backquotes; the client is copied first because the entries read it from the stage.
    for (const auto& z : zipped)
        if (z.kind == kind)
            script += "cp '" + newer + "' Quillon5g\npython3 - <<'PY'\nimport zipfile\nz = zipfile.ZipFile('" +
                      archive + "', 'w')\n" + z.entries + "z.close()\nPY\n";
    // Random bytes differ on every run, so a Garbage package is never the same twice.
    if (kind == PackageKind::Garbage)
        script += "head -c 4096 /dev/urandom > '" + archive + "'\n";
    // && binds tighter than ?:, so the path comes back only when the script succeeded and the
    // archive file exists.
    return run(script, folder) && QFile::exists(archive) ? archive : QString();
}

// With https the CA-signed leaf pair is passed; --self-signed replaces that with the self-signed
// pair even when https is false and is not passed on itself. Every other option follows in order,
// and the peer gets a 30-second bound scaled by testsupport::scaledBound.
std::unique_ptr<testsupport::FakePeer> startUpdateService(bool https, const QStringList& options) {
    std::vector<std::string> args;
    if (https)
        args = {"--cert", certFile().toStdString(), "--key", keyFile().toStdString()};
    if (options.contains("--self-signed"))
        args = {"--cert", selfSignedCertFile().toStdString(), "--key", selfSignedKeyFile().toStdString()};
    for (const QString& o : options)
        if (o != "--self-signed")
            args.push_back(o.toStdString());
    return std::make_unique<testsupport::FakePeer>("fake_update_service", args,
                                                   testsupport::scaledBound(std::chrono::seconds(30)));
}

QString serviceBase(const testsupport::FakePeer& peer, bool https) {
    return QStringLiteral("%1://127.0.0.1:%2").arg(https ? "https" : "http").arg(peer.port());
}

// Reads the peer's output one line at a time, each taken as a JSON object, and skips lines whose
// path does not end with pathEnd. It returns empty as soon as one read gets no line within waitMs;
// the wait restarts for every line, so the total can exceed waitMs, and skipped lines are consumed
// for good. A line that is not a JSON object has an empty path and matches only an empty pathEnd.
QString nextRequest(testsupport::FakePeer& peer, const QString& pathEnd, int waitMs) {
    for (;;) {
        const auto line = peer.readLine(std::chrono::milliseconds(waitMs));
        if (!line)
            return QString();
        const QString text = QString::fromStdString(*line);
        const QJsonObject seen = QJsonDocument::fromJson(text.toUtf8()).object();
        if (seen.value("path").toString().endsWith(pathEnd))
            return text;
    }
}

// headers is read as an array of [name, value] pairs; the first pair whose name matches without
// regard to case wins, so a repeated header gives its first value.
QString headerValue(const QJsonObject& request, const QString& name) {
    for (const QJsonValue& pair : request.value("headers").toArray())
        if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return pair.toArray().at(1).toString();
    return QString();
}

// Creates Config if needed and merges the given keys into the ini file. Keys already there that
// are not given stay, and a key such as Update/DownloadDeadlineSeconds lands in the [Update]
// section.
void writeConfig(const QString& programFolder, const QMap<QString, QString>& values) {
    QDir().mkpath(programFolder + "/Config");
    const QString path = programFolder + "/Config/QuillonConfig.ini";
    // Append mode creates the file without truncating it, so earlier keys survive; the temporary
    // QFile closes at the end of the statement.
    QFile(path).open(QIODevice::WriteOnly | QIODevice::Append); // exists even without keys
    QSettings settings(path, QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    // Flushes the keys now, so a reader opened right after this call sees them.
    settings.sync();
}

} // namespace updatetest
