// Listeners of another user (nobody, uid 65534) at local-server names, for tests of
// programs that must tell such a listener from their own kind. Acting as another
// user needs root; tests skip without it.
#pragma once
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

inline constexpr uid_t kOtherUser = 65534;

// A folder that every user may create sockets in, as the temporary folder where
// names without a folder live is (the test's own temporary folder is not reachable
// for another user); removed with its contents at the end.
class SharedTempFolder {
public:
    SharedTempFolder() {
        char pattern[] = "/tmp/nimbo-foreign-XXXXXX";
        if (mkdtemp(pattern) && chmod(pattern, 01777) == 0)
            path_ = pattern;
    }
    ~SharedTempFolder() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    SharedTempFolder(const SharedTempFolder&) = delete;
    SharedTempFolder& operator=(const SharedTempFolder&) = delete;
    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A child process that drops to the other user and listens at a socket path. It
// tells through a pipe what the first connection wrote ("+" on the connection, then
// the bytes, until the peer closes).
class ForeignListener {
public:
    explicit ForeignListener(const std::string& path) {
        int ready[2], told[2];
        if (pipe(ready) != 0 || pipe(told) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(told[0]);
            // Only calls that are safe after fork in a threaded process.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            const int server = socket(AF_UNIX, SOCK_STREAM, 0);
            if (server < 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0 ||
                bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(server, 4) != 0)
                _exit(3);
            (void)!write(ready[1], "r", 1);
            const int peer = accept(server, nullptr, nullptr);
            if (peer < 0)
                _exit(4);
            (void)!write(told[1], "+", 1);
            char buffer[256];
            ssize_t n;
            while ((n = read(peer, buffer, sizeof(buffer))) > 0)
                (void)!write(told[1], buffer, static_cast<size_t>(n));
            _exit(0);
        }
        close(ready[1]);
        close(told[1]);
        told_ = told[0];
        char byte = 0;
        listening_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~ForeignListener() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (told_ >= 0)
            close(told_);
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool listening() const { return listening_; }
    // What the first connection carried, once it has closed; empty when none came.
    std::string told(int ms) {
        std::string text;
        pollfd p{told_, POLLIN, 0};
        char buffer[256];
        while (poll(&p, 1, ms) > 0) {
            const ssize_t n = read(told_, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
        return text;
    }

private:
    pid_t pid_ = -1;
    int told_ = -1;
    bool listening_ = false;
};

} // namespace testsupport
