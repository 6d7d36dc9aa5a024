// Starts under a local-server name as the Qt programs do: probe <server name>
// [program arguments...]. Ends with 0 when another instance answered, 1 when this
// one became the first.
#include "single_application.h"

#include <vector>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    const QString name = QString::fromUtf8(argv[1]);
    std::vector<char*> args{argv[0]};
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    SingleApplication app(count, args.data(), name);
    return app.alreadyRunning() ? 0 : 1;
}
