// The work behind one media player object: the playback lifecycle, one graph manager for the data
// source, the audio and video renderers, and the notifications for the framework.
#include "tarsel_player_engine.h"

#include <android/log.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#define PE_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "Tarsel_PlayerEngine", __VA_ARGS__)

namespace android {

namespace {

constexpr const char* kTag = "Tarsel_PlayerEngine";

ITarselGraph* default_graph_factory() { return TarselGraphFactory::getGraphManagerInstance(); }

char* copy_text(const char* text)
{
    const size_t n = strlen(text);
    char* copy = static_cast<char*>(calloc(n + 1, 1));
    if (copy != nullptr) {
        memcpy(copy, text, n);
    }
    return copy;
}

} // namespace

#define STEP(code)                                                                                 \
    do {                                                                                           \
        const int step_ = changeState(code);                                                       \
        if (step_ != 0) {                                                                          \
            PE_LOG("Retern[%d] is ERROR", step_);                                                  \
            return step_;                                                                          \
        }                                                                                          \
    } while (0)

#define NEED_GRAPH()                                                                               \
    do {                                                                                           \
        if (m_graphManagerRef == nullptr) {                                                        \
            PE_LOG("PTR is NULL");                                                                 \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

TarselPlayerEngine::TarselPlayerEngine(GraphFactory factory)
    : m_factory(factory != nullptr ? factory : &default_graph_factory),
      m_pStateMachine(new PEStateMachine())
{ }

TarselPlayerEngine::~TarselPlayerEngine()
{
    deleteGraphMngr();
    deleteRenderers();
    delete m_pStateMachine;
    freeSource();
    pthread_cond_destroy(&m_prepareCond);
    pthread_mutex_destroy(&m_prepareLock);
    m_pSurface.clear();
    m_pAudioSink.clear();
}

int TarselPlayerEngine::changeState(int32_t code)
{
    return TarselFeedStateMessage(m_pStateMachine, code, kTag);
}

int TarselPlayerEngine::failWith(int result)
{
    (void)changeState(PE_MSG_ERROR);
    notifyListener_l(MEDIA_ERROR, 1, result);
    return result;
}

void TarselPlayerEngine::notifyListener_l(int msg, int ext1, int ext2)
{
    if (msg == MEDIA_ERROR) {
        if (m_pErrEvent != nullptr) {
            m_pErrEvent->HandleErrorEvent(MEDIA_ERROR, ext1, ext2);
        }
        PE_LOG("ERROR!! notifyListener_l msg[%d] ext1[%d] ext2[%d]", msg, ext1, ext2);
        return;
    }
    if (getState() == PE_STATE_SUSPENDED) {
        return;
    }
    if (m_pStatusEvent != nullptr) {
        m_pStatusEvent->HandleStatusEvent(msg, ext1, ext2);
    }
}

int TarselPlayerEngine::setEvent(
    TarselPlayerEngineErrEvent* err, TarselPlayerEngineStatusEvent* status)
{
    m_pErrEvent = err;
    m_pStatusEvent = status;
    return 0;
}

void TarselPlayerEngine::deleteGraphMngr()
{
    if (m_graphManagerRef != nullptr) {
        (void)m_graphManagerRef->deinit();
        delete m_graphManagerRef;
        m_graphManagerRef = nullptr;
    }
}

int TarselPlayerEngine::createGraphMngr()
{
    deleteGraphMngr();
    m_graphManagerRef = m_factory();
    if (m_graphManagerRef == nullptr) {
        PE_LOG("PTR is NULL");
        return 1;
    }
    (void)m_graphManagerRef->createGraphManager(TARSEL_E_PLAYER);
    (void)m_graphManagerRef->setEventCallback(this, this, this, this, this, this);
    return 0;
}

void TarselPlayerEngine::freeSource()
{
    free(m_pUrl);
    m_pUrl = nullptr;
    free(m_pCookie);
    m_pCookie = nullptr;
    m_fd.reset();
}

void TarselPlayerEngine::deleteRenderers()
{
    delete m_pAudioRender;
    m_pAudioRender = nullptr;
    delete m_pVideoRender;
    m_pVideoRender = nullptr;
}

int TarselPlayerEngine::setDataSource(int fd, int64_t offset, int64_t length)
{
    STEP(PE_MSG_SETDATASOURCE);
    freeSource();
    m_fd.reset(dup(fd));
    m_nOffset = offset;
    m_nLength = length;
    const int r = createGraphMngr();
    if (r != 0) {
        (void)changeState(PE_MSG_ERROR);
        return r;
    }
    m_bAutoLoop = 0;
    return m_graphManagerRef->setDataSource(sourceFd(), m_nOffset, m_nLength);
}

int TarselPlayerEngine::setDataSource(const char* url, const char* cookie)
{
    STEP(PE_MSG_SETDATASOURCE);
    const int r = createGraphMngr();
    if (r != 0) {
        (void)changeState(PE_MSG_ERROR);
        return r;
    }
    freeSource();
    if (url == nullptr || (m_pUrl = copy_text(url)) == nullptr) {
        PE_LOG("Memory allocation fail, url");
        return -3;
    }
    if (cookie != nullptr && (m_pCookie = copy_text(cookie)) == nullptr) {
        PE_LOG("Memory allocation fail, cookie");
        return -3;
    }
    m_bAutoLoop = 0;
    return m_graphManagerRef->setDataSource(m_pUrl, m_pCookie);
}

int TarselPlayerEngine::prepareAsync()
{
    if (getState() == PE_STATE_STOPPED) {
        STEP(PE_MSG_PREPAREASYNC);
        STEP(PE_MSG_PREPARED);
        notifyListener_l(MEDIA_PREPARED, 0, 0);
        m_nPendingSeek = 0;
        return 0;
    }
    STEP(PE_MSG_PREPAREASYNC);
    NEED_GRAPH();
    pthread_mutex_lock(&m_prepareLock);
    m_bPrepareDone = 0;
    pthread_mutex_unlock(&m_prepareLock);
    const int r = m_graphManagerRef->initAsync();
    return r != 0 ? failWith(r) : 0;
}

int TarselPlayerEngine::prepare()
{
    if (getState() == PE_STATE_STOPPED) {
        m_nPendingSeek = 0;
        STEP(PE_MSG_PREPARE);
        STEP(PE_MSG_PREPARED);
        notifyListener_l(MEDIA_PREPARED, 0, 0);
        return 0;
    }
    STEP(PE_MSG_PREPARE);
    NEED_GRAPH();
    const int r = m_graphManagerRef->init();
    if (r != 0) {
        return failWith(r);
    }
    STEP(PE_MSG_PREPARED);
    notifyListener_l(MEDIA_PREPARED, 0, 0);
    return 0;
}

int TarselPlayerEngine::start()
{
    STEP(PE_MSG_START);
    NEED_GRAPH();
    if (m_nPendingSeek >= 0) {
        (void)m_graphManagerRef->setPosition(static_cast<unsigned long>(m_nPendingSeek));
        m_nPendingSeek = -1;
    }
    const int r = m_graphManagerRef->start();
    if (r != 0) {
        return failWith(r);
    }
    if (getState() == PE_STATE_STARTING) {
        STEP(PE_MSG_STARTED);
    }
    return 0;
}

int TarselPlayerEngine::pause()
{
    if (getState() == PE_STATE_PBCOMPLETED) {
        return 0;
    }
    STEP(PE_MSG_PAUSE);
    NEED_GRAPH();
    const int r = m_graphManagerRef->pause();
    if (r == 0) {
        if (getState() == PE_STATE_PAUSING) {
            (void)changeState(PE_MSG_PAUSED);
        }
    } else {
        (void)changeState(PE_MSG_ERROR);
        notifyListener_l(MEDIA_ERROR, 1, r);
    }
    if (m_pAudioRender != nullptr) {
        (void)m_pAudioRender->Pause();
    }
    return r;
}

int TarselPlayerEngine::stop()
{
    if (getState() == PE_STATE_SUSPENDED) {
        return 0;
    }
    if (getState() == PE_STATE_PREPARED) {
        // Nothing runs yet: the lifecycle takes PREPARED straight to STOPPED, so there is no
        // "stopped" step left to feed.
        STEP(PE_MSG_STOP);
        if (getState() == PE_STATE_STOPPING) {
            STEP(PE_MSG_STOPPED);
        }
        return 0;
    }
    STEP(PE_MSG_STOP);
    NEED_GRAPH();
    const int r = m_graphManagerRef->stop();
    if (r == 0) {
        if (getState() == PE_STATE_STOPPING) {
            (void)changeState(PE_MSG_STOPPED);
        }
    } else {
        (void)changeState(PE_MSG_ERROR);
        notifyListener_l(MEDIA_ERROR, 1, r);
    }
    if (m_pAudioRender != nullptr) {
        (void)m_pAudioRender->Stop();
    }
    m_nPendingSeek = -1;
    return r;
}

int TarselPlayerEngine::seekTo(int ms)
{
    if (m_bSeekable == 0 || ms < 0 || m_nDuration <= 0) {
        notifyListener_l(MEDIA_SEEK_COMPLETE, 0, 0);
        return 0;
    }
    STEP(PE_MSG_SEEK);
    const uint32_t state = getState();
    if (m_graphManagerRef == nullptr || state == PE_STATE_PAUSED || state == PE_STATE_PBCOMPLETED
        || state == PE_STATE_PREPARED || state == PE_STATE_PREPARING) {
        m_nPendingSeek = ms;
        m_bDeferredSeek = 1;
        notifyListener_l(MEDIA_SEEK_COMPLETE, 0, 0);
        return 0;
    }
    const int r = m_graphManagerRef->setPositionAsync(static_cast<unsigned long>(ms));
    if (r != 0) {
        return failWith(r);
    }
    m_nPendingSeek = -1;
    m_bOwedSeek = 1;
    (void)changeState(PE_MSG_SEEK);
    return 0;
}

int TarselPlayerEngine::getPosition(int* ms)
{
    if (ms == nullptr) {
        return 0;
    }
    if (m_nPendingSeek >= 0 && m_bDeferredSeek != 0) {
        *ms = m_nPendingSeek;
        return 0;
    }
    if (getState() == PE_STATE_PREPARING || m_graphManagerRef == nullptr) {
        *ms = 0;
        return 0;
    }
    unsigned long pos = 0;
    *ms = m_graphManagerRef->getPosition(&pos) == 0 ? static_cast<int>(pos) : 0;
    return 0;
}

int TarselPlayerEngine::getDuration(int* ms)
{
    NEED_GRAPH();
    unsigned long d = 0;
    const int r = m_graphManagerRef->getDuration(&d);
    m_nDuration = static_cast<int>(d);
    if (ms != nullptr) {
        *ms = m_nDuration;
    }
    return r;
}

int TarselPlayerEngine::isPlaying()
{
    const uint32_t s = getState();
    return s == PE_STATE_STARTING || s == PE_STATE_STARTED ? 1 : 0;
}

int TarselPlayerEngine::setLooping(int loop)
{
    m_bLooping = loop;
    return 0;
}

int TarselPlayerEngine::reset()
{
    deleteGraphMngr();
    (void)changeState(PE_MSG_RESET);
    m_nPendingSeek = -1;
    deleteRenderers();
    freeSource();
    return 0;
}

int TarselPlayerEngine::setAudioSink(const sp<MediaPlayerBase::AudioSink>& sink)
{
    if (m_pAudioSink != nullptr) {
        delete m_pAudioRender;
        m_pAudioRender = nullptr;
    }
    if (m_pAudioRender == nullptr) {
        m_pAudioRender = new (std::nothrow) TarselAudioRender();
    }
    m_pAudioSink = sink;
    if (m_pAudioRender == nullptr) {
        notifyListener_l(MEDIA_ERROR, 1, -3);
        PE_LOG("setAudioSink Can't make TarselAudioRender");
        return -3;
    }
    return m_pAudioRender->SetAudioSink(sink);
}

bool TarselPlayerEngine::setVideoOutputColorType(uint32_t type)
{
    if (type == m_eOutPutColorType && m_pVideoRender != nullptr) {
        return true;
    }
    delete m_pVideoRender;
    m_pVideoRender = nullptr;
    m_eOutPutColorType = type == TARSEL_COLOR_None ? TARSEL_COLOR_16bitRGB565 : type;
    TarselVideoRender_Factory factory;
    m_pVideoRender = factory.CreateVideoRenderer(m_eOutPutColorType);
    if (m_pVideoRender == nullptr) {
        return false;
    }
    (void)m_pVideoRender->CheckColorType(m_eOutPutColorType);
    m_pVideoRender->SetVideoSurface(m_pSurface);
    m_pVideoRender->SetRotation(m_nRotation);
    m_pVideoRender->SetVideoSize(m_nWidth, m_nHeight);
    return true;
}

int TarselPlayerEngine::setVideoSurface(const sp<ISurface>& surface)
{
    if (m_eOutPutColorType == TARSEL_COLOR_None) {
        m_eOutPutColorType = TARSEL_COLOR_16bitRGB565;
    }
    bool ok = true;
    if (m_pSurface != nullptr && m_pSurface == surface) {
        // A renderer of the current type already serving this surface stays as it is.
        ok = setVideoOutputColorType(m_eOutPutColorType);
        if (ok) {
            notifyListener_l(MEDIA_SET_VIDEO_SIZE, m_nWidth, m_nHeight);
            return 0;
        }
    } else {
        if (m_pSurface != nullptr && m_pVideoRender != nullptr) {
            if (getState() == PE_STATE_STARTED) {
                m_pSurface = surface;
                m_bRenewRenderer = 1;
                return 0;
            }
            delete m_pVideoRender;
            m_pVideoRender = nullptr;
        }
        m_pSurface = surface;
        if (m_pVideoRender == nullptr) {
            ok = setVideoOutputColorType(m_eOutPutColorType);
        }
        if (ok) {
            m_pVideoRender->SetVideoSurface(surface);
            return 0;
        }
    }
    PE_LOG("setVideoSurface Can't make TarselVideoRender m_eOutPutColorType[%d]",
        static_cast<int>(m_eOutPutColorType));
    notifyListener_l(MEDIA_ERROR, 1, -6);
    return -6;
}

// A stream that loops by itself (its container says so) plays again at its end.
void TarselPlayerEngine::checkOggLoop() { m_bAutoLoop = 1; }

void TarselPlayerEngine::prepareFinished()
{
    pthread_mutex_lock(&m_prepareLock);
    m_bPrepareDone = 1;
    pthread_cond_broadcast(&m_prepareCond);
    pthread_mutex_unlock(&m_prepareLock);
}

void TarselPlayerEngine::waitPrepare()
{
    pthread_mutex_lock(&m_prepareLock);
    while (m_bPrepareDone == 0) {
        pthread_cond_wait(&m_prepareCond, &m_prepareLock);
    }
    pthread_mutex_unlock(&m_prepareLock);
}

void TarselPlayerEngine::HandleStatusEvent(int32_t event, int32_t data1, int32_t data2)
{
    switch (event) {
    case TARSEL_MSG_StateInvalid:
    case TARSEL_MSG_EventError:
        if (getState() == PE_STATE_STARTED && m_graphManagerRef != nullptr) {
            (void)m_graphManagerRef->pause();
        }
        PE_LOG("[%d] Notify TarselPE_MEDIA_ERROR", event);
        notifyListener_l(MEDIA_ERROR, 1, -20);
        return;
    case TARSEL_MSG_StreamError:
        if (getState() == PE_STATE_STARTED && m_graphManagerRef != nullptr) {
            (void)m_graphManagerRef->pause();
        }
        PE_LOG("[%x] Notify TarselPE_MEDIA_ERROR", event);
        notifyListener_l(MEDIA_ERROR, 1, -11);
        return;
    case TARSEL_MSG_EndOfStream: {
        if (m_bOwedSeek != 0) {
            m_bOwedSeek = 0;
            notifyListener_l(MEDIA_SEEK_COMPLETE, 0, 0);
        }
        if (changeState(PE_MSG_COMPLETED) != 0) {
            PE_LOG("State ERROR!! ");
            notifyListener_l(MEDIA_ERROR, 1, -20);
            return;
        }
        if (m_graphManagerRef == nullptr) {
            PE_LOG("m_graphManagerRef is NULL!! ERROR!!");
            notifyListener_l(MEDIA_ERROR, 1, -20);
            return;
        }
        const int r = m_graphManagerRef->pause();
        if (r != 0) {
            PE_LOG("Loop[%d], autoloop[%d]!! but can't start[%d] again. send "
                   "TarselPE_MEDIA_PLAYBACK_COMPLETE!",
                m_bLooping, m_bAutoLoop, r);
        } else {
            m_nPendingSeek = 0;
            if (m_bLooping != 0 || m_bAutoLoop != 0) {
                const int s = start();
                if (s == 0) {
                    return;
                }
                PE_LOG("Loop was set!! but can't start[%d] again. send "
                       "TarselPE_MEDIA_PLAYBACK_COMPLETE!",
                    s);
            }
        }
        if (m_pAudioRender != nullptr) {
            (void)m_pAudioRender->Stop();
        }
        notifyListener_l(MEDIA_PLAYBACK_COMPLETE, 0, 0);
        return;
    }
    case TARSEL_MSG_AsyncComplete:
        if (data1 == 4) {
            m_bOwedSeek = 0;
            if (data2 == 0) {
                const uint32_t s = getState();
                if (s != PE_STATE_SUSPENDED && s != PE_STATE_SUSPENDING) {
                    (void)changeState(PE_MSG_PREPARED);
                }
                prepareFinished();
                notifyListener_l(MEDIA_PREPARED, 0, 0);
            } else {
                prepareFinished();
                if (data2 != -53) {
                    (void)changeState(PE_MSG_ERROR);
                    notifyListener_l(MEDIA_ERROR, 1, data2);
                }
            }
        } else if (data1 == 13) {
            if (data2 == 0) {
                m_bOwedSeek = 0;
                notifyListener_l(MEDIA_SEEK_COMPLETE, 0, 0);
            } else {
                (void)changeState(PE_MSG_ERROR);
                notifyListener_l(MEDIA_ERROR, 1, data2);
            }
        }
        return;
    default:
        return;
    }
}

void TarselPlayerEngine::HandleInfoEvent(int32_t event, void* data, int32_t value)
{
    const int word = static_cast<int>(reinterpret_cast<intptr_t>(data));
    switch (event) {
    case TARSEL_MSG_BufferingPercent:
        notifyListener_l(MEDIA_BUFFERING_UPDATE, word, 0);
        return;
    case TARSEL_MSG_BufferingStart:
        notifyListener_l(MEDIA_INFO, 701, 0);
        if (m_pAudioRender != nullptr) {
            (void)m_pAudioRender->Pause();
        }
        m_bBuffering = 1;
        return;
    case TARSEL_MSG_BufferingEnd:
        notifyListener_l(MEDIA_INFO, 702, 0);
        m_bBuffering = 0;
        return;
    case TARSEL_MSG_ContainerInfo:
        if (word == 3 && value == 1) {
            checkOggLoop();
        }
        return;
    case TARSEL_MSG_NotSeekable:
        m_bSeekable = 0;
        notifyListener_l(MEDIA_INFO, 801, 0);
        return;
    case TARSEL_MSG_VideoSize:
        m_nWidth = word;
        m_nHeight = value;
        if (!setVideoOutputColorType(m_eOutPutColorType)) {
            notifyListener_l(MEDIA_ERROR, 1, -6);
            PE_LOG("HandleInfoEvent ERROR!!! Can't set color format[%d]",
                static_cast<int>(m_eOutPutColorType));
            return;
        }
        m_pVideoRender->SetVideoSize(m_nWidth, m_nHeight);
        if (m_nRotation == 90 || m_nRotation == 270) {
            notifyListener_l(MEDIA_SET_VIDEO_SIZE, m_nHeight, m_nWidth);
        } else {
            notifyListener_l(MEDIA_SET_VIDEO_SIZE, m_nWidth, m_nHeight);
        }
        return;
    case TARSEL_MSG_VideoColorFormat:
        if (!setVideoOutputColorType(static_cast<uint32_t>(word))) {
            notifyListener_l(MEDIA_ERROR, 1, -6);
            PE_LOG("HandleInfoEvent ERROR!!! Can't set color format[%d]", word);
        }
        return;
    case TARSEL_MSG_DisplaySize:
        if (m_pVideoRender != nullptr) {
            m_pVideoRender->SetDispSize(word, value);
        }
        return;
    case TARSEL_MSG_VideoRotation:
        m_nRotation = word;
        if (m_pVideoRender != nullptr) {
            m_pVideoRender->SetRotation(word);
        }
        return;
    case TARSEL_MSG_AudioFormat: {
        if (data == nullptr) {
            return;
        }
        const int* format = static_cast<const int*>(data);
        if (m_pAudioRender == nullptr) {
            m_pAudioRender = new (std::nothrow) TarselAudioRender();
            if (m_pAudioRender == nullptr) {
                return;
            }
        }
        (void)m_pAudioRender->SetAudioSink(m_pAudioSink);
        const int r = m_pAudioRender->SetAudioFormat(format[0], format[1], format[2]);
        if (r != 0) {
            delete m_pAudioRender;
            m_pAudioRender = nullptr;
            if (getState() == PE_STATE_STARTED && m_graphManagerRef != nullptr) {
                (void)m_graphManagerRef->pause();
            }
            notifyListener_l(MEDIA_ERROR, 1, r);
            PE_LOG("HandleInfoEvent ERROR!!! Can't set Audio format SamplingRate[%d]", format[0]);
        }
        return;
    }
    case TARSEL_MSG_ComponentError:
        notifyListener_l(MEDIA_ERROR, 1, word == 0 ? -53 : -50);
        return;
    default:
        return;
    }
}

void TarselPlayerEngine::HandleAudRenderEvent(int32_t event, void* data, int32_t size)
{
    if (m_pAudioRender == nullptr) {
        return;
    }
    switch (event) {
    case TARSEL_MSG_RenderAudio: {
        const int r = m_pAudioRender->Render(static_cast<unsigned char*>(data), size);
        if (r != 0) {
            notifyListener_l(MEDIA_ERROR, 1, r);
            return;
        }
        if (m_bBuffering != 0) {
            (void)m_pAudioRender->Pause();
        }
        m_bDeferredSeek = 0;
        return;
    }
    case TARSEL_MSG_AudioStart:
        (void)m_pAudioRender->Start();
        return;
    case TARSEL_MSG_AudioStop:
        (void)m_pAudioRender->Stop();
        return;
    case TARSEL_MSG_AudioPause:
        (void)m_pAudioRender->Pause();
        return;
    case TARSEL_MSG_AudioFlush:
        (void)m_pAudioRender->Flush();
        return;
    default:
        return;
    }
}

void TarselPlayerEngine::HandleVidRenderEvent(int32_t, void* buffer, int32_t)
{
    if (m_pVideoRender == nullptr) {
        return;
    }
    if (m_bRenewRenderer != 0) {
        m_bRenewRenderer = 0;
        delete m_pVideoRender;
        m_pVideoRender = nullptr;
        m_eOutPutColorType = TARSEL_COLOR_None;
    }
    auto* picture = static_cast<TARSEL_BUFFERTYPE*>(buffer);
    if (picture == nullptr) {
        return;
    }
    if (picture->colorType != m_eOutPutColorType || m_pVideoRender == nullptr) {
        if (!setVideoOutputColorType(picture->colorType)) {
            notifyListener_l(MEDIA_ERROR, 1, -6);
            PE_LOG("HandleInfoEvent ERROR!!! Can't set color format[%d]",
                static_cast<int>(picture->colorType));
            return;
        }
    }
    (void)m_pVideoRender->Render(picture);
    m_bDeferredSeek = 0;
}

int TarselPlayerEngine::suspend()
{
    const uint32_t s = getState();
    if (s == PE_STATE_SUSPENDED || s == PE_STATE_SUSPENDING) {
        return 0;
    }
    if (s == PE_STATE_PREPARING) {
        waitPrepare();
    }
    m_nResumeState = getState();
    if (m_nDuration > 0) {
        int pos = 0;
        (void)getPosition(&pos);
        m_nPendingSeek = pos;
    }
    STEP(PE_MSG_SUSPEND);
    NEED_GRAPH();
    const int r = m_graphManagerRef->stop();
    if (r != 0) {
        PE_LOG("cannot stop graph manager %d ", r);
        return 1;
    }
    deleteGraphMngr();
    deleteRenderers();
    (void)changeState(PE_MSG_SUSPENDED);
    return 0;
}

int TarselPlayerEngine::resume()
{
    if (getState() != PE_STATE_SUSPENDED) {
        return -20;
    }
    if (m_pAudioSink != nullptr && m_pAudioRender == nullptr) {
        (void)setAudioSink(m_pAudioSink);
    }
    if (m_pSurface != nullptr && m_pVideoRender == nullptr) {
        sp<ISurface> surface = m_pSurface;
        m_pSurface.clear();
        (void)setVideoSurface(surface);
    }
    if (createGraphMngr() != 0) {
        PE_LOG("Cannot create graphmangaer");
        return 1;
    }
    int r = 0;
    if (m_pUrl != nullptr) {
        r = m_graphManagerRef->setDataSource(m_pUrl, m_pCookie);
    } else if (sourceFd() != 0) {
        r = m_graphManagerRef->setDataSource(sourceFd(), m_nOffset, m_nLength);
    } else {
        PE_LOG("Cannot find FD or URL");
        return 1;
    }
    if (r != 0) {
        return 1;
    }
    if (m_nResumeState > PE_STATE_PREPARING) {
        pthread_mutex_lock(&m_prepareLock);
        m_bPrepareDone = 0;
        pthread_mutex_unlock(&m_prepareLock);
        r = m_graphManagerRef->initAsync();
        if (r != 0) {
            PE_LOG("cannot initialize graph manager %d ", r);
            return 1;
        }
        waitPrepare();
    }
    if (m_nPendingSeek >= 0) {
        if (m_graphManagerRef->setPosition(static_cast<unsigned long>(m_nPendingSeek)) != 0) {
            PE_LOG("cannot set to previous postion");
            return 1;
        }
        m_nPendingSeek = -1;
    }
    if (m_nResumeState == PE_STATE_STARTED && m_graphManagerRef->start() != 0) {
        PE_LOG("cannot start graph manager");
        return 1;
    }
    if (m_nResumeState == PE_STATE_PAUSED && m_graphManagerRef->renderSingleFrame() != 0) {
        PE_LOG("cannot render single frame");
        return 1;
    }
    int32_t code = 0;
    switch (m_nResumeState) {
    case PE_STATE_INITIALIZED:
        code = PE_MSG_SETDATASOURCE;
        break;
    case PE_STATE_PREPARED:
        code = PE_MSG_PREPARED;
        break;
    case PE_STATE_STARTED:
        code = PE_MSG_STARTED;
        break;
    case PE_STATE_PAUSED:
        code = PE_MSG_PAUSED;
        break;
    case PE_STATE_STOPPED:
        code = PE_MSG_STOPPED;
        break;
    case PE_STATE_PBCOMPLETED:
        code = PE_MSG_COMPLETED;
        break;
    default:
        PE_LOG("Invalid resume state [%ld]", static_cast<long>(m_nResumeState));
        return 1;
    }
    STEP(code);
    m_nResumeState = 0;
    return 0;
}

int TarselPlayerEngine::setHarlenAudioEffect(int mode)
{
    if (m_graphManagerRef == nullptr) {
        return 1;
    }
    return m_graphManagerRef->setHarlenAudioEffect(mode) == 0 ? 0 : 1;
}

} // namespace android
