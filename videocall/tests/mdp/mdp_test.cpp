// The media data provider: files written by ffmpeg typed by name and content and read through
// the provider object into records checked against ffprobe's tags; the extension rules and
// signature tests over hand-built first bytes; ASF description objects, SDP asset lines and
// damaged sources held in exact-size buffers, so that a read past their end is caught.
#include "M4MDP_API.h"

#include "../mp4parser/ffprobe_truth.h"

#include "M4ID3_Parser.h"
#include "M4OSA_Memory.h"

#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using mp4test::readFile;
using mp4test::run;

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps only the lines ffprobe prints with a "TAG:" prefix. For "TAG:title=Clip Title" the first
// '=' is at 9, so the key is substr(4, 5), "title", and the value is the rest, with any further
// '=' left in it.
std::map<std::string, std::string> probeTags(const std::string& ffprobe, const std::string& path)
{
    std::map<std::string, std::string> tags;
    std::stringstream in(
        run(ffprobe + " -v error -show_entries format_tags -of default '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("TAG:", 0) == 0) {
            const size_t eq = line.find('=');
            tags[line.substr(4, eq - 4)] = line.substr(eq + 1);
        }
    }
    return tags;
}

std::string text(const M4MDP_MetaDataString& s)
{
    return s.m_pString == nullptr
        ? "<none>"
        : std::string(reinterpret_cast<const char*>(s.m_pString), s.m_length).c_str();
}

// UTF-16 little-endian text of an ASCII string.
Bytes utf16(const std::string& s, bool zero = true)
{
    Bytes b;
    for (char c : s) {
        b.push_back(uint8_t(c));
        b.push_back(0);
    }
    // The terminator counts as part of the text, as the ASF lengths built further down include it:
    // "Late" becomes 10 bytes, not 8.
    if (zero) {
        b.insert(b.end(), {0, 0});
    }
    return b;
}

// Keeps the low byte of each pair, so it suits ASCII text only. The bound takes in the two bytes
// after m_length, so the string needs its two-byte zero there unless the length already covers it.
// A null string gives an empty result.
std::string fromUtf16(const M4MDP_MetaDataString& s)
{
    std::string out;
    for (M4OSA_UInt32 i = 0; s.m_pString != nullptr && i + 1 < s.m_length + 2; i += 2) {
        if (s.m_pString[i] == 0 && s.m_pString[i + 1] == 0) {
            break;
        }
        out.push_back(char(s.m_pString[i]));
    }
    return out;
}

// The strings hang off the records and the records sit in the array, so the fields are released
// first and the array last.
void freeRecords(M4MDP_MetaDataFields* records, M4OSA_UInt32 count)
{
    for (M4OSA_UInt32 i = 0; i < count; i++) {
        M4MDP_FreeMetaDataFields(&records[i]);
    }
    M4OSA_free(records);
}

// ADTS frames of the given lengths (header only, zero payload).
Bytes adts(int frames, uint8_t profile = 1, int length = 20)
{
    Bytes b;
    for (int i = 0; i < frames; i++) {
        // Only the last frame gets the requested profile. That is how adts(7, 2) yields six
        // matching headers and a seventh that differs.
        const uint8_t p = i == frames - 1 ? profile : 1;
        Bytes f(size_t(length), 0);
        f[0] = 0xFF;
        f[1] = 0xF1;
        f[2] = uint8_t(p << 6 | 4 << 2);
        // The 13-bit frame length, header included, is spread over three bytes: two bits here,
        // eight in f[4], three at the top of f[5]. For 20 that gives 0x80, 0x02 and 0x9F. A wrong
        // length would send a parser past the next header.
        f[3] = uint8_t(0x80 | (length >> 11 & 3));
        f[4] = uint8_t(length >> 3);
        f[5] = uint8_t((length & 7) << 5 | 0x1F);
        f[6] = 0xFC;
        b.insert(b.end(), f.begin(), f.end());
    }
    return b;
}

M4MDP_MediaType typeOf(const char* name, const Bytes& b)
{
    // 99 is a value no case expects, so a call that succeeds without setting the type still shows
    // up. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    M4MDP_MediaType t = 99;
    EXPECT_EQ(M4MDP_getMediaTypeFromExtensionAndContent(name, b.data(), M4OSA_UInt32(b.size()), &t),
        M4NO_ERROR);
    return t;
}

} // namespace

// Each row pairs a name with first bytes. Unrecognised bytes give -1 under .aac or no extension
// but 0 under .mp4 or .mp3. ADTS frames give 19 even under .3gp, while under the unknown .xyz the
// same frames give 0.
TEST(MdpTypes, ExtensionsCheckedAgainstContent)
{
    const Bytes adif = {'A', 'D', 'I', 'F', 0, 0, 0, 0, 0, 0};
    const Bytes ftyp = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', '3', 'g', 'p', '4'};
    const Bytes other(64, 0x11);
    const Bytes seven = adts(7);
    Bytes asf = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62,
        0xCE, 0x6C, 0, 0};
    struct Case {
        const char* name;
        const Bytes* bytes;
        M4MDP_MediaType type;
    } cases[] = {{"song.aac", &seven, 19}, {"song.aac", &adif, 18}, {"song.aac", &ftyp, 0},
        {"song.aac", &other, -1}, {"song.AAC", &seven, 19}, {"song.a", &adif, 18},
        {"song.", &adif, 18}, {"clip.mp4", &other, 0}, {"clip.mp3", &other, 0},
        {"clip.xyz", &seven, 0}, {"clip.mpeg4", &other, 0}, {"noext", &seven, 19},
        {"noext", &other, -1}, {"noext", &asf, 11}, {"x.wma", &asf, 11}, {"x.wmv", &ftyp, 0},
        {"x.3gp", &seven, 19}, {"x.m4a", &ftyp, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(typeOf(c.name, *c.bytes), c.type) << c.name;
    }
}

TEST(MdpTypes, SignatureTests)
{
    // Seven frames of 20 bytes are exactly 140, the smallest run accepted here. The temporary
    // vector lives until the whole call has been evaluated, so its data() pointer stays valid for
    // the check.
    EXPECT_EQ(M4MDP_checkValidADTS(adts(7).data(), 140, 0), M4NO_ERROR);
    // Six frames are too few; a seventh header with other profile bits is not the stream.
    EXPECT_EQ(M4MDP_checkValidADTS(adts(6).data(), 120, 0), M4ERR_ALLOC);
    EXPECT_EQ(M4MDP_checkValidADTS(adts(7, 2).data(), 140, 0), M4ERR_ALLOC);
    Bytes shifted(100, 0);
    const Bytes seven = adts(7);
    // The frames start at byte 100 while the offset passed stays 0, so the check has to search
    // forward for the first header rather than demand it at the offset.
    shifted.insert(shifted.end(), seven.begin(), seven.end());
    EXPECT_EQ(M4MDP_checkValidADTS(shifted.data(), M4OSA_UInt32(shifted.size()), 0), M4NO_ERROR);
    const Bytes ftyp = {'x', 'x', 0, 0, 0, 0x18, 'm', 'o', 'o', 'v', 0, 0};
    // Counted from offset 2, a size of 12 leaves ten bytes and passes, while 11 leaves nine and is
    // refused, although the four letters of the type end at byte 10 and are still inside.
    EXPECT_EQ(M4MDP_checkValid3GP(ftyp.data(), 12, 2), M4NO_ERROR);
    EXPECT_EQ(M4MDP_checkValid3GP(ftyp.data(), 11, 2), M4ERR_ALLOC);
    const std::string mel = "bEgIn:IMELODY";
    // The two iMelody strings pin down the case rule: "BEGIN" matches in any mix of cases, but
    // "IMELODY" has to be in capitals.
    EXPECT_EQ(M4MDP_checkValidImelody(reinterpret_cast<const M4OSA_UInt8*>(mel.data()), 13, 0),
        M4NO_ERROR);
    const std::string mel2 = "BEGIN:imelody";
    EXPECT_EQ(M4MDP_checkValidImelody(reinterpret_cast<const M4OSA_UInt8*>(mel2.data()), 13, 0),
        M4WAR_MDP_NOT_RECOGNISED);
    // Only three of the four letters are offered. Input that is too short answers M4ERR_ALLOC,
    // which callers can tell apart from the M4WAR_MDP_NOT_RECOGNISED given for wrong content.
    EXPECT_EQ(
        M4MDP_checkValidSMAF(reinterpret_cast<const M4OSA_UInt8*>("MMMD"), 3, 0), M4ERR_ALLOC);
    EXPECT_EQ(M4MDP_checkValidAMR(reinterpret_cast<const M4OSA_UInt8*>("#!AMR\n"), 6, 0),
        M4WAR_MDP_NOT_RECOGNISED);
}

// ffmpeg's files under right and wrong names, typed as the file services do.
TEST(MdpFiles, TypesAndMetadataOfFfmpegFiles)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir("mdp");
    const std::string aac = dir.file("tagged.aac");
    // With -write_id3v2 1 the file begins with an ID3v2 tag, not with an ADTS header, so typing it
    // as 19 means getting past the tag first.
    run(ffmpeg + " -v error -y -f lavfi -i sine=duration=1 -c:a aac -metadata title='Adts Title'"
        + " -metadata artist='Adts Artist' -write_id3v2 1 -f adts '" + aac + "'");
    // The same bytes under a .3gp name are expected to give 19 as well: here the content outweighs
    // the extension.
    const std::string wrong = dir.file("tagged.3gp");
    run("cp '" + aac + "' '" + wrong + "'");
    const std::string clip = dir.file("clip.3gp");
    run(ffmpeg + " -v error -y -f lavfi -i testsrc=size=176x144:rate=10:duration=1"
        + " -f lavfi -i sine=duration=1:sample_rate=16000 -c:v mpeg4 -c:a aac"
        + " -metadata title='Clip Title' -metadata artist='Clip Artist' -f 3gp '" + clip + "'");
    const std::string mp3 = dir.file("song.mp3");
    // Asks for both tags, ID3v1 at the end of the file and ID3v2.3 at its start, because the last
    // part of this test cuts them out separately and expects one record for each.
    run(ffmpeg + " -v error -y -f lavfi -i sine=duration=1 -c:a libmp3lame -metadata title='Mp3 T'"
        + " -metadata artist='Mp3 A' -metadata album=Alb -write_id3v1 1 -id3v2_version 3 '" + mp3
        + "'");
    const std::string amr = dir.file("voice.amr");
    mp4test::writeAmr(amr);

    struct Case {
        std::string path;
        M4MDP_MediaType type;
    } cases[] = {{aac, 19}, {wrong, 19}, {clip, 0}, {mp3, 0}, {amr, 0}};
    for (const Case& c : cases) {
        M4MDP_MediaType t = 99;
        EXPECT_EQ(M4MDP_getMediaTypeFromFile(c.path.c_str(), &M4OSA_kFileReaderOps, &t), M4NO_ERROR)
            << c.path;
        EXPECT_EQ(t, c.type) << c.path;
    }

    // The provider object on the AAC file: the ID3v2 tag's fields, as ffprobe reads them.
    const auto tags = probeTags(ffprobe, aac);
    M4OSA_Context p = nullptr;
    // M4MDP_init creates the context and opens the first file in one call. Later files go through
    // M4MDP_open on the same context, each successful one paired with a close, and M4MDP_cleanUp
    // comes last.
    ASSERT_EQ(M4MDP_init(&p, aac.c_str(), &M4OSA_kFileReaderOps), M4NO_ERROR);
    M4MDP_MediaType t = 0;
    M4_StreamType audio = 0;
    M4_StreamType video = 0;
    EXPECT_EQ(M4MDP_getMediaType(p, &t), M4NO_ERROR);
    // The provider reports M4MDP_kMediaTypeAAC for the file that M4MDP_getMediaTypeFromFile typed
    // as 19 above, so the two answers are not interchangeable.
    EXPECT_EQ(t, M4MDP_kMediaTypeAAC);
    EXPECT_EQ(M4MDP_getStreamsType(p, &audio, &video), M4NO_ERROR);
    EXPECT_EQ(audio, M4DA_StreamTypeAudioAacADTS);
    EXPECT_EQ(video, M4DA_StreamTypeUnknown);
    M4MDP_MetaDataFields merged;
    ASSERT_EQ(M4MDP_getMetadata(p, &merged), M4NO_ERROR);
    EXPECT_EQ(text(merged.m_pTitle), tags.at("title"));
    EXPECT_EQ(text(merged.m_pArtist), tags.at("artist"));
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    // A second open reuses the readers in their slots.
    EXPECT_EQ(M4MDP_open(p, clip.c_str()), M4NO_ERROR);
    EXPECT_EQ(M4MDP_getMediaType(p, &t), M4NO_ERROR);
    EXPECT_EQ(t, M4MDP_kMediaType3GP);
    EXPECT_EQ(M4MDP_getStreamsType(p, &audio, &video), M4NO_ERROR);
    EXPECT_EQ(video, M4DA_StreamTypeVideoMpeg4);
    EXPECT_EQ(audio, M4DA_StreamTypeAudioAac);
    ASSERT_EQ(M4MDP_getMetadata(p, &merged), M4NO_ERROR);
    EXPECT_EQ(text(merged.m_pTitle), "Clip Title");
    EXPECT_EQ(text(merged.m_pArtist), "Clip Artist");
    EXPECT_EQ(merged.m_kind, 5u);
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    // The AMR file: no reader of the provider opens it; a missing file is refused.
    EXPECT_EQ(M4MDP_open(p, amr.c_str()), M4WAR_MDP_NOT_RECOGNISED);
    // Closing after a refused open must succeed too, and it leaves the context ready for another
    // file.
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    EXPECT_EQ(M4MDP_open(p, (amr + ".none").c_str()), M4ERR_MDP_OPEN_FAILED);
    // Follows a failed open with no close in between: a file that could not be opened leaves
    // nothing behind that blocks the next attempt.
    EXPECT_EQ(M4MDP_open(p, "no-extension"), M4ERR_MDP_OPEN_FAILED);
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    EXPECT_EQ(M4MDP_cleanUp(p), M4NO_ERROR);

    // The MP3 file's two tags, merged as ffprobe reports them.
    const Bytes file = readFile(mp3);
    M4OSA_UInt32 v2size = 0;
    // An ASSERT, because v2size is used below to slice the file; a wrong value would put the
    // iterator out of range.
    ASSERT_EQ(
        M4ID3_getId3v2TagSize(file.data(), M4OSA_UInt32(file.size()), 0, &v2size), M4NO_ERROR);
    ASSERT_GT(v2size, 10u);
    // The slice starts at the first byte of the file, so v2size has to include the tag's 10-byte
    // header. The ID3v1 tag is simply the last 128 bytes.
    Bytes v2(file.begin(), file.begin() + v2size);
    Bytes v1(file.end() - 128, file.end());
    // The ID3v1 tag comes first in this structure and the records come back in the same order:
    // records[0] from ID3v1, records[1] from ID3v2.
    M4READER_Id3Tags buffer{v1.data(), 128, v2.data(), v2size};
    M4MDP_MetaDataFields* records = nullptr;
    M4OSA_UInt32 count = 0;
    ASSERT_EQ(M4MDP_getMetaDataFromBuffer(&buffer, M4MDP_kMediaTypeId3v1v2, &records, &count),
        M4NO_ERROR);
    ASSERT_EQ(count, 2u);
    const auto mp3tags = probeTags(ffprobe, mp3);
    EXPECT_EQ(records[0].m_kind, M4MDP_kKindId3v1);
    EXPECT_EQ(records[1].m_kind, M4MDP_kKindId3v2);
    // The title is short enough for the 30-byte field of ID3v1, so it can equal the one ffprobe
    // reports; a longer title would be cut in this record.
    EXPECT_EQ(text(records[0].m_pTitle), mp3tags.at("title"));
    EXPECT_EQ(text(records[1].m_pAlbum), mp3tags.at("album"));
    freeRecords(records, count);
}

// A file whose ID3v2 tag fills the first 8192 bytes is typed from the bytes after the tag.
TEST(MdpFiles, TypedPastALongId3v2Tag)
{
    zjx::testing::ScratchDir dir("mdpid3");
    const std::string path = dir.file("long.aac");
    // A syncsafe size holds seven bits per byte. 8990 is 70 * 128 + 30, so the four size bytes are
    // 0, 0, 70 and 30.
    const uint32_t body = 9000 - 10; // syncsafe size of the tag after its header
    Bytes file = {'I', 'D', '3', 3, 0, 0, uint8_t(body >> 21 & 0x7F), uint8_t(body >> 14 & 0x7F),
        uint8_t(body >> 7 & 0x7F), uint8_t(body & 0x7F)};
    file.resize(9000, 0);
    const Bytes frames = adts(7);
    // The first frame header lands at byte 9000, beyond the first 8192 bytes, and the whole file
    // is 9000 + 140 = 9140 bytes.
    file.insert(file.end(), frames.begin(), frames.end());
    {
        // The stream is a temporary, destroyed at the end of the statement, so the data is flushed
        // and the file closed before it is opened for reading.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    M4MDP_MediaType t = 99;
    ASSERT_EQ(M4MDP_getMediaTypeFromFile(path.c_str(), &M4OSA_kFileReaderOps, &t), M4NO_ERROR);
    EXPECT_EQ(t, M4MDP_kMediaTypeADTS);

    // The same through a file the caller opened (left open), and with the size remembered.
    M4OSA_Context f = nullptr;
    ASSERT_EQ(M4OSA_kFileReaderOps.openRead(&f, path.c_str(), M4OSA_kFileRead), M4NO_ERROR);
    t = 99;
    // The name given has no extension, so the type can come only from the content. The closeRead
    // that follows must succeed, which shows that the handle still belongs to the caller.
    EXPECT_EQ(M4MDP_getMediaTypeFromOpenedFile(f, "long", &M4OSA_kFileReaderOps, &t), M4NO_ERROR);
    EXPECT_EQ(t, M4MDP_kMediaTypeADTS);
    EXPECT_EQ(M4OSA_kFileReaderOps.closeRead(f), M4NO_ERROR);
    M4OSA_Context p = nullptr;
    // Creates the context without opening a file. The Extended call then records the file size in
    // it, and M4MDP_GetMetaDataFileSize reads that back.
    ASSERT_EQ(M4MDP_globalInit(&p, &M4OSA_kFileReaderOps), M4NO_ERROR);
    EXPECT_EQ(
        M4MDP_getMediaTypeFromFileExtended(p, path.c_str(), &M4OSA_kFileReaderOps, &t), M4NO_ERROR);
    M4OSA_UInt32 size = 0;
    EXPECT_EQ(M4MDP_GetMetaDataFileSize(p, &size), M4NO_ERROR);
    EXPECT_EQ(size, file.size());
    // The .aac extension alone gives no type: a file that cannot be opened is an error, not a
    // guess from its name.
    EXPECT_EQ(M4MDP_getMediaTypeFromFile("/nonexistent/x.aac", &M4OSA_kFileReaderOps, &t),
        M4ERR_MDP_OPEN_FAILED);
    EXPECT_EQ(M4MDP_cleanUp(p), M4NO_ERROR);
}

TEST(MdpProvider, MergesTwoRecordsAndRefusesAsfWithoutReader)
{
    zjx::testing::ScratchDir dir("mdpasf");
    // An ASF header object under an ASF name and under no name: no reader is bound.
    const std::string asf = dir.file("movie.wma");
    Bytes head = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00,
        0x62, 0xCE, 0x6C};
    head.resize(200, 0);
    {
        std::ofstream(asf, std::ios::binary)
            .write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    }
    M4OSA_Context p = nullptr;
    // Even when init fails like this, p is set: the same context is closed, reopened and cleaned
    // up below. The result depends on no ASF reader being bound at this point.
    EXPECT_EQ(M4MDP_init(&p, asf.c_str(), &M4OSA_kFileReaderOps), M4ERR_MDP_NO_ASF_READER);
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    const std::string moved = dir.file("movie.bin");
    run("cp '" + asf + "' '" + moved + "'");
    EXPECT_EQ(M4MDP_open(p, moved.c_str()), M4ERR_MDP_NO_ASF_READER);
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    // Without the ASF reader allowed, the file is just unknown.
    EXPECT_EQ(M4MDP_setReaderTypesToCheck(p, 1 | 1 << 9), M4NO_ERROR);
    EXPECT_EQ(M4MDP_open(p, moved.c_str()), M4WAR_MDP_NOT_RECOGNISED);
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);

    // Two records: the second's title, the first's genre and track.
    auto* tab = static_cast<M4MDP_MetaDataFields*>(
        M4OSA_malloc(2 * sizeof(M4MDP_MetaDataFields), M4MDP_kComponent, "test"));
    // Both records are initialised before any field is set, so the fields left alone read as
    // absent in the merge.
    M4MDP_InitMetaDataFields(&tab[0]);
    M4MDP_InitMetaDataFields(&tab[1]);
    const auto set = [](M4MDP_MetaDataString& s, const char* v) {
        // m_length leaves out the terminator, but the block has room for it and it is copied too:
        // "Jazz" has length 4 in 5 bytes.
        s.m_length = M4OSA_UInt32(std::strlen(v));
        s.m_pString = static_cast<M4OSA_UInt8*>(M4OSA_malloc(s.m_length + 1, 0x183, "test"));
        std::memcpy(s.m_pString, v, s.m_length + 1);
    };
    set(tab[0].m_pTitle, "old");
    set(tab[0].m_pGenre, "Jazz");
    tab[0].m_trackNumber = 4;
    set(tab[1].m_pTitle, "new");
    tab[1].m_duration = 1234;
    auto* c = static_cast<M4MDP_Context*>(p);
    // The table is put straight into the context, which holds no open file at this point. It and
    // its strings come from M4OSA_malloc because they become the context's records; the test does
    // not free them itself.
    c->m_pMetaData = tab;
    c->m_metaDataCount = 2;
    M4MDP_MetaDataFields merged;
    ASSERT_EQ(M4MDP_getMetadata(p, &merged), M4NO_ERROR);
    // The later record wins where it has a value and the earlier one fills the gaps: the title
    // comes from tab[1], genre and track from tab[0].
    EXPECT_EQ(text(merged.m_pTitle), "new");
    EXPECT_EQ(text(merged.m_pGenre), "Jazz");
    EXPECT_EQ(merged.m_trackNumber, 4);
    EXPECT_EQ(merged.m_duration, 1234);
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    // The close drops the records, so the same query that just succeeded now finds nothing.
    EXPECT_EQ(M4MDP_getMetadata(p, &merged), M4WAR_MDP_NO_METADATA);
    EXPECT_EQ(M4MDP_cleanUp(p), M4NO_ERROR);
}

// ---- ASF objects, SDP asset lines, damaged sources ----

namespace {

// Builds 24 zero bytes for the object header, one little-endian length per string, then all the
// texts together. "Title" has length 12 with its terminator; an empty string has length 0 and no
// text. cut removes bytes from the end but leaves the lengths as they were, which makes a damaged
// object.
Bytes asfContent(const std::vector<std::string>& strings, size_t cut = 0)
{
    Bytes o(24, 0);
    Bytes body;
    for (const std::string& s : strings) {
        const Bytes u = utf16(s);
        const uint16_t n = s.empty() ? 0 : uint16_t(u.size());
        o.push_back(uint8_t(n));
        o.push_back(uint8_t(n >> 8));
        if (n != 0) {
            body.insert(body.end(), u.begin(), u.end());
        }
    }
    o.insert(o.end(), body.begin(), body.end());
    o.resize(o.size() - cut);
    return o;
}

// Appends name length, name, type, value length and value. The high bytes of the name length and
// of the type are fixed at zero, so a name may take at most 255 bytes in UTF-16, terminator
// included.
void descriptor(Bytes& o, const std::string& name, uint16_t type, const Bytes& value)
{
    const Bytes n = utf16(name);
    o.push_back(uint8_t(n.size()));
    o.push_back(0);
    o.insert(o.end(), n.begin(), n.end());
    o.insert(o.end(), {uint8_t(type), 0, uint8_t(value.size()), uint8_t(value.size() >> 8)});
    o.insert(o.end(), value.begin(), value.end());
}

} // namespace

TEST(MdpMetadata, AsfObjects)
{
    Bytes content = asfContent({"Title", "Author", "", "Descr", ""});
    Bytes ext(26, 0);
    // Byte 24 is the low byte of the descriptor count, right after the 24-byte header: ten from
    // the loop and the two added after it make 12.
    ext[24] = 12;
    for (int i = 0; i < 10; i++) {
        // The value bytes are 0x0105, or 261, in little-endian order. The track number expected
        // below is 5, so only the low byte counts.
        descriptor(ext, i == 3 ? "WM/TrackNumber" : "WM/Other", 3, {0x05, 0x01, 0, 0});
    }
    descriptor(ext, "WM/AlbumTitle", 0, utf16("Late")); // the eleventh: not looked at
    descriptor(ext, "WM/Genre", 0, utf16("Late"));
    M4MDP_AsfObjects objects{
        content.data(), M4OSA_UInt32(content.size()), ext.data(), M4OSA_UInt32(ext.size())};
    M4MDP_MetaDataFields* r = nullptr;
    M4OSA_UInt32 n = 0;
    ASSERT_EQ(M4MDP_getMetaDataFromBuffer(&objects, M4MDP_kMediaTypeASF, &r, &n), M4NO_ERROR);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(r->m_kind, M4MDP_kKindAsf);
    EXPECT_EQ(fromUtf16(r->m_pTitle), "Title");
    EXPECT_EQ(fromUtf16(r->m_pArtist), "Author");
    EXPECT_EQ(fromUtf16(r->m_pDescription), "Descr");
    // A length of 0 leaves the field null rather than pointing at an empty text.
    EXPECT_EQ(r->m_pCopyright.m_pString, nullptr);
    EXPECT_EQ(r->m_trackNumber, 5);
    EXPECT_EQ(r->m_pAlbum.m_pString, nullptr);
    EXPECT_EQ(r->m_pGenre.m_pString, nullptr);
    freeRecords(r, n);

    // Lengths reaching past the object, a name longer than the object: nothing read beyond.
    Bytes cut = asfContent({"Title", "Author", "", "", ""}, 4);
    Bytes bad(26, 0);
    // One descriptor is announced whose name claims 90 bytes while only two follow. It is passed
    // over without an error, so the title from the other object is still returned.
    bad[24] = 1;
    bad.insert(bad.end(), {90, 0, 'W', 0});
    M4MDP_AsfObjects damaged{
        cut.data(), M4OSA_UInt32(cut.size()), bad.data(), M4OSA_UInt32(bad.size())};
    ASSERT_EQ(M4MDP_getMetaDataFromBuffer(&damaged, M4MDP_kMediaTypeASF, &r, &n), M4NO_ERROR);
    EXPECT_EQ(fromUtf16(r->m_pTitle), "Title");
    EXPECT_EQ(r->m_pArtist.m_pString, nullptr);
    freeRecords(r, n);
    // 34 bytes are the 24-byte header and five zero lengths, a well-formed object with no text. r
    // and n still hold values from the freed result, so the checks after the call prove that both
    // are reset.
    Bytes small(34, 0);
    M4MDP_AsfObjects empty{small.data(), 34, nullptr, 0};
    EXPECT_EQ(
        M4MDP_getMetaDataFromBuffer(&empty, M4MDP_kMediaTypeASF, &r, &n), M4WAR_MDP_NO_METADATA);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(n, 0u);
}

TEST(MdpMetadata, SdpAssetLines)
{
    // 'titl' with a byte-order mark, 'albm' in UTF-8, 'yrrc' 2008.
    const std::string titl = "AAAAFHRpdGwAAAAAFcf+/wBIAGk="; // size 20, FE FF 'H' 'i'
    // Of the 17 bytes, three are the text, so 14 come before it.
    const std::string albm = "AAAAEWFsYm0AAAAAFcdBbGI=";     // size 17, "Alb"
    const std::string yrrc = "AAAADnlycmMAAAAAB9g=";         // size 14, 2008
    // Names match in any case, unknown groups such as foo are skipped, and spaces around groups do
    // no harm. The title's base64 itself ends in '=', so a group has to be split at its first '='.
    std::string line1 = " {Title=" + titl + "} {foo=bar} {ALBUM=" + albm + "}";
    std::string line2 = "{recordingyear=" + yrrc + "}{url=http://x/}";
    std::string broken = "no group"; // its answer is overridden by the lines after it
    // The entry holds bare pointers into these strings, so they must outlive the call. They are
    // not const because the interface takes M4OSA_Char*.
    std::vector<M4OSA_Char*> lines = {broken.data(), line1.data(), line2.data()};
    M4MDP_SdpEntry entry{1, 7, 3, lines.data()};
    M4MDP_SdpEntries entries{1, &entry};
    M4MDP_MetaDataFields* r = nullptr;
    M4OSA_UInt32 n = 0;
    ASSERT_EQ(M4MDP_getMetaDataFromBuffer(&entries, M4MDP_kMediaTypeNet, &r, &n), M4NO_ERROR);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(r->m_kind, 6u);
    EXPECT_EQ(r->m_sdpValue2, 7u);
    EXPECT_EQ(r->m_pTitle.m_encoding, M4MDP_kEncodingUtf16);
    // The byte-order mark is gone and the text keeps its big-endian order. The explicit length 4
    // is needed because the expected string starts with a zero byte, at which the usual
    // constructor would stop.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r->m_pTitle.m_pString), r->m_pTitle.m_length),
        std::string("\0H\0i", 4));
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(r->m_pAlbum.m_pString), r->m_pAlbum.m_length), "Alb");
    EXPECT_EQ(r->m_pAlbum.m_encoding, M4MDP_kEncodingUtf8);
    // The year is stored as a two-byte number, 0x07D8, and comes out as zero-terminated decimal
    // text. The URL below is taken as written, without base64.
    EXPECT_STREQ(reinterpret_cast<char*>(r->m_pYear.m_pString), "2008");
    EXPECT_EQ(text(r->m_pUrl), "http://x/");
    freeRecords(r, n);

    // A line without "{", a box of another type, a box claiming more than was decoded.
    for (std::string bad :
        {std::string("no groups"), "{title=" + albm + "}", std::string("{title=AAABAHRpdGwAAAAA}"),
            std::string("{=x}"), std::string("{title=x")}) {
        // Each bad line is the only one in its entry, so no later good line can override its
        // error. The last two cases are a group without a name and one without a closing brace.
        std::vector<M4OSA_Char*> one = {bad.data()};
        M4MDP_SdpEntry e{0, 0, 1, one.data()};
        M4MDP_SdpEntries es{1, &e};
        EXPECT_EQ(
            M4MDP_getMetaDataFromBuffer(&es, M4MDP_kMediaTypeNet, &r, &n), M4ERR_MDP_BAD_ASSET)
            << bad;
        EXPECT_EQ(r, nullptr);
    }
}

TEST(MdpMetadata, DamagedId3TagsAndUnknownTypes)
{
    // An ID3v2 tag whose size runs past its buffer, an ID3v1 tag cut short: no record filled
    // from outside them, and no tag at all gives no metadata.
    Bytes v2 = {'I', 'D', '3', 3, 0, 0, 0, 0, 0x7F, 0x7F, 'T', 'I', 'T', '2', 0, 0, 0x7F};
    // Only 4 of the 128 bytes of an ID3v1 tag. The ID3v2 size above, 0x7F 0x7F, means 127 * 128 +
    // 127 = 16383 bytes in a buffer of 17.
    Bytes v1 = {'T', 'A', 'G', 'x'};
    M4READER_Id3Tags tags{v1.data(), M4OSA_UInt32(v1.size()), v2.data(), M4OSA_UInt32(v2.size())};
    M4MDP_MetaDataFields* r = nullptr;
    M4OSA_UInt32 n = 0;
    const M4OSA_ERR e = M4MDP_getMetaDataFromBuffer(&tags, M4MDP_kMediaTypeAAC, &r, &n);
    // Either answer is accepted for the damaged ID3v2 tag. What is held fixed is that the short
    // ID3v1 tag fills nothing, and that a refusal leaves null and zero in the outputs.
    if (e == M4NO_ERROR) {
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(r[0].m_kind, M4MDP_kKindEmpty); // the short ID3v1 tag is no tag
        EXPECT_EQ(r[0].m_pTitle.m_pString, nullptr);
        freeRecords(r, n);
    } else {
        EXPECT_EQ(r, nullptr);
        EXPECT_EQ(n, 0u);
    }
    M4READER_Id3Tags none{};
    EXPECT_EQ(
        M4MDP_getMetaDataFromBuffer(&none, M4MDP_kMediaTypeAAC, &r, &n), M4WAR_MDP_NO_METADATA);
    // A type the function does not handle answers "not recognised", while a handled type with
    // empty tags answers "no metadata" just above.
    EXPECT_EQ(
        M4MDP_getMetaDataFromBuffer(&none, M4MDP_kMediaTypeExif, &r, &n), M4WAR_MDP_NOT_RECOGNISED);
    EXPECT_EQ(M4MDP_getMetaDataFromBuffer(&none, 7, &r, &n), M4WAR_MDP_NOT_RECOGNISED);
    EXPECT_EQ(r, nullptr);
}

// ---- The provider over a bound ASF reader ----

namespace {

// A stand-in ASF reader: opens any file, answers its metadata with copies of a Content
// Description Object and says whether the file has video.
struct FakeAsf {
    // The settings are static because the reader is bound as plain functions and the provider
    // creates its contexts itself, so a test has no instance to configure. They carry over from
    // one open to the next until set again.
    static inline Bytes content;
    static inline M4OSA_UInt8 hasVideo = 0;
    static inline int closes = 0;
    static M4OSA_ERR create(M4OSA_Context* c)
    {
        *c = M4OSA_malloc(4, 0x183, "fake asf");
        return M4NO_ERROR;
    }
    static M4OSA_ERR destroy(M4OSA_Context c)
    {
        M4OSA_free(c);
        return M4NO_ERROR;
    }
    static M4OSA_ERR openFromOpened(M4OSA_Context, M4OSA_Context) { return M4NO_ERROR; }
    static M4OSA_ERR close(M4OSA_Context)
    {
        closes++;
        return M4NO_ERROR;
    }
    static M4OSA_ERR setOption(M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption) { return 0; }
    // The video flag is answered as one byte. Metadata is a new exact-size copy on each call, so
    // content stays usable for later opens and a read past the object's end can be caught. Other
    // options are refused.
    static M4OSA_ERR getOption(M4OSA_Context, M4OSA_OptionID option, M4OSA_DataOption value)
    {
        if (option == M4MDP_kAsfOptionHasVideo) {
            *static_cast<M4OSA_UInt8*>(value) = hasVideo;
            return M4NO_ERROR;
        }
        if (option != M4READER_kOptionID_Metadata) {
            return M4ERR_BAD_OPTION_ID;
        }
        auto* copy = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(M4OSA_UInt32(content.size()), 0x183, "fake asf object"));
        std::memcpy(copy, content.data(), content.size());
        *static_cast<M4MDP_AsfObjects*>(value)
            = M4MDP_AsfObjects{copy, M4OSA_UInt32(content.size()), nullptr, 0};
        return M4NO_ERROR;
    }
    // Hands out both tables from M4OSA_malloc. The global table is zeroed before it is filled, so
    // the functions this reader lacks are null instead of leftover heap bytes.
    static M4OSA_ERR getInterfaces(
        M4READER_MediaType* type, M4READER_GlobalInterface** global, M4READER_DataInterface** data)
    {
        *global = static_cast<M4READER_GlobalInterface*>(
            M4OSA_malloc(sizeof(M4READER_GlobalInterface), 0x183, "fake asf table"));
        **global = M4READER_GlobalInterface{};
        (*global)->m_pFctCreate = create;
        (*global)->m_pFctDestroy = destroy;
        (*global)->m_pFctOpenFromOpened = openFromOpened;
        (*global)->m_pFctClose = close;
        (*global)->m_pFctGetOption = getOption;
        (*global)->m_pFctSetOption = setOption;
        *data = static_cast<M4READER_DataInterface*>(
            M4OSA_malloc(sizeof(M4READER_DataInterface), 0x183, "fake asf data"));
        *type = M4READER_kMediaTypeASF;
        return M4NO_ERROR;
    }
};

} // namespace

TEST(MdpProvider, BoundAsfReader)
{
    zjx::testing::ScratchDir dir("mdpasf2");
    const std::string path = dir.file("movie.wma");
    Bytes head = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00,
        0x62, 0xCE, 0x6C};
    head.resize(64, 0);
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
    }
    FakeAsf::content = asfContent({"Wma Title", "", "", "", ""});
    FakeAsf::hasVideo = 0;
    // Has to come before M4MDP_init, which already opens the file; with no reader bound, the same
    // kind of file fails with M4ERR_MDP_NO_ASF_READER.
    M4MDP_setAsfReader(FakeAsf::getInterfaces);
    M4OSA_Context p = nullptr;
    ASSERT_EQ(M4MDP_init(&p, path.c_str(), &M4OSA_kFileReaderOps), M4NO_ERROR);
    M4MDP_MediaType t = 0;
    M4_StreamType audio = 0;
    M4_StreamType video = 0;
    EXPECT_EQ(M4MDP_getMediaType(p, &t), M4NO_ERROR);
    EXPECT_EQ(t, M4MDP_kMediaTypeASF);
    EXPECT_EQ(M4MDP_getStreamsType(p, &audio, &video), M4NO_ERROR);
    EXPECT_EQ(audio, M4DA_StreamTypeAudioWma);
    M4MDP_MetaDataFields merged;
    ASSERT_EQ(M4MDP_getMetadata(p, &merged), M4NO_ERROR);
    EXPECT_EQ(merged.m_kind, M4MDP_kKindAsf);
    EXPECT_EQ(fromUtf16(merged.m_pTitle), "Wma Title");
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    // A file with video is not the provider's: refused, its reader closed.
    FakeAsf::hasVideo = 1;
    // Reset because the first file's close has already been counted. The check for 1 stands before
    // M4MDP_close, so the count comes from the refused open itself.
    FakeAsf::closes = 0;
    EXPECT_EQ(M4MDP_open(p, path.c_str()), M4WAR_MDP_NOT_RECOGNISED);
    EXPECT_EQ(FakeAsf::closes, 1);
    EXPECT_EQ(M4MDP_close(p), M4NO_ERROR);
    EXPECT_EQ(M4MDP_cleanUp(p), M4NO_ERROR);
    // The binding is global and outlives the context. Left in place, it would break the test that
    // expects an ASF file to be refused for lack of a reader, should that one run later in the
    // same process.
    M4MDP_setAsfReader(nullptr);
}
