#include <QApplication>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Windows whose pixels a test reads get an X screen of their own: on a display
// that other tests share, another window could lie on top of them.
pid_t startOwnXServer() {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string display;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        display += c;
    close(fds[0]);
    if (display.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    return pid;
}

} // namespace

// The dpi is fixed before the application object exists, as a process learns it once.
int main(int argc, char** argv) {
    setenv("QT_FONT_DPI", std::to_string(LAUNCHER_TEST_DPI).c_str(), 1);
    const pid_t xserver = LAUNCHER_OWN_X_SERVER ? startOwnXServer() : -1;
    int result = 1;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (xserver > 0) {
        kill(xserver, SIGTERM);
        waitpid(xserver, nullptr, 0);
    }
    return result;
}
