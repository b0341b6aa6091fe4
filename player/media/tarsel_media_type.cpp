// Container sniffing and engine selection. Content is classified by its first 21 bytes after
// any ID3 tags and zero padding; names by scheme, prefix and lower-cased extension.
#include "tarsel_media_type.h"

#include <android/log.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#define MT_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselMediaType", __VA_ARGS__)

uint8_t TarselMediaType::blockHigh_fps_MKV = 0;

namespace {

constexpr int kHeaderSize = 21;
constexpr int kPaddingBlock = 4092;
constexpr int kPaddingWords = 1023;

bool at(const uint8_t* h, int offset, const char* text)
{
    return memcmp(h + offset, text, strlen(text)) == 0;
}

bool bytes_at(const uint8_t* h, const uint8_t* bytes, size_t n) { return memcmp(h, bytes, n) == 0; }

bool zero_word(const uint8_t* h) { return h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 0; }

int32_t native_word(const uint8_t* p)
{
    int32_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

// Positions are 32-bit on the phone: larger offsets wrap as they do there.
off_t position(int64_t value) { return static_cast<off_t>(static_cast<int32_t>(value)); }

TARSEL_E_CONTAINER_TYPE match_signature(const uint8_t* h)
{
    static const uint8_t kAsf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9,
        0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static const uint8_t kRm9[9] = {0x2E, 0x52, 0x4D, 0x46, 0x00, 0x00, 0x00, 0x12, 0x00};
    static const uint8_t kRa5[5] = {0x2E, 0x72, 0x61, 0xFD, 0x00};
    static const uint8_t kAu[7] = {0x2E, 0x73, 0x6E, 0x64, 0x00, 0x00, 0x00};

    if (at(h, 4, "ftyp") || at(h, 4, "moov") || at(h, 4, "mdat")) {
        return TARSEL_E_CONTAINER_MP4;
    }
    if (at(h, 0, "RIFF") && at(h, 8, "AVI")) {
        return TARSEL_E_CONTAINER_AVI;
    }
    if (bytes_at(h, kAsf, sizeof kAsf)) {
        return TARSEL_E_CONTAINER_ASF;
    }
    if (h[0] == 0x47 && h[1] == 0x40) {
        return TARSEL_E_CONTAINER_TS;
    }
    if (bytes_at(h, kAu, sizeof kAu)) {
        return TARSEL_E_CONTAINER_AU;
    }
    if (at(h, 0, "FLV") || at(h, 8, "F4V")) {
        return TARSEL_E_CONTAINER_FLV;
    }
    if (at(h, 1, "RMF") || bytes_at(h, kRm9, sizeof kRm9) || bytes_at(h, kRa5, sizeof kRa5)) {
        return TARSEL_E_CONTAINER_RM;
    }
    if (at(h, 0, "MThd")) {
        return (h[4] == 0 && h[5] <= 1) ? TARSEL_E_CONTAINER_MIDI : TARSEL_E_CONTAINER_MIDI_ODD;
    }
    if (at(h, 0, "MMMD")) {
        return h[17] == 0xF0 ? TARSEL_E_CONTAINER_MMF_VARIANT : TARSEL_E_CONTAINER_MMF;
    }
    if (at(h, 0, "XMF_")) {
        return TARSEL_E_CONTAINER_XMF;
    }
    if (at(h, 0, "cmid") || at(h, 0, "melo") || at(h, 0, "wasf")) {
        return TARSEL_E_CONTAINER_CMX;
    }
    if (at(h, 0, "RIFF") && at(h, 8, "QLCM")) {
        return TARSEL_E_CONTAINER_QCP;
    }
    if (at(h, 0, "BEGIN:IMELOD")) {
        return TARSEL_E_CONTAINER_IMY;
    }
    if (at(h, 0, "#!AMR")) {
        return TARSEL_E_CONTAINER_AMR;
    }
    if (at(h, 0, "RIFF") && at(h, 8, "WAVE")) {
        return TARSEL_E_CONTAINER_WAV_CONTENT;
    }
    if (TarselMediaType::parser_IsVaildMP3(h) != 0) {
        return TARSEL_E_CONTAINER_MP3;
    }
    if ((h[0] == 0xFF && (h[1] & 0xF0) == 0xF0) || at(h, 0, "ADIF")) {
        return TARSEL_E_CONTAINER_AAC;
    }
    if (h[0] == 0x1A && h[1] == 0x45 && h[2] == 0xDF && h[3] == 0xA3) {
        return TARSEL_E_CONTAINER_MKV;
    }
    if (at(h, 0, "OggS")) {
        return TARSEL_E_CONTAINER_OGG;
    }
    return TARSEL_E_CONTAINER_OTHERS;
}

struct ExtensionList {
    TARSEL_E_CONTAINER_TYPE type;
    const char* names[7];
};

// clang-format off
const ExtensionList kExtensions[] = {
    {TARSEL_E_CONTAINER_MP3, {"mp3"}},
    {TARSEL_E_CONTAINER_OGG, {"ogg", "oga"}},
    {TARSEL_E_CONTAINER_AAC, {"aac"}},
    {TARSEL_E_CONTAINER_AMR, {"amr", "awb"}},
    {TARSEL_E_CONTAINER_WAV, {"wav"}},
    {TARSEL_E_CONTAINER_QCP, {"qcp"}},
    {TARSEL_E_CONTAINER_IMY, {"imy"}},
    {TARSEL_E_CONTAINER_MMF, {"mmf"}},
    {TARSEL_E_CONTAINER_3GP, {"3gp", "3ga", "3gpa", "3g2", "3gpp", "3gpp2"}},
    {TARSEL_E_CONTAINER_MP4, {"mp4", "m4v", "m4a", "mp4a", "k3g", "skm"}},
    {TARSEL_E_CONTAINER_RM, {"ra", "rm", "rv", "ram", "rmvb"}},
    {TARSEL_E_CONTAINER_AVI, {"avi"}},
    {TARSEL_E_CONTAINER_ASF, {"wma", "wmv", "asf"}},
    {TARSEL_E_CONTAINER_DIVX, {"divx"}},
    {TARSEL_E_CONTAINER_MKV, {"mkv", "mka"}},
    {TARSEL_E_CONTAINER_SDP, {"sdp"}},
    {TARSEL_E_CONTAINER_DAT, {"dat"}},
    {TARSEL_E_CONTAINER_WEBM, {"webm"}},
    {TARSEL_E_CONTAINER_TS, {"ts"}},
    {TARSEL_E_CONTAINER_FLV, {"flv", "f4v"}},
    {TARSEL_E_CONTAINER_MOV, {"mov"}},
    {TARSEL_E_CONTAINER_AU, {"au"}},
    {TARSEL_E_CONTAINER_MIDI, {"mid", "midi"}},
};
// clang-format on

bool marker_present()
{
    FILE* f = fopen(kTarselPlayerOffMarker, "r");
    if (f == nullptr) {
        return false;
    }
    fclose(f);
    return true;
}

// Reads 21 bytes at pos into a cleared header; false when the seek or the read fails.
enum class ReadResult { ok, seek_failed, read_failed };

ReadResult read_header(int fd, off_t pos, uint8_t* header)
{
    memset(header, 0, kHeaderSize);
    if (lseek(fd, pos, SEEK_SET) < 0) {
        return ReadResult::seek_failed;
    }
    if (read(fd, header, kHeaderSize) < 0) {
        return ReadResult::read_failed;
    }
    return ReadResult::ok;
}

} // namespace

TarselMediaType::~TarselMediaType() = default;

uint32_t TarselMediaType::BE_32_synchsafe(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0] & 0x7F) << 21) | (static_cast<uint32_t>(p[1] & 0x7F) << 14)
        | (static_cast<uint32_t>(p[2] & 0x7F) << 7) | static_cast<uint32_t>(p[3] & 0x7F);
}

uint32_t TarselMediaType::parser_LoadMP3Header(const uint8_t* buf)
{
    if (buf == nullptr) {
        MT_LOG("[parser_LoadMP3Header]buf = 0x%x", 0u);
        return 0;
    }
    return (static_cast<uint32_t>(buf[0]) << 24) | (static_cast<uint32_t>(buf[1]) << 16)
        | (static_cast<uint32_t>(buf[2]) << 8) | buf[3];
}

int TarselMediaType::parser_IsValidMP3Header(uint32_t h)
{
    if ((h & 0xFFE00000u) != 0xFFE00000u) {
        return 0;
    }
    if (((h >> 19) & 0x3) == 1 || ((h >> 17) & 0x3) == 0) {
        return 0;
    }
    uint32_t bitrate = (h >> 12) & 0xF;
    if (bitrate == 0 || bitrate == 15) {
        return 0;
    }
    if (((h >> 10) & 0x3) == 3 || (h & 0x3) == 2) {
        return 0;
    }
    return 1;
}

int TarselMediaType::parser_IsVaildMP3(const uint8_t* buf)
{
    return parser_IsValidMP3Header(parser_LoadMP3Header(buf));
}

TARSEL_E_CONTAINER_TYPE TarselMediaType::getFileType(int fd, int64_t offset, int64_t)
{
    uint8_t header[kHeaderSize];
    memset(header, 0, sizeof header);
    if (lseek(fd, position(offset), SEEK_SET) < 0 || read(fd, header, kHeaderSize) < kHeaderSize) {
        MT_LOG("GetFileFormat The file is too short!! ERROR!!");
        return TARSEL_E_CONTAINER_ERROR;
    }
    int64_t skip = 0;
    for (;;) {
        if (at(header, 0, "ID3")) {
            if (header[3] < 2 || header[3] > 4) {
                MT_LOG("[GetFileFormat] Can't parsing ID3 Tag[2.%d]!!", header[3]);
                return TARSEL_E_CONTAINER_ERROR;
            }
            skip += BE_32_synchsafe(header + 6) + 10;
            ReadResult r = read_header(fd, position(offset + skip), header);
            if (r == ReadResult::seek_failed) {
                MT_LOG("***ERR***[GetFileFormat] lseek FAIL!!");
                return TARSEL_E_CONTAINER_ERROR;
            }
            if (r == ReadResult::read_failed) {
                MT_LOG("***ERR***[GetFileFormat] read FAIL!!");
                return TARSEL_E_CONTAINER_ERROR;
            }
            if (!zero_word(header)) {
                continue;
            }
            MT_LOG("[GetFileFormat] pMimeBuffer[%s] is wierd (ID3)!!", "");
            uint8_t block[kPaddingBlock];
            memset(block, 0, sizeof block);
            off_t block_pos = position(offset + skip + 4);
            if (lseek(fd, block_pos, SEEK_SET) < 0) {
                MT_LOG("***ERR***[GetFileFormat] lseek FAIL(ID3)!!");
                return TARSEL_E_CONTAINER_ERROR;
            }
            if (read(fd, block, sizeof block) < 0) {
                MT_LOG("***ERR***[GetFileFormat] read FAIL(ID3)!!");
                return TARSEL_E_CONTAINER_ERROR;
            }
            int found = -1;
            for (int i = 0; i < kPaddingWords; ++i) {
                if (native_word(block + 4 * i) != 0) {
                    found = i;
                    break;
                }
            }
            if (found < 0) {
                continue;
            }
            for (int shift = 0; shift < 3; ++shift) {
                uint8_t probe[kHeaderSize];
                ReadResult pr = read_header(fd, block_pos + 4 * found + shift, probe);
                if (pr == ReadResult::seek_failed) {
                    MT_LOG("***ERR***[GetFileFormat] lseek FAIL(ID3)!!");
                    return TARSEL_E_CONTAINER_ERROR;
                }
                if (pr == ReadResult::read_failed) {
                    MT_LOG("***ERR***[GetFileFormat] read FAIL(ID3)!!");
                    return TARSEL_E_CONTAINER_ERROR;
                }
                if (parser_IsVaildMP3(probe) != 0) {
                    return TARSEL_E_CONTAINER_MP3;
                }
            }
            return TARSEL_E_CONTAINER_ERROR;
        }
        if (zero_word(header)) {
            MT_LOG("[GetFileFormat] pMimeBuffer[%s] is wierd!!", "");
            uint8_t block[kPaddingBlock];
            memset(block, 0, sizeof block);
            off_t block_pos = position(offset + skip + 4);
            if (lseek(fd, block_pos, SEEK_SET) < 0) {
                MT_LOG("***ERR***[GetFileFormat] lseek FAIL!!");
                return TARSEL_E_CONTAINER_ERROR;
            }
            if (read(fd, block, sizeof block) < 0) {
                MT_LOG("***ERR***[GetFileFormat] read FAIL!!");
                return TARSEL_E_CONTAINER_ERROR;
            }
            for (int i = 0; i < kPaddingWords; ++i) {
                if (native_word(block + 4 * i) > 0) {
                    ReadResult r = read_header(fd, block_pos + 4 * i, header);
                    if (r == ReadResult::seek_failed) {
                        MT_LOG("***ERR***[GetFileFormat] lseek FAIL!!");
                        return TARSEL_E_CONTAINER_ERROR;
                    }
                    if (r == ReadResult::read_failed) {
                        MT_LOG("***ERR***[GetFileFormat] read FAIL!!");
                        return TARSEL_E_CONTAINER_ERROR;
                    }
                    break;
                }
            }
        }
        break;
    }
    return match_signature(header);
}

TARSEL_E_CONTAINER_TYPE TarselMediaType::getFileType(const char* path)
{
    if (path == nullptr) {
        MT_LOG("getFileType No File Name ERROR!!");
        return TARSEL_E_CONTAINER_ERROR;
    }
    size_t length = strlen(path);
    if (length >= 8) {
        if (strncmp(path, "rtsp://", 7) == 0) {
            MT_LOG("getFileType RTSP");
            return TARSEL_E_CONTAINER_RTSP;
        }
        if (strncmp(path, "http://", 7) == 0) {
            MT_LOG("getFileType HTTP");
            return TARSEL_E_CONTAINER_HTTP;
        }
    }
    if (length > 20 && strncmp(path, "/sdcard/mediaplayertmp", 20) == 0) {
        MT_LOG("getFileType HTTP");
        return TARSEL_E_CONTAINER_HTTP;
    }
    if (length > 3 && strncmp(path, "sdp", 3) == 0) {
        MT_LOG("getFileType SDP");
        return TARSEL_E_CONTAINER_SDP;
    }
    const char* dot = strrchr(path, '.');
    if (dot == nullptr) {
        MT_LOG("getFileType extension is NULL");
        return TARSEL_E_CONTAINER_ERROR;
    }
    if (dot[1] == '\0') {
        MT_LOG("getFileType extension[%s] is very short[%d]", dot, static_cast<int>(strlen(dot)));
        return TARSEL_E_CONTAINER_ERROR;
    }
    char extension[32];
    size_t n = 0;
    for (const char* p = dot + 1; *p != '\0' && n < 31; ++p) {
        extension[n++] = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    }
    extension[n] = '\0';
    for (const ExtensionList& list : kExtensions) {
        for (const char* name : list.names) {
            if (name != nullptr && strcmp(name, extension) == 0) {
                if (list.type == TARSEL_E_CONTAINER_MKV) {
                    blockHigh_fps_MKV = 1;
                }
                return list.type;
            }
        }
    }
    MT_LOG("getFileType TARSEL_E_CONTAINER_OTHERS");
    return TARSEL_E_CONTAINER_OTHERS;
}

int TarselMediaType::bChkMediaType(int type)
{
    if (type == 1 || type == 2 || type == 4 || type == 5 || type == 6 || type == 7
        || (type >= 14 && type <= 22) || type == 26 || type == 29 || (type >= 32 && type <= 37)) {
        return 1;
    }
    MT_LOG("bChkMediaType Can't support [%d] Media!!", type);
    return 0;
}

int TarselMediaType::bUseTarselPlayer(int fd, int64_t offset, int64_t length)
{
    if (marker_present()) {
        return 0;
    }
    TARSEL_E_CONTAINER_TYPE type = getFileType(fd, offset, length);
    lseek(fd, position(offset), SEEK_SET);
    return bChkMediaType(type);
}

int TarselMediaType::bUseTarselPlayer(const char* path)
{
    if (marker_present()) {
        return 0;
    }
    return bChkMediaType(getFileType(path));
}
