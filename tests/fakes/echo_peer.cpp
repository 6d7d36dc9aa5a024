// Echoes every byte it receives on TCP back to its sender, one connection at a time.
#include "support/fake_listen.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    int lfd = fakesupport::listenTcpLoopback(fakesupport::portArgument(argc, argv));
    if (lfd < 0) {
        std::perror("listen");
        return 1;
    }
    fakesupport::announceListening(fakesupport::boundPort(lfd));
    for (;;) {
        int c = accept(lfd, nullptr, nullptr);
        if (c < 0)
            continue;
        char buf[4096];
        ssize_t n;
        while ((n = recv(c, buf, sizeof buf, 0)) > 0) {
            std::printf("received %zd\n", n);
            std::fflush(stdout);
            if (send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                break;
        }
        close(c);
    }
}
