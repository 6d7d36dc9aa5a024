/*
 * Copies and removes folder trees and parses JSON objects for the Qt programs. CopyDir fixes the
 * source's canonical path once and hands it to copyTree. copyTree recurses through folders, copies
 * a linked file only when it lies inside that root, and removes or skips a link at the destination
 * rather than writing through it. It carries on past failures and reports whether all succeeded.
 * DelDir removes depth-first, widening owner permissions so entries can be listed and unlinked,
 * and retries files that resist.
 */
#include "pub_fun.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Hidden and system entries are included so nothing is left behind; . and .. are excluded, or a
// folder would recurse into itself and its parent.
constexpr QDir::Filters kAllEntries = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

// True when the link's final target lies inside root (both canonical).
bool linkStaysInside(const QFileInfo& link, const QString& canonicalRoot) {
    const QString target = QFileInfo(link.symLinkTarget()).canonicalFilePath();
    // The appended slash keeps root "/a/b" from matching a target "/a/bc"; a dangling link has an
    // empty canonical path and fails.
    return !target.isEmpty() && !canonicalRoot.isEmpty() &&
           (target == canonicalRoot || target.startsWith(canonicalRoot + QLatin1Char('/')));
}

// canonicalRoot stays the top source's path through every level of recursion, so links are judged
// against the whole tree.
bool copyTree(const QString& source, const QString& destination, bool bCover, const QString& canonicalRoot) {
    QDir sourceDir(source);
    QDir destDir(destination);
    if (!sourceDir.exists()) {
        qCritical().noquote() << QStringLiteral(
                                     "QPubFun::CopyDir source.Notexists source= %1,  destination = %2,  bCover= %3")
                                     .arg(source, destination)
                                     .arg(bCover ? 1 : 0);
        return false;
    }
    if (!destDir.exists() && !destDir.mkpath(destDir.absolutePath())) {
        qCritical().noquote() << QStringLiteral("QPubFun::CopyDir dirDes mkpath destDir= %1").arg(destination);
        return false;
    }
    QString src = sourceDir.absolutePath();
    QString dst = destDir.absolutePath();
    // A trailing slash lets entry names be appended directly.
    if (!src.endsWith(QLatin1Char('/')))
        src += QLatin1Char('/');
    if (!dst.endsWith(QLatin1Char('/')))
        dst += QLatin1Char('/');

    const QFileInfoList entries = sourceDir.entryInfoList(kAllEntries, QDir::Unsorted);
    qDebug().noquote() << QStringLiteral("QPubFun::CopyDir  for  fileNames.size()= %1").arg(entries.size());

    bool ok = true;
    for (const QFileInfo& entry : entries) {
        const QString srcPath = src + entry.fileName();
        const QString dstPath = dst + entry.fileName();
        const QFileInfo target(dstPath);

        // isFile follows the link, so it asks what the link ends at.
        if (entry.isSymLink()) {
            // A link is copied only as the file it names, and only when that file
            // lies inside the tree being copied; a linked folder could lead out of
            // the tree or round in a circle.
            if (!entry.isFile() || !linkStaysInside(entry, canonicalRoot)) {
                qCritical().noquote()
                    << QStringLiteral("QPubFun::CopyDir link not followed srcFilePath= %1").arg(srcPath);
                ok = false;
                continue;
            }
        }

        // Never write through a link that sits at the destination.
        if (target.isSymLink()) {
            // Without bCover, the destination link is left in place and the entry is skipped,
            // folders included, without counting as a failure.
            if (!bCover)
                continue;
            if (!QFile::remove(dstPath)) {
                qCritical().noquote() << QStringLiteral("QPubFun::CopyDir QFile::remove dstFilePath = %1").arg(dstPath);
                ok = false;
                continue;
            }
        }

        if (entry.isDir()) {
            // A failing subtree marks the result false, but the remaining entries are still
            // copied.
            if (!QDir().mkpath(dstPath) || !copyTree(srcPath, dstPath, bCover, canonicalRoot)) {
                qCritical().noquote() << QStringLiteral(
                                             "QPubFun::CopyDir_ret QFile::copy srcFilePath= %1  dstFilePath =%2")
                                             .arg(srcPath, dstPath);
                ok = false;
            }
            continue;
        }

        // An existing destination file is kept unchanged when bCover is false, and that is not a
        // failure.
        if (!QFileInfo::exists(dstPath)) {
            if (!QFile::copy(srcPath, dstPath)) {
                qCritical().noquote() << QStringLiteral(
                                             "QPubFun::CopyDir_NotExist QFile::copy srcFilePath= %1  dstFilePath =%2")
                                             .arg(srcPath, dstPath);
                ok = false;
            }
        } else if (bCover) {
            // A failed removal is only logged: QFile::copy does not overwrite, so the copy then
            // fails and sets the result false.
            if (!QFile::remove(dstPath)) {
                qCritical().noquote() << QStringLiteral("QPubFun::CopyDir QFile::remove dstFilePath = %1").arg(dstPath);
            }
            if (!QFile::copy(srcPath, dstPath)) {
                qCritical().noquote() << QStringLiteral("QPubFun::CopyDir QFile::copy srcFilePath=%1  dstFilePath =%2")
                                             .arg(srcPath, dstPath);
                ok = false;
            }
        }
    }
    return ok;
}

// Owner read, write and search on a folder, so its entries can be listed and removed.
void openFolderForRemoval(const QString& path) {
    // lstat, not stat, so a link is never followed; the kept permission bits include setuid,
    // setgid and sticky, with owner rwx added.
    struct stat st {};
    if (lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
        chmod(QFile::encodeName(path).constData(), (st.st_mode & 07777) | S_IRWXU);
}

} // namespace

bool QPubFun::CopyDir(const QString& source, const QString& destination, bool bCover) {
    qDebug().noquote() << QStringLiteral("[QPubFun]::CopyDir begin source= %1,  destination = %2,  bCover= %3")
                              .arg(source, destination)
                              .arg(bCover ? 1 : 0);
    return copyTree(source, destination, bCover, QFileInfo(source).canonicalFilePath());
}

bool QPubFun::DelDir(const QString& path) {
    // A path that is empty, missing or not a folder is left alone and reported as success.
    if (path.isEmpty())
        return true;
    const QFileInfo self(path);
    if (self.isSymLink()) {
        // Removing a link to a folder removes the link, never what it points at.
        return QFile::remove(path);
    }
    if (!self.isDir())
        return true;

    // Permissions are widened first, so an unreadable or unwritable folder can still be listed and
    // emptied.
    openFolderForRemoval(path);
    QDir dir(path);
    const QFileInfoList entries = dir.entryInfoList(kAllEntries, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString entryPath = dir.absoluteFilePath(entry.fileName());
        // A link to a folder falls through to the file branch below, which removes only the link.
        if (entry.isDir() && !entry.isSymLink()) {
            // A failed subfolder is only logged here; this folder then stays non-empty, so the
            // rmdir at the end fails and returns false.
            if (!QPubFun::DelDir(entryPath)) {
                qInfo().noquote() << QStringLiteral("[QPubFun][DelDir] strNewDir :%1").arg(entryPath);
                qCritical().noquote() << "[QPubFun][DelDir] delete folder failure";
            }
            continue;
        }
        // Files and links alike: unlink removes a link itself.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            // Up to three attempts, 10 ms apart: dir.remove first, then after widening the
            // folder's permissions a direct unlink; after the third failure errno is logged and
            // the entry is left.
            if (dir.remove(entry.fileName()))
                break;
            openFolderForRemoval(path);
            if (::unlink(QFile::encodeName(entryPath).constData()) == 0)
                break;
            const int error = errno;
            if (attempt == 3) {
                qInfo().noquote()
                    << QStringLiteral("[QPubFun][DelDir] strFileName :%1 ,%2").arg(entry.fileName()).arg(error);
                qCritical().noquote() << "[QPubFun][DelDir] delete file failure";
                break;
            }
            QThread::msleep(10);
        }
    }
    // rmdir succeeds only when every entry above was removed.
    if (!QDir().rmdir(dir.absolutePath())) {
        qInfo().noquote() << QStringLiteral("[QPubFun][DelDir] AbsolutePath :%1").arg(dir.absolutePath());
        qCritical().noquote() << "[QPubFun][DelDir] delete current folder failure";
        return false;
    }
    return true;
}

QJsonObject QPubFun::GetJsonObject(const QString& text) {
    QJsonObject object;
    // On failure the result is empty and the offending text is logged whole.
    if (!nimbo::parseJsonObject(text, &object)) {
        qCritical().noquote()
            << QStringLiteral("QPubFun::GetJsonObject::parse source json string is error: %1").arg(text);
        return QJsonObject();
    }
    return object;
}

namespace nimbo {

void touchFile(const QString& path) {
    QFile file(path);
    // WriteOnly truncates, so an existing file is emptied and a missing one created, as long as
    // its folder exists.
    if (file.open(QIODevice::WriteOnly | QIODevice::Text))
        file.close();
}

QString appDirPath() { return QDir(QCoreApplication::applicationDirPath()).absolutePath(); }

bool fileExists(const QString& path) {
    const QFileInfo info(path);
    // Links to files count; folders and missing paths do not.
    return info.exists() && info.isFile();
}

bool parseJsonObject(const QString& text, QJsonObject* out) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON whose top level is an array or a scalar is rejected too; out is left untouched on
    // failure.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

} // namespace nimbo
