// The media file player tool: a 3GP/MP4 file, or an http:// URL of one played while it
// downloads, through the video call library's player engine (M4VPS_*), driven as an embedding
// application drives it (the feature engine's clip manager among them): the engine is made with
// the platform's file and network tables, given its clocks and a video and an audio presenter,
// and every request (open, play, jump, pause, stop) is queued with a callback record and carried
// out by M4VPS_runLoop, called again and again on this one thread. An http:// URL is played
// through one of the engine's progressive-download readers: the 3GP download reader over the
// HTTP download engine (player media type 5), or the progressive reader over the byte-range
// engine (media type 7). Each picture the engine shows is listed on standard output (its
// presentation time, its size, the play time) and may be written out; seeks and picture saves
// happen at the play times asked. See Usage() for the command line.
#include "M4HTTP_Engine.h"
#include "M4OSA_FileCommon.h"
#include "M4OSA_Memory.h"
#include "M4VIFI_Feature.h"
#include "M4VPS_API.h"
#include "M4VT_Glue.h"
#include "posix_net.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Printed to standard output with status 0 for --help and to standard error with status 2 for a
// bad command line. Parse spells the option names again, so a new option has to be added in both
// places.
constexpr const char* kUsage
    = "usage: vt_play [OPTION]... SOURCE\n"
      "Plays SOURCE through the video call library's media player engine, in real time, and\n"
      "lists each picture it shows on standard output.\n"
      "  SOURCE              a 3GP or MP4 file, or an http:// URL of one, played while it\n"
      "                      downloads (progressive download)\n"
      "  --reader KIND       the progressive-download reader that plays an http:// URL:\n"
      "                      3gphttp (default: one GET through the HTTP download engine,\n"
      "                      player media type 5) or pvhttp (the server describes the clip in\n"
      "                      SDP, then sends it as byte ranges, movie box first: the\n"
      "                      progressive engine, media type 7); not used for a file\n"
      "  --download FILE     the local file a download is written to (default: a file of\n"
      "                      this process in $TMPDIR, else /tmp, removed at the end)\n"
      "  --buffering MS      play time, in ms, that a download must hold ahead before play\n"
      "                      starts or goes on (the engine's minimum buffering time, option\n"
      "                      0xC170001A; default: none, the engine waits until its estimate of\n"
      "                      the download's pace says the rest arrives in time)\n"
      "  --yuv FILE          every picture shown, planar YUV 4:2:0 (I420) at the size listed,\n"
      "                      one after another (default: none)\n"
      "  --picture-at T:FILE before play, the picture due at T ms, by the engine's direct\n"
      "                      decoding (M4VPS_decodeFrame: from the sync sample at or before T);\n"
      "                      files only; may be repeated (default: none)\n"
      "  --seek AT:TO        once play time reaches AT ms, jump to TO ms (M4VPS_jump); may be\n"
      "                      repeated (default: none)\n"
      "  --save AT:FILE      once play time reaches AT ms, pause, draw the picture shown again\n"
      "                      (M4VPS_decodeLastDecodedFrame) into FILE, and resume; may be\n"
      "                      repeated (default: none)\n"
      "  --until MS          stop once play time reaches MS ms (default: play to the end)\n"
      "  --timeout S         give up after S seconds of wall time (default: 60)\n"
      "A picture FILE ending in .ppm is written as binary PPM (8-bit RGB, from BT.601 studio\n"
      "swing by the library's YUV 4:2:0 to RGB converter); any other name as planar YUV 4:2:0\n"
      "(I420) of the size printed. Output lines: 'opened: ...', 'picture N: T ms, W x H (play\n"
      "time P ms)' for each picture shown, 'seek: ...', 'saved FILE: ...', 'end: ...'.\n"
      "Exit status: 0 when played to the end or to --until, 1 on a failure, 2 on a bad command\n"
      "line.\n";

using Clock = std::chrono::steady_clock;
// Set before main runs, so the --timeout limit, measured with NowMs, also covers opening and
// downloading.
const Clock::time_point gStart = Clock::now();

// The steady clock does not jump when the system time is changed. The engine's system clock, the
// audio presenter and the time-out all read it here, so their times can be compared.
double NowMs() { return std::chrono::duration<double, std::milli>(Clock::now() - gStart).count(); }

// ---- The pictures ----

struct Picture {
    std::vector<uint8_t> yuv; // Y, U, V planes packed
    M4OSA_UInt32 width = 0, height = 0;
    double time = 0.0;
};

// Writes a picture as PPM (by the name's extension) or planar YUV; false on a failure.
bool WritePicture(const Picture& p, const std::string& path)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        perror(path.c_str());
        return false;
    }
    bool ok = true;
    // The name must be longer than the extension and the case must match: "a.ppm" is PPM, while
    // ".ppm" and "a.PPM" are written as YUV.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ppm") == 0) {
        const M4OSA_UInt32 w = p.width, h = p.height;
        auto* y = const_cast<M4OSA_UInt8*>(p.yuv.data());
        // The packed planes are described by offsets into one buffer: at 176 x 144, U begins at
        // 25344 and V at 25344 + 6336 = 31680.
        M4VIFI_ImagePlane in[3] = {{w, h, 0, w, y}, {w / 2, h / 2, 0, w / 2, y + w * h},
            {w / 2, h / 2, 0, w / 2, y + w * h + (w / 2) * (h / 2)}};
        std::vector<uint8_t> rgb(size_t(w) * h * 3);
        M4VIFI_ImagePlane out{w, h, 0, w * 3, rgb.data()};
        ok = KBTEVTELS_M4VIFI_YUV420toRGB24(nullptr, in, &out) == M4NO_ERROR;
        ok = ok && fprintf(f, "P6\n%u %u\n255\n", unsigned(w), unsigned(h)) > 0;
        ok = ok && fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    } else {
        ok = fwrite(p.yuv.data(), 1, p.yuv.size(), f) == p.yuv.size();
    }
    // Buffered data may reach the disk only here, so a full disk can show up as a failed close. It
    // is called after an earlier failure too, to release the file.
    if (fclose(f) != 0)
        ok = false;
    if (!ok)
        fprintf(stderr, "vt_play: %s not written\n", path.c_str());
    return ok;
}

// ---- The video presenter: the decoder draws through its output filter ----

struct VideoPresenter {
    M4OSA_Context player = nullptr;
    M4VP_OutputFilter filter = nullptr;
    M4OSA_Void* filterContext = nullptr;
    // Handed to the engine by VpBeginDraw and left all zero by this file, since CopyPlanes ignores
    // its output planes and keeps the picture in drawing instead.
    M4VIFI_ImagePlane planes[3] = {};
    Picture drawing;
    // Set by CopyPlanes and cleared at both ends of a draw, so VpEndDraw does not list an old
    // picture again when nothing new was decoded.
    bool drawn = false;
    // Direct decoding: the picture is kept for the caller instead of being listed.
    bool capture = false;
    bool captured = false;
    Picture kept;
    int shown = 0;
    FILE* yuv = nullptr;
    // A failed write to the --yuv file does not stop play; it is noted here and turns the exit
    // status to 1 at the end.
    bool failed = false;
};

// The presenter's own output filter: copies the decoder's planes, of whatever size, whole.
M4OSA_ERR CopyPlanes(M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane*)
{
    auto* vp = static_cast<VideoPresenter*>(context);
    Picture& p = vp->drawing;
    p.yuv.clear();
    p.width = in[0].u_width;
    p.height = in[0].u_height;
    for (int k = 0; k < 3; k++)
        for (M4OSA_UInt32 y = 0; y < in[k].u_height; y++) {
            // A plane may have padding after each row. With width 176, stride 192 and top left 0,
            // row 2 starts at byte 384 and 176 bytes are copied, so the stored planes are packed.
            const uint8_t* row = in[k].pac_data + in[k].u_topleft + y * in[k].u_stride;
            p.yuv.insert(p.yuv.end(), row, row + in[k].u_width);
        }
    vp->drawn = true;
    return M4NO_ERROR;
}

// A draw runs in three steps: this call, the output filter that copies the decoded planes into
// drawing, and VpEndDraw, which lists or keeps the result.
M4OSA_ERR VpBeginDraw(M4OSA_Context context, M4VIFI_ImagePlane** planes)
{
    auto* vp = static_cast<VideoPresenter*>(context);
    vp->drawn = false;
    *planes = vp->planes;
    return M4NO_ERROR;
}

M4OSA_ERR VpEndDraw(M4OSA_Context context, M4OSA_UInt8 skip)
{
    auto* vp = static_cast<VideoPresenter*>(context);
    if (skip != 0 || !vp->drawn)
        return M4NO_ERROR;
    vp->drawn = false;
    // During M4VPS_decodeFrame and M4VPS_decodeLastDecodedFrame the picture goes to kept for the
    // caller, who fills in its time afterwards; it is not counted in shown or written to the --yuv
    // file.
    if (vp->capture) {
        vp->kept = vp->drawing;
        vp->captured = true;
        return M4NO_ERROR;
    }
    // The engine notes the picture's time as the video timestamp before it shows it.
    double time = 0.0, play = 0.0;
    (void)M4VPS_getVideoTimestamp(vp->player, &time);
    (void)M4VPS_getCurrentTime(vp->player, &play);
    vp->drawing.time = time;
    vp->kept = vp->drawing;
    printf("picture %d: %.1f ms, %u x %u (play time %.1f ms)\n", vp->shown, time,
        unsigned(vp->drawing.width), unsigned(vp->drawing.height), play);
    vp->shown++;
    if (vp->yuv != nullptr
        && fwrite(vp->drawing.yuv.data(), 1, vp->drawing.yuv.size(), vp->yuv)
            != vp->drawing.yuv.size())
        vp->failed = true;
    return M4NO_ERROR;
}

// The filter is kept and handed back through VpGetFilter, but not called in this file. Run puts
// CopyPlanes here first, for a caller that asks before another is set.
M4OSA_ERR VpSetFilter(M4OSA_Context context, M4VP_OutputFilter filter, M4OSA_Void* data)
{
    auto* vp = static_cast<VideoPresenter*>(context);
    vp->filter = filter;
    vp->filterContext = data;
    return M4NO_ERROR;
}

M4OSA_ERR VpGetFilter(M4OSA_Context context, M4VP_OutputFilter* filter, M4OSA_Void** data)
{
    auto* vp = static_cast<VideoPresenter*>(context);
    *filter = vp->filter;
    *data = vp->filterContext;
    return M4NO_ERROR;
}

// ---- The audio presenter: a loudspeaker that plays what it is given at the wall clock's pace ----
// Its clock is the time of the sound played since its start: it stands still until play is
// asked for (playStoredData), while paused, and when what was stored has all been played, as a
// platform audio track's position does; the sound itself goes nowhere.

struct AudioPresenter {
    M4OSA_UInt32 frequency = 8000, channels = 1;
    double stored = 0.0; // ms of sound given since the start
    double played = 0.0; // ms played up to `since`
    double since = 0.0;
    bool running = false, paused = false;
    // Brings played up to now and must run before stored or running changes. With 100 ms stored,
    // 90 played and 30 passed, it gives 100, not 120, and since moves on, so the 20 ms of silence
    // are not counted as played when more sound arrives.
    double Clock()
    {
        if (running) {
            const double now = NowMs();
            played = std::min(stored, played + (now - since));
            since = now;
        }
        return played;
    }
};

// One global presenter: the Ap functions ignore their context argument, and those with state to
// read or change use this object.
AudioPresenter gAudio;

M4OSA_ERR ApOpen(M4OSA_Context, M4OSA_UInt32, M4OSA_UInt32) { return M4NO_ERROR; }
M4OSA_ERR ApNone(M4OSA_Context) { return M4NO_ERROR; }
M4OSA_ERR ApStart(M4OSA_Context)
{
    gAudio.stored = gAudio.played = 0.0;
    gAudio.running = gAudio.paused = false;
    return M4NO_ERROR;
}
M4OSA_ERR ApStop(M4OSA_Context)
{
    // Counts the time up to the stop first; otherwise the sound played since the last reading
    // would be lost from the clock.
    gAudio.Clock();
    gAudio.running = gAudio.paused = false;
    gAudio.stored = gAudio.played; // what was queued is dropped
    return M4NO_ERROR;
}
M4OSA_ERR ApTogglePause(M4OSA_Context)
{
    gAudio.Clock();
    if (gAudio.running) {
        gAudio.running = false;
        gAudio.paused = true;
    } else if (gAudio.paused) {
        gAudio.paused = false;
        gAudio.running = true;
        // Restarted at the moment of resuming, so the length of the pause is not counted as sound
        // played.
        gAudio.since = NowMs();
    }
    return M4NO_ERROR;
}
// Called while paused, this does not resume; that is left to ApTogglePause. The result is
// M4NO_ERROR while some stored sound is still to be played, and the warning otherwise.
M4OSA_ERR ApPlayStored(M4OSA_Context)
{
    if (!gAudio.running && !gAudio.paused) {
        gAudio.running = true;
        gAudio.since = NowMs();
    }
    return gAudio.Clock() < gAudio.stored ? M4NO_ERROR : M4OSA_ERR(0x41600001);
}
M4OSA_ERR ApOver(M4OSA_Context, M4OSA_Bool* over)
{
    *over = gAudio.Clock() >= gAudio.stored ? 1 : 0;
    return M4NO_ERROR;
}
M4OSA_ERR ApStore(M4OSA_Context, const M4OSA_UInt8*, M4OSA_UInt32 size)
{
    // The clock is read before stored grows, or time spent waiting past the old end would be
    // counted as played.
    gAudio.Clock();
    // Samples are counted as 16-bit: 320 bytes at 8000 Hz with one channel are 320 * 1000 / (2 * 1
    // * 8000) = 20 ms.
    gAudio.stored += size * 1000.0 / (2.0 * gAudio.channels * gAudio.frequency);
    return M4NO_ERROR;
}
M4OSA_ERR ApWord(M4OSA_Context, M4OSA_UInt32) { return M4NO_ERROR; }
M4OSA_ERR ApFrequency(M4OSA_Context, M4OSA_UInt32 hz)
{
    // Zero falls back to the default here and in ApChannels, because ApStore divides by both
    // values.
    gAudio.frequency = hz != 0 ? hz : 8000;
    return M4NO_ERROR;
}
M4OSA_ERR ApChannels(M4OSA_Context, M4OSA_UInt32 n)
{
    gAudio.channels = n != 0 ? n : 1;
    return M4NO_ERROR;
}

// ---- The engine's clocks ----

double SystemClock(M4OSA_Context) { return NowMs(); }
double AudioClock(M4OSA_Context) { return gAudio.Clock(); }
// Sleeps on the calling thread, so while the engine waits here, no event, --until or time-out is
// checked.
M4OSA_Void Wait(M4OSA_Context, M4OSA_UInt32 ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---- Requests and their outcomes ----

struct Outcome {
    bool done = false;
    M4OSA_ERR result = M4NO_ERROR;
};

M4OSA_ERR Completed(M4OSA_Context context, M4OSA_ERR result)
{
    auto* o = static_cast<Outcome*>(context);
    o->done = true;
    o->result = result;
    return M4NO_ERROR;
}

// The record holds the address of o, so o has to stay alive until the engine has called back.
// Clearing it first lets an Outcome be used again. A null return means that no record could be
// made.
M4CB_CallBackContext* Record(Outcome& o)
{
    o = Outcome{};
    M4CB_CallBackContext* cb = nullptr;
    return M4CB_initCallback(&cb, &o, Completed) == M4NO_ERROR ? cb : nullptr;
}

// ---- The command line ----

struct Timed {
    // Play time in ms at which the entry is due. A seek uses to, a picture or save uses file, and
    // the seek flag tells them apart in the common event list.
    double at = 0.0;
    double to = 0.0;
    std::string file;
    bool seek = false;
};

struct Options {
    std::string source;
    bool pv = false;
    std::string download;
    // -1 stands for not given. Number refuses negative input, so it cannot be typed, and 0 stays a
    // real value; until works the same way.
    double buffering = -1.0;
    std::string yuv;
    std::vector<Timed> pictures; // direct decoding before play
    std::vector<Timed> events;   // seeks and saves during play, by their play time
    double until = -1.0;
    double timeout = 60.0;
};

// The whole text must be a number of 0 or more: "1.5" passes, "12ms", "-3" and an empty text do
// not, nor does "nan", which fails the comparison. *value is written even on failure.
bool Number(const std::string& text, double* value)
{
    char* end = nullptr;
    *value = strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0' && *value >= 0.0;
}

// "T:REST" into its number and its rest.
bool Pair(const std::string& text, double* at, std::string* rest)
{
    // Splits at the first colon, so a file name may hold more: "1500:a:b.ppm" gives 1500 and
    // "a:b.ppm". An empty rest is refused.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon + 1 >= text.size())
        return false;
    *rest = text.substr(colon + 1);
    return Number(text.substr(0, colon), at);
}

bool Parse(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Takes the next argument whatever it looks like, even one starting with a dash, and moves
        // i past it; fails at the end of the line.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc)
                return false;
            *v = argv[++i];
            return true;
        };
        std::string v, rest;
        Timed t;
        if (a == "--reader") {
            if (!value(&v) || (v != "3gphttp" && v != "pvhttp"))
                return false;
            o->pv = v == "pvhttp";
        } else if (a == "--download") {
            if (!value(&o->download))
                return false;
        } else if (a == "--buffering") {
            if (!value(&v) || !Number(v, &o->buffering))
                return false;
        } else if (a == "--yuv") {
            if (!value(&o->yuv))
                return false;
        } else if (a == "--picture-at") {
            if (!value(&v) || !Pair(v, &t.at, &t.file))
                return false;
            o->pictures.push_back(t);
        } else if (a == "--seek") {
            if (!value(&v) || !Pair(v, &t.at, &rest) || !Number(rest, &t.to))
                return false;
            t.seek = true;
            o->events.push_back(t);
        } else if (a == "--save") {
            if (!value(&v) || !Pair(v, &t.at, &t.file))
                return false;
            o->events.push_back(t);
        } else if (a == "--until") {
            if (!value(&v) || !Number(v, &o->until))
                return false;
        } else if (a == "--timeout") {
            if (!value(&v) || !Number(v, &o->timeout) || o->timeout <= 0.0)
                return false;
        } else if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            exit(0);
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            if (!o->source.empty())
                return false;
            o->source = a;
        }
    }
    // Run walks the events with one index and so needs them in order of time. The stable sort
    // keeps events of equal time in the order of the command line.
    std::stable_sort(o->events.begin(), o->events.end(),
        [](const Timed& x, const Timed& y) { return x.at < y.at; });
    return !o->source.empty();
}

// ---- Playing ----

class Player {
public:
    // Keeps a reference, so the Options must outlive the Player; main declares them first.
    explicit Player(const Options& o) : o_(o) { }
    // Run returns early on many paths and leaves the release to this. The engine goes first,
    // because it was given pointers to the presenters, their tables and the names held in this
    // object, and the download file is removed last.
    ~Player()
    {
        if (engine_ != nullptr)
            (void)M4VPS_cleanUp(engine_);
        if (vp_.yuv != nullptr)
            fclose(vp_.yuv);
        if (removeDownload_)
            unlink(download_.c_str());
    }

    int Run()
    {
        const bool http = o_.source.compare(0, 7, "http://") == 0;
        if (!o_.yuv.empty() && (vp_.yuv = fopen(o_.yuv.c_str(), "wb")) == nullptr) {
            perror(o_.yuv.c_str());
            return 1;
        }
        M4OSA_ERR err
            = M4VPS_init(&engine_, const_cast<M4OSA_FileReaderOps*>(&M4OSA_kFileReaderOps),
                const_cast<M4OSA_FileWriterOps*>(&M4OSA_kFileWriterOps),
                const_cast<M4STACK_NetFunctions*>(&streaming_test::posix_net()));
        if (err != M4NO_ERROR)
            return Fail("the engine was not made", err);
        vp_.player = engine_;
        vp_.filter = CopyPlanes;
        vp_.filterContext = &vp_;
        // The tables are filled by position, so the order has to follow the members of
        // M4VP_Interface and M4AP_Interface. They are members of the Player so that they last as
        // long as the engine uses them.
        vpTable_ = {VpBeginDraw, VpEndDraw, VpSetFilter, VpGetFilter};
        apTable_ = {ApOpen, ApNone, ApStart, ApStop, ApTogglePause, ApPlayStored, ApOver, ApStore,
            ApWord, ApFrequency, ApChannels};
        err = M4VPS_initClocks(engine_, SystemClock, AudioClock, Wait);
        if (err == M4NO_ERROR)
            err = M4VPS_setVideoPresenter(engine_, &vp_, &vpTable_);
        if (err == M4NO_ERROR)
            err = M4VPS_setAudioPresenter(engine_, &gAudio, &apTable_);
        if (err != M4NO_ERROR)
            return Fail("the engine's clocks and presenters were refused", err);

        // The source: a file, or a download into a local file.
        M4VPS_MediaType type = M4VPS_kMedia3GP;
        M4OSA_Void* source = const_cast<char*>(o_.source.c_str());
        if (http) {
            download_ = o_.download;
            if (download_.empty()) {
                const char* tmp = getenv("TMPDIR");
                // The process id keeps two runs apart: process 4321 without TMPDIR gets
                // /tmp/vt_play-4321.3gp. A TMPDIR that is set but empty counts as unset.
                download_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vt_play-"
                    + std::to_string(getpid()) + ".3gp";
                removeDownload_ = true;
            }
            err = M4VPS_setOption(engine_, 0x81700000, const_cast<char*>(download_.c_str()));
            if (err == M4NO_ERROR && o_.buffering >= 0.0) {
                double minimum = o_.buffering;
                err = M4VPS_setOption(engine_, 0xC170001A, &minimum);
            }
            if (err != M4NO_ERROR)
                return Fail("the download options were refused", err);
            if (o_.pv) {
                request_.url = reinterpret_cast<const M4OSA_Char*>(o_.source.c_str());
                request_.user = reinterpret_cast<const M4OSA_Char*>("");
                request_.applicationSpecific = reinterpret_cast<const M4OSA_Char*>("");
                source = &request_;
                type = 7;
            } else {
                type = M4VPS_kMedia3GPDownload;
            }
        }
        Outcome opened;
        err = M4VPS_open(engine_, source, type, Record(opened));
        // An accepted request answers M4WAR_VPS_PENDING and reports its end through the callback
        // record, so even M4NO_ERROR counts as a refusal here, and the same holds for play, jump,
        // pause and stop below.
        if (err != M4WAR_VPS_PENDING)
            return Fail("the open was refused", err);
        err = RunUntil([&] { return opened.done; });
        if (err == M4NO_ERROR && opened.result != M4NO_ERROR && opened.result != 0x41700013)
            err = opened.result;
        if (err != M4NO_ERROR)
            return Fail("not opened", err);
        Describe(type);

        // Direct decoding before play.
        for (const Timed& t : o_.pictures) {
            vp_.capture = true;
            vp_.captured = false;
            err = M4VPS_decodeFrame(engine_, t.at);
            vp_.capture = false;
            if (err != M4NO_ERROR)
                return Fail(("no picture at " + Ms(t.at)).c_str(), err);
            // The call can succeed without a draw reaching VpEndDraw; without this test an old or
            // empty picture would be saved.
            if (!vp_.captured) {
                fprintf(stderr, "vt_play: nothing was drawn at %.1f ms\n", t.at);
                return 1;
            }
            (void)M4VPS_getVideoTimestamp(engine_, &vp_.kept.time);
            if (!Save(vp_.kept, t.file, "picture at " + Ms(t.at)))
                return 1;
        }

        // Play: from the start, by a jump to 0 when direct decoding moved the video stream.
        Outcome started;
        err = o_.pictures.empty() ? M4VPS_play(engine_, Record(started))
                                  : M4VPS_jump(engine_, Record(started), 0.0);
        if (err != M4WAR_VPS_PENDING)
            return Fail("play was refused", err);
        err = RunUntil([&] { return started.done; });
        if (err == M4NO_ERROR && started.result != M4NO_ERROR)
            err = started.result;
        if (err != M4NO_ERROR)
            return Fail("play did not start", err);
        if (http)
            printf("play started: %u of %u bytes downloaded\n", unsigned(Word(0x4170002D)),
                unsigned(Word(0x8170000E)));
        fflush(stdout);

        size_t next = 0;
        // Once the stop is asked for, the loop just steps the engine until the callback arrives;
        // events still due are left.
        bool stopping = false;
        Outcome stopped;
        for (;;) {
            err = Step();
            if (err == M4WAR_NO_MORE_AU) {
                printf("end: the end of the media, %d pictures shown\n", vp_.shown);
                break;
            }
            if (err != M4NO_ERROR)
                return Fail("play failed", err);
            if (stopping) {
                if (stopped.done) {
                    printf(
                        "end: stopped at %s, %d pictures shown\n", Ms(o_.until).c_str(), vp_.shown);
                    break;
                }
                continue;
            }
            M4OSA_UInt32 state = 0;
            (void)M4VPS_getState(engine_, &state);
            // The play time is compared just in the playing state, so no event and no --until
            // fires in another state.
            if (state != M4VPS_kStatePlaying)
                continue;
            double now = 0.0;
            (void)M4VPS_getCurrentTime(engine_, &now);
            if (next < o_.events.size() && now >= o_.events[next].at) {
                // The index moves on before the event runs, so a seek back to before its own time
                // is not repeated. After a seek from 5000 to 1000, an event at 6000 waits until
                // play reaches 6000.
                const Timed& e = o_.events[next++];
                err = e.seek ? Seek(now, e.to) : SaveNow(e.file);
                if (err != M4NO_ERROR)
                    return Fail(e.seek ? "the seek failed" : "the picture was not saved", err);
                // The play time read above is old after a seek or a save, so it is read anew,
                // after another step, before the next event or --until is tested. An event due at
                // the --until time runs before the stop.
                continue;
            }
            if (o_.until >= 0.0 && now >= o_.until) {
                err = M4VPS_stop(engine_, Record(stopped));
                if (err != M4WAR_VPS_PENDING)
                    return Fail("stop was refused", err);
                stopping = true;
            }
        }
        if (next < o_.events.size())
            printf("end: %zu seeks or saves not reached\n", o_.events.size() - next);
        if (http)
            printf("download: %u of %u bytes\n", unsigned(Word(0x4170002D)),
                unsigned(Word(0x8170000E)));
        if (vp_.failed || (vp_.yuv != nullptr && fclose(vp_.yuv) != 0)) {
            vp_.yuv = nullptr;
            fprintf(stderr, "vt_play: %s not written\n", o_.yuv.c_str());
            return 1;
        }
        // The file is closed by the condition above, so the pointer is cleared to keep the
        // destructor from closing it again.
        vp_.yuv = nullptr;
        (void)M4VPS_close(engine_);
        return 0;
    }

private:
    static std::string Ms(double t)
    {
        char text[32];
        snprintf(text, sizeof text, "%.1f ms", t);
        return text;
    }

    int Fail(const char* what, M4OSA_ERR err)
    {
        fprintf(stderr, "vt_play: %s: %s (0x%08X)\n", o_.source.c_str(), what, unsigned(err));
        return 1;
    }

    M4OSA_UInt32 Word(M4OSA_OptionID id)
    {
        M4OSA_UInt32 v = 0;
        (void)M4VPS_getOption(engine_, id, &v);
        return v;
    }

    // One step of the engine; the time-out counts as a failure. A completed stop and the
    // queued warnings are no failures.
    M4OSA_ERR Step()
    {
        // Checked before each step and not during one, so a step that blocks can run past the
        // limit. The error makes the waiting loops end.
        if (NowMs() > o_.timeout * 1000.0) {
            fprintf(stderr, "vt_play: %.0f s passed\n", o_.timeout);
            return M4ERR_STATE;
        }
        const M4OSA_ERR err = M4VPS_runLoop(engine_);
        if (err == M4WAR_VPS_STOPPED || err == M4WAR_VPS_PENDING)
            return M4NO_ERROR;
        if (err == M4WAR_VPS_BUFFERING_TIMEOUT) {
            fprintf(stderr, "vt_play: the source did not fill the buffer in time\n");
            return err;
        }
        // The end of the media is passed on as its own code, which lets the play loop in Run end
        // normally. Other warnings that get this far are dropped, and errors come through.
        return err == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(err) ? err : M4NO_ERROR;
    }

    // done is tested before the first step, so nothing is run when the callback has already been
    // called within the request. The end of the media also leaves the loop, since it is not
    // M4NO_ERROR.
    template <typename Done> M4OSA_ERR RunUntil(Done done)
    {
        while (!done()) {
            const M4OSA_ERR err = Step();
            if (err != M4NO_ERROR)
                return err;
        }
        return M4NO_ERROR;
    }

    void Describe(M4VPS_MediaType type)
    {
        double duration = 0.0;
        M4OSA_Bool audio = 0, video = 0;
        M4OSA_UInt32 streams = 0;
        (void)M4VPS_getMovieDuration(engine_, &duration);
        (void)M4VPS_hasAudio(engine_, &audio);
        (void)M4VPS_hasVideo(engine_, &video);
        (void)M4VPS_getStreamsTypes(engine_, &streams);
        printf("opened: media type %d, duration %.0f ms, video %s, audio %s, streams types "
               "0x%X\n",
            int(type), duration, video ? "yes" : "no", audio ? "yes" : "no", unsigned(streams));
    }

    bool Save(const Picture& p, const std::string& file, const std::string& what)
    {
        if (!WritePicture(p, file))
            return false;
        printf("saved %s: %s, the picture of %.1f ms, %u x %u\n", file.c_str(), what.c_str(),
            p.time, unsigned(p.width), unsigned(p.height));
        return true;
    }

    // A jump, carried out until play goes on.
    M4OSA_ERR Seek(double now, double to)
    {
        printf("seek: at play time %.1f ms to %.1f ms\n", now, to);
        Outcome jumped;
        M4OSA_ERR err = M4VPS_jump(engine_, Record(jumped), to);
        if (err != M4WAR_VPS_PENDING)
            return err;
        err = RunUntil([&] { return jumped.done; });
        if (err != M4NO_ERROR)
            return err;
        double resumed = 0.0;
        (void)M4VPS_getCurrentTime(engine_, &resumed);
        printf("seek: done, play goes on from %.1f ms\n", resumed);
        return jumped.result;
    }

    // Pause, the picture shown drawn again into the file, resume.
    M4OSA_ERR SaveNow(const std::string& file)
    {
        Outcome paused;
        M4OSA_ERR err = M4VPS_pause(engine_, Record(paused));
        if (err != M4WAR_VPS_PENDING)
            return err;
        err = RunUntil([&] { return paused.done; });
        if (err == M4NO_ERROR)
            err = paused.result;
        if (err != M4NO_ERROR)
            return err;
        double now = 0.0;
        (void)M4VPS_getCurrentTime(engine_, &now);
        vp_.capture = true;
        vp_.captured = false;
        err = M4VPS_decodeLastDecodedFrame(engine_);
        vp_.capture = false;
        if (err != M4NO_ERROR)
            return err;
        if (!vp_.captured)
            return M4WAR_VPS_NOT_POSSIBLE;
        (void)M4VPS_getVideoTimestamp(engine_, &vp_.kept.time);
        if (!Save(vp_.kept, file, "paused at play time " + Ms(now)))
            return M4ERR_PARAMETER;
        Outcome resumed;
        // The same call resumes a paused player. A failure between the two calls returns with the
        // player still paused, which is enough because Run then ends.
        err = M4VPS_pause(engine_, Record(resumed));
        if (err != M4WAR_VPS_PENDING)
            return err;
        err = RunUntil([&] { return resumed.done; });
        return err != M4NO_ERROR ? err : resumed.result;
    }

    const Options& o_;
    M4OSA_Context engine_ = nullptr;
    VideoPresenter vp_;
    M4VP_Interface vpTable_{};
    M4AP_Interface apTable_{};
    M4PVHTTP_RequestInformation request_{};
    // Not changed once its c_str() has been handed to the engine.
    std::string download_;
    bool removeDownload_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, &o)) {
        fputs(kUsage, stderr);
        return 2;
    }
    // Each line is passed on as soon as it is complete, even into a pipe or file. It has to come
    // before the first output to stdout.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Player player(o);
    return player.Run();
}
