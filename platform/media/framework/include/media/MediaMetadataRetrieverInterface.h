// The media framework's metadata retriever interface: a source's metadata texts by key code,
// its embedded album art and a video frame (RGB565) at a time. The framework owns the records
// a retriever hands it and deletes them.
#ifndef PLATFORM_MEDIA_MEDIA_MEDIAMETADATARETRIEVERINTERFACE_H
#define PLATFORM_MEDIA_MEDIA_MEDIAMETADATARETRIEVERINTERFACE_H

#include <utils/RefBase.h>

#include <cstdint>
#include <cstring>

#ifndef ZJX_MEDIA_VISIBLE
#define ZJX_MEDIA_VISIBLE __attribute__((visibility("default")))
#endif

namespace android {

// Metadata key codes.
enum {
    METADATA_KEY_CD_TRACK_NUMBER = 0,
    METADATA_KEY_ALBUM = 1,
    METADATA_KEY_ARTIST = 2,
    METADATA_KEY_AUTHOR = 3,
    METADATA_KEY_COMPOSER = 4,
    METADATA_KEY_DATE = 5,
    METADATA_KEY_GENRE = 6,
    METADATA_KEY_TITLE = 7,
    METADATA_KEY_YEAR = 8,
    METADATA_KEY_DURATION = 9,
    METADATA_KEY_NUM_TRACKS = 10,
    METADATA_KEY_IS_DRM_CRIPPLED = 11,
    METADATA_KEY_CODEC = 12,
    METADATA_KEY_RATING = 13,
    METADATA_KEY_COMMENT = 14,
    METADATA_KEY_COPYRIGHT = 15,
    METADATA_KEY_BIT_RATE = 16,
    METADATA_KEY_FRAME_RATE = 17,
    METADATA_KEY_VIDEO_FORMAT = 18,
    METADATA_KEY_VIDEO_HEIGHT = 19,
    METADATA_KEY_VIDEO_WIDTH = 20,
    METADATA_KEY_WRITER = 21,
    METADATA_KEY_MIMETYPE = 22,
    METADATA_KEY_DISC_NUMBER = 23,
    METADATA_KEY_ALBUMARTIST = 24,
};

// Embedded album art: the picture file's bytes.
class ZJX_MEDIA_VISIBLE MediaAlbumArt {
public:
    MediaAlbumArt() = default;
    MediaAlbumArt(const uint8_t* data, uint32_t size) : mSize(size), mData(new uint8_t[size])
    {
        memcpy(mData, data, size);
    }
    ~MediaAlbumArt() { delete[] mData; }
    MediaAlbumArt(const MediaAlbumArt&) = delete;
    MediaAlbumArt& operator=(const MediaAlbumArt&) = delete;

    uint32_t mSize = 0;
    uint8_t* mData = nullptr;
};

// A video frame as RGB565, mWidth x mHeight pixels (mSize bytes).
class ZJX_MEDIA_VISIBLE VideoFrame {
public:
    VideoFrame() = default;
    ~VideoFrame() { delete[] mData; }
    VideoFrame(const VideoFrame&) = delete;
    VideoFrame& operator=(const VideoFrame&) = delete;

    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mDisplayWidth = 0;
    uint32_t mDisplayHeight = 0;
    uint32_t mSize = 0;
    uint8_t* mData = nullptr;
    int32_t mRotationAngle = 0;
};

class ZJX_MEDIA_VISIBLE MediaMetadataRetrieverBase : public virtual RefBase {
public:
    ~MediaMetadataRetrieverBase() override = default;
    virtual int setDataSource(const char* path) = 0;
    virtual int setDataSource(int fd, int64_t offset, int64_t length) = 0;
    virtual VideoFrame* getFrameAtTime(int64_t timeUs, int option) = 0;
    virtual MediaAlbumArt* extractAlbumArt() = 0;
    virtual const char* extractMetadata(int keyCode) = 0;
};

} // namespace android

#endif
