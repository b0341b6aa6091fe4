// The work behind one media player object: the playback lifecycle, one graph manager for the
// data source, the audio and video renderers, and the notifications for the framework.
#ifndef PLAYER_ENGINE_TARSEL_PLAYER_ENGINE_H
#define PLAYER_ENGINE_TARSEL_PLAYER_ENGINE_H

#include "pe_state_machine.h"
#include "tarsel_audio_render.h"
#include "tarsel_graph_manager.h"
#include "tarsel_graph_types.h"
#include "tarsel_video_render.h"

#include "zjx/base/export.h"
#include "zjx/base/fd.h"

#include <media/MediaPlayerInterface.h>
#include <surface/ISurface.h>

#include <pthread.h>

#include <cstdint>

namespace android {

// Framework notification codes.
enum {
    // These numbers are shared with the Android media framework and its applications, so they must
    // keep their values. Errors and information have one code each; the detail travels in ext1 and
    // ext2.
    MEDIA_PREPARED = 1,
    MEDIA_PLAYBACK_COMPLETE = 2,
    MEDIA_BUFFERING_UPDATE = 3,
    MEDIA_SEEK_COMPLETE = 4,
    MEDIA_SET_VIDEO_SIZE = 5,
    MEDIA_ERROR = 100,
    MEDIA_INFO = 200,
};

// TarselPlayer implements this interface and the status one below, so a single object receives
// both kinds of notification.
class ZJX_EXPORT TarselPlayerEngineErrEvent {
public:
    virtual void HandleErrorEvent(int msg, int ext1, int ext2) = 0;
    virtual ~TarselPlayerEngineErrEvent() = default;
};

// Carries notifications out of the engine. The engine's own HandleStatusEvent has the same shape
// but runs the other way, receiving events from the graph.
class ZJX_EXPORT TarselPlayerEngineStatusEvent {
public:
    virtual void HandleStatusEvent(int msg, int ext1, int ext2) = 0;
    virtual ~TarselPlayerEngineStatusEvent() = default;
};

// Stands between the framework's calls and one graph manager. Requests come in through the public
// methods, graph and renderer events through the Handle methods, and notifications leave through
// the two listeners given to setEvent().
class TarselPlayerEngine : public ITarselGraphStatusEvent,
                           public ITarselGraphInfoEvent,
                           public ITarselGraphAudRenderEvent,
                           public ITarselGraphVidRenderEvent,
                           public ITarselGraphSurfaceInfo,
                           public ITarselGraphGetBuffer {
public:
    using GraphFactory = ITarselGraph* (*)();

    // factory makes the graph manager for each data source (the engine's own by default).
    explicit TarselPlayerEngine(GraphFactory factory = nullptr);
    ~TarselPlayerEngine() override;
    // The engine holds its graph manager, strings, state machine and renderers by raw pointer, so
    // a copy would share them with the first engine.
    TarselPlayerEngine(const TarselPlayerEngine&) = delete;
    TarselPlayerEngine& operator=(const TarselPlayerEngine&) = delete;

    [[nodiscard]] int setEvent(
        TarselPlayerEngineErrEvent* err, TarselPlayerEngineStatusEvent* status);
    [[nodiscard]] int setDataSource(int fd, int64_t offset, int64_t length);
    [[nodiscard]] int setDataSource(const char* url, const char* cookie);
    [[nodiscard]] int setAudioSink(const sp<MediaPlayerBase::AudioSink>& sink);
    [[nodiscard]] int setVideoSurface(const sp<ISurface>& surface);
    [[nodiscard]] int prepare();
    [[nodiscard]] int prepareAsync();
    [[nodiscard]] int start();
    [[nodiscard]] int pause();
    [[nodiscard]] int stop();
    [[nodiscard]] int seekTo(int ms);
    [[nodiscard]] int reset();
    [[nodiscard]] int suspend();
    [[nodiscard]] int resume();
    [[nodiscard]] int getPosition(int* ms);
    [[nodiscard]] int getDuration(int* ms);
    int isPlaying();
    [[nodiscard]] int setLooping(int loop);
    int isSeekable() const { return m_bSeekable; }
    int isPauseable() const { return 1; }
    [[nodiscard]] int setHarlenAudioEffect(int mode);
    // Reads through m_pStateMachine without a null check, so the machine must exist whenever this
    // is called.
    uint32_t getState() const { return m_pStateMachine->GetState(); }

    void HandleStatusEvent(int32_t event, int32_t data1, int32_t data2) override;
    void HandleInfoEvent(int32_t event, void* data, int32_t value) override;
    void HandleAudRenderEvent(int32_t event, void* data, int32_t size) override;
    void HandleVidRenderEvent(int32_t event, void* buffer, int32_t size) override;
    // The graph's video render draws on the surface the framework gave; the engine offers no
    // render buffers of its own.
    void* HandleGetSurfaceInfo() override { return m_pSurface.get(); }
    void* HandleGetBuffer(unsigned long) override { return nullptr; }

private:
    [[nodiscard]] int changeState(int32_t code);
    [[nodiscard]] int failWith(int result);
    void notifyListener_l(int msg, int ext1, int ext2);
    [[nodiscard]] int createGraphMngr();
    void deleteGraphMngr();
    void freeSource();
    [[nodiscard]] bool setVideoOutputColorType(uint32_t type);
    void deleteRenderers();
    void checkOggLoop();
    void prepareFinished();
    void waitPrepare();

    GraphFactory m_factory;
    // Both listeners are null until setEvent() supplies them.
    TarselPlayerEngineErrEvent* m_pErrEvent = nullptr;
    TarselPlayerEngineStatusEvent* m_pStatusEvent = nullptr;
    ITarselGraph* m_graphManagerRef = nullptr;
    char* m_pUrl = nullptr;
    char* m_pCookie = nullptr;
    // It has to stay open while the graph manager uses it: once closed, the same number may be
    // given to an unrelated file.
    zjx::unique_fd m_fd; // the engine's own duplicate of the source; the graph manager borrows it
    // The source as the graph manager takes it: 0 stands for "no descriptor".
    int sourceFd() const { return m_fd.get() < 0 ? 0 : m_fd.get(); }
    // Offset and length mark the part of the descriptor that holds the media, which may lie inside
    // a larger file.
    int64_t m_nOffset = 0;
    int64_t m_nLength = 0;
    PEStateMachine* m_pStateMachine;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nRotation = 0;
    int m_bLooping = 0;
    int m_bAutoLoop = 0;
    uint32_t m_eOutPutColorType = TARSEL_COLOR_None;
    int m_bSeekable = 1;
    // Starts at -1 because 0 is itself a valid position, the beginning. In this group volatile
    // forces real reads and writes, but it gives no atomic updates and no ordering between
    // threads.
    volatile int m_nPendingSeek = -1;
    volatile int m_bDeferredSeek = 0;
    volatile int m_bOwedSeek = 0;
    // The initial 0 has the same value as PE_STATE_IDLE.
    uint32_t m_nResumeState = 0;
    volatile int m_bRenewRenderer = 0;
    // Starts at -1, which cannot be mistaken for a real duration of 0.
    int m_nDuration = -1;
    TarselAudioRender* m_pAudioRender = nullptr;
    TarselVideoRender* m_pVideoRender = nullptr;
    sp<MediaPlayerBase::AudioSink> m_pAudioSink;
    // HandleGetSurfaceInfo() hands out the bare pointer, which takes no reference, so this one
    // must keep the surface alive while the graph draws on it.
    sp<ISurface> m_pSurface;
    pthread_mutex_t m_prepareLock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_prepareCond = PTHREAD_COND_INITIALIZER;
    // Belongs with m_prepareLock and m_prepareCond. A condition does not remember a signal, so a
    // thread that begins waiting after the prepare has ended needs this flag to know it must not
    // block.
    int m_bPrepareDone = 0;
    volatile int m_bBuffering = 0;
};

} // namespace android

#endif
