// The sample host's command line, read before any window is made, so that --help
// and a mistyped option end the program without opening a session window.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct HostOptions {
    std::string library; // empty: the one beside the program, else the one it was built with
    std::string logDir;  // empty: the current folder
    int reportLevel = 9; // 9 keeps the streaming library's own lines out of the log
    int demoSeconds = 0; // 0: no tour, the session stays until it is ended
    bool stay = false;
    std::string service;
    std::string access;
    std::string appId = "1";
    std::string userId = "demo-user";
    std::vector<std::pair<std::string, std::string>> params; // --param KEY=VALUE, in order
    bool lockCursorOnFirstPicture = false;
    bool virtualPad = false;
};

struct HostCommandLine {
    enum class Outcome { Run, Help, Refused };
    Outcome outcome = Outcome::Run;
    HostOptions options;
    std::string error; // why it was refused, for standard error
};

// args: the arguments after the program's name.
HostCommandLine parseHostCommandLine(const std::vector<std::string>& args);

// The text --help prints.
std::string hostUsage();
