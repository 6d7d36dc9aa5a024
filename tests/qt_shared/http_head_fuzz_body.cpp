#include "http_head_fuzz_body.h"

#include "http_transfer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One host for the whole run: for each connection it reads the request's head, sends
// the answer it was given whole and closes. Connections come one at a time.
class AnswerHost {
public:
    AnswerHost() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach(); // lives as long as the process
    }
    int port() const { return port_; }
    void setAnswer(const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_.assign(data, data + size);
    }

private:
    void serve() {
        for (;;) {
            const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            // The request's head, up to its blank line (a GET has no body).
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
                const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, size_t(n));
            }
            std::vector<uint8_t> answer;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                answer = answer_;
            }
            size_t at = 0;
            while (at < answer.size()) {
                const ssize_t n = send(peer, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            shutdown(peer, SHUT_WR);
            close(peer);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<uint8_t> answer_;
};

constexpr qint64 kCeiling = 64 * 1024;

} // namespace

bool httpHeadFuzz(const uint8_t* data, size_t size) {
    static AnswerHost host;
    if (host.port() == 0)
        return false;
    host.setAnswer(data, size);

    qint64 handed = 0;
    // The host closes after its answer, so no limit is reached by waiting; they are
    // there so that a client that waited anyway ends the run rather than hangs it.
    const nimbo::HttpLimits limits{kCeiling, 10000, 20000};
    const nimbo::HttpResult r =
        nimbo::httpGet(QUrl(QStringLiteral("http://127.0.0.1:%1/f").arg(host.port())), {}, limits,
                       [&](const char*, size_t n) {
                           handed += qint64(n);
                           return true;
                       });
    if (r.received != handed || handed > kCeiling || handed > qint64(size))
        return false;
    // An answer taken whole names a status; one with a length came with all of it.
    if (r.error.isEmpty() && (r.status < 100 || r.status > 999))
        return false;
    if (r.error.isEmpty() && r.contentLength >= 0 && !r.chunked && r.received != r.contentLength)
        return false;
    // An encoding not asked for is refused before any body byte is handed on.
    if (!r.contentEncoding.isEmpty() && (handed != 0 || r.error.isEmpty()))
        return false;
    return true;
}
