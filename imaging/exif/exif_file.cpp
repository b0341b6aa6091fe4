// Insertion of EXIF blocks into JPEG files and streams. The file is changed in place: the
// metadata region is overwritten, or the rest of the file is moved up through one buffer of
// at most 32 KB, from its end backwards, to make room.
#include "exif_file.h"

#include <cstring>

#include "exif_bytes.h"
#include "zjx/base/byte_order.h"
#include "exif_reader.h"
#include "exif_writer.h"
#include "mdbs.h"
#include "mmem.h"

namespace {

constexpr MByte kMarker = 0xFF;
constexpr MByte kSoi = 0xD8;
constexpr MByte kEoi = 0xD9;
constexpr MByte kSos = 0xDA;
constexpr MByte kDqt = 0xDB;
constexpr MByte kApp0 = 0xE0;
constexpr MByte kApp1 = 0xE1;
constexpr MByte kApp2 = 0xE2;
constexpr MByte kCom = 0xFE;

// C4, C8 and CC lie in the same range but are no frame headers (C4 carries Huffman tables, CC
// arithmetic-coding conditioning), so the ranges leave them out; taking one for a frame would read
// table bytes as dimensions.
bool IsFrameHeader(MByte m)
{
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB)
        || (m >= 0xCD && m <= 0xCF);
}
bool IsAppOrComment(MByte m) { return (m >= 0xE0 && m <= 0xEF) || m == kCom; }
// Markers that stand alone, without a length.
bool IsStandalone(MByte m) { return (m >= 0xD0 && m <= 0xD7) || m == 0x01; }

// JPEG segment lengths are big-endian whatever the byte order of the TIFF block inside. A length
// counts its own two bytes but not the marker's two, so a segment takes length + 2 bytes; the
// offsets in this code rest on that.
MDWord Be16(const MByte* p) { return zjx::load_be16(p); }

bool Seek(HMSTREAM stream, MLong position)
{
    return MStreamSeek(stream, MSTREAM_SEEK_BEGIN, position) == 0;
}

bool ReadByte(HMSTREAM stream, MByte* out) { return MStreamRead(stream, out, 1) == 1; }

// An empty write counts as success without touching the stream, and a short write counts as
// failure.
bool WriteAll(HMSTREAM stream, const MByte* data, MLong size)
{
    return size == 0 || MStreamWrite(stream, const_cast<MByte*>(data), size) == size;
}

// Reads the start-of-image marker at position 0: 0 when present, the stream code when the
// seek or read fails, `missing` when the bytes are something else.
MRESULT CheckStartOfImage(HMSTREAM stream, MRESULT missing)
{
    if (!Seek(stream, 0))
        return MERR_STREAM_SEEK;
    MByte soi[2];
    if (MStreamRead(stream, soi, 2) != 2)
        return MERR_STREAM_READ;
    // Either way two bytes are consumed, so on success the stream stands at offset 2, where the
    // segment walks that follow this check must begin.
    return soi[0] == kMarker && soi[1] == kSoi ? MOK : missing;
}

// Walks the segments from the current position (just after SOI) to the first marker for which
// `stop` says so; returns its marker byte with the stream right after it, or 0 with *rc set
// (3 at the scan or the end of image, the stream codes on failure or at the end of data).
template <typename Stop> MByte FindMarker(HMSTREAM stream, Stop stop, MRESULT* rc)
{
    for (;;) {
        MByte b;
        if (!ReadByte(stream, &b)) {
            *rc = MERR_STREAM_READ;
            return 0;
        }
        if (b != kMarker) {
            *rc = MERR_UNSUPPORTED; // not a segment boundary: not a JPEG we can walk
            return 0;
        }
        MByte m = kMarker;
        // A marker may be preceded by several 0xFF bytes; the loop takes the first byte that is
        // not 0xFF as the marker.
        while (m == kMarker) { // fill bytes
            if (!ReadByte(stream, &m)) {
                *rc = MERR_STREAM_READ;
                return 0;
            }
        }
        // The predicate is asked before the end markers and lengths are looked at, so on a match
        // the stream stands at the segment's length field. The predicates passed in this file do
        // not accept 0, which keeps 0 free as the failure value.
        if (stop(m))
            return m;
        if (m == kEoi || m == kSos) {
            *rc = MERR_UNSUPPORTED;
            return 0;
        }
        if (IsStandalone(m))
            continue;
        // ReadWord returns the error code in place of the word, so the result has to be compared
        // with MERR_STREAM_READ before it is used as a length.
        MDWord length = ReadWord(stream);
        if (length == MERR_STREAM_READ) {
            *rc = MERR_STREAM_READ;
            return 0;
        }
        if (length < 2) {
            *rc = MERR_UNSUPPORTED;
            return 0;
        }
        // The two length bytes are already read, so length - 2 bytes remain: a length of 16 skips
        // 14 more and lands on the next marker.
        if (MStreamSeek(stream, MSTREAM_SEEK_CUR, static_cast<MLong>(length) - 2) != 0) {
            *rc = MERR_STREAM_SEEK;
            return 0;
        }
    }
}

// Reads the first frame header's dimensions, the stream positioned just after SOI.
MRESULT ReadFrameSize(HMSTREAM stream, MDWord* width, MDWord* height)
{
    MRESULT rc = MOK;
    if (FindMarker(stream, IsFrameHeader, &rc) == 0)
        return rc;
    // For the bytes 00 11 08 01 E0 02 80, the height at offset 3 is 0x01E0 = 480 and the width at
    // offset 5 is 0x0280 = 640. Height comes first in the file, although the parameters name width
    // first.
    MByte header[7]; // length, precision, height, width
    if (MStreamRead(stream, header, 7) != 7)
        return MERR_STREAM_READ;
    if (height != nullptr)
        *height = Be16(header + 3);
    if (width != nullptr)
        *width = Be16(header + 5);
    return MOK;
}

// Offset of the block's first APP1 segment, or -1. Segments are walked by their lengths while
// a 4-byte header fits inside the block.
MLong FindBlockSegment(const MByte* block, MLong size, MByte marker, MLong* segmentSize)
{
    MLong at = 0;
    while (at + 4 <= size && block[at] == kMarker) {
        MLong length = static_cast<MLong>(Be16(block + at + 2));
        // A match is returned before its length is checked, and segmentSize is what the segment
        // claims, marker included. It may reach past the block's end, so callers that use it to
        // address bytes compare it with the block size first. It is left unset when nothing
        // matches.
        if (block[at + 1] == marker) {
            *segmentSize = length + 2;
            return at;
        }
        // A length below 2 cannot cover its own field, and stepping by it would put the walk
        // inside the segment's header.
        if (length < 2)
            return -1;
        at += length + 2;
    }
    return -1;
}

// Writes the block over a region of `size + padding` bytes, the padding as 0xFF. In a region of
// up to 65535 bytes the padding goes right after the block's first APP1, which grows over it, so
// that segments after that APP1 (the FlashPix APP2s) stay whole; in a longer region, or when
// the APP1 cannot grow that far, it follows the block as fill bytes before the next marker.
bool WriteBlockWithPadding(
    HMSTREAM stream, MByte* block, MLong size, MLong padding, MByte* buffer, MLong bufferSize)
{
    // Example: a 100-byte block holds a 60-byte APP1 and a 40-byte APP2, with 20 bytes of padding.
    // The APP1 length goes from 58 to 78, and 60 block bytes, 20 fill bytes and the last 40 block
    // bytes are written. A reader skipping 78 + 2 = 80 bytes lands on the APP2.
    MLong app1Size = 0;
    MLong app1 = padding > 0 && size + padding <= 65535
        ? FindBlockSegment(block, size, kApp1, &app1Size)
        : -1;
    MLong split = size;
    if (app1 >= 0 && app1 + app1Size <= size && app1Size - 2 + padding <= 65535) {
        // This changes the caller's block in memory, so after the call its APP1 length describes
        // the padded segment in the file and no longer the block itself.
        zjx::store_be16(block + app1 + 2, static_cast<uint16_t>(app1Size - 2 + padding));
        split = app1 + app1Size;
    }
    if (!WriteAll(stream, block, split))
        return false;
    // The buffer's former contents are lost here, and bufferSize must be at least 1, or the loop
    // below would not advance.
    std::memset(buffer, 0xFF, static_cast<size_t>(bufferSize));
    for (MLong left = padding; left > 0;) {
        MLong n = left < bufferSize ? left : bufferSize;
        if (!WriteAll(stream, buffer, n))
            return false;
        left -= n;
    }
    // When no APP1 was grown, split equals size: the whole block went out before the padding and
    // nothing is left to write here.
    return WriteAll(stream, block + split, size - split);
}

} // namespace

MDWord ReadWord(HMSTREAM stream)
{
    // Reads a big-endian word at the current position and moves past it; a short read yields
    // MERR_STREAM_READ instead of a word.
    MByte word[2];
    if (MStreamRead(stream, word, 2) != 2)
        return MERR_STREAM_READ;
    return Be16(word);
}

MByte* _AllocBuffer(MDWord* size)
{
    // Halves the request after each refusal, down to a single byte, so low memory makes a move
    // slower instead of impossible. The caller must work with the size reported back and release
    // the buffer with MMemFree on the null handle.
    for (MDWord n = EXIF_MOVE_BUFFER_SIZE; n >= 1; n /= 2) {
        auto buffer = static_cast<MByte*>(MMemAlloc(nullptr, static_cast<MLong>(n)));
        if (buffer != nullptr) {
            if (size != nullptr)
                *size = n;
            return buffer;
        }
    }
    if (size != nullptr)
        *size = 0;
    return nullptr;
}

MRESULT MoveFileData(
    HMSTREAM stream, MLong from, MLong count, MLong to, MByte* buffer, MLong bufferSize)
{
    if (stream == nullptr || buffer == nullptr || bufferSize <= 0 || count < 0)
        return MERR_INVALID_PARAM;
    // Copies from the last chunk to the first, which lets the ranges overlap when `to` lies above
    // `from`. With from 100, count 70, to 110 and a 32-byte buffer, bytes 138 to 169 go to 148,
    // then 106 to 137 go to 116, then 100 to 105 go to 110. Going forwards would overwrite bytes
    // not yet read; for the same reason this order does not suit an overlapping move downwards.
    MLong remaining = count;
    while (remaining > 0) {
        MLong chunk = remaining < bufferSize ? remaining : bufferSize;
        remaining -= chunk;
        if (!Seek(stream, from + remaining))
            return MERR_STREAM_SEEK;
        if (MStreamRead(stream, buffer, chunk) != chunk)
            return MERR_STREAM_READ;
        if (!Seek(stream, to + remaining))
            return MERR_STREAM_SEEK;
        if (!WriteAll(stream, buffer, chunk))
            return MERR_STREAM_WRITE;
    }
    return MOK;
}

MRESULT _GetInfoFromJpegStream(HMSTREAM stream, MDWord* width, MDWord* height)
{
    if (stream == nullptr)
        return MERR_INVALID_PARAM;
    // Rewinds to the start itself, so the caller's position does not matter; it is not put back
    // afterwards. Either output pointer may be null.
    MRESULT rc = CheckStartOfImage(stream, MERR_UNSUPPORTED);
    if (rc != MOK)
        return rc;
    return ReadFrameSize(stream, width, height);
}

MBool _HasE0Tag(HMSTREAM stream)
{
    if (stream == nullptr)
        return MFalse;
    // Searches the segments ahead of the first quantization table through a buffered reader of its
    // own. Failures also give MFalse, so that answer does not prove that the file has no APP0.
    BS_HEADER* bs = nullptr;
    if (MdBSInit(stream, MDBS_DIRECTION_READ, nullptr, 1024, &bs) != MOK)
        return MFalse;
    MLong saved = MdBSTell(bs);
    MBool found = MFalse;
    MByte bytes[2];
    if (MdBSSeek(bs, MSTREAM_SEEK_BEGIN, 0) == 0 && MdBSRead(bs, bytes, 2) == 2
        && bytes[0] == kMarker && bytes[1] == kSoi) {
        while (MdBSRead(bs, bytes, 2) == 2) {
            if (bytes[0] == kMarker && bytes[1] == kDqt)
                break;
            if (bytes[0] == kMarker && bytes[1] == kApp0) {
                found = MTrue;
                break;
            }
            if (MdBSRead(bs, bytes, 2) != 2)
                break;
            MLong length = static_cast<MLong>(Be16(bytes));
            if (length < 2 || MdBSSeek(bs, MSTREAM_SEEK_CUR, length - 2) != 0)
                break;
        }
    }
    // Puts the reader back where it stood on entry, before it is released. The callers here still
    // go to an absolute position next and do not rely on where the stream is left.
    if (saved >= 0)
        MdBSSeek(bs, MSTREAM_SEEK_BEGIN, saved);
    MdBSUninit(bs);
    return found;
}

MLong _RemoveE0Tag(MByte* block, MLong size)
{
    if (block == nullptr)
        return size;
    // Cuts the first APP0 out in place and returns the new size; later ones stay. With an 18-byte
    // APP0 at the front of a 118-byte block, the other 100 bytes move to offset 0 and 100 is
    // returned. A block that was nothing but that APP0 gives 0, which callers must handle.
    MLong at = 0;
    while (at + 4 <= size) {
        MLong length = static_cast<MLong>(Be16(block + at + 2));
        // A segment that does not fit whole inside the block ends the walk, which also keeps the
        // size passed to memmove from going negative.
        if (length < 2 || at + length + 2 > size)
            break;
        if (block[at + 1] == kApp0) {
            std::memmove(
                block + at, block + at + length + 2, static_cast<size_t>(size - at - length - 2));
            return size - length - 2;
        }
        at += length + 2;
    }
    return size;
}

void MeReplaceImageSize(MByte* block, MDWord blockSize, MDWord width, MDWord height)
{
    if (block == nullptr || blockSize > 0x7FFFFFFF)
        return;
    const MLong size = static_cast<MLong>(blockSize);
    MLong segmentSize = 0;
    MLong app1 = FindBlockSegment(block, size, kApp1, &segmentSize);
    if (app1 < 0)
        return;
    // The segment's claimed size is cut to the block's real end. The sums are 64-bit because the
    // 32-bit offsets read from the block are added to them and could overflow an MLong.
    const int64_t end = int64_t{app1} + segmentSize < size ? int64_t{app1} + segmentSize : size;
    // The TIFF header follows the marker and length (4 bytes) and the "Exif" identifier with its
    // two zero bytes (6). IFD offsets count from here, not from the start of the segment.
    const int64_t tiff = int64_t{app1} + 10;
    if (tiff + 8 > end)
        return;
    // Anything other than II is handled as big-endian.
    const bool little = block[tiff] == 'I' && block[tiff + 1] == 'I';
    auto read16 = [&](int64_t at) { return ExifGet16(block + at, little); };
    auto read32 = [&](int64_t at) { return ExifGet32(block + at, little); };
    auto write16 = [&](int64_t at, MDWord v) { ExifPut16(block + at, v, little); };
    auto write32 = [&](int64_t at, MDWord v) { ExifPut32(block + at, v, little); };
    // An IFD's entries, when the count and every entry lie inside the segment.
    auto entries = [&](MDWord offset, MDWord* count) -> int64_t {
        // Only the count field is checked against the segment's end here; the loops below test
        // each 12-byte entry themselves before reading it.
        int64_t at = tiff + offset;
        if (at + 2 > end)
            return -1;
        *count = read16(at);
        return at + 2;
    };
    MDWord count = 0;
    int64_t ifd0 = entries(read32(tiff + 4), &count);
    if (ifd0 < 0)
        return;
    MDWord exifOffset = 0;
    bool found = false;
    for (MDWord i = 0; i < count && ifd0 + 12 * int64_t{i} + 12 <= end; ++i) {
        int64_t e = ifd0 + 12 * int64_t{i};
        // Tag 0x8769 in IFD0 points to the Exif IFD, where the pixel dimensions live. An entry
        // holds tag, type, count and value at offsets 0, 2, 4 and 8, hence the read at e + 8.
        if (read16(e) == 0x8769) {
            exifOffset = read32(e + 8);
            found = true;
            break;
        }
    }
    if (!found)
        return;
    // From here on count is the number of entries in the Exif IFD, no longer in IFD0.
    int64_t exif = entries(exifOffset, &count);
    if (exif < 0)
        return;
    for (MDWord i = 0; i < count; ++i) {
        int64_t e = exif + 12 * int64_t{i};
        if (e + 12 > end)
            return;
        MDWord tag = read16(e);
        // 0xA002 is the pixel width and 0xA003 the pixel height. Existing entries are overwritten
        // in place; missing ones are not added, so the block keeps its size.
        if (tag != 0xA002 && tag != 0xA003)
            continue;
        MDWord value = tag == 0xA002 ? width : height;
        MDWord type = read16(e + 2);
        // A SHORT sits in the first two bytes of the four-byte value field in either byte order,
        // and the other two are cleared. A width of 4000 (0x0FA0) becomes A0 0F 00 00 in a
        // little-endian block and 0F A0 00 00 in a big-endian one. Entries of types other than
        // SHORT and LONG stay unchanged.
        if (type == 3) {
            write16(e + 8, value & 0xFFFF);
            write16(e + 10, 0);
        } else if (type == 4) {
            write32(e + 8, value);
        }
    }
}

MRESULT MeAddExifToJpegFile(HMSTREAM stream, MByte* block, MLong blockSize)
{
    if (stream == nullptr || block == nullptr || blockSize < 1)
        return MERR_INVALID_PARAM;
    const MLong saved = MStreamTell(stream);
    MByte* buffer = nullptr;
    MRESULT rc = MOK;
    // Everything after step 1 restores the stream position.
    auto finish = [&](MRESULT result) {
        if (buffer != nullptr)
            MMemFree(nullptr, buffer);
        if (saved != -1)
            (void)MStreamSeek(stream, MSTREAM_SEEK_BEGIN, saved); // back where it was
        return result;
    };
    rc = CheckStartOfImage(stream, MERR_EXIF_NO_SEGMENT);
    if (rc != MOK)
        return finish(rc);

    // The metadata region: the EXIF APP1 and the APPn/comment segments that follow it without a
    // gap, or those right after the start-of-image marker when the file has no EXIF APP1.
    MLong regionStart = 2, regionSize = 0;
    bool regionOpen = true;
    for (;;) {
        MByte b;
        if (!ReadByte(stream, &b))
            return finish(MERR_STREAM_READ);
        if (b == kDqt)
            break;
        if (b != kMarker)
            continue;
        // One byte of the marker has been read, so this is the offset of its 0xFF.
        MLong segment = MStreamTell(stream) - 1;
        MByte m;
        if (!ReadByte(stream, &m))
            return finish(MERR_STREAM_READ);
        if (m == kDqt)
            break;
        if (!IsAppOrComment(m))
            continue;
        MDWord length = ReadWord(stream);
        if (length == MERR_STREAM_READ)
            return finish(MERR_STREAM_READ);
        if (length < 2)
            return finish(MERR_UNSUPPORTED);
        MByte id[6] = {};
        bool exif = false;
        // A length of 8 is the least that holds the length field and the six identifier bytes.
        // Other APP1 segments, such as XMP, fail the comparison and are handled like any APPn.
        if (m == kApp1 && length >= 8) {
            if (MStreamRead(stream, id, 6) != 6)
                return finish(MERR_STREAM_READ);
            exif = std::memcmp(id, "Exif\0\0", 6) == 0;
        }
        // An EXIF segment restarts the region at itself and drops what was collected before.
        // Example: an APP0 at 2 with length 16 gives a region of 18 bytes; an EXIF APP1 at 20 with
        // length 1000 makes it start at 20 with 1002 bytes; an APP2 at 1022 with length 50 extends
        // it to 1054. The APP0 then stays untouched.
        if (exif) {
            regionStart = segment;
            regionSize = static_cast<MLong>(length) + 2;
            regionOpen = true;
        } else if (regionOpen && segment == regionStart + regionSize) {
            regionSize += static_cast<MLong>(length) + 2;
        } else {
            // A segment apart from the region (after other data) is left where it is.
            regionOpen = false;
        }
        // Seeks from the segment's start, so it makes no difference whether the identifier bytes
        // were read.
        if (!Seek(stream, segment + 2 + static_cast<MLong>(length)))
            return finish(MERR_STREAM_SEEK);
    }

    // This has to come before the growth is worked out, since removing the APP0 changes the block
    // size that the later offsets use.
    if (_HasE0Tag(stream)) {
        blockSize = _RemoveE0Tag(block, blockSize);
        if (blockSize == 0)
            return MOK;
    }
    MDWord bufferSize = 0;
    buffer = _AllocBuffer(&bufferSize);
    if (buffer == nullptr)
        return finish(MERR_NO_MEMORY);

    rc = CheckStartOfImage(stream, MERR_UNSUPPORTED);
    if (rc != MOK)
        return finish(rc);
    MDWord width = 0, height = 0;
    rc = ReadFrameSize(stream, &width, &height);
    if (rc != MOK)
        return finish(rc);
    MeReplaceImageSize(block, static_cast<MDWord>(blockSize), width, height);

    if (MStreamSeek(stream, MSTREAM_SEEK_END, 0) != 0)
        return finish(MERR_STREAM_SEEK);
    const MLong fileSize = MStreamTell(stream);
    const MLong regionEnd = regionStart + regionSize;
    const MLong growth = blockSize - regionSize;
    MLong padding = 0;
    // The stream is at its end, so the zeros lengthen the file by exactly the growth and the move
    // then writes inside it. With an empty region at 2 and a 500-byte block, the file gains 500
    // bytes and the data from 2 on moves to 502.
    if (growth > 0) {
        std::memset(buffer, 0, bufferSize);
        for (MLong left = growth; left > 0;) {
            MLong n = left < static_cast<MLong>(bufferSize) ? left : static_cast<MLong>(bufferSize);
            if (!WriteAll(stream, buffer, n))
                return finish(MERR_STREAM_WRITE);
            left -= n;
        }
        rc = MoveFileData(stream, regionEnd, fileSize - regionEnd, regionStart + blockSize, buffer,
            static_cast<MLong>(bufferSize));
        if (rc != MOK)
            return finish(rc);
    } else {
        // The block is no larger than the region, so the data behind it stays put and the surplus
        // is filled: a 1054-byte region and a 1000-byte block leave 54 bytes of padding.
        padding = -growth;
        MLong first = 0;
        // Without an APP1 in the block there is no segment to grow over the padding; in a region
        // of up to 65535 bytes the call then ends with MOK and the file's bytes unchanged.
        if (regionSize <= 65535 && FindBlockSegment(block, blockSize, kApp1, &first) < 0)
            return finish(MOK);
    }
    if (!Seek(stream, regionStart))
        return finish(MERR_STREAM_SEEK);
    if (!WriteBlockWithPadding(
            stream, block, blockSize, padding, buffer, static_cast<MLong>(bufferSize)))
        return finish(MERR_STREAM_WRITE);
    return finish(MOK);
}

MRESULT MeAddExifToReservedSpaceInJpegFile(HMSTREAM stream, MByte* block, MLong blockSize)
{
    if (stream == nullptr || block == nullptr || blockSize <= 0)
        return MERR_INVALID_PARAM;
    if (_HasE0Tag(stream)) {
        blockSize = _RemoveE0Tag(block, blockSize);
        if (blockSize == 0)
            return MOK;
    }
    MRESULT rc = CheckStartOfImage(stream, MERR_UNSUPPORTED);
    if (rc != MOK)
        return rc;
    MDWord width = 0, height = 0;
    rc = ReadFrameSize(stream, &width, &height);
    if (rc != MOK)
        return rc;
    MeReplaceImageSize(block, static_cast<MDWord>(blockSize), width, height);
    // Reading the frame size left the stream behind the frame header, so the search for the APP1
    // has to start again from offset 2.
    rc = CheckStartOfImage(stream, MERR_UNSUPPORTED);
    if (rc != MOK)
        return rc;
    if (FindMarker(
            stream, [](MByte m) { return m == kApp1; }, &rc)
        == 0)
        return rc;
    // The marker byte has just been read, so its 0xFF is two bytes back even when fill bytes came
    // before it.
    const MLong app1 = MStreamTell(stream) - 2;
    const MDWord length = ReadWord(stream);
    if (length == MERR_STREAM_READ)
        return MERR_STREAM_READ;
    if (length < 2)
        return MERR_UNSUPPORTED;
    const MLong reserved = static_cast<MLong>(length) + 2;

    // The reserved space takes a block of one segment only: the bytes after the block's own APP1
    // would otherwise end up inside the file's APP1 and be lost to readers.
    MLong first = 0;
    // True when the APP1 begins at offset 0 and its claimed size equals the whole block.
    const bool single
        = FindBlockSegment(block, blockSize, kApp1, &first) == 0 && first == blockSize;
    if (blockSize <= reserved && single) {
        // The stream still stands right after the file's length field, so no seek may come
        // between. The file's marker and length are kept and the block's first four bytes skipped:
        // a 1500-byte block in a 4002-byte segment replaces bytes 4 to 1499, and the segment keeps
        // its 4002 bytes, so nothing behind it moves.
        if (blockSize > 4 && !WriteAll(stream, block + 4, blockSize - 4))
            return MERR_UNSUPPORTED;
        return MOK;
    }
    MDWord bufferSize = 0;
    MByte* buffer = _AllocBuffer(&bufferSize);
    if (buffer == nullptr)
        return MERR_NO_MEMORY;
    auto done = [&](MRESULT result) {
        MMemFree(nullptr, buffer);
        return result;
    };
    if (MStreamSeek(stream, MSTREAM_SEEK_END, 0) != 0)
        return done(MERR_STREAM_SEEK);
    const MLong fileSize = MStreamTell(stream);
    // Negative when a block of several segments is smaller than the reserved space; nothing is
    // moved then, and the difference is passed on as padding.
    const MLong growth = blockSize - reserved;
    if (growth > 0) {
        std::memset(buffer, 0, bufferSize);
        for (MLong left = growth; left > 0;) {
            MLong n = left < static_cast<MLong>(bufferSize) ? left : static_cast<MLong>(bufferSize);
            if (!WriteAll(stream, buffer, n))
                return done(MERR_STREAM_WRITE);
            left -= n;
        }
        // The file has already been lengthened by the growth, so the data behind the old APP1 can
        // be shifted to follow the larger block.
        rc = MoveFileData(stream, app1 + reserved, fileSize - app1 - reserved, app1 + blockSize,
            buffer, static_cast<MLong>(bufferSize));
        if (rc != MOK)
            return done(rc);
    }
    if (!Seek(stream, app1))
        return done(MERR_STREAM_SEEK);
    if (!WriteBlockWithPadding(stream, block, blockSize, growth < 0 ? -growth : 0, buffer,
            static_cast<MLong>(bufferSize)))
        return done(MERR_STREAM_WRITE);
    if (MStreamSeek(stream, MSTREAM_SEEK_END, 0) != 0)
        return done(MERR_STREAM_SEEK);
    return done(MOK);
}

MRESULT MeSetExifInfo(
    HMSTREAM dst, HMSTREAM src, LPEXIFINFO pInfo, const MByte* thumbnail, MLong thumbnailSize)
{
    if (dst == nullptr || src == nullptr || pInfo == nullptr)
        return MERR_INVALID_PARAM;
    MByte* block = nullptr;
    MDWord blockSize = 0;
    // For any other kind the block stays null, and dst receives the source without its leading
    // APP0 to APP2 segments and with no new EXIF.
    if (pInfo->dwKind == EXIF_RECORD_KIND_FULL) {
        MRESULT rc = _MakeExif1(pInfo, thumbnail, thumbnailSize, &block, &blockSize);
        if (rc != MOK)
            return rc;
    }
    auto done = [&](MRESULT result) {
        if (block != nullptr)
            MeFreeExifData(block);
        return result;
    };
    const MLong sourceSize = MStreamGetSize(src);
    if (!Seek(src, 0) || !Seek(dst, 0))
        return done(MERR_STREAM_SEEK);
    MByte soi[2];
    if (MStreamRead(src, soi, 2) != 2)
        return done(MERR_STREAM_READ);
    if (!WriteAll(dst, soi, 2))
        return done(MERR_STREAM_WRITE);
    if (block != nullptr && !WriteAll(dst, block, static_cast<MLong>(blockSize)))
        return done(MERR_STREAM_WRITE);
    // Skips the unbroken run of APP0, APP1 and APP2 segments after the first two bytes, in
    // whatever order they come. The first other marker ends it, so such segments further on are
    // copied with the rest.
    for (;;) {
        MByte marker[2];
        if (MStreamRead(src, marker, 2) != 2)
            return done(MERR_STREAM_READ);
        if (marker[0] == kMarker
            && (marker[1] == kApp0 || marker[1] == kApp1 || marker[1] == kApp2)) {
            MDWord length = ReadWord(src);
            if (length == MERR_STREAM_READ)
                return done(MERR_STREAM_READ);
            if (length < 2)
                return done(MERR_UNSUPPORTED);
            if (MStreamSeek(src, MSTREAM_SEEK_CUR, static_cast<MLong>(length) - 2) != 0)
                return done(MERR_STREAM_SEEK);
            continue;
        }
        break;
    }
    // Steps back over the marker that ended the loop, because it belongs to the data to copy. With
    // an 18-byte APP0 and a 1002-byte APP1 after the start marker, the next marker is read at
    // 1022, the stream is at 1024, and copying starts at 1022.
    const MLong from = MStreamTell(src) - 2;
    if (from < 0 || sourceSize < from || !Seek(src, from))
        return done(MERR_STREAM_SEEK);
    const MLong rest = sourceSize - from;
    // The remainder is held in memory in one piece, so a large image needs an allocation of nearly
    // its own size; unlike _AllocBuffer, there is no fallback to a smaller one.
    auto copy = static_cast<MByte*>(MMemAlloc(nullptr, rest > 0 ? rest : 1));
    if (copy == nullptr)
        return done(MERR_NO_MEMORY);
    MRESULT rc = MOK;
    if (MStreamRead(src, copy, rest) != rest)
        rc = MERR_STREAM_READ;
    else if (!WriteAll(dst, copy, rest))
        rc = MERR_STREAM_WRITE;
    MMemFree(nullptr, copy);
    return done(rc);
}
