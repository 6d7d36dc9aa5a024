#pragma once
#include <QJsonObject>
#include <QString>

// File-tree and JSON helpers of the Qt programs. Every failure is logged and shown
// by the result; nothing throws. Links are never followed out of a folder tree:
// copying and removal work on the tree itself, not on what a link points at.
class QPubFun {
public:
    // Copies the source tree over the destination; bCover replaces existing files.
    // True when every entry was copied.
    static bool CopyDir(const QString& source, const QString& destination, bool bCover);
    // Removes a folder tree, also where entries are write-protected. False when the
    // folder itself remains. An empty or missing path counts as removed.
    static bool DelDir(const QString& path);
    // The text's UTF-8 bytes as a JSON object; an empty object (and a critical log
    // line with the text) when it is not one.
    static QJsonObject GetJsonObject(const QString& text);
};

namespace nimbo {
// Creates the file empty; an existing file is emptied.
void touchFile(const QString& path);
// The program folder, absolute.
QString appDirPath();
// True when the path names an existing regular file (a folder is not one).
bool fileExists(const QString& path);
// Parses the text as a JSON object without logging; false when it is none.
bool parseJsonObject(const QString& text, QJsonObject* out);
} // namespace nimbo
