// The email core library's HTTP client over real sockets: a scripted HTTP peer on loopback
// checks what travels and answers; TLS runs against an openssl s_server whose self-signed
// certificate the test trusts explicitly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zjx/testing/scratch_dir.h>
#include <zjx/testing/tools.h>
#include <zjx/testing/wait.h>

#include "letterbase/letterbase.h"

namespace {

using namespace std::chrono_literals;

// What the callbacks saw, shared with the worker thread.
struct Recorder {
    // Guards the fields below while the client's worker thread runs the callbacks. The tests read
    // calls and body without it, but only after WaitDone has seen done.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::string body;
    int32_t stopId = -1;
    bool done = false;

    // The predicate makes this work in either order: if done was set before the call, it returns
    // true at once, and a wake-up for some other note just goes back to waiting. On timeout it
    // returns false.
    bool WaitDone(std::chrono::seconds limit = 20s)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, limit, [this] { return done; });
    }
};

// The callbacks ignore their first argument and reach the current test's Recorder through this
// pointer, so it must be set before a request starts and stay set until the handle is destroyed.
Recorder* g_rec = nullptr;

// Adds the entry and sets done under one lock, so a waiter that sees done also sees the complete
// call list.
void Note(const std::string& what, bool finish = false)
{
    std::lock_guard<std::mutex> guard(g_rec->lock);
    g_rec->calls.push_back(what);
    if (finish)
        g_rec->done = true;
    g_rec->changed.notify_all();
}

int OnBegin(void*)
{
    Note("begin");
    return 1;
}
// Appends by length because the bodies contain zero bytes. It leaves no entry in calls, so the
// expected lists don't depend on how many pieces the body arrives in.
int OnData(void*, const void* data, uint32_t len)
{
    std::lock_guard<std::mutex> guard(g_rec->lock);
    g_rec->body.append(static_cast<const char*>(data), len);
    return 1;
}
int OnStop(void*, int32_t* id)
{
    // Written before Note takes the lock. Note's unlock and the later lock in WaitDone make the
    // value visible to the test thread.
    g_rec->stopId = *id;
    Note("stop");
    return 1;
}
int OnAuth(void*)
{
    Note("authenticate");
    return 1;
}
int OnProgress(void*, uint32_t, uint32_t) { return 1; }
// The one callback that sets done: the tests treat it as the end of a request, whether that was
// answered, failed or stopped.
int OnDelete(void*, int32_t*)
{
    Note("delete", true);
    return 1;
}

const emHTTPCallbackSet kCallbacks = {OnBegin, OnData, OnStop, OnAuth, OnProgress, OnDelete};

// A one-connection HTTP peer: records the request and sends a canned answer (or nothing).
class Peer {
public:
    // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
    // back. The socket is listening before the constructor returns, so a client may connect
    // straight away without waiting for the thread.
    explicit Peer(std::string answer) : answer_(std::move(answer))
    {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(listen_, 4);
        pipe(stop_);
        thread_ = std::thread([this] { Serve(); });
    }
    // The byte wakes whichever poll Serve is blocked in. The join comes before the closes because
    // Serve uses these descriptors until it returns.
    ~Peer()
    {
        write(stop_[1], "x", 1);
        thread_.join();
        close(listen_);
        close(stop_[0]);
        close(stop_[1]);
    }
    int port() const { return port_; }
    // Blocks until Serve has stored a whole request, headers and body. If none arrives within 20
    // seconds the result is an empty string.
    std::string Request()
    {
        std::unique_lock<std::mutex> guard(lock_);
        seen_.wait_for(guard, 20s, [this] { return complete_; });
        return request_;
    }

private:
    void Serve()
    {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        // A timeout, a poll error or the destructor's byte ends the thread before any connection
        // is taken. The byte is not read from the pipe, so it stays visible to later polls.
        if (poll(fds, 2, 20000) <= 0 || (fds[1].revents & POLLIN))
            return;
        int conn = accept(listen_, nullptr, nullptr);
        std::string got;
        char buf[4096];
        for (;;) {
            pollfd c[2] = {{conn, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(c, 2, 20000) <= 0 || (c[1].revents & POLLIN))
                break;
            ssize_t n = read(conn, buf, sizeof(buf));
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
            // TCP may deliver the request in pieces, so reading goes on until the blank line that
            // ends the headers has arrived.
            size_t head = got.find("\r\n\r\n");
            if (head == std::string::npos)
                continue;
            size_t length = 0;
            size_t cl = got.find("Content-Length: ");
            // A match after the blank line would be body data, so it is ignored and length stays
            // 0. The 16 skips the text "Content-Length: ", and strtoul stops at the carriage
            // return.
            if (cl != std::string::npos && cl < head)
                length = strtoul(got.c_str() + cl + 16, nullptr, 10);
            // The 4 is the blank line's own bytes: with head at 100 and a 13-byte body, the
            // request is whole at 117 bytes.
            if (got.size() >= head + 4 + length) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    request_ = got;
                    complete_ = true;
                }
                seen_.notify_all();
                // With an empty answer the loop carries on and holds the connection open until the
                // client closes it, the poll times out or the destructor signals. Otherwise one
                // answer is written and the connection closed.
                if (!answer_.empty()) {
                    write(conn, answer_.data(), answer_.size());
                    break;
                }
            }
        }
        close(conn);
    }

    std::string answer_;
    int listen_ = -1;
    int port_ = 0;
    int stop_[2];
    // Assigned in the constructor body, so Serve starts after the members declared below it have
    // been constructed.
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable seen_;
    std::string request_;
    bool complete_ = false;
};

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rec = &rec_;
        handle_ = emHTTP_CreateHandle();
        ASSERT_NE(handle_, nullptr);
    }
    void TearDown() override
    {
        // The handle goes first because the callbacks use g_rec without checking it for null.
        emHTTP_DestroyHandle(handle_);
        g_rec = nullptr;
    }
    // The body is passed as pointer and size, so zero bytes in it count. The id 17 is what OnStop
    // is expected to receive.
    int Start(
        const std::string& url, int method, const std::string& headers, const std::string& body)
    {
        int32_t id = 17;
        return emHTTP_StartRequest(handle_, url.c_str(), method, headers.c_str(), body.data(),
            static_cast<uint32_t>(body.size()), &kCallbacks, 10, &id, 0);
    }
    // len goes in as the buffer's capacity and comes back as the header's length. Any result but 1
    // gives an empty string, and status may still have been written, as the refused connection
    // shows.
    std::string Header(int32_t* status)
    {
        char buf[5000];
        uint32_t len = sizeof(buf);
        if (emHTTP_GetResponseHeader(handle_, buf, &len, status) != 1)
            return "";
        return std::string(buf, len);
    }
    Recorder rec_;
    void* handle_ = nullptr;
};

TEST_F(HttpClientTest, PostTravelsWholeAndTheAnswerComesBackThroughTheCallbacks)
{
    // The explicit length is needed because the data contains zero bytes; without it the string
    // would end after the first three. It must agree with the Content-Length of 8 below.
    const std::string answerBody("\x03\x01\x6A\x00\x00\x07\x56\x01", 8);
    Peer peer("HTTP/1.1 200 OK\r\nContent-Type: "
              "application/vnd.ms-sync.wbxml\r\nMS-Server-ActiveSync: 14.0\r\n"
              "Content-Length: 8\r\n\r\n"
        + answerBody);
    std::string url = "http://127.0.0.1:" + std::to_string(peer.port())
        + "/Microsoft-Server-ActiveSync?Cmd=FolderSync&User=alice&DeviceId=ZJMC1&DeviceType="
          "ZJPhone";
    std::string body("\x03\x01\x6A\x00\x00\x07\x56\x52\x03\x30\x00\x01\x01", 13);
    ASSERT_EQ(
        Start(url, EM_HTTP_METHOD_POST,
            "MS-ASProtocolVersion: 14.0\r\nContent-Type: application/vnd.ms-sync.wbxml\r\n", body),
        EM_OK);
    ASSERT_TRUE(rec_.WaitDone());
    std::string request = peer.Request();
    // rfind with position 0 can match only at the very start, so this is a prefix check.
    EXPECT_EQ(request.rfind(
                  "POST /Microsoft-Server-ActiveSync?Cmd=FolderSync&User=alice&DeviceId=ZJMC1", 0),
        0u)
        << request;
    EXPECT_NE(request.find("MS-ASProtocolVersion: 14.0\r\n"), std::string::npos);
    EXPECT_EQ(request.substr(request.size() - body.size()), body);
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"begin", "stop", "delete"}));
    EXPECT_EQ(rec_.body, answerBody);
    EXPECT_EQ(rec_.stopId, 17);
    int32_t status = 0;
    std::string header = Header(&status);
    EXPECT_EQ(status, 200);
    EXPECT_NE(header.find("MS-Server-ActiveSync: 14.0"), std::string::npos) << header;
}

// A gzip body as a server sends it, made with zlib.
std::string Gzip(const std::string& plain)
{
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own format.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, plain.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // One call is enough because the output buffer is at least deflateBound's worst case.
    // total_out then trims it to the bytes written.
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST_F(HttpClientTest, CompressedAnswerReachesTheCallbacksDecoded)
{
    const std::string plain("\x03\x01\x6A\x00\x00\x07\x56\x4C\x03\x31\x00\x01\x01", 13);
    const std::string packed = Gzip(plain);
    Peer peer("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.ms-sync.wbxml\r\nContent-Encoding: "
              "gzip\r\n"
              "Content-Length: "
        + std::to_string(packed.size()) + "\r\n\r\n" + packed);
    ASSERT_EQ(Start("http://127.0.0.1:" + std::to_string(peer.port())
                      + "/Microsoft-Server-ActiveSync?Cmd=Sync",
                  EM_HTTP_METHOD_POST, "Accept-Encoding: gzip\r\n", "x"),
        EM_OK);
    ASSERT_TRUE(rec_.WaitDone());
    EXPECT_EQ(rec_.body, plain);
    std::string request = peer.Request();
    EXPECT_NE(request.find("Accept-Encoding: gzip\r\n"), std::string::npos) << request;
    // Searches again from just past the first match: finding nothing shows that the caller's
    // header was not joined by a second one.
    EXPECT_EQ(
        request.find("Accept-Encoding", request.find("Accept-Encoding") + 1), std::string::npos)
        << request;
    int32_t status = 0;
    EXPECT_NE(Header(&status).find("Content-Encoding: gzip"), std::string::npos);
}

TEST_F(HttpClientTest, RequestWithoutAcceptEncodingSendsNone)
{
    Peer peer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ASSERT_EQ(
        Start("http://127.0.0.1:" + std::to_string(peer.port()) + "/Microsoft-Server-ActiveSync",
            EM_HTTP_METHOD_POST, "MS-ASProtocolVersion: 14.0\r\n", "x"),
        EM_OK);
    ASSERT_TRUE(rec_.WaitDone());
    EXPECT_EQ(peer.Request().find("Accept-Encoding"), std::string::npos);
}

TEST_F(HttpClientTest, ChallengeGoesToAuthenticateAndOptionsKeepsItsMethod)
{
    Peer peer("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: "
              "0\r\n\r\n");
    ASSERT_EQ(
        Start("http://127.0.0.1:" + std::to_string(peer.port()) + "/Microsoft-Server-ActiveSync",
            EM_HTTP_METHOD_OPTIONS, "", ""),
        EM_OK);
    ASSERT_TRUE(rec_.WaitDone());
    EXPECT_EQ(peer.Request().rfind("OPTIONS /Microsoft-Server-ActiveSync HTTP/1.1", 0), 0u);
    // A 401 is reported through authenticate in place of stop, and delete still closes the
    // request.
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"begin", "authenticate", "delete"}));
    int32_t status = 0;
    EXPECT_NE(Header(&status).find("WWW-Authenticate"), std::string::npos);
    EXPECT_EQ(status, 401);
}

TEST_F(HttpClientTest, RefusedConnectionEndsWithoutHeader)
{
    int port;
    {
        // Creating and destroying a Peer yields a port that was just free and has no listener
        // left, so the connection is refused.
        Peer closed("");
        port = closed.port();
    }
    ASSERT_EQ(
        Start("http://127.0.0.1:" + std::to_string(port) + "/x", EM_HTTP_METHOD_POST, "", "a"),
        EM_OK);
    ASSERT_TRUE(rec_.WaitDone());
    // Stop is called for a failed connection too, so it does not mean success. The empty header
    // and status 0 tell the two apart.
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"begin", "stop", "delete"}));
    int32_t status = -5;
    EXPECT_EQ(Header(&status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Start("ftp://127.0.0.1/x", 3, "", ""), EM_ERR_INVALID_ARG);
}

TEST_F(HttpClientTest, StopAbandonsAHangingRequestAndBusyIsReported)
{
    Peer silent(""); // reads the request, never answers
    ASSERT_EQ(Start("http://127.0.0.1:" + std::to_string(silent.port()) + "/ping",
                  EM_HTTP_METHOD_POST, "", "p"),
        EM_OK);
    // Waiting for the peer to hold the whole request ensures the first one is in flight when the
    // second Start is tried.
    EXPECT_FALSE(silent.Request().empty());
    EXPECT_EQ(Start("http://127.0.0.1:" + std::to_string(silent.port()) + "/sync",
                  EM_HTTP_METHOD_POST, "", "s"),
        EM_HTTP_BUSY);
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(emHTTP_StopRequest(handle_), EM_OK);
    // The peer would keep the connection open for up to 20 seconds, so finishing within 5 shows
    // that the stop did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    ASSERT_TRUE(rec_.WaitDone(1s));
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"begin", "delete"})); // no answer is reported
}

TEST_F(HttpClientTest, ProxyReceivesTheAbsoluteUrl)
{
    Peer proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_EQ(
        emHTTP_SetProxyHost(handle_, "127.0.0.1", static_cast<uint16_t>(proxy.port())), EM_OK);
    char host[64];
    uint16_t port = 0;
    EXPECT_EQ(emHTTP_GetProxyHost(handle_, host, &port), EM_OK);
    EXPECT_STREQ(host, "127.0.0.1");
    // Names under .invalid are reserved and do not resolve, so an answer can come only by way of
    // the proxy.
    ASSERT_EQ(Start("http://mail.example.invalid/Microsoft-Server-ActiveSync?Cmd=Ping",
                  EM_HTTP_METHOD_POST, "", "x"),
        EM_OK);
    ASSERT_TRUE(rec_.WaitDone());
    EXPECT_EQ(proxy.Request().rfind(
                  "POST http://mail.example.invalid/Microsoft-Server-ActiveSync?Cmd=Ping", 0),
        0u);
    EXPECT_EQ(rec_.body, "ok");
    emHTTP_SetProxyHost(handle_, nullptr, 0);
    EXPECT_NE(emHTTP_GetProxyHost(handle_, host, &port), EM_OK);
}

// TLS against openssl s_server with a certificate made for this test.
class TlsTest : public HttpClientTest {
protected:
    void SetUp() override
    {
        HttpClientTest::SetUp();
        ZJX_REQUIRE_TOOL(openssl, "openssl", "openssl");
        dir_ = scratch_.path();
        // The certificate names the IP address because the URL uses one. -nodes leaves the key
        // without a passphrase, so the server starts unattended, and printf adds no newline, so
        // the body is exactly "sync-ok".
        std::string cmd = "cd " + dir_
            + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1"
              " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1"
              " && printf 'sync-ok' > hello.txt";
        ASSERT_EQ(system(cmd.c_str()), 0);
        {
            Peer probe("");
            port_ = probe.port(); // a free port, released for the server
        }
        server_ = fork();
        if (server_ == 0) {
            // The certificate, the key and the files served by -WWW are all looked up relative to
            // the current directory.
            if (chdir(dir_.c_str()) != 0)
                _exit(1);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            std::string accept = std::to_string(port_);
            execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
                "cert.pem", "-key", "key.pem", "-WWW", static_cast<char*>(nullptr));
            // Reached only when execlp fails. _exit keeps the child from running the test
            // program's exit handlers or flushing its copied output buffers.
            _exit(127);
        }
        // Ready when it accepts connections (bounded).
        bool up = zjx::testing::wait_until(
            [this] {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in addr{};
                addr.sin_family = AF_INET;
                addr.sin_port = htons(static_cast<uint16_t>(port_));
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
                close(s);
                return ok;
            },
            std::chrono::seconds(5), std::chrono::milliseconds(25));
        ASSERT_TRUE(up) << "openssl s_server did not start";
    }
    void TearDown() override
    {
        // server_ is still -1 if SetUp ended before the fork, and kill with -1 would signal every
        // process it may reach. waitpid reaps the child.
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
        // The bundle is set without a handle, so it is reset here to keep this certificate out of
        // later tests.
        emHTTP_SetCABundle(nullptr);
        HttpClientTest::TearDown();
    }
    zjx::testing::ScratchDir scratch_;
    std::string dir_;
    int port_ = 0;
    pid_t server_ = -1;
};

TEST_F(TlsTest, TrustedCertificateCarriesTheRequestAndAnUntrustedOneIsRefused)
{
    std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/hello.txt";
    // Start succeeds even though the certificate is not trusted yet; the refusal shows up
    // afterwards as an empty header, status 0 and no body.
    ASSERT_EQ(Start(url, EM_HTTP_METHOD_GET, "", ""), EM_OK);
    ASSERT_TRUE(rec_.WaitDone());
    int32_t status = -1;
    EXPECT_EQ(Header(&status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rec_.body, "");

    emHTTP_SetCABundle((dir_ + "/cert.pem").c_str());
    rec_.calls.clear();
    // Without this reset WaitDone would return at once on the first request's flag.
    rec_.done = false;
    ASSERT_EQ(Start(url, EM_HTTP_METHOD_GET, "", ""), EM_OK);
    ASSERT_TRUE(rec_.WaitDone());
    EXPECT_NE(Header(&status).find("200"), std::string::npos);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(rec_.body, "sync-ok");
}

} // namespace
