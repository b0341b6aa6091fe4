// The ID3 tag parser: ID3v1 fields at their fixed places, ID3v2 frames found by scanning the
// tag for the identifiers of the fields it fills, the texts and the attached picture copied
// into the record (component 400).
#include "M4ID3_Parser.h"

#include "M4OSA_Memory.h"

#include "zjx/base/byte_order.h"

#include <cstring>
#include <string>

// Turns ID3 tag bytes into a metadata record whose texts and picture are heap copies, so the tag
// buffer can go once a parse returns. ID3v1 fields are copied from fixed offsets. For ID3v2 a
// parse object scans the buffer for frame identifiers, fills the record and three texts of its
// own, and after the scan turns those into the track number, the duration and the genre. Both
// parsers reset the record without freeing it, so it must own nothing when it is passed in. The
// genre table is positional: the genre number of a tag is the index, so entries cannot be moved.
const char* const M4ID3_Genres[M4ID3_kGenreCount] = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death Metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "AlternRock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental Pop",
    "Instrumental Rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychadelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber Music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic Soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A capella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "Britpop",
    "Negerpunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock ",
    "Merengue",
    "Salsa",
    "Trash Metal",
    "Anime",
    "JPop",
    "Synthpop",
};

namespace {

constexpr M4OSA_CoreID kComponent = 400;
// Also serves as the "no match" index in the scan, so it must stay equal to the row length of the
// three identifier tables.
constexpr M4OSA_UInt32 kTableSize = 12;

// The values are column numbers in the three identifier tables below. A new target needs a column
// in each table and a case in V2Parse::target.
enum Target : M4OSA_UInt32 {
    kTitle,
    kArtist,
    kAlbum,
    kAuthor,
    kYear,
    kComment,
    kTrack,
    kGenre,
    kCopyright,
    kLength,
    kPicture,
    kMood,
};

// Kept inline: built from the name's text at compile time, which the char-pointer loads are not.
constexpr M4OSA_UInt32 id(const char (&s)[5])
{
    // Packs the first character into the highest byte, so the result equals what load_be32 reads
    // from the tag: "TIT2" gives 0x54495432.
    return M4OSA_UInt32(M4OSA_UInt8(s[0])) << 24 | M4OSA_UInt32(M4OSA_UInt8(s[1])) << 16
        | M4OSA_UInt32(M4OSA_UInt8(s[2])) << 8 | M4OSA_UInt8(s[3]);
}

// Version 2.2 identifiers have three characters, so the fourth byte is zero here and the scan
// masks it off in the tag. The 0 in the last place means that this version has no frame for the
// mood.
const M4OSA_UInt32 M4ID3_TagV22[kTableSize] = {id("TT2\0"), id("TP1\0"), id("TAL\0"), id("TCM\0"),
    id("TYE\0"), id("COM\0"), id("TRK\0"), id("TCO\0"), id("TCR\0"), id("TLE\0"), id("PIC\0"), 0};
const M4OSA_UInt32 M4ID3_TagV23[kTableSize] = {id("TIT2"), id("TPE1"), id("TALB"), id("TCOM"),
    id("TYER"), id("COMM"), id("TRCK"), id("TCON"), id("TCOP"), id("TLEN"), id("APIC"), 0};
// Differs from the 2.3 row in two places: the year comes from TDRC, and the mood has a frame.
const M4OSA_UInt32 M4ID3_TagV24[kTableSize] = {id("TIT2"), id("TPE1"), id("TALB"), id("TCOM"),
    id("TDRC"), id("COMM"), id("TRCK"), id("TCON"), id("TCOP"), id("TLEN"), id("APIC"), id("TMOO")};

// The 15 text fields the parser clears and frees.
M4MDP_MetaDataString* textField(M4MDP_MetaDataFields* f, M4OSA_UInt32 i)
{
    // Init and Free walk this list, so a text field added to the record must be added here and to
    // their loop bounds, or it is neither cleared nor released. The index is not checked and must
    // be below 15.
    M4MDP_MetaDataString* all[15]
        = {&f->m_pTitle, &f->m_pArtist, &f->m_pAlbum, &f->m_pAuthor, &f->m_pGenre,
            &f->m_pDescription, &f->m_pCopyright, &f->m_pYear, &f->m_pRating, &f->m_pClassification,
            &f->m_pKeywords, &f->m_pLocation, &f->m_pUrl, &f->m_pPictureDescription, &f->m_pMood};
    return all[i];
}

M4OSA_UInt32 recordEncoding(M4OSA_UInt8 frameEncoding)
{
    // Byte 2 does not get here, because the scan stops on it first. Byte 0 and unknown values are
    // taken as 8-bit text.
    switch (frameEncoding) {
    case 1:
        return M4MDP_kEncodingUtf16;
    case 3:
        return M4MDP_kEncodingUtf8;
    default:
        return M4MDP_kEncoding8Bit;
    }
}

// A new buffer of length + 1 bytes holding the trimmed copy of a fixed field.
bool setTrimmed(
    M4MDP_MetaDataString* s, const M4OSA_UInt8* source, M4OSA_UInt32 length, const char* label)
{
    // On failure the string pointer is null and the other members are untouched, so the caller can
    // free the whole record without special cases.
    s->m_pString = static_cast<M4OSA_UInt8*>(M4OSA_malloc(length + 1, kComponent, label));
    if (s->m_pString == nullptr) {
        return false;
    }
    M4ID3_trimCopy(s->m_pString, source, length);
    // The length is the width of the field, not of the trimmed text. A title "Abc" in a 30-byte
    // field gets 30, and its text ends at the zero.
    s->m_length = length;
    s->m_encoding = M4MDP_kEncoding8Bit;
    return true;
}

bool setName(M4MDP_MetaDataString* s, const char* name, const char* label)
{
    // The name is copied because the record's strings are later passed to M4OSA_free, which must
    // not see a string literal of the genre table.
    const M4OSA_UInt32 n = M4OSA_UInt32(std::strlen(name));
    s->m_pString = static_cast<M4OSA_UInt8*>(M4OSA_malloc(n + 1, kComponent, label));
    if (s->m_pString == nullptr) {
        return false;
    }
    std::memcpy(s->m_pString, name, n + 1);
    s->m_length = n;
    s->m_encoding = M4MDP_kEncoding8Bit;
    return true;
}

M4OSA_UInt32 frameSize(const M4OSA_UInt8* h, M4OSA_UInt8 version)
{
    // The size field differs by version: three plain bytes at offset 3, four plain bytes at offset
    // 4, or four bytes of seven bits each. The bytes 00 00 01 7F mean 383 in version 2.3, but 1 *
    // 128 + 127 = 255 in version 2.4.
    if (version == 2) {
        return zjx::load_be24(h + 3);
    }
    if (version == 3) {
        return zjx::load_be32(h + 4);
    }
    return M4OSA_UInt32(h[4] & 0x7F) << 21 | M4OSA_UInt32(h[5] & 0x7F) << 14
        | M4OSA_UInt32(h[6] & 0x7F) << 7 | (h[7] & 0x7Fu);
}

// The offset of the first zero character at or after from (16-bit units for UTF-16), or end.
M4OSA_UInt32 findZero(const M4OSA_UInt8* p, M4OSA_UInt32 from, M4OSA_UInt32 end, bool wide)
{
    if (!wide) {
        for (M4OSA_UInt32 i = from; i < end; i++) {
            if (p[i] == 0) {
                return i;
            }
        }
        return end;
    }
    // Steps by whole units counted from the start offset. In 41 00 00 01 a bytewise search would
    // take the two middle bytes for a terminator, while the pairs 41 00 and 00 01 are both
    // non-zero. An odd last byte is not examined.
    for (M4OSA_UInt32 i = from; i + 1 < end; i += 2) {
        if (p[i] == 0 && p[i + 1] == 0) {
            return i;
        }
    }
    return end;
}

// A text field as ASCII: the low byte of each 16-bit unit for UTF-16, up to the first zero.
std::string narrow(const M4MDP_MetaDataString& s)
{
    std::string out;
    if (s.m_encoding == M4MDP_kEncodingUtf16) {
        // The bound reaches the two zero bytes that text() adds behind the content, so the loop
        // ends on them at the latest. The buffer must therefore hold m_length + 2 bytes.
        for (M4OSA_UInt32 i = 0; i + 1 < s.m_length + 2; i += 2) {
            const M4OSA_UInt16 u = zjx::load_le16(s.m_pString + i);
            if (u == 0) {
                break;
            }
            out.push_back(u < 0x80 ? char(u) : '?');
        }
        return out;
    }
    for (M4OSA_UInt32 i = 0; i < s.m_length && s.m_pString[i] != 0; i++) {
        out.push_back(char(s.m_pString[i]));
    }
    return out;
}

// The decimal number at the start of a text (leading blanks skipped), 0 when there is none.
M4OSA_UInt32 leadingNumber(const std::string& t)
{
    // Stops at the first character that is not a digit, so "3/12" gives 3.
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) {
        i++;
    }
    M4OSA_UInt32 v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++) {
        v = v * 10 + M4OSA_UInt32(t[i] - '0');
    }
    return v;
}

void freeText(M4MDP_MetaDataString* s)
{
    // The struct is emptied after the free, so a second call passes null on and not a stale
    // pointer.
    M4OSA_free(s->m_pString);
    *s = M4MDP_MetaDataString{};
}

// State of one ID3v2 parse: the tag and the record are borrowed, while the three texts below
// belong to the object until finish() converts, hands over or frees them. There is no destructor,
// so a failed parse has to call freeAll(). The first five members are set by position in brace
// initialisers, so their order matters.
struct V2Parse {
    const M4OSA_UInt8* tag;
    M4OSA_UInt32 size;
    M4OSA_UInt8 version;
    M4OSA_UInt32 headerLength;
    M4MDP_MetaDataFields* out;
    M4MDP_MetaDataString track{};
    M4MDP_MetaDataString genre{};
    M4MDP_MetaDataString length{};

    // Maps a table column to the string that receives its frame. Track, genre and length go to the
    // object's own texts because the record wants them converted. The picture column yields the
    // description, whose pointer also marks the picture as taken.
    M4MDP_MetaDataString* target(M4OSA_UInt32 index)
    {
        switch (index) {
        case kTitle:
            return &out->m_pTitle;
        case kArtist:
            return &out->m_pArtist;
        case kAlbum:
            return &out->m_pAlbum;
        case kAuthor:
            return &out->m_pAuthor;
        case kYear:
            return &out->m_pYear;
        case kComment:
            return &out->m_pDescription;
        case kTrack:
            return &track;
        case kGenre:
            return &genre;
        case kCopyright:
            return &out->m_pCopyright;
        case kLength:
            return &length;
        case kPicture:
            return &out->m_pPictureDescription;
        default:
            return &out->m_pMood;
        }
    }

    // Empties the record as well as the own texts, so a caller that gets an error holds no partly
    // filled strings.
    void freeAll()
    {
        freeText(&track);
        freeText(&genre);
        freeText(&length);
        M4ID3_FreeMetaDataFields(out);
    }

    // The attached picture from the content [from, end) after the encoding byte.
    bool picture(M4MDP_MetaDataString* t, M4OSA_UInt32 from, M4OSA_UInt32 end)
    {
        M4OSA_UInt32 p = from;
        // Version 2.2 names the image format with three letters, later versions with a
        // zero-terminated MIME type. A format not recognised leaves m_pictureKind at the 0 set by
        // the init function, and the data is still copied.
        if (version == 2) {
            if (p + 3 <= end) {
                if (std::memcmp(tag + p, "PNG", 3) == 0) {
                    out->m_pictureKind = M4MDP_kPicturePng;
                } else if (std::memcmp(tag + p, "JPG", 3) == 0) {
                    out->m_pictureKind = M4MDP_kPictureJpeg;
                }
            }
            p += 3;
        } else {
            M4OSA_UInt32 mime = 0;
            // Eleven bytes are enough for "image/jpeg" with its zero. That text stops the count at
            // 10 and the step below makes it 11, so p lands on the picture type byte. The count
            // also proves that the bytes compared below lie inside the frame.
            while (mime < 11 && p + mime < end && tag[p + mime] != 0) {
                mime++;
            }
            if (mime < 11 && p + mime < end) {
                mime++; // its zero byte
            }
            if (mime >= 10 && std::memcmp(tag + p, "image/jpeg", 10) == 0) {
                out->m_pictureKind = M4MDP_kPictureJpeg;
            } else if (mime >= 9 && std::memcmp(tag + p, "image/png", 9) == 0) {
                out->m_pictureKind = M4MDP_kPicturePng;
            }
            p += mime;
        }
        p += 1; // picture type
        // A short frame can push p past the end. Without this clamp, stop - p would wrap to a huge
        // unsigned length.
        if (p > end) {
            p = end;
        }
        const bool wide = t->m_encoding == M4MDP_kEncodingUtf16;
        const M4OSA_UInt32 zero = findZero(tag, p, end, wide);
        // The description keeps its own terminator, so an empty 8-bit description still has length
        // 1. When no terminator is found, the whole rest is description and there is no picture
        // data.
        const M4OSA_UInt32 stop = zero < end ? zero + (wide ? 2 : 1) : end;
        const M4OSA_UInt32 n = stop - p;
        t->m_pString = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(n + 2, kComponent, "description string for album art"));
        if (t->m_pString == nullptr) {
            return false;
        }
        std::memcpy(t->m_pString, tag + p, n);
        t->m_pString[n] = 0;
        t->m_pString[n + 1] = 0;
        t->m_length = n;
        if (stop < end) {
            out->m_pictureSize = end - stop;
            out->m_pPicture
                = static_cast<M4OSA_UInt8*>(M4OSA_malloc(end - stop, kComponent, "album art data"));
            if (out->m_pPicture == nullptr) {
                // Keeps size and pointer in agreement, so no reader sees a size without data.
                out->m_pictureSize = 0;
                return false;
            }
            std::memcpy(out->m_pPicture, tag + stop, end - stop);
        }
        return true;
    }

    // A text target from the content [from, end); false when out of memory. Sets used when
    // the frame gave a text.
    bool text(M4MDP_MetaDataString* t, M4OSA_UInt32 from, M4OSA_UInt32 end, bool& used)
    {
        // The encoding must already be set in the target, since it decides the step width here and
        // in findZero.
        const bool wide = t->m_encoding == M4MDP_kEncodingUtf16;
        M4OSA_UInt32 p = from;
        if (wide && p + 2 <= end
            && ((tag[p] == 0xFF && tag[p + 1] == 0xFE) || (tag[p] == 0xFE && tag[p + 1] == 0xFF))) {
            p += 2;
        }
        // Leading blanks and control characters are dropped, zeros included. A single byte left
        // over in 16-bit text cannot form a unit and is dropped too.
        if (wide) {
            while (p + 2 <= end && zjx::load_le16(tag + p) <= 32) {
                p += 2;
            }
            if (p + 2 > end) {
                p = end;
            }
        } else {
            while (p < end && tag[p] <= 32) {
                p++;
            }
        }
        used = p < end;
        if (!used) {
            // A frame with nothing but blanks leaves the target as if never seen, so a later frame
            // of the same kind can still fill it.
            t->m_encoding = M4MDP_kEncodingNone;
            return true;
        }
        const M4OSA_UInt32 n = end - p;
        t->m_pString = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(n + 2, kComponent, "M4ID3_getTagID3V2: pStrArr"));
        if (t->m_pString == nullptr) {
            return false;
        }
        std::memcpy(t->m_pString, tag + p, n);
        // Two zero bytes terminate both 8-bit and 16-bit text. They are not counted in m_length,
        // and narrow() depends on them.
        t->m_pString[n] = 0;
        t->m_pString[n + 1] = 0;
        t->m_length = n;
        return true;
    }

    M4OSA_ERR scan()
    {
        const M4OSA_UInt32* table = version == 2 ? M4ID3_TagV22
            : version == 3                       ? M4ID3_TagV23
                                                 : M4ID3_TagV24;
        // Starts behind the signature and the major version byte. Frames with an unknown
        // identifier are not stepped over by their size: the scan walks through them one byte at a
        // time.
        M4OSA_UInt32 pos = 4;
        while (pos + 4 <= size) {
            M4OSA_UInt32 word = zjx::load_be32(tag + pos);
            if (version == 2) {
                word &= 0xFFFFFF00u;
            }
            M4OSA_UInt32 index = kTableSize;
            for (M4OSA_UInt32 i = 0; i < kTableSize; i++) {
                // The test for 0 keeps zero padding from matching the empty mood column.
                if (table[i] != 0 && table[i] == word) {
                    index = i;
                    break;
                }
            }
            if (index == kTableSize) {
                pos++;
                continue;
            }
            // The frame header and its encoding byte must lie within the tag.
            if (uint64_t(pos) + headerLength + 1 > size) {
                break;
            }
            const M4OSA_UInt8 encoding = tag[pos + headerLength];
            // One frame with this encoding fails the whole parse, even if its target is already
            // filled, and the caller then releases everything.
            if (encoding == 2) {
                return M4ERR_ID3_UNSUPPORTED_ENCODING;
            }
            const M4OSA_UInt32 s = frameSize(tag + pos, version);
            // The size counts the encoding byte, so only a size of at least 1 guarantees content
            // <= end below.
            if (s == 0) {
                pos++;
                continue;
            }
            if (uint64_t(pos) + headerLength + s > size) {
                break;
            }
            M4MDP_MetaDataString* t = target(index);
            // The first frame with a text wins, and later ones for the same target are passed
            // over.
            if (t->m_pString != nullptr) {
                pos += s;
                continue;
            }
            t->m_encoding = recordEncoding(encoding);
            const M4OSA_UInt32 content = pos + headerLength + 1;
            const M4OSA_UInt32 end = pos + headerLength + s;
            if (index == kPicture) {
                if (!picture(t, content, end)) {
                    return M4ERR_ALLOC;
                }
                pos = end;
                continue;
            }
            M4OSA_UInt32 from = content;
            if (index == kComment) {
                // Skips the three-byte language code that precedes the description, limited to the
                // end of the frame.
                from = content + 3 > end ? end : content + 3;
                const bool wide = t->m_encoding == M4MDP_kEncodingUtf16;
                // The description's zero becomes a blank: description, blank, comment.
                M4OSA_UInt32 start = from;
                if (wide && start + 2 <= end
                    && ((tag[start] == 0xFF && tag[start + 1] == 0xFE)
                        || (tag[start] == 0xFE && tag[start + 1] == 0xFF))) {
                    start += 2;
                }
                const M4OSA_UInt32 zero = findZero(tag, start, end, wide);
                if (zero < end) {
                    // The tag is the caller's: the blank goes into the copy below.
                    std::string copy(reinterpret_cast<const char*>(tag + from), end - from);
                    // "A", zero, "B" becomes "A B". With an empty description the blank comes
                    // first, and text() drops it as a leading blank.
                    copy[zero - from] = 0x20;
                    if (wide) {
                        copy[zero - from + 1] = 0;
                    }
                    // A second parse object lets text() run on the modified copy with offsets from
                    // 0. It writes to the same target and allocates its own buffer, so the local
                    // copy may go out of scope.
                    V2Parse sub{reinterpret_cast<const M4OSA_UInt8*>(copy.data()),
                        M4OSA_UInt32(copy.size()), version, headerLength, out};
                    bool used = false;
                    if (!sub.text(t, 0, M4OSA_UInt32(copy.size()), used)) {
                        return M4ERR_ALLOC;
                    }
                    // After a blank frame the scan moves on by a single byte and so looks through
                    // the frame's content as well.
                    pos = used ? end : pos + 1;
                    continue;
                }
            }
            bool used = false;
            if (!text(t, from, end, used)) {
                return M4ERR_ALLOC;
            }
            pos = used ? end : pos + 1;
        }
        return M4NO_ERROR;
    }

    M4OSA_ERR finish()
    {
        if (track.m_pString != nullptr) {
            // The text is freed at once, because the record keeps just the number: "3/12" is
            // stored as 3.
            out->m_trackNumber = M4OSA_UInt8(leadingNumber(narrow(track)));
            freeText(&track);
        }
        if (length.m_pString != nullptr) {
            out->m_duration = M4OSA_Int32(leadingNumber(narrow(length)));
            freeText(&length);
        }
        if (genre.m_pString != nullptr) {
            const std::string g = narrow(genre);
            const size_t open = g.find('(');
            bool named = false;
            if (open != std::string::npos) {
                // The first token of the text split at "(" and ")".
                size_t b = 0;
                // For "(17)" the parenthesis is skipped, the token is "17" and the genre is entry
                // 17, "Rock". A text of parentheses alone has no token and is kept as it stands.
                while (b < g.size() && (g[b] == '(' || g[b] == ')')) {
                    b++;
                }
                if (b < g.size()) {
                    size_t e = g.find_first_of("()", b);
                    const std::string token = g.substr(b, e == std::string::npos ? e : e - b);
                    const M4OSA_UInt32 n = leadingNumber(token);
                    if (!setName(&out->m_pGenre,
                            n < M4ID3_kGenreCount ? M4ID3_Genres[n] : "Unknown",
                            "M4ID3_parseTagID3V2: pId3V2tag->m_pGenre->m_pString")) {
                        return M4ERR_ALLOC;
                    }
                    freeText(&genre);
                    named = true;
                }
            }
            if (!named) {
                // Hands the buffer over to the record. The own text is then emptied so that the
                // two do not free the same block.
                out->m_pGenre = genre;
                genre = M4MDP_MetaDataString{};
            }
        }
        return M4NO_ERROR;
    }
};

} // namespace

void M4ID3_trimCopy(M4OSA_UInt8* destination, const M4OSA_UInt8* source, M4OSA_UInt32 length)
{
    // The destination must hold length + 1 bytes. A field that starts with zero is taken as empty,
    // whatever follows it.
    if (length == 0 || source[0] == 0) {
        destination[0] = 0;
        return;
    }
    M4OSA_UInt32 i = 0;
    // Drops leading blanks and control characters only; trailing blanks stay in the copy.
    while (i < length && source[i] >= 1 && source[i] <= 32) {
        i++;
    }
    const M4OSA_UInt32 n = length - i;
    std::memcpy(destination, source + i, n);
    destination[n] = 0;
}

void M4ID3_InitMetaDataFields(M4MDP_MetaDataFields* f)
{
    // Overwrites pointers without freeing them, so a record that owns strings must go through
    // M4ID3_FreeMetaDataFields first.
    if (f == nullptr) {
        return;
    }
    f->m_kind = M4MDP_kKindEmpty;
    for (M4OSA_UInt32 i = 0; i < 15; i++) {
        *textField(f, i) = M4MDP_MetaDataString{};
    }
    f->m_trackNumber = 0;
    f->m_duration = 0;
    f->m_pictureKind = 0;
    f->m_pictureSize = 0;
    f->m_pPicture = nullptr;
    f->m_sdpValue1 = 0;
    f->m_sdpValue2 = 0;
    f->m_videoStreamType = -1;
    f->m_audioStreamType = -1;
}

void M4ID3_FreeMetaDataFields(M4MDP_MetaDataFields* f)
{
    if (f == nullptr) {
        return;
    }
    // Releases the strings and the picture but leaves kind, track number and duration as they
    // were. The pointers are cleared, so the call can be repeated.
    for (M4OSA_UInt32 i = 0; i < 15; i++) {
        freeText(textField(f, i));
    }
    M4OSA_free(f->m_pPicture);
    f->m_pPicture = nullptr;
    f->m_pictureSize = 0;
}

M4OSA_ERR M4ID3_getId3v2TagSize(
    const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset, M4OSA_UInt32* tagSize)
{
    if (tagSize == nullptr) {
        return M4ERR_PARAMETER;
    }
    *tagSize = 0;
    // The offset is compared first, so the subtraction cannot wrap.
    if (bytes == nullptr || offset > count || count - offset < 10) {
        return M4ERR_ALLOC;
    }
    const M4OSA_UInt8* h = bytes + offset;
    // Without a header here the result is size 0 and no error. Each size byte carries seven bits,
    // hence the test for 0x80: the bytes 00 00 02 01 give 2 * 128 + 1 = 257, and the 10 header
    // bytes make 267.
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF || h[6] >= 0x80
        || h[7] >= 0x80 || h[8] >= 0x80 || h[9] >= 0x80) {
        return M4NO_ERROR;
    }
    *tagSize
        = (M4OSA_UInt32(h[6]) << 21 | M4OSA_UInt32(h[7]) << 14 | M4OSA_UInt32(h[8]) << 7 | h[9])
        + 10;
    return M4NO_ERROR;
}

M4OSA_ERR M4ID3_parseTagID3V1(const M4READER_Buffer* tag, M4MDP_MetaDataFields* out)
{
    // A tag shorter than its 128 bytes is no tag: its fields would lie past the buffer.
    if (tag == nullptr || out == nullptr || tag->m_pData == nullptr || tag->m_uiBufferSize < 128) {
        return M4WAR_ID3_NO_TAG;
    }
    const M4OSA_UInt8* t = tag->m_pData;
    // Reached after the parameter checks, so a call that reports no tag leaves the record
    // unchanged. The first three bytes of the tag are not tested here.
    M4ID3_InitMetaDataFields(out);
    out->m_kind = M4MDP_kKindId3v1;
    bool ok = setTrimmed(&out->m_pTitle, t + 3, 30, "M4ID3_getTagID3V1: m_pTitle->m_pString")
        && setTrimmed(
            &out->m_pArtist, t + 33, 30, "M4ID3_getTagID3V1: pId3V1tag->m_pArtist->m_pString")
        && setTrimmed(
            &out->m_pAlbum, t + 63, 30, "M4ID3_getTagID3V1: pId3V1tag->m_pAlbum->m_pString")
        && setTrimmed(&out->m_pYear, t + 93, 4, "M4ID3_getTagID3V1: pId3V1tag->m_pYear->m_pString");
    if (ok) {
        M4OSA_UInt32 commentLength = 30;
        // ID3v1.1 puts a track number in the last comment byte, marked by a zero before it. The
        // comment then has 28 bytes instead of 30.
        if (t[125] == 0 && t[126] != 0) {
            out->m_trackNumber = t[126];
            commentLength = 28;
        }
        ok = setTrimmed(&out->m_pDescription, t + 97, commentLength,
            "M4ID3_getTagID3V1: pId3V1tag->m_pDescription->m_pString");
    }
    if (ok && t[127] >= 1 && t[127] < M4ID3_kGenreCount) {
        // setTrimmed reads exactly 30 bytes, more than most table names have. The zero-filled
        // buffer gives it that many to read.
        M4OSA_UInt8 name[31] = {};
        std::strncpy(reinterpret_cast<char*>(name), M4ID3_Genres[t[127]], 30);
        ok = setTrimmed(
            &out->m_pGenre, name, 30, "M4ID3_getTagID3V1: pId3V1tag->m_pGenre->m_pString");
    }
    if (!ok) {
        M4ID3_FreeMetaDataFields(out);
        return M4ERR_ALLOC;
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4ID3_parseTagID3V2(const M4READER_Buffer* tag, M4MDP_MetaDataFields* out)
{
    // A buffer too short for the tag header is no tag.
    if (tag == nullptr || out == nullptr || tag->m_pData == nullptr || tag->m_uiBufferSize < 10) {
        return M4WAR_ID3_NO_TAG;
    }
    // The version byte selects the identifier table, the frame header length and the size format.
    // It is checked before the record is touched.
    const M4OSA_UInt8 version = tag->m_pData[3];
    if (version < 2 || version > 4) {
        return M4ERR_ID3_BAD_VERSION;
    }
    M4ID3_InitMetaDataFields(out);
    out->m_kind = M4MDP_kKindId3v2;
    // The scan covers the whole buffer and does not consult the size in the tag header, so the
    // buffer should end where the tag ends. M4ID3_getId3v2TagSize computes that length.
    V2Parse p{tag->m_pData, tag->m_uiBufferSize, version, version == 2 ? 6u : 10u, out};
    M4OSA_ERR e = p.scan();
    if (e == M4NO_ERROR) {
        e = p.finish();
    }
    if (e != M4NO_ERROR) {
        p.freeAll();
    }
    return e;
}

// reach-kept: the tag parser's version; nothing in the system asks it
M4OSA_ERR M4ID3_getVersion(M4_VersionInfo* version)
{
    if (version == nullptr) {
        return M4ERR_PARAMETER;
    }
    *version = M4_VersionInfo{1, 0, 0, 16};
    return M4NO_ERROR;
}
