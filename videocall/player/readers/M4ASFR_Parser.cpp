// The ASF parser's header walk: file access over the caller's table, the objects of the header,
// the data object and simple index, the file information and the call interface.
#include "M4ASFR_Parser.h"

#include "M4OSA_Memory.h"

#include "zjx/base/byte_order.h"

#include <cstring>

namespace {

// Passed with each M4OSA_malloc in this part of the parser, next to a text label for the block.
constexpr M4OSA_CoreID kComponent = 0x15C;

// The values are indexes into kGuids, so both lists must keep the same order and length. kUnknown
// equals kGuidCount and therefore never names a table row; findNextGuid answers it for an
// identifier it does not know and for a failed read.
enum Guid : int {
    kHeader,
    kData,
    kSimpleIndex,
    kFileProperties,
    kStreamProperties,
    kHeaderExtension,
    kMetadata,
    kContentDescription,
    kExtendedContentDescription,
    kAudioMedia,
    kVideoMedia,
    kNoErrorCorrection,
    kAudioSpread,
    kGuidCount,
    kUnknown = kGuidCount,
};

struct GuidText {
    M4OSA_UInt32 d1;
    M4OSA_UInt16 d2, d3;
    M4OSA_UInt8 d4[8];
};

// Rows follow the Guid enum one for one. The first three fields are held as numbers and the last
// eight as plain bytes, because that is how the file stores them: little-endian numbers, then
// bytes in order.
constexpr GuidText kGuids[kGuidCount] = {
    {0x75B22630, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
    {0x75B22636, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
    {0x33000890, 0xE5B1, 0x11CF, {0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB}},
    {0x8CABDCA1, 0xA947, 0x11CF, {0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}},
    {0xB7DC0791, 0xA9B7, 0x11CF, {0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}},
    {0x5FBF03B5, 0xA92E, 0x11CF, {0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65}},
    {0xC5F8CBEA, 0x5BAF, 0x4877, {0x84, 0x67, 0xAA, 0x8C, 0x44, 0xFA, 0x4C, 0xCA}},
    {0x75B22633, 0x668E, 0x11CF, {0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}},
    {0xD2D0A440, 0xE307, 0x11D2, {0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50}},
    {0xF8699E40, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}},
    {0xBC19EFC0, 0x5B4D, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}},
    {0x20FB5700, 0x5B55, 0x11CF, {0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B}},
    {0xBFC3CD50, 0x618F, 0x11CF, {0x8B, 0xB2, 0x00, 0xAA, 0x00, 0xB4, 0xE2, 0x20}},
};

// Consumes 16 bytes and leaves the file at the object's size field. A short read looks the same as
// an unknown identifier, so callers notice the end of the file by other means, such as the size
// read that follows.
int findNextGuid(M4ASFR_File* f)
{
    M4OSA_UInt8 b[16];
    if (M4ASFR_fread(b, 16, 1, f) != 1) {
        return kUnknown;
    }
    for (int i = 0; i < kGuidCount; ++i) {
        const GuidText& g = kGuids[i];
        // The bytes 30 26 B2 75 load as 0x75B22630. Comparing loaded values rather than the raw
        // struct keeps the match independent of the host's byte order.
        if (zjx::load_le32(b) == g.d1 && zjx::load_le16(b + 4) == g.d2
            && zjx::load_le16(b + 6) == g.d3 && std::memcmp(b + 8, g.d4, 8) == 0) {
            return i;
        }
    }
    return kUnknown;
}

// Like read32 and read64, writes the result only after a full read, so a failed call leaves the
// caller's value as it was.
bool read16(M4ASFR_File* f, M4OSA_UInt16* v)
{
    M4OSA_UInt8 b[2];
    if (M4ASFR_fread(b, 2, 1, f) != 1) {
        return false;
    }
    *v = zjx::load_le16(b);
    return true;
}
bool read32(M4ASFR_File* f, M4OSA_UInt32* v)
{
    M4OSA_UInt8 b[4];
    if (M4ASFR_fread(b, 4, 1, f) != 1) {
        return false;
    }
    *v = zjx::load_le32(b);
    return true;
}
bool read64(M4ASFR_File* f, uint64_t* v)
{
    M4OSA_UInt8 b[8];
    if (M4ASFR_fread(b, 8, 1, f) != 1) {
        return false;
    }
    *v = zjx::load_le64(b);
    return true;
}
// Moves forward from the current position. A negative distance is refused, which is how an object
// size smaller than the bytes already read turns into a failure instead of a step backwards; the
// upper limit is what the signed 32-bit seek offset can hold.
bool skip(M4ASFR_File* f, int64_t n)
{
    if (n < 0 || n > 0x7FFFFFFF) {
        return false;
    }
    return M4ASFR_fseek(f, M4OSA_Int32(n), 1) == 0;
}

// Compares the code as the little-endian number the file gives: "WMV1" loads as 0x31564D57.
// All-upper and all-lower spellings match, mixed case does not.
bool isWmv(M4OSA_UInt32 fourcc)
{
    static constexpr char kCodes[6][5] = {"WMV1", "wmv1", "WMV2", "wmv2", "WMV3", "wmv3"};
    for (const char* code : kCodes) {
        if (fourcc == zjx::load_le32(reinterpret_cast<const M4OSA_UInt8*>(code))) {
            return true;
        }
    }
    return false;
}
bool isWma(M4OSA_UInt32 tag) { return tag >= 0x160 && tag <= 0x162; }

// Takes the pointer by reference so that the owner's slot is cleared too; a second call on the
// same slot then does nothing.
void freeCodec(M4ASFR_CodecData*& d)
{
    if (d != nullptr) {
        M4OSA_free(d->m_data);
        M4OSA_free(d);
        d = nullptr;
    }
}

// Reads n codec bytes into a fresh record (replacing any earlier one).
bool keepCodec(
    M4ASFR_File* f, M4ASFR_CodecData*& slot, int64_t n, const char* label, const char* bytesLabel)
{
    if (n < 0 || n > 0x7FFFFFFF) {
        return false;
    }
    // The old record goes first, so a repeated stream object does not leak it. From here on a
    // failure leaves the slot empty or with a null m_data; the callers answer -1, and parserInit
    // then discards the whole context.
    freeCodec(slot);
    slot
        = static_cast<M4ASFR_CodecData*>(M4OSA_malloc(sizeof(M4ASFR_CodecData), kComponent, label));
    if (slot == nullptr) {
        return false;
    }
    slot->m_data = nullptr;
    slot->m_size = M4OSA_UInt32(n);
    // A stream without codec bytes still gets a record, with size 0 and a null m_data. Users of
    // the record have to check for that.
    if (n == 0) {
        return true;
    }
    // Never allocate more than the file holds.
    const M4OSA_Int32 here = M4ASFR_ftell(f);
    if (M4ASFR_fseek(f, 0, 2) != 0) {
        return false;
    }
    const M4OSA_Int32 end = M4ASFR_ftell(f);
    // The position is restored before the sizes are compared, since the read below must start at
    // the codec bytes. With 100 bytes left, n = 101 is refused. A failed end position of -1 also
    // ends here, because n is at least 1.
    if (M4ASFR_fseek(f, here, 0) != 0 || here < 0 || n > int64_t(end) - here) {
        return false;
    }
    slot->m_data = static_cast<M4OSA_UInt8*>(M4OSA_malloc(M4OSA_UInt32(n), kComponent, bytesLabel));
    return slot->m_data != nullptr && M4ASFR_fread(slot->m_data, M4OSA_UInt32(n), 1, f) == 1;
}

// Each handler answers the bytes the object took, or -1 on failure. The GUID is read.
int64_t fileProperties(M4ASFR_File* f, M4ASFR_HeaderObjects* h)
{
    uint64_t size = 0;
    // Object sizes are 64-bit in the file, but this walk works with the low 32 bits. The expected
    // 104 is 16 for the GUID, 8 for the size, 16 for the file id, six 8-byte fields and four
    // 4-byte fields.
    if (!read64(f, &size) || M4OSA_UInt32(size) != 104) {
        return -1;
    }
    // The chain reads the fields in file order, and short-circuiting stops it at the first
    // failure; reordering the terms would put values into the wrong fields. A zero maximum packet
    // size is refused because the packets are read by it.
    if (M4ASFR_fread(h->m_fileId, 16, 1, f) != 1 || !read64(f, &h->m_fileSize)
        || !read64(f, &h->m_creationDate) || !read64(f, &h->m_dataPacketsCount)
        || !read64(f, &h->m_playDuration) || !read64(f, &h->m_sendDuration)
        || !read64(f, &h->m_preroll) || !read32(f, &h->m_flags) || !read32(f, &h->m_minPacketSize)
        || !read32(f, &h->m_maxPacketSize) || h->m_maxPacketSize == 0
        || !read32(f, &h->m_maxBitrate)) {
        return -1;
    }
    // The play duration counts 100-nanosecond units and includes the preroll, which is in
    // milliseconds. For example 50,000,000 with a preroll of 3000 becomes 50,000,000 - 30,000,000
    // = 20,000,000, or two seconds.
    h->m_playDuration -= h->m_preroll * 10000;
    return 104;
}

// Fills the audio or video record of the header and, for WMA and WMV, keeps the codec bytes that
// follow the format. There is one record per kind, so a later stream of the same kind replaces the
// earlier one.
int64_t streamProperties(M4ASFR_AsfContext* a, M4ASFR_File* f)
{
    uint64_t size64 = 0;
    if (!read64(f, &size64)) {
        return -1;
    }
    const int64_t size = M4OSA_UInt32(size64);
    // The fixed fields take 78 bytes: GUID 16, size 8, two type GUIDs 32, time offset 8, two
    // lengths 8, flags 2 and 4 reserved.
    if (size < 78) {
        return -1;
    }
    const int type = findNextGuid(f);
    if (type != kAudioMedia && type != kVideoMedia) {
        // Other stream types are stepped over without failing the parse. The GUID, the size and
        // the type account for the 40 bytes already read.
        return skip(f, size - 40) ? size : -1;
    }
    const int correction = findNextGuid(f);
    M4ASFR_HeaderObjects* h = a->m_header;
    // Audio marked as having no error correction is treated as no audio at all: the record and
    // codec bytes of an earlier audio stream are dropped too, and parserInit then creates no audio
    // stream. Here 56 bytes have been read, the second GUID included.
    if (type == kAudioMedia && correction == kNoErrorCorrection) {
        M4OSA_free(h->m_audio);
        h->m_audio = nullptr;
        freeCodec(a->m_audioCodec);
        return skip(f, size - 56) ? size : -1;
    }
    uint64_t timeOffset = 0;
    M4OSA_UInt32 typeLength = 0, correctionLength = 0;
    M4OSA_UInt16 flags = 0;
    if (!read64(f, &timeOffset) || !read32(f, &typeLength) || !read32(f, &correctionLength)
        || !read16(f, &flags) || !skip(f, 4)) {
        return -1;
    }
    if (type == kAudioMedia) {
        // An existing record is reused, so m_audio stays the single owner of the block; the memset
        // then clears the previous stream's values.
        if (h->m_audio == nullptr) {
            h->m_audio = static_cast<M4ASFR_AudioStreamProperties*>(
                M4OSA_malloc(sizeof(M4ASFR_AudioStreamProperties), kComponent,
                    "Allocation Audio Stream Properties Object"));
            if (h->m_audio == nullptr) {
                return -1;
            }
        }
        M4ASFR_AudioStreamProperties* s = h->m_audio;
        std::memset(s, 0, sizeof(*s));
        s->m_timeOffset = timeOffset;
        s->m_typeSpecificLength = typeLength;
        s->m_errorCorrectionLength = correctionLength;
        s->m_flags = flags;
        // The format block is 18 bytes. It is kept raw as well as decoded, because
        // M4ASFR_getNextStreamHandler hands the same bytes on as the start of the decoder
        // configuration.
        if (typeLength < 18 || M4ASFR_fread(s->m_raw, 18, 1, f) != 1) {
            return -1;
        }
        s->m_formatTag = zjx::load_le16(s->m_raw);
        s->m_channels = zjx::load_le16(s->m_raw + 2);
        s->m_samplesPerSec = zjx::load_le32(s->m_raw + 4);
        s->m_avgBytesPerSec = zjx::load_le32(s->m_raw + 8);
        s->m_blockAlign = zjx::load_le16(s->m_raw + 12);
        s->m_bitsPerSample = zjx::load_le16(s->m_raw + 14);
        s->m_codecDataSize = zjx::load_le16(s->m_raw + 16);
        if (isWma(s->m_formatTag)) {
            // The codec bytes are what remains of the type-specific data, not m_codecDataSize: a
            // typeLength of 28 gives 10 bytes.
            if (!keepCodec(f, a->m_audioCodec, int64_t(typeLength) - 18, "Allocation Audio Info",
                    "Allocation Audio Info Header")) {
                return -1;
            }
        } else {
            // Codec bytes kept from an earlier WMA stream must not be paired with this different
            // format. The type data is still skipped, so that the error correction data comes
            // next.
            freeCodec(a->m_audioCodec);
            if (!skip(f, int64_t(typeLength) - 18)) {
                return -1;
            }
        }
    } else {
        if (h->m_video == nullptr) {
            h->m_video = static_cast<M4ASFR_VideoStreamProperties*>(
                M4OSA_malloc(sizeof(M4ASFR_VideoStreamProperties), kComponent,
                    "Allocation Video Stream Properties Object"));
            if (h->m_video == nullptr) {
                return -1;
            }
        }
        M4ASFR_VideoStreamProperties* s = h->m_video;
        std::memset(s, 0, sizeof(*s));
        s->m_timeOffset = timeOffset;
        s->m_typeSpecificLength = typeLength;
        s->m_errorCorrectionLength = correctionLength;
        s->m_flags = flags;
        // Eleven bytes precede the 40-byte picture header, hence the minimum of 51. Only the 40
        // bytes are kept raw, for use as the start of the video decoder configuration.
        if (typeLength < 51 || !skip(f, 11) || M4ASFR_fread(s->m_raw, 40, 1, f) != 1) {
            return -1;
        }
        const M4OSA_UInt8* r = s->m_raw;
        s->m_headerSize = zjx::load_le32(r);
        s->m_width = zjx::load_le32(r + 4);
        s->m_height = zjx::load_le32(r + 8);
        s->m_planes = zjx::load_le16(r + 12);
        s->m_bitCount = zjx::load_le16(r + 14);
        s->m_compression = zjx::load_le32(r + 16);
        s->m_imageSize = zjx::load_le32(r + 20);
        s->m_xPelsPerMeter = zjx::load_le32(r + 24);
        s->m_yPelsPerMeter = zjx::load_le32(r + 28);
        s->m_colorsUsed = zjx::load_le32(r + 32);
        s->m_colorsImportant = zjx::load_le32(r + 36);
        if (isWmv(s->m_compression)) {
            // A typeLength of 55 leaves 4 codec bytes. M4ASFR_getVideoFrameRate later reads the
            // first of them.
            if (!keepCodec(f, a->m_videoCodec, int64_t(typeLength) - 51, "Allocation Video Info",
                    "Allocation Video Info Header")) {
                return -1;
            }
        } else {
            freeCodec(a->m_videoCodec);
            if (!skip(f, int64_t(typeLength) - 51)) {
                return -1;
            }
        }
    }
    // The error correction data is passed over unread. The answer is the declared object size,
    // which the header walk subtracts from what it has left.
    return skip(f, correctionLength) ? size : -1;
}

const char16_t kAspectX[] = u"AspectRatioX";
const char16_t kAspectY[] = u"AspectRatioY";

// Compares 13 UTF-16 units: the 12 letters of either name and the terminating zero, 26 bytes in
// all. A shorter name is refused before any byte is looked at, so the caller may pass a buffer it
// has not filled when the length is 0.
bool nameIs(const M4OSA_UInt8* name, M4OSA_UInt16 length, const char16_t* text)
{
    if (length < 26) {
        return false;
    }
    for (int i = 0; i < 13; ++i) {
        if (zjx::load_le16(name + 2 * i) != M4OSA_UInt16(text[i])) {
            return false;
        }
    }
    return true;
}

// Looks for the pixel aspect ratio among the records. The start argument is the file position of
// the object's GUID, which the final seek needs.
int64_t metadata(M4ASFR_File* f, M4ASFR_HeaderObjects* h, M4OSA_Int32 start)
{
    uint64_t size64 = 0;
    M4OSA_UInt16 records = 0;
    if (!read64(f, &size64) || !read16(f, &records)) {
        return -1;
    }
    const int64_t size = M4OSA_UInt32(size64);
    // GUID 16, size 8 and record count 2 make the 26 bytes that come before the first record.
    if (size < 26) {
        return -1;
    }
    int64_t remaining = size - 26;
    // Both limits apply: the walk ends at the declared number of records or when the object's
    // bytes are used up, whichever comes first.
    while (records > 0 && remaining > 0) {
        --records;
        M4OSA_UInt16 nameLength = 0, dataType = 0;
        M4OSA_UInt32 dataLength = 0;
        if (!skip(f, 4) || !read16(f, &nameLength) || !read16(f, &dataType)
            || !read32(f, &dataLength)) {
            return -1;
        }
        // Records that do not fit the local 50-byte buffers are stepped over. The names looked for
        // need 26 bytes and their values 4, so nothing wanted is lost.
        if (nameLength >= 50 || dataLength > 49) {
            if (!skip(f, int64_t(nameLength) + dataLength)) {
                return -1;
            }
        } else {
            M4OSA_UInt8 name[50];
            M4OSA_UInt8 data[50];
            // Empty parts are not read, because M4ASFR_fread answers 0 for a zero size and that
            // would count as a failure.
            if ((nameLength != 0 && M4ASFR_fread(name, nameLength, 1, f) != 1)
                || (dataLength != 0 && M4ASFR_fread(data, dataLength, 1, f) != 1)) {
                return -1;
            }
            // Only a four-byte value of type 3 is accepted. The present flags make the first
            // record of each name win; later ones are ignored.
            if (dataType == 3 && dataLength == 4) {
                if (nameIs(name, nameLength, kAspectX) && !h->m_aspectXPresent) {
                    h->m_aspectX = zjx::load_le32(data);
                    h->m_aspectXPresent = 1;
                } else if (nameIs(name, nameLength, kAspectY) && !h->m_aspectYPresent) {
                    h->m_aspectY = zjx::load_le32(data);
                    h->m_aspectYPresent = 1;
                }
            }
        }
        // The 12 is the record's fixed part: 4 skipped, 2 name length, 2 type and 4 data length. A
        // 26-byte name with a 4-byte value takes 42 bytes.
        remaining -= int64_t(nameLength) + dataLength + 12;
    }
    // The walk goes on after the object, whatever its records took.
    return M4ASFR_fseek(f, M4OSA_Int32(start + size), 0) == 0 ? size : -1;
}

// Skips an object whose GUID is read: its size, or 60 when the size is unusable.
int64_t skipObject(M4ASFR_File* f)
{
    uint64_t size64 = 0;
    if (!read64(f, &size64)) {
        return 60;
    }
    const int64_t size = M4OSA_UInt32(size64);
    // 24 bytes are already read, so an object of 5000 bytes skips 4976. Sizes from 1 to 23 make
    // the distance negative and skip refuses them. The answer is positive in every case, which is
    // what lets the calling walks count down to their end.
    if (size == 0 || !skip(f, size - 24)) {
        return 60;
    }
    return size;
}

// Walks the objects nested in the extension and acts on metadata only. The GUID has just been
// read, so the object starts 16 bytes back.
int64_t headerExtension(M4ASFR_File* f, M4ASFR_HeaderObjects* h, int64_t fileSize)
{
    const M4OSA_Int32 start = M4ASFR_ftell(f) - 16;
    uint64_t size64 = 0;
    M4OSA_UInt32 dataSize = 0;
    // The 18 bytes are reserved fields. With GUID 16, size 8 and the 4-byte data size they add up
    // to the 46 used below; the walk is bounded by the object size, and dataSize is only read to
    // get past it.
    if (!read64(f, &size64) || !skip(f, 18) || !read32(f, &dataSize)) {
        return -1;
    }
    const int64_t size = M4OSA_UInt32(size64);
    // An object smaller than its own fields would have the walk read it again forever.
    if (size < 46) {
        return -1;
    }
    int64_t remaining = size - 46;
    while (remaining > 0) {
        const M4OSA_Int32 at = M4ASFR_ftell(f);
        // Past the end of the file every object reads as an unknown one of 60 bytes and the
        // walk stays where it is: it stops there, so a size of gigabytes is not stepped
        // through 60 bytes at a time (the result is the same: the seek below decides it).
        if (at < 0 || at >= fileSize) {
            break;
        }
        const int g = findNextGuid(f);
        // Only metadata can answer -1 here. An unreadable nested object counts as 60 bytes and the
        // walk continues.
        const int64_t took = g == kMetadata ? metadata(f, h, at) : skipObject(f);
        if (took < 0) {
            return -1;
        }
        remaining -= took;
    }
    // The absolute seek puts the outer walk at the end of this object, wherever the nested objects
    // left the file.
    return M4ASFR_fseek(f, M4OSA_Int32(start + size), 0) == 0 ? size : -1;
}

// Notes where a description object lies without loading it; getObject fetches it on request. The
// recorded range starts at the GUID, so the caller later receives the whole object and not just
// its payload. A second object of the same kind overwrites the first.
int64_t locate(M4ASFR_File* f, M4ASFR_ObjectLocation* where)
{
    const M4OSA_Int32 start = M4ASFR_ftell(f) - 16;
    uint64_t size = 0;
    if (!read64(f, &size) || size < 25 || !skip(f, int64_t(M4OSA_UInt32(size)) - 24)) {
        return -1;
    }
    where->m_present = 1;
    where->m_size = size;
    where->m_offset = M4OSA_UInt32(start);
    return M4OSA_UInt32(size);
}

// Leaves the file just behind the header object when the sizes add up, which is where indexObject
// and dataObjectHeader expect the data object.
bool parseHeader(M4ASFR_AsfContext* a, M4ASFR_File* f)
{
    M4ASFR_HeaderObjects* h = a->m_header;
    if (M4ASFR_fseek(f, 0, 2) != 0) {
        return false;
    }
    const int64_t fileSize = M4ASFR_ftell(f);
    if (M4ASFR_fseek(f, 0, 0) != 0 || findNextGuid(f) != kHeader) {
        return false;
    }
    uint64_t size = 0;
    // The header must be smaller than the file, since the data object follows it. A failed length
    // query gives a fileSize of -1 and fails this test as well.
    if (!read64(f, &size) || int64_t(M4OSA_UInt32(size)) >= fileSize
        || !read32(f, &h->m_headerObjectCount) || !skip(f, 2)) {
        return false;
    }
    // The fixed header fields are GUID 16, size 8, object count 4 and 2 reserved, 30 in all. The
    // walk goes by bytes; the object count is stored but does not steer it.
    int64_t remaining = int64_t(M4OSA_UInt32(size)) - 30;
    while (remaining > 0) {
        int64_t took = 0;
        switch (findNextGuid(f)) {
        case kFileProperties:
            took = fileProperties(f, h);
            break;
        case kStreamProperties:
            took = streamProperties(a, f);
            break;
        case kHeaderExtension:
            took = headerExtension(f, h, fileSize);
            break;
        case kContentDescription:
            took = locate(f, &h->m_contentDescription);
            break;
        case kExtendedContentDescription:
            took = locate(f, &h->m_extendedContentDescription);
            break;
        default:
            took = skipObject(f);
            break;
        }
        if (took < 0) {
            return false;
        }
        // Every handler that succeeds answers a positive size, so the loop must end even on a
        // damaged header.
        remaining -= took;
    }
    // Without file properties there is no packet size to read the data by; a packet larger
    // than the whole file cannot be read either, and would only size the buffers.
    return h->m_maxPacketSize != 0 && int64_t(h->m_maxPacketSize) <= fileSize;
}

// The index is optional: it is looked for directly behind the data object, and any failure just
// leaves m_indexPresent at 0. The position is put back at the end because dataObjectHeader has to
// read the same data object next.
void indexObject(M4ASFR_AsfContext* a, M4ASFR_File* f)
{
    const M4OSA_Int32 here = M4ASFR_ftell(f);
    uint64_t size = 0;
    if (findNextGuid(f) == kData && read64(f, &size) && skip(f, int64_t(M4OSA_UInt32(size)) - 24)
        && findNextGuid(f) == kSimpleIndex) {
        M4ASFR_HeaderObjects* h = a->m_header;
        if (read64(f, &h->m_indexObjectSize) && M4ASFR_fread(h->m_indexFileId, 16, 1, f) == 1
            && read64(f, &h->m_indexInterval) && read32(f, &h->m_indexMaxPacketCount)
            && read32(f, &h->m_indexEntriesCount)) {
            // The position now stands at the first index entry. The interval changes from
            // 100-nanosecond units to milliseconds, so 10,000,000 becomes 1000.
            a->m_indexOffset = M4OSA_UInt32(M4ASFR_ftell(f));
            a->m_indexIntervalMs = M4OSA_UInt32(h->m_indexInterval / 10000);
            a->m_indexPresent = 1;
        }
    }
    (void)M4ASFR_fseek(f, here, 0);
}

// Reads the 50 fixed bytes of the data object: GUID 16, size 8, file id 16, packet count 8 and
// reserved 2. What follows is the first packet, so its offset is taken here, and newStream depends
// on it.
bool dataObjectHeader(M4ASFR_AsfContext* a, M4ASFR_File* f)
{
    uint64_t size = 0;
    M4ASFR_HeaderObjects* h = a->m_header;
    if (findNextGuid(f) != kData || !read64(f, &size) || M4OSA_UInt32(size) < 50
        || M4ASFR_fread(h->m_dataFileId, 16, 1, f) != 1 || !read64(f, &h->m_totalDataPackets)
        || !read16(f, &h->m_dataReserved)) {
        return false;
    }
    a->m_firstPacketOffset = M4OSA_UInt32(M4ASFR_ftell(f));
    return true;
}

// Copes with a context at any stage of parserInit, as its fields are zeroed before they are
// filled. The file in m_file is not touched: it belongs to the parser context.
void freeAsf(M4ASFR_AsfContext*& a)
{
    if (a == nullptr) {
        return;
    }
    if (a->m_header != nullptr) {
        M4OSA_free(a->m_header->m_audio);
        M4OSA_free(a->m_header->m_video);
        M4OSA_free(a->m_header);
    }
    freeCodec(a->m_videoCodec);
    freeCodec(a->m_audioCodec);
    M4OSA_free(a->m_videoStream);
    M4OSA_free(a->m_audioStream);
    M4OSA_free(a);
    a = nullptr;
}

M4ASFR_StreamInfo* newStream(M4ASFR_AsfContext* a, M4OSA_UInt16 flags, const char* label)
{
    M4ASFR_StreamInfo* s = static_cast<M4ASFR_StreamInfo*>(
        M4OSA_malloc(sizeof(M4ASFR_StreamInfo), kComponent, label));
    if (s != nullptr) {
        std::memset(s, 0, sizeof(*s));
        // The low seven bits of the flags are the stream number, so 0x8002 gives stream 2. Must
        // run after dataObjectHeader, which sets the first packet offset.
        M4ASFR_stream_setup(s, a->m_firstPacketOffset, flags & 0x7F, a->m_header->m_maxPacketSize,
            M4OSA_UInt32(a->m_header->m_preroll));
    }
    return s;
}

// Builds the whole ASF context in a fixed order: header objects, optional index, data object, then
// one stream record for each kind found. Each step needs what the earlier ones stored and where
// they left the file. On failure everything built is freed and *out is not written; the file stays
// open for the caller to close.
bool parserInit(M4ASFR_AsfContext** out, M4ASFR_File* f)
{
    M4ASFR_AsfContext* a = static_cast<M4ASFR_AsfContext*>(
        M4OSA_malloc(sizeof(M4ASFR_AsfContext), kComponent, "Allocation ASF Context"));
    if (a == nullptr) {
        return false;
    }
    std::memset(a, 0, sizeof(*a));
    a->m_file = f;
    a->m_header = static_cast<M4ASFR_HeaderObjects*>(
        M4OSA_malloc(sizeof(M4ASFR_HeaderObjects), kComponent, "Allocation ASF Header Objects"));
    bool ok = a->m_header != nullptr;
    if (ok) {
        // Zeroing matters beyond tidiness: null records mean no such stream, and the present flags
        // start at 0.
        std::memset(a->m_header, 0, sizeof(*a->m_header));
        ok = parseHeader(a, f);
    }
    if (ok) {
        indexObject(a, f);
        ok = dataObjectHeader(a, f);
    }
    if (ok && a->m_header->m_audio != nullptr) {
        a->m_audioStream
            = newStream(a, a->m_header->m_audio->m_flags, "Allocation audio stream info");
        ok = a->m_audioStream != nullptr;
    }
    if (ok && a->m_header->m_video != nullptr) {
        a->m_videoStream
            = newStream(a, a->m_header->m_video->m_flags, "Allocation video stream info");
        ok = a->m_videoStream != nullptr;
    }
    if (!ok) {
        freeAsf(a);
        return false;
    }
    *out = a;
    return true;
}

// Bytes per second to bits per second: 16,000 gives 128,000.
M4OSA_UInt32 audioBitrate(const M4ASFR_AudioStreamProperties* s) { return s->m_avgBytesPerSec * 8; }

// Flattens the parsed header into m_info, which most queries answer from. Clearing it also sets
// m_nextStream back to 0, so the stream enumeration starts over with each successful start.
void fileInfo(M4ASFR_ParserContext* c)
{
    const M4ASFR_AsfContext* a = c->m_asf;
    const M4ASFR_HeaderObjects* h = a->m_header;
    M4ASFR_FileInfo& i = c->m_info;
    std::memset(&i, 0, sizeof(i));
    i.m_version = 1;
    i.m_durationMs = M4OSA_UInt32(h->m_playDuration / 10000);
    i.m_fileBitrate = h->m_maxBitrate;
    if (h->m_video != nullptr) {
        ++i.m_streamCount;
        i.m_videoPresent = 1;
        // 5 marks a WMV stream and 0 any other video; M4ASFR_getNextStreamHandler gives a video
        // configuration only for 5.
        i.m_videoType = isWmv(h->m_video->m_compression) ? 5 : 0;
        i.m_videoBitrate = h->m_maxBitrate;
        if (h->m_audio != nullptr && h->m_maxBitrate != 0) {
            // The file states one bitrate for everything, so video gets what audio leaves: 500,000
            // in total with audio at 8,000 bytes per second gives 500,000 - 64,000 = 436,000.
            i.m_videoBitrate = h->m_maxBitrate - audioBitrate(h->m_audio);
        }
        i.m_width = h->m_video->m_width;
        i.m_height = h->m_video->m_height;
        i.m_videoStreamNumber = h->m_video->m_flags & 0x7F;
    }
    if (h->m_audio != nullptr) {
        ++i.m_streamCount;
        i.m_audioPresent = 1;
        i.m_audioFormatTag = h->m_audio->m_formatTag;
        i.m_channels = h->m_audio->m_channels;
        i.m_samplingRate = h->m_audio->m_samplesPerSec;
        i.m_blockAlign = h->m_audio->m_blockAlign;
        i.m_bitsPerSample = h->m_audio->m_bitsPerSample;
        i.m_audioBitrate = audioBitrate(h->m_audio);
        i.m_audioStreamNumber = h->m_audio->m_flags & 0x7F;
    }
}

// Loads a located object into o. With a null m_data the buffer is allocated here and passes to the
// caller; otherwise the caller's own buffer is filled and must already be large enough for the
// whole object, as the incoming m_size is not consulted. The shared file position moves and is not
// restored.
M4OSA_ERR getObject(
    M4ASFR_ParserContext* c, const M4ASFR_ObjectLocation* where, M4ASFR_CodecData* o)
{
    if (o == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    // A missing object is not an error: the size becomes 0 and m_data keeps what the caller put
    // there.
    if (!where->m_present) {
        o->m_size = 0;
        return M4NO_ERROR;
    }
    o->m_size = M4OSA_UInt32(where->m_size);
    // Remembers who allocated, so that a failed read frees only a buffer made here and never the
    // caller's.
    bool ours = false;
    if (o->m_data == nullptr) {
        o->m_data = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(o->m_size, kComponent, "Allocate Object Buffer"));
        if (o->m_data == nullptr) {
            return M4ERR_ASFR_PARSE;
        }
        ours = true;
    }
    if (M4ASFR_fseek(c->m_file, M4OSA_Int32(where->m_offset), 0) != 0
        || M4ASFR_fread(o->m_data, o->m_size, 1, c->m_file) != 1) {
        if (ours) {
            M4OSA_free(o->m_data);
            o->m_data = nullptr;
        }
        return M4ERR_ASFR_PARSE;
    }
    return M4NO_ERROR;
}

// m_asf is set only by a successful start and cleared by the close, so this also tells whether
// m_info is valid.
bool opened(const M4ASFR_ParserContext* c) { return c != nullptr && c->m_asf != nullptr; }

} // namespace

// The descriptor has two meanings: an already open file handle when open is set, otherwise the
// name to open through the table. The table is kept by pointer, so it has to outlive the file
// object.
M4ASFR_File* M4ASFR_fopen(M4OSA_Void* descriptor, const M4OSA_FileReaderOps* ops, M4OSA_UInt8 open)
{
    if (ops == nullptr) {
        return nullptr;
    }
    M4ASFR_File* f = static_cast<M4ASFR_File*>(
        M4OSA_malloc(sizeof(M4ASFR_File), kComponent, "WMA Core Allocation"));
    if (f == nullptr) {
        return nullptr;
    }
    f->m_descriptor = descriptor;
    f->m_ops = ops;
    f->m_alreadyOpen = open;
    f->m_file = nullptr;
    if (open) {
        f->m_file = descriptor;
    } else if (ops->openRead(&f->m_file, static_cast<const M4OSA_Char*>(descriptor), 1)
        != M4NO_ERROR) {
        M4OSA_free(f);
        return nullptr;
    }
    return f;
}

// Works like the C fread and answers whole records only: asking for one record of 16 and getting
// 10 bytes answers 0. Callers therefore compare with 1 to be sure of a complete read.
M4OSA_UInt32 M4ASFR_fread(M4OSA_Void* buffer, M4OSA_UInt32 size, M4OSA_UInt32 count, M4ASFR_File* f)
{
    const uint64_t total = uint64_t(size) * count;
    // A zero size would divide by zero below, and the product must fit the 32-bit count that
    // readData takes.
    if (size == 0 || total > 0xFFFFFFFFu) {
        return 0;
    }
    M4OSA_UInt32 n = M4OSA_UInt32(total);
    if (f->m_ops->readData(f->m_file, static_cast<M4OSA_UInt8*>(buffer), &n) != M4NO_ERROR) {
        return 0;
    }
    return n / size;
}

// Origins follow the C convention: 0 beginning, 1 current position, any other value the end.
// Answers 0 on success and 1 on failure, not the new position.
M4OSA_Int32 M4ASFR_fseek(M4ASFR_File* f, M4OSA_Int32 offset, M4OSA_Int32 origin)
{
    const M4OSA_FileSeekAccessMode mode = origin == 0 ? M4OSA_kFileSeekBeginning
        : origin == 1                                 ? M4OSA_kFileSeekCurrent
                                                      : M4OSA_kFileSeekEnd;
    // The seek function takes the offset through a pointer, so a local copy is passed.
    M4OSA_Int32 position = offset;
    return f->m_ops->seek(f->m_file, mode, &position) == M4NO_ERROR ? 0 : 1;
}

M4OSA_Int32 M4ASFR_ftell(M4ASFR_File* f)
{
    M4OSA_Int32 position = 0;
    if (f->m_ops->getOption(f->m_file, M4OSA_kFileReadGetFilePosition, &position) != M4NO_ERROR) {
        return -1;
    }
    return position;
}

// A file that the caller opened stays open and remains the caller's to close. The M4ASFR_File
// block itself is not freed here.
M4OSA_Int32 M4ASFR_fclose(M4ASFR_File* f)
{
    if (f->m_alreadyOpen) {
        return 0;
    }
    return f->m_ops->closeRead(f->m_file) == M4NO_ERROR ? 0 : -1;
}

M4OSA_ERR M4ASFR_init(M4ASFR_ParserContext** context)
{
    if (context == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    M4ASFR_ParserContext* c = static_cast<M4ASFR_ParserContext*>(
        M4OSA_malloc(sizeof(M4ASFR_ParserContext), kComponent, "Core ASF Context Allocation"));
    *context = c;
    if (c == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    // The zeroed context is what M4ASFR_parser_start relies on: a null m_asf means not started
    // yet.
    std::memset(c, 0, sizeof(*c));
    return M4NO_ERROR;
}

// Has to come before M4ASFR_parser_start. A null table is accepted here and shows up there as
// M4ERR_ASFR_OPEN.
M4OSA_ERR M4ASFR_parser_setFilereadFcts(M4ASFR_ParserContext* c, const M4OSA_FileReaderOps* ops)
{
    if (c == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    c->m_ops = ops;
    return M4NO_ERROR;
}

// Only the pointer is stored, so what it points to must still be valid when M4ASFR_parser_start
// uses it. Whether it is a name or an open file is decided by that call's alreadyOpen argument.
M4OSA_ERR M4ASFR_parser_setFilename(M4ASFR_ParserContext* c, M4OSA_Void* descriptor)
{
    if (c == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    c->m_descriptor = descriptor;
    return M4NO_ERROR;
}

M4OSA_ERR M4ASFR_parser_start(M4ASFR_ParserContext* c, M4OSA_UInt8 alreadyOpen)
{
    // A second start is refused while a file is parsed; after M4ASFR_parser_closeFile the same
    // context can be started again.
    if (c == nullptr || c->m_asf != nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    c->m_file = M4ASFR_fopen(c->m_descriptor, c->m_ops, alreadyOpen);
    if (c->m_file == nullptr) {
        return M4ERR_ASFR_OPEN;
    }
    // The two errors tell the cases apart: the file could not be opened, or it opened but its
    // header could not be used. Running out of memory during the parse also ends up in the second.
    if (!parserInit(&c->m_asf, c->m_file)) {
        (void)M4ASFR_fclose(c->m_file);
        M4OSA_free(c->m_file);
        c->m_file = nullptr;
        return M4ERR_ASFR_NOT_ASF;
    }
    fileInfo(c);
    c->m_last.m_size = 0;
    return M4NO_ERROR;
}

// Items are plain numbers from 1 to 9. The audio items answer 0 with success when the file has no
// audio, except item 6, which needs codec bytes and fails without them.
M4OSA_ERR M4ASFR_parser_getConfig(M4ASFR_ParserContext* c, M4OSA_UInt32 item, M4OSA_UInt32* value)
{
    if (!opened(c) || value == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    const M4ASFR_FileInfo& i = c->m_info;
    switch (item) {
    case 1:
        *value = i.m_samplingRate;
        return M4NO_ERROR;
    case 2:
        *value = i.m_channels;
        return M4NO_ERROR;
    case 3:
        *value = i.m_audioFormatTag;
        return M4NO_ERROR;
    case 4:
        *value = i.m_bitsPerSample;
        return M4NO_ERROR;
    case 5:
        *value = i.m_blockAlign;
        return M4NO_ERROR;
    case 6: {
        const M4ASFR_CodecData* d = c->m_asf->m_audioCodec;
        // The value is the fifth codec byte, so at least five must be present.
        if (d == nullptr || d->m_data == nullptr || d->m_size <= 4) {
            return M4ERR_ASFR_PARSE;
        }
        *value = d->m_data[4];
        return M4NO_ERROR;
    }
    // Turns the bitrate back into bytes per second, undoing audioBitrate.
    case 7:
        *value = i.m_audioBitrate / 8;
        return M4NO_ERROR;
    case 8:
        *value = i.m_durationMs;
        return M4NO_ERROR;
    case 9:
        *value = c->m_asf->m_header->m_maxPacketSize;
        return M4NO_ERROR;
    default:
        return M4ERR_ASFR_BAD_ITEM;
    }
}

// Hands out one stream per call, audio before video. With both present the first call gives audio,
// the second video and the third M4WAR_NO_MORE_STREAM. The configuration buffer is allocated for
// the caller and no pointer to it is kept here, so the caller has to free it.
M4OSA_ERR M4ASFR_getNextStreamHandler(M4ASFR_ParserContext* c, M4OSA_UInt32* type,
    M4OSA_UInt8** config, M4OSA_UInt32* configSize, M4OSA_UInt32* streamNumber)
{
    if (!opened(c) || type == nullptr || config == nullptr || configSize == nullptr
        || streamNumber == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    M4ASFR_FileInfo& i = c->m_info;
    if (i.m_nextStream >= i.m_streamCount) {
        return M4WAR_NO_MORE_STREAM;
    }
    const bool audio = i.m_nextStream == 0 && i.m_audioPresent;
    // The counter advances before anything can fail, so a stream without a configuration is passed
    // by and the next call reaches the following one.
    ++i.m_nextStream;
    const M4ASFR_HeaderObjects* h = c->m_asf->m_header;
    *config = nullptr;
    *configSize = 0;
    if (audio) {
        *type = i.m_audioFormatTag;
        *streamNumber = i.m_audioStreamNumber;
        if (!isWma(*type)) {
            // The type and stream number are already filled in, so the caller can still identify a
            // stream whose format is not supported; only the configuration stays empty.
            return M4ERR_ASFR_NO_DECODER_CONFIG;
        }
        const M4ASFR_CodecData* d = c->m_asf->m_audioCodec;
        const M4OSA_UInt32 extra = d != nullptr ? d->m_size : 0;
        M4OSA_UInt8* b = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(18 + extra, kComponent, "WMA Audio Decoder Specific Info Alloc"));
        if (b == nullptr) {
            return M4ERR_ALLOC;
        }
        // The configuration is the raw format block followed by the codec bytes, as they stood in
        // the file: 10 codec bytes give a size of 28.
        std::memcpy(b, h->m_audio->m_raw, 18);
        if (extra != 0) {
            std::memcpy(b + 18, d->m_data, extra);
        }
        *config = b;
        *configSize = 18 + extra;
        return M4NO_ERROR;
    }
    *type = i.m_videoType;
    *streamNumber = i.m_videoStreamNumber;
    if (*type != 5) {
        return M4ERR_ASFR_NO_DECODER_CONFIG;
    }
    const M4ASFR_CodecData* d = c->m_asf->m_videoCodec;
    const M4OSA_UInt32 extra = d != nullptr ? d->m_size : 0;
    M4OSA_UInt8* b = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(40 + extra, kComponent, "WMV Video Decoder Specific Info Alloc"));
    if (b == nullptr) {
        return M4ERR_ALLOC;
    }
    // Same layout as for audio, with the 40-byte picture header in front: 4 codec bytes give a
    // size of 44.
    std::memcpy(b, h->m_video->m_raw, 40);
    if (extra != 0) {
        std::memcpy(b + 40, d->m_data, extra);
    }
    *config = b;
    *configSize = 40 + extra;
    return M4NO_ERROR;
}

M4OSA_ERR M4ASFR_getVideoFrameSize(M4ASFR_ParserContext* c, M4OSA_UInt32* w, M4OSA_UInt32* h)
{
    if (!opened(c) || w == nullptr || h == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *w = c->m_info.m_width;
    *h = c->m_info.m_height;
    return M4NO_ERROR;
}

M4OSA_ERR M4ASFR_getVideoAvgBitRate(M4ASFR_ParserContext* c, M4OSA_UInt32* bitrate)
{
    if (!opened(c) || bitrate == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *bitrate = c->m_info.m_videoBitrate;
    return M4NO_ERROR;
}

M4OSA_ERR M4ASFR_getStreamDuration(M4ASFR_ParserContext* c, M4OSA_UInt32* ms)
{
    if (!opened(c) || ms == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *ms = c->m_info.m_durationMs;
    return M4NO_ERROR;
}

// The rate is not stated by the header objects read here, so it is derived from bits 1 to 3 of the
// first WMV codec byte, in steps of 4 from 2 to 30. A byte of 0x0A gives (0x0A >> 1) & 7 = 5 and
// so 2 + 4 * 5 = 22. Without codec bytes 30 is answered.
M4OSA_ERR M4ASFR_getVideoFrameRate(M4ASFR_ParserContext* c, M4OSA_Float* rate)
{
    if (!opened(c) || rate == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    const M4ASFR_CodecData* d = c->m_asf->m_videoCodec;
    *rate = d == nullptr || d->m_data == nullptr || d->m_size == 0
        ? 30.0f
        : M4OSA_Float(2 + 4 * ((d->m_data[0] >> 1) & 7));
    return M4NO_ERROR;
}

// An absent stream is a success with present and number both 0. The number fits a byte because
// only seven bits of the flags were kept.
M4OSA_ERR M4ASFR_hasVideo(M4ASFR_ParserContext* c, M4OSA_UInt8* present, M4OSA_UInt8* number)
{
    if (!opened(c) || present == nullptr || number == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *present = M4OSA_UInt8(c->m_info.m_videoPresent);
    *number = M4OSA_UInt8(c->m_info.m_videoStreamNumber);
    return M4NO_ERROR;
}

M4OSA_ERR M4ASFR_hasAudio(M4ASFR_ParserContext* c, M4OSA_UInt8* present, M4OSA_UInt8* number)
{
    if (!opened(c) || present == nullptr || number == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *present = M4OSA_UInt8(c->m_info.m_audioPresent);
    *number = M4OSA_UInt8(c->m_info.m_audioStreamNumber);
    return M4NO_ERROR;
}

M4OSA_ERR M4ASFR_parser_getContentDescriptionObject(M4ASFR_ParserContext* c, M4ASFR_CodecData* o)
{
    if (!opened(c)) {
        return M4ERR_ASFR_PARSE;
    }
    return getObject(c, &c->m_asf->m_header->m_contentDescription, o);
}

M4OSA_ERR M4ASFR_parser_getExtendedContentDescriptionObject(
    M4ASFR_ParserContext* c, M4ASFR_CodecData* o)
{
    if (!opened(c)) {
        return M4ERR_ASFR_PARSE;
    }
    return getObject(c, &c->m_asf->m_header->m_extendedContentDescription, o);
}

// reach-kept: the ASF parser's query in its interface; the ASF reader does not need it
M4OSA_ERR M4ASFR_parser_getAudioTrackInfo(
    M4ASFR_ParserContext* c, M4OSA_UInt8* present, M4OSA_UInt16* formatTag)
{
    if (!opened(c) || present == nullptr || formatTag == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *present = M4OSA_UInt8(c->m_info.m_audioPresent);
    *formatTag = c->m_info.m_audioFormatTag;
    return M4NO_ERROR;
}

// reach-kept: the ASF parser's query in its interface; the ASF reader does not need it
M4OSA_ERR M4ASFR_parser_getVersion(M4OSA_UInt32* major, M4OSA_UInt32* minor, M4OSA_UInt32* rev)
{
    if (major == nullptr || minor == nullptr || rev == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *major = 3;
    *minor = 4;
    *rev = 0;
    return M4NO_ERROR;
}

// reach-kept: the ASF parser's query in its interface; the ASF reader does not need it
M4OSA_ERR M4ASFR_parser_getCtxtSize(M4OSA_UInt32* size)
{
    if (size == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *size = sizeof(M4ASFR_ParserContext);
    return M4NO_ERROR;
}

// Returns the context to its unstarted state but keeps the file table and descriptor, so it can be
// started again. Calling it before a start or twice is harmless, as both pointers are cleared.
M4OSA_ERR M4ASFR_parser_closeFile(M4ASFR_ParserContext* c)
{
    if (c == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    if (c->m_file != nullptr) {
        (void)M4ASFR_fclose(c->m_file);
        // Freed only after the close, which still needs the handle and the table stored in it.
        M4OSA_free(c->m_file);
        c->m_file = nullptr;
    }
    freeAsf(c->m_asf);
    return M4NO_ERROR;
}

// Releases memory only. M4ASFR_parser_closeFile is the call that closes the underlying file, so it
// belongs before this one. Unlike the other calls, a null context counts as success.
M4OSA_ERR M4ASFR_parser_freeCtxt(M4ASFR_ParserContext* c)
{
    if (c == nullptr) {
        return M4NO_ERROR;
    }
    M4OSA_free(c->m_file);
    freeAsf(c->m_asf);
    M4OSA_free(c);
    return M4NO_ERROR;
}
