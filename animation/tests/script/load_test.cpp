// Variables loaded by scripts (the GetURL2 action and MovieClip.loadVariables) through the
// downloader from a loopback HTTP server: the answer reaches the clip the target names, the
// clip's variables go out with the request, and a load that fails or never ends lets its
// target go.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

#include <netinet/in.h>
#include <unistd.h>

#include "../net/loopback_http.h"
#include "HNCore.h"
#include "HNDownloader.h"
#include "HNEmbed.h"
#include "script_fixture.h"
#include "script_text.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/base/fd.h"

namespace {

swfw::Bytes join(std::initializer_list<swfw::Bytes> parts)
{
    swfw::Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A movie with clip "a"; the host side of the sockets is driven by hand.
class LoadTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        ASSERT_NE(server.port(), 0);
        swfw::Movie m;
        m.version = 7;
        m.add(swfw::tag(39, swfw::defineSprite(2, 1, join({swfw::showFrame(), swfw::endTag()}))));
        m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 0, 0, "a")));
        m.add(swfw::showFrame()).add(swfw::endTag());
        play(m.file());
    }
    bool open(TestHost::Connection* c) const
    {
        return std::find(host.connections.begin(), host.connections.end(), c)
            != host.connections.end();
    }
    // Steps the player and reports socket events until `done` or the time is up.
    bool drive(const std::function<bool()>& done,
        std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            step();
            std::vector<TestHost::Connection*> snapshot = host.connections;
            std::vector<pollfd> fds;
            for (auto* c : snapshot)
                fds.push_back(
                    {c->fd.get(), static_cast<short>(POLLIN | (c->reported ? 0 : POLLOUT)), 0});
            if (fds.empty() || ::poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            for (size_t i = 0; i < snapshot.size(); ++i) {
                TestHost::Connection* c = snapshot[i];
                if (open(c) && !c->reported && (fds[i].revents & POLLOUT)) {
                    c->reported = true;
                    int error = 0;
                    socklen_t n = sizeof error;
                    ::getsockopt(c->fd.get(), SOL_SOCKET, SO_ERROR, &error, &n);
                    if (error != 0) {
                        // The answers of these reports go to the host, which has no use for
                        // them here: what the downloads did is read from the player.
                        (void)hn_player_net_finish(player, c); // the peer refused
                        continue;
                    }
                    (void)hn_player_net_connected(player, c);
                }
                if (open(c) && c->reported && (fds[i].revents & (POLLIN | POLLHUP))) {
                    uint8_t buffer[1500];
                    const ssize_t n = ::recv(c->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n > 0)
                        (void)hn_player_net_received_data(
                            player, c, buffer, static_cast<uint32_t>(n));
                    else if (n == 0)
                        (void)hn_player_net_finish(player, c);
                }
            }
        }
        return true;
    }
    bool idle() const { return player->core->downloads == nullptr; }
    std::string clipVariable(const char* path, const char* name) const
    {
        HNProgram* p = hn_program_get_by_path(root(), path);
        YLString* s = p != nullptr ? HNVariablePool_getString(p->members, name) : nullptr;
        std::string out = s != nullptr ? YLString_text(s) : "<none>";
        if (s != nullptr)
            YLString_unref(s);
        return out;
    }
    LoopbackHTTP server;
};

TEST_F(LoadTest, GetURL2LoadsVariablesIntoTheNamedClipOrTheRoot)
{
    server.on("/v.txt", {LoopbackHTTP::ok("k=v%20w&n=2")});
    const std::string url = server.base() + "/v.txt";
    HNProgram* a = hn_program_get_by_path(root(), "a");
    ASSERT_NE(a, nullptr);
    const int32_t held = a->refCount;
    // Into clip a, sending the root's variables with GET.
    runNow("push \"q\", \"x y\"\nsetvariable\npush \"" + url + "\", \"a\"\ngeturl2 193\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(a->refCount, held); // the path lookup's reference is dropped too
    EXPECT_EQ(clipVariable("a", "k"), "v w");
    EXPECT_EQ(clipVariable("a", "n"), "2");
    EXPECT_EQ(variable("k"), "<none>");
    // Without a clip path the variables land in the root.
    runNow("push \"" + url + "\", \"\"\ngeturl2 128\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(variable("k"), "v w");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The root's variables as they are URL-encoded, the newest first.
    EXPECT_EQ(requests[0].rfind("GET /v.txt?q=x+y&", 0), 0u) << requests[0];
    EXPECT_EQ(requests[1].rfind("GET /v.txt HTTP/1.1\r\n", 0), 0u) << requests[1];
}

TEST_F(LoadTest, LoadVariablesMethodPostsAndRunsTheDataHandler)
{
    server.on("/p.txt", {LoopbackHTTP::ok("got=1")});
    const std::string url = server.base() + "/p.txt";
    runNow(R"(
        push "a"
        getvariable
        push "sent", "yes"
        setmember
        function -
          push "_root"
          getvariable
          push "seen"
          push "this"
          getvariable
          push "got"
          getmember
          setmember
        end
        storeregister 1
        pop
        push "a"
        getvariable
        push "onData", r:1
        setmember
        push "POST", ")"
        + url + R"(", 2, "a"
        getvariable
        push "loadVariables"
        callmethod
        pop
    )");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(clipVariable("a", "got"), "1");
    EXPECT_EQ(variable("seen"), "1");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("POST /p.txt HTTP/1.1\r\n", 0), 0u) << requests[0];
    const size_t body = requests[0].find("\r\n\r\n");
    EXPECT_NE(requests[0].find("sent=yes", body), std::string::npos) << requests[0];
}

TEST_F(LoadTest, FailedAndEndlessLoadsLetTheirClipGo)
{
    server.on("/cut.txt", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nk=cut"});
    server.on("/missing.txt", {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nk=4"});
    server.on("/stall.txt", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nk=", true});
    HNProgram* a = hn_program_get_by_path(root(), "a");
    ASSERT_NE(a, nullptr);
    const int32_t held = a->refCount;
    for (const char* path : {"/cut.txt", "/missing.txt"}) {
        const std::string url = server.base() + path;
        runNow("push \"" + url
            + "\", 1, \"a\"\ngetvariable\npush \"loadVariables\"\n"
              "callmethod\npop\n");
        EXPECT_EQ(a->refCount, held + 1) << path;
        ASSERT_TRUE(drive([&] { return idle(); })) << path;
        EXPECT_EQ(clipVariable("a", "k"), "<none>") << path;
        EXPECT_EQ(a->refCount, held) << path;
    }
    // A load that never ends still holds the clip when the player closes; closing ends it
    // and nothing is left held.
    runNow("push \"" + server.base()
        + "/stall.txt\", 1, \"a\"\ngetvariable\n"
          "push \"loadVariables\"\ncallmethod\npop\n");
    ASSERT_TRUE(drive([&] { return server.requests().size() == 3; }));
    EXPECT_FALSE(idle());
    int32_t reason = 0;
    host.onNotify = [&](int32_t notification) {
        if (notification == kHNNotifyAborted)
            reason = player->abortReason;
    };
    hn_player_close(player);
    host.onNotify = nullptr;
    EXPECT_NE(reason, kHNAbortObjectsLeft);
    for (const std::string& line : host.debugLines)
        EXPECT_EQ(line.rfind("Object Leak", 0), std::string::npos) << line;
}

TEST_F(LoadTest, LoadIntoAClipRemovedBeforeItBeginsAsksNothing)
{
    server.on("/late.txt", {LoopbackHTTP::ok("k=1")});
    const std::string url = server.base() + "/late.txt";
    // Clip b asks for variables and leaves the stage in the same script, before the load
    // begins: no request goes out and nothing of the load is left.
    runNow(R"(
        push 5, "b", 2, "_root"
        getvariable
        push "createEmptyMovieClip"
        callmethod
        pop
        push ")"
        + url + R"(", 1, "b"
        getvariable
        push "loadVariables"
        callmethod
        pop
        push 0, "b"
        getvariable
        push "removeMovieClip"
        callmethod
        pop
    )");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_TRUE(server.requests().empty());
    // A clip still shown loads as before.
    runNow(
        "push \"" + url + "\", 1, \"a\"\ngetvariable\npush \"loadVariables\"\ncallmethod\npop\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(clipVariable("a", "k"), "1");
}

// A two-frame movie to load: its first frame traces where it plays and the variable p, and
// places a clip "inner"; its second traces "f2" and stops.
swfw::Bytes loadedMovie(uint8_t version = 7)
{
    swfw::Movie m;
    m.version = version;
    m.add(swfw::tag(39, swfw::defineSprite(6, 1, join({swfw::showFrame(), swfw::endTag()}))));
    m.add(swfw::tag(26, swfw::placeObject2At(6, 3, 0, 0, "inner")));
    m.add(swfw::tag(12,
        swfw::doAction(swfw::actions(
            "push \"this\"\ngetvariable\ntargetpath\ntrace\npush \"p\"\ngetvariable\ntrace\n"))));
    m.add(swfw::showFrame());
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("push \"f2\"\ntrace\nstop\n"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    return m.file();
}

std::string text(const swfw::Bytes& b) { return std::string(b.begin(), b.end()); }

class MovieLoadTest : public LoadTest {
protected:
    const YLContent* atLevel(int32_t level) const
    {
        for (const YLContent* c = player->core->contents; c != nullptr; c = c->next)
            if (c->level == level && !(c->flags & 1))
                return c;
        return nullptr;
    }
    // Steps until the traces hold `count` lines.
    std::vector<std::string> tracesAfterSteps(size_t count)
    {
        for (int i = 0; i < 10 && traces().size() < count; ++i)
            step();
        return traces();
    }
};

TEST_F(MovieLoadTest, MovieIntoALevelPlaysItsFramesThereAndUnloads)
{
    server.on("/m.swf", {LoopbackHTTP::ok(text(loadedMovie()))});
    runNow("geturl \"" + server.base() + "/m.swf?p=7\", \"_level1\"\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    const YLContent* level1 = atLevel(1);
    ASSERT_NE(level1, nullptr);
    EXPECT_EQ(std::string(level1->movieURL()), server.base() + "/m.swf?p=7");
    EXPECT_EQ(tracesAfterSteps(3), (std::vector<std::string>{"_level1", "7", "f2"}));
    // The main movie plays on beside it.
    EXPECT_EQ(main()->level, 0);
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);

    // Loading nothing into the level unloads it; nothing is asked of the server.
    runNow("geturl \"\", \"_level1\"\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    step();
    EXPECT_EQ(atLevel(1), nullptr);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(MovieLoadTest, MovieIntoLevelZeroReplacesTheMainMovie)
{
    server.on("/m.swf", {LoopbackHTTP::ok(text(loadedMovie()))});
    // The old content's address may be reused by the new one: its URL tells them apart.
    const std::string before = main()->movieURL() != nullptr ? main()->movieURL() : "";
    runNow("geturl \"" + server.base() + "/m.swf?p=3\", \"_level0\"\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(tracesAfterSteps(3), (std::vector<std::string>{"_level0", "3", "f2"}));
    ASSERT_NE(main(), nullptr);
    EXPECT_NE(before, server.base() + "/m.swf?p=3");
    EXPECT_EQ(std::string(main()->movieURL()), server.base() + "/m.swf?p=3");
    EXPECT_EQ(hn_program_get_by_path(root(), "a"), nullptr); // the old movie's clip is gone
    EXPECT_NE(hn_program_get_by_path(root(), "inner"), nullptr);
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
}

TEST_F(MovieLoadTest, MovieIntoAClipReplacesItsContent)
{
    server.on("/c.swf", {LoopbackHTTP::ok(text(loadedMovie()))});
    HNProgram* a = hn_program_get_by_path(root(), "a");
    ASSERT_NE(a, nullptr);
    // The clip's own variables and children go with the load.
    runNow(R"(
        push "a"
        getvariable
        push "v", "old"
        setmember
        push 5, "kid", 2, "a"
        getvariable
        push "createEmptyMovieClip"
        callmethod
        pop
    )");
    ASSERT_EQ(clipVariable("a", "v"), "old");
    ASSERT_NE(hn_program_get_by_path(root(), "a.kid"), nullptr);
    // GetURL2 with a clip target loads a movie into the clip; the MovieClip method does the
    // same.
    runNow("push \"" + server.base() + "/c.swf?p=8\", \"a\"\ngeturl2 64\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(tracesAfterSteps(3), (std::vector<std::string>{"_level0.a", "8", "f2"}));
    EXPECT_EQ(hn_program_get_by_path(root(), "a"), a); // the same clip object
    EXPECT_EQ(clipVariable("a", "v"), "<none>");
    EXPECT_EQ(hn_program_get_by_path(root(), "a.kid"), nullptr);
    EXPECT_NE(hn_program_get_by_path(root(), "a.inner"), nullptr);
    EXPECT_EQ(runNow("push \"a\"\ngetvariable\npush \"_url\"\ngetmember\ntrace\n"),
        (std::vector<std::string>{server.base() + "/c.swf?p=8"}));

    // A second load through loadMovie replaces the first movie (the GL renderer drawing the
    // next frames whole); unloadMovie empties the clip without asking the server.
    player->core->display.raster->fullRedrawCount = 0;
    runNow("push \"" + server.base()
        + "/c.swf?p=9\", 1, \"a\"\ngetvariable\npush \"loadMovie\"\ncallmethod\npop\n");
    EXPECT_EQ(player->core->display.raster->fullRedrawCount, 2);
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(tracesAfterSteps(3), (std::vector<std::string>{"_level0.a", "9", "f2"}));
    runNow("push 0, \"a\"\ngetvariable\npush \"unloadMovie\"\ncallmethod\npop\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    step();
    EXPECT_EQ(hn_program_get_by_path(root(), "a"), a);
    EXPECT_EQ(hn_program_get_by_path(root(), "a.inner"), nullptr);
    EXPECT_EQ(server.requests().size(), 2u);
    // The movies the clip gave up are gone from the core.
    for (const YLContent* c = player->core->contents; c != nullptr; c = c->next)
        EXPECT_NE(c->level, kYLLevelSpecial);
}

TEST_F(MovieLoadTest, FailedMovieLoadsLeaveNothingBehind)
{
    server.on("/cut.swf",
        {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + text(loadedMovie()).substr(0, 40)});
    server.on("/bad.swf", {LoopbackHTTP::ok(std::string("FWS\x07\xff\0\0\0abc", 11))});
    HNProgram* a = hn_program_get_by_path(root(), "a");
    ASSERT_NE(a, nullptr);
    const int32_t held = a->refCount;
    const struct {
        const char* path;
        const char* window;
        uint8_t flags;
    } cases[] = {{"/missing.swf", "a", 64}, {"/cut.swf", "a", 64}, {"/bad.swf", "a", 64},
        {"/missing.swf", "_level2", 0}, {"/cut.swf", "_level2", 0}, {"/bad.swf", "_level2", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " into " + c.window);
        runNow("push \"" + server.base() + c.path + "\", \"" + c.window + "\"\ngeturl2 "
            + std::to_string(c.flags) + "\n");
        ASSERT_TRUE(drive([&] { return idle(); }));
        step();
        step();
        EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
        EXPECT_EQ(atLevel(2), nullptr);
        for (const YLContent* cc = player->core->contents; cc != nullptr; cc = cc->next)
            EXPECT_NE(cc->level, kYLLevelSpecial);
        // The clip stays where it was, held by nothing but the display.
        EXPECT_EQ(hn_program_get_by_path(root(), "a"), a);
        EXPECT_EQ(a->refCount, held);
        EXPECT_EQ(a->loader, nullptr);
    }
    // The main movie still runs scripts.
    EXPECT_EQ(runNow("push \"alive\"\ntrace\n"), (std::vector<std::string>{"alive"}));

    // A load that never ends holds the clip until the player closes; closing ends it and
    // nothing is left held.
    server.on("/stall.swf", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nFWS", true});
    runNow("push \"" + server.base() + "/stall.swf\", \"a\"\ngeturl2 64\n");
    ASSERT_TRUE(drive([&] { return server.requests().size() == 7; }));
    EXPECT_FALSE(idle());
    EXPECT_EQ(a->refCount, held + 1);
    hn_player_close(player);
    for (const std::string& line : host.debugLines)
        EXPECT_EQ(line.rfind("Object Leak", 0), std::string::npos) << line;
}

// A movie whose first frame defines two functions and stops: g, defined on its own root and
// kept in _global, and h, defined on _level0 through a target change, which keeps a function
// it defines in _global as "inner".
swfw::Bytes functionMovie()
{
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(12, swfw::doAction(swfw::actions(R"(
        push "_global"
        getvariable
        push "g"
        function -
            push "in g"
            trace
        end
        setmember
        settarget "_level0"
        function h
            push "in h"
            trace
            push "_global"
            getvariable
            push "inner"
            function -
                push "inner"
                trace
            end
            setmember
        end
        settarget ""
        stop
    )"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    return m.file();
}

bool anyClipMovie(const HNCore* core)
{
    for (const YLContent* c = core->contents; c != nullptr; c = c->next)
        if (c->level == kYLLevelSpecial)
            return true;
    return false;
}

TEST_F(MovieLoadTest, MainMovieOpensFromAURL)
{
    server.on("/m.swf", {LoopbackHTTP::ok(text(loadedMovie()))});
    host.debugLines.clear();
    const std::string url = server.base() + "/m.swf?p=5";
    ASSERT_EQ(hn_player_open_file(player, url.c_str()), 0);
    ASSERT_TRUE(drive([&] { return idle(); }));
    ASSERT_NE(main(), nullptr);
    EXPECT_EQ(std::string(main()->movieURL()), url);
    EXPECT_EQ(tracesAfterSteps(3), (std::vector<std::string>{"_level0", "5", "f2"}));
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);

    // With a base URL, a relative path is made absolute against it.
    ASSERT_EQ(hn_player_set_base_url(player, (server.base() + "/dir/").c_str()), 0);
    server.on("/dir/m.swf", {LoopbackHTTP::ok(text(loadedMovie()))});
    host.debugLines.clear();
    ASSERT_EQ(hn_player_open_file(player, "m.swf?p=6"), 0);
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(tracesAfterSteps(3), (std::vector<std::string>{"_level0", "6", "f2"}));
    ASSERT_EQ(hn_player_set_base_url(player, nullptr), 0);

    // A movie that is not there leaves the player empty, and it keeps stepping.
    ASSERT_EQ(hn_player_open_file(player, (server.base() + "/missing.swf").c_str()), 0);
    ASSERT_TRUE(drive([&] { return idle(); }));
    step();
    EXPECT_EQ(main(), nullptr);
    EXPECT_EQ(server.requests().size(), 3u);
}

// The URL's query reaches a movie from version 6 as UTF-8 and an older one in the host code
// page (Latin-1 here), by the loaded movie's version, whether it opens as the main movie or
// into a level of a newer one.
TEST_F(MovieLoadTest, UrlQueryVariablesTakeTheLoadedMoviesEncoding)
{
    struct Latin1 {
        static int32_t toBytes(void*, const char16_t* text, int32_t length, char* out, int32_t* n)
        {
            for (int32_t i = 0; i < length; ++i)
                out[i] = static_cast<char>(text[i] < 0x100 ? text[i] : '?');
            *n = length;
            return 0;
        }
    };
    const struct {
        uint8_t version;
        bool level;
        const char* value;
    } cases[] = {
        {5, false, "caf\xE9"},
        {6, false, "caf\xC3\xA9"},
        {5, true, "caf\xE9"},
    };
    for (const auto& c : cases) {
        player->host.unicode.UTF16ToNative = Latin1::toBytes;
        server.on("/m.swf", {LoopbackHTTP::ok(text(loadedMovie(c.version)))});
        const std::string url = server.base() + "/m.swf?p=caf\xC3\xA9";
        if (c.level)
            runNow("geturl \"" + url + "\", \"_level1\"\n");
        else
            ASSERT_EQ(hn_player_open_file(player, url.c_str()), 0);
        ASSERT_TRUE(drive([&] { return idle(); }));
        const YLContent* movie = atLevel(c.level ? 1 : 0);
        ASSERT_NE(movie, nullptr);
        YLString* p = HNVariablePool_getString(movie->mainProgram()->members, "p");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(std::string(YLString_text(p)), c.value) << int(c.version) << c.level;
        YLString_unref(p);
    }
}

TEST_F(MovieLoadTest, FunctionsOfAnUnloadedMovieOutliveItsBytes)
{
    // Run under the address checker: a function whose body was freed with its movie reads
    // freed memory when called.
    server.on("/f.swf", {LoopbackHTTP::ok(text(functionMovie()))});
    swfw::Movie plain;
    plain.version = 7;
    plain.add(swfw::showFrame()).add(swfw::endTag());
    server.on("/plain.swf", {LoopbackHTTP::ok(text(plain.file()))});
    const std::string calls = "push 0, \"_global\"\ngetvariable\npush \"g\"\ncallmethod\npop\n"
                              "push 0, \"h\"\ncallfunction\npop\n";
    const struct {
        const char* window;
        uint8_t flags;
        std::string unload;
        std::vector<std::string> traced; // g runs while its clip lives, h while _level0 does
    } cases[] = {
        {"a", 64, "push 0, \"a\"\ngetvariable\npush \"unloadMovie\"\ncallmethod\npop\n",
            {"in g", "in h"}},
        {"a", 64,
            "push \"" + server.base()
                + "/plain.swf\", 1, \"a\"\ngetvariable\npush \"loadMovie\"\ncallmethod\npop\n",
            {"in g", "in h"}},
        {"_level1", 0, "geturl \"\", \"_level1\"\n", {"in h"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.window) + " unloaded by " + c.unload);
        runNow("push \"" + server.base() + "/f.swf\", \"" + c.window + "\"\ngeturl2 "
            + std::to_string(c.flags) + "\n");
        ASSERT_TRUE(drive([&] { return idle(); }));
        step();
        ASSERT_EQ(runNow(calls), (std::vector<std::string>{"in g", "in h"}));
        runNow(c.unload);
        ASSERT_TRUE(drive([&] { return idle(); }));
        step();
        step();
        // The movie that defined them is gone from the core.
        EXPECT_EQ(atLevel(1), nullptr);
        if (c.unload.find("unloadMovie") != std::string::npos) {
            EXPECT_FALSE(anyClipMovie(player->core));
        }
        EXPECT_EQ(runNow(calls), c.traced);
        // A function that h defined from its copy of the body outlives h.
        runNow("push \"h\"\ndelete2\npop\n");
        EXPECT_EQ(runNow("push 0, \"_global\"\ngetvariable\npush \"inner\"\ncallmethod\npop\n"),
            (std::vector<std::string>{"inner"}));
        EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
    }
}

TEST_F(MovieLoadTest, MovieInARemovedClipGoesWithTheClip)
{
    server.on("/c.swf", {LoopbackHTTP::ok(text(loadedMovie()))});
    // Level 1 plays a movie that shows clip "t" in its first frame and removes it in its
    // second.
    swfw::Movie level;
    level.version = 7;
    level.frameCount = 2;
    level.add(swfw::tag(39, swfw::defineSprite(2, 1, join({swfw::showFrame(), swfw::endTag()}))));
    level.add(swfw::tag(26, swfw::placeObject2At(2, 1, 0, 0, "t")));
    level.add(swfw::tag(12, swfw::doAction(swfw::actions("stop\n"))));
    level.add(swfw::showFrame());
    level.add(swfw::tag(28, swfw::removeObject2(1)));
    level.add(swfw::tag(12, swfw::doAction(swfw::actions("stop\n"))));
    level.add(swfw::showFrame()).add(swfw::endTag());
    server.on("/level.swf", {LoopbackHTTP::ok(text(level.file()))});
    runNow("geturl \"" + server.base() + "/level.swf\", \"_level1\"\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    step();
    runNow(R"(
        push 5, "b", 2, "_root"
        getvariable
        push "createEmptyMovieClip"
        callmethod
        pop
    )");
    const struct {
        const char* clip;
        const char* removal;
    } cases[] = {
        {"b", "push 0, \"b\"\ngetvariable\npush \"removeMovieClip\"\ncallmethod\npop\n"},
        {"_level1.t", "settarget \"_level1\"\nplay\nsettarget \"\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        runNow("push \"" + server.base() + "/c.swf\", \"" + c.clip + "\"\ngeturl2 64\n");
        ASSERT_TRUE(drive([&] { return idle(); }));
        step();
        ASSERT_TRUE(anyClipMovie(player->core));
        // The loaded movie's frames play in the clip until it goes.
        step();
        runNow(c.removal);
        for (int i = 0; i < 3; ++i)
            step();
        EXPECT_EQ(hn_program_get_by_path(root(), "b"), nullptr);
        EXPECT_FALSE(anyClipMovie(player->core));
    }
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
    EXPECT_NE(atLevel(1), nullptr);
}
// A loopback listener the test accepts on by hand: the peer of XMLSocket connections.
class Peer {
public:
    Peer()
    {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
            && ::listen(listener_.get(), 4) == 0
            && ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
    }
    int port() const { return port_; }
    bool accepted()
    {
        if (fd_.get() < 0)
            fd_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        return fd_.get() >= 0;
    }
    void send(const std::string& bytes) const
    {
        ASSERT_EQ(::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
    }
    std::string received()
    {
        char buffer[256];
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            got_.append(buffer, static_cast<size_t>(n));
        return got_;
    }
    void close() { fd_.reset(); }

private:
    zjx::unique_fd listener_;
    zjx::unique_fd fd_; // the accepted connection
    int port_ = 0;
    std::string got_;
};

// Handlers of socket "s" that trace what they are given.
const char* const kSocketHandlers = R"(
    push "s", 0, "XMLSocket"
    newobject
    setvariable
    push "s"
    getvariable
    push "onConnect"
    function - ok
      push "connect:"
      push "ok"
      getvariable
      stringadd
      trace
    end
    setmember
    push "s"
    getvariable
    push "onData"
    function - m
      push "data:"
      push "m"
      getvariable
      stringadd
      trace
    end
    setmember
    push "s"
    getvariable
    push "onClose"
    function -
      push "close"
      trace
    end
    setmember
)";

TEST_F(LoadTest, XMLSocketConnectsReceivesMessagesSendsAndCloses)
{
    Peer peer;
    ASSERT_NE(peer.port(), 0);
    runNow(kSocketHandlers);
    const std::string connect = "push " + std::to_string(peer.port())
        + ", \"127.0.0.1\", 2, \"s\"\ngetvariable\npush \"connect\"\ncallmethod\ntrace\n";
    EXPECT_EQ(runNow(connect), std::vector<std::string>{"true"});
    // One socket connection per player.
    EXPECT_EQ(runNow(connect), std::vector<std::string>{"false"});
    host.debugLines.clear();
    ASSERT_TRUE(drive([&] { return peer.accepted() && !traces().empty(); }));
    EXPECT_EQ(traces(), std::vector<std::string>{"connect:true"});

    // Messages end with a zero byte; one cut in two deliveries arrives whole.
    host.debugLines.clear();
    peer.send(std::string("a\0b\0c", 5));
    ASSERT_TRUE(drive([&] { return traces().size() >= 2; }));
    peer.send(std::string("d\0", 2));
    ASSERT_TRUE(drive([&] { return traces().size() >= 3; }));
    EXPECT_EQ(traces(), (std::vector<std::string>{"data:a", "data:b", "data:cd"}));

    runNow("push \"hi\", 1, \"s\"\ngetvariable\npush \"send\"\ncallmethod\npop\n");
    ASSERT_TRUE(drive([&] { return peer.received().size() >= 3; }));
    EXPECT_EQ(peer.received(), std::string("hi\0", 3));

    // The peer ends it: onClose, and the connection is gone.
    host.debugLines.clear();
    peer.close();
    ASSERT_TRUE(drive([&] { return !traces().empty() && idle(); }));
    EXPECT_EQ(traces(), std::vector<std::string>{"close"});
    EXPECT_EQ(player->core->socketCount, 0);
}

TEST_F(LoadTest, XMLSocketRefusedOrClosedByTheScript)
{
    int port = 0; // a port nobody listens on once the listener is gone
    {
        Peer gone;
        port = gone.port();
    }
    runNow(kSocketHandlers);
    EXPECT_EQ(
        runNow("push " + std::to_string(port)
            + ", \"127.0.0.1\", 2, \"s\"\ngetvariable\npush \"connect\"\ncallmethod\ntrace\n"),
        std::vector<std::string>{"true"});
    host.debugLines.clear();
    ASSERT_TRUE(drive([&] { return !traces().empty() && idle(); }));
    EXPECT_EQ(traces(), std::vector<std::string>{"connect:false"});

    // A connection the script closes ends without events, and the socket is free again.
    Peer peer;
    runNow("push " + std::to_string(peer.port())
        + ", \"127.0.0.1\", 2, \"s\"\ngetvariable\npush \"connect\"\ncallmethod\npop\n");
    host.debugLines.clear();
    ASSERT_TRUE(drive([&] { return peer.accepted() && !traces().empty(); }));
    EXPECT_EQ(runNow("push 0, \"s\"\ngetvariable\npush \"close\"\ncallmethod\npop\n"),
        std::vector<std::string>{});
    step();
    step();
    EXPECT_TRUE(idle());
    EXPECT_TRUE(host.connections.empty());
    EXPECT_EQ(traces(), std::vector<std::string>{});
}

TEST_F(LoadTest, SharedObjectListenerHearsOfGetLocalWithTheNextEvents)
{
    const auto lines = runNow(R"(
        push "heard", 0
        setvariable
        push "l", 0, "Object"
        newobject
        setvariable
        push "l"
        getvariable
        push "onLoaded"
        function - so
          push "heard"
          push "so"
          getvariable
          push "data"
          getmember
          push "n"
          getmember
          setvariable
        end
        setmember
        push "onLoaded", "l"
        getvariable
        push "prefs", 3, "SharedObject"
        getvariable
        push "addListener"
        callmethod
        pop
        push "prefs", 1, "SharedObject"
        getvariable
        push "getLocal"
        callmethod
        push "data"
        getmember
        push "n", 5
        setmember
        push "prefs", 1, "SharedObject"
        getvariable
        push "getLocal"
        callmethod
        push "data"
        getmember
        push "n"
        getmember
        trace
    )");
    // The same object each time; the listener runs with the next step, not at once.
    EXPECT_EQ(lines, std::vector<std::string>{"5"});
    EXPECT_EQ(variable("heard"), "0");
    step();
    EXPECT_EQ(variable("heard"), "5");
}
} // namespace

namespace {

using namespace script_text;

// lv.member as the script prints it.
std::string member(const std::string& name) { return get("lv", name) + trace; }

} // namespace

TEST_F(LoadTest, LoadVarsLoadsVariablesWithItsHeadersAndCounts)
{
    server.on("/lv.txt", {LoopbackHTTP::ok("a=1&b=two%20words")});
    // A new LoadVars counts nothing yet.
    EXPECT_EQ(runNow(keep("lv", "push 0\npush \"LoadVars\"\nnewobject\n")
                  + call("lv", "getBytesLoaded", {}) + trace + call("lv", "getBytesTotal", {})
                  + trace + set("lv", "q", "push \"1\"\n")
                  + call("lv", "addRequestHeader", {"\"X-A\"", "\"b\""}) + "pop\n"
                  + "push \"X-E\", 5, \"d\", \"X-C\"\npush 4\ninitarray\npush 1\npush "
                    "\"lv\"\ngetvariable\n"
                    "push \"addRequestHeader\"\ncallmethod\npop\n"
                  + call("lv", "addRequestHeader", {"\"Host\"", "\"elsewhere\""})
                  + "pop\n"
                  // Posted (a GET goes out without headers), back into the object itself.
                  + call("lv", "sendAndLoad", {"\"" + server.base() + "/lv.txt\"", "lv"}) + "pop\n"
                  + member("loaded")),
        (std::vector<std::string>{"undefined", "undefined", "false"}));
    ASSERT_TRUE(drive([&] { return idle(); }));
    const std::vector<std::string> seen = runNow(member("a") + member("b") + member("loaded")
        + member("textEncoding") + call("lv", "getBytesLoaded", {}) + trace
        + call("lv", "getBytesTotal", {}) + trace + call("lv", "toString", {}) + trace);
    EXPECT_EQ(seen,
        (std::vector<std::string>{"1", "two words", "true", "Native", "17", "17",
            "b=two+words&a=1&textEncoding=Native&loaded=true&q=1"}));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& r = requests[0];
    EXPECT_EQ(r.rfind("POST /lv.txt HTTP/1.1\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("\r\nX-A: b\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\nX-C: d\r\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("X-E"), std::string::npos) << r;
    EXPECT_EQ(r.find("elsewhere"), std::string::npos) << r;
}

TEST_F(LoadTest, StyleSheetLoadsReportToOnLoadWithoutKeepingTheText)
{
    server.on("/s.css", {LoopbackHTTP::ok("p { color: #FF0000; }")});
    server.on("/gone.css", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
    // onLoad appends its argument to _root.log; two loads on one sheet are two downloads.
    EXPECT_EQ(runNow(std::string("push \"log\", \"\"\nsetvariable\n")
                  + "push \"s\", 0, \"TextField\"\ngetvariable\npush \"StyleSheet\"\n"
                  + "newmethod\nsetvariable\npush \"s\"\ngetvariable\npush \"onLoad\"\n"
                  + "function - ok\npush \"_root\"\ngetvariable\npush \"log\"\npush "
                  + "\"_root\"\ngetvariable\npush \"log\"\ngetmember\npush \"ok\"\n"
                  + "getvariable\nadd2\npush \" \"\nadd2\nsetmember\nend\nsetmember\n"
                  + call("s", "load", {"\"" + server.base() + "/s.css\""}) + trace
                  + call("s", "load", {"\"" + server.base() + "/gone.css\""}) + trace),
        (std::vector<std::string>{"true", "true"}));
    ASSERT_TRUE(drive([&] { return idle(); }));
    const std::string log = runNow(get("_root", "log") + trace).at(0);
    // The two completions in either order, each once.
    EXPECT_TRUE(log == "true false " || log == "false true ") << log;
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(LoadTest, LoadVarsDecodesByteOrderMarksAndReportsFailures)
{
    server.on("/bom.txt", {LoopbackHTTP::ok("\xEF\xBB\xBFk=v\xC3\xA9")});
    server.on("/le.txt", {LoopbackHTTP::ok(std::string("\xFF\xFEk\0=\0x\0", 8))});
    server.on("/gone.txt", {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"});
    // onHTTPStatus and onLoad note what they hear in _root.log: a function in register REG
    // that appends "LABEL value ".
    auto logger = [](const std::string& label, int reg) {
        return "function - v\npush \"_root\"\ngetvariable\npush \"log\"\npush \"_root\"\n"
               "getvariable\npush \"log\"\ngetmember\npush \""
            + label + " \"\npush \"v\"\ngetvariable\nadd2\npush \" \"\nadd2\nadd2\nsetmember\nend\n"
            + "storeregister " + std::to_string(reg) + "\npop\n";
    };
    for (const char* path : {"/bom.txt", "/le.txt", "/gone.txt"}) {
        runNow(std::string("push \"log\", \"\"\nsetvariable\n") + logger("status", 1)
            + logger("load", 2) + keep("lv", "push 0\npush \"LoadVars\"\nnewobject\n")
            + "push \"lv\"\ngetvariable\npush "
            + "\"onHTTPStatus\", r:1\nsetmember\npush \"lv\"\ngetvariable\npush \"onLoad\", "
            + "r:2\nsetmember\n" + call("lv", "load", {"\"" + server.base() + path + "\""})
            + "pop\n");
        ASSERT_TRUE(drive([&] { return idle(); })) << path;
        const std::vector<std::string> seen
            = runNow(member("textEncoding") + member("k") + get("_root", "log") + trace);
        if (std::string(path) == "/bom.txt")
            EXPECT_EQ(
                seen, (std::vector<std::string>{"UTF8", "v\xC3\xA9", "status 200 load true "}));
        else if (std::string(path) == "/le.txt")
            EXPECT_EQ(seen, (std::vector<std::string>{"UTF16LE", "x", "status 200 load true "}));
        else
            EXPECT_EQ(seen,
                (std::vector<std::string>{"undefined", "undefined", "status 404 load false "}));
    }
}

TEST_F(LoadTest, LoadVarsSendsItsVariablesByTheMethodItNames)
{
    server.on("/s", {LoopbackHTTP::ok("")});
    server.on("/r", {LoopbackHTTP::ok("answer=42")});
    const std::string url = "\"" + server.base();
    runNow(keep("lv", "push 0\npush \"LoadVars\"\nnewobject\n")
        + keep("back", "push 0\npush \"LoadVars\"\nnewobject\n")
        + set("lv", "q", "push \"x y\"\n")
        // "get" is not "GET": both of these post.
        + call("lv", "send", {url + "/s\""}) + "pop\n"
        + call("lv", "send", {url + "/s\"", "\"_self\"", "\"get\""}) + "pop\n"
        + call("lv", "sendAndLoad", {url + "/r\"", "back", "\"GET\""}) + "pop\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(runNow(get("back", "answer") + trace + get("back", "loaded") + trace),
        (std::vector<std::string>{"42", "true"}));
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests[0].rfind("GET /r?q=x+y HTTP/1.1\r\n", 0), 0u) << requests[0];
    for (int i : {1, 2}) {
        EXPECT_EQ(requests[i].rfind("POST /s HTTP/1.1\r\n", 0), 0u) << requests[i];
        EXPECT_NE(requests[i].find("\r\n\r\nq=x+y"), std::string::npos) << requests[i];
    }
}

TEST_F(LoadTest, XMLDocumentsLoadAndSendTheirText)
{
    server.on("/doc.xml", {LoopbackHTTP::ok("<a b=\"1\"><c/></a>")});
    server.on("/echo", {LoopbackHTTP::ok("<ok/>")});
    const std::string url = "\"" + server.base();
    const std::string newXML = "push 0\npush \"XML\"\nnewobject\n";
    // A new document counts 0 bytes and no total.
    EXPECT_EQ(runNow(keep("lv", newXML) + call("lv", "getBytesLoaded", {}) + trace
                  + call("lv", "getBytesTotal", {}) + trace
                  + call("lv", "load", {url + "/doc.xml\""}) + "pop\n"),
        (std::vector<std::string>{"0", "undefined"}));
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(runNow(member("loaded") + get("lv", "firstChild") + "push \"nodeName\"\ngetmember\n"
                  + trace + call("lv", "getBytesLoaded", {}) + trace),
        (std::vector<std::string>{"true", "a", "17"}));

    // The document's text goes as the body with its own type; the answer lands in another.
    runNow(keep("out", "push \"<q>x</q>\"\npush 1\npush \"XML\"\nnewobject\n")
        + set("out", "contentType", "push \"text/xml\"\n") + keep("back", newXML)
        + call("out", "sendAndLoad", {url + "/echo\"", "back"}) + "pop\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(runNow(get("back", "firstChild") + "push \"nodeName\"\ngetmember\n" + trace),
        std::vector<std::string>{"ok"});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string& r = requests[1];
    EXPECT_EQ(r.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << r;
    EXPECT_NE(r.find("\r\nContent-Type: text/xml\r\n"), std::string::npos) << r;
    EXPECT_NE(r.find("\r\n\r\n<q>x</q>"), std::string::npos) << r;
}

// The host's code page as ISO 8859-1: every byte is the code point of its value.
int32_t latin1ToUTF16(void*, const char* text, int32_t length, char16_t* out, int32_t* outLength)
{
    for (int32_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(text[i]);
    *outLength = length;
    return 0;
}

// An onData handler (register 1) that keeps its argument's type and text in _root.
const std::string kKeepData = "function - got\n  push \"_root\"\n  getvariable\n  push \"text\"\n"
                              "  push \"got\"\n  getvariable\n  typeof\n  push \":\"\n  add2\n"
                              "  push \"got\"\n  getvariable\n  add2\n  setmember\nend\n"
                              "storeregister 1\npop\n";

TEST_F(LoadTest, LoadVarsTakesCodePageTextUnquotedFirst)
{
    // With System.useCodepage on, the bytes are URL-decoded before the host's code-page
    // conversion: "a+b%41%E9" becomes "a bA" and the byte E9, which ISO 8859-1 reads as e
    // acute. A host that cannot convert leaves the text undefined.
    server.on("/cp.txt", {LoopbackHTTP::ok("a+b%41%E9")});
    player->useCodepage = 1;
    for (const bool converts : {true, false}) {
        player->host.unicode.nativeToUTF16 = converts ? latin1ToUTF16 : nullptr;
        runNow(keep("lv", "push 0\npush \"LoadVars\"\nnewobject\n") + kKeepData
            + "push \"lv\"\ngetvariable\npush \"onData\", r:1\nsetmember\n"
            + call("lv", "load", {"\"" + server.base() + "/cp.txt\""}) + "pop\n");
        ASSERT_TRUE(drive([&] { return idle(); }));
        EXPECT_EQ(variable("text"), converts ? "string:a bA\xC3\xA9" : "undefined:undefined");
    }
}

// Downloads read their URL in the content's encoding: the host's code page before version 6.
TEST_F(LoadTest, LoadVarsURLsOfOlderContentAreInTheCodePage)
{
    server.on("/caf\xC3\xA9.txt", {LoopbackHTTP::ok("k=v")});
    player->host.unicode.nativeToUTF16 = latin1ToUTF16;
    run("", 5);
    runNow(keep("lv", "push 0\npush \"LoadVars\"\nnewobject\n")
        + call("lv", "load", {"\"" + server.base() + "/caf\xE9.txt\""}) + "pop\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(runNow(member("k")), std::vector<std::string>{"v"});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /caf\xC3\xA9.txt HTTP/1.1\r\n", 0), 0u) << requests[0];
}

// With the core's no-delay switch a local file loads inside load and sendAndLoad: the data
// have been delivered when the call returns.
TEST_F(LoadTest, LocalLoadsRunAtOnceWithTheNoDelaySwitch)
{
    zjx::testing::ScratchDir dir;
    const std::string path = dir.write("v.txt", "k=local");
    player->core->noDelayLoadMovie = 1;
    const std::string onLoad = "function - ok\n  push \"onLoad \"\n  push \"ok\"\n  getvariable\n"
                               "  add2\n  trace\nend\nstoreregister 2\npop\n";
    EXPECT_EQ(runNow(onLoad + keep("lv", "push 0\npush \"LoadVars\"\nnewobject\n")
                  + "push \"lv\"\ngetvariable\npush \"onLoad\", r:2\nsetmember\n"
                  + call("lv", "load", {"\"" + path + "\""}) + "pop\n" + member("loaded")
                  + member("k") + call("lv", "getBytesLoaded", {}) + trace),
        (std::vector<std::string>{"onLoad true", "true", "local", "7"}));
    EXPECT_EQ(runNow(keep("s", "push 0\npush \"LoadVars\"\nnewobject\n")
                  + keep("t", "push 0\npush \"XML\"\nnewobject\n")
                  + call("s", "sendAndLoad", {"\"" + path + "\"", "t"}) + "pop\n"
                  + get("t", "loaded") + trace + call("t", "getBytesLoaded", {}) + trace),
        (std::vector<std::string>{"true", "7"}));
    EXPECT_TRUE(idle());
}

// A load that ends within the step that begins it (a local file) has what it queued run in
// that step: here the init actions of a movie loaded into a level, which its parse queues.
TEST_F(MovieLoadTest, WorkQueuedByALoadThatEndsAtOnceRunsInItsStep)
{
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(39, swfw::defineSprite(6, 1, join({swfw::showFrame(), swfw::endTag()}))));
    swfw::Bytes init = swfw::ByteWriter().u16(6).bytes;
    const swfw::Bytes body = swfw::actions("push \"init\"\ntrace\n");
    init.insert(init.end(), body.begin(), body.end());
    m.add(swfw::tag(59, init));
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("push \"frame\"\ntrace\nstop\n"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    zjx::testing::ScratchDir dir;
    const std::string path = dir.write("i.swf", text(m.file()));
    EXPECT_TRUE(runNow("geturl \"" + path + "\", \"_level1\"\n").empty());
    step(); // begins the load, which ends at once
    EXPECT_TRUE(idle());
    EXPECT_EQ(traces(), std::vector<std::string>{"init"});
    step(); // the level's first frame
    EXPECT_EQ(traces(), (std::vector<std::string>{"init", "frame"}));
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
}

// sendAndLoad into another object: the sender reads the download's live counts while it
// runs, and forgets it when it ends.
TEST_F(LoadTest, TheSenderFollowsItsSendAndLoad)
{
    server.on("/whole", {LoopbackHTTP::ok("k=abc")});
    server.on("/part", {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nk=ab", true});
    const std::string url = "\"" + server.base();
    const std::string counts = call("s", "getBytesLoaded", {}) + trace
        + call("s", "getBytesTotal", {}) + trace + call("t", "getBytesLoaded", {}) + trace
        + call("t", "getBytesTotal", {}) + trace;
    const std::string make = keep("s", "push 0\npush \"LoadVars\"\nnewobject\n")
        + keep("t", "push 0\npush \"LoadVars\"\nnewobject\n");
    // Ended: the sender keeps the count it started with, the target has the download's.
    runNow(make + call("s", "sendAndLoad", {url + "/whole\"", "t"}) + "pop\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(runNow(get("t", "k") + trace + counts),
        (std::vector<std::string>{"abc", "0", "undefined", "5", "5"}));

    // Running: the download is the sender's record, not the target's.
    runNow(make + call("s", "sendAndLoad", {url + "/part\"", "t"}) + "pop\n");
    ASSERT_NE(player->core->downloads, nullptr);
    const HNDownload* d = player->core->downloads;
    ASSERT_TRUE(drive([&] { return d->length == 4; }));
    EXPECT_EQ(runNow(counts), (std::vector<std::string>{"4", "10", "undefined", "undefined"}));
}

// ---- MovieClipLoader

// Script that gives `object` a handler of each event that traces "tag:event" and its
// arguments, separated by spaces.
std::string tracingHandlers(const std::string& object, const std::string& tag)
{
    const struct {
        const char* event;
        const char* params;
    } events[] = {{"onLoadStart", "t"}, {"onLoadProgress", "t l n"}, {"onLoadComplete", "t s"},
        {"onLoadInit", "t"}, {"onLoadError", "t c s"}};
    std::string out;
    for (const auto& e : events) {
        out += "push \"" + object + "\"\ngetvariable\npush \"" + e.event + "\"\nfunction - "
            + e.params + "\npush \"" + tag + ":" + e.event + "\"\n";
        for (const char* p = e.params; *p != 0; ++p)
            if (*p != ' ')
                out += std::string("push \" \"\nstringadd\npush \"") + *p
                    + "\"\ngetvariable\nstringadd\n";
        out += "trace\nend\nsetmember\n";
    }
    return out;
}

// A loader "l" with tracing handlers and a listener "k" with its own.
const std::string kLoaderSetup = R"(
    push "l", 0, "MovieClipLoader"
    newobject
    setvariable
    push "k", 0, "Object"
    newobject
    setvariable
    push "k"
    getvariable
    push 1, "l"
    getvariable
    push "addListener"
    callmethod
    pop
)" + tracingHandlers("l", "L")
    + tracingHandlers("k", "K");

// l.loadClip(url, target), traced.
std::string loadClip(const std::string& url, const std::string& target)
{
    return "push \"" + target + "\", \"" + url
        + "\", 2, \"l\"\ngetvariable\npush \"loadClip\"\ncallmethod\ntrace\n";
}

// l.<method>(target), traced.
std::string callOnTarget(const char* method, const std::string& target)
{
    return "push \"" + target + "\", 1, \"l\"\ngetvariable\npush \"" + method
        + "\"\ncallmethod\ntrace\n";
}

using Lines = std::vector<std::string>;

// A loader that only its running load holds lives through a collection with its handlers.
TEST_F(MovieLoadTest, ALoaderOnlyItsLoadHoldsOutlivesACollection)
{
    server.on("/c.swf", {LoopbackHTTP::ok(text(loadedMovie()))});
    runNow("push \"l\", 0, \"MovieClipLoader\"\nnewobject\nsetvariable\n"
        + tracingHandlers("l", "L") + loadClip(server.base() + "/c.swf", "a")
        + "push \"l\"\ndelete2\npop\npush 0, \"HNExt\"\ngetvariable\npush \"doGC\"\n"
          "callmethod\npop\n");
    ASSERT_EQ(player->vm.gcRequested, 1);
    host.debugLines.clear();
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(player->vm.gcRequested, 0);
    const Lines lines = tracesAfterSteps(8);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "L:onLoadComplete _level0.a 200"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "L:onLoadInit _level0.a"), lines.end())
        << ::testing::PrintToString(lines);
}

TEST_F(MovieLoadTest, ClipLoaderReportsALocalLoadInOrder)
{
    zjx::testing::ScratchDir dir;
    const std::string movie = text(loadedMovie());
    const std::string path = dir.write("m.swf", movie);
    runNow(kLoaderSetup);
    // The GL renderer draws the frames after the call whole.
    HNRaster* raster = player->core->display.raster;
    ASSERT_NE(raster, nullptr);
    raster->fullRedrawCount = 0;
    EXPECT_EQ(runNow(loadClip(path + "?p=5", "a")), Lines{"true"});
    EXPECT_EQ(raster->fullRedrawCount, 2);
    host.debugLines.clear();
    for (int i = 0; i < 4; ++i)
        step();
    const std::string size = std::to_string(movie.size());
    // Start and progress while the file is read, completion with the status of a file that
    // was read, the loaded movie's first frame; the clip's next pass queues its load event and
    // load-init call with its second frame, whose actions (main queue) run first.
    EXPECT_EQ(traces(),
        (Lines{"L:onLoadStart _level0.a", "K:onLoadStart _level0.a",
            "L:onLoadProgress _level0.a " + size + " " + size,
            "K:onLoadProgress _level0.a " + size + " " + size, "L:onLoadComplete _level0.a 200",
            "K:onLoadComplete _level0.a 200", "_level0.a", "5", "f2", "L:onLoadInit _level0.a",
            "K:onLoadInit _level0.a"}));
    HNProgram* a = hn_program_get_by_path(root(), "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->extraObject, nullptr); // released by the load-init call
    EXPECT_NE(hn_program_get_by_path(root(), "a.inner"), nullptr);

    // unloadClip empties the clip; a path that names no clip answers false.
    EXPECT_EQ(runNow(callOnTarget("unloadClip", "a") + callOnTarget("unloadClip", "no.clip")),
        (Lines{"true", "false"}));
    step();
    EXPECT_EQ(hn_program_get_by_path(root(), "a.inner"), nullptr);
    EXPECT_EQ(hn_program_get_by_path(root(), "a"), a);

    // With the no-delay switch the whole load runs inside loadClip.
    player->core->noDelayLoadMovie = 1;
    EXPECT_EQ(runNow(loadClip(path, "a")),
        (Lines{"L:onLoadStart _level0.a", "K:onLoadStart _level0.a",
            "L:onLoadProgress _level0.a " + size + " " + size,
            "K:onLoadProgress _level0.a " + size + " " + size, "L:onLoadComplete _level0.a 200",
            "K:onLoadComplete _level0.a 200", "true"}));
    EXPECT_TRUE(idle());
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
}

TEST_F(MovieLoadTest, ClipLoaderReportsFailuresByWhetherTheLoadStarted)
{
    zjx::testing::ScratchDir dir;
    server.on("/cut.swf",
        {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + text(loadedMovie()).substr(0, 40)});
    runNow(kLoaderSetup
        + "push \"k\"\ngetvariable\npush 1, \"l\"\ngetvariable\n"
          "push \"removeListener\"\ncallmethod\npop\n");
    HNProgram* a = hn_program_get_by_path(root(), "a");
    ASSERT_NE(a, nullptr);
    const int32_t held = a->refCount;
    const struct {
        std::string url;
        Lines events;
    } cases[] = {
        // The file never opened: no start.
        {dir.file("none.swf"), {"L:onLoadError _level0.a URLNotFound 404"}},
        // The request went out and the server cut the body short.
        {server.base() + "/cut.swf",
            {"L:onLoadStart _level0.a", "L:onLoadProgress _level0.a 40 500",
                "L:onLoadError _level0.a LoadNeverCompleted 200"}},
        {server.base() + "/missing.swf",
            {"L:onLoadStart _level0.a", "L:onLoadError _level0.a LoadNeverCompleted 404"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(runNow(loadClip(c.url, "a")), Lines{"true"});
        host.debugLines.clear();
        ASSERT_TRUE(drive([&] { return idle(); }));
        step();
        EXPECT_EQ(traces(), c.events);
        EXPECT_EQ(a->refCount, held);
        EXPECT_EQ(a->extraObject, nullptr);
    }
    // A handler that ends the load from inside the download's own callback, over HTTP and
    // with a local file loaded at once.
    server.on("/m.swf", {LoopbackHTTP::ok(text(loadedMovie()))});
    const std::string path = dir.write("m.swf", text(loadedMovie()));
    runNow(R"(
        push "l"
        getvariable
        push "onLoadStart"
        function - t
          push "t"
          getvariable
          push 1, "l"
          getvariable
          push "unloadClip"
          callmethod
          trace
        end
        setmember
    )");
    for (const std::string& url : {server.base() + "/m.swf", path}) {
        SCOPED_TRACE(url);
        player->core->noDelayLoadMovie = url == path ? 1 : 0;
        runNow(loadClip(url, "a"));
        ASSERT_TRUE(drive([&] { return idle(); }));
        step();
        // The local load runs inside loadClip, so its answer comes last.
        const Lines ended{"L:onLoadError _level0.a LoadNeverCompleted 0", "true"};
        Lines expected{"true"};
        expected.insert(
            url == path ? expected.begin() : expected.end(), ended.begin(), ended.end());
        EXPECT_EQ(traces(), expected);
        EXPECT_EQ(a->refCount, held);
        EXPECT_EQ(hn_program_get_by_path(root(), "a.inner"), nullptr);
    }
    player->core->noDelayLoadMovie = 0;
    // No load and no events for an empty URL, a target that is no clip or a missing argument.
    EXPECT_EQ(runNow(loadClip("", "a") + loadClip(server.base() + "/cut.swf", "no.such.path")
                  + "push \"a\", 1, \"l\"\ngetvariable\npush \"loadClip\"\ncallmethod\ntrace\n"),
        (Lines{"false", "false", "false"}));
    EXPECT_TRUE(idle());
    hn_player_close(player);
    for (const std::string& line : host.debugLines)
        EXPECT_EQ(line.rfind("Object Leak", 0), std::string::npos) << line;
}

TEST_F(MovieLoadTest, ClipLoaderListenersAndProgress)
{
    // Five slots; the same object twice keeps one; a sixth is refused.
    std::string script = "push \"l\", 0, \"MovieClipLoader\"\nnewobject\nsetvariable\n";
    for (int i = 0; i < 6; ++i)
        script += "push \"o" + std::to_string(i)
            + "\", 0, \"Object\"\nnewobject\nsetvariable\npush \"o" + std::to_string(i)
            + "\"\ngetvariable\npush \"n\", \"o" + std::to_string(i) + "\"\nsetmember\n";
    const auto call = [](const char* method, const std::string& arg) {
        return "push \"" + arg + "\"\ngetvariable\npush 1, \"l\"\ngetvariable\npush \"" + method
            + "\"\ncallmethod\ntrace\n";
    };
    const std::string listed = "push \"l\"\ngetvariable\npush \"_listeners\"\ngetmember\n"
                               "push \"length\"\ngetmember\ntrace\n";
    script += call("addListener", "o0") + call("addListener", "o1") + call("addListener", "o1")
        + call("addListener", "o2") + listed + call("removeListener", "o0")
        + call("removeListener", "o0") + listed;
    for (int i = 0; i < 3; ++i) // _listeners: the loader, then the slots in order
        script += "push \"l\"\ngetvariable\npush \"_listeners\"\ngetmember\npush "
            + std::to_string(i + 1) + "\ngetmember\npush \"n\"\ngetmember\ntrace\n";
    script += call("addListener", "o3") + call("addListener", "o4") + call("addListener", "o5")
        + call("addListener", "o0") + call("addListener", "nothing");
    EXPECT_EQ(runNow(script),
        (Lines{"true", "true", "true", "true", "4", "true", "false", "3", "o1", "o2", "undefined",
            "true", "true", "true", "false", "true"}));

    // A listener removed by an earlier one's handler still hears the event under way, and
    // nothing afterwards.
    zjx::testing::ScratchDir dir;
    const std::string path = dir.write("m.swf", text(loadedMovie()));
    runNow(R"(
        push "l", 0, "MovieClipLoader"
        newobject
        setvariable
        push "k1", 0, "Object"
        newobject
        setvariable
        push "k2", 0, "Object"
        newobject
        setvariable
        push "k1"
        getvariable
        push 1, "l"
        getvariable
        push "addListener"
        callmethod
        pop
        push "k2"
        getvariable
        push 1, "l"
        getvariable
        push "addListener"
        callmethod
        pop
        push "k1"
        getvariable
        push "onLoadStart"
        function -
          push "k2"
          getvariable
          push 1, "l"
          getvariable
          push "removeListener"
          callmethod
          pop
        end
        setmember
    )" + tracingHandlers("k2", "K2"));
    runNow(loadClip(path, "a"));
    host.debugLines.clear();
    for (int i = 0; i < 4; ++i)
        step();
    EXPECT_EQ(traces(), (Lines{"K2:onLoadStart _level0.a", "_level0.a", "undefined", "f2"}));

    // getProgress: a clip without a load reports its definition's size twice; during a load
    // the download's counts.
    server.on("/stall.swf", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nFWS", true});
    const std::string read = "push \"p\", \"a\", 1, \"l\"\ngetvariable\npush \"getProgress\"\n"
                             "callmethod\nsetvariable\npush \"p\"\ngetvariable\npush "
                             "\"bytesLoaded\"\ngetmember\ntrace\npush \"p\"\ngetvariable\n"
                             "push \"bytesTotal\"\ngetmember\ntrace\n";
    const Lines before = runNow(read);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0], before[1]);
    EXPECT_NE(before[0], "undefined");
    runNow(loadClip(server.base() + "/stall.swf", "a"));
    ASSERT_TRUE(drive([&] {
        HNProgram* a = hn_program_get_by_path(root(), "a");
        return a != nullptr && a->loader != nullptr && a->loader->length == 3;
    }));
    EXPECT_EQ(runNow(read), (Lines{"3", "100"}));
    // unloadClip ends the load under way, which reports that it never completed.
    runNow(tracingHandlers("l", "L"));
    EXPECT_EQ(runNow(callOnTarget("unloadClip", "a")),
        (Lines{"L:onLoadError _level0.a LoadNeverCompleted 200", "true"}));
    EXPECT_EQ(hn_program_get_by_path(root(), "a")->loader, nullptr);
    ASSERT_TRUE(drive([&] { return idle(); }));
}

TEST_F(MovieLoadTest, ClipLoaderIntoARemovedClipOrALevelRoot)
{
    server.on("/m.swf", {LoopbackHTTP::ok(text(loadedMovie()))});
    runNow(kLoaderSetup + R"(
        push 5, "b", 2, "_root"
        getvariable
        push "createEmptyMovieClip"
        callmethod
        pop
    )");
    const std::string removeB
        = "push 0, \"b\"\ngetvariable\npush \"removeMovieClip\"\ncallmethod\npop\n";
    const std::string makeB
        = "push 5, \"b\", 2, \"_root\"\ngetvariable\npush \"createEmptyMovieClip\"\n"
          "callmethod\npop\n";
    // The clip goes before the load begins: nothing is asked for and the load never started.
    EXPECT_EQ(runNow(loadClip(server.base() + "/m.swf", "b") + removeB), Lines{"true"});
    host.debugLines.clear();
    ASSERT_TRUE(drive([&] { return idle(); }));
    step();
    Lines events = traces();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("L:onLoadError", 0), 0u);
    EXPECT_NE(events[1].find(" URLNotFound 0"), std::string::npos) << events[1];
    EXPECT_TRUE(server.requests().empty());
    // The clip goes after the load began, before the data arrive: the load started, so it
    // never completed, and nothing of the movie stays.
    runNow(makeB);
    EXPECT_EQ(runNow(loadClip(server.base() + "/m.swf", "b")), Lines{"true"});
    step();
    runNow(removeB);
    ASSERT_TRUE(drive([&] { return idle(); }));
    step();
    events = traces();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].rfind("L:onLoadStart", 0), 0u);
    EXPECT_EQ(events[3].rfind("K:onLoadError", 0), 0u);
    EXPECT_NE(events[3].find(" LoadNeverCompleted 200"), std::string::npos) << events[3];
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(anyClipMovie(player->core));

    // The root clip of a level loads the level: start and progress reach the loader with no
    // target, the level's own completion replaces the movie and no completion events follow.
    server.on("/cut.swf",
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + text(loadedMovie()).substr(0, 30)});
    runNow("geturl \"" + server.base() + "/m.swf\", \"_level1\"\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    step();
    EXPECT_EQ(runNow(loadClip(server.base() + "/cut.swf", "_level1")), Lines{"true"});
    ASSERT_TRUE(drive([&] { return idle(); }));
    step();
    EXPECT_EQ(traces(),
        (Lines{"true", "L:onLoadStart undefined", "K:onLoadStart undefined",
            "L:onLoadProgress undefined 30 100", "K:onLoadProgress undefined 30 100"}));
    // The loader the level load held is given back with the download.
    hn_player_close(player);
    for (const std::string& line : host.debugLines)
        EXPECT_EQ(line.rfind("Object Leak", 0), std::string::npos) << line;
}

namespace {

using namespace script_text;

// A listener "NAME" whose METHOD traces "TAG <argument is OWNER> <OWNER's size>".
std::string tracingListener(const std::string& name, const std::string& method,
    const std::string& tag, const std::string& owner)
{
    return "push \"" + name + "\", 0, \"Object\"\nnewobject\nsetvariable\npush \"" + name
        + "\"\ngetvariable\npush \"" + method + "\"\nfunction2 - 0 t:1\n  push \"" + tag
        + " \", r:1, \"" + owner
        + "\"\n  getvariable\n  strictequals\n  add2\n  push \" \"\n  add2\n  push r:1\n"
          "  push \"size\"\n  getmember\n  add2\n  trace\nend\nsetmember\n"
        + call(owner, "addListener", {name}) + "pop\n";
}

// name = [items...] (string literals)
std::string array(const std::string& name, const std::vector<std::string>& items)
{
    std::string push;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        push += "push \"" + *it + "\"\n";
    return keep(name, push + "push " + std::to_string(items.size()) + "\ninitarray\n");
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing>";
}

class FileReferenceTest : public LoadTest {
protected:
    void SetUp() override
    {
        LoadTest::SetUp();
        ASSERT_EQ(hn_player_set_file_storage(player, (storage.path() + "/").c_str()), 0);
    }
    // Every path the host was asked to open for writing.
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        for (const auto& [path, mode] : host.fileOpens)
            if (mode == 0)
                out.push_back(path);
        return out;
    }
    // The posted body is the multipart form of the variable a ("1 2") and the file variable f
    // (note.txt, "NOTE"), under the boundary the request's Content-Type names.
    static void expectNoteForm(const std::string& r)
    {
        const size_t type = r.find("Content-Type: multipart/form-data; boundary=");
        ASSERT_NE(type, std::string::npos) << r;
        const size_t at = type + std::strlen("Content-Type: multipart/form-data; boundary=");
        const std::string boundary = r.substr(at, r.find("\r\n", at) - at);
        EXPECT_EQ(r.substr(r.find("\r\n\r\n") + 4),
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1 2\r\n--"
                + boundary
                + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"note.txt\"\r\n"
                  "Content-Type: application/octet-stream\r\n\r\nNOTE\r\n--"
                + boundary + "--\r\n")
            << r;
    }
    zjx::testing::ScratchDir storage{"anim-files"};
    zjx::testing::ScratchDir elsewhere{"anim-elsewhere"};
};

TEST_F(FileReferenceTest, NamesListenersAndLists)
{
    std::string script = makeIn("net", "fr", "FileReference", {}) + get("fr", "name") + trace
        + get("fr", "size") + trace + get("fr", "creationDate") + trace;
    // browse takes the first element of an array; anything else changes nothing.
    script += array("paths", {"a.txt", "b.txt"}) + call("fr", "browse", {"paths"}) + "pop\n"
        + call("fr", "browse", {"\"c.txt\""}) + "pop\n" + get("fr", "name") + trace;
    // Nine listeners of a list all hear its onSelect (the slots grow from 8 to 16).
    script += makeIn("net", "list", "FileReferenceList", {});
    for (int i = 0; i < 9; ++i)
        script += tracingListener(
            "l" + std::to_string(i), "onSelect", "s" + std::to_string(i), "list");
    script += makeIn("net", "stranger", "FileReference", {})
        + call("list", "removeListener", {"stranger"}) + trace
        + call("list", "removeListener", {"l8"}) + trace + call("list", "removeListener", {"5"})
        + trace;
    script += array("two", {"a", "b"}) + call("list", "browse", {"two"}) + "pop\n";
    for (int i = 0; i < 2; ++i)
        script += get("list", "fileList") + "push " + std::to_string(i)
            + "\ngetmember\npush \"name\"\ngetmember\ntrace\n";
    script += array("one", {"c"}) + call("list", "browse", {"one"}) + "pop\n"
        + get("list", "fileList") + "push \"length\"\ngetmember\ntrace\n" + get("list", "fileList")
        + "push 0\ngetmember\npush \"name\"\ngetmember\ntrace\n" + get("list", "fileList")
        + "push 0\ngetmember\n" + packageClass("net", "FileReference") + "getmember\ninstanceof\n"
        + trace;
    const auto lines = runNow(script);
    const std::string all = joined(lines);
    EXPECT_EQ(all.substr(0, all.find("|s0")), "undefined|0|undefined|a.txt|false|true|undefined")
        << all;
    const size_t first = all.find("|s0");
    ASSERT_NE(first, std::string::npos) << all;
    // Eight listeners are left for each browse, and the list holds what the last browse named.
    std::string expected = "|s0 true undefined|s1 true undefined|s2 true undefined|s3 true "
                           "undefined|s4 true undefined|s5 true undefined|s6 true undefined|s7 "
                           "true undefined|a|b";
    expected += "|s0 true undefined|s1 true undefined|s2 true undefined|s3 true undefined|s4 true "
                "undefined|s5 true undefined|s6 true undefined|s7 true undefined|1|c|true";
    EXPECT_EQ(all.substr(first), expected);
}

TEST_F(FileReferenceTest, NineListenersAllHearADownload)
{
    server.on("/ten.bin", {LoopbackHTTP::ok("0123456789")});
    std::string script = makeIn("net", "fr", "FileReference", {});
    for (int i = 0; i < 9; ++i)
        script += tracingListener(
            "l" + std::to_string(i), "onComplete", "c" + std::to_string(i), "fr");
    script += call("fr", "download", {"\"" + server.base() + "/ten.bin\"", "\"x.bin\""}) + trace
        + get("fr", "name") + trace;
    EXPECT_EQ(joined(runNow(script)), "undefined|x.bin");
    host.debugLines.clear();
    ASSERT_TRUE(drive([&] { return idle(); }));
    std::string expected;
    for (int i = 0; i < 9; ++i)
        expected += (i ? "|c" : "c") + std::to_string(i) + " true 10";
    EXPECT_EQ(joined(traces()), expected);
    EXPECT_EQ(readFile(storage.file("x.bin")), "0123456789");
    EXPECT_EQ(writes(), std::vector<std::string>{storage.file("x.bin")});
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET /ten.bin HTTP/1.1\r\n", 0), 0u) << requests[0];
}

// The size is what the host kept: a short write counts its bytes, a write the host reports
// as failed (a negative answer) keeps nothing.
TEST_F(FileReferenceTest, SizeIsWhatTheHostWrote)
{
    server.on("/ten.bin", {LoopbackHTTP::ok("0123456789")});
    const struct {
        int32_t answer;
        const char* size;
    } cases[] = {{4, "4"}, {-1, "0"}, {-28, "0"}};
    for (const auto& c : cases) {
        host.fileWriteAnswer = c.answer;
        runNow(makeIn("net", "fr", "FileReference", {})
            + tracingListener("l", "onComplete", "c", "fr")
            + call("fr", "download", {"\"" + server.base() + "/ten.bin\"", "\"x.bin\""}) + "pop\n");
        host.debugLines.clear();
        ASSERT_TRUE(drive([&] { return idle(); })) << c.answer;
        EXPECT_EQ(joined(traces()), std::string("c true ") + c.size) << c.answer;
    }
    host.fileWriteAnswer = 0;
}

// A movie names a file: only a plain path inside the storage folder reaches the host; any
// other name is not opened, and the listeners still hear the end of the transfer.
TEST_F(FileReferenceTest, DownloadsStayInsideTheStorageFolder)
{
    server.on("/d.bin", {LoopbackHTTP::ok("abc")});
    const std::string outside = elsewhere.path();
    struct Case {
        std::string name;
        bool inside;
    };
    const Case cases[]
        = {{"sub/../../escape.bin", false}, {"../escape.bin", false}, {outside + "/abs.bin", false},
            {"/etc/anim-never.bin", false}, {"./dot.bin", false}, {"a//b.bin", false}, {"", false},
            {storage.path() + "/abs-inside.bin", true}, {"plain.bin", true}};
    for (const Case& c : cases) {
        host.fileOpens.clear();
        const auto lines = runNow(makeIn("net", "fr", "FileReference", {})
            + tracingListener("l", "onComplete", "c", "fr")
            + call("fr", "download", {"\"" + server.base() + "/d.bin\"", "\"" + c.name + "\""})
            + "pop\n");
        EXPECT_TRUE(lines.empty());
        host.debugLines.clear();
        ASSERT_TRUE(drive([&] { return idle(); })) << c.name;
        EXPECT_EQ(joined(traces()), c.inside ? "c true 3" : "c true 0") << c.name;
        if (c.inside) {
            const std::string path = c.name[0] == '/' ? c.name : storage.file(c.name);
            EXPECT_EQ(writes(), std::vector<std::string>{path}) << c.name;
            EXPECT_EQ(readFile(path), "abc") << c.name;
        } else {
            EXPECT_TRUE(writes().empty()) << c.name;
        }
    }
    EXPECT_EQ(readFile(outside + "/abs.bin"), "<missing>");
    // Without a storage folder nothing is written at all.
    ASSERT_EQ(hn_player_set_file_storage(player, nullptr), 0);
    host.fileOpens.clear();
    runNow(makeIn("net", "fr", "FileReference", {})
        + call("fr", "download", {"\"" + server.base() + "/d.bin\"", "\"plain.bin\""}) + "pop\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_TRUE(writes().empty());
}

TEST_F(FileReferenceTest, UploadPostsTheFileAsAMultipartForm)
{
    server.on("/up", {LoopbackHTTP::ok("ok")});
    // A zero byte inside the file travels with the rest of it.
    const std::string content("hello\0file", 10);
    storage.write("up.txt", content);
    std::string script = makeIn("net", "fr", "FileReference", {})
        + tracingListener("l", "onComplete", "c", "fr")
        // No name yet: nothing is sent.
        + call("fr", "upload", {"\"" + server.base() + "/up\""}) + "pop\n"
        + array("paths", {"up.txt"}) + call("fr", "browse", {"paths"}) + "pop\n"
        + call("fr", "upload", {"\"" + server.base() + "/up\""}) + "pop\n";
    runNow(script);
    host.debugLines.clear();
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(joined(traces()), "c true 0");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& r = requests[0];
    EXPECT_EQ(r.rfind("POST /up HTTP/1.1\r\n", 0), 0u) << r;
    const size_t type = r.find("Content-Type: multipart/form-data; boundary=");
    ASSERT_NE(type, std::string::npos) << r;
    const size_t boundaryAt = type + std::strlen("Content-Type: multipart/form-data; boundary=");
    const std::string boundary = r.substr(boundaryAt, r.find("\r\n", boundaryAt) - boundaryAt);
    const std::string body = r.substr(r.find("\r\n\r\n") + 4);
    EXPECT_EQ(body,
        "--" + boundary
            + "\r\nContent-Disposition: form-data; name=\"Filedata\"; filename=\"up.txt\"\r\n"
              "Content-Type: application/octet-stream\r\n\r\n"
            + content + "\r\n--" + boundary + "--\r\n");
    // The file was read, not opened for writing.
    EXPECT_EQ(readFile(storage.file("up.txt")), content);
    EXPECT_TRUE(writes().empty());

    // A name outside the storage folder sends nothing and opens nothing.
    host.fileOpens.clear();
    runNow(array("far", {"/etc/hostname"}) + call("fr", "browse", {"far"}) + "pop\n"
        + call("fr", "upload", {"\"" + server.base() + "/up\""}) + "pop\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(host.fileOpens.empty());
}

// A LoadVars whose variables name a file ("file://" and the name) sends them as a multipart
// form, by POST whatever method it names, the file's bytes as their part; a name outside the
// storage folder is not opened and its part is left out.
TEST_F(FileReferenceTest, LoadVarsWithAFileVariableSendsAMultipartForm)
{
    server.on("/up", {LoopbackHTTP::ok("")});
    server.on("/back", {LoopbackHTTP::ok("got=1")});
    storage.write("note.txt", "NOTE");
    const std::string url = "\"" + server.base();
    host.fileOpens.clear();
    runNow(keep("lv", "push 0\npush \"LoadVars\"\nnewobject\n")
        + keep("back", "push 0\npush \"LoadVars\"\nnewobject\n") + set("lv", "a", "push \"1 2\"\n")
        + set("lv", "f", "push \"file://note.txt\"\n")
        + set("lv", "far", "push \"file:///etc/hostname\"\n")
        + call("lv", "send", {url + "/up\"", "\"_self\"", "\"GET\""}) + "pop\n"
        + call("lv", "sendAndLoad", {url + "/back\"", "back", "\"GET\""}) + "pop\n");
    ASSERT_TRUE(drive([&] { return idle(); }));
    EXPECT_EQ(runNow(get("back", "got") + trace), std::vector<std::string>{"1"});
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    std::sort(requests.begin(), requests.end());
    for (const std::string& r : requests) {
        EXPECT_EQ(r.rfind("POST /", 0), 0u) << r;
        expectNoteForm(r);
    }
    // Only the file inside the folder was opened, for reading.
    for (const auto& [path, mode] : host.fileOpens) {
        EXPECT_EQ(path, storage.file("note.txt"));
        EXPECT_EQ(mode, 1);
    }
}

// A clip's variables sent with a load (loadVariables and loadMovie with a method, GetURL2
// loading variables or a movie with one) go as the same multipart form when one names a file,
// posted whatever the method, with the same folder rule.
TEST_F(FileReferenceTest, ClipLoadsWithAFileVariableSendAMultipartForm)
{
    storage.write("note.txt", "NOTE");
    const std::string url = "\"" + server.base();
    const std::string variables = set("a", "a", "push \"1 2\"\n")
        + set("a", "f", "push \"file://note.txt\"\n")
        + set("a", "far", "push \"file:///etc/hostname\"\n");
    const struct {
        const char* path;
        std::string script; // run by clip a, or calling its methods from the root
    } cases[] = {
        {"/lv", call("a", "loadVariables", {url + "/lv\"", "\"GET\""}) + "pop\n"},
        {"/lm", call("a", "loadMovie", {url + "/lm\"", "\"GET\""}) + "pop\n"},
        // Variables into the clip itself, a movie into level 3, both by GET.
        {"/gv", "push " + url + "/gv\", \"\"\ngeturl2 129\n"},
        {"/gl", "push " + url + "/gl\", \"_level3\"\ngeturl2 1\n"},
    };
    for (const auto& c : cases) {
        // Loaded variables answer with the value a already holds, so its pool stays as set.
        server.on(c.path, {LoopbackHTTP::ok(c.path[2] == 'v' ? "a=1+2" : "")});
        host.fileOpens.clear();
        runNow(variables);
        if (c.path[1] == 'g') {
            // The GetURL2 actions send the variables of the clip running them.
            const swfw::Bytes& block = blocks.emplace_back(swfw::actions(c.script));
            const HNActionRecord record{block.data(), static_cast<uint32_t>(block.size()), nullptr};
            HNScript_runBlock(&record, hn_program_get_by_path(root(), "a"), player);
        } else {
            runNow(c.script);
        }
        ASSERT_TRUE(drive([&] { return idle(); })) << c.path;
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty()) << c.path;
        const std::string& r = requests.back();
        EXPECT_EQ(r.rfind(std::string("POST ") + c.path + " HTTP/1.1\r\n", 0), 0u) << r;
        expectNoteForm(r);
        for (const auto& [path, mode] : host.fileOpens) {
            EXPECT_EQ(path, storage.file("note.txt")) << c.path;
            EXPECT_EQ(mode, 1) << c.path;
        }
    }
    EXPECT_EQ(server.requests().size(), 4u);
}

} // namespace

namespace {

// With the no-delay switch a local movie loaded by loadMovie or by a GetURL into a clip or a
// level has arrived when the call returns; unloadMovie empties the clip at once too.
TEST_F(MovieLoadTest, LocalMovieLoadsRunAtOnceWithTheNoDelaySwitch)
{
    zjx::testing::ScratchDir dir;
    const std::string path = dir.write("m.swf", text(loadedMovie()));
    player->core->noDelayLoadMovie = 1;
    const struct {
        const char* what;
        std::string script;
    } cases[] = {
        {"loadMovie",
            "push \"" + path + "\", 1, \"a\"\ngetvariable\npush \"loadMovie\"\ncallmethod\npop\n"},
        {"unloadMovie", "push 0, \"a\"\ngetvariable\npush \"unloadMovie\"\ncallmethod\npop\n"},
        {"GetURL2 into a clip", "push \"" + path + "\", \"a\"\ngeturl2 64\n"},
        {"GetURL into a level", "geturl \"" + path + "\", \"_level1\"\n"},
    };
    for (const auto& c : cases) {
        runNow(c.script);
        EXPECT_TRUE(idle()) << c.what;
        ASSERT_TRUE(drive([&] { return idle(); }));
    }
    EXPECT_NE(atLevel(1), nullptr);
    player->core->noDelayLoadMovie = 0;
}

} // namespace
