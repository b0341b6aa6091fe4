// Metadata records: clearing and freeing, and the conversion of the readers' metadata answers
// (3GPP asset fields, ID3 tags, ASF description objects, SDP asset attributes) into records.
// Every source is read within the sizes it comes with.
#include "M4MDP_API.h"

#include "M4ID3_Parser.h"
#include "M4OSA_Memory.h"
#include "M4TOOL_Tools.h"
#include "zjx/base/byte_order.h"

#include <cctype>
#include <cstring>

namespace {

// Hands out zero-filled memory, or null when M4OSA_malloc fails. Copies below rely on the zeros:
// they write the text alone and let the bytes left over terminate it.
M4OSA_UInt8* allocate(M4OSA_UInt32 size, const char* label)
{
    auto* p = static_cast<M4OSA_UInt8*>(M4OSA_malloc(size, M4MDP_kComponent, label));
    if (p != nullptr) {
        std::memset(p, 0, size);
    }
    return p;
}

// Maps an index from 0 to 21 to one of the record's strings, so M4MDP_FreeMetaDataFields can loop
// over them. The index is not checked. A string field added to the record needs an entry here and
// a higher loop bound there, or it is never freed.
M4MDP_MetaDataString* texts22(M4MDP_MetaDataFields* f, int i)
{
    M4MDP_MetaDataString* first[] = {&f->m_pTitle, &f->m_pArtist, &f->m_pAlbum, &f->m_pAuthor,
        &f->m_pGenre, &f->m_pDescription, &f->m_pCopyright, &f->m_pYear, &f->m_pRating,
        &f->m_pClassification, &f->m_pKeywords, &f->m_pLocation, &f->m_pUrl,
        &f->m_pPictureDescription, &f->m_pMood, &f->m_reservedStrings[0], &f->m_reservedStrings[1],
        &f->m_reservedStrings[2], &f->m_reservedStrings[3], &f->m_reservedStrings[4],
        &f->m_reservedString1, &f->m_reservedString2};
    return first[i];
}

} // namespace

// Overwrites the record without freeing anything, so it suits fresh memory or a record whose
// strings have been released. Used on a filled record, it would lose the pointers.
void M4MDP_InitMetaDataFields(M4MDP_MetaDataFields* fields)
{
    if (fields == nullptr) {
        return;
    }
    std::memset(fields, 0, sizeof(*fields));
    fields->m_videoStreamType = M4DA_StreamTypeUnknown;
    fields->m_audioStreamType = M4DA_StreamTypeUnknown;
}

// Releases the strings and the picture but not the record itself, which stays with the caller.
// Lengths, encodings and numbers keep their old values.
void M4MDP_FreeMetaDataFields(M4MDP_MetaDataFields* fields)
{
    if (fields == nullptr) {
        return;
    }
    for (int i = 0; i < 22; i++) {
        M4MDP_MetaDataString* s = texts22(fields, i);
        // Unset strings are passed as null too, so this depends on M4OSA_free accepting null.
        // Clearing the pointer afterwards lets the same record be freed twice without harm, which
        // the failure paths need: a converter frees its record, then M4MDP_getMetaDataFromBuffer
        // frees it again.
        M4OSA_free(s->m_pString);
        s->m_pString = nullptr;
    }
    M4OSA_free(fields->m_pPicture);
    fields->m_pPicture = nullptr;
}

// reach-kept: the provider's copy of the tag parser's trim; the parser uses its own
void M4MDP_trimCopy(M4OSA_UInt8* destination, const M4OSA_UInt8* source, M4OSA_UInt32 length)
{
    M4ID3_trimCopy(destination, source, length);
}

// reach-kept: the provider's version; nothing in this system asks it
M4OSA_ERR M4MDP_getVersion(M4_VersionInfo* version)
{
    if (version == nullptr) {
        return M4ERR_PARAMETER;
    }
    *version = M4_VersionInfo{1, 5, 5, 16};
    return M4NO_ERROR;
}

// ---- 3GPP asset fields -------------------------------------------------------------------

namespace {

// Deep-copies eight strings of a 3GPP answer, so the result no longer depends on the reader's
// buffers. The target must already be initialised, because strings missing in the source are
// skipped and keep whatever the target holds.
M4OSA_ERR copyAssets(const M4MDP_MetaDataFields* in, M4MDP_MetaDataFields* out)
{
    out->m_videoStreamType = in->m_videoStreamType;
    out->m_audioStreamType = in->m_audioStreamType;
    out->m_trackNumber = in->m_trackNumber;
    out->m_duration = in->m_duration;
    // The kind depends on the video stream alone: 5 for MPEG-4 video, 4 for anything else,
    // including no video.
    out->m_kind = in->m_videoStreamType == M4DA_StreamTypeVideoMpeg4 ? 5 : 4;
    const M4MDP_MetaDataString M4MDP_MetaDataFields::*fields[]
        = {&M4MDP_MetaDataFields::m_pTitle, &M4MDP_MetaDataFields::m_pArtist,
            &M4MDP_MetaDataFields::m_pAlbum, &M4MDP_MetaDataFields::m_pAuthor,
            &M4MDP_MetaDataFields::m_pYear, &M4MDP_MetaDataFields::m_pDescription,
            &M4MDP_MetaDataFields::m_pGenre, &M4MDP_MetaDataFields::m_pCopyright};
    for (auto field : fields) {
        const M4MDP_MetaDataString& from = in->*field;
        // The member pointers are declared const so that they can read the source. The target
        // record itself is not const, so casting that away for writing is valid.
        auto& to = const_cast<M4MDP_MetaDataString&>(out->*field);
        if (from.m_pString == nullptr) {
            continue;
        }
        const bool wide = from.m_encoding == M4MDP_kEncodingUtf16;
        // Leaves room for a terminator in either encoding: a length of 10 gives 24 bytes for
        // UTF-16 and 11 bytes otherwise.
        const M4OSA_UInt32 size = wide ? (from.m_length + 2) * 2 : from.m_length + 1;
        to.m_pString = allocate(size, "M4MDP_parse3GppAssetField: Asset field");
        if (to.m_pString == nullptr) {
            // Earlier strings of this record are already allocated, so they are released before
            // giving up.
            M4MDP_FreeMetaDataFields(out);
            return M4ERR_ALLOC;
        }
        // Keeps the stated length even when the copy below ends early at a zero. The rest of the
        // buffer is zero, so reading the full length stays within it.
        to.m_length = from.m_length;
        to.m_encoding = from.m_encoding;
        // Up to the stated length, ending early at the source's own terminating character.
        M4OSA_UInt32 n = 0;
        if (wide) {
            // Steps by whole two-byte units and stops at a pair of zeros, since one zero byte is
            // normal inside UTF-16 text. An odd last byte is dropped: length 5 copies at most 4
            // bytes.
            while (n + 1 < from.m_length && (from.m_pString[n] | from.m_pString[n + 1]) != 0) {
                n += 2;
            }
        } else {
            while (n < from.m_length && from.m_pString[n] != 0) {
                n++;
            }
        }
        std::memcpy(to.m_pString, from.m_pString, n);
    }
    return M4NO_ERROR;
}

// ---- ASF description objects -------------------------------------------------------------

M4OSA_ERR asfContentDescription(const M4OSA_UInt8* o, M4OSA_UInt32 size, M4MDP_MetaDataFields* r)
{
    // Five 16-bit little-endian lengths sit at offsets 24 to 32 and the strings follow back to
    // back from 34, in the order of the table below. Fewer than 35 bytes leaves no room for any
    // text.
    if (o == nullptr || size < 35) {
        return M4WAR_MDP_NO_METADATA;
    }
    r->m_kind = M4MDP_kKindAsf;
    M4MDP_MetaDataString* fields[]
        = {&r->m_pTitle, &r->m_pArtist, &r->m_pCopyright, &r->m_pDescription, &r->m_pRating};
    M4OSA_UInt32 position = 34;
    for (int i = 0; i < 5; i++) {
        const M4OSA_UInt32 length = zjx::load_le16(o + 24 + 2 * i);
        fields[i]->m_encoding = M4MDP_kEncodingUtf16;
        fields[i]->m_length = length;
        // An empty string keeps a null pointer with length 0 and takes no space, so the position
        // does not move.
        if (length == 0) {
            continue;
        }
        // A string reaching past the object is not read, nor are those after it.
        if (position > size || size - position < length) {
            // The length was stored before the check, so it is reset to match the null pointer.
            // The later fields still have length 0 from initialisation and need just their
            // encoding.
            fields[i]->m_length = 0;
            for (int j = i + 1; j < 5; j++) {
                fields[j]->m_encoding = M4MDP_kEncodingUtf16;
            }
            break;
        }
        // A length is at most 65535, so this size cannot overflow, and it leaves at least two zero
        // bytes after the text.
        fields[i]->m_pString = allocate((length + 1) * 2, "M4MDP_getASFContentDesc");
        if (fields[i]->m_pString == nullptr) {
            M4MDP_FreeMetaDataFields(r);
            return M4ERR_ALLOC;
        }
        // Copies unit by unit until a zero unit or the stated end, so text after an embedded
        // terminator is left out.
        for (M4OSA_UInt32 n = 0; n + 1 < length && zjx::load_le16(o + position + n) != 0; n += 2) {
            fields[i]->m_pString[n] = o[position + n];
            fields[i]->m_pString[n + 1] = o[position + n + 1];
        }
        // Advances by the stated length, not by what was copied. Otherwise a string with an early
        // terminator would shift the ones after it.
        position += length;
    }
    return M4NO_ERROR;
}

// Compares zero-terminated 16-bit units with an ASCII name, case included. A shorter name fails at
// its own zero, and the last test rejects a longer one, so "WM/YearX" does not match "WM/Year".
bool nameIs(const M4OSA_UInt16* name, const char* ascii)
{
    size_t i = 0;
    for (; ascii[i] != 0; i++) {
        if (name[i] != static_cast<unsigned char>(ascii[i])) {
            return false;
        }
    }
    return name[i] == 0;
}

// Walks a list of descriptors, each made of name length, name, value type, value length and value,
// with 16-bit little-endian numbers. A malformed descriptor ends the walk without an error, and
// fields found before it are kept.
M4OSA_ERR asfExtendedContentDescription(
    const M4OSA_UInt8* o, M4OSA_UInt32 size, M4MDP_MetaDataFields* r)
{
    if (o == nullptr || size <= 26) {
        return M4WAR_MDP_NO_METADATA;
    }
    r->m_kind = M4MDP_kKindAsf;
    M4OSA_UInt32 count = zjx::load_le16(o + 24);
    if (count == 0) {
        return M4WAR_MDP_NO_METADATA;
    }
    // At most ten descriptors are looked at, whatever count the object states.
    count = count > 10 ? 10 : count;
    M4OSA_UInt32 p = 26;
    for (M4OSA_UInt32 d = 0; d < count; d++) {
        // The position never passes the size: each step forward is checked first. That keeps this
        // unsigned subtraction, and the ones below, from wrapping.
        if (size - p < 2) {
            break;
        }
        const M4OSA_UInt32 nameLength = zjx::load_le16(o + p);
        // 100 bytes are 50 units, which leaves the last of the 51 elements zero as the terminator
        // nameIs needs.
        if (nameLength > 100 || p + 2 + nameLength >= size) {
            break;
        }
        M4OSA_UInt16 name[51] = {};
        for (M4OSA_UInt32 i = 0; i + 1 < nameLength; i += 2) {
            name[i / 2] = zjx::load_le16(o + p + 2 + i);
        }
        // An empty name ends the whole walk, not just this descriptor.
        if (name[0] == 0) {
            break;
        }
        p += 2 + nameLength;
        if (size - p < 4) {
            break;
        }
        const M4OSA_UInt32 valueType = zjx::load_le16(o + p);
        const M4OSA_UInt32 valueLength = zjx::load_le16(o + p + 2);
        p += 4;
        if (size - p < valueLength) {
            break;
        }
        const M4OSA_UInt8* value = o + p;
        // Moves past the value before the name is examined, so descriptors with other names are
        // skipped correctly.
        p += valueLength;
        M4MDP_MetaDataString* field = nameIs(name, "WM/AlbumTitle") ? &r->m_pAlbum
            : nameIs(name, "WM/Year")                               ? &r->m_pYear
            : nameIs(name, "WM/Genre")                              ? &r->m_pGenre
                                                                    : nullptr;
        if (field != nullptr) {
            // The two extra zero bytes terminate the UTF-16 text.
            M4OSA_UInt8* text = allocate(valueLength + 2, "M4MDP_getASFExtendedContentDesc");
            if (text == nullptr) {
                M4MDP_FreeMetaDataFields(r);
                return M4ERR_ALLOC;
            }
            // Rounds down to whole units, so a value of 7 bytes copies 6. The stored length stays
            // 7.
            std::memcpy(text, value, valueLength & ~1u);
            M4OSA_free(field->m_pString); // a repeated descriptor replaces the first
            field->m_pString = text;
            field->m_length = valueLength;
            field->m_encoding = M4MDP_kEncodingUtf16;
        } else if (nameIs(name, "WM/TrackNumber")) {
            if (valueType == 1) {
                M4OSA_UInt8 track = 0;
                // Builds the number from UTF-16 digits up to the first other character: "12/20"
                // goes 1, then 12, and stops at the slash.
                for (M4OSA_UInt32 i = 0; i + 1 < valueLength; i += 2) {
                    const M4OSA_UInt16 unit = zjx::load_le16(value + i);
                    if (unit < '0' || unit > '9') {
                        break;
                    }
                    track = M4OSA_UInt8(track * 10 + (unit - '0'));
                }
                r->m_trackNumber = track;
            } else if (valueType == 3 && valueLength >= 4) {
                // The value is little-endian, so its first byte is the lowest one, and that byte
                // alone is kept.
                r->m_trackNumber = value[0];
            } else if (valueType == 5 && valueLength >= 2) {
                r->m_trackNumber = value[0];
            }
        }
    }
    return M4NO_ERROR;
}

} // namespace

// ---- SDP asset attributes ------------------------------------------------------------------

M4OSA_ERR M4MDP_privParseAssetBox(
    const M4OSA_Char* text, M4OSA_UInt32 length, M4OSA_UInt32 boxType, M4MDP_MetaDataString* field)
{
    // Turns one base64 asset value into a string field: decode, check the box header, then copy
    // the payload by box type. The field is written just before a successful end. A failure, or an
    // empty text, leaves it as it was.
    if (text == nullptr || field == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt32 capacity = 256;
    M4OSA_UInt8* box = allocate(capacity, "M4MDP_privParseAssetBox: pDest");
    if (box == nullptr) {
        return M4ERR_ALLOC;
    }
    // Buffer and capacity are passed by address, and both are read again after the call. The
    // capacity then serves as the number of decoded bytes.
    M4OSA_ERR e = M4TOOL_base64Decode(text, length, &box, &capacity);
    if (e != M4NO_ERROR) {
        M4OSA_free(box);
        return e;
    }
    const M4OSA_UInt32 decoded = capacity;
    // A box must hold its header and lie within the decoded bytes.
    if (decoded < 12 || zjx::load_be32(box + 4) != boxType || zjx::load_be32(box) > decoded
        || zjx::load_be32(box) < 12) {
        M4OSA_free(box);
        return M4ERR_MDP_BAD_ASSET;
    }
    // The size now lies between 12 and the decoded count, so reads that stay below it are inside
    // the buffer.
    const M4OSA_UInt32 boxSize = zjx::load_be32(box);
    switch (boxType) {
    case 0x7469746C:   // titl
    case 0x64736370:   // dscp
    case 0x63707274:   // cprt
    case 0x70657266:   // perf
    case 0x61757468:   // auth
    case 0x676E7265:   // gnre
    case 0x616C626D: { // albm
        // Text starts at offset 14: bytes 12 and 13 are skipped. A box of exactly 14 bytes is
        // valid and holds an empty text.
        if (boxSize < 14) {
            e = M4ERR_MDP_BAD_ASSET;
            break;
        }
        M4OSA_UInt32 start = 14;
        M4OSA_UInt32 n = boxSize - 14;
        M4OSA_UInt32 encoding = M4MDP_kEncodingUtf8;
        // FE FF is the byte order mark of big-endian UTF-16. It selects the encoding and is left
        // out of the copy: a 20-byte box with the mark yields 4 bytes taken from offset 16.
        // Without it the text counts as UTF-8.
        if (n >= 2 && box[14] == 0xFE && box[15] == 0xFF) {
            start = 16;
            n -= 2;
            encoding = M4MDP_kEncodingUtf16;
        }
        // Empty text is a success that leaves the field null, so a later attribute of the same
        // name can still fill it.
        if (n == 0) {
            break;
        }
        // Allocates exactly the text bytes with no terminator, unlike the copies made from 3GPP
        // and ASF data. Readers have to go by the length.
        auto* copy = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(n, M4MDP_kComponent, "M4MDP_privParseAssetBox"));
        if (copy == nullptr) {
            e = M4ERR_ALLOC;
            break;
        }
        std::memcpy(copy, box + start, n);
        field->m_pString = copy;
        field->m_length = n;
        field->m_encoding = encoding;
        break;
    }
    case 0x79727263: { // yrrc
        if (boxSize < 14) {
            e = M4ERR_MDP_BAD_ASSET;
            break;
        }
        M4OSA_UInt8* year = allocate(5, "M4MDP_privParseAssetBox");
        if (year == nullptr) {
            e = M4ERR_ALLOC;
            break;
        }
        // Five bytes hold four digits and the zero: a larger year is cut, not overrun.
        char digits[8] = {};
        // The year is a 16-bit big-endian number, at most 65535, so its digits fit the array.
        unsigned value = zjx::load_be16(box + 12);
        int count = 0;
        // Collects digits from the last to the first. The loop runs at least once, so a year of 0
        // gives "0".
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        // Reverses them into reading order: 2004 was collected as 4, 0, 0, 2 and comes out as
        // "2004", while 12345 is cut to "1234".
        for (int i = 0; i < count && i < 4; i++) {
            year[i] = M4OSA_UInt8(digits[count - 1 - i]);
        }
        field->m_pString = year;
        // Counts the whole buffer, terminator included, even for a shorter year.
        field->m_length = 5;
        field->m_encoding = M4MDP_kEncoding8Bit;
        break;
    }
    default: // rtng, clsf, kywd, loci
        e = M4ERR_NOT_SETTABLE;
        break;
    }
    // Shared exit of all the cases. The field owns a copy of its own, so the decoded box can
    // always go.
    M4OSA_free(box);
    return e;
}

// Reads groups of the form {name=value} from one attribute line. It lowercases the names inside
// the caller's buffer, so the line must be writable and zero-terminated. Fields filled before a
// malformed group stay in the record.
M4OSA_ERR M4MDP_privParseAssetAtt(M4OSA_Char* line, M4MDP_MetaDataFields* record)
{
    if (line == nullptr || record == nullptr) {
        return M4ERR_PARAMETER;
    }
    struct Asset {
        const char* name;
        M4MDP_MetaDataString M4MDP_MetaDataFields::*field;
        M4OSA_UInt32 box;
    };
    // A box type of 0 marks a plain text value that is not decoded. Names are matched as prefixes
    // in table order, so a new name that begins with an existing one has to stand before it.
    static constexpr Asset kAssets[] = {{"url", &M4MDP_MetaDataFields::m_pUrl, 0},
        {"title", &M4MDP_MetaDataFields::m_pTitle, 0x7469746C},
        {"description", &M4MDP_MetaDataFields::m_pDescription, 0x64736370},
        {"copyright", &M4MDP_MetaDataFields::m_pCopyright, 0x63707274},
        {"performer", &M4MDP_MetaDataFields::m_pArtist, 0x70657266},
        {"author", &M4MDP_MetaDataFields::m_pAuthor, 0x61757468},
        {"genre", &M4MDP_MetaDataFields::m_pGenre, 0x676E7265},
        {"rating", &M4MDP_MetaDataFields::m_pRating, 0x72746E67},
        {"classification", &M4MDP_MetaDataFields::m_pClassification, 0x636C7366},
        {"keywords", &M4MDP_MetaDataFields::m_pKeywords, 0x6B797764},
        {"location", &M4MDP_MetaDataFields::m_pLocation, 0x6C6F6369},
        {"album", &M4MDP_MetaDataFields::m_pAlbum, 0x616C626D},
        {"recordingyear", &M4MDP_MetaDataFields::m_pYear, 0x79727263}};
    M4OSA_Char* const end = line + std::strlen(line);
    M4OSA_Char* p = line;
    M4OSA_ERR answer = M4NO_ERROR;
    while (p < end) {
        // Cannot run past the end, because the terminating zero is neither a blank nor a tab.
        while (*p == ' ' || *p == '\t') {
            p++;
        }
        if (p >= end) {
            break;
        }
        M4OSA_Char* open = std::strchr(p, '{');
        if (open == nullptr) {
            return M4ERR_MDP_BAD_ASSET;
        }
        M4OSA_Char* name = open + 1;
        // Takes the first equals sign, so base64 padding at the end of the value is not mistaken
        // for it.
        M4OSA_Char* eq = std::strchr(name, '=');
        M4OSA_Char* close = std::strchr(name, '}');
        // Requires a non-empty name and the equals sign before the closing brace. The value length
        // computed below therefore cannot wrap.
        if (eq == nullptr || eq == name || close == nullptr || eq > close) {
            return M4ERR_MDP_BAD_ASSET;
        }
        // Changes the name alone. Base64 is case-sensitive, so the value has to stay untouched.
        for (M4OSA_Char* c = name; c < eq; c++) {
            *c = char(std::tolower(static_cast<unsigned char>(*c)));
        }
        const M4OSA_UInt32 nameLength = M4OSA_UInt32(eq - name);
        const Asset* asset = nullptr;
        for (const Asset& a : kAssets) {
            const size_t k = std::strlen(a.name);
            if (nameLength >= k && std::strncmp(name, a.name, k) == 0) {
                asset = &a;
                break;
            }
        }
        if (asset == nullptr) {
            // Continues just inside the brace of an unknown group, so the next search takes
            // whichever opening brace comes next.
            p = open + 1;
            continue;
        }
        M4MDP_MetaDataString& field = record->*(asset->field);
        const M4OSA_UInt32 valueLength = M4OSA_UInt32(close - eq - 1);
        // The first value wins: a repeated name, on this line or an earlier one, does not replace
        // a string already set.
        if (field.m_pString == nullptr) {
            if (asset->box == 0) {
                auto* url = reinterpret_cast<M4OSA_UInt8*>(
                    allocate(valueLength + 1, "M4MDP_privParseAssetAtt: url"));
                if (url == nullptr) {
                    return M4ERR_ALLOC;
                }
                // The buffer is one byte longer and zero-filled, so the URL is terminated while
                // its length leaves the zero out.
                std::memcpy(url, eq + 1, valueLength);
                field.m_pString = url;
                field.m_length = valueLength;
                field.m_encoding = M4MDP_kEncoding8Bit;
            } else {
                answer = M4MDP_privParseAssetBox(eq + 1, valueLength, asset->box, &field);
                // Running out of memory ends the line at once. Any other box error is remembered,
                // and the groups after it are still read.
                if (answer == M4ERR_ALLOC) {
                    return answer;
                }
            }
        }
        p = close + 1;
    }
    return answer;
}

// ---- The conversion ------------------------------------------------------------------------

M4OSA_ERR M4MDP_getMetaDataFromBuffer(
    M4OSA_Void* buffer, M4MDP_MediaType type, M4MDP_MetaDataFields** records, M4OSA_UInt32* count)
{
    // The media type decides how the untyped buffer is read, so the two must belong together. On
    // success the caller owns the array and must free the contents of each record before the
    // array, as M4MDP_close does. On failure both outputs are empty.
    if (records == nullptr || count == nullptr) {
        return M4ERR_PARAMETER;
    }
    *records = nullptr;
    *count = 0;
    // Exif may come without a buffer, as its branch below never reads one.
    if (buffer == nullptr && type != M4MDP_kMediaTypeExif) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt32 n = 0;
    switch (type) {
    case M4MDP_kMediaTypeId3v1v2:
    case M4MDP_kMediaTypeAAC: {
        const auto* tags = static_cast<const M4READER_Id3Tags*>(buffer);
        // Two records when both ID3 versions are present, otherwise one, even if neither is.
        n = tags->m_pId3v1 != nullptr && tags->m_pId3v2 != nullptr ? 2 : 1;
        break;
    }
    case M4MDP_kMediaType3GP:
    case M4MDP_kMediaTypeId3v1:
    case M4MDP_kMediaTypeASF:
    case M4MDP_kMediaTypeExif:
        n = 1;
        break;
    case M4MDP_kMediaTypeNet:
        n = static_cast<const M4MDP_SdpEntries*>(buffer)->m_count;
        break;
    default:
        return M4WAR_MDP_NOT_RECOGNISED;
    }
    // No SDP entries is a success with a null array and a count of 0.
    if (n == 0) {
        return M4NO_ERROR;
    }
    // The count of a network source comes from outside, so the multiplication is checked against
    // 32 bits before it sizes the array.
    if (n > 0xFFFFFFFFu / sizeof(M4MDP_MetaDataFields)) {
        return M4ERR_ALLOC;
    }
    auto* tab = static_cast<M4MDP_MetaDataFields*>(
        M4OSA_malloc(M4OSA_UInt32(n * sizeof(M4MDP_MetaDataFields)), M4MDP_kComponent,
            "M4MDP_getMetaDataFromBuffer: pMetaDataTab"));
    if (tab == nullptr) {
        return M4ERR_ALLOC;
    }
    // Must come before any conversion: the failure path below frees the strings of all records,
    // including those not reached, and needs null pointers there.
    for (M4OSA_UInt32 i = 0; i < n; i++) {
        M4MDP_InitMetaDataFields(&tab[i]);
    }
    M4OSA_ERR e = M4NO_ERROR;
    switch (type) {
    case M4MDP_kMediaType3GP:
        e = copyAssets(static_cast<const M4MDP_MetaDataFields*>(buffer), &tab[0]);
        break;
    case M4MDP_kMediaTypeId3v1v2:
    case M4MDP_kMediaTypeAAC: {
        const auto* tags = static_cast<const M4READER_Id3Tags*>(buffer);
        M4OSA_ERR v1 = M4WAR_MDP_NO_METADATA;
        M4OSA_ERR v2 = M4WAR_MDP_NO_METADATA;
        if (tags->m_pId3v1 != nullptr) {
            const M4READER_Buffer b{tags->m_pId3v1, tags->m_id3v1Size};
            v1 = M4ID3_parseTagID3V1(&b, &tab[0]);
        }
        if (tags->m_pId3v2 != nullptr) {
            const M4READER_Buffer b{tags->m_pId3v2, tags->m_id3v2Size};
            // The last slot is record 1 when both tags exist and record 0 when ID3v2 stands alone.
            // M4MDP_getMetadata relies on this order to prefer ID3v2.
            v2 = M4ID3_parseTagID3V2(&b, &tab[n - 1]);
        }
        // Gives up only when neither tag yields metadata. Any other parser answer still hands out
        // the records.
        e = v1 == M4WAR_MDP_NO_METADATA && v2 == M4WAR_MDP_NO_METADATA ? M4WAR_MDP_NO_METADATA
                                                                       : M4NO_ERROR;
        break;
    }
    case M4MDP_kMediaTypeId3v1: {
        const auto* tags = static_cast<const M4READER_Id3Tags*>(buffer);
        if (tags->m_pId3v1 != nullptr) {
            const M4READER_Buffer b{tags->m_pId3v1, tags->m_id3v1Size};
            e = M4ID3_parseTagID3V1(&b, &tab[0]);
        }
        break;
    }
    case M4MDP_kMediaTypeASF: {
        const auto* asf = static_cast<const M4MDP_AsfObjects*>(buffer);
        e = asfContentDescription(asf->m_pContentDescription, asf->m_contentDescriptionSize, tab);
        // The first object's answer alone decides whether the record is kept. The second object
        // adds fields to the same record, and its own answer is dropped.
        if (e != M4ERR_ALLOC) {
            (void)asfExtendedContentDescription(
                asf->m_pExtendedContentDescription, asf->m_extendedContentDescriptionSize, tab);
        }
        break;
    }
    case M4MDP_kMediaTypeExif:
        e = M4WAR_MDP_NOT_RECOGNISED;
        break;
    // The first switch has already turned away unknown types, so the network source is the one
    // left here.
    default: { // network source
        const auto* sdp = static_cast<const M4MDP_SdpEntries*>(buffer);
        for (M4OSA_UInt32 i = 0; sdp->m_pEntries != nullptr && i < n; i++) {
            const M4MDP_SdpEntry& entry = sdp->m_pEntries[i];
            tab[i].m_sdpValue1 = entry.m_value1;
            tab[i].m_sdpValue2 = entry.m_value2;
            tab[i].m_kind = entry.m_value1 != 0 ? 6 : 8;
            // Lines of one entry fill the same record, so for a repeated asset the earliest line
            // wins.
            for (M4OSA_UInt32 l = 0; entry.m_pLines != nullptr && l < entry.m_lineCount; l++) {
                e = M4MDP_privParseAssetAtt(entry.m_pLines[l], &tab[i]);
                if (e == M4ERR_ALLOC) {
                    break;
                }
            }
            // Leaves the outer loop as well, so the shared failure path can release all records.
            if (e == M4ERR_ALLOC) {
                break;
            }
        }
        break;
    }
    }
    // Warnings count as failures here: with M4WAR_MDP_NO_METADATA the caller gets no records at
    // all.
    if (e != M4NO_ERROR) {
        for (M4OSA_UInt32 i = 0; i < n; i++) {
            M4MDP_FreeMetaDataFields(&tab[i]);
        }
        M4OSA_free(tab);
        return e;
    }
    *records = tab;
    *count = n;
    return M4NO_ERROR;
}
