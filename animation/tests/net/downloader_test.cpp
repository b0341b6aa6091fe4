// The downloader: URL resolution and splitting, request headers and text, and whole loads over
// a loopback HTTP server, the host's HTTP entry and local files, with the states and
// completions the core sees.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "HNDownloader.h"
#include "loopback_http.h"
#include "player_fixture.h"
#include "zjx/testing/scratch_dir.h"

namespace {

struct Completion {
    int calls = 0;
    bool ok = false;
    std::string data;
    int32_t status = 0;
};

void recordCompletion(HNDownload* d, bool ok)
{
    auto* r = static_cast<Completion*>(d->targetObject);
    ++r->calls;
    r->ok = ok;
    r->status = d->httpStatus;
    if (ok && d->data != nullptr)
        r->data.assign(reinterpret_cast<const char*>(d->data), d->length);
}

std::string text(char* heapText)
{
    std::string s = heapText != nullptr ? heapText : "<null>";
    if (heapText != nullptr)
        YLMemoryManager::free(heapText);
    return s;
}

class DownloaderTest : public PlayerTest {
protected:
    void SetUp() override
    {
        host.enableNetwork();
        PlayerTest::SetUp();
    }
    // Opens a one-frame movie as if it came from `url` (the base of relative loads).
    void openAt(const std::string& url, swfw::Form form = swfw::Form::Plain)
    {
        const swfw::Bytes movie = movieWith({}, 6, form);
        ASSERT_EQ(hn_player_open_buffer_with_url(player, movie.data(),
                      static_cast<uint32_t>(movie.size()), false, url.c_str()),
            0);
        ASSERT_NE(player->core, nullptr);
    }
    HNDownload* load(const std::string& url, Completion* r, uint8_t kind = kHNDownloadVariables)
    {
        HNDownload* d
            = HNDownloader_new(player->core, kind, url.c_str(), kYLEncUTF8, r, recordCompletion);
        EXPECT_NE(d, nullptr);
        return d;
    }
    bool open(TestHost::Connection* c) const
    {
        return std::find(host.connections.begin(), host.connections.end(), c)
            != host.connections.end();
    }
    // The host's side of the sockets: reports connections open, hands over received bytes
    // and the closing of the peer, until `done` or the time is up.
    bool drive(const std::function<bool()>& done,
        std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::vector<TestHost::Connection*> snapshot = host.connections;
            std::vector<pollfd> fds;
            for (auto* c : snapshot)
                fds.push_back(
                    {c->fd.get(), static_cast<short>(POLLIN | (c->reported ? 0 : POLLOUT)), 0});
            if (fds.empty())
                return done();
            if (::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < snapshot.size(); ++i) {
                TestHost::Connection* c = snapshot[i];
                if (open(c) && !c->reported && (fds[i].revents & POLLOUT)) {
                    c->reported = true;
                    EXPECT_EQ(hn_player_net_connected(player, c), 0);
                }
                if (open(c) && c->reported && (fds[i].revents & (POLLIN | POLLHUP))) {
                    uint8_t buffer[1500];
                    const ssize_t n = ::recv(c->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0) {
                        EXPECT_EQ(hn_player_net_received_data(
                                      player, c, buffer, static_cast<uint32_t>(n)),
                            0);
                    } else if (n == 0) {
                        EXPECT_EQ(hn_player_net_finish(player, c), 0);
                    }
                }
            }
        }
        return true;
    }
    // Loads `path` of the server relative to the movie and waits for its completion.
    Completion fetch(LoopbackHTTP& server, const std::string& path)
    {
        Completion r;
        HNDownload* d = load(path, &r);
        if (d == nullptr)
            return r;
        HNDownloader_pump(player->core);
        EXPECT_TRUE(drive([&] { return r.calls > 0; })) << path << " never completed";
        EXPECT_EQ(player->core->downloads, nullptr);
        EXPECT_EQ(player->core->downloadCount, 0);
        EXPECT_TRUE(host.connections.empty());
        (void)server;
        return r;
    }
};

TEST_F(DownloaderTest, RelativeURLsResolveAgainstTheBase)
{
    struct Case {
        const char* base;
        const char* url;
        const char* expected;
    } cases[] = {
        {"http://h/x/y/a.swf", "../b.swf", "http://h/x/b.swf"},
        {"http://h/x/a.swf?q=1", "./c.txt", "http://h/x/c.txt"},
        {"http://h:8080/x/a.swf", "/d", "http://h:8080/d"},
        {"http://h", "a.txt", "http://h/a.txt"},
        {"http://h/a.swf", "../../z", "http://h/z"},
        {"https://h/p/q/", "r?s=1", "https://h/p/q/r?s=1"},
        {"dir/a.swf", "b.swf", "dir/b.swf"},
        {"/data/x/a.swf", "../b.swf", "/data/b.swf"},
        {"a.swf", "b.swf", "b.swf"},
        {"file:///C|/x/a.swf", "/b.swf", "file:///C|/b.swf"},
        {"http://h/x/a.swf", "http://other/y", "http://other/y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(text(HNDownloader_resolveURL(c.base, c.url, player->heap)), c.expected)
            << c.base << " + " << c.url;
}

TEST_F(DownloaderTest, NetworkURLsSplitIntoHostPortAndPath)
{
    struct Case {
        const char* url;
        bool network;
        const char* host;
        int32_t port;
        const char* path;
    } cases[] = {
        {"http://h:8080/p", true, "h", 8080, "/p"},
        {"https://h", true, "h", 443, "/"},
        {"http://h/a b?x=1", true, "h", 80, "/a b?x=1"},
        {"ftp://h/x", false, "", 0, ""},
        {"/local/file.txt", false, "", 0, ""},
    };
    for (const Case& c : cases) {
        char* h = nullptr;
        char* p = nullptr;
        int32_t port = 0;
        ASSERT_EQ(HNDownloader_splitURL(c.url, player->heap, &h, &port, &p), c.network) << c.url;
        if (!c.network)
            continue;
        EXPECT_EQ(text(h), c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        EXPECT_EQ(text(p), c.path) << c.url;
    }
}

TEST_F(DownloaderTest, ExtensionFollowsTheMainContentKind)
{
    openAt("http://h/m/main.swf");
    Completion r;
    HNDownload* d = load("next.yhf", &r);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->url, "http://h/m/next.swf");
    EXPECT_STREQ(d->host, "h");
    EXPECT_STREQ(d->path, "/m/next.swf");
    EXPECT_EQ(d->flags & kHNDownloadLocalData, 0u);
    HNDownloader_delete(d);

    ASSERT_EQ(hn_player_close(player), 0);
    openAt("http://h/m/main.yhf", swfw::Form::Own);
    d = load("next.swf", &r);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->url, "http://h/m/next.yhf");
    HNDownloader_delete(d);
}

TEST_F(DownloaderTest, RequestHeadersAndRequestText)
{
    openAt("http://127.0.0.1:8080/dir/main.swf");
    Completion r;
    HNDownload* post = load("send.cgi", &r);
    ASSERT_NE(post, nullptr);
    EXPECT_TRUE(HNDownloader_addRequestHeader(post, "Referer", "http://x/", false));
    EXPECT_TRUE(HNDownloader_addRequestHeader(post, "X-One", "1", false));
    ASSERT_TRUE(HNDownloader_setSendVarsString(post, true, "a=1&b=2"));
    EXPECT_TRUE(HNDownloader_addRequestHeader(post, "content-type", "text/plain", false));
    uint32_t length = 0;
    EXPECT_EQ(text(HNDownloader_requestText(post, &length)),
        "POST /dir/send.cgi HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
        "User-Agent: Mozilla/4.0 (VZUI)\r\nContent-Length: 7\r\n"
        "Content-Type: text/plain\r\nX-One: 1\r\n\r\na=1&b=2");
    EXPECT_TRUE(HNDownloader_isInvalidHeader("user-agent"));
    EXPECT_FALSE(HNDownloader_isInvalidHeader("X-One"));

    // A GET carries its variables escaped in the query and no custom headers; spaces in the
    // path are escaped.
    HNDownload* get = load("my file.txt", &r);
    ASSERT_NE(get, nullptr);
    EXPECT_TRUE(HNDownloader_addRequestHeader(get, "X-One", "1", false));
    ASSERT_TRUE(HNDownloader_setSendVarsString(get, false, "q=a b"));
    EXPECT_EQ(text(HNDownloader_requestText(get, &length)),
        "GET /dir/my%20file.txt?q%3Da+b HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
        "User-Agent: Mozilla/4.0 (VZUI)\r\n\r\n");
    HNDownloader_delete(post);
    HNDownloader_delete(get);
}

TEST_F(DownloaderTest, EncodedVariablesGoOutUnchanged)
{
    // Variables already URL-encoded (a pool's text) are sent as they are: escaping them again
    // would turn "+" into "%2B" and "%26" into "%2526".
    openAt("http://127.0.0.1:8080/dir/main.swf");
    Completion r;
    HNDownload* get = load("v.txt", &r);
    ASSERT_NE(get, nullptr);
    ASSERT_TRUE(HNDownloader_setSendVarsEncoded(get, false, "q=a+b&r=%26"));
    uint32_t length = 0;
    EXPECT_EQ(text(HNDownloader_requestText(get, &length)),
        "GET /dir/v.txt?q=a+b&r=%26 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
        "User-Agent: Mozilla/4.0 (VZUI)\r\n\r\n");
    HNDownload* post = load("v.txt", &r);
    ASSERT_NE(post, nullptr);
    ASSERT_TRUE(HNDownloader_setSendVarsEncoded(post, true, "q=a+b&r=%26"));
    EXPECT_EQ(text(HNDownloader_requestText(post, &length)),
        "POST /dir/v.txt HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
        "User-Agent: Mozilla/4.0 (VZUI)\r\nContent-Length: 11\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\n\r\nq=a+b&r=%26");
    // Over the host's entry the GET query is the same text.
    host.acceptHTTP = true;
    ASSERT_TRUE(HNDownloader_setSendVarsEncoded(get, false, "x=%2B+1"));
    HNDownloader_delete(post);
    HNDownloader_pump(player->core);
    ASSERT_EQ(host.httpRequests.size(), 1u);
    EXPECT_EQ(host.httpRequests[0].url, "http://127.0.0.1:8080/dir/v.txt?x=%2B+1");
}

TEST_F(DownloaderTest, DownloadEndedWhileItsRequestIsSentLeavesTheListAtOnce)
{
    // The host reports the connection gone from inside the send of the request: the download
    // leaves the core's list at once (a loop ending every listed download meets it no more)
    // and is freed when the send returns.
    LoopbackHTTP server;
    ASSERT_NE(server.port(), 0);
    server.on("/slow.txt", {LoopbackHTTP::ok("never read"), true});
    openAt(server.base() + "/main.swf");
    Completion r;
    ASSERT_NE(load("slow.txt", &r), nullptr);
    int loops = -1;
    bool listedAfter = true;
    host.onSend = [&](void* handle) {
        if (loops >= 0)
            return;
        EXPECT_EQ(hn_player_net_finish(player, handle), 0);
        listedAfter = player->core->downloads != nullptr;
        loops = 0;
        while (player->core->finishDownload() && loops < 10)
            ++loops;
    };
    HNDownloader_pump(player->core);
    ASSERT_TRUE(drive([&] { return r.calls > 0 && host.connections.empty(); }));
    EXPECT_FALSE(listedAfter);
    EXPECT_EQ(loops, 0);
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(player->core->downloads, nullptr);
    EXPECT_EQ(player->core->downloadCount, 0);
    host.onSend = nullptr;
}

TEST_F(DownloaderTest, ChunkedBodiesSurviveEverySplit)
{
    openAt("http://h/main.swf");
    const std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "5\r\nhello\r\n3;x=y\r\nabc\r\n0\r\n\r\n";
    for (size_t split = 1; split < response.size(); ++split) {
        Completion r;
        HNDownload* d = load("c.txt", &r);
        ASSERT_NE(d, nullptr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(response.data());
        int32_t first = HNDownloader_processData(d, bytes, static_cast<uint32_t>(split));
        int32_t second = first == kHNDownloadDone
            ? first
            : HNDownloader_processData(
                d, bytes + split, static_cast<uint32_t>(response.size() - split));
        EXPECT_EQ(second, kHNDownloadDone) << "split at " << split;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d->data), d->length), "helloabc")
            << "split at " << split;
        EXPECT_EQ(d->state, kHNDownloadFinished);
        HNDownloader_delete(d);
    }
    // A size line that never ends within 32 bytes is an error, not a wait.
    Completion r;
    HNDownload* d = load("c.txt", &r);
    ASSERT_NE(d, nullptr);
    const std::string bad
        = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(40, '0');
    EXPECT_EQ(HNDownloader_processData(d, reinterpret_cast<const uint8_t*>(bad.data()),
                  static_cast<uint32_t>(bad.size())),
        kHNDownloadError);
    HNDownloader_delete(d);
}

TEST_F(DownloaderTest, LoopbackResponsesEndInTheirStates)
{
    LoopbackHTTP server;
    ASSERT_NE(server.port(), 0);
    const std::string base = server.base();
    struct Case {
        const char* path;
        std::string answer;
        bool ok;
        const char* body;
    } cases[] = {
        {"/dir/len.txt", LoopbackHTTP::ok("hello world"), true, "hello world"},
        {"/dir/empty.txt", LoopbackHTTP::ok(""), true, ""},
        {"/dir/chunked.txt",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
            "chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n",
            true, "helloabc"},
        {"/dir/close.txt", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", true,
            "until the end"},
        {"/dir/truncated.txt",
            "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(40, 'x'), false, ""},
        {"/dir/missing.txt", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", false,
            ""},
        {"/dir/moved.txt", "HTTP/1.1 302 Found\r\nLocation: target.txt\r\n\r\n", true,
            "moved here"},
        {"/dir/absolute.txt", "HTTP/1.1 301 Moved\r\nLocation: " + base + "/dir/target.txt\r\n\r\n",
            true, "moved here"},
        {"/dir/self.txt", "HTTP/1.1 302 Found\r\nLocation: " + base + "/dir/self.txt\r\n\r\n",
            false, ""},
        {"/dir/nowhere.txt", "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n", false, ""},
        {"/dir/ping.txt", "HTTP/1.1 302 Found\r\nLocation: pong.txt\r\n\r\n", false, ""},
        {"/dir/huge.txt", "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\nxyz", false, ""},
        {"/dir/cut-chunk.txt",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3000000\r\n"
                + std::string(40, 'x'),
            false, ""},
        {"/dir/no-last-chunk.txt",
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", false, ""},
    };
    server.on("/dir/target.txt", {LoopbackHTTP::ok("moved here")});
    server.on("/dir/pong.txt", {"HTTP/1.1 302 Found\r\nLocation: ping.txt\r\n\r\n"});
    for (const Case& c : cases)
        server.on(c.path, {c.answer});
    openAt(base + "/dir/main.swf");
    for (const Case& c : cases) {
        const Completion r = fetch(server, std::string(c.path).substr(5));
        EXPECT_EQ(r.calls, 1) << c.path;
        EXPECT_EQ(r.ok, c.ok) << c.path;
        EXPECT_EQ(r.data, c.body) << c.path;
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0],
        "GET /dir/len.txt HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port())
            + "\r\nUser-Agent: Mozilla/4.0 (VZUI)\r\n\r\n");
}

TEST_F(DownloaderTest, PostBodyReachesTheServer)
{
    LoopbackHTTP server;
    server.on("/dir/form.cgi", {LoopbackHTTP::ok("thanks")});
    openAt(server.base() + "/dir/main.swf");
    Completion r;
    HNDownload* d = load("form.cgi", &r);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(HNDownloader_setSendVarsString(d, true, "name=a%20b"));
    HNDownloader_pump(player->core);
    ASSERT_TRUE(drive([&] { return r.calls > 0; }));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, "thanks");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("POST /dir/form.cgi HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nContent-Length: 10\r\n"), std::string::npos);
    EXPECT_NE(requests[0].find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
        std::string::npos);
    EXPECT_EQ(requests[0].substr(requests[0].size() - 10), "name=a%20b");
}

TEST_F(DownloaderTest, StalledServerLeavesTheDownloadTransferringUntilEnded)
{
    LoopbackHTTP server;
    server.on("/s/slow.txt",
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", /*stall=*/true});
    openAt(server.base() + "/s/main.swf");
    Completion first, second;
    HNDownload* d = load("slow.txt", &first);
    ASSERT_NE(load("slow.txt", &second), nullptr);
    HNDownloader_pump(player->core);
    ASSERT_TRUE(drive([&] { return d->length == 10; }));
    // Network loads run one at a time: the second waits behind the stalled first.
    EXPECT_EQ(d->state, kHNDownloadTransferring);
    EXPECT_EQ(player->core->downloadCount, 1);
    EXPECT_EQ(player->core->downloads->next->state, kHNDownloadWaiting);
    EXPECT_EQ(first.calls, 0);
    // The host gives up on the connection: the partial body is no success, and the next
    // download begins.
    TestHost::Connection* c = host.connections.at(0);
    ASSERT_EQ(hn_player_net_finish(player, c), 0);
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(host.disconnects, 1);
    ASSERT_TRUE(drive([&] { return player->core->downloads->length == 10; }));
    // Closing the player ends the second one without a completion and without a leak.
    ASSERT_EQ(hn_player_close(player), 0);
    EXPECT_EQ(second.calls, 0);
    EXPECT_TRUE(host.connections.empty());
    EXPECT_EQ(hn_player_net_finish(player, c), -3);
}

TEST_F(DownloaderTest, RefusedConnectionFinishesAtOnce)
{
    openAt("http://127.0.0.1:1/dir/main.swf");
    Completion r;
    ASSERT_NE(load("a.txt", &r), nullptr);
    HNDownloader_pump(player->core);
    EXPECT_EQ(r.calls, 1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(host.connectsRefused, 1);
    EXPECT_EQ(player->core->downloads, nullptr);
}

TEST_F(DownloaderTest, HostHTTPEntryDownloads)
{
    host.acceptHTTP = true;
    openAt("http://h/dir/main.swf");
    Completion got, lost;
    HNDownload* d = load("q.txt", &got);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(HNDownloader_setSendVarsString(d, false, "a b=1"));
    ASSERT_NE(load("gone.txt", &lost), nullptr);
    HNDownloader_pump(player->core);
    ASSERT_EQ(host.httpRequests.size(), 1u);
    EXPECT_EQ(host.httpRequests[0].url, "http://h/dir/q.txt?a+b%3D1");
    EXPECT_FALSE(host.httpRequests[0].post);
    void* handle = reinterpret_cast<void*>(intptr_t{1});
    EXPECT_EQ(hn_player_net_HTTP_download_set_max_length(player, handle, 5), 0);
    EXPECT_EQ(
        hn_player_net_received_data(player, handle, reinterpret_cast<const uint8_t*>("hel"), 3), 0);
    EXPECT_EQ(
        hn_player_net_received_data(player, handle, reinterpret_cast<const uint8_t*>("lo"), 2), 0);
    EXPECT_EQ(hn_player_net_finish(player, handle), 0);
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.data, "hello");
    EXPECT_EQ(got.status, 200);
    // The second begins once the first is done; the host ends it without data.
    ASSERT_EQ(host.httpRequests.size(), 2u);
    handle = reinterpret_cast<void*>(intptr_t{2});
    EXPECT_EQ(hn_player_net_finish(player, handle), 0);
    EXPECT_FALSE(lost.ok);
    EXPECT_EQ(lost.status, 404);
    EXPECT_EQ(host.httpCancelled, (std::vector<intptr_t>{1, 2}));
    EXPECT_EQ(hn_player_net_finish(player, handle), -2);
}

TEST_F(DownloaderTest, LocalFiles)
{
    zjx::testing::ScratchDir dir;
    dir.write("plain.txt", "local text");
    // An own-form file whose head is shorter than the file: only the head is read, the file
    // stays open for the rest.
    const std::string own = std::string("YHF\x06\x04\0\0\0", 8) + "HEADrest of it";
    dir.write("movie.bin", own);
    openAt(dir.file("main.swf"));
    Completion plain, head, missing;
    HNDownload* d = load("plain.txt", &plain);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(d->url), dir.file("plain.txt"));
    EXPECT_NE(d->flags & kHNDownloadLocalData, 0u);
    ASSERT_NE(load("movie.bin?x=1", &head), nullptr);
    ASSERT_NE(load("none.txt", &missing), nullptr);
    HNDownloader_pump(player->core);
    EXPECT_TRUE(plain.ok);
    EXPECT_EQ(plain.data, "local text");
    EXPECT_TRUE(head.ok);
    EXPECT_EQ(head.data, own.substr(0, 12));
    EXPECT_EQ(missing.calls, 1);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(player->core->downloads, nullptr);

    // A head whose 8 + h bytes would reach past the end of the file, or a head length of the
    // file's size, is read as the whole file.
    const std::string near = std::string("YHF\x06\x0A\0\0\0", 8) + "HEADre";
    const std::string whole = std::string("YHF\x06\x0E\0\0\0", 8) + "HEADre";
    dir.write("near.bin", near);
    dir.write("whole.bin", whole);
    Completion nearLoad, wholeLoad;
    ASSERT_NE(load("near.bin", &nearLoad), nullptr);
    ASSERT_NE(load("whole.bin", &wholeLoad), nullptr);
    HNDownloader_pump(player->core);
    EXPECT_TRUE(nearLoad.ok);
    EXPECT_EQ(nearLoad.data, near);
    EXPECT_TRUE(wholeLoad.ok);
    EXPECT_EQ(wholeLoad.data, whole);
    EXPECT_EQ(player->core->downloads, nullptr);
}

// A local load asked for without force waits for the pump at the next frame unless the core's
// no-delay switch is on; loads over the network always wait for the pump.
TEST_F(DownloaderTest, UnforcedLocalLoadsStartAtOnceOnlyWithTheNoDelaySwitch)
{
    zjx::testing::ScratchDir dir;
    dir.write("plain.txt", "local text");
    openAt(dir.file("main.swf"));
    Completion waits, atOnce, network;
    HNDownload* first = load("plain.txt", &waits);
    ASSERT_NE(first, nullptr);
    player->core->doNoDelayDownload(first, false);
    EXPECT_EQ(waits.calls, 0);
    player->core->noDelayLoadMovie = 1;
    HNDownload* second = load("plain.txt", &atOnce);
    ASSERT_NE(second, nullptr);
    player->core->doNoDelayDownload(second, false);
    EXPECT_EQ(atOnce.calls, 1);
    EXPECT_TRUE(atOnce.ok);
    EXPECT_EQ(atOnce.data, "local text");
    HNDownload* remote = load("http://127.0.0.1:9/v.txt", &network);
    ASSERT_NE(remote, nullptr);
    player->core->doNoDelayDownload(remote, false);
    EXPECT_EQ(network.calls, 0);
    HNDownloader_cancel(remote);
    HNDownloader_pump(player->core);
    EXPECT_EQ(waits.calls, 1);
    EXPECT_EQ(waits.data, "local text");
}

} // namespace
