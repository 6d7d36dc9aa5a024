// The launcher program ended by a signal at points through the switch of an update
// into its program folder, then started again: the folder holds the old programs or
// the new ones, never a mix, and the same offer installs at a later start.
#include "launcher_road_fixture.h"

#include <QDirIterator>
#include <QMap>
#include <QSettings>

#include <gtest/gtest.h>

#include <csignal>

using updatetest::PackageKind;

namespace {

using Snapshot = QMap<QString, QByteArray>; // relative path → contents

// Every file of the folder but the unpacked package, which the install keeps, and
// the configuration, which each start's stand-in service rewrites.
Snapshot snapshot(const QString& folder) {
    Snapshot files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        if (relative.startsWith("Install/") || relative == "Config/QuillonConfig.ini")
            continue;
        QFile file(path);
        files.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)"));
    }
    return files;
}

// The files where the two differ, for the failure message.
std::string difference(const Snapshot& seen, const Snapshot& expected) {
    std::string out;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (!expected.contains(it.key()))
            out += " extra:" + it.key().toStdString();
        else if (expected.value(it.key()) != it.value())
            out += " changed:" + it.key().toStdString();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        if (!seen.contains(it.key()))
            out += " missing:" + it.key().toStdString();
    return out;
}

class InstallInterrupted : public LauncherRoad {
protected:
    void SetUp() override {
        LauncherRoad::SetUp();
        note_ = work_ + "/hold.note";
        QFile readme(folder_ + "/readme.txt");
        ASSERT_TRUE(readme.open(QIODevice::WriteOnly));
        readme.write("old readme\n");
    }

    // The update service offering the large package, or no upgrade.
    void offer(bool upgrade) {
        service_.reset();
        startService({"--upgrade", upgrade ? "1" : "0"}, PackageKind::Large);
    }
    // Starts the launcher to hold at a step of the install.
    void startHeld(int holdAt) {
        QProcessEnvironment env = process_.processEnvironment();
        env.insert("NIMBO_TEST_INSTALL_HOLD_AT", QString::number(holdAt));
        env.insert("NIMBO_TEST_INSTALL_HOLD_NOTE", note_);
        process_.setProcessEnvironment(env);
        process_.start(folder_ + "/launcher", {"g1"});
    }
    // Ends the held launcher by the signal; the note tells the step it holds at.
    void endHeld(int signal, const char* step) {
        ASSERT_TRUE(testsupport::waitUntilWithEvents([&] { return QFile::exists(note_); },
                                                     testsupport::waitBound() + std::chrono::seconds(2)))
            << "the launcher never reached the step";
        QFile note(note_);
        ASSERT_TRUE(note.open(QIODevice::ReadOnly));
        EXPECT_EQ(note.readAll(), QByteArray(step));
        note.close();
        ASSERT_EQ(::kill(process_.processId(), signal), 0);
        QFile::remove(note_);
        testsupport::waitUntilWithEvents([&] { return process_.state() == QProcess::NotRunning; },
                                         testsupport::waitBound() + std::chrono::seconds(2));
        ASSERT_EQ(process_.state(), QProcess::NotRunning) << "the signal did not end the launcher";
        EXPECT_EQ(process_.exitStatus(), QProcess::CrashExit);
        QProcessEnvironment env = process_.processEnvironment();
        env.remove("NIMBO_TEST_INSTALL_HOLD_AT");
        process_.setProcessEnvironment(env);
    }
    // A whole start of the launcher; its main client noted its arguments.
    void startAgain(bool upgrade) {
        offer(upgrade);
        QDir(record_).removeRecursively();
        QDir().mkpath(record_);
        runLauncher({"g2"});
        EXPECT_TRUE(standinArguments(record_, "Quillon5g").has_value()) << "the main client was started";
    }
    // The old folder with the package's files laid over it.
    Snapshot installed(const Snapshot& old) const {
        Snapshot expected = old;
        const Snapshot package = snapshot(work_ + "/stage_package.7z");
        for (auto it = package.cbegin(); it != package.cend(); ++it)
            expected.insert(it.key(), it.value());
        return expected;
    }
    QString updateIniNew() const {
        return QSettings(folder_ + "/update.ini", QSettings::IniFormat).value("update/new").toString();
    }

    QString note_;
};

} // namespace

// Twelve files: the copies beside the folder are steps 1 to 12, the journal 13, the
// moves into the folder 14 to 25 (the main client second), the mark of done 26 and
// the record in update.ini 27. A signal that can be caught, from the journal on,
// waits for the switch to end; one that cannot leaves the journal to the next start.
TEST_F(InstallInterrupted, TheNextStartFindsTheOldFolderOrTheNewOne) {
    const struct Case {
        int holdAt;
        const char* step;
        int signal;
        bool endsNew; // else the folder is the old one
    } cases[] = {
        {6, "copy 6/12", SIGKILL, false},   {9, "copy 9/12", SIGTERM, false},  {13, "journal", SIGTERM, true},
        {14, "move 1/12", SIGINT, true},    {15, "move 2/12", SIGKILL, false}, {19, "move 6/12", SIGKILL, false},
        {19, "move 6/12", SIGTERM, true},   {25, "move 12/12", SIGKILL, false}, {26, "done", SIGKILL, true},
        {27, "record", SIGINT, true},
    };
    const Snapshot old = snapshot(folder_);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + ", signal " + std::to_string(c.signal));
        offer(true);
        startHeld(c.holdAt);
        endHeld(c.signal, c.step);

        // The next start, offered nothing, mends the folder before it starts a program.
        startAgain(false);
        Snapshot now = snapshot(folder_);
        now.remove("update.ini");
        if (c.endsNew) {
            EXPECT_EQ(now, installed(old)) << difference(now, installed(old));
            EXPECT_EQ(updateIniNew(), "1.2.8.01");
            EXPECT_EQ(platform::productVersion((folder_ + "/Quillon5g").toStdString()), "1.2.8.01");
        } else {
            EXPECT_EQ(now, old) << difference(now, old);
            EXPECT_FALSE(QFile::exists(folder_ + "/update.ini"));
            EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install")) << "the undone package is removed";
        }
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install.journal"));
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install.backup"));

        // Back to the old folder for the next case.
        if (c.endsNew) {
            for (const QString& path : snapshot(folder_).keys())
                if (!old.contains(path))
                    QFile::remove(folder_ + "/" + path);
            for (auto it = old.cbegin(); it != old.cend(); ++it) {
                QFile file(folder_ + "/" + it.key());
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                file.write(it.value());
            }
            QDir(folder_ + "/data").removeRecursively();
            QDir(folder_ + "/Install").removeRecursively();
        }
    }
}

TEST_F(InstallInterrupted, TheSameOfferInstallsAfterAnEndMidSwitch) {
    offer(true);
    startHeld(19); // six of twelve files moved, the new main client among them
    endHeld(SIGKILL, "move 6/12");

    startAgain(true);
    EXPECT_EQ(platform::productVersion((folder_ + "/Quillon5g").toStdString()), "1.2.8.01");
    EXPECT_EQ(updateIniNew(), "1.2.8.01");
    const QString log = logText();
    EXPECT_TRUE(log.contains("undoing the install of 1.2.8.01")) << log.toStdString();
    EXPECT_TRUE(log.contains("] Info: Update Success\r\n")) << log.toStdString();
    EXPECT_FALSE(log.contains("Update faile")) << log.toStdString();
}

// An end in the middle of writing the journal (here: at the step before that write,
// then what such an end leaves of it laid beside the folder's programs).
TEST_F(InstallInterrupted, AJournalCutShortInItsWriteLeavesNothingBehind) {
    const struct Case {
        int holdAt;
        const char* step;
        const char* partLeft;
    } cases[] = {
        {12, "copy 12/12", R"({"format":1,"state":"switching","version":"1.2.8.01","files":[{"pa)"},
        {25, "move 12/12", R"({"format":1,"state":"done","version":"1.2.8.01","createdFolders":[)"},
    };
    const Snapshot old = snapshot(folder_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        offer(true);
        startHeld(c.holdAt);
        endHeld(SIGKILL, c.step);
        QFile part(folder_ + "/Install.journal.part");
        ASSERT_TRUE(part.open(QIODevice::WriteOnly | QIODevice::Truncate));
        part.write(c.partLeft);
        part.close();

        startAgain(false);
        Snapshot now = snapshot(folder_);
        EXPECT_EQ(now, old) << difference(now, old);
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install"));
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install.journal"));
        EXPECT_FALSE(QFileInfo::exists(folder_ + "/Install.backup"));
    }
}
