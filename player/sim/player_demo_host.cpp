// The player's demo host: the media framework's side in one process. In a private root with its
// own /system/etc (the configuration files shipped in etc/), it plays a media file through the
// media player front to a file audio sink and a counting surface, then records a clip from the
// simulated camera and microphone through the media recorder front, in the output format and
// with the encoders and their settings given on the command line (usage() lists them).
// The OpenMAX IL registry comes from OMX_BELLAGIO_REGISTRY; the private root is made under
// ZJX_BUILD_DIR.
#include "private_system.h"
#include "tarsel_player.h"
#include "tarsel_recorder.h"

#include <camera/Camera.h>
#include <media/AudioRecord.h>
#include <media/MediaPlayerInterface.h>
#include <surface/ISurface.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace android;

namespace {

// Runs one playback and one recording from start to finish and turns the two results into the exit
// status. main() parses the options, fills in the encoders left open, enters the private root,
// copies the configuration into it and only then touches the engine, since the files must be in
// place before a player or recorder is made. play() drives the player by polling the notifications
// its callback collects, while record() drives the recorder and polls the camera's picture count
// or the microphone's clock instead. Both report a failure on stderr and return false.
struct Notes {
    std::mutex m;
    // Message numbers only, without their arguments. Once seen, a message stays seen, so a poll
    // that comes late still finds it; repeats collapse into one entry.
    std::set<int> seen;
    bool has(int msg)
    {
        std::lock_guard<std::mutex> lock(m);
        return seen.count(msg) != 0;
    }
    // Static so that it fits the callback signature; the cookie carries the Notes object. It takes
    // the same lock as has(), because the notification may arrive on a different thread from the
    // one polling.
    static void notify(void* cookie, int msg, int, int)
    {
        auto* self = static_cast<Notes*>(cookie);
        std::lock_guard<std::mutex> lock(self->m);
        self->seen.insert(msg);
    }
};

class CountingSurface : public ISurface {
public:
    // Keeps the picture size for the summary line and ignores the pixels. The fields are atomic,
    // so play() reads them without a lock.
    int registerBuffers(const BufferHeap& buffers) override
    {
        width = buffers.w;
        height = buffers.h;
        return 0;
    }
    void postBuffer(ssize_t) override { ++posted; }
    void unregisterBuffers() override { }
    sp<Overlay> createOverlay(uint32_t, uint32_t, int32_t, int32_t) override { return nullptr; }
    std::atomic<int> posted{0};
    std::atomic<uint32_t> width{0};
    std::atomic<uint32_t> height{0};
};

// Waits until done() holds, polling, at most `seconds`.
bool wait_for(const std::function<bool()>& done, int seconds)
{
    // A steady clock keeps the deadline unaffected by changes of the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the deadline, so one that became true during the last sleep
    // still counts as success.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
// install_configuration() relies on this to notice a missing file.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Needs the private root to be entered already, as it writes under /system/etc. The whole list is
// required whichever formats are asked for, and the first file that is missing, empty or not
// writable ends the copying.
bool install_configuration(const std::string& etc)
{
    for (const char* name :
        {"tarsel_omxcore.cfg", "tarselgraph_component.cfg", "tarselgraph_connect_pcmonly.cfg",
            "tarselgraph_connect_audioonly.cfg", "tarselgraph_connect_videoonly.cfg",
            "tarselgraph_connect_audiovideo.cfg", "tarselgraph_connect_pcmvideo.cfg",
            "tarselgraph_connect_recorder.cfg", "tarselgraph_connect_recorder_audioonly.cfg",
            "tarselgraph_connect_recorder_videoonly.cfg"}) {
        const std::string content = read_file(etc + "/" + name);
        if (content.empty() || !write_private_file(std::string("/system/etc/") + name, content)) {
            fprintf(stderr, "cannot install %s from %s\n", name, etc.c_str());
            return false;
        }
    }
    return true;
}

bool play(const std::string& media, const std::string& pcm)
{
    // Declared before the player, so it is destroyed after it: the player holds a bare pointer to
    // it as the callback's cookie.
    Notes notes;
    sp<CountingSurface> surface = new CountingSurface();
    sp<TarselPlayer> player = new TarselPlayer();
    if (player->initCheck() != 0) {
        fprintf(stderr, "player: initCheck failed\n");
        return false;
    }
    player->setNotifyCallback(&notes, &Notes::notify);
    sp<FileAudioSink> sink = new FileAudioSink(pcm);
    player->setAudioSink(sink);
    const int fd = open(media.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "player: cannot open %s\n", media.c_str());
        return false;
    }
    // The range passed is offset 0 and the whole length, which lseek returns while leaving the
    // file position at the end. The descriptor is closed right after the call whatever the answer,
    // so it is of no use to the engine from then on.
    const int set = player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END));
    close(fd);
    // The chain stops at the first failure, so prepareAsync() is reached only with a source and a
    // surface set. An error message also ends the wait, which saves the full 20 seconds, and the
    // last test then tells an error from a prepared file.
    if (set != 0 || player->setVideoSurface(surface) != 0 || player->prepareAsync() != 0
        || !wait_for([&] { return notes.has(MEDIA_PREPARED) || notes.has(MEDIA_ERROR); }, 20)
        || notes.has(MEDIA_ERROR)) {
        fprintf(stderr, "player: the file did not prepare\n");
        (void)player->reset();
        return false;
    }
    int duration = 0;
    (void)player->getDuration(&duration);
    const auto started = std::chrono::steady_clock::now();
    // If start() fails there is no wait. A timeout, an error message and a failed start all leave
    // this false.
    const bool ended = player->start() == 0
        && wait_for(
            [&] { return notes.has(MEDIA_PLAYBACK_COMPLETE) || notes.has(MEDIA_ERROR); }, 30)
        && !notes.has(MEDIA_ERROR);
    const double took
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    (void)player->stop();
    (void)player->reset();
    // The sink's file is measured after stop and reset, when playback is over.
    const size_t bytes = read_file(pcm).size();
    const uint32_t rate = sink->sampleRate();
    const int channels = sink->channelCount();
    // Seconds of sound are bytes / (2 x rate x channels), two bytes to a sample: 176400 bytes at
    // 44100 Hz x 2 is 1.00 s. A file without sound may leave the rate or channel count at 0, and
    // the guard then prints 0.00 instead of dividing by zero.
    printf("played: duration %d ms (the file sink takes PCM as fast as it comes: %.2f s);"
           " audio sink %zu bytes of 16-bit PCM at %u Hz x %d (%.2f s); surface %d RGB565"
           " pictures of %ux%u\n",
        duration, took, bytes, rate, channels,
        rate != 0 && channels > 0 ? static_cast<double>(bytes) / (2.0 * rate * channels) : 0.0,
        surface->posted.load(), surface->width.load(), surface->height.load());
    if (!ended) {
        fprintf(stderr, "player: playback did not complete\n");
    }
    return ended;
}

// Preview target for the recorder. It discards what it is given, because record() counts pictures
// at the camera.
class NoSurface : public ISurface {
public:
    int registerBuffers(const BufferHeap&) override { return 0; }
    void postBuffer(ssize_t) override { }
    void unregisterBuffers() override { }
    sp<Overlay> createOverlay(uint32_t, uint32_t, int32_t, int32_t) override { return nullptr; }
};

// The recording's settings, as the framework's values (-1: not given, the engine's own).
struct Recording {
    int outputFormat = 2;  // MPEG-4
    int audioEncoder = -2; // -2: chosen by the output format; -1: no audio source
    int videoEncoder = -2; // -2: chosen by the output format; -1: no video source
    int sampleRate = -1;
    int channels = -1;
    int audioBitRate = -1;
    int videoBitRate = -1;
    // These three have real defaults rather than a "not given" value, and are passed to the
    // recorder whenever there is video.
    int width = 176;
    int height = 144;
    int frameRate = 15;
};

// One word of the command line and the framework number it stands for.
struct Name {
    const char* name;
    int value;
};
// isAudioOnly() and chooseEncoders() compare these numbers directly, and usage() repeats the
// words, so a change here has to be carried to all three.
const Name kFormats[] = {{"default", 0}, {"3gpp", 1}, {"mpeg4", 2}, {"amr_nb", 3}, {"amr_wb", 4},
    {"aac_adif", 5}, {"aac_adts", 6}};
// "none" maps to -1, which record() and parameterText() read as no such track because they test
// for >= 0.
const Name kAudioEncoders[] = {{"none", -1}, {"default", 0}, {"amr_nb", 1}, {"amr_wb", 2},
    {"aac", 3}, {"aac_plus", 4}, {"eaac_plus", 5}};
const Name kVideoEncoders[]
    = {{"none", -1}, {"default", 0}, {"h263", 1}, {"h264", 2}, {"mpeg4_sp", 3}};

// The table's size is deduced from the array, so a new entry needs no count. On no match the value
// is left as it was.
template <size_t N> bool lookup(const Name (&names)[N], const char* text, int* value)
{
    for (const Name& n : names) {
        // Accepts the word or its number written plainly: for kFormats both "amr_nb" and "3" give
        // 3, while "03" matches nothing because the digits are compared as text.
        if (strcmp(n.name, text) == 0 || (text[0] != '\0' && std::to_string(n.value) == text)) {
            *value = n.value;
            return true;
        }
    }
    return false;
}

// Accepts a whole decimal number within low..high, both ends included, and leaves the value
// untouched otherwise.
bool number(const char* text, int low, int high, int* value)
{
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    // No digits at all leaves end at the start of the text, and trailing characters as in "15fps"
    // leave it short of the terminator. A number too large for long is clamped by strtol and then
    // fails the range test. What passes fits an int, since both bounds are ints.
    if (end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// 3 to 6 are the two raw AMR formats and the two AAC ones, which get no video encoder by default.
bool isAudioOnly(int format) { return format >= 3 && format <= 6; }

// The encoders a format takes when none is named: the raw AMR files their band's, the AAC
// files AAC without video, the containers MPEG-4 video with AAC sound.
void chooseEncoders(Recording* r)
{
    // Only -2 is replaced, so an explicit "none" (-1) survives. With amr_wb (4) and nothing else
    // named, the result is audio encoder 2 and video encoder -1; with mpeg4 (2) both become 3.
    if (r->audioEncoder == -2) {
        r->audioEncoder = r->outputFormat == 3 ? 1 : r->outputFormat == 4 ? 2 : 3;
    }
    if (r->videoEncoder == -2) {
        r->videoEncoder = isAudioOnly(r->outputFormat) ? -1 : 3;
    }
}

// The parameter text of setParameters: the settings given, joined by ';'.
std::string parameterText(const Recording& r)
{
    // A setting for a track that is not recorded is dropped even if it was given. A sample rate of
    // 16000 and a video bit rate of 256000, with both tracks on, give
    // "audio-param-sampling-rate=16000;video-param-encoding-bitrate=256000".
    std::vector<std::string> pairs;
    if (r.audioEncoder >= 0 && r.sampleRate > 0) {
        pairs.push_back("audio-param-sampling-rate=" + std::to_string(r.sampleRate));
    }
    if (r.audioEncoder >= 0 && r.channels > 0) {
        pairs.push_back("audio-param-number-of-channels=" + std::to_string(r.channels));
    }
    if (r.audioEncoder >= 0 && r.audioBitRate > 0) {
        pairs.push_back("audio-param-encoding-bitrate=" + std::to_string(r.audioBitRate));
    }
    if (r.videoEncoder >= 0 && r.videoBitRate > 0) {
        pairs.push_back("video-param-encoding-bitrate=" + std::to_string(r.videoBitRate));
    }
    std::string text;
    for (const std::string& p : pairs) {
        // The separator goes in front of every pair but the first, so no stray ';' starts or ends
        // the text. With no pairs the text is empty and record() skips setParameters().
        text += (text.empty() ? "" : ";") + p;
    }
    return text;
}

bool record(const std::string& clip, int seconds, const Recording& settings)
{
    const bool video = settings.videoEncoder >= 0;
    const bool audio = settings.audioEncoder >= 0;
    sp<Camera> camera = video ? Camera::connect(0) : nullptr;
    // The clip is created or emptied before the recorder is set up, so a recording refused later
    // still leaves a file behind and any earlier content is gone.
    const int fd = open(clip.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Either half can fail alone, hence the separate test before closing the descriptor.
    if ((video && camera == nullptr) || fd < 0) {
        fprintf(stderr, "recorder: no camera or no output file\n");
        if (fd >= 0) {
            close(fd);
        }
        return false;
    }
    bool ok = true;
    // Success is sticky: after one failure ok stays false, and only that first failure is printed.
    auto step = [&](const char* what, int result) {
        if (result != 0 && ok) {
            fprintf(stderr, "recorder: %s answered %d\n", what, result);
        }
        ok = ok && result == 0;
    };
    const std::string parameters = parameterText(settings);
    {
        // The inner block destroys the recorder before the descriptor it writes to is closed
        // below.
        TarselRecorder r;
        step("init", r.init());
        if (video) {
            // Sources are set before the output format, the format before the encoders, and the
            // encoders before their size, rate and parameters. The recorder's interface expects
            // this order, so keep it when adding a step.
            step("setCamera", r.setCamera(camera->remote()));
            step("setVideoSource", r.setVideoSource(1));
            step("setPreviewSurface", r.setPreviewSurface(new NoSurface()));
        }
        if (audio) {
            step("setAudioSource", r.setAudioSource(1));
        }
        // From here a failed step keeps the later setup calls from being made: the 0 passed in
        // their place leaves ok unchanged and prints nothing.
        step("setOutputFormat", ok ? r.setOutputFormat(settings.outputFormat) : 0);
        if (audio) {
            step("setAudioEncoder", ok ? r.setAudioEncoder(settings.audioEncoder) : 0);
        }
        if (video) {
            step("setVideoEncoder", ok ? r.setVideoEncoder(settings.videoEncoder) : 0);
            step("setVideoSize", ok ? r.setVideoSize(settings.width, settings.height) : 0);
            step("setVideoFrameRate", ok ? r.setVideoFrameRate(settings.frameRate) : 0);
        }
        step("setOutputFile", ok ? r.setOutputFile(fd, 0, 0) : 0);
        if (!parameters.empty()) {
            step("setParameters", ok ? r.setParameters(String8(parameters.c_str())) : 0);
        }
        step("prepare", ok ? r.prepare() : 0);
        step("start", ok ? r.start() : 0);
        // The counts are taken as a baseline and only the difference is used, so the waiting and
        // the summary do not depend on the counters starting at zero.
        const int before = video ? camera->framesDelivered() : 0;
        const uint64_t heard = AudioRecord::soundReadUs();
        const auto started = std::chrono::steady_clock::now();
        // As long as the camera gives the pictures of the time asked for (the microphone its
        // sound, without video).
        const bool ran = !ok
            || wait_for(
                [&] {
                    // At 15 pictures per second for 2 seconds the wait ends 30 pictures after the
                    // baseline; without video, after 2000000 microseconds of sound. The cast
                    // matters for long recordings: 3600 seconds are 3600000000 microseconds, more
                    // than an int holds.
                    return video
                        ? camera->framesDelivered() >= before + settings.frameRate * seconds
                        : AudioRecord::soundReadUs()
                            >= heard + static_cast<uint64_t>(seconds) * 1000000u;
                },
                seconds + 20);
        // When setup failed the wait was skipped and counts as run, so this message appears only
        // for a real timeout, 20 seconds beyond the length asked for.
        if (!ran) {
            fprintf(stderr, "recorder: the %s stalled\n", video ? "camera" : "microphone");
            ok = false;
        }
        // A recording that failed or stalled is not stopped but goes straight to reset(), which is
        // called in either case.
        if (ok) {
            step("stop", r.stop());
        }
        // Includes the time stop() took, so it can exceed the length asked for.
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        step("reset", r.reset());
        printf("recorded: %.2f s, output format %d, audio encoder %d, video encoder %d", took,
            settings.outputFormat, settings.audioEncoder, settings.videoEncoder);
        if (video) {
            printf(", %dx%d at %d fps from camera 0 (%d pictures)", settings.width, settings.height,
                settings.frameRate, camera->framesDelivered() - before);
        }
        printf("%s%s%s into %s\n", parameters.empty() ? "" : ", parameters \"", parameters.c_str(),
            parameters.empty() ? "" : "\"", clip.c_str());
    }
    close(fd);
    return ok;
}

void usage(const char* program)
{
    // The program name is passed twice, once for each usage line. The acceptance tests look for
    // the option names in this text.
    fprintf(stderr,
        "usage: %s [OPTIONS] ETC_DIR MEDIA_FILE PCM_OUT CLIP_OUT [SECONDS]\n"
        "       %s --record-only [OPTIONS] ETC_DIR CLIP_OUT [SECONDS]\n"
        "  ETC_DIR     the engine's configuration files (out/etc)\n"
        "  MEDIA_FILE  a file to play; PCM_OUT: its sound written as 16-bit PCM\n"
        "  CLIP_OUT    the recording written\n"
        "  SECONDS     length of the recording in seconds (default 2)\n"
        "  --output-format F  default|3gpp|mpeg4|amr_nb|amr_wb|aac_adif|aac_adts, or the\n"
        "                     framework's number 0-6 (default mpeg4)\n"
        "  --audio-encoder E  none|default|amr_nb|amr_wb|aac|aac_plus|eaac_plus, or 0-5; none\n"
        "                     records no sound (default: amr_nb for amr_nb, amr_wb for amr_wb,\n"
        "                     aac otherwise)\n"
        "  --video-encoder E  none|default|h263|h264|mpeg4_sp, or 0-3; none records no picture\n"
        "                     (default: none for the audio formats, mpeg4_sp otherwise)\n"
        "  --sample-rate HZ   audio sampling rate in Hz, 7350-96000 (default: the engine's, 8000)\n"
        "  --channels N       audio channels, 1 or 2 (default: the engine's, 1)\n"
        "  --audio-bit-rate B audio bit rate in bits per second, 1-320000 (default: the\n"
        "                     engine's, 12200)\n"
        "  --video-bit-rate B video bit rate in bits per second (default: the engine's, 192000)\n"
        "  --size WxH         picture size in pixels (default 176x144)\n"
        "  --frame-rate FPS   pictures per second, 1-30 (default 15)\n"
        "Exit status: 0 played and recorded, 1 a step failed, 2 bad arguments.\n",
        program, program);
}

// Reads the options in front of the positional arguments; the index of the first of those, or
// -1 on a bad option.
int parseOptions(int argc, char** argv, Recording* r, bool* recordOnly)
{
    int i = 1;
    // Stops at the first argument without a leading "--", so an option placed after a positional
    // argument is not read as one. If an option is repeated, the last one holds.
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        const std::string name = argv[i];
        // The only option without a value, so it is handled before the next argument is required
        // and consumed.
        if (name == "--record-only") {
            *recordOnly = true;
            continue;
        }
        if (i + 1 >= argc) {
            return -1;
        }
        const char* value = argv[++i];
        // Stays false for an unknown option name, which therefore ends in the same message as a
        // bad value.
        bool good = false;
        if (name == "--output-format") {
            good = lookup(kFormats, value, &r->outputFormat);
        } else if (name == "--audio-encoder") {
            good = lookup(kAudioEncoders, value, &r->audioEncoder);
        } else if (name == "--video-encoder") {
            good = lookup(kVideoEncoders, value, &r->videoEncoder);
        } else if (name == "--sample-rate") {
            good = number(value, 1, 1000000, &r->sampleRate);
        } else if (name == "--channels") {
            good = number(value, 1, 8, &r->channels);
        } else if (name == "--audio-bit-rate") {
            good = number(value, 1, 100000000, &r->audioBitRate);
        } else if (name == "--video-bit-rate") {
            good = number(value, 1, 1000000000, &r->videoBitRate);
        } else if (name == "--frame-rate") {
            good = number(value, 1, 1000, &r->frameRate);
        } else if (name == "--size") {
            int w = 0;
            int h = 0;
            char tail = 0;
            // The extra %c catches trailing text: "176x144" converts two items and passes,
            // "176x144p" converts three and "176" one, and both are refused.
            good = sscanf(value, "%dx%d%c", &w, &h, &tail) == 2 && w > 0 && h > 0 && w <= 4096
                && h <= 4096;
            r->width = w;
            r->height = h;
        }
        if (!good) {
            fprintf(stderr, "bad argument: %s %s\n", name.c_str(), value);
            return -1;
        }
    }
    return i;
}

} // namespace

int main(int argc, char** argv)
{
    Recording settings;
    bool recordOnly = false;
    const int first = parseOptions(argc, argv, &settings, &recordOnly);
    // With a bad option the index is -1, so the count is forced to 0 rather than computed from it.
    const int positional = first < 0 ? 0 : argc - first;
    const int needed = recordOnly ? 2 : 4;
    // One argument beyond the needed ones is allowed, the optional SECONDS.
    if (first < 0 || positional < needed || positional > needed + 1) {
        usage(argv[0]);
        return 2;
    }
    // Has to follow the parsing, as the format may be named after an encoder, and precede the test
    // below, where an unresolved -2 would pass for "none". For example, amr_nb with audio encoder
    // "none" resolves to -1 and -1 and is refused.
    chooseEncoders(&settings);
    if (settings.audioEncoder < 0 && settings.videoEncoder < 0) {
        fprintf(stderr, "a recording needs sound or pictures: both encoders are none\n");
        usage(argv[0]);
        return 2;
    }
    char** args = argv + first;
    int seconds = 2;
    // SECONDS comes right after the needed arguments, at index 2 with --record-only and 4 without.
    if (positional > needed && (!number(args[needed], 1, 3600, &seconds))) {
        fprintf(stderr, "bad SECONDS: %s\n", args[needed]);
        usage(argv[0]);
        return 2;
    }
    // Before any thread: the private root is entered by this one thread alone.
    const std::string entered = enter_private_system();
    // The returned text is the error; an empty one means the root was entered.
    if (!entered.empty()) {
        fprintf(stderr, "private root: %s\n", entered.c_str());
        return 1;
    }
    if (!install_configuration(args[0])) {
        return 1;
    }
    // With --record-only playback counts as done and play() is not called.
    const bool played = recordOnly || play(args[1], args[2]);
    // The recording is made even if playback failed, so one run reports on both. The clip's path
    // is the second positional argument with --record-only and the fourth without.
    const bool recorded = record(args[recordOnly ? 1 : 3], seconds, settings);
    return played && recorded ? 0 : 1;
}
