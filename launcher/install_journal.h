#pragma once
#include <QString>
#include <QStringList>

#include <vector>

// Switching a staged tree into the program folder so that the folder holds either
// every file as it was or every file of the package, whatever ends the launcher.
//
// The package's files are first copied into "Install.backup/new" beside the folder's
// own, which changes nothing the programs use. Then a journal, "Install.journal",
// is written before the first file of the folder changes: it lists every file the
// switch will place and whether the folder held one there. Each file of the folder
// is then moved to "Install.backup/old" and the new one moved into its place, which
// are renames within one file system. When every file is in place the journal is
// marked done. A start that finds the journal undoes the switch (moves the kept
// files back, removes the ones that are new) unless it is marked done, in which case
// only the clean-up is left to finish.
namespace nimbo {

inline const QString kInstallJournalName = QStringLiteral("Install.journal");
inline const QString kInstallBackupName = QStringLiteral("Install.backup");

struct InstallJournal {
    enum class State { Switching, Done };
    State state = State::Switching;
    QString version; // the package's main client version
    struct File {
        QString path; // relative to the program folder, "/"-separated
        bool existed = false;
    };
    std::vector<File> files;
    QStringList createdFolders; // parents before children
};

// Reads the folder's journal. False when there is none (found false) or it cannot
// be read or names a path that leaves the folder (found true, why set).
bool readInstallJournal(const QString& folder, InstallJournal* journal, bool* found, QString* why);

// Copies the staged tree beside the folder and lists what the switch will do, which
// changes nothing in the folder. False with why when the package cannot be switched
// in (a folder of the package where the folder has a file, or the reverse, or a
// copy that failed); the copies are then removed.
bool prepareSwitch(const QString& staging, const QString& folder, const QString& version, InstallJournal* prepared,
                   QString* why);

// Writes the journal and places the prepared files. True when every file of the
// package is in place and the journal is marked done; then the caller records the
// install and calls dropInstallJournal. False with why when it could not be done;
// the folder then holds what it held before (or, when even the undo failed, the
// journal is left for the next start).
bool switchPrepared(const QString& folder, InstallJournal& journal, QString* why);

// Puts every file the journal names back as it was before the switch, removes the
// folders it created, then the backups and the journal.
bool undoInstallSwitch(const QString& folder, const InstallJournal& journal);

// Removes the backups and then the journal, ending an install.
void dropInstallJournal(const QString& folder);

// Copies of the package left by a switch that ended before its journal was written.
void removeStaleInstallBackup(const QString& folder);

// What a launcher ended while it wrote the journal left of the write. Never a
// journal: the one in force, if any, is "Install.journal" itself.
void removeStaleJournalPart(const QString& folder);

// For tests that end the launcher part-way through a switch: when the environment
// names a step (NIMBO_TEST_INSTALL_HOLD_AT, counted from 1 over the copies, the
// journal, the moves, the mark of done and the record of the update) and a note file
// (NIMBO_TEST_INSTALL_HOLD_NOTE), the step writes the note once it is done and waits
// until the note is removed.
void installHoldPoint(const QString& what);

} // namespace nimbo
