#pragma once
// For fake peers: sockets on 127.0.0.1 only, and the line that tells the test
// harness which port was chosen.
#include <cstdint>

namespace fakesupport {

int listenTcpLoopback(uint16_t port); // returns the listening descriptor, or -1
int bindUdpLoopback(uint16_t port);   // returns the bound descriptor, or -1
// A TCP listener and a UDP socket at one port number; false when they cannot be had.
// With port 0 the kernel picks a TCP port, which a UDP socket of another program may
// already hold: other picks are tried then.
bool listenTcpAndUdpLoopback(uint16_t port, int& tcpFd, int& udpFd);
uint16_t boundPort(int fd);
void announceListening(uint16_t port); // prints "listening 127.0.0.1:<port>" and flushes
// Port from "--port N" among the arguments, 0 (ephemeral) when absent.
uint16_t portArgument(int argc, char** argv);

} // namespace fakesupport
