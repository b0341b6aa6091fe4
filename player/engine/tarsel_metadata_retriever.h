// The metadata retriever the media framework creates: each data source gets a fresh worker
// that drives the outside media engine library (loaded by name, four functions, numbered
// parameters) for metadata texts, album art and video frames.
#ifndef PLAYER_ENGINE_TARSEL_METADATA_RETRIEVER_H
#define PLAYER_ENGINE_TARSEL_METADATA_RETRIEVER_H

#include "zjx/base/export.h"

#include <media/MediaMetadataRetrieverInterface.h>
#include <utils/StrongPointer.h>

#include <cstdint>
#include <mutex>

namespace android {

// The engine library's entry points and its engine handle.
class voaEngPlayer {
public:
    using InitFn = void* (*)(int mode);
    using SetParamFn = int (*)(void* engine, int id, void* value);
    using GetParamFn = int (*)(void* engine, int id, void* a, void* b);
    using UninitFn = int (*)(void* engine, int mode);

    virtual ~voaEngPlayer() = default;

    InitFn voaInit = nullptr;
    SetParamFn voaSetParam = nullptr;
    GetParamFn voaGetParam = nullptr;
    UninitFn voaUninit = nullptr;
    void* library = nullptr;
    void* engine = nullptr;
};

class TarselMetadataRetrieverVisualOn : public MediaMetadataRetrieverBase {
public:
    static constexpr const char* kLibraryPath = "/system/lib/libvoAndroid.so";
    static constexpr const char* kLibraryName = "libvoAndroid.so";
    static constexpr int kEngineMode = 3;
    static constexpr int kParamPath = 0x12000001;
    static constexpr int kParamSource = 0x12000002;
    static constexpr int kParamAlbumArt = 0x12000006;
    static constexpr int kParamMetadata = 0x12000007;
    static constexpr int kParamFrame = 0x12000008;
    static constexpr uint32_t kAnyFrame = 0x200;

    // The source record (descriptor range) and the frame request, as the engine reads them.
    struct SourceRecord {
        int32_t fd;
        uint32_t zero;
        int64_t offset;
        int64_t length;
    };
    struct FrameRequest {
        int32_t ms;
        uint32_t flags;
        uint8_t rest[24];
    };

    TarselMetadataRetrieverVisualOn();
    ~TarselMetadataRetrieverVisualOn() override;
    int setDataSource(const char* path) override;
    int setDataSource(int fd, int64_t offset, int64_t length) override;
    VideoFrame* getFrameAtTime(int64_t timeUs, int option) override;
    MediaAlbumArt* extractAlbumArt() override;
    const char* extractMetadata(int keyCode) override;

    // The request getFrameAtTime sends for a time in microseconds (-1: any frame).
    static FrameRequest frameRequest(int64_t timeUs);

private:
    std::mutex lock_;
    voaEngPlayer* engine_;
};
static_assert(sizeof(TarselMetadataRetrieverVisualOn::SourceRecord) == 24, "source record");
static_assert(sizeof(TarselMetadataRetrieverVisualOn::FrameRequest) == 32, "frame request");

class ZJX_EXPORT TarselMetadataRetriever : public MediaMetadataRetrieverBase {
public:
    TarselMetadataRetriever();
    ~TarselMetadataRetriever() override;
    int setDataSource(const char* path) override;
    int setDataSource(int fd, int64_t offset, int64_t length) override;
    VideoFrame* getFrameAtTime(int64_t timeUs, int option) override;
    MediaAlbumArt* extractAlbumArt() override;
    const char* extractMetadata(int keyCode) override;

private:
    sp<MediaMetadataRetrieverBase> current_;
};

} // namespace android

#endif
