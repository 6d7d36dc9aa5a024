#pragma once
#include <QString>

#include <sys/types.h>

#include <vector>

// Ending the main client before it is started again: first asked through its local
// server, then, for what is left, only the same user's processes whose program is
// the one in this program folder (a program of that name elsewhere is left alone).
namespace tollis {

// Sends "quit" to the main client's local server; true when one answered the call.
bool askMainClientToQuit();

// The same user's processes whose program file is <programFolder>/<image without ".exe">.
std::vector<pid_t> programFolderProcesses(const QString& programFolder, const QString& imageName);

// Ends those processes; logs each id and every failure. Does not wait for them.
void killProcessByName(const QString& programFolder, const QString& imageName);

} // namespace tollis
