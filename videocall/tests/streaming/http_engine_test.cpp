// The HTTP download engines against a scripted HTTP server on a loop-back socket: the requests
// they send byte for byte, the files they write, redirections, lying lengths, stalls, close in
// the middle of a transfer, and the progressive engine's byte ranges, block map and skip box.
#include "M4HTTP_Engine.h"
#include "M4OSA_Memory.h"

#include "posix_net.h"
#include "script_server.h"

#include <zjx/base/clock.h>
#include <zjx/testing/fast_clock.h>
#include <zjx/testing/scratch_dir.h>
#include <zjx/testing/wait.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using streaming_test::posix_net;
using streaming_test::ScriptServer;
using zjx::testing::ScratchDir;
using zjx::testing::wait_until;

namespace {

// Builds a reproducible body from a linear congruential generator. The seed is advanced before the
// first byte is taken, and the unsigned arithmetic wraps modulo 2^32, so equal arguments give
// equal bytes on every run. With one seed, a shorter string is the beginning of a longer one.
std::string pattern_bytes(size_t n, uint32_t seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        seed = seed * 1103515245u + 12345u;
        // Takes the top byte of the state, because the low bits of such a generator repeat after
        // very short periods and would hide bytes written at the wrong offset.
        s[i] = static_cast<char>(seed >> 24);
    }
    return s;
}

// Reads the file as raw bytes. The stream-buffer iterators skip no white space, and a file that
// cannot be opened gives an empty string, so a missing file shows up as a failed comparison and
// not as an error here.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the owner hears from an engine.
struct Events {
    // Guards the members below. The engine calls back while the test's own thread polls through
    // opened_once() and downloaded_once().
    std::mutex mutex;
    // Each call appends its result, so comparing the vector with a one-element vector checks the
    // code and also that the callback came exactly once.
    std::vector<M4OSA_ERR> opened;
    std::vector<M4OSA_ERR> downloaded;
    std::string fileAtOpen; // the file as it stood when it was said to be openable
    std::string path;
    std::vector<M4OSA_UInt32> progress;

    // Static, so that it can be handed over as a plain function pointer. The context given beside
    // it at the opening brings the Events object back.
    static void on_opened(M4OSA_ERR result, M4OSA_Context context)
    {
        auto* e = static_cast<Events*>(context);
        std::lock_guard lock(e->mutex);
        e->opened.push_back(result);
        // The copy has to be taken inside the callback: the engine goes on writing parts
        // afterwards, and the skip box it placed for the opening is overwritten by the bytes that
        // belong there. SimpleDownload leaves path empty, so its openings take no copy.
        if (result == M4NO_ERROR && !e->path.empty()) {
            e->fileAtOpen = read_file(e->path);
        }
    }
    static void on_downloaded(M4OSA_ERR result, M4OSA_Context context)
    {
        auto* e = static_cast<Events*>(context);
        std::lock_guard lock(e->mutex);
        e->downloaded.push_back(result);
    }
    static void on_progress(M4OSA_Context context, M4OSA_UInt32 last)
    {
        auto* e = static_cast<Events*>(context);
        std::lock_guard lock(e->mutex);
        e->progress.push_back(last);
    }
    // True from the first call on. It does not tell one call from several; the tests find that out
    // by comparing the whole vector.
    bool opened_once()
    {
        std::lock_guard lock(mutex);
        return !opened.empty();
    }
    bool downloaded_once()
    {
        std::lock_guard lock(mutex);
        return !downloaded.empty();
    }
};

// One simple engine with its scratch file.
struct SimpleDownload {
    // The order of the members matters: path is made from dir and so must come after it. On
    // destruction the destructor's body runs first, so the engine is gone before the events and
    // the directory it was given.
    ScratchDir dir{"http-engine"};
    std::string path = dir.file("clip.3gp");
    M4HTTP_Engine* engine = nullptr;
    Events events;

    SimpleDownload()
    {
        // EXPECT and not ASSERT, here and in the other helpers that are constructors, destructors
        // or return a value: a fatal assertion expands to a plain return, which only a function
        // returning void allows.
        EXPECT_EQ(M4HTTP_httpEngineCreate(
                      &engine, &M4OSA_kFileReaderOps, &M4OSA_kFileWriterOps, &posix_net()),
            M4NO_ERROR);
    }
    ~SimpleDownload()
    {
        EXPECT_EQ(M4HTTP_httpEngineDestroy(engine), M4NO_ERROR);
        // Checked after the engine is destroyed, so a socket that a failed, refused or interrupted
        // download left open fails the test that caused it.
        EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
    }
    // Success means only that the download was started. What the server answers is told later
    // through the two callbacks, so tests of unusable answers still expect M4NO_ERROR here.
    M4OSA_ERR open(const std::string& url)
    {
        return M4HTTP_httpEngineOpen(engine, url.c_str(), path.c_str(), Events::on_opened, &events,
            Events::on_downloaded, &events);
    }
    // May be called while the download runs; several tests poll it to learn that a known number of
    // bytes has arrived before they act.
    M4OSA_UInt32 downloaded_size()
    {
        M4OSA_UInt32 n = 0;
        EXPECT_EQ(M4HTTP_httpEngineGetHttpDownloadedSize(engine, &n), M4NO_ERROR);
        return n;
    }
};

// The length is a parameter of its own and not taken from a body, so a test can announce more or
// less than it then sends.
std::string ok_head(size_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: video/3gpp\r\nContent-Length: "
        + std::to_string(length) + "\r\n\r\n";
}

// The plain path from the request to the closed file. The query after the question mark must reach
// the server as part of the request target.
TEST(HttpEngine, DownloadsTheFileWithTheRequestTheServerExpects)
{
    const std::string body = pattern_bytes(150000, 7);
    ScriptServer server([&](ScriptServer&, int fd, const std::string&) {
        // The head alone, then the body in uneven pieces.
        ScriptServer::send_all(fd, ok_head(body.size()));
        // 150000 bytes in steps of 7001 make 22 pieces: 21 full ones, 147021 bytes in all, and a
        // last one of 2979, which substr shortens by itself. A piece is larger than the default
        // reception buffer of 4096, so the engine cannot count on one receive per piece.
        for (size_t at = 0; at < body.size(); at += 7001) {
            ScriptServer::send_all(fd, body.substr(at, 7001));
        }
    });
    SimpleDownload d;
    ASSERT_EQ(d.open(server.url("/clip.3gp?x=1")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
    EXPECT_EQ(d.events.downloaded, std::vector<M4OSA_ERR>{M4NO_ERROR});
    M4OSA_UInt32 size = 0;
    EXPECT_EQ(M4HTTP_httpEngineGetHttpFileSize(d.engine, &size), M4NO_ERROR);
    EXPECT_EQ(size, body.size());
    EXPECT_EQ(d.downloaded_size(), body.size());
    M4OSA_Context file = nullptr;
    // The file handle is asked for before the engine is closed, while the download it belongs to
    // still exists.
    EXPECT_EQ(M4HTTP_httpEngineGetHttpFile(d.engine, &file), M4NO_ERROR);
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    // Compared only after the close, when the engine has ended its work on the file.
    EXPECT_EQ(read_file(d.path), body);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
        "GET /clip.3gp?x=1 HTTP/1.1\r\nUser-Agent: Brightane MM Player\r\nProxy-Connection: "
        "Keep-Alive\r\nHost: 127.0.0.1\r\n\r\n");
}

// Head and body leave in one send, so the receive that completes the head can already hold all
// 1000 bytes. Nothing follows them: an engine that dropped what lies behind the blank line would
// wait for bytes that never come.
TEST(HttpEngine, BodyBytesInTheHeadAreWrittenAtOnce)
{
    const std::string body = pattern_bytes(1000, 3);
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd, ok_head(body.size()) + body);
        // Keeps the connection open, so the end of the download has to come from the announced
        // length being reached and not from the server closing.
        s.hold();
    });
    SimpleDownload d;
    ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
    EXPECT_EQ(d.downloaded_size(), 1000u);
    EXPECT_EQ(d.events.downloaded, std::vector<M4OSA_ERR>{M4NO_ERROR});
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    EXPECT_EQ(read_file(d.path), body);
}

TEST(HttpEngine, FollowsARedirectionToAnotherHost)
{
    const std::string body = pattern_bytes(5000, 11);
    // Declared before the first server, whose handler asks it for its port.
    ScriptServer target([&](ScriptServer&, int fd, const std::string&) {
        ScriptServer::send_all(fd, ok_head(body.size()) + body);
    });
    ScriptServer first([&](ScriptServer&, int fd, const std::string&) {
        ScriptServer::send_all(fd,
            "HTTP/1.1 302 Found\r\nLocation: http://localhost:" + std::to_string(target.port())
                + "/b\r\nContent-Length: 0\r\n\r\n");
    });
    SimpleDownload d;
    ASSERT_EQ(d.open(first.url("/a")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
    // One entry only: the 302 itself is not reported, and the owner hears of the opening once the
    // final answer is usable.
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    EXPECT_EQ(read_file(d.path), body);
    ASSERT_EQ(target.requests().size(), 1u);
    // rfind with position 0 can match only at the very start, which makes this a test for a prefix
    // that does not search the rest of the request.
    EXPECT_EQ(target.requests()[0].rfind("GET /b HTTP/1.1\r\n", 0), 0u) << target.requests()[0];
}

// Every answer here arrives after a successful open, so the failure must come through the opened
// callback, once, and the downloaded callback must stay silent. An engine whose opening failed in
// this way still has to accept a close.
TEST(HttpEngine, AnswersItCannotUseFailTheOpening)
{
    struct Case {
        const char* name;
        std::string answer;
        M4OSA_ERR expected;
    };
    // Expected codes differ by where the answer fails. 99999999999 exceeds 4294967295, the largest
    // value of the 32-bit sizes in this interface. A redirection to rtsp is well formed but leads
    // to an address that open would refuse too, hence the URL error. An empty answer leaves only
    // the lost connection to report.
    const Case cases[] = {
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", M4ERR_HTTP_BAD_ANSWER},
        {"no length", "HTTP/1.1 200 OK\r\nContent-Type: a/b\r\n\r\nxyz", M4ERR_HTTP_BAD_ANSWER},
        {"not http", "SSH-2.0-whatever\r\n\r\n", M4ERR_HTTP_BAD_ANSWER},
        {"length too large", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
            M4ERR_HTTP_BAD_ANSWER},
        {"redirection without location", "HTTP/1.1 302 Found\r\n\r\n", M4ERR_HTTP_BAD_ANSWER},
        {"redirection to rtsp", "HTTP/1.1 302 Found\r\nLocation: rtsp://h/x\r\n\r\n",
            M4ERR_HTTP_BAD_URL},
        {"nothing at all", "", M4ERR_NET_SOCKET},
        // A GET without a range has only the whole file for an answer.
        {"partial content of another range",
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 500-502/5000\r\n"
            "Content-Length: 3\r\n\r\nxyz",
            M4ERR_HTTP_BAD_ANSWER},
        {"partial content of a larger file",
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-2/5000\r\n"
            "Content-Length: 3\r\n\r\nxyz",
            M4ERR_HTTP_BAD_ANSWER},
        {"partial content without its range",
            "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\nxyz", M4ERR_HTTP_BAD_ANSWER},
    };
    // Each case gets its own server and engine, so no state of one refusal can colour the next.
    // SCOPED_TRACE adds the case's name to any failure below it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server([&](ScriptServer&, int fd, const std::string&) {
            ScriptServer::send_all(fd, c.answer);
        });
        SimpleDownload d;
        ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
        ASSERT_TRUE(wait_until([&] { return d.events.opened_once(); }));
        EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{c.expected});
        EXPECT_TRUE(d.events.downloaded.empty());
        EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    }
}

// A server that drips its answer's head a byte every 10 ms of real time, until the client goes
// or 3 s passed.
ScriptServer::Handler dripping_head()
{
    // The header line is never ended, so the head cannot complete however long the client waits.
    // Only the client's own limit can end the exchange before the server gives up.
    return [](ScriptServer&, int fd, const std::string&) {
        ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nX-Slow: ");
        // Uses the steady clock on purpose: under a FastClock of 100, three seconds of zjx time
        // would be over after 30 ms of real time.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // One call does two jobs. A return of 0 means that 10 ms passed in silence, which sets
            // the pace of the drip; anything else means the client closed, sent something or the
            // poll failed. At this pace at most about 300 bytes go out in 3 s, far fewer than the
            // 4096 of the default reception buffer.
            if (::poll(&p, 1, 10) != 0) {
                return; // the client closed or sent something
            }
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE would end the whole test process.
            if (::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
                return;
            }
        }
    };
}

// A 206 whose range is the whole file is the file.
TEST(HttpEngine, PartialContentOfTheWholeFileIsTheFile)
{
    const std::string body = pattern_bytes(300, 9);
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        // Both ends of a Content-Range are inclusive: 0-299 is 300 bytes, equal to the total after
        // the slash. The refused case 0-2/5000 above has the same form but covers 3 bytes of 5000.
        ScriptServer::send_all(fd,
            "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-299/300\r\n"
            "Content-Length: 300\r\n\r\n"
                + body);
        s.hold();
    });
    SimpleDownload d;
    ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
    EXPECT_EQ(d.events.downloaded, std::vector<M4OSA_ERR>{M4NO_ERROR});
    server.release();
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    EXPECT_EQ(read_file(d.path), body);
}

// A head dripped a byte a second (on protocol time run a hundred times faster) is refused
// within its bound of 10 s, not when the connection time-out (30 s) or a time-out per byte
// would end it; the server stops when the client goes, or after 3 s.
TEST(HttpEngine, ADrippedHeadIsRefusedWithinItsBound)
{
    // Set up before the start is taken and the engine is opened, so that both the measured time
    // and the engine's limit run at the same speed.
    zjx::testing::FastClock fast(100);
    ScriptServer server(dripping_head());
    SimpleDownload d;
    const auto start = zjx::now();
    ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.opened_once(); }, std::chrono::seconds(3)));
    const auto spent = zjx::now() - start;
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4ERR_HTTP_BAD_ANSWER});
    // The window is in protocol time: 9 s are about 90 ms of real time and 20 s about 200 ms. The
    // lower edge leaves a second of room under the bound of 10 s, the upper one stays clear of the
    // connection time-out of 30 s, so ending for the wrong reason fails the test.
    EXPECT_GE(spent, std::chrono::seconds(9));
    EXPECT_LT(spent, std::chrono::seconds(20));
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
}

// These addresses are refused by open itself, with no callback and no close needed. One engine
// takes all five in turn, so a refusal must leave it ready for the next open. The fourth shows
// that the scheme is compared in lower case only, the third that an empty host is not accepted.
TEST(HttpEngine, BadUrlsAreRefusedAtOpen)
{
    SimpleDownload d;
    for (const char* url : {"rtsp://127.0.0.1/clip.3gp", "127.0.0.1/clip", "http:///nohost",
             "HTTP://127.0.0.1/x", ""}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(d.open(url), M4ERR_HTTP_BAD_URL);
    }
    EXPECT_TRUE(d.events.opened.empty());
}

TEST(HttpEngine, AServerThatRedirectsForEverIsLeft)
{
    // The handler needs the address of the server it belongs to, which is known only once the
    // server has been built. The pointer is set before the open below, so no request can meet it
    // while it is null.
    ScriptServer* self = nullptr;
    ScriptServer server([&](ScriptServer&, int fd, const std::string&) {
        ScriptServer::send_all(
            fd, "HTTP/1.1 302 Found\r\nLocation: " + self->url("/again") + "\r\n\r\n");
    });
    self = &server;
    SimpleDownload d;
    ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.opened_once(); }));
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4ERR_HTTP_BAD_ANSWER});
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    // Bounds the redirections without fixing their exact number: the engine may change its limit
    // as long as a loop costs no more than 20 requests.
    EXPECT_LE(server.requests().size(), 20u);
}

TEST(HttpEngine, LengthsThatLie)
{
    // More bytes than announced: the file keeps the announced length.
    {
        const std::string body = pattern_bytes(3000, 5);
        ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
            // Head and body are sent apart here. Of the 3000 bytes only the first 1000 count: the
            // download ends well at the announced length although more bytes wait in the
            // connection, which is kept open.
            ScriptServer::send_all(fd, ok_head(1000));
            ScriptServer::send_all(fd, body);
            s.hold();
        });
        SimpleDownload d;
        ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
        ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
        EXPECT_EQ(d.events.downloaded, std::vector<M4OSA_ERR>{M4NO_ERROR});
        EXPECT_EQ(d.downloaded_size(), 1000u);
        EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
        EXPECT_EQ(read_file(d.path), body.substr(0, 1000));
    }
    // Fewer bytes than announced, then the connection goes: the reception fails, what came stays.
    {
        const std::string body = pattern_bytes(3000, 6);
        // No hold this time: the handler returns after 3000 of the 5000 announced bytes, and the
        // connection ends with it.
        ScriptServer server([&](ScriptServer&, int fd, const std::string&) {
            ScriptServer::send_all(fd, ok_head(5000) + body);
        });
        SimpleDownload d;
        ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
        ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
        ASSERT_EQ(d.events.downloaded.size(), 1u);
        // Only that it is an error is fixed, not which one. The size check on the line before is
        // an ASSERT because indexing an empty vector would be undefined.
        EXPECT_NE(d.events.downloaded[0], M4NO_ERROR);
        EXPECT_EQ(d.downloaded_size(), 3000u);
        EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
        EXPECT_EQ(read_file(d.path), body);
    }
}

TEST(HttpEngine, AStalledServerEndsTheReceptionAtItsTimeOut)
{
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd, ok_head(5000) + "abc");
        s.hold();
    });
    SimpleDownload d;
    // In milliseconds, in place of the default of 120000, so that the stall after three bytes is
    // noticed quickly. The time-out reaches the owner as the download's result, since the opening
    // had already succeeded.
    ASSERT_EQ(M4HTTP_httpEngineSetReceptionTimeOut(d.engine, 150), M4NO_ERROR);
    ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
    ASSERT_EQ(d.events.downloaded.size(), 1u);
    EXPECT_EQ(d.events.downloaded[0], M4WAR_NET_TIME_OUT);
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    EXPECT_EQ(read_file(d.path), "abc");
}

// Two closings on one engine: first while it waits for the rest of a body, then while it waits for
// an answer. Both must wake the engine's thread, and the second open shows that a closed engine
// can be used again.
TEST(HttpEngine, CloseInTheMiddleOfATransferStopsTheThreadAndKeepsThePartialFile)
{
    const std::string part = pattern_bytes(2000, 9);
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd, ok_head(100000) + part);
        s.hold();
    });
    SimpleDownload d; // default time-outs: only close can end this download quickly
    ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
    // Once all 2000 bytes are counted the engine can only wait for the other 98000, so the close
    // below is sure to meet a waiting reception and not one that is about to read.
    ASSERT_TRUE(wait_until([&] { return d.downloaded_size() == 2000; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    // 5 s is far below the default time-outs of 30 s and 120 s, so a close that merely waited for
    // one of them to expire would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Read before the second open, which is given the same path.
    EXPECT_EQ(read_file(d.path), part);
    // Closed while the server had not answered yet.
    ScriptServer silent([&](ScriptServer& s, int, const std::string&) { s.hold(); });
    ASSERT_EQ(d.open(silent.url("/a")), M4NO_ERROR);
    // Waits until the request has arrived, so that the close falls between the request and its
    // answer and not into the connecting.
    ASSERT_TRUE(wait_until([&] { return !silent.requests().empty(); }));
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    // start is not taken again, so the 5 s cover both closings together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(HttpEngine, StopAllEndsRunningReceptionsAtTheirNextTurn)
{
    // Lets the test decide when the second piece is sent. Declared before the server, so it
    // outlives the handler that waits on its future.
    std::promise<void> more;
    auto moreFuture = more.get_future();
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd, ok_head(10000) + "first");
        // The wait is bounded so that a test that fails before set_value does not leave the
        // server's handler waiting for ever.
        moreFuture.wait_for(std::chrono::seconds(10));
        ScriptServer::send_all(fd, "second");
        s.hold();
    });
    SimpleDownload d;
    ASSERT_EQ(d.open(server.url("/a")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.downloaded_size() == 5; }));
    // The order matters: the stop is requested first and only then are bytes released, so the turn
    // that these bytes give the reception is one that can see the request. The other way round,
    // "second" could be taken as ordinary data and the reception would go back to waiting, by
    // default for up to 120 s.
    M4HTTP_stopAll();
    more.set_value();
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
    // A stopped reception is told as M4ERR_PARAMETER, through the downloaded callback because the
    // opening had succeeded. The call names no engine, and the tests after this one download
    // normally, so it may only touch receptions that are running.
    EXPECT_EQ(d.events.downloaded, std::vector<M4OSA_ERR>{M4ERR_PARAMETER});
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
}

TEST(HttpEngine, SettingsAndTheUserAgent)
{
    const std::string body = "x";
    ScriptServer server([&](ScriptServer&, int fd, const std::string&) {
        ScriptServer::send_all(fd, ok_head(1) + body);
    });
    SimpleDownload d;
    M4OSA_UInt32 v = 0;
    // The defaults are read before anything is set. Times are in milliseconds: 30 s to connect and
    // 120 s without data.
    EXPECT_EQ(M4HTTP_httpEngineGetConnectionTimeOut(d.engine, &v), M4NO_ERROR);
    EXPECT_EQ(v, 30000u);
    EXPECT_EQ(M4HTTP_httpEngineGetReceptionTimeOut(d.engine, &v), M4NO_ERROR);
    EXPECT_EQ(v, 120000u);
    EXPECT_EQ(M4HTTP_httpEngineGetReceptionBufferSize(d.engine, &v), M4NO_ERROR);
    EXPECT_EQ(v, 4096u);
    M4OSA_Char* agent = nullptr;
    EXPECT_EQ(M4HTTP_httpEngineGetUserAgent(d.engine, &agent), M4NO_ERROR);
    EXPECT_STREQ(agent, "Brightane MM Player");
    // The getter gives out a string of the caller's own, to be released with M4OSA_free and not
    // with free or delete.
    M4OSA_free(agent);
    EXPECT_EQ(M4HTTP_httpEngineSetUserAgent(d.engine, "Test Agent/1.0"), M4NO_ERROR);
    // The answer takes 65 bytes, 64 of head and one of body, so it still fits a buffer of 200.
    EXPECT_EQ(M4HTTP_httpEngineSetReceptionBufferSize(d.engine, 200), M4NO_ERROR);
    ASSERT_EQ(d.open(server.url("/z")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
    EXPECT_EQ(M4HTTP_httpEngineClose(d.engine), M4NO_ERROR);
    ASSERT_EQ(server.requests().size(), 1u);
    // The line ends on both sides are part of the search, so the new name must fill the whole
    // header line and not just appear somewhere in it.
    EXPECT_NE(server.requests()[0].find("\r\nUser-Agent: Test Agent/1.0\r\n"), std::string::npos);
}

// The cursor rules the engines' header parsing rests on. One function leaves the cursor behind the
// pattern, the other at its first character, and both search forward from where the cursor stands.
// A pattern that is absent is no error: the result is still M4NO_ERROR, found becomes 0 and the
// cursor stays.
TEST(HttpEngine, HeaderScanning)
{
    char text[] = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\nbody";
    M4OSA_Char* cursor = text;
    M4OSA_Bool found = 0;
    EXPECT_EQ(
        M4HTTP_HttpParserGetTokenAfterPattern(&cursor, "Content-Length:", &found), M4NO_ERROR);
    EXPECT_EQ(found, 1);
    // The blank after the colon is not skipped, so whoever reads the number has to allow for it.
    EXPECT_EQ(std::string(cursor, 3), " 12");
    EXPECT_EQ(M4HTTP_HttpParserGetTokenFromPattern(&cursor, "\r\n\r\n", &found), M4NO_ERROR);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(std::string(cursor), "\r\n\r\nbody");
    M4OSA_Char* before = cursor;
    EXPECT_EQ(M4HTTP_HttpParserGetTokenAfterPattern(&cursor, "Location:", &found), M4NO_ERROR);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(cursor, before);
}

// --- The progressive engine --------------------------------------------------------------

const char kDescription[]
    = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=clip\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\n"
      "a=control:track_ID=65536\r\n"
      "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 AMR/8000\r\n"
      "a=control:track_ID=65537\r\n";

// Both ends are inclusive, as in a Content-Range header: {0, 1999} stands for 2000 bytes.
struct Range {
    uint32_t first;
    uint32_t last;
};

// A file whose movie box (20000 bytes) lies at 100000 of 200000.
std::string presentation()
{
    std::string file = pattern_bytes(200000, 21);
    // The box size is written big-endian, as MP4 boxes need it: 20000 is 0x4E20, which gives the
    // bytes 00 00 4E 20 before the type. The two upper bytes are fixed at zero, so a size of 65536
    // or more would not fit this header.
    const uint32_t size = 20000;
    const char header[8]
        = {0, 0, static_cast<char>(size >> 8), static_cast<char>(size & 0xFF), 'm', 'o', 'o', 'v'};
    // Replaces eight bytes by eight, so the file keeps its 200000 bytes. What follows the header
    // inside the box stays pattern data and is no real movie description.
    file.replace(100000, 8, header, 8);
    return file;
}

std::string multipart(const std::string& file, const std::vector<Range>& ranges)
{
    std::string out;
    for (const Range& r : ranges) {
        // The line break before the boundary belongs to the delimiter and not to the part before
        // it. The range {0, 1999} of the 200000-byte file gives "bytes 0-1999/200000" and 2000
        // bytes of data. A range must start inside the file, or substr throws.
        out += "\r\n--BOUNDARY\r\nContent-Type: video/3gpp\r\nContent-Range: bytes "
            + std::to_string(r.first) + "-" + std::to_string(r.last) + "/"
            + std::to_string(file.size()) + "\r\n\r\n" + file.substr(r.first, r.last - r.first + 1);
    }
    return out + "\r\n--BOUNDARY--\r\n";
}

struct ProgressiveDownload {
    ScratchDir dir{"pvhttp-engine"};
    std::string path = dir.file("clip.3gp");
    M4PVHTTP_Engine* engine = nullptr;
    Events events;
    M4PVHTTP_RequestInformation request{};
    std::string url;

    ProgressiveDownload()
    {
        EXPECT_EQ(M4PVHTTP_httpEngineCreate(
                      &engine, &M4OSA_kFileReaderOps, &M4OSA_kFileWriterOps, &posix_net()),
            M4NO_ERROR);
        // Setting the path makes Events::on_opened copy the file at the moment of the opening.
        events.path = path;
        // Each of these values comes back in the description request, in the ID, Expiration,
        // Application-Specific-String and Verification headers, where the first test below
        // compares them.
        std::strcpy(request.authentication, "auth");
        std::strcpy(request.expiration, "2011-01-01");
        std::strcpy(request.filler, "fill");
        std::strcpy(request.signature, "sig");
        request.user = "alice";
        request.applicationSpecific = "app";
    }
    ~ProgressiveDownload()
    {
        EXPECT_EQ(M4PVHTTP_httpEngineDestroy(engine), M4NO_ERROR);
        EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
    }
    M4OSA_ERR open(const std::string& u)
    {
        // request.url is a bare pointer, so the text is kept in a member: the string that
        // server.url() returns is gone after the caller's statement, while the request stays part
        // of this object. The tests also build the expected request from it.
        url = u;
        request.url = url.c_str();
        return M4PVHTTP_httpEngineOpen(engine, &request, path.c_str(), Events::on_opened, &events,
            Events::on_downloaded, &events, Events::on_progress);
    }
};

// Answers the description request, then sends the media answer in pieces of the given size.
ScriptServer::Handler progressive_server(const std::string& file, const std::vector<Range>& ranges,
    size_t piece, std::string description = kDescription)
{
    // Captures by value, because the handler runs later, in the server, when the arguments of
    // progressive_server may be gone.
    return [=](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd,
            "HTTP/1.1 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: "
                + std::to_string(description.size()) + "\r\n\r\n" + description);
        // The second request comes over the same connection as the first. An empty one means that
        // the client left, and then there is nothing to answer.
        if (s.read_request(fd).empty()) {
            return;
        }
        const std::string body = multipart(file, ranges);
        // Content-Length announces the size of the file, 200000, and not that of the multipart
        // body, which is longer by its delimiters and part headers. The engine reports this number
        // as the full file size, and the download is complete when that many different bytes of
        // the file have come.
        ScriptServer::send_all(fd,
            "HTTP/1.1 200 OK\r\nContent-Type: multipart/byteranges; boundary=BOUNDARY\r\n"
            "Content-Length: "
                + std::to_string(file.size()) + "\r\n\r\n");
        for (size_t at = 0; at < body.size(); at += piece) {
            ScriptServer::send_all(fd, body.substr(at, piece));
        }
        s.hold();
    };
}

TEST(ProgressiveHttpEngine, MovieBoxFirstThenTheStartMakesTheFileParseable)
{
    const std::string file = presentation();
    // The order drives the test: the movie box comes first, then the start of the file, after
    // which the owner may open it, and only then the gap between them and the tail.
    const std::vector<Range> ranges
        = {{100000, 119999}, {0, 1999}, {2000, 99999}, {120000, 199999}};
    ScriptServer server(progressive_server(file, ranges, 3001));
    ProgressiveDownload d;
    ASSERT_EQ(d.open(server.url("/clip.3gp")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4NO_ERROR});
    EXPECT_EQ(d.events.downloaded, std::vector<M4OSA_ERR>{M4NO_ERROR});
    // When the owner was told, the movie box and the start were in place and a skip box of
    // 98000 bytes covered the gap from 2000.
    ASSERT_EQ(d.events.fileAtOpen.size(), file.size());
    EXPECT_EQ(d.events.fileAtOpen.substr(0, 2000), file.substr(0, 2000));
    // 98000 is 0x17ED0, hence the size bytes 00 01 7E D0, and 2000 + 98000 leads a parser exactly
    // to the movie box at 100000. The length 8 is given because the literal starts with a zero
    // byte, at which a plain C string would end.
    EXPECT_EQ(d.events.fileAtOpen.substr(2000, 8), std::string("\x00\x01\x7e\xd0skip", 8));
    EXPECT_EQ(d.events.fileAtOpen.substr(100000, 20000), file.substr(100000, 20000));
    M4OSA_UInt32 size = 0;
    EXPECT_EQ(M4PVHTTP_httpEngineGetHttpFullFileSize(d.engine, &size), M4NO_ERROR);
    EXPECT_EQ(size, file.size());
    EXPECT_EQ(M4PVHTTP_httpEngineGetHttpCurrentFileSize(d.engine, &size), M4NO_ERROR);
    EXPECT_EQ(size, file.size());
    // Blocks grow at their end but never join the block after them: 0-99999 and 100000-199999.
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 0, 120000), 0);
    // The arguments are an offset and a length, and the answer is 1 only if one single block holds
    // the whole stretch. 0-1999 grew by 2000-99999 to the first block, 100000-119999 by
    // 120000-199999 to the second. A reader whose stretch crosses 100000 must therefore ask twice.
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 0, 100000), 1);
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 100000, 100000), 1);
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 199999, 2), 0);
    // Progress tells the position of the last byte and not a count, so a complete file of 200000
    // bytes ends at 199999.
    EXPECT_EQ(d.events.progress.back(), 199999u);
    EXPECT_EQ(M4PVHTTP_httpEngineClose(d.engine), M4NO_ERROR);
    // Equal in every byte, so the part 2000-99999 has overwritten the skip box.
    EXPECT_EQ(read_file(d.path), file);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string host = "Host: 127.0.0.1\r\n";
    // This engine puts the complete address into the request line, where the simple one sends only
    // the path. The doubled "DeviceInfo: " is expected: the default value itself begins with that
    // word.
    EXPECT_EQ(requests[0],
        "GET " + d.url
            + " HTTP/1.1\r\nAccept: application/sdp\r\nUser-Agent: Brightane MM Player\r\n" + host
            + "User-Network: UNKNOWN\r\nDeviceInfo: DeviceInfo: "
              "MANUF=UNKNOWN;PROC=UNKNOWN;MEM=UNKNOWN;OS=UNKNOWN;DISPLAY=UNKNOWN\r\nID: "
              "user=alice; authentication=auth\r\nExpiration: "
              "2011-01-01\r\nApplication-Specific-String: app\r\nVerification: filler=fill; "
              "signature=sig\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_NE(requests[1].find("\r\nAccept: application/x-mp4; storageSize=557957120\r\n"),
        std::string::npos);
    // The track list repeats the control values of the description in their order, which shows
    // that the first answer was parsed before the second request was made. This request asks to
    // close the connection, while the first asked to keep it for this one.
    EXPECT_NE(requests[1].find("\r\nTrack-List: track_ID=65536;track_ID=65537;\r\nRange: "
                               "milliseconds=0\r\nConnection: close\r\n\r\n"),
        std::string::npos)
        << requests[1];
}

TEST(ProgressiveHttpEngine, HeadersSplitAcrossReceivesAndTheBlockMap)
{
    // A buffer of 128 bytes cuts part headers between receives.
    const std::string file = presentation();
    const std::vector<Range> ranges
        = {{100000, 119999}, {0, 999}, {1000, 1999}, {2000, 99999}, {120000, 199999}};
    // The shortest part header here, that of 0-999, takes 77 bytes with its delimiter, so pieces
    // of 50 bytes always spread it over at least two sends.
    ScriptServer server(progressive_server(file, ranges, 50));
    ProgressiveDownload d;
    ASSERT_EQ(M4PVHTTP_httpEngineSetReceptionBufferSize(d.engine, 128), M4NO_ERROR);
    ASSERT_EQ(d.open(server.url("/clip.3gp")), M4NO_ERROR);
    // More than 4000 small sends are needed for the 200000 bytes, hence the longer wait.
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }, std::chrono::seconds(20)));
    EXPECT_EQ(d.events.downloaded, std::vector<M4OSA_ERR>{M4NO_ERROR});
    // 0-999 and 1000-1999 make one block of 2000 bytes.
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 1400, 500), 1);
    EXPECT_EQ(M4PVHTTP_httpEngineClose(d.engine), M4NO_ERROR);
    EXPECT_EQ(read_file(d.path), file);
}

TEST(ProgressiveHttpEngine, BlockMapOfTwoNeighbouringRanges)
{
    const std::string file = presentation();
    // The movie box never completes here: the download is left at two ranges.
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        const std::string description = kDescription;
        ScriptServer::send_all(fd,
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(description.size()) + "\r\n\r\n"
                + description);
        if (s.read_request(fd).empty()) {
            return;
        }
        std::string body = multipart(file, {{0, 999}, {1000, 1999}});
        // Cuts the closing delimiter off again, 16 bytes, so that the answer looks unfinished and
        // the engine goes on waiting for a further part.
        body.resize(body.size() - std::strlen("\r\n--BOUNDARY--\r\n"));
        ScriptServer::send_all(fd,
            "HTTP/1.1 206 Partial\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n"
                + body);
        s.hold();
    });
    ProgressiveDownload d;
    ASSERT_EQ(d.open(server.url("/clip.3gp")), M4NO_ERROR);
    M4OSA_UInt32 size = 0;
    // The size can be polled before any callback has come. It stays at 2000 once reached, as the
    // server sends nothing more, so the exact comparison cannot miss it.
    ASSERT_TRUE(wait_until([&] {
        return M4PVHTTP_httpEngineGetHttpCurrentFileSize(d.engine, &size) == M4NO_ERROR
            && size == 2000;
    }));
    // 1600 + 500 is 2100, past the 2000 bytes held. The next request ends at 1900 and fits, and
    // the third takes the block to its exact end, across the seam between the two parts.
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 1600, 500), 0);
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 1400, 500), 1);
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 0, 2000), 1);
    // Having the start of the file is not enough: without the movie box the owner is not told that
    // the file can be opened.
    EXPECT_TRUE(d.events.opened.empty());
    EXPECT_EQ(M4PVHTTP_httpEngineClose(d.engine), M4NO_ERROR);
}

// A server that sends one 10000-byte part twenty times over, 200000 bytes in all against the
// 200000 announced: the download is not complete (the reception ends at its time-out), the
// current size counts each byte once, and the block map holds the first 10000 bytes alone.
TEST(ProgressiveHttpEngine, ARepeatedPartDoesNotCompleteTheDownload)
{
    const std::string file = presentation();
    // Round brackets, so this makes twenty copies of the one range. An engine that simply added up
    // what it receives would reach the announced 200000 and call the file complete.
    const std::vector<Range> ranges(20, Range{0, 9999});
    ScriptServer server(progressive_server(file, ranges, 4096));
    ProgressiveDownload d;
    // Nothing but the time-out ends this download, as the server holds the connection after its
    // last part.
    ASSERT_EQ(M4PVHTTP_httpEngineSetReceptionTimeOut(d.engine, 150), M4NO_ERROR);
    ASSERT_EQ(d.open(server.url("/clip.3gp")), M4NO_ERROR);
    // The movie box never came: the time-out is told as the opening's failure.
    ASSERT_TRUE(wait_until([&] { return d.events.opened_once() || d.events.downloaded_once(); }));
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4WAR_NET_TIME_OUT});
    EXPECT_TRUE(d.events.downloaded.empty());
    M4OSA_UInt32 size = 0;
    EXPECT_EQ(M4PVHTTP_httpEngineGetHttpCurrentFileSize(d.engine, &size), M4NO_ERROR);
    EXPECT_EQ(size, 10000u);
    EXPECT_EQ(M4PVHTTP_httpEngineGetHttpFullFileSize(d.engine, &size), M4NO_ERROR);
    EXPECT_EQ(size, 200000u);
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 0, 10000), 1);
    // One byte more than was received; the line after it asks for that byte alone. The last check
    // covers the end of the file, where a position driven by the plain byte count would have
    // arrived.
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 0, 10001), 0);
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 10000, 1), 0);
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 190000, 10000), 0);
    server.release();
    EXPECT_EQ(M4PVHTTP_httpEngineClose(d.engine), M4NO_ERROR);
    // Only the first 10000 bytes are compared, since nothing else was received for the file.
    EXPECT_EQ(read_file(d.path).substr(0, 10000), file.substr(0, 10000));
}

// Parts that overlap the ones before them add only their new bytes: 0-5999, 4000-9999 and
// 2000-3999 give a current size of 10000 in one block that grew at its end.
TEST(ProgressiveHttpEngine, OverlappingPartsCountTheirBytesOnce)
{
    const std::string file = presentation();
    // Added up plainly the parts make 14000 bytes. The second adds only 6000-9999, which is 4000,
    // and the third adds nothing, being inside the block already.
    ScriptServer server(progressive_server(file, {{0, 5999}, {4000, 9999}, {2000, 3999}}, 1500));
    ProgressiveDownload d;
    ASSERT_EQ(M4PVHTTP_httpEngineSetReceptionTimeOut(d.engine, 150), M4NO_ERROR);
    ASSERT_EQ(d.open(server.url("/clip.3gp")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.opened_once() || d.events.downloaded_once(); }));
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4WAR_NET_TIME_OUT});
    M4OSA_UInt32 size = 0;
    EXPECT_EQ(M4PVHTTP_httpEngineGetHttpCurrentFileSize(d.engine, &size), M4NO_ERROR);
    EXPECT_EQ(size, 10000u);
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 0, 10000), 1);
    EXPECT_EQ(M4PVHTTP_httpEngineDataAvailable(d.engine, 9999, 2), 0);
    server.release();
    EXPECT_EQ(M4PVHTTP_httpEngineClose(d.engine), M4NO_ERROR);
    EXPECT_EQ(read_file(d.path).substr(0, 10000), file.substr(0, 10000));
}

// The progressive engine's description head, dripped, is refused within the same bound.
TEST(ProgressiveHttpEngine, ADrippedHeadIsRefusedWithinItsBound)
{
    zjx::testing::FastClock fast(100);
    // The drip meets the first of the two requests, so the description is never received and the
    // media request is never made.
    ScriptServer server(dripping_head());
    ProgressiveDownload d;
    const auto start = zjx::now();
    ASSERT_EQ(d.open(server.url("/clip.3gp")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.opened_once(); }, std::chrono::seconds(3)));
    const auto spent = zjx::now() - start;
    // Told through the opened callback, as for the simple engine.
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4ERR_HTTP_BAD_ANSWER});
    EXPECT_GE(spent, std::chrono::seconds(9));
    EXPECT_LT(spent, std::chrono::seconds(20));
    EXPECT_EQ(M4PVHTTP_httpEngineClose(d.engine), M4NO_ERROR);
}

// A part header dripped a byte every 10 ms of real time (a second of protocol time run a
// hundred times faster) is refused within the head's bound of 10 s; the server stops when the
// client goes, or after 3 s.
TEST(ProgressiveHttpEngine, ADrippedPartHeaderIsRefusedWithinItsBound)
{
    zjx::testing::FastClock fast(100);
    const std::string sdpAnswer = "HTTP/1.1 200 OK\r\nContent-Length: "
        + std::to_string(std::strlen(kDescription)) + "\r\n\r\n" + kDescription;
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd, sdpAnswer);
        if (s.read_request(fd).empty()) {
            return;
        }
        // Boundary and range are complete and valid, 0-9 of 1000, so only the blank line that
        // would end the part header is missing. The refusal can then come from the time it takes
        // and not from what it says.
        ScriptServer::send_all(fd,
            "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n--B\r\nContent-Range: bytes "
            "0-9/1000\r\nX-Slow: ");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // The send is tried only if the poll ran its 10 ms without an event; any event ends
            // the drip before another byte is written.
            if (::poll(&p, 1, 10) != 0 || ::send(fd, "a", 1, MSG_NOSIGNAL) != 1) {
                return; // the client went
            }
        }
    });
    ProgressiveDownload d;
    const auto start = zjx::now();
    ASSERT_EQ(d.open(server.url("/clip.3gp")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.opened_once(); }, std::chrono::seconds(3)));
    const auto spent = zjx::now() - start;
    EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{M4ERR_HTTP_BAD_ANSWER});
    EXPECT_GE(spent, std::chrono::seconds(9));
    EXPECT_LT(spent, std::chrono::seconds(20));
    EXPECT_EQ(M4PVHTTP_httpEngineClose(d.engine), M4NO_ERROR);
}

TEST(ProgressiveHttpEngine, AnswersItCannotUse)
{
    struct Case {
        const char* name;
        // A function and not a fixed text as in the simple engine's table, because some cases have
        // to answer the description first and wait for the second request before they send the
        // part to be refused.
        std::function<void(ScriptServer&, int)> serve;
        M4OSA_ERR expected;
    };
    const std::string file = presentation();
    const std::string sdpAnswer = "HTTP/1.1 200 OK\r\nContent-Length: "
        + std::to_string(std::strlen(kDescription)) + "\r\n\r\n" + kDescription;
    // Unlike the simple engine, this one does not follow a redirection and says so with its own
    // code. 4000000000 still fits an unsigned 32-bit number, so a description must be refused for
    // its sheer size too. A part at 5000000 lies far outside the 1000 bytes announced, and 10000
    // digits without a line end exceed the default buffer of 4096 many times over what a header
    // needs.
    const Case cases[] = {
        {"redirected description",
            [](ScriptServer&, int fd) {
                ScriptServer::send_all(fd, "HTTP/1.1 302 Found\r\nLocation: http://x/\r\n\r\n");
            },
            M4ERR_NOT_IMPLEMENTED},
        {"refused description",
            [](ScriptServer&, int fd) {
                ScriptServer::send_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            },
            M4ERR_HTTP_BAD_ANSWER},
        {"huge description",
            [](ScriptServer&, int fd) {
                ScriptServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\n");
            },
            M4ERR_HTTP_BAD_ANSWER},
        {"range outside the file",
            [&](ScriptServer& s, int fd) {
                ScriptServer::send_all(fd, sdpAnswer);
                if (s.read_request(fd).empty()) {
                    return;
                }
                ScriptServer::send_all(fd,
                    "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n--B\r\nContent-Range: bytes "
                    "5000000-5000009/1000\r\n\r\n0123456789");
                s.hold();
            },
            M4ERR_HTTP_BAD_ANSWER},
        {"a part header that never ends",
            [&](ScriptServer& s, int fd) {
                ScriptServer::send_all(fd, sdpAnswer);
                if (s.read_request(fd).empty()) {
                    return;
                }
                ScriptServer::send_all(fd,
                    "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n--B\r\nContent-Range: bytes "
                        + std::string(10000, '7'));
                s.hold();
            },
            M4ERR_HTTP_BAD_ANSWER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Adapts the case's function to the server's handler type; the first request is passed
        // over, since these cases answer it without looking at it.
        ScriptServer server([&](ScriptServer& s, int fd, const std::string&) { c.serve(s, fd); });
        ProgressiveDownload d;
        ASSERT_EQ(d.open(server.url("/clip.3gp")), M4NO_ERROR);
        ASSERT_TRUE(wait_until([&] { return d.events.opened_once(); }));
        EXPECT_EQ(d.events.opened, std::vector<M4OSA_ERR>{c.expected});
        EXPECT_TRUE(d.events.downloaded.empty());
        // Lets go of the handlers that hold their connection before the engine is closed.
        server.release();
        EXPECT_EQ(M4PVHTTP_httpEngineClose(d.engine), M4NO_ERROR);
    }
}

TEST(ProgressiveHttpEngine, PictureDescriptionsAndSettings)
{
    // The application line announces a picture and has no control attribute of its own; the only
    // track named is 3, that of the audio.
    const std::string description = "v=0\r\ns=pic\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                                    "m=audio 0 RTP/AVP 97\r\na=control:track_ID=3\r\n"
                                    "m=application 0 RTSP/GET_PARAMETER IMAGE\r\n";
    const std::string file = presentation();
    // The second part ends right where the movie box begins, so here no gap is left between the
    // start of the file and the box.
    ScriptServer server(progressive_server(
        file, {{100000, 119999}, {0, 99999}, {120000, 199999}}, 65536, description));
    ProgressiveDownload d;
    M4OSA_Char* text = nullptr;
    EXPECT_EQ(M4PVHTTP_httpEngineGetDeviceInfo(d.engine, &text), M4NO_ERROR);
    EXPECT_STREQ(
        text, "DeviceInfo: MANUF=UNKNOWN;PROC=UNKNOWN;MEM=UNKNOWN;OS=UNKNOWN;DISPLAY=UNKNOWN");
    // Each getter's text is released before the pointer is used for the next one, or the first
    // would be lost.
    M4OSA_free(text);
    // Settings are made before the open, because both requests are built from them.
    EXPECT_EQ(M4PVHTTP_httpEngineSetDeviceInfo(d.engine, "phone"), M4NO_ERROR);
    EXPECT_EQ(M4PVHTTP_httpEngineSetUserAgent(d.engine, "agent"), M4NO_ERROR);
    EXPECT_EQ(M4PVHTTP_httpEngineGetUserAgent(d.engine, &text), M4NO_ERROR);
    EXPECT_STREQ(text, "agent");
    M4OSA_free(text);
    ASSERT_EQ(d.open(server.url("/pic.3gp")), M4NO_ERROR);
    ASSERT_TRUE(wait_until([&] { return d.events.downloaded_once(); }));
    M4OSA_UInt8 picture = 0;
    EXPECT_EQ(M4PVHTTP_httpEngineGetImageAvailableFlag(d.engine, &picture), M4NO_ERROR);
    EXPECT_EQ(picture, 1);
    EXPECT_EQ(M4PVHTTP_httpEngineClose(d.engine), M4NO_ERROR);
    EXPECT_EQ(read_file(d.path), file);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Checks the second request, so the settings must hold beyond the description.
    EXPECT_NE(requests[1].find("\r\nUser-Agent: agent\r\n"), std::string::npos);
    EXPECT_NE(requests[1].find("\r\nDeviceInfo: phone\r\n"), std::string::npos);
    // Track 0 is not in the description: the engine puts it into the list itself, ahead of the
    // audio track.
    EXPECT_NE(requests[1].find("\r\nTrack-List: track_ID=0;track_ID=3;\r\n"), std::string::npos)
        << requests[1];
}

} // namespace
