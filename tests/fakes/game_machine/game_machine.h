// Stand-in for the game machine's HID server: it takes the link's apply-mapping and
// device-connect requests, answers with its device list, records every frame, and can
// be told to refuse devices, send output, force a re-apply or fall silent. In the
// translated mode it also plays the translation server. Its codec is its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/time_bounds.h"

namespace fakegm {

using Bytes = std::vector<uint8_t>;

// CRC-32/MPEG-2, written here again so that a fault in the link's copy shows.
uint32_t crc32Mpeg2(const uint8_t* data, size_t length);

struct Descriptor {
    uint8_t tag;
    Bytes value;
};

struct Frame {
    uint8_t protocol = 0;
    uint16_t msgId = 0;
    bool hasCounter = false;
    uint32_t counter = 0;
    std::vector<Descriptor> cipher;
    std::vector<Descriptor> body; // after the MsgID
    Bytes raw;
    bool valid = false;
    uint16_t toPort = 0; // the game machine's port it arrived at
    std::chrono::steady_clock::time_point at;
};

// Splits one whole frame; false when it does not parse.
bool parseFrame(const Bytes& raw, Frame* out);

// The longest frame the link sends is a few kilobytes; a stated length beyond this
// (or one shorter than the header) means the stream is out of step.
constexpr size_t kLargestFrame = 65536;
// Moves every whole frame at the front of a TCP stream into whole; false when the next
// frame states a length no frame can have (the connection is then to be ended).
bool cutFrames(Bytes& stream, std::vector<Bytes>& whole);

// One device the link plugs in (with its report descriptor) or pulls out, in the order
// the device-connect request lists them.
struct DeviceChange {
    bool plug;
    uint32_t deviceId;
    uint32_t handle;
    Bytes descriptor;
};
// Reads the 0x80 and 0x81 groups of a device-connect request; a group's entries that
// run past its descriptor are not read.
std::vector<DeviceChange> readDeviceChanges(const Frame& frame);

struct Device {
    uint32_t deviceId;
    uint32_t handle;
    uint32_t check;
    Bytes descriptor;
};

// The usage a report descriptor declares for its device: the Usage Page and Usage that
// come before its first Collection, read with the game machine's own item reader
// (page 1 usage 6 is a keyboard). Zeros when the descriptor names none. A vendor
// channel names itself in a long item before its collection ("MOUSE"): its data.
struct Usage {
    uint32_t page = 0;
    uint32_t usage = 0;
    std::string name;
};
Usage topLevelUsage(const Bytes& descriptor);

// The reports of an input message: the handle and the bytes of each 0x82 descriptor.
std::vector<std::pair<uint32_t, Bytes>> reportsOf(const Frame& frame);

// What the game machine tells as it happens, called on its own thread. Set before the
// link connects.
struct Observer {
    // A device that joins the list the game machine answers with (again after a re-apply).
    std::function<void(const Device&)> confirmed;
    // A report for a device on that list; reports for others are dropped, as a machine would.
    std::function<void(const Device&, const Bytes& report)> report;
    // A device on that list that the link pulls out.
    std::function<void(const Device&)> withdrawn;
    // Every frame received, also while silent or flooding, before it is answered.
    std::function<void(const Frame&)> frame;
    // The link ended the TCP connection (a read of nothing or an error), seen then.
    std::function<void(std::chrono::steady_clock::time_point)> closed;
    // The game machine has begun to refuse connects; watched: it sees each refused one.
    std::function<void(bool watched)> refusing;
    // A connect refused, and when its SYN arrived.
    std::function<void(std::chrono::steady_clock::time_point)> refused;
    // The flood has kept the link from sending anything for kFloodHold, a link that
    // sends a heartbeat every second: its worker does nothing but read.
    std::function<void()> floodHolds;
};

constexpr std::chrono::milliseconds kFloodHold{1500};

// A segment as a raw IPv4 socket reads it (IP header first): true when it opens a
// connection (SYN without ACK) to 127.0.0.1:port.
bool opensConnectionTo(const uint8_t* packet, size_t length, uint16_t port);

class GameMachine {
public:
    enum class Transport { Tcp, Udp, Translated };
    GameMachine(Transport transport, uint16_t agreementId = 9);
    ~GameMachine();
    GameMachine(const GameMachine&) = delete;
    GameMachine& operator=(const GameMachine&) = delete;

    // Where the link connects (network byte order helpers are the test's).
    uint16_t port() const { return port_; }
    // Translated mode: the game port the translation answer names.
    uint16_t gamePort() const { return gamePort_; }

    std::vector<Frame> frames();
    std::vector<Frame> framesOf(uint8_t protocol, uint16_t msgId);
    // testsupport::waitUntil over the frames received so far.
    bool waitFor(const std::function<bool(const std::vector<Frame>&)>& pred,
                 std::chrono::milliseconds timeout = testsupport::waitBound());
    std::map<uint32_t, Device> devices();
    int connections() const { return connections_; }
    // UDP: the port the link last sent from.
    uint16_t linkPort();

    void setSilent(bool silent) { silent_ = silent; }
    // Devices the server answers as unsupported (0x93), or leaves out of its list.
    void refuse(uint32_t handle);
    void ignore(uint32_t handle);
    // The next device-connect request is answered "not applied" and the list forgotten.
    void forceReapply() { forceReapply_ = true; }
    // The first translation answer names another agreement (and must be ignored).
    void answerWrongAgreementFirst() { wrongFirst_ = true; }
    // Sends one 0x8703 message to the link's last known address.
    void sendOutput(const std::vector<Descriptor>& descriptors);
    // Sends raw bytes to the link.
    void sendRaw(const Bytes& bytes);
    // Closes the current TCP connection.
    void dropConnection();
    // While on (TCP): writes server-output frames that the link must read and skip, as
    // fast as the connection takes them, and answers nothing.
    void setFlood(bool flood) { flood_ = flood; }
    // TCP: drops the connection and from then on the kernel refuses every connect (the
    // port stays held, nobody listens). Each refused connect is seen where a raw socket
    // may be opened (Observer::refusing tells which).
    void refuseConnects() { refuse_ = true; }
    void observe(Observer observer);

private:
    void run();
    void onFrame(Frame frame, int fd, const void* from, unsigned fromLength);
    void reply(int fd, const void* to, unsigned toLength, const Bytes& bytes);
    Bytes deviceList();
    void tellReports(const Frame& frame);
    // On the game machine's thread: the switch to refusing, the flood's next bytes, a
    // segment of the raw socket.
    void startRefusing();
    void floodSome(int fd);
    void watchRaw();

    Transport transport_;
    uint16_t agreementId_;
    int listenFd_ = -1;
    int clientFd_ = -1;
    int udpFd_ = -1;
    int gameFd_ = -1;
    uint16_t port_ = 0;
    uint16_t gamePort_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> forceReapply_{false};
    std::atomic<bool> wrongFirst_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> flood_{false};
    std::atomic<bool> refuse_{false};
    bool refusing_ = false;
    int holdFd_ = -1; // holds the port while refusing
    int rawFd_ = -1;
    std::chrono::steady_clock::time_point floodSince_{}, lastFrame_{};
    bool holdTold_ = false;
    Bytes floodBytes_;
    size_t floodAt_ = 0; // of floodBytes_ already written: the stream stays whole frames
    std::mutex lock_;
    std::vector<Frame> frames_;
    std::map<uint32_t, Device> devices_;
    std::set<uint32_t> refused_, ignored_;
    Observer observer_;
    Bytes peer_; // last sender (UDP)
    int peerFd_ = -1;
    Bytes tcpBuffer_;
    std::thread thread_;
};

// Builders of the server's frames.
Bytes makeFrame(uint8_t protocol, const std::vector<Descriptor>& cipher, const std::vector<Descriptor>& body);
Descriptor response(uint16_t msgId, uint32_t returnCode = 0);
Descriptor be(uint8_t tag, std::initializer_list<uint32_t> words32, const Bytes& tail = {});

} // namespace fakegm
