// Stands in for a program the launcher starts: when NIMBO_RECORD_DIR is set, it
// writes its arguments to "<dir>/<own name>.args" (the count, then one per line)
// and ends; a second start of the same name writes "<name>.2.args", and so on.
// Started with the single argument "--linger" it records nothing and runs until it
// is ended, as a running client program would.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--linger") == 0) {
        for (;;)
            pause();
    }
    const char* dir = std::getenv("NIMBO_RECORD_DIR");
    if (!dir || !*dir)
        return 0;
    std::string self = argv[0];
    const auto slash = self.rfind('/');
    if (slash != std::string::npos)
        self = self.substr(slash + 1);
    std::string path = std::string(dir) + "/" + self + ".args";
    for (int n = 2; access(path.c_str(), F_OK) == 0; ++n)
        path = std::string(dir) + "/" + self + "." + std::to_string(n) + ".args";
    const std::string temp = path + ".part";
    FILE* out = std::fopen(temp.c_str(), "w");
    if (!out)
        return 1;
    std::fprintf(out, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);
    // Appears whole or not at all.
    return std::rename(temp.c_str(), path.c_str()) == 0 ? 0 : 1;
}
