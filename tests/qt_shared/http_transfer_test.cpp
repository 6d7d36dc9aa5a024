// The HTTP client against the stand-in component and upload host, over HTTP and over
// HTTPS with the test's own authority: what goes over the wire, whole bodies plain
// and chunked, uploads, whom HTTPS trusts, and hosts that lie, stall, flood, close or
// are not there. The host notes each request it got, so the request is checked there.
#include "http_transfer.h"
#include "resident_memory.h"
#include "trust_scope.h"

#include "support/fake_peer.h"
#include "support/temp_dir.h"
#include "support/test_certificates.h"
#include "support/time_bounds.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

// Texts in failures as text, not as code units.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
// A list is printed as its items joined by commas.
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << list.join(',').toStdString(); }

namespace {

constexpr qint64 kMiB = qint64(1) << 20;
// Published under this name in the host's root folder, and used as the last segment of each URL.
const char* const kFile = "D3DX9_43.7z";

// A body of some hundred KiB that no two pieces of which look alike, so a piece lost,
// doubled or moved shows.
QByteArray publishedBody() {
    // 300 KiB plus 17 bytes, so the size is no multiple of 1 KiB.
    QByteArray body(300 * 1024 + 17, '\0');
    // The fixed seed gives the same bytes on every call, so separate calls can be compared to each
    // other.
    std::mt19937 random(49);
    for (char& c : body)
        c = static_cast<char>(random());
    return body;
}

// The test's certificates, made once, trusted by every test here.
testsupport::TestCertificates& certificates() {
    // Made on first use and kept for the rest of the program, so openssl runs once.
    static testsupport::TestCertificates certs;
    return certs;
}

// The trust scope is a member, built before SetUp and kept for the whole test; SetUp stops the
// test if the certificates or the scope could not be made.
class Trusted : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(certificates().ok() && trust_.ok()) << "openssl could not make certificates"; }
    TrustScope trust_{certificates().file("ca.pem")};
};

const char* const kSchemes[] = {"http", "https"};

// Runs fake_repair_services on a temporary root that holds the published file; the URL's mode
// segment chooses how the host answers, and the host prints one JSON line for each event.
class Host {
public:
    // Over TLS with the given certificate (of certificates()) when scheme is "https".
    explicit Host(std::vector<std::string> args = {}, const char* scheme = "http", const char* leaf = "leaf")
        : scheme_(scheme) {
        // For https, the host is given the chosen certificate and key from certificates().
        if (scheme_ == "https")
            args.insert(args.end(), {"--cert", certificates().file((std::string(leaf) + ".pem").c_str()), "--key",
                                     certificates().file((std::string(leaf) + ".key").c_str())});
        const std::string root = dir_.path().string();
        QFile file(QString::fromStdString(root) + "/" + kFile);
        if (file.open(QIODevice::WriteOnly))
            file.write(publishedBody());
        // --root goes first, before the test's own arguments.
        args.insert(args.begin(), {"--root", root});
        peer_ = std::make_unique<testsupport::FakePeer>(testsupport::fakePath("repair_services/fake_repair_services"),
                                                        args);
    }
    QUrl url(const QString& mode, const QString& host = QStringLiteral("127.0.0.1")) const {
        return QUrl(QStringLiteral("%1://%2:%3/%4/%5")
                        .arg(QString::fromStdString(scheme_), host)
                        .arg(peer_->port())
                        .arg(mode, kFile));
    }
    // The next line the host printed, as JSON.
    std::optional<QJsonObject> next(std::chrono::milliseconds wait = testsupport::waitBound()) {
        // nullopt when no line comes within the wait; a line that is not JSON gives an empty
        // object.
        const auto line = peer_->readLine(wait);
        if (!line)
            return std::nullopt;
        return QJsonDocument::fromJson(QByteArray::fromStdString(*line)).object();
    }
    // The next line that is not a progress note of a flood.
    std::optional<QJsonObject> nextEvent(std::chrono::milliseconds wait = testsupport::waitBound()) {
        // Flood progress notes are skipped, so the caller sees the request and end events in
        // order.
        for (;;) {
            auto seen = next(wait);
            if (!seen || seen->value("event").toString() != "flooding")
                return seen;
        }
    }

private:
    std::string scheme_;
    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::FakePeer> peer_;
};

// All the fetch handed on: the result, the body gathered by the sink, the number of sink calls and
// every progress pair.
struct Fetched {
    nimbo::HttpResult result;
    QByteArray body;
    int sinkCalls = 0;
    std::vector<std::pair<qint64, qint64>> progress;
};

// The sink appends each piece and always accepts it; shouldStop is passed through to httpGet
// unchanged.
Fetched fetch(const QUrl& url, const nimbo::HttpLimits& limits,
              const QList<QPair<QByteArray, QByteArray>>& headers = {}, const std::function<bool()>& shouldStop = {}) {
    Fetched f;
    f.result = nimbo::httpGet(
        url, headers, limits,
        [&](const char* data, size_t size) {
            ++f.sinkCalls;
            f.body.append(data, static_cast<int>(size));
            return true;
        },
        [&](qint64 received, qint64 total) { f.progress.emplace_back(received, total); }, shouldStop);
    return f;
}

// A port on 127.0.0.1 where nothing listens.
uint16_t closedPort() {
    // Binding to port 0 lets the system choose a free port, which is read back and released on
    // close, so nothing listens there afterwards.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

// A 64 MiB ceiling, with 0 for both the stall and the total time limit.
const nimbo::HttpLimits kRoomy{64 * kMiB, 0, 0};

using HttpTransfer = Trusted;

} // namespace

TEST_F(HttpTransfer, SendsOnlyAGetWithIdentityAndTheGivenHeaders) {
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        Host host({}, scheme);
        // One header carries a space and one is empty, so both must go out exactly as given.
        const Fetched f = fetch(host.url("ok"), kRoomy, {{"X-Nimbo-Probe", "one two"}, {"X-Empty", ""}});
        EXPECT_TRUE(f.result.error.isEmpty()) << f.result.error.toStdString();
        const auto seen = host.next();
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->value("request_line").toString(), QStringLiteral("GET /ok/%1 HTTP/1.1").arg(kFile));
        QStringList names;
        QMap<QString, QString> values;
        for (const QJsonValue& pair : seen->value("headers").toArray()) {
            names << pair.toArray().at(0).toString().toLower();
            values[names.last()] = pair.toArray().at(1).toString();
        }
        names.sort();
        // Names are compared lower-cased and sorted, so case and order do not matter; only
        // Accept-Encoding and Host are added to the given headers.
        EXPECT_EQ(names, QStringList({"accept-encoding", "host", "x-empty", "x-nimbo-probe"}))
            << names.join(',').toStdString();
        EXPECT_EQ(values.value("accept-encoding"), "identity");
        EXPECT_EQ(values.value("host"), QStringLiteral("127.0.0.1:%1").arg(host.url("ok").port()));
        EXPECT_EQ(values.value("x-nimbo-probe"), "one two");
        EXPECT_EQ(values.value("x-empty"), "");
    }
}

TEST_F(HttpTransfer, BodiesArriveWholeAndAnswersAreHandedOnAsTheyCame) {
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        Host host({}, scheme);
        const QByteArray published = publishedBody();
        const struct {
            const char* mode;
            int status;
            qint64 contentLength;
            QByteArray body;
        } cases[] = {
            {"ok", 200, published.size(), published},
            {"chunks", 200, -1, published},
            // Asked for the body as it is, the gzip host sends it so.
            {"gzip", 200, published.size(), published},
            {"missing", 404, 8, "not here"},
            // Not followed: the answer is the caller's to judge.
            {"moved", 302, 0, ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.mode);
            // Each mode asks the host for a different answer from one and the same host process.
            const Fetched f = fetch(host.url(c.mode), kRoomy);
            EXPECT_TRUE(f.result.error.isEmpty()) << f.result.error.toStdString();
            EXPECT_EQ(f.result.status, c.status);
            EXPECT_EQ(f.result.contentLength, c.contentLength);
            // Only the chunks mode is sent chunked; its contentLength stays -1.
            EXPECT_EQ(f.result.chunked, QString(c.mode) == "chunks");
            EXPECT_EQ(f.result.received, c.body.size());
            EXPECT_TRUE(f.result.contentEncoding.isEmpty());
            EXPECT_TRUE(f.body == c.body) << "got " << f.body.size() << " bytes";
            if (!c.body.isEmpty()) {
                ASSERT_FALSE(f.progress.empty());
                // Progress never goes backwards.
                for (size_t i = 1; i < f.progress.size(); ++i)
                    EXPECT_LE(f.progress[i - 1].first, f.progress[i].first);
                // The last report pairs the full body size with the announced length, or -1 for a
                // chunked body.
                EXPECT_EQ(f.progress.back(), std::make_pair(qint64(c.body.size()), c.contentLength));
            }
            const auto seen = host.next();
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(seen->value("mode").toString(), c.mode);
        }
        // A 302 is handed back as it is, so no second request reaches the host within 300 ms.
        EXPECT_FALSE(host.next(std::chrono::milliseconds(300)).has_value()) << "the redirect was not followed";
    }
}

TEST_F(HttpTransfer, HostsThatLieStallOrVanishEndTheGetWithTheirReason) {
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        // --flood-mib 64 sets how much the flood modes send.
        Host host({"--flood-mib", "64"}, scheme);
        const QByteArray published = publishedBody();
        const struct {
            const char* mode;
            nimbo::HttpLimits limits;
            // A null error accepts any non-empty error text.
            const char* error; // the start of the reason; nullptr: curl's own text, any
            qint64 received;   // -1: not checked
        } cases[] = {
            // 600 MiB of zeros as gzip, whatever was asked: refused at the headers.
            {"gzipbomb", kRoomy, "sent encoded as gzip, not as asked", 0},
            {"huge", kRoomy, "announced 107374182400 bytes, more than the ceiling of 67108864", 0},
            // Under a ceiling just the file's size it passes; one byte less ends it
            // before the last piece is handed on.
            {"flood", {kMiB, 0, 0}, "more than the ceiling of 1048576 bytes", -1},
            {"chunk", {kMiB, 0, 0}, "more than the ceiling of 1048576 bytes", -1},
            {"cut", kRoomy, nullptr, published.size() / 2},
            {"stall", {64 * kMiB, 300, 0}, "no data within the stall limit", published.size() / 2},
            {"silent", {64 * kMiB, 300, 0}, "no data within the stall limit", 0},
            {"trickle", {200 * kMiB, 0, 700}, "longer than the total limit", -1},
            {"close", kRoomy, nullptr, 0},
            // Header lines without end, which Qt kept every one of.
            {"headers", kRoomy, "more than 262144 bytes of header lines: the host's headers do not end", 0},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.mode);
            // Each case uses its own limits: for example a 1 MiB ceiling for the floods, a 300 ms
            // stall limit, or a 700 ms total limit.
            const Fetched f = fetch(host.url(c.mode), c.limits);
            EXPECT_FALSE(f.result.error.isEmpty());
            if (c.error) {
                EXPECT_EQ(f.result.error, QString::fromLatin1(c.error));
            }
            if (c.received >= 0) {
                EXPECT_EQ(f.result.received, c.received);
            }
            // Whatever ended the transfer, the received count matches the bytes the sink got.
            EXPECT_EQ(f.result.received, f.body.size());
            // A ceiling of -1 means none, so it is only checked when it is set.
            if (c.limits.maxBytes >= 0) {
                EXPECT_LE(f.result.received, c.limits.maxBytes);
            }
            // The bomb is refused at the headers: the encoding is reported, and the sink is never
            // called.
            if (QString(c.mode) == "gzipbomb") {
                EXPECT_EQ(f.result.contentEncoding, "gzip");
                EXPECT_EQ(f.sinkCalls, 0);
            }
            // The first event is the host's note of the request, after any flood progress.
            const auto seen = host.nextEvent();
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(seen->value("mode").toString(), c.mode);
            // For the floods, the host's end event shows that it sent less than its 64 MiB before
            // the client went.
            if (QString(c.mode) == "flood" || QString(c.mode) == "chunk") {
                // The host sees the client go before it has sent its 64 MiB.
                const auto ended = host.nextEvent();
                ASSERT_TRUE(ended.has_value());
                EXPECT_EQ(ended->value("event").toString(), "flood");
                EXPECT_LT(ended->value("sent").toVariant().toLongLong(), 64 * kMiB);
            }
            // For trickle and headers, the host reports that the client closed the connection.
            if (QString(c.mode) == "trickle" || QString(c.mode) == "headers") {
                const auto closed = host.nextEvent();
                ASSERT_TRUE(closed.has_value());
                EXPECT_EQ(closed->value("event").toString(), "closed");
            }
        }
    }
}

TEST_F(HttpTransfer, NoHostNoOtherSchemeNoRequest) {
    // Nothing listens on the port: no status, an error, and no body handed on.
    const Fetched refused = fetch(QUrl(QStringLiteral("http://127.0.0.1:%1/ok/x").arg(closedPort())), kRoomy);
    EXPECT_EQ(refused.result.status, 0);
    EXPECT_FALSE(refused.result.error.isEmpty());
    EXPECT_EQ(refused.sinkCalls, 0);

    Host host;
    // Any scheme other than http and https is refused before a connection is made.
    for (const QString& scheme : {QStringLiteral("ftp"), QStringLiteral("file"), QStringLiteral("httpx")}) {
        QUrl url = host.url("ok");
        url.setScheme(scheme);
        const Fetched f = fetch(url, kRoomy);
        EXPECT_EQ(f.result.error, "not an http or https URL") << scheme.toStdString();
    }
    nimbo::HttpRequest request;
    request.url = host.url("ok");
    request.method = "PATCH";
    // PATCH is refused by name.
    EXPECT_EQ(nimbo::httpTransfer(request, kRoomy, {}).error, "no such method: PATCH");
    // None of the refused URLs or methods reached the host within 300 ms.
    EXPECT_FALSE(host.next(std::chrono::milliseconds(300)).has_value()) << "no request went out";
}

TEST_F(HttpTransfer, TheSinkAndTheCallerCanEndIt) {
    Host host;
    // The headers were read, so status is 200, but the first refused piece ends the transfer with
    // nothing counted.
    nimbo::HttpResult refused = nimbo::httpGet(host.url("ok"), {}, kRoomy, [](const char*, size_t) { return false; });
    EXPECT_EQ(refused.error, "the sink refused the body");
    EXPECT_EQ(refused.received, 0);
    EXPECT_EQ(refused.status, 200);
    ASSERT_TRUE(host.next().has_value());

    // Asked to stop while the host has not answered at all: the stall limit is far.
    std::atomic<bool> stop{false};
    std::atomic<bool> requested{false};
    // Waits until the host has noted the request, then asks for the stop; shouldStop polls the
    // flag.
    std::thread stopper([&] {
        requested = host.next().has_value();
        stop = true;
    });
    // The stall limit is one hour, so only the stop can end this silent answer in time.
    const Fetched f = fetch(host.url("silent"), {kMiB, 3600 * 1000, 0}, {}, [&] { return stop.load(); });
    stopper.join();
    EXPECT_TRUE(requested) << "the request came";
    EXPECT_EQ(f.result.error, "stopped");
    // No answer came, so no status is known.
    EXPECT_EQ(f.result.status, 0);
}

TEST_F(HttpTransfer, OneHugeChunkIsReadInBoundedMemoryAndStopsWhenAsked) {
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        // One chunk announced as 1 TiB, sent 1 MiB a write for as long as the client
        // takes it, with no ceiling: the client must hand it on piece by piece, report
        // progress while it lasts and stop when asked, never holding the chunk. It is
        // asked to stop from its third progress report on, once 64 MiB have come.
        Host host({}, scheme);
        // When the peak cannot be reset, the current resident size is used instead.
        const bool peakReset = residentmemory::resetPeak();
        const qint64 before = residentmemory::current();
        qint64 seen = 0, largestPiece = 0;
        int reports = 0;
        // -1 means no ceiling, and the total limit is the test's wait bound, so only the stop is
        // expected to end the chunk.
        const nimbo::HttpResult r = nimbo::httpGet(
            host.url("chunk"), {}, {-1, 0, testsupport::waitBoundMs()},
            [&](const char*, size_t size) {
                largestPiece = std::max<qint64>(largestPiece, qint64(size));
                seen += qint64(size);
                return true;
            },
            [&](qint64 received, qint64 total) {
                ++reports;
                // Each progress report matches what the sink has taken so far; the total stays -1
                // for a chunk.
                EXPECT_EQ(received, seen);
                EXPECT_EQ(total, -1);
            },
            [&] { return reports >= 3 && seen >= 64 * kMiB; });
        const qint64 grown = (peakReset ? residentmemory::peak() : residentmemory::current()) - before;
        std::printf("[ figures  ] %s GET, one huge chunk: %lld MiB taken, peak resident memory +%lld MiB\n", scheme,
                    r.received / kMiB, grown / kMiB);
        EXPECT_EQ(r.error, "stopped") << "progress came while the chunk lasted, and the stop was heard";
        EXPECT_EQ(r.received, seen);
        EXPECT_EQ(r.status, 200);
        // No piece handed on is larger than 64 KiB.
        EXPECT_LE(largestPiece, 64 * 1024);
        // Taking 64 MiB or more while growing by less than 32 MiB shows the chunk was never held
        // whole.
        EXPECT_LT(grown, 32 * kMiB) << "resident memory grew by " << grown / kMiB << " MiB";
        // The first event is the request note; the next is the host's end of the flood.
        ASSERT_TRUE(host.nextEvent().has_value());
        const auto ended = host.nextEvent();
        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(ended->value("event").toString(), "flood");
        // The host sent less than 64 MiB beyond what the client reported as received.
        EXPECT_LT(ended->value("sent").toVariant().toLongLong() - r.received, 64 * kMiB)
            << "what the host sent was taken, not piled up";
    }
}

TEST_F(HttpTransfer, GetsOnManyThreadsAtOnceEachGetTheirOwnBody) {
    Host host({}, "https");
    const QByteArray published = publishedBody();
    constexpr int kThreads = 6;
    std::vector<Fetched> fetched(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { fetched[i] = fetch(host.url(i % 2 ? "chunks" : "ok"), kRoomy); });
    for (std::thread& t : threads)
        t.join();
    // Every thread got the whole published body.
    for (const Fetched& f : fetched) {
        EXPECT_TRUE(f.result.error.isEmpty()) << f.result.error.toStdString();
        EXPECT_TRUE(f.body == published);
    }
}

TEST(HttpsTrust, OnlyTheSystemStoreAndTheExtraFileVouchAndNamesAreChecked) {
    ASSERT_TRUE(certificates().ok());
    const struct {
        const char* name;
        const char* leaf;
        bool extraFile;    // the extra CA file is named
        const char* asked; // the host name in the URL
        bool accepted;
    } cases[] = {
        {"the extra file's authority, not named", "leaf", false, "127.0.0.1", false},
        {"the extra file's authority, named", "leaf", true, "127.0.0.1", true},
        {"a root of the system's store, extra file named", "sysleaf", true, "127.0.0.1", true},
        {"a root of the system's store alone", "sysleaf", false, "127.0.0.1", true},
        {"vouched for by no one", "self", true, "127.0.0.1", false},
        // The certificate is for 127.0.0.1 only.
        {"another name than the certificate's", "leaf", true, "localhost", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first argument is the extra CA file, empty when not named; the second is the file
        // used as the system's store.
        TrustScope trust(c.extraFile ? certificates().file("ca.pem") : std::string(), certificates().file("system"));
        ASSERT_TRUE(trust.ok());
        Host host({}, "https", c.leaf);
        // The localhost case asks for a name other than the one the certificate holds.
        const Fetched f = fetch(host.url("ok", QString::fromLatin1(c.asked)), kRoomy);
        EXPECT_EQ(f.result.error.isEmpty(), c.accepted) << f.result.error.toStdString();
        EXPECT_EQ(f.body == publishedBody(), c.accepted);
        // A trusted host notes the request within 30 s; an untrusted one must stay silent for 500
        // ms.
        EXPECT_EQ(host.next(std::chrono::milliseconds(c.accepted ? 30000 : 500)).has_value(), c.accepted)
            << "a host that is not trusted never hears the request";
    }
    // A named file without a certificate changes nothing.
    testsupport::TempDir dir;
    const QString empty = QString::fromStdString((dir.path() / "empty.pem").string());
    QFile(empty).open(QIODevice::WriteOnly);
    // A file that holds no certificate is refused, and the extra CA file named before it stays in
    // place.
    const nimbo::TlsTrust before = nimbo::tlsTrust();
    EXPECT_FALSE(nimbo::trustExtraCaFile(empty));
    EXPECT_EQ(nimbo::tlsTrust().extraCaFile, before.extraCaFile);
}

namespace {

// A multipart body as the upload sends one: one text part and one part of bytes.
QByteArray multipartBody(const QByteArray& boundary, const QByteArray& text, const QByteArray& bytes) {
    // The boundary must match the one in post's Content-Type header; the text part is named note
    // and the bytes part is file, a.7z.
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\n" + text + "\r\n--" + boundary +
           "\r\nContent-Type: application/x-7z-compressed\r\nContent-Disposition: form-data; name=\"file\"; "
           "filename=\"a.7z\";\r\n\r\n" +
           bytes + "\r\n--" + boundary + "--\r\n";
}

struct Posted {
    nimbo::HttpResult result;
    QByteArray reply;
    std::vector<std::pair<qint64, qint64>> sentReports;
};

// Uploads body as multipart through httpTransfer; failAfterReads, when 0 or more, lets that many
// reads succeed and makes the next one return -1.
Posted post(const QUrl& url, const QByteArray& body, const nimbo::HttpLimits& limits, int failAfterReads = -1) {
    Posted p;
    nimbo::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.headers = {{"Content-Type", "multipart/form-data; boundary=\"b0undary\""}};
    qint64 at = 0;
    int reads = 0;
    request.body.size = body.size();
    request.body.read = [&](char* buffer, qint64 room) -> qint64 {
        if (failAfterReads >= 0 && reads++ >= failAfterReads)
            return -1;
        // Copies at most room bytes from the current position; at the end it returns 0.
        const qint64 n = std::min(room, qint64(body.size()) - at);
        std::memcpy(buffer, body.constData() + at, size_t(n));
        at += n;
        return n;
    };
    nimbo::HttpHandlers handlers;
    handlers.sink = [&](const char* data, size_t size) {
        p.reply.append(data, int(size));
        return true;
    };
    // Every upload progress pair is kept, for checking the last one.
    handlers.uploadProgress = [&](qint64 sent, qint64 total) { p.sentReports.emplace_back(sent, total); };
    p.result = nimbo::httpTransfer(request, limits, handlers);
    return p;
}

} // namespace

TEST_F(HttpTransfer, APostSendsItsBodyWholeAndItsReplyIsBoundedAsAGetIs) {
    const QByteArray bytes = publishedBody();
    const QByteArray body = multipartBody("b0undary", "hello", bytes);
    for (const char* scheme : kSchemes) {
        SCOPED_TRACE(scheme);
        Host host({}, scheme);
        // The bare scheme, host and port, so that other paths and queries can be resolved against
        // it.
        const QUrl base(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(host.url("ok").port()));
        {
            // The host notes the query string and each multipart part of the request it got.
            const Posted p = post(base.resolved(QUrl("/reply/ok/api?x=1")), body, kRoomy);
            EXPECT_TRUE(p.result.error.isEmpty()) << p.result.error.toStdString();
            EXPECT_EQ(p.result.status, 200);
            EXPECT_EQ(p.result.sent, body.size());
            const QJsonObject reply = QJsonDocument::fromJson(p.reply).object();
            EXPECT_EQ(reply.value("code").toInt(-99), 0);
            ASSERT_FALSE(p.sentReports.empty());
            // The last upload report gives the full body size as both sent and total.
            EXPECT_EQ(p.sentReports.back(), std::make_pair(qint64(body.size()), qint64(body.size())));
            const auto seen = host.next();
            ASSERT_TRUE(seen.has_value());
            EXPECT_EQ(seen->value("method").toString(), "POST");
            EXPECT_EQ(seen->value("query").toString(), "x=1");
            const QJsonArray parts = seen->value("parts").toArray();
            ASSERT_EQ(parts.size(), 2);
            EXPECT_EQ(parts.at(0).toObject().value("text").toString(), "hello");
            EXPECT_EQ(parts.at(1).toObject().value("filename").toString(), "a.7z");
            EXPECT_EQ(parts.at(1).toObject().value("size").toInt(), bytes.size());
        }
        {
            SCOPED_TRACE("a reply past the ceiling");
            // The reply announces a length above the 1 MiB ceiling, so it is refused at the
            // headers and nothing reaches the sink.
            const Posted p = post(base.resolved(QUrl("/reply/flood5/api")), body, {kMiB, 0, 0});
            EXPECT_EQ(p.result.error, "announced 5242916 bytes, more than the ceiling of 1048576");
            EXPECT_TRUE(p.reply.isEmpty());
            ASSERT_TRUE(host.next().has_value());
        }
        {
            SCOPED_TRACE("a body whose source fails");
            // With failAfterReads at 1, the first read succeeds and the second fails, so less than
            // the whole body was sent.
            const Posted p = post(base.resolved(QUrl("/reply/ok/api")), body, kRoomy, 1);
            EXPECT_EQ(p.result.error, "the request body could not be read");
            EXPECT_LT(p.result.sent, body.size());
        }
    }
}
