// Container sniffing: classifies a descriptor range by its first bytes and a path or URL by its
// scheme or extension, and says whether this engine plays the source.
#ifndef PLAYER_MEDIA_TARSEL_MEDIA_TYPE_H
#define PLAYER_MEDIA_TARSEL_MEDIA_TYPE_H

#include "zjx/base/export.h"

#include <cstdint>

enum TARSEL_E_CONTAINER_TYPE : int32_t {
    TARSEL_E_CONTAINER_MIDI_ODD = 0,
    TARSEL_E_CONTAINER_MP3 = 2,
    TARSEL_E_CONTAINER_OGG = 3,
    TARSEL_E_CONTAINER_AAC = 4,
    TARSEL_E_CONTAINER_AMR = 5,
    TARSEL_E_CONTAINER_WAV = 6,
    TARSEL_E_CONTAINER_QCP = 7,
    TARSEL_E_CONTAINER_IMY = 8,
    TARSEL_E_CONTAINER_MMF = 9,
    TARSEL_E_CONTAINER_MMF_VARIANT = 10,
    TARSEL_E_CONTAINER_XMF = 11,
    TARSEL_E_CONTAINER_CMX = 12,
    TARSEL_E_CONTAINER_3GP = 14,
    TARSEL_E_CONTAINER_MP4 = 15,
    TARSEL_E_CONTAINER_RM = 16,
    TARSEL_E_CONTAINER_AVI = 17,
    TARSEL_E_CONTAINER_ASF = 18,
    TARSEL_E_CONTAINER_DIVX = 19,
    TARSEL_E_CONTAINER_MKV = 20,
    TARSEL_E_CONTAINER_RTSP = 21,
    TARSEL_E_CONTAINER_HTTP = 22,
    TARSEL_E_CONTAINER_SDP = 23,
    TARSEL_E_CONTAINER_DAT = 24,
    TARSEL_E_CONTAINER_FD = 25,
    TARSEL_E_CONTAINER_WEBM = 26,
    TARSEL_E_CONTAINER_TS = 27,
    TARSEL_E_CONTAINER_FLV = 28,
    TARSEL_E_CONTAINER_MOV = 29,
    TARSEL_E_CONTAINER_AU = 30,
    TARSEL_E_CONTAINER_MIDI = 31,
    TARSEL_E_CONTAINER_WAV_CONTENT = 37,
    TARSEL_E_CONTAINER_OTHERS = 38,
    TARSEL_E_CONTAINER_ERROR = 39,
};

class ZJX_EXPORT TarselMediaType {
public:
    TarselMediaType() = default;
    virtual ~TarselMediaType();

    [[nodiscard]] int bUseTarselPlayer(int fd, int64_t offset, int64_t length);
    [[nodiscard]] int bUseTarselPlayer(const char* path);
    TARSEL_E_CONTAINER_TYPE getFileType(int fd, int64_t offset, int64_t length);
    TARSEL_E_CONTAINER_TYPE getFileType(const char* path);
    int bChkMediaType(int type);

    static uint32_t BE_32_synchsafe(const uint8_t* p);
    static uint32_t parser_LoadMP3Header(const uint8_t* buf);
    [[nodiscard]] static int parser_IsValidMP3Header(uint32_t header);
    [[nodiscard]] static int parser_IsVaildMP3(const uint8_t* buf);

    // Set once a Matroska path was classified; graph components refuse high frame rates then.
    static uint8_t blockHigh_fps_MKV;
};

// Where the marker file that switches the engine off lives (a fixed path on the phone).
inline constexpr const char* kTarselPlayerOffMarker = "/mnt/sdcard/player_original.txt";

#endif
