// Stands in for the programs a component download carries: the runtime's installer
// ("vc_redist.x86.exe") and the update package ("*.msu"). Like the real ones they
// change the system, here the component folder named by TOLLIS_COMPONENT_FOLDER, and
// answer with an exit code. When NIMBO_RECORD_DIR is set they note their arguments in
// "<dir>/<own name>.args".
//   STANDIN_VC_VERSION  version the installer records ("none": records nothing)
//   STANDIN_VC_EXIT     the installer's exit code (default 0)
//   STANDIN_KB_EXIT     the package's exit code (default 0; non-zero adds nothing)
//   STANDIN_VC_GATE     a file: the installer waits until it exists (a slow install)
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

void recordArguments(const std::string& self, int argc, char** argv) {
    const std::string dir = env("NIMBO_RECORD_DIR", "");
    if (dir.empty())
        return;
    const std::string path = dir + "/" + self + ".args";
    FILE* out = std::fopen((path + ".part").c_str(), "w");
    if (!out)
        return;
    std::fprintf(out, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    std::rename((path + ".part").c_str(), path.c_str());
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    if (const auto slash = self.rfind('/'); slash != std::string::npos)
        self = self.substr(slash + 1);
    recordArguments(self, argc, argv);
    const std::string folder = env("TOLLIS_COMPONENT_FOLDER", "");
    if (folder.empty())
        return 2;

    if (endsWith(self, ".msu")) {
        const int code = std::atoi(env("STANDIN_KB_EXIT", "0").c_str());
        if (code != 0)
            return code;
        mkdir(folder.c_str(), 0700);
        FILE* list = std::fopen((folder + "/updatelist.txt").c_str(), "a");
        if (!list)
            return 3;
        std::fprintf(list, "Update  KB4474419  Security Update\n");
        std::fclose(list);
        return 0;
    }

    const std::string gate = env("STANDIN_VC_GATE", "");
    while (!gate.empty() && access(gate.c_str(), F_OK) != 0)
        usleep(20000);
    const std::string version = env("STANDIN_VC_VERSION", "14.27.29016.0");
    if (version != "none") {
        mkdir(folder.c_str(), 0700);
        mkdir((folder + "/Uninstall").c_str(), 0700);
        FILE* record = std::fopen((folder + "/Uninstall/{1aaa01ad-3069-4288-9c6f-37a140a8f6c7}.ini").c_str(), "w");
        if (!record)
            return 3;
        std::fprintf(record, "[General]\nDisplayVersion=%s\n", version.c_str());
        std::fclose(record);
    }
    return std::atoi(env("STANDIN_VC_EXIT", "0").c_str());
}
