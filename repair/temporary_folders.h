#pragma once
#include <QString>
#include <QStringList>

namespace tollis {

// Folders a page makes under the temporary folder for its downloads and archives.
// What they hold outlives the program; a folder that is still empty when the page
// goes is removed, so that a start that fetched and packed nothing leaves nothing.
class OwnTemporaryFolders {
public:
    OwnTemporaryFolders() = default;
    ~OwnTemporaryFolders() { removeEmpty(); }
    OwnTemporaryFolders(const OwnTemporaryFolders&) = delete;
    OwnTemporaryFolders& operator=(const OwnTemporaryFolders&) = delete;

    // A new folder (the default template, named after the program); empty when none
    // could be made.
    QString make();
    void removeEmpty();

private:
    QStringList made_;
};

} // namespace tollis
