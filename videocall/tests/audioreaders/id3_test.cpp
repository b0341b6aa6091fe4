// The ID3 tag parser over hand-built tags: ID3v1 and v1.1 fields at their places, ID3v2.2, 2.3
// and 2.4 frames found by their identifiers (the first of a kind kept, genres by number,
// track and length numbers, comments, attached pictures, UTF-16 texts), the tag size at the
// start of a buffer, and the refusals (versions, encodings, frames running past the tag).
#include "M4ID3_Parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

std::string text(const M4MDP_MetaDataString& s)
{
    if (s.m_pString == nullptr) {
        return "<none>";
    }
    return std::string(reinterpret_cast<const char*>(s.m_pString)).substr(0, s.m_length);
}

// The UTF-16 text of a field (low byte first), as ASCII.
std::string wide(const M4MDP_MetaDataString& s)
{
    std::string out;
    for (M4OSA_UInt32 i = 0; s.m_pString != nullptr && i + 1 < s.m_length; i += 2) {
        const uint16_t u = uint16_t(s.m_pString[i] | s.m_pString[i + 1] << 8);
        if (u == 0) {
            break;
        }
        // Keeps the low byte only, which is enough for the ASCII texts compared with it.
        out.push_back(char(u));
    }
    return out;
}

// Lays out a 128-byte tag: title at 3, artist at 33, album at 63, year at 93, comment at 97, genre
// at 127. Unused bytes stay 0. Bytes 125 and 126 are the caller's, because they are either the end
// of the comment or, in version 1.1, a zero and the track number.
Bytes v1Tag(const std::string& title, uint8_t b125, uint8_t b126, uint8_t genre)
{
    Bytes t(128, 0);
    t[0] = 'T';
    t[1] = 'A';
    t[2] = 'G';
    // At most 30 characters are copied, so a long title cannot run into the artist.
    for (size_t i = 0; i < title.size() && i < 30; i++) {
        t[3 + i] = uint8_t(title[i]);
    }
    const std::string artist = "Artist", album = "Album", year = "2001";
    std::copy(artist.begin(), artist.end(), t.begin() + 33);
    std::copy(album.begin(), album.end(), t.begin() + 63);
    std::copy(year.begin(), year.end(), t.begin() + 93);
    // 28 characters fill bytes 97 to 124 and stop just before the two bytes set below.
    const std::string comment = "twenty-eight characters long";
    std::copy(comment.begin(), comment.end(), t.begin() + 97);
    t[125] = b125;
    t[126] = b126;
    t[127] = genre;
    return t;
}

// Pairs the parser's initialisation with its release, so the strings are given back even when a
// check leaves the test early.
struct Fields {
    M4MDP_MetaDataFields f{};
    Fields() { M4ID3_InitMetaDataFields(&f); }
    ~Fields() { M4ID3_FreeMetaDataFields(&f); }
};

M4OSA_ERR parseV1(const Bytes& tag, Fields& out)
{
    M4READER_Buffer b{const_cast<uint8_t*>(tag.data()), M4OSA_UInt32(tag.size())};
    return M4ID3_parseTagID3V1(&b, &out.f);
}

TEST(Id3v1, FieldsTrackCommentAndGenre)
{
    struct Case {
        std::string title;
        uint8_t b125, b126, genre;
        std::string wantTitle;
        uint8_t wantTrack;
        M4OSA_UInt32 commentLength;
        std::string genreName;
    };
    // With byte 125 at 0, a byte 126 of 7 is track 7 and leaves 28 bytes of comment; a 0 there
    // means no track and a comment of 30. A title of 30 blanks becomes an empty string, not a
    // missing one, and genre number 200 gives no name.
    const Case cases[] = {
        {"   Hello", 0, 7, 17, "Hello", 7, 28, "Rock"},
        {std::string(30, ' '), 0, 0, 0, "", 0, 30, "<none>"},
        {"Title", 0, 0, 200, "Title", 0, 30, "<none>"},
        {"Title", 0, 1, 141, "Title", 1, 28, "Christian Rock "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wantTitle);
        Fields out;
        // The tag is a temporary that is gone after this statement, so the fields checked below
        // have to be the parser's own copies.
        ASSERT_EQ(parseV1(v1Tag(c.title, c.b125, c.b126, c.genre), out), 0u);
        EXPECT_EQ(out.f.m_kind, 1u);
        EXPECT_EQ(text(out.f.m_pTitle), c.wantTitle);
        // The length stays the width of the field even when leading blanks were dropped; the text
        // itself ends at its zero byte.
        EXPECT_EQ(out.f.m_pTitle.m_length, 30u);
        EXPECT_EQ(text(out.f.m_pArtist), "Artist");
        EXPECT_EQ(text(out.f.m_pAlbum), "Album");
        EXPECT_EQ(text(out.f.m_pYear), "2001");
        EXPECT_EQ(out.f.m_trackNumber, c.wantTrack);
        EXPECT_EQ(out.f.m_pDescription.m_length, c.commentLength);
        EXPECT_EQ(text(out.f.m_pDescription), "twenty-eight characters long");
        EXPECT_EQ(text(out.f.m_pGenre), c.genreName);
    }
}

TEST(Id3v1, NoTagAndShortTag)
{
    Fields out;
    M4READER_Buffer none{nullptr, 0};
    EXPECT_EQ(M4ID3_parseTagID3V1(&none, &out.f), M4WAR_ID3_NO_TAG);
    // A buffer shorter than a tag is no tag: its fields would lie past it.
    Bytes cut = v1Tag("Title", 0, 0, 1);
    // The tag still starts with its identifier, so only the length can make the parser refuse it.
    cut.resize(100);
    EXPECT_EQ(parseV1(cut, out), M4WAR_ID3_NO_TAG);
    EXPECT_EQ(out.f.m_pTitle.m_pString, nullptr);
}

// ID3v2 tags built frame by frame.
struct V2 {
    // Decides how frame() writes sizes and flags, and is stored as the version byte of the tag.
    uint8_t version;
    Bytes frames;

    // Appends a frame: identifier, content size, two flag bytes except in version 2.2, then the
    // content. The identifier must already have the length the version uses, three letters in 2.2
    // and four later. Returning the object lets calls be chained.
    V2& frame(const std::string& id, const Bytes& content)
    {
        frames.insert(frames.end(), id.begin(), id.end());
        const uint32_t s = uint32_t(content.size());
        if (version == 2) {
            frames.insert(frames.end(), {uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
        } else if (version == 3) {
            frames.insert(
                frames.end(), {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
        } else {
            // Version 2.4 stores 7 bits per byte: a content of 1013 bytes is written 0, 0, 7, 117,
            // since 7 * 128 + 117 = 1013. Version 2.3 would write the same size as 0, 0, 3, 0xF5.
            frames.insert(frames.end(),
                {uint8_t(s >> 21 & 0x7F), uint8_t(s >> 14 & 0x7F), uint8_t(s >> 7 & 0x7F),
                    uint8_t(s & 0x7F)});
        }
        if (version != 2) {
            frames.insert(frames.end(), {0, 0});
        }
        frames.insert(frames.end(), content.begin(), content.end());
        return *this;
    }
    // The encoding byte comes first in the content; the text follows without a terminating zero.
    V2& textFrame(const std::string& id, const std::string& t, uint8_t encoding = 0)
    {
        Bytes c{encoding};
        c.insert(c.end(), t.begin(), t.end());
        return frame(id, c);
    }
    Bytes tag() const
    {
        // The tag's own size uses 7 bits per byte in all versions, unlike the frame sizes, and
        // does not count the 10 header bytes.
        const uint32_t s = uint32_t(frames.size());
        Bytes t{'I', 'D', '3', version, 0, 0, uint8_t(s >> 21 & 0x7F), uint8_t(s >> 14 & 0x7F),
            uint8_t(s >> 7 & 0x7F), uint8_t(s & 0x7F)};
        t.insert(t.end(), frames.begin(), frames.end());
        return t;
    }
};

// Encoding byte 1, the byte order mark for low byte first, then each character with a zero high
// byte. An empty argument gives just that three-byte prefix, to which other units can be added.
Bytes utf16(const std::string& s)
{
    Bytes out{1, 0xFF, 0xFE};
    for (char ch : s) {
        out.push_back(uint8_t(ch));
        out.push_back(0);
    }
    return out;
}

M4OSA_ERR parseV2(const Bytes& tag, Fields& out)
{
    M4READER_Buffer b{const_cast<uint8_t*>(tag.data()), M4OSA_UInt32(tag.size())};
    return M4ID3_parseTagID3V2(&b, &out.f);
}

TEST(Id3v2, TextFramesOfVersion23)
{
    V2 t{3, {}};
    // The title is given twice to show that the first is kept, and the artist has leading blanks
    // that must go.
    t.textFrame("TIT2", "First").textFrame("TIT2", "Second").textFrame("TPE1", "  Artist");
    t.textFrame("TALB", "Album").textFrame("TCOM", "Composer").textFrame("TYER", "1987");
    t.textFrame("TRCK", "3/12").textFrame("TCOP", "(c) someone").textFrame("TLEN", "215000");
    t.textFrame("TCON", "(17)Rock").textFrame("TMOO", "calm");
    // Encoding, the language "eng", the description "d" with its zero, then the text "nice". The
    // parser joins the two with a space; with an empty description, as tested further down, only
    // the text remains.
    t.frame("COMM", Bytes{0, 'e', 'n', 'g', 'd', 0, 'n', 'i', 'c', 'e'});
    Fields out;
    ASSERT_EQ(parseV2(t.tag(), out), 0u);
    EXPECT_EQ(out.f.m_kind, 2u);
    EXPECT_EQ(text(out.f.m_pTitle), "First");
    // The field has its own numbering for encodings: byte 0 in the frame gives 1 here, byte 1
    // gives 3 and byte 3 gives 2, as the later tests check.
    EXPECT_EQ(out.f.m_pTitle.m_encoding, 1u);
    EXPECT_EQ(text(out.f.m_pArtist), "Artist");
    EXPECT_EQ(text(out.f.m_pAlbum), "Album");
    EXPECT_EQ(text(out.f.m_pAuthor), "Composer");
    EXPECT_EQ(text(out.f.m_pYear), "1987");
    EXPECT_EQ(text(out.f.m_pCopyright), "(c) someone");
    EXPECT_EQ(out.f.m_trackNumber, 3);
    EXPECT_EQ(out.f.m_duration, 215000);
    EXPECT_EQ(text(out.f.m_pGenre), "Rock");
    EXPECT_EQ(text(out.f.m_pDescription), "d nice");
    // Version 2.3 has no mood frame.
    EXPECT_EQ(out.f.m_pMood.m_pString, nullptr);
}

TEST(Id3v2, GenresCommentsAndLengths)
{
    struct Case {
        const char* genre;
        const char* want;
    };
    // A number in brackets is looked up and wins over the text behind it, while plain text is kept
    // as it is. A number without a name gives "Unknown" here, whereas the ID3v1 parser leaves the
    // genre missing.
    for (const Case& c : {Case{"(17)", "Rock"}, Case{"(17)Rock", "Rock"},
             Case{"Ambient", "Ambient"}, Case{"(200)", "Unknown"}, Case{"(131)", "Indie"}}) {
        SCOPED_TRACE(c.genre);
        Fields out;
        ASSERT_EQ(parseV2(V2{3, {}}.textFrame("TCON", c.genre).tag(), out), 0u);
        EXPECT_EQ(text(out.f.m_pGenre), c.want);
    }
    Fields empty;
    ASSERT_EQ(parseV2(V2{3, {}}.frame("COMM", Bytes{0, 'e', 'n', 'g', 0, 'n', 'i', 'c', 'e'}).tag(),
                  empty),
        0u);
    EXPECT_EQ(text(empty.f.m_pDescription), "nice");
    // The length and the track in UTF-16 text read as in 8-bit text.
    Bytes len = utf16("215000");
    Fields wideOut;
    ASSERT_EQ(parseV2(V2{3, {}}
                          .frame("TLEN", len)
                          .frame("TRCK", utf16("9/10"))
                          .frame("TIT2", utf16("Wide"))
                          .tag(),
                  wideOut),
        0u);
    EXPECT_EQ(wideOut.f.m_duration, 215000);
    EXPECT_EQ(wideOut.f.m_trackNumber, 9);
    EXPECT_EQ(wideOut.f.m_pTitle.m_encoding, 3u);
    EXPECT_EQ(wide(wideOut.f.m_pTitle), "Wide");
}

// Leading blanks of a UTF-16 text are whole units (low byte first) up to a space; a unit whose
// low byte is a space but whose high byte is not, U+4E20, is a character and stays.
TEST(Id3v2, Utf16TextsDropTheirLeadingBlanks)
{
    Bytes han = utf16("");
    han.insert(han.end(), {0x20, 0x4E, 'A', 0});
    Fields out;
    // The title starts with three blank units, space, tab and space, and all three must be dropped
    // as pairs of bytes.
    ASSERT_EQ(
        parseV2(V2{3, {}}.frame("TIT2", utf16(" \t Wide")).frame("TPE1", han).tag(), out), 0u);
    EXPECT_EQ(wide(out.f.m_pTitle), "Wide");
    // Two units make 4 bytes; the check also guards the two reads below.
    ASSERT_GE(out.f.m_pArtist.m_length, 4u);
    EXPECT_EQ(out.f.m_pArtist.m_pString[0], 0x20);
    EXPECT_EQ(out.f.m_pArtist.m_pString[1], 0x4E);
}

TEST(Id3v2, AttachedPicturesAndMood)
{
    Bytes apic{0};
    const std::string mime = "image/png";
    apic.insert(apic.end(), mime.begin(), mime.end());
    apic.push_back(0);
    apic.push_back(3); // front cover
    apic.push_back(0); // empty description
    // A changing pattern, so that the right last byte shows the data starts and ends at the right
    // place.
    for (int i = 0; i < 1000; i++) {
        apic.push_back(uint8_t(i * 7));
    }
    Fields out;
    // At 1013 bytes the frame is over 127, so its size reads correctly only if it is taken as 7
    // bits per byte.
    ASSERT_EQ(parseV2(V2{4, {}}.frame("APIC", apic).textFrame("TMOO", "calm", 3).tag(), out), 0u);
    EXPECT_EQ(out.f.m_pictureKind, 2u);
    ASSERT_EQ(out.f.m_pictureSize, 1000u);
    EXPECT_EQ(out.f.m_pPicture[999], uint8_t(999 * 7));
    // The length counts the terminating zero: 1 for an empty description, 6 for "cover" below.
    EXPECT_EQ(out.f.m_pPictureDescription.m_length, 1u);
    EXPECT_EQ(text(out.f.m_pMood), "calm");
    EXPECT_EQ(out.f.m_pMood.m_encoding, 2u);

    // Version 2.2: three-letter identifiers and image formats.
    Bytes pic{0, 'J', 'P', 'G', 0, 'c', 'o', 'v', 'e', 'r', 0, 0xFF, 0xD8, 0xFF};
    Fields old;
    // In version 2.2 the image format is three letters without a terminator. After the picture
    // type and "cover" with its zero, three bytes are left as the picture.
    ASSERT_EQ(parseV2(V2{2, {}}.frame("PIC", pic).textFrame("TT2", "Old").tag(), old), 0u);
    EXPECT_EQ(old.f.m_pictureKind, 1u);
    EXPECT_EQ(old.f.m_pictureSize, 3u);
    EXPECT_EQ(text(old.f.m_pPictureDescription), "cover");
    EXPECT_EQ(old.f.m_pPictureDescription.m_length, 6u);
    EXPECT_EQ(text(old.f.m_pTitle), "Old");
}

TEST(Id3v2, RefusalsAndLyingSizes)
{
    Fields out;
    Bytes v5 = V2{3, {}}.textFrame("TIT2", "x").tag();
    // Byte 3 of the tag is its version. It is changed after building, so the frame inside remains
    // a well-formed 2.3 frame.
    v5[3] = 5;
    EXPECT_EQ(parseV2(v5, out), M4ERR_ID3_BAD_VERSION);
    EXPECT_EQ(parseV2(V2{3, {}}.textFrame("TALB", "kept").textFrame("TIT2", "x", 2).tag(), out),
        M4ERR_ID3_UNSUPPORTED_ENCODING);
    EXPECT_EQ(out.f.m_pAlbum.m_pString, nullptr); // the record is emptied
    M4READER_Buffer none{nullptr, 0};
    EXPECT_EQ(M4ID3_parseTagID3V2(&none, &out.f), M4WAR_ID3_NO_TAG);

    // A frame that claims more than the tag holds ends the scan; what came before stays.
    Bytes lying = V2{3, {}}.textFrame("TALB", "kept").textFrame("TIT2", "cut").tag();
    // The content is 4 bytes, the encoding and "cut", and 2 flag bytes and 4 size bytes lie before
    // it. Going back 10 from the end therefore hits the highest size byte, and the size becomes
    // 0x7F000004.
    lying[lying.size() - 4 - 6] = 0x7F; // the TIT2 size's top byte
    Fields partial;
    ASSERT_EQ(parseV2(lying, partial), 0u);
    EXPECT_EQ(text(partial.f.m_pAlbum), "kept");
    EXPECT_EQ(partial.f.m_pTitle.m_pString, nullptr);
    // A frame of size 0 is not a frame; the scan goes on past it.
    Fields zero;
    // The empty frame is only its 10-byte header, so the scan must step over exactly that to find
    // the album.
    ASSERT_EQ(parseV2(V2{3, {}}.frame("TIT2", {}).textFrame("TALB", "after").tag(), zero), 0u);
    EXPECT_EQ(text(zero.f.m_pAlbum), "after");
}

TEST(Id3v2, TagSize)
{
    struct Case {
        Bytes bytes;
        M4OSA_UInt32 offset;
        M4OSA_ERR result;
        M4OSA_UInt32 size;
    };
    // Bytes 2 and 1 mean 2 * 128 + 1 = 257, plus the 10-byte header. The second case starts at
    // offset 2 and has the largest possible size, which need not fit the buffer. A version of
    // 0xFF, a size byte with its top bit set or another identifier is no error but gives size 0; a
    // header cut to 9 bytes is an error.
    const Case cases[] = {
        {{'I', 'D', '3', 4, 0, 0, 0, 0, 2, 1}, 0, 0, 257 + 10},
        {{0, 0, 'I', 'D', '3', 3, 0, 0x80, 0x7F, 0x7F, 0x7F, 0x7F}, 2, 0, 0x0FFFFFFF + 10},
        {{'I', 'D', '3', 0xFF, 0, 0, 0, 0, 2, 1}, 0, 0, 0},
        {{'I', 'D', '3', 4, 0, 0, 0x80, 0, 2, 1}, 0, 0, 0},
        {{'T', 'A', 'G', 4, 0, 0, 0, 0, 2, 1}, 0, 0, 0},
        {{'I', 'D', '3', 4, 0, 0, 0, 0, 2}, 0, M4ERR_ALLOC, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a result of 0 must have been written by the call,
        // on the error path too.
        M4OSA_UInt32 size = 99;
        EXPECT_EQ(
            M4ID3_getId3v2TagSize(c.bytes.data(), M4OSA_UInt32(c.bytes.size()), c.offset, &size),
            c.result);
        EXPECT_EQ(size, c.size);
    }
}

TEST(Id3, TrimCopy)
{
    uint8_t out[8];
    const uint8_t lead[] = {' ', '\t', 'a', 0, 'b', ' ', 'c'};
    M4ID3_trimCopy(out, lead, 7);
    // Compared by length, because the zero in the middle is copied like any other byte: 7 bytes
    // less 2 leading blanks leave 5.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), std::string("a\0b c", 5));
    const uint8_t zero[] = {0, 'x', 'y'};
    M4ID3_trimCopy(out, zero, 3);
    // A leading zero is not a blank and is kept. The call before left 'a' here, so the 0 comes
    // from this one.
    EXPECT_EQ(out[0], 0);
}

} // namespace
