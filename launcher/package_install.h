#pragma once
#include <QString>

#include <functional>

// Installing a downloaded update package over the program folder: end the client's
// programs, unpack the package with 7-Zip into "Install", check what came out, copy
// it over the program folder and record the update in "update.ini".
namespace nimbo {

// Refuses a package whose entries are links or lie outside the folder they unpack
// into. listing is 7-Zip's technical listing ("7zz l -slt -ba"); false with a reason
// for the first bad entry.
bool packageListingIsSafe(const QString& listing, QString* reason);

// True when the tree holds only plain folders and regular files: no link, device
// or pipe anywhere below it.
bool treeHoldsOnlyPlainEntries(const QString& folder, QString* reason);

struct InstallOutcome {
    int result = -1;    // RetInstalled, or -1 when nothing was installed
    QString newVersion; // the unpacked main client's product version
};

using InstallProgress = std::function<void(int, const QString&)>;

// Runs the install from "Install.exe" in the program folder. The package is used
// only when it unpacks cleanly, its main client is an executable regular file that
// can run on this machine (the launcher's own ELF class and machine, an existing
// loader or script interpreter) and that client's version differs from the
// installed one (an older one is a rollback); nothing is copied before that is known.
// The switch into the folder is journaled (install_journal.h): whatever ends the
// launcher, the folder holds the old client or the new one once the next start ran.
InstallOutcome installPackage(const QString& programFolder, const InstallProgress& progress);

// Run at start, before anything else touches the folder: an install that an earlier
// launcher left part-way through its switch is undone, so the folder holds the
// client it held before, and one that had placed every file is finished.
void finishOrUndoUnfinishedInstall(const QString& programFolder);

} // namespace nimbo
