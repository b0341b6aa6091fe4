// The player object the media framework creates for a source this engine plays: each call goes to
// the one player engine it owns, results become framework status codes, and the engine's
// notifications leave through the framework's event callback.
#include "tarsel_player.h"

#include <android/log.h>

#include <new>
#include <string>

#define TP_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "Tarsel_Player", __VA_ARGS__)

namespace android {

namespace {

constexpr int kErrorTable[11] = {
    MEDIA_UNKNOWN_ERROR,  // -9
    MEDIA_UNKNOWN_ERROR,  // -8
    MEDIA_NAME_NOT_FOUND, // -7
    MEDIA_BAD_TYPE,       // -6
    MEDIA_BAD_VALUE,      // -5
    MEDIA_UNKNOWN_ERROR,  // -4
    MEDIA_NO_MEMORY,      // -3
    MEDIA_UNKNOWN_ERROR,  // -2
    MEDIA_UNKNOWN_ERROR,  // -1
    MEDIA_OK,             // 0
    MEDIA_UNKNOWN_ERROR,  // 1
};

} // namespace

#define ENGINE_OR_FAIL()                                                                           \
    do {                                                                                           \
        if (m_tarselPlayerEngine == nullptr) {                                                     \
            TP_LOG("PTR is NULL");                                                                 \
            return 1;                                                                              \
        }                                                                                          \
    } while (0)

TarselPlayer::TarselPlayer() : TarselPlayer(nullptr) { }

TarselPlayer::TarselPlayer(TarselPlayerEngine::GraphFactory factory)
{
    m_tarselPlayerEngine = new (std::nothrow) TarselPlayerEngine(factory);
    if (m_tarselPlayerEngine == nullptr) {
        TP_LOG("TarselPlayer Engine is NULL!! ERROR");
        return;
    }
    (void)m_tarselPlayerEngine->setEvent(this, this);
}

TarselPlayer::~TarselPlayer()
{
    delete m_tarselPlayerEngine;
    m_tarselPlayerEngine = nullptr;
}

int TarselPlayer::changeErrorCode(int result)
{
    if (result < -9 || result > 1) {
        return MEDIA_UNKNOWN_ERROR;
    }
    return kErrorTable[result + 9];
}

int TarselPlayer::changeMsgCode(int code)
{
    switch (code) {
    case MEDIA_PREPARED:
    case MEDIA_PLAYBACK_COMPLETE:
    case MEDIA_BUFFERING_UPDATE:
    case MEDIA_SEEK_COMPLETE:
    case MEDIA_SET_VIDEO_SIZE:
    case MEDIA_ERROR:
    case MEDIA_INFO:
        return code;
    default:
        return 0; // MEDIA_NOP
    }
}

int TarselPlayer::initCheck() { return m_tarselPlayerEngine != nullptr ? 0 : MEDIA_NO_MEMORY; }

int TarselPlayer::setDataSource(const char* url, const KeyedVector<String8, String8>* headers)
{
    ENGINE_OR_FAIL();
    if (headers == nullptr) {
        return changeErrorCode(m_tarselPlayerEngine->setDataSource(url, nullptr));
    }
    std::string cookie;
    for (size_t i = 0; i < headers->size(); ++i) {
        if (headers->keyAt(i) == String8("Cookie")) {
            cookie = std::string("Cookie") + ": " + headers->valueAt(i).c_str() + "\r\n";
            break;
        }
    }
    return changeErrorCode(m_tarselPlayerEngine->setDataSource(url, cookie.c_str()));
}

int TarselPlayer::setDataSource(int fd, int64_t offset, int64_t length)
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->setDataSource(fd, offset, length));
}

int TarselPlayer::setVideoSurface(const sp<ISurface>& surface)
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->setVideoSurface(surface));
}

int TarselPlayer::prepare()
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->prepare());
}

int TarselPlayer::prepareAsync()
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->prepareAsync());
}

int TarselPlayer::start()
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->start());
}

int TarselPlayer::stop()
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->stop());
}

int TarselPlayer::pause()
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->pause());
}

bool TarselPlayer::isPlaying()
{
    ENGINE_OR_FAIL();
    return m_tarselPlayerEngine->isPlaying() != 0;
}

int TarselPlayer::seekTo(int ms)
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->seekTo(ms));
}

int TarselPlayer::getCurrentPosition(int* ms)
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->getPosition(ms));
}

int TarselPlayer::getDuration(int* ms)
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->getDuration(ms));
}

int TarselPlayer::reset()
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->reset());
}

int TarselPlayer::setLooping(int loop)
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->setLooping(loop));
}

int TarselPlayer::suspend()
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->suspend());
}

int TarselPlayer::resume()
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->resume());
}

int TarselPlayer::setHarlenAudioEffect(int mode)
{
    ENGINE_OR_FAIL();
    return changeErrorCode(m_tarselPlayerEngine->setHarlenAudioEffect(mode));
}

int TarselPlayer::invoke(const Parcel&, Parcel*) { return MEDIA_INVALID_OPERATION; }

int TarselPlayer::getMetadata(const void*, Parcel* records)
{
    ENGINE_OR_FAIL();
    if (records == nullptr) {
        return MEDIA_BAD_VALUE;
    }
    Metadata metadata(records);
    const bool seekable = m_tarselPlayerEngine->isSeekable() != 0;
    (void)metadata.appendBool(Metadata::kPauseAvailable, m_tarselPlayerEngine->isPauseable() != 0);
    (void)metadata.appendBool(Metadata::kSeekBackwardAvailable, seekable);
    (void)metadata.appendBool(Metadata::kSeekForwardAvailable, seekable);
    (void)metadata.appendBool(Metadata::kSeekAvailable, seekable);
    return 0;
}

void TarselPlayer::setAudioSink(const sp<AudioSink>& audioSink)
{
    MediaPlayerInterface::setAudioSink(audioSink);
    if (m_tarselPlayerEngine == nullptr) {
        TP_LOG("PTR is NULL");
        return;
    }
    (void)m_tarselPlayerEngine->setAudioSink(audioSink);
}

void TarselPlayer::HandleStatusEvent(int code, int ext1, int ext2)
{
    if (m_tarselPlayerEngine == nullptr) {
        TP_LOG("ERROR!! m_tarselPlayerEngine is NULL");
        return;
    }
    sendEvent(changeMsgCode(code), ext1, ext2);
}

void TarselPlayer::HandleErrorEvent(int code, int ext1, int ext2)
{
    if (m_tarselPlayerEngine == nullptr) {
        TP_LOG("ERROR!! m_tarselPlayerEngine is NULL");
        return;
    }
    sendEvent(changeMsgCode(code), ext1, ext2);
}

} // namespace android
