// The stand-in cloud for the session tests and for the stand-in's own checks: starts
// fake_cloud and reads its lines.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fake_peer.h"
#include "support/time_bounds.h"

namespace corvanetest {

class CloudFake {
public:
    // testServers: how many "nts<k>" lines the scenario makes the fake print.
    explicit CloudFake(std::vector<std::string> args, int testServers = 0) : fake_("fake_cloud", args) {
        edgePort_ = portOn(line("edge "));
        for (int k = 0; k < testServers; ++k)
            ntsPorts_.push_back(portOn(line("nts" + std::to_string(k + 1) + " ")));
    }
    ~CloudFake() {
        int status = fake_.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }

    uint16_t accessPort() const { return fake_.port(); }
    uint16_t edgePort() const { return edgePort_; }
    uint16_t ntsPort(int k) const { return ntsPorts_.at(size_t(k - 1)); }

    // The next line that starts with prefix; lines before it are kept in seen().
    std::string line(const std::string& prefix, std::chrono::milliseconds wait = testsupport::waitBound()) {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (true) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            auto l = fake_.readLine(left);
            if (!l)
                break;
            seen_.push_back(*l);
            if (l->rfind(prefix, 0) == 0)
                return *l;
        }
        ADD_FAILURE() << "no line starting with \"" << prefix << "\"";
        return {};
    }
    // Reads every line that comes until the fake has been quiet for quiet.
    void drain(std::chrono::milliseconds quiet) {
        while (auto l = fake_.readLine(quiet))
            seen_.push_back(*l);
    }
    int seenStartingWith(const std::string& prefix) const {
        int n = 0;
        for (const auto& l : seen_)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }
    const std::vector<std::string>& seen() const { return seen_; }

private:
    static uint16_t portOn(const std::string& l) {
        auto colon = l.rfind(':');
        return colon == std::string::npos ? 0 : uint16_t(std::stoi(l.substr(colon + 1)));
    }

    testsupport::FakePeer fake_;
    uint16_t edgePort_ = 0;
    std::vector<uint16_t> ntsPorts_;
    std::vector<std::string> seen_;
};

// MsgID of an edge request frame printed by the fake as "recv edge <hex>": the body
// follows the 11-byte header and the cipher part.
inline int edgeMsgId(const std::string& line) {
    const std::string hex = line.substr(line.rfind(' ') + 1);
    if (hex.size() < 22)
        return -1;
    const size_t cipherLen = std::stoul(hex.substr(14, 8), nullptr, 16);
    const size_t body = (11 + cipherLen) * 2;
    if (hex.size() < body + 10)
        return -1;
    return static_cast<int>(std::stoul(hex.substr(body + 6, 4), nullptr, 16));
}

} // namespace corvanetest
