// fake_cloud: stand-in for the streaming service's access server (TCP, protocol 0x33),
// its network-test servers (UDP and TCP, protocol 0x39) and its edge gateway (TCP,
// protocol 0x34), enough for one client session up to "application running". It reads
// and writes the frames with its own codec (cloud_codec.h) and listens on 127.0.0.1 only.
//
// Output, one line per event:
//   listening 127.0.0.1:<access port>         always the first line
//   edge 127.0.0.1:<port>                     the edge gateway (and "dead-edge" when one is listed)
//   nts<k> 127.0.0.1:<udp port>               each network-test server, in the order listed
//   connected|closed <server>                 access, edge, nts<k>, nts<k>-data
//   recv <server> <hex of the whole frame>    every frame received
//   check <server> <msgid> <what> ok|bad|...  what the fake verified in a request (MAC,
//                                             MacPassword, challenge, certificate, session id)
//   sent edge kick|change|cmd                 an indication pushed by the gateway
//   check <server> frame bad                  a frame of another protocol or version, or a body
//                                             that does not start with its MsgID (not answered)
//   bad <server> frame length N               a header no frame can have; the connection is ended
//   stalled <server>                          a peer that read nothing for 5 s; the connection is reset
// A request that fails a check is answered with the --check-fail-code return code.
//
// Access server:
//   --port N                      access port (default ephemeral)
//   --password TEXT               require the challenge: the certificate request must carry
//                                 the challenge code and a MacPassword keyed with TEXT
//   --encrypt 1                   encrypted mode: the server makes an RSA-1024 key pair and
//                                 prints "access-key <modulus hex>" after the listening line;
//                                 the certificate request must carry a session key wrapped
//                                 for it (tag 5) and an enciphered body, the access request a
//                                 counter (tag 6) and a body enciphered with the key derived
//                                 from the root key (a default one is sent); the certificate
//                                 and access answers carry a session key wrapped for the
//                                 terminal's public key and enciphered bodies; --on cert= or
//                                 access= no-key-block (a plain answer with a CRC MAC) or
//                                 wrong-key-id spoil that
//   --challenge-code HEX          challenge code answered (default c0c1..cf, 16 bytes)
//   --cert HEX                    certificate data handed out and then required
//   --root-key HEX                root key sent with the certificate (default none)
//   --session-id HEX              8-byte session id (default 5e55104e00000001)
//   --check-fail-code N           return code for a request that fails a check (0x33170001)
//   --return MSG=CODE[,STYLE]     ReturnCode and PromptStyle of an answer; MSG is one of
//                                 challenge, cert, access, login, startapp
//   --on MSG=REPLY                how MSG (also heartbeat) is answered: answer, silent, drop,
//                                 reset, wrong-protocol, wrong-version, no-response-tag, split,
//                                 cut, oversize, length-lie (frame_faults.h)
//   --delay MSG=MS                answer MSG (as --on says) only after MS milliseconds; the
//                                 gateway's pushes do not wait for a delayed answer
//   --test-server KEY=V,...       a network-test server in the first access answer (tag 0x33);
//                                 keys bw, qt (modes, default 1), qrtt (answer, silent,
//                                 other-port, wrong-protocol, ...), apply (return code),
//                                 pass (0/1), reports (report answers until finished, default 1)
//   --edge KEY=V,...              an edge in the edge list (repeatable; default one untested
//                                 edge); keys area, name, gateway (self or dead), and the
//                                 test-server keys (bw and qt default 0: no test)
//   --edge-mode N --init-bw N --bw N   the edge list's header
// The access answer carries the test-server list only until the access request brings
// test results (tag 0x25); it always carries the edge list and the session id (with an
// agreement key of the bytes 0 to 127). A refusal carries nothing but its codes.
// Network test: a probe is answered with the server itself as the one test server (its
// control, UDP and data ports); who_am_i starts detect data every 20 ms; every report
// answer gives init_bw 20000, bw 18000 kbit/s, lose 5 per mille, rtt 12 ms, jitter 3 ms,
// and the last one (key reports) carries the finished mark and the pass flag.
//   --report-interval MS (100)  --test-seconds S (1)  --extra-tcp N (0)
// Edge gateway:
//   --login-type N (1)  --app-id N (1)  --portal-id N (0)  --interval SECONDS (10)
//   --heartbeat-replies K         answer only the first K heartbeats of a connection
//   --user-status N (3)           user status in the start-app answer
//   --address SERVICE,PROTOCOL,IP:PORT[,AGREEMENT]   an address resource (Action 1)
//   --close-service SERVICE       an address resource with Action 2
//   --desktop-id TEXT             the desktop id resource
//   --resources HEX               further start-app descriptors, as they are
//   --push KIND[@N]               after the Nth heartbeat (0: right after the start-app
//                                 answer) push kick, change, cmd, or drop the connection
//   --push-after FILE             the pushes wait for FILE: each goes at the first heartbeat
//                                 from its own on at which FILE exists, once a connection
//   --kick CODE[,STYLE]  --kick-url URL   the forced release
//   --change HEX  --change-code N          the resource change indication; --change
//                                          again for each further change pushed (the
//                                          last one is repeated for changes beyond them)
//   --terminal-cmd HEX                     the terminal command indication
// A/V stream server (UDP, TCP and SRT on ports of their own, printed as "av-udp",
// "av-tcp" and "av-srt" lines):
//   --av PROTOCOL[,AGREEMENT]     the start-app answer assigns the A/V stream over 1 UDP,
//                                 2 UDP after address translation, 3 TCP or 7 SRT, with
//                                 control "start", stream type and PIDs; on 2 the UDP
//                                 server grants translations to itself
//   --av-napt grant|silent        (grant) or leaves translation requests unanswered
//   --stream-file PATH            the transport stream sent after a granted apply, at the
//                                 pace of its clock references (needed with --av)
//   --av-return CODE              ReturnCode of the apply answer; non-zero sends nothing
//   --av-silence N,MS  --av-close N  --av-gap N,K  --av-oversize N  --av-foreign N
//                                 after N stream frames: pause MS ms; close the connection;
//                                 skip K SeqNos; send a header declaring 1 MiB; send stream
//                                 frames to the client from another UDP port
//   --av-empty N,FROM             after N stream frames, an empty UDP datagram to the client
//                                 from the server's own port (FROM server) or another (other)
//   --av-timing N                 a timing record after every N stream frames
//   --av-via PORT                 the assignment names this port on 127.0.0.1 (a relay that
//                                 forwards to the server) in place of the server's own
//   Lines: av-apply <udp|tcp|srt> <client port> session ok|bad, av-fault <kind>,
//   av-timing <id>, av-done frames <n> bytes <n>, av-napt request|keep-alive.
// Cursor server (see cursor_script.h):
//   --cursor PROTOCOL             the start-app answer assigns the cursor channel over 1 UDP,
//                                 3 TCP or 7 SRT to a cursor server in this process, which
//                                 plays a short script once the client has applied
//   --cursor-after FILE           ... and once FILE exists
//   --cursor-silent               ... or never answers an apply, and tells of each new
//                                 connection instead
//   --cursor-status ID,X,Y        ... or, in place of the script, sends one status
//                                 indication: cursor ID (0 hidden) at X,Y (0..4096)
// HID link: --game-machine, see game_machine_option.h.
#include "access_server.h"
#include "cursor_script.h"
#include "edge_gateway.h"
#include "game_machine_option.h"
#include "network_test_server.h"
#include "stream_server.h"
#include "support/fake_listen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace fakecloud;

int main(int argc, char** argv) {
    std::string cursorError;
    auto cursor = CursorScript::take(argc, argv, cursorError);
    if (!cursorError.empty())
        return std::fprintf(stderr, "fake_cloud: %s\n", cursorError.c_str()), 2;
    GameMachineOption gameMachine(argc, argv);
    Scenario scenario;
    if (!parseScenario(argc, argv, scenario))
        return 2;
    if (cursor) {
        const Bytes assigned = cursor->resources();
        scenario.resources.insert(scenario.resources.end(), assigned.begin(), assigned.end());
    }

    EventLoop loop;
    int accessFd = fakesupport::listenTcpLoopback(scenario.port);
    int edgeFd = fakesupport::listenTcpLoopback(0);
    // Bound but never listening: a connect there is refused.
    int deadFd = -1;
    bool needDead = false;
    for (const auto& e : scenario.edges)
        needDead = needDead || e.dead;
    if (needDead) {
        deadFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(deadFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            deadFd = -1;
    }
    if (accessFd < 0 || edgeFd < 0 || (needDead && deadFd < 0)) {
        std::perror("fake_cloud: listen");
        return 1;
    }

    std::vector<std::unique_ptr<NetworkTestServer>> testers;
    auto addTester = [&](const NetTestSpec& spec) {
        testers.push_back(
            std::make_unique<NetworkTestServer>(loop, scenario, spec, "nts" + std::to_string(testers.size() + 1)));
        return testers.back()->ok() ? testers.back()->udpPort() : uint16_t(0);
    };
    Topology topology;
    for (const auto& t : scenario.testServers)
        topology.testServerPorts.push_back(addTester(t));
    for (const auto& e : scenario.edges) {
        topology.edgeGatewayPorts.push_back(fakesupport::boundPort(e.dead ? deadFd : edgeFd));
        topology.edgeTestPorts.push_back(e.test.bwMode || e.test.qtMode ? addTester(e.test) : 0);
    }
    for (const auto& t : testers)
        if (!t->ok()) {
            std::perror("fake_cloud: network-test sockets");
            return 1;
        }

    std::unique_ptr<StreamServer> stream;
    if (scenario.stream.protocol) {
        stream = std::make_unique<StreamServer>(loop, scenario);
        if (!stream->ok()) {
            std::perror("fake_cloud: stream server (needs --stream-file)");
            return 1;
        }
        auto av = stream->resources();
        scenario.resources.insert(scenario.resources.end(), av.begin(), av.end());
    }

    if (!gameMachine.start(scenario))
        return 1;

    AccessServer access(loop, scenario, topology, accessFd);
    EdgeGateway edge(loop, scenario, edgeFd);

    fakesupport::announceListening(fakesupport::boundPort(accessFd));
    if (scenario.encrypt)
        say("access-key %s", hex(access.publicModulus()).c_str());
    say("edge 127.0.0.1:%u", unsigned(fakesupport::boundPort(edgeFd)));
    if (needDead)
        say("dead-edge 127.0.0.1:%u", unsigned(fakesupport::boundPort(deadFd)));
    for (size_t i = 0; i < testers.size(); ++i)
        say("nts%zu 127.0.0.1:%u", i + 1, unsigned(testers[i]->udpPort()));
    if (stream) {
        say("av-udp 127.0.0.1:%u", unsigned(stream->udpPort()));
        say("av-tcp 127.0.0.1:%u", unsigned(stream->tcpPort()));
        say("av-srt 127.0.0.1:%u", unsigned(stream->srtPort()));
    }
    gameMachine.announce();

    if (cursor)
        cursor->start();

    loop.run();
    cursor.reset();
    finishOutput();
    return 0;
}
