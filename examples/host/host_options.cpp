/*
 * Parses nimbo_host's command line and writes its help from one table, kOptions.
 * parseHostCommandLine looks each argument up there and takes its value either after '=' or from
 * the next argument. It then hands name and value to apply, which stores them in HostOptions.
 * hostUsage prints the same table, so a row added to kOptions is accepted and listed, but it is
 * stored only once apply knows its name.
 */
#include "host_options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "NimboPlayerSDK.h"

namespace {

struct OptionSpec {
    const char* name;
    const char* value; // the value's placeholder; null for a flag
    const char* help;
};

const OptionSpec kOptions[] = {
    {"--service", "BASE_URL",
     "the operator's web services: the host applies for a queue place there, reads the edge list and "
     "starts a session at the access server they name"},
    {"--access", "HOST:PORT", "the access server to start the session at (instead of the one the services name)"},
    {"--app-id", "ID", "the game to start (default 1)"},
    {"--user-id", "ID", "the user (default demo-user)"},
    {"--param", "KEY=VALUE", "a start parameter; may be given again for more"},
    {"--demo-seconds", "N", "a tour of N seconds: full screen at 30%, back at 60%, the end at 100%"},
    {"--stay", nullptr, "after the tour, stay until \"Quit\", the window's closing, Ctrl+C or SIGTERM"},
    {"--lock-cursor-on-first-picture", nullptr,
     "lock the cursor (the player takes keys and mouse) on the first picture"},
    {"--virtual-pad", nullptr, "make a virtual game controller in the host (read while the cursor is locked)"},
    {"--library", "PATH", "the player library to load (default: the one beside this program, else the build's)"},
    {"--log-dir", "DIR", "where the library's log folder goes (default: the current folder)"},
    {"--report-level", "N", "the streaming library's report level (default 9: its own lines stay out of the log)"},
    {"--help", nullptr, "print this and end"},
};

// Exact matches only, with no abbreviations; "-h" is turned into "--help" before the lookup.
const OptionSpec* findOption(const std::string& name) {
    for (const OptionSpec& o : kOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

// Digits only, so a sign, a blank or an empty text is refused before strtol; errno catches values
// beyond long and INT_MAX those beyond int.
bool wholeNumber(const std::string& text, int& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || value > INT_MAX)
        return false;
    out = static_cast<int>(value);
    return true;
}

// Keys and values that do not fit the library's fixed fields are refused rather than cut.
bool startParam(const std::string& pair, HostOptions& options) {
    // eq == 0 refuses an empty key, while an empty value ("K=") is kept; only the first '='
    // splits, so "a=b=c" gives key a and value b=c.
    const size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
    // A length equal to the field's size is refused, leaving at least one byte of the field
    // unused.
    if (key.size() >= sizeof PlayURLParam{}.key || value.size() >= sizeof PlayURLParam{}.value)
        return false;
    options.params.emplace_back(std::move(key), std::move(value));
    return true;
}

// Called only with names found in kOptions; --help never arrives here, since the parser returns
// first.
bool apply(const std::string& name, const std::string& value, HostOptions& o, std::string& error) {
    if (name == "--service")
        o.service = value;
    else if (name == "--access")
        o.access = value;
    else if (name == "--app-id")
        o.appId = value;
    else if (name == "--user-id")
        o.userId = value;
    else if (name == "--library")
        o.library = value;
    else if (name == "--log-dir")
        o.logDir = value;
    else if (name == "--param") {
        if (!startParam(value, o)) {
            error = "--param needs KEY=VALUE with a key of 1 to 127 bytes and a value below 4096 bytes, not '" + value +
                    "'";
            return false;
        }
    } else if (name == "--demo-seconds" || name == "--report-level") {
        // The conditional picks which field wholeNumber writes; a failure refuses the whole parse
        // anyway.
        if (!wholeNumber(value, name == "--demo-seconds" ? o.demoSeconds : o.reportLevel)) {
            error = name + " needs a whole number, not '" + value + "'";
            return false;
        }
    } else if (name == "--stay")
        o.stay = true;
    else if (name == "--lock-cursor-on-first-picture")
        o.lockCursorOnFirstPicture = true;
    else if (name == "--virtual-pad")
        o.virtualPad = true;
    return true;
}

} // namespace

HostCommandLine parseHostCommandLine(const std::vector<std::string>& args) {
    HostCommandLine result;
    auto refuse = [&](std::string why) {
        result.outcome = HostCommandLine::Outcome::Refused;
        result.error = std::move(why);
        return result;
    };
    // Options may repeat: a later --app-id replaces an earlier one, while each --param adds a
    // pair.
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inlineValue = false;
        if (name == "-h")
            name = "--help";
        // Only names starting with "--" are split at '=', so "--app-id=7" gives name --app-id and
        // value 7, and "--param=K=V" keeps "K=V" whole.
        if (const size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        const OptionSpec* spec = findOption(name);
        if (!spec)
            return refuse("unknown option '" + args[i] + "' (nimbo_host --help lists the options)");
        // --help returns at once, so arguments after it, even bad ones, are never checked.
        if (!spec->value) {
            if (inlineValue)
                return refuse(name + " takes no value");
            if (name == "--help") {
                result.outcome = HostCommandLine::Outcome::Help;
                return result;
            }
        } else if (!inlineValue) {
            // The next argument is taken as the value even when it starts with "--", so "--app-id
            // --stay" sets the app id to "--stay".
            if (i + 1 >= args.size())
                return refuse(name + " needs " + spec->value);
            value = args[++i];
        }
        std::string error;
        if (!apply(name, value, result.options, error))
            return refuse(error);
    }
    // A window with neither a session nor a tour would only wait to be closed.
    const HostOptions& o = result.options;
    if (o.service.empty() && o.access.empty() && o.demoSeconds <= 0)
        return refuse("nothing to do: give --service BASE_URL (the operator's web services) or --access HOST:PORT (an "
                      "access server) for a session, or --demo-seconds N for a tour of the window without one "
                      "(nimbo_host --help lists the options)");
    return result;
}

std::string hostUsage() {
    std::string text = "usage: nimbo_host [OPTION]...\n"
                       "A host program for the player library: a window with a render area, the library loaded\n"
                       "at run time, set up and bound to the window; with a service or access server, a session.\n"
                       "It needs --service or --access for a session, or --demo-seconds for a tour without one.\n"
                       "Without --demo-seconds the session stays until it is ended. In full screen, which covers\n"
                       "the host's buttons, F11 leaves it (the host takes the key from the player only then).\n\n";
    for (const OptionSpec& o : kOptions) {
        std::string left = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : std::string());
        // Name and placeholder are padded to column 34; one that reaches it puts its help on the
        // next line, indented the same.
        if (left.size() < 34)
            left.resize(34, ' ');
        else
            left += "\n" + std::string(34, ' ');
        // The help wraps at 100 columns, continued under itself.
        std::string help = o.help;
        // The help is cut at its last blank at or before 66 characters, so each line ends within
        // 34 + 66 = 100 columns.
        while (help.size() > 66) {
            const size_t cut = help.rfind(' ', 66);
            left += help.substr(0, cut) + "\n" + std::string(34, ' ');
            help.erase(0, cut + 1);
        }
        text += left + help + "\n";
    }
    return text;
}
