// The player's demo host: the media framework's side in one process. In a private root with its
// own /system/etc (the configuration files shipped in etc/), it plays a media file through the
// media player front to a file audio sink and a counting surface, then records a clip from the
// simulated camera and microphone through the media recorder front.
//   player_demo_host ETC_DIR MEDIA_FILE PCM_OUT CLIP_OUT [SECONDS]
// The OpenMAX IL registry comes from OMX_BELLAGIO_REGISTRY; the private root is made under
// ZJX_BUILD_DIR.
#include "private_system.h"
#include "tarsel_player.h"
#include "tarsel_recorder.h"

#include <camera/Camera.h>
#include <media/MediaPlayerInterface.h>
#include <surface/ISurface.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

using namespace android;

namespace {

struct Notes {
    std::mutex m;
    std::set<int> seen;
    bool has(int msg)
    {
        std::lock_guard<std::mutex> lock(m);
        return seen.count(msg) != 0;
    }
    static void notify(void* cookie, int msg, int, int)
    {
        auto* self = static_cast<Notes*>(cookie);
        std::lock_guard<std::mutex> lock(self->m);
        self->seen.insert(msg);
    }
};

class CountingSurface : public ISurface {
public:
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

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
    const int set = player->setDataSource(fd, 0, lseek(fd, 0, SEEK_END));
    close(fd);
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
    const bool ended = player->start() == 0
        && wait_for(
            [&] { return notes.has(MEDIA_PLAYBACK_COMPLETE) || notes.has(MEDIA_ERROR); }, 30)
        && !notes.has(MEDIA_ERROR);
    const double took
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    (void)player->stop();
    (void)player->reset();
    const size_t bytes = read_file(pcm).size();
    const uint32_t rate = sink->sampleRate();
    const int channels = sink->channelCount();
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

class NoSurface : public ISurface {
public:
    int registerBuffers(const BufferHeap&) override { return 0; }
    void postBuffer(ssize_t) override { }
    void unregisterBuffers() override { }
    sp<Overlay> createOverlay(uint32_t, uint32_t, int32_t, int32_t) override { return nullptr; }
};

bool record(const std::string& clip, int seconds)
{
    sp<Camera> camera = Camera::connect(0);
    const int fd = open(clip.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (camera == nullptr || fd < 0) {
        fprintf(stderr, "recorder: no camera or no output file\n");
        return false;
    }
    bool ok = true;
    auto step = [&](const char* what, int result) {
        if (result != 0 && ok) {
            fprintf(stderr, "recorder: %s answered %d\n", what, result);
        }
        ok = ok && result == 0;
    };
    const int fps = 15;
    {
        TarselRecorder r;
        step("init", r.init());
        step("setCamera", r.setCamera(camera->remote()));
        step("setVideoSource", r.setVideoSource(1));
        step("setPreviewSurface", r.setPreviewSurface(new NoSurface()));
        step("setAudioSource", r.setAudioSource(1));
        step("setOutputFormat", r.setOutputFormat(2)); // MPEG-4 file
        step("setAudioEncoder", r.setAudioEncoder(3)); // AAC
        step("setVideoEncoder", r.setVideoEncoder(3)); // MPEG-4 simple profile
        step("setVideoSize", r.setVideoSize(176, 144));
        step("setVideoFrameRate", r.setVideoFrameRate(fps));
        step("setOutputFile", r.setOutputFile(fd, 0, 0));
        step("prepare", ok ? r.prepare() : 0);
        step("start", ok ? r.start() : 0);
        const int before = camera->framesDelivered();
        const auto started = std::chrono::steady_clock::now();
        if (ok
            && !wait_for([&] { return camera->framesDelivered() >= before + fps * seconds; },
                seconds + 20)) {
            fprintf(stderr, "recorder: the camera stalled\n");
            ok = false;
        }
        step("stop", r.stop());
        const double took
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        step("reset", r.reset());
        printf("recorded: %.2f s from camera 0 (%d pictures) and the microphone into %s\n", took,
            camera->framesDelivered() - before, clip.c_str());
    }
    close(fd);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s ETC_DIR MEDIA_FILE PCM_OUT CLIP_OUT [SECONDS]\n", argv[0]);
        return 2;
    }
    // Before any thread: the private root is entered by this one thread alone.
    const std::string entered = enter_private_system();
    if (!entered.empty()) {
        fprintf(stderr, "private root: %s\n", entered.c_str());
        return 1;
    }
    if (!install_configuration(argv[1])) {
        return 1;
    }
    const int seconds = argc > 5 ? atoi(argv[5]) : 2;
    const bool played = play(argv[2], argv[3]);
    const bool recorded = record(argv[4], seconds > 0 ? seconds : 2);
    return played && recorded ? 0 : 1;
}
