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

    [[nodiscard]] int initCheck() override;
    [[nodiscard]] int setDataSource(
        const char* url, const KeyedVector<String8, String8>* headers) override;
    [[nodiscard]] int setDataSource(int fd, int64_t offset, int64_t length) override;
    [[nodiscard]] int setVideoSurface(const sp<ISurface>& surface) override;
    [[nodiscard]] int prepare() override;
    [[nodiscard]] int prepareAsync() override;
    [[nodiscard]] int start() override;
    [[nodiscard]] int stop() override;
    [[nodiscard]] int pause() override;
    bool isPlaying() override;
    [[nodiscard]] int seekTo(int ms) override;
    [[nodiscard]] int getCurrentPosition(int* ms) override;
    [[nodiscard]] int getDuration(int* ms) override;
    [[nodiscard]] int reset() override;
    [[nodiscard]] int setLooping(int loop) override;
    [[nodiscard]] int suspend() override;
    [[nodiscard]] int resume() override;
    [[nodiscard]] int setHarlenAudioEffect(int mode) override;
    [[nodiscard]] int invoke(const Parcel& request, Parcel* reply) override;
    [[nodiscard]] int getMetadata(const void* ids, Parcel* records) override;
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
