#include "client_check.h"

#include "bounded_process.h"
#include "platform/program_image.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace nimbo {

namespace {

// The loader answers from its cache and the files' headers; this is ample.
constexpr int kLoaderWaitMs = 30000;

// Variables that would make the loader run code, relocate, or print more than its
// verdict; the client's own start has the user's, but the check needs none of them.
const char* const kLoaderVariablesDropped[] = {
    "LD_TRACE_LOADED_OBJECTS", "LD_WARN",  "LD_BIND_NOW", "LD_VERBOSE",   "LD_DEBUG",
    "LD_DEBUG_OUTPUT",         "LD_AUDIT", "LD_PRELOAD",  "LD_PROFILE",   "LD_TRACE_PRELINKING",
};

QString firstLine(const QByteArray& text) {
    const QString s = QString::fromLocal8Bit(text).trimmed();
    return s.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

QString whyLoaderRefuses(const QString& client, const QStringList& libraryFolders) {
    const QString loader = QString::fromStdString(platform::ownProgramInterpreter());
    if (loader.isEmpty())
        return QStringLiteral("there is no system loader to check it with");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : kLoaderVariablesDropped)
        environment.remove(QString::fromLatin1(name));
    QStringList path = environment.value(QStringLiteral("LD_LIBRARY_PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    path << libraryFolders;
    environment.insert(QStringLiteral("LD_LIBRARY_PATH"), path.join(QLatin1Char(':')));

    const BoundedRun run = runBounded(loader, {QStringLiteral("--list"), client}, QFileInfo(client).absolutePath(),
                                      environment, kLoaderWaitMs, false);
    if (!run.ended)
        return QStringLiteral("the system loader gave no answer about it");
    // A missing library ends the listing with an error; a missing symbol version is
    // only printed, and the listing goes on to end well.
    if (!run.errors.trimmed().isEmpty())
        return QStringLiteral("the system loader cannot load it: ") + firstLine(run.errors);
    for (const QByteArray& line : run.output.split('\n'))
        if (line.contains("not found"))
            return QStringLiteral("the system loader cannot load it: ") + QString::fromLocal8Bit(line.trimmed());
    if (run.exitCode != 0)
        return QStringLiteral("the system loader cannot load it (it ended with %1)").arg(run.exitCode);
    return QString();
}

QString whyStagedClientCannotRun(const QString& client, const QStringList& libraryFolders) {
    struct stat st {};
    const QByteArray name = QFile::encodeName(client);
    if (lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || access(name.constData(), X_OK) != 0)
        return QStringLiteral("is missing or cannot be run");
    // Executable is not enough: a program for another machine, or one whose loader
    // or script interpreter is missing, fails only when it is started.
    const std::string why = platform::whyProgramCannotRunHere(name.toStdString());
    if (!why.empty())
        return QStringLiteral("cannot be run here: ") + QString::fromStdString(why);
    // A static program needs no loader; a dynamic one starts only when every
    // library and version it names is there, and says nothing when one is not.
    const auto image = platform::readProgramImageFile(name.toStdString());
    if (image && image->kind == platform::ProgramImage::Kind::Elf && !image->interpreter.empty()) {
        const QString refused = whyLoaderRefuses(client, libraryFolders);
        if (!refused.isEmpty())
            return QStringLiteral("cannot be run here: ") + refused;
    }
    return QString();
}

} // namespace nimbo
