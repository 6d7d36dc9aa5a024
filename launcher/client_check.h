#pragma once
#include <QString>
#include <QStringList>

// Whether a main client unpacked from an update package could start from the
// program folder, known before a file of the folder changes: the working client is
// replaced only by one that loads here.
namespace nimbo {

// Why the staged client could not start here, empty when it could. It must be an
// executable regular file that the kernel would start on this machine (see
// platform::whyProgramCannotRunHere), and a dynamically linked one must have every
// library and symbol version it needs resolved by the system's loader, looking in
// the environment's library path and then in libraryFolders (the staging folder
// before the program folder, as they will lie over each other). The loader is run
// in its listing mode, which maps the client and its libraries but runs no code of
// theirs; the client itself is never run.
QString whyStagedClientCannotRun(const QString& client, const QStringList& libraryFolders);

// The loader's part of that check alone; empty when every need was met.
QString whyLoaderRefuses(const QString& client, const QStringList& libraryFolders);

} // namespace nimbo
