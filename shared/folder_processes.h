#pragma once
#include <QString>

#include <sys/types.h>

#include <vector>

// Ending the client's own programs by image name. Only processes of this user
// whose program file lies directly in the given program folder count: a program of
// the same name elsewhere (another install, another user's) is left alone.
namespace nimbo {

std::vector<pid_t> findProgramsInFolder(const QString& imageName, const QString& programFolder);

// Kills each such process and waits, up to waitMs, until they have gone, so their
// files can be replaced. Returns how many were ended.
int endProgramsInFolder(const QString& imageName, const QString& programFolder, int waitMs = 5000);

} // namespace nimbo
