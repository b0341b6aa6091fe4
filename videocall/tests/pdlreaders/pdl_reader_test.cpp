// The progressive-download readers over ffmpeg-made MP4 files that a scripted loop-back HTTP
// server sends (movie box first, and after the media data), read through the reader tables
// while they arrive and checked against ffprobe; stalls, engine failures and the option tables.
#include "M4READER_HTTP.h"

#include "ffprobe_truth.h"
#include "posix_net.h"
#include "script_server.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include "M4OSA_Memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace mp4test;
using streaming_test::ScriptServer;

namespace {

double clockMs(M4OSA_Context)
{
    using namespace std::chrono;
    return double(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count())
        / 1000.0;
}

struct Clip {
    std::string path;
    std::vector<uint8_t> bytes;
    std::vector<StreamTruth> truth;
    size_t moovEnd = 0; // the end of the movie box in the file
};

// 2 s of MPEG-4 video and AAC; faststart puts the movie box first.
Clip makeClip(zjx::testing::ScratchDir& dir, bool moovFirst)
{
    Clip c;
    const std::string ffmpeg = zjx::testing::find_tool("ffmpeg");
    const std::string ffprobe = zjx::testing::find_tool("ffprobe");
    if (ffmpeg.empty() || ffprobe.empty()) {
        ADD_FAILURE() << "ffmpeg and ffprobe are needed: install the Debian package ffmpeg";
        return c;
    }
    c.path = dir.file(moovFirst ? "first.mp4" : "last.mp4");
    run(ffmpeg
        + " -v error -y -f lavfi -i testsrc=size=176x144:rate=15 -f lavfi -i "
          "sine=frequency=1000:sample_rate=16000 -t 2 -c:v mpeg4 -c:a aac -b:a 32k "
        + (moovFirst ? "-movflags +faststart " : "") + "'" + c.path + "'");
    c.bytes = readFile(c.path);
    c.truth = probe(ffprobe, c.path);
    for (size_t at = 0; at + 8 <= c.bytes.size();) {
        const uint32_t size = uint32_t(c.bytes[at]) << 24 | uint32_t(c.bytes[at + 1]) << 16
            | uint32_t(c.bytes[at + 2]) << 8 | c.bytes[at + 3];
        if (std::string(c.bytes.begin() + long(at + 4), c.bytes.begin() + long(at + 8)) == "moov") {
            c.moovEnd = at + size;
        }
        if (size < 8) {
            break;
        }
        at += size;
    }
    return c;
}

std::string okHead(size_t length)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " + std::to_string(length)
        + "\r\n\r\n";
}

// A reader through its tables.
struct Tables {
    M4READER_MediaType type = 0;
    M4READER_GlobalInterface* g = nullptr;
    M4READER_DataInterface* d = nullptr;
    M4OSA_Context ctx = nullptr;

    explicit Tables(
        M4OSA_ERR (*get)(M4READER_MediaType*, M4READER_GlobalInterface**, M4READER_DataInterface**))
    {
        EXPECT_EQ(get(&type, &g, &d), M4NO_ERROR);
        EXPECT_EQ(g->m_pFctCreate(&ctx), M4NO_ERROR);
    }
    ~Tables()
    {
        EXPECT_EQ(g->m_pFctDestroy(ctx), M4NO_ERROR);
        M4OSA_free(g);
        M4OSA_free(d);
    }
    M4OSA_ERR set(M4OSA_OptionID id, const void* v)
    {
        return g->m_pFctSetOption(ctx, id, const_cast<void*>(v));
    }
    // The platform tables, the clock and the time-out of an engine reader.
    void engineSetUp(const std::string& local, M4OSA_UInt32 timeOut)
    {
        ASSERT_EQ(set(M4READER_kOptionID_FileReaderOps, &M4OSA_kFileReaderOps), M4NO_ERROR);
        ASSERT_EQ(set(M4READER_kOptionID_PlatformOps1, &M4OSA_kFileWriterOps), M4NO_ERROR);
        ASSERT_EQ(set(M4READER_kOptionID_PlatformOps2, &streaming_test::posix_net()), M4NO_ERROR);
        ASSERT_EQ(set(M4READER_HTTP_kOptionID_ClockFunction, reinterpret_cast<void*>(clockMs)),
            M4NO_ERROR);
        ASSERT_EQ(set(M4READER_HTTP_kOptionID_OpenParameter, local.c_str()), M4NO_ERROR);
        ASSERT_EQ(set(M4READER_HTTP_kOptionID_TimeOut, &timeOut), M4NO_ERROR);
    }
    std::vector<M4_StreamHandler*> handlers()
    {
        std::vector<M4_StreamHandler*> out;
        for (;;) {
            M4OSA_UInt32 family = 0;
            M4_StreamHandler* h = nullptr;
            const M4OSA_ERR e = g->m_pFctGetNextStreamHandler(ctx, &family, &h);
            if (e != M4NO_ERROR) {
                EXPECT_EQ(e, M4WAR_NO_MORE_STREAM);
                return out;
            }
            out.push_back(h);
        }
    }
    M4OSA_UInt32 playable(M4_StreamHandler* h, M4OSA_ERR* answer = nullptr)
    {
        M4OSA_UInt32 t = 0xFFFFFFFFu;
        M4READER_HTTP_PlayableTime q{h, &t};
        const M4OSA_ERR e = g->m_pFctGetOption(ctx, M4READER_HTTP_kOptionID_PlayableTime, &q);
        if (answer != nullptr) {
            *answer = e;
        }
        return t;
    }
};

// Every access unit of every stream against ffprobe: size, decoding time and bytes.
void expectEveryAu(Tables& r, const std::vector<M4_StreamHandler*>& hs, const Clip& clip)
{
    ASSERT_EQ(hs.size(), clip.truth.size());
    for (size_t k = 0; k < hs.size(); k++) {
        SCOPED_TRACE(k);
        const StreamTruth& t = clip.truth[k];
        M4_AccessUnit au{};
        ASSERT_EQ(r.g->m_pFctFillAuStruct(r.ctx, hs[k], &au), M4NO_ERROR);
        for (size_t i = 0; i < t.packets.size(); i++) {
            ASSERT_EQ(r.d->m_pFctGetNextAu(r.ctx, hs[k], &au), M4NO_ERROR) << i;
            const Packet& p = t.packets[i];
            EXPECT_EQ(au.m_size, p.size) << i;
            EXPECT_EQ(
                M4OSA_Int32(au.m_DTS), M4OSA_Int32((p.dts - t.packets[0].dts) * 1000 / t.timeScale))
                << i;
            EXPECT_EQ(md5(au.m_dataAddress, au.m_size), p.md5) << i;
        }
        EXPECT_EQ(r.d->m_pFctGetNextAu(r.ctx, hs[k], &au), M4WAR_NO_MORE_AU);
        EXPECT_EQ(au.m_size, 0u);
    }
}

struct LateMoovCount {
    int calls = 0;
    static M4OSA_ERR fct(M4OSA_UInt32 value, M4OSA_Context context)
    {
        EXPECT_EQ(value, 0u);
        static_cast<LateMoovCount*>(context)->calls++;
        return M4NO_ERROR;
    }
};

// The movie box arrives first: the open returns with the rest of the file held back, the reads
// wait for the media data once it is released, and every unit matches ffprobe.
TEST(PdlHttpReader, MoovFirstOpensBeforeTheMediaDataAndReadsEveryAuWhileItArrives)
{
    zjx::testing::ScratchDir dir("pdl");
    const Clip clip = makeClip(dir, true);
    ASSERT_GT(clip.moovEnd, 0u);
    const std::string body(clip.bytes.begin(), clip.bytes.end());
    const size_t firstPart = clip.moovEnd + 200;
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd, okHead(body.size()) + body.substr(0, firstPart));
        s.hold();
        for (size_t at = firstPart; at < body.size(); at += 3001) {
            ScriptServer::send_all(fd, body.substr(at, 3001));
        }
    });
    Tables r(M4READER_3GPHTTP_getInterfaces);
    EXPECT_EQ(r.type, M4READER_kMediaType3GPHTTP);
    const std::string local = dir.file("local.mp4");
    r.engineSetUp(local, 5000);
    LateMoovCount late;
    M4READER_HTTP_LateMoov n{LateMoovCount::fct, &late};
    ASSERT_EQ(r.set(M4READER_HTTP_kOptionID_LateMoov, &n), M4NO_ERROR);
    const std::string url = server.url("/clip.mp4");
    ASSERT_EQ(r.g->m_pFctOpen(r.ctx, const_cast<char*>(url.c_str())), M4NO_ERROR);
    EXPECT_EQ(late.calls, 0);
    M4OSA_UInt32 full = 0;
    EXPECT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_HTTP_kOptionID_FullSize, &full), M4NO_ERROR);
    EXPECT_EQ(full, body.size());

    // The AAC handler reads its first unit, which lies in the bytes sent so far or waits.
    std::thread release([&] { server.release(); });
    const auto hs = r.handlers();
    release.join();
    ASSERT_EQ(hs.size(), 2u);
    expectEveryAu(r, hs, clip);
    M4OSA_UInt8 done = 0;
    EXPECT_TRUE(zjx::testing::wait_until([&] {
        return r.g->m_pFctGetOption(r.ctx, M4READER_HTTP_kOptionID_Downloaded, &done) == M4NO_ERROR
            && done == 1;
    }));
    // With the whole file present each stream plays to its last sample.
    for (size_t k = 0; k < 2; k++) {
        const StreamTruth& t = clip.truth[k];
        const int64_t last = t.packets.back().dts - t.packets[0].dts;
        EXPECT_EQ(r.playable(hs[k]), M4OSA_UInt32(last * 1000 / t.timeScale)) << k;
    }
    EXPECT_EQ(r.g->m_pFctClose(r.ctx), M4NO_ERROR);
    EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
}

// The movie box after the media data: the notification once, the open only once the whole file
// is there, then every unit.
TEST(PdlHttpReader, MoovLastNotifiesOnceAndOpensOnTheWholeFile)
{
    zjx::testing::ScratchDir dir("pdl");
    const Clip clip = makeClip(dir, false);
    ASSERT_GT(clip.moovEnd, 0u);
    ASSERT_EQ(clip.moovEnd, clip.bytes.size());
    const std::string body(clip.bytes.begin(), clip.bytes.end());
    ScriptServer server([&](ScriptServer&, int fd, const std::string&) {
        ScriptServer::send_all(fd, okHead(body.size()));
        for (size_t at = 0; at < body.size(); at += 4099) {
            ScriptServer::send_all(fd, body.substr(at, 4099));
        }
    });
    Tables r(M4READER_3GPHTTP_getInterfaces);
    const std::string local = dir.file("local.mp4");
    r.engineSetUp(local, 5000);
    LateMoovCount late;
    M4READER_HTTP_LateMoov n{LateMoovCount::fct, &late};
    ASSERT_EQ(r.set(M4READER_HTTP_kOptionID_LateMoov, &n), M4NO_ERROR);
    const std::string url = server.url("/clip.mp4");
    ASSERT_EQ(r.g->m_pFctOpen(r.ctx, const_cast<char*>(url.c_str())), M4NO_ERROR);
    EXPECT_EQ(late.calls, 1);
    M4OSA_UInt8 done = 0;
    EXPECT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_HTTP_kOptionID_Downloaded, &done), M4NO_ERROR);
    EXPECT_EQ(done, 1);
    const auto hs = r.handlers();
    expectEveryAu(r, hs, clip);
    EXPECT_EQ(r.g->m_pFctClose(r.ctx), M4NO_ERROR);
}

// The file-table reader over a file of the OS abstraction, whose short reads answer "no data
// yet": a late movie box is read once the file is whole, or once it has stopped growing for
// longer than the wait time-out (a full size the file never reaches), taking the size present.
TEST(PdlExtReader, LateMoovFileReadThroughTheTable)
{
    zjx::testing::ScratchDir dir("pdl");
    const Clip clip = makeClip(dir, false);
    for (M4OSA_UInt32 extra : {0u, 1000u}) {
        SCOPED_TRACE(extra);
        Tables r(M4READER_3GP_EXTHTTP_getInterfaces);
        EXPECT_EQ(r.type, M4READER_kMediaType3GPEXTHTTP);
        ASSERT_EQ(r.set(M4READER_kOptionID_FileReaderOps, &M4OSA_kFileReaderOps), M4NO_ERROR);
        ASSERT_EQ(r.set(M4READER_HTTP_kOptionID_ClockFunction, reinterpret_cast<void*>(clockMs)),
            M4NO_ERROR);
        const M4OSA_UInt32 size = M4OSA_UInt32(clip.bytes.size()) + extra, wait = 200;
        ASSERT_EQ(r.set(M4READER_HTTP_kOptionID_CurrentSize, &size), M4NO_ERROR);
        ASSERT_EQ(r.set(M4READER_HTTP_kOptionID_TimeOut, &wait), M4NO_ERROR);
        LateMoovCount late;
        M4READER_HTTP_LateMoov n{LateMoovCount::fct, &late};
        ASSERT_EQ(r.set(M4READER_HTTP_kOptionID_LateMoov, &n), M4NO_ERROR);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(r.g->m_pFctOpen(r.ctx, const_cast<char*>(clip.path.c_str())), M4NO_ERROR);
        EXPECT_EQ(late.calls, 1);
        M4OSA_UInt32 full = 0;
        EXPECT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_HTTP_kOptionID_FullSize, &full), M4NO_ERROR);
        EXPECT_EQ(full, clip.bytes.size());
        if (extra != 0) {
            // Three polls of 100 ms without growth.
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        }
        M4OSA_UInt8 done = 0;
        EXPECT_EQ(
            r.g->m_pFctGetOption(r.ctx, M4READER_HTTP_kOptionID_Downloaded, &done), M4NO_ERROR);
        EXPECT_EQ(done, 1);
        const auto hs = r.handlers();
        expectEveryAu(r, hs, clip);
        EXPECT_EQ(r.g->m_pFctClose(r.ctx), M4NO_ERROR);
    }
}

// A download that stops after the movie box: a read past the bytes present fails after the
// reception time-out, as "no more units" with size 0.
TEST(PdlHttpReader, StalledDownloadFailsAfterTheReceptionTimeOut)
{
    zjx::testing::ScratchDir dir("pdl");
    const Clip clip = makeClip(dir, true);
    const std::string body(clip.bytes.begin(), clip.bytes.end());
    // The first audio unit and four video units arrive, then nothing.
    const auto end = [](const Packet& p) { return size_t(p.pos) + p.size; };
    const size_t sent = std::max(end(clip.truth[1].packets[0]), end(clip.truth[0].packets[3]));
    ASSERT_LT(sent, end(clip.truth[0].packets.back()));
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd, okHead(body.size()) + body.substr(0, sent));
        s.hold();
    });
    Tables r(M4READER_3GPHTTP_getInterfaces);
    const std::string local = dir.file("local.mp4");
    r.engineSetUp(local, 400);
    const std::string url = server.url("/clip.mp4");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(r.g->m_pFctOpen(r.ctx, const_cast<char*>(url.c_str())), M4NO_ERROR);
    const auto hs = r.handlers();
    ASSERT_EQ(hs.size(), 2u);
    M4_AccessUnit au{};
    ASSERT_EQ(r.g->m_pFctFillAuStruct(r.ctx, hs[0], &au), M4NO_ERROR);
    M4OSA_ERR e = M4NO_ERROR;
    size_t read = 0;
    while ((e = r.d->m_pFctGetNextAu(r.ctx, hs[0], &au)) == M4NO_ERROR) {
        read++;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e, M4WAR_NO_MORE_AU);
    EXPECT_EQ(au.m_size, 0u);
    EXPECT_GE(read, 4u);
    EXPECT_LT(read, clip.truth[0].packets.size());
    EXPECT_GE(waited, std::chrono::milliseconds(400));
    server.release();
    EXPECT_EQ(r.g->m_pFctClose(r.ctx), M4NO_ERROR);
}

// A reader destroyed while its engine still downloads, without a close, takes the engine (its
// thread and its connection) with it.
TEST(PdlHttpReader, DestroyWithoutCloseReleasesTheEngine)
{
    zjx::testing::ScratchDir dir("pdl");
    const Clip clip = makeClip(dir, true);
    const std::string body(clip.bytes.begin(), clip.bytes.end());
    ScriptServer server([&](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd, okHead(body.size()) + body.substr(0, clip.moovEnd + 200));
        s.hold();
    });
    {
        Tables r(M4READER_3GPHTTP_getInterfaces);
        const std::string local = dir.file("local.mp4");
        r.engineSetUp(local, 5000);
        const std::string url = server.url("/clip.mp4");
        ASSERT_EQ(r.g->m_pFctOpen(r.ctx, const_cast<char*>(url.c_str())), M4NO_ERROR);
        EXPECT_GT(streaming_test::posix_net_open_count(), 0);
    } // destroyed here, not closed
    EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
    server.release();
}

// Engine failures reported by the opened notification end the open with them and leave no
// engine or timer behind.
TEST(PdlHttpReader, EngineFailureEndsTheOpenAndReleasesTheEngine)
{
    zjx::testing::ScratchDir dir("pdl");
    ScriptServer server([&](ScriptServer&, int fd, const std::string&) {
        ScriptServer::send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    });
    for (bool pv : {false, true}) {
        SCOPED_TRACE(pv);
        Tables r(pv ? M4READER_PVHTTP_getInterfaces : M4READER_3GPHTTP_getInterfaces);
        const std::string local = dir.file(pv ? "pv.mp4" : "simple.mp4");
        r.engineSetUp(local, 2000);
        const std::string url = server.url("/missing.mp4");
        M4PVHTTP_RequestInformation request{};
        request.url = reinterpret_cast<const M4OSA_Char*>(url.c_str());
        void* arg = pv ? static_cast<void*>(&request) : const_cast<char*>(url.c_str());
        const M4OSA_ERR e = r.g->m_pFctOpen(r.ctx, arg);
        EXPECT_NE(e, M4NO_ERROR);
        if (pv) {
            auto* c = static_cast<M4READER_PVHTTP_Context*>(r.ctx);
            EXPECT_EQ(c->m_pEngine, nullptr);
            EXPECT_EQ(c->m_pTimer, nullptr);
            EXPECT_EQ(c->m_error.load(), e);
        } else {
            auto* c = static_cast<M4READER_3GPHTTP_Context*>(r.ctx);
            EXPECT_EQ(c->m_pEngine, nullptr);
            EXPECT_EQ(c->m_pTimer, nullptr);
            EXPECT_EQ(c->m_error.load(), e);
            M4_AccessUnit au{};
            au.m_size = 7;
            M4_StreamHandler* none = nullptr;
            EXPECT_EQ(r.d->m_pFctGetNextAu(r.ctx, none, &au), M4ERR_PARAMETER);
        }
        EXPECT_EQ(r.g->m_pFctClose(r.ctx), M4NO_ERROR);
    }
    EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
}

// The option tables: unknown options, sizes before the open, defaults and the progressive
// reader's playable time for a stream that is not selected.
TEST(PdlReaders, OptionEdgeCases)
{
    struct Case {
        const char* name;
        M4OSA_ERR (*get)(M4READER_MediaType*, M4READER_GlobalInterface**, M4READER_DataInterface**);
        M4OSA_ERR unknown;
        bool engine;
    };
    const Case cases[] = {
        {"ext", M4READER_3GP_EXTHTTP_getInterfaces, M4ERR_BAD_OPTION_ID, false},
        {"simple", M4READER_3GPHTTP_getInterfaces, M4ERR_PARAMETER, true},
        {"progressive", M4READER_PVHTTP_getInterfaces, M4ERR_BAD_OPTION_ID, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tables r(c.get);
        M4OSA_UInt32 v = 0;
        EXPECT_EQ(r.g->m_pFctGetOption(r.ctx, 0x41059999, &v), c.unknown);
        EXPECT_EQ(r.set(0x81059999, &v), c.unknown);
        M4_VersionInfo version{};
        EXPECT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_kOptionID_Version, &version), M4NO_ERROR);
        EXPECT_EQ(version.m_major * 10000 + version.m_minor * 100 + version.m_revision, 40011u);
        if (!c.engine) {
            continue;
        }
        for (M4OSA_OptionID id : {M4OSA_OptionID(M4READER_HTTP_kOptionID_FullSize),
                 M4OSA_OptionID(M4READER_HTTP_kOptionID_CurrentSize)}) {
            v = 99;
            EXPECT_EQ(r.g->m_pFctGetOption(r.ctx, id, &v), M4ERR_STATE);
            EXPECT_EQ(v, 0u);
        }
        auto* h = static_cast<M4READER_3GPHTTP_Context*>(r.ctx);
        EXPECT_EQ(h->m_connectionTimeOut, 30000u);
        EXPECT_EQ(h->m_receptionTimeOut, 120000u);
        EXPECT_EQ(h->m_bufferSize, 4096u);
        EXPECT_EQ(h->m_threadPriority, -1);
        // The user agent profile belongs to the simple engine, the device information to the
        // progressive one.
        const bool pv = c.unknown == M4ERR_BAD_OPTION_ID;
        EXPECT_EQ(r.set(M4READER_HTTP_kOptionID_UserAgentProfile, "p"),
            pv ? M4ERR_BAD_OPTION_ID : M4NO_ERROR);
        EXPECT_EQ(
            r.set(M4READER_HTTP_kOptionID_DeviceInfo, "d"), pv ? M4NO_ERROR : M4ERR_PARAMETER);
        if (pv) {
            M4_StreamHandler other{};
            M4OSA_ERR e = M4NO_ERROR;
            EXPECT_EQ(r.playable(&other, &e), 0u);
            EXPECT_EQ(e, M4NO_ERROR);
            M4OSA_UInt8 picture = 9;
            EXPECT_EQ(
                r.g->m_pFctGetOption(r.ctx, M4READER_HTTP_kOptionID_PictureAvailable, &picture),
                M4NO_ERROR);
            EXPECT_EQ(picture, 0);
        }
    }
}

// ---- The progressive engine ------------------------------------------------------------------

const std::string kDescription
    = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=clip\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
      "m=video 0 RTP/AVP 96\r\na=rtpmap:96 MP4V-ES/90000\r\na=control:track_ID=1\r\n"
      "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/16000\r\na=control:track_ID=2\r\n";

struct Range {
    size_t first, last;
};

// The description, then the file as byte ranges; with stopAt, the body stops after that many
// bytes of the multipart answer and the server holds the connection.
ScriptServer::Handler rangeServer(
    const std::string& file, std::vector<Range> ranges, size_t stopAt = std::string::npos)
{
    return [=](ScriptServer& s, int fd, const std::string&) {
        ScriptServer::send_all(fd,
            "HTTP/1.1 200 OK\r\nContent-Type: application/sdp\r\nContent-Length: "
                + std::to_string(kDescription.size()) + "\r\n\r\n" + kDescription);
        if (s.read_request(fd).empty()) {
            return;
        }
        std::string body;
        for (const Range& r : ranges) {
            body += "\r\n--B\r\nContent-Type: video/mp4\r\nContent-Range: bytes "
                + std::to_string(r.first) + "-" + std::to_string(r.last) + "/"
                + std::to_string(file.size()) + "\r\n\r\n"
                + file.substr(r.first, r.last - r.first + 1);
        }
        body += "\r\n--B--\r\n";
        ScriptServer::send_all(fd,
            "HTTP/1.1 200 OK\r\nContent-Type: multipart/byteranges; boundary=B\r\n"
            "Content-Length: "
                + std::to_string(file.size()) + "\r\n\r\n");
        const size_t n = std::min(stopAt, body.size());
        for (size_t at = 0; at < n; at += 3001) {
            ScriptServer::send_all(fd, body.substr(at, std::min<size_t>(3001, n - at)));
        }
        s.hold();
    };
}

struct PvSetUp {
    zjx::testing::ScratchDir dir{"pdl"};
    Clip clip = makeClip(dir, false);
    std::string body{clip.bytes.begin(), clip.bytes.end()};
    size_t moovStart = 0;
    std::vector<Range> ranges;
    M4PVHTTP_RequestInformation request{};
    std::string url;
    std::string local = dir.file("local.mp4");

    PvSetUp()
    {
        moovStart = body.rfind("moov") - 4;
        // The movie box, the file's start, then the media data.
        ranges = {{moovStart, body.size() - 1}, {0, 63}, {64, moovStart - 1}};
        request.url = reinterpret_cast<const M4OSA_Char*>("");
    }
    M4OSA_ERR open(Tables& r, ScriptServer& server, M4OSA_UInt32 timeOut)
    {
        r.engineSetUp(local, timeOut);
        url = server.url("/clip.mp4");
        request.url = reinterpret_cast<const M4OSA_Char*>(url.c_str());
        return r.g->m_pFctOpen(r.ctx, &request);
    }
};

// The parser opens from the engine's notification as soon as the movie box and the file's
// start are in place; every unit then comes from ranges the engine has written.
TEST(PdlPvReader, OpensFromTheNotificationAndReadsEveryAu)
{
    PvSetUp pv;
    ScriptServer server(rangeServer(pv.body, pv.ranges));
    Tables r(M4READER_PVHTTP_getInterfaces);
    EXPECT_EQ(r.type, M4READER_kMediaTypePVHTTP);
    ASSERT_EQ(pv.open(r, server, 5000), M4NO_ERROR);
    const auto hs = r.handlers();
    expectEveryAu(r, hs, pv.clip);
    M4OSA_UInt32 full = 0;
    EXPECT_EQ(r.g->m_pFctGetOption(r.ctx, M4READER_HTTP_kOptionID_FullSize, &full), M4NO_ERROR);
    EXPECT_EQ(full, pv.body.size());
    server.release();
    EXPECT_EQ(r.g->m_pFctClose(r.ctx), M4NO_ERROR);
    EXPECT_EQ(streaming_test::posix_net_open_count(), 0);
}

// The media data stops arriving: the read of a unit beyond it fails with the parser's read
// error once the reception time-out has passed.
TEST(PdlPvReader, StalledRangeFailsWithTheReadError)
{
    PvSetUp pv;
    // The movie box, the start and half the media data.
    const size_t headers = 200;
    const size_t stop
        = (pv.body.size() - pv.moovStart) + 64 + (pv.moovStart - 64) / 2 + 3 * headers;
    ScriptServer server(rangeServer(pv.body, pv.ranges, stop));
    Tables r(M4READER_PVHTTP_getInterfaces);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(pv.open(r, server, 400), M4NO_ERROR);
    const auto hs = r.handlers();
    ASSERT_EQ(hs.size(), 2u);
    // The engine's last written byte gave its stream a playable time inside the clip.
    M4OSA_ERR answer = M4NO_ERROR;
    const M4OSA_UInt32 video = r.playable(hs[0], &answer), audio = r.playable(hs[1]);
    EXPECT_EQ(answer, M4NO_ERROR);
    EXPECT_GT(std::max(video, audio), 0u);
    EXPECT_LT(std::max(video, audio), 2000u);
    M4_AccessUnit au{};
    ASSERT_EQ(r.g->m_pFctFillAuStruct(r.ctx, hs[0], &au), M4NO_ERROR);
    M4OSA_ERR e = M4NO_ERROR;
    size_t read = 0;
    while ((e = r.d->m_pFctGetNextAu(r.ctx, hs[0], &au)) == M4NO_ERROR) {
        read++;
    }
    EXPECT_EQ(e, M4ERR_3GPR_READ);
    EXPECT_EQ(au.m_size, 0u);
    EXPECT_LT(read, pv.clip.truth[0].packets.size());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    server.release();
    EXPECT_EQ(r.g->m_pFctClose(r.ctx), M4NO_ERROR);
}

} // namespace
