#include "temporary_folders.h"

#include <QDir>
#include <QTemporaryDir>

namespace tollis {

QString OwnTemporaryFolders::make() {
    QTemporaryDir folder;
    if (!folder.isValid())
        return QString();
    folder.setAutoRemove(false);
    made_ << folder.path();
    return folder.path();
}

void OwnTemporaryFolders::removeEmpty() {
    // rmdir removes a folder only when it holds nothing.
    for (const QString& path : made_)
        QDir().rmdir(path);
    made_.clear();
}

} // namespace tollis
