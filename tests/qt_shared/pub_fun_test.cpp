/*
 * Checks the shared file helpers inside the fixture's temporary folder: recursive copying with and
 * without overwriting, handling of symbolic links on both sides of a copy, deletion of trees
 * holding read-only entries, small file utilities and JSON parsing. The fixture's put writes a
 * file after creating its parent folders, and get reads one back. Each test builds its own source,
 * destination and "outside" trees by appending to root().
 */
#include "pub_fun.h"

#include "message_capture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

class PubFun : public ::testing::Test {
protected:
    QString root() const { return QString::fromStdString(dir_.path().string()); }
    // The parent folders are made first because opening a QFile for writing does not create them.
    // A failed ASSERT here ends only this helper, not the calling test.
    static void put(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }
    // An unreadable or absent file yields "<missing>" rather than empty bytes, so a file that was
    // never copied cannot pass a check that expects empty content.
    static QByteArray get(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    testsupport::TempDir dir_;
};

} // namespace

TEST_F(PubFun, CopyDirWithAndWithoutCover) {
    // Both modes use separate source and destination folders, so the second pass never sees what
    // the first one wrote.
    for (bool cover : {true, false}) {
        SCOPED_TRACE(cover);
        const QString src = root() + (cover ? "/srcA" : "/srcB");
        const QString dst = root() + (cover ? "/dstA" : "/dstB");
        put(src + "/a.txt", "new a");
        put(src + "/sub/deeper/b.bin", "new b");
        put(src + "/.hidden", "new hidden");
        // The existing a.txt shows whether cover overwrites, and only-here.txt shows that files
        // found only at the destination survive either way.
        put(dst + "/a.txt", "old a");
        put(dst + "/only-here.txt", "mine");

        EXPECT_TRUE(QPubFun::CopyDir(src, dst, cover));
        // With cover the destination's "old a" becomes "new a"; without it the old text stays,
        // while files missing at the destination are copied in both modes.
        EXPECT_EQ(get(dst + "/a.txt"), cover ? "new a" : "old a");
        EXPECT_EQ(get(dst + "/sub/deeper/b.bin"), "new b");
        EXPECT_EQ(get(dst + "/.hidden"), "new hidden");
        EXPECT_EQ(get(dst + "/only-here.txt"), "mine");
    }
}

TEST_F(PubFun, CopyDirFailures) {
    EXPECT_FALSE(QPubFun::CopyDir(root() + "/missing", root() + "/dst", true));
    put(root() + "/file", "x");
    put(root() + "/src/a", "a");
    // The destination would lie under a regular file, so it cannot be created and the copy reports
    // false.
    EXPECT_FALSE(QPubFun::CopyDir(root() + "/src", root() + "/file/under-a-file", true));
}

TEST_F(PubFun, CopyDirNeverFollowsALinkOutOfTheTree) {
    const QString src = root() + "/src";
    const QString dst = root() + "/dst";
    const QString outside = root() + "/outside";
    put(outside + "/secret.txt", "outside data");
    put(src + "/real.txt", "real");
    // Three links: one to a file outside the tree, one to a folder outside it, and one to a file
    // inside it.
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", src + "/leak.txt"));
    ASSERT_TRUE(QFile::link(outside, src + "/leakdir"));
    ASSERT_TRUE(QFile::link(src + "/real.txt", src + "/inside-link.txt"));

    // The result is false because two entries were refused, yet the other entries are still
    // copied.
    EXPECT_FALSE(QPubFun::CopyDir(src, dst, true)) << "refused entries count as not copied";
    EXPECT_EQ(get(dst + "/real.txt"), "real");
    EXPECT_EQ(get(dst + "/inside-link.txt"), "real") << "a link to a file in the tree is copied as that file";
    EXPECT_FALSE(QFileInfo::exists(dst + "/leak.txt"));
    EXPECT_FALSE(QFileInfo::exists(dst + "/leakdir"));
}

TEST_F(PubFun, CopyDirNeverWritesThroughALinkAtTheDestination) {
    const QString src = root() + "/src";
    const QString dst = root() + "/dst";
    const QString outside = root() + "/outside";
    put(outside + "/victim.txt", "untouched");
    put(src + "/victim.txt", "payload");
    put(src + "/sub/f.txt", "payload");
    QDir().mkpath(dst);
    // The destination already holds links pointing outside. With cover, the copy must replace each
    // link itself instead of writing to the file or folder it points at.
    ASSERT_TRUE(QFile::link(outside + "/victim.txt", dst + "/victim.txt"));
    ASSERT_TRUE(QFile::link(outside, dst + "/sub"));

    // True here, since no source entry is refused.
    EXPECT_TRUE(QPubFun::CopyDir(src, dst, true));
    EXPECT_EQ(get(outside + "/victim.txt"), "untouched");
    EXPECT_FALSE(QFileInfo::exists(outside + "/f.txt"));
    EXPECT_FALSE(QFileInfo(dst + "/victim.txt").isSymLink());
    EXPECT_EQ(get(dst + "/victim.txt"), "payload");
    EXPECT_EQ(get(dst + "/sub/f.txt"), "payload");

    // Without cover, a link already there is left alone and nothing goes through it.
    const QString dst2 = root() + "/dst2";
    QDir().mkpath(dst2);
    ASSERT_TRUE(QFile::link(outside, dst2 + "/sub"));
    // Only the outside folder is checked afterwards, not the return value.
    QPubFun::CopyDir(src, dst2, false);
    EXPECT_FALSE(QFileInfo::exists(outside + "/f.txt"));
}

TEST_F(PubFun, DelDirRemovesProtectedEntriesButNotWhatLinksPointAt) {
    const QString tree = root() + "/tree";
    const QString outside = root() + "/outside";
    put(outside + "/keep.txt", "keep");
    put(tree + "/ro.txt", "r");
    put(tree + "/nested/deep/ro2.txt", "r");
    ASSERT_TRUE(QFile::link(outside, tree + "/link-to-outside"));
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", tree + "/nested/file-link"));
    // Read-only files inside folders set to 0555: their entries cannot be unlinked until write
    // permission on the folder comes back, so success here shows that DelDir deals with it.
    chmod(QFile::encodeName(tree + "/ro.txt").constData(), 0444);
    chmod(QFile::encodeName(tree + "/nested/deep/ro2.txt").constData(), 0444);
    chmod(QFile::encodeName(tree + "/nested/deep").constData(), 0555);
    chmod(QFile::encodeName(tree + "/nested").constData(), 0555);

    EXPECT_TRUE(QPubFun::DelDir(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(get(outside + "/keep.txt"), "keep");

    // A path that is itself a link: the link goes, the folder stays.
    ASSERT_TRUE(QFile::link(outside, root() + "/alias"));
    EXPECT_TRUE(QPubFun::DelDir(root() + "/alias"));
    EXPECT_FALSE(QFileInfo(root() + "/alias").isSymLink());
    EXPECT_EQ(get(outside + "/keep.txt"), "keep");

    // An empty path and a path that never existed both count as already deleted.
    EXPECT_TRUE(QPubFun::DelDir(QString()));
    EXPECT_TRUE(QPubFun::DelDir(root() + "/never-was"));
}

TEST_F(PubFun, SmallFileHelpers) {
    EXPECT_FALSE(nimbo::fileExists(root())) << "a folder is no file";
    EXPECT_FALSE(nimbo::fileExists(root() + "/none"));
    put(root() + "/f", "content");
    EXPECT_TRUE(nimbo::fileExists(root() + "/f"));
    // touchFile cuts an existing file to zero bytes and creates a file that is missing.
    nimbo::touchFile(root() + "/f");
    EXPECT_EQ(QFileInfo(root() + "/f").size(), 0) << "an existing file is emptied";
    nimbo::touchFile(root() + "/g");
    EXPECT_TRUE(nimbo::fileExists(root() + "/g"));
    EXPECT_TRUE(QDir::isAbsolutePath(nimbo::appDirPath()));
}

TEST_F(PubFun, GetJsonObject) {
    EXPECT_EQ(QPubFun::GetJsonObject("{\"ip\":\"192.0.2.1\",\"n\":3}").value("ip").toString(), "192.0.2.1");
    // An array, non-JSON text, an empty string and a bare JSON string all give an empty object and
    // a logged message that quotes the source text.
    for (const char* bad : {"[1,2,3]", "not json", "", "\"text\""}) {
        SCOPED_TRACE(bad);
        // A fresh capture for each case, so each check sees only that case's messages.
        MessageCapture capture;
        EXPECT_TRUE(QPubFun::GetJsonObject(bad).isEmpty());
        EXPECT_TRUE(
            capture.all().contains("QPubFun::GetJsonObject::parse source json string is error: " + QString(bad)));
    }
}
