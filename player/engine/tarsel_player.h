// The player object the media framework creates for a source this engine plays: each call
// goes to the one player engine it owns, results become framework status codes, and the
// engine's notifications leave through the framework's event callback.
#ifndef PLAYER_ENGINE_TARSEL_PLAYER_H
#define PLAYER_ENGINE_TARSEL_PLAYER_H

#include "tarsel_player_engine.h"
#include "zjx/base/export.h"

#include <media/MediaPlayerInterface.h>

namespace android {

class ZJX_EXPORT TarselPlayer : public MediaPlayerInterface,
                                public TarselPlayerEngineErrEvent,
                                public TarselPlayerEngineStatusEvent {
public:
    TarselPlayer();
    ~TarselPlayer() override;

    int initCheck() override;
    int setDataSource(const char* url, const KeyedVector<String8, String8>* headers) override;
    int setDataSource(int fd, int64_t offset, int64_t length) override;
    int setVideoSurface(const sp<ISurface>& surface) override;
    int prepare() override;
    int prepareAsync() override;
    int start() override;
    int stop() override;
    int pause() override;
    bool isPlaying() override;
    int seekTo(int ms) override;
    int getCurrentPosition(int* ms) override;
    int getDuration(int* ms) override;
    int reset() override;
    int setLooping(int loop) override;
    int suspend() override;
    int resume() override;
    int setHarlenAudioEffect(int mode) override;
    int invoke(const Parcel& request, Parcel* reply) override;
    int getMetadata(const void* ids, Parcel* records) override;
    void setAudioSink(const sp<AudioSink>& audioSink) override;
    void HandleStatusEvent(int code, int ext1, int ext2) override;
    void HandleErrorEvent(int code, int ext1, int ext2) override;

    static int changeErrorCode(int result);
    static int changeMsgCode(int code);

    // The engine behind this player (tests read its state).
    TarselPlayerEngine* engine() const { return m_tarselPlayerEngine; }

protected:
    // For tests: a player whose engine gets its graph managers from factory.
    explicit TarselPlayer(TarselPlayerEngine::GraphFactory factory);

private:
    TarselPlayerEngine* m_tarselPlayerEngine = nullptr;
};

} // namespace android

#endif
