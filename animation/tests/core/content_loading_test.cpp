// Content loading: local files through the host file entries (plain, partial "YHF" reads kept
// open for later), buffers in place or copied, ZIP archives with stored entries, the base URL
// and the copies that data users take when a content goes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include <zlib.h>

#include "HNBitmapData.h"
#include "YLContentDummy.h"
#include "vzHAL.h"
#include "player_fixture.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using swfw::Bytes;
using swfw::ByteWriter;
using swfw::tag;

// Builds small movies in memory and gives them to the player as files, caller buffers, ZIP
// archives or late downloads, then checks the player, its core and the recording host. The fixture
// adds a scratch directory to PlayerTest, and its write method turns bytes into a file whose path
// the open calls take. The asset and font tests also use two free helpers: exportName appends an
// entry to the export lists of a loaded content, so it needs an opened movie first, and
// countAssets walks the core's asset list. Tests that set an allocation limit or a deleted flag
// undo it before going on.
class LoadingTest : public PlayerTest {
protected:
    // The string is built from the iterator range, so zero bytes inside a movie reach the file
    // instead of ending it.
    std::string write(const std::string& name, const Bytes& bytes)
    {
        return scratch.write(name, std::string(bytes.begin(), bytes.end()));
    }
    zjx::testing::ScratchDir scratch{"animation-loading"};
};

TEST_F(LoadingTest, OpensAFileAndNotifiesTheHost)
{
    const std::string path
        = write("movie.swf", movieWith({tag(2, swfw::defineShape(1))}, 6, swfw::Form::Compressed));
    ASSERT_EQ(hn_player_open_file(player, path.c_str()), 0);
    EXPECT_EQ(host.notifications.back(), kHNNotifyOpened);
    EXPECT_EQ(host.openFiles, 0); // the whole file was read: nothing kept open
    EXPECT_STREQ(main()->url, path.c_str());
    // Opening starts playback by itself; no play call comes before this check.
    EXPECT_EQ(player->playing, 1);
    EXPECT_NE(element(1), nullptr);
}

TEST_F(LoadingTest, FileErrors)
{
    EXPECT_EQ(hn_player_open_file(player, (scratch.file("missing.swf")).c_str()), kHNErrFile);
    // Seven bytes hold the signature, the version and three of the four size bytes, so the header
    // is incomplete.
    EXPECT_EQ(
        hn_player_open_file(player, write("short.swf", Bytes{'F', 'W', 'S', 6, 1, 2, 3}).c_str()),
        kHNErrMalformed);
    Bytes yhf = movieWith({}, 6, swfw::Form::Own);
    // The size is stored low byte first. Writing one byte and clearing the next claims exactly one
    // byte too many only while the file has at most 254 bytes, so the movie here has to stay tiny.
    yhf[4] = static_cast<uint8_t>(yhf.size() + 1); // the size word claims more than the file
    yhf[5] = 0;
    EXPECT_EQ(hn_player_open_file(player, write("long.yhf", yhf).c_str()), kHNErrMalformed);
    // The limit is relative to what is allocated now, leaving ten bytes, so the open fails for
    // memory although its file is valid. It is lifted again right after.
    host.allocLimit = host.allocatedBytes + 10;
    EXPECT_EQ(hn_player_open_file(player, write("ok.swf", movieWith({})).c_str()), kHNErrNoMemory);
    host.allocLimit = UINT64_MAX;
    // The file "x" does not exist either, so this answer also shows that the player is checked
    // before the path.
    EXPECT_EQ(hn_player_open_file(nullptr, "x"), kHNErrNoPlayer);
    // Each failed open above must also have closed whatever file it had opened.
    EXPECT_EQ(host.openFiles, 0);
}

TEST_F(LoadingTest, OwnFileKeepsTheRestForLazyReads)
{
    // The stored sound block lies after the stream; the file stays open for it.
    const Bytes block = ByteWriter().u16(0).u8(0x02).u8(0x0A).u32(5).u8(0x77).u8(0x66).bytes;
    swfw::Movie m;
    // The tag gives the sound's id, 2, and the length of the block, but none of its bytes; those
    // follow the stream as the second argument of file().
    m.add(tag(515, ByteWriter().u16(2).u32(0).u32(static_cast<uint32_t>(block.size())).bytes));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const std::string path = write("lazy.yhf", m.file(swfw::Form::Own, block));
    ASSERT_EQ(hn_player_open_file(player, path.c_str()), 0);
    EXPECT_EQ(host.openFiles, 1);
    auto* sound = elementAs<YLElementSound>(2, kYLElementSound);
    ASSERT_NE(sound, nullptr);
    // This has to be checked before play, which replaces the lazy type with the real one.
    EXPECT_EQ(sound->audioType, kTelvaneAudioLazy);
    EXPECT_EQ(sound->play(0, 1, player), 1); // reads the block through the host now
    EXPECT_EQ(sound->audioType, kTelvaneAudioMP3);
    EXPECT_EQ(sound->sampleCount, 5u);
    // The block has 10 bytes: 8 of header, with the sample count 5 in its last four, then the data
    // 0x77 0x66. Only those two count as data.
    ASSERT_EQ(sound->dataLength, 2u);
    EXPECT_EQ(sound->data[0], 0x77);
    hn_player_close(player);
    EXPECT_EQ(host.openFiles, 0);
}

TEST_F(LoadingTest, BufferInPlaceOrCopied)
{
    const Bytes bytes = movieWith({tag(2, swfw::defineShape(1))});
    // The last argument chooses between reading the caller's array and copying it, which the data
    // pointer shows: equal here, different after the next open. An array used in place has to
    // outlive the content. The opens follow one another without a close, so each replaces the
    // movie before it.
    ASSERT_EQ(
        hn_player_open_buffer(player, bytes.data(), static_cast<uint32_t>(bytes.size()), true), 0);
    EXPECT_EQ(main()->data, bytes.data());
    EXPECT_STREQ(main()->url, "BUFFER");
    ASSERT_EQ(
        hn_player_open_buffer(player, bytes.data(), static_cast<uint32_t>(bytes.size()), false), 0);
    EXPECT_NE(main()->data, bytes.data());
    // The descriptor holds the kind, an owned flag of 0, the length without the terminator and the
    // text.
    _vzString url{kVZStringUTF8, 0, 5, "a.swf"};
    ASSERT_EQ(
        vzCore_openBuffer(player, bytes.data(), static_cast<uint32_t>(bytes.size()), 1, &url), 0);
    EXPECT_STREQ(main()->url, "a.swf");
    EXPECT_EQ(player->core->looping, 1);
}

TEST_F(LoadingTest, ArchivesWithStoredEntries)
{
    const Bytes movie = movieWith({tag(2, swfw::defineShape(7))});
    // The last case has 20 bytes, fewer than the 22 of a ZIP end record, so no directory can be
    // found although the signature is right. Method 8 is deflate, which is refused because entries
    // must be stored.
    struct Case {
        const char* what;
        Bytes zip;
        int32_t result;
    } cases[] = {
        {"stored main.swf", swfw::zipArchive({{"a.txt", Bytes{1}}, {"main.swf", movie}}), 0},
        {"capital letters", swfw::zipArchive({{"MAIN.SWF", movie}}), 0},
        {"own form name", swfw::zipArchive({{"main.yhf", movie}}), 0},
        {"deflated entry", swfw::zipArchive({{"main.swf", movie}}, 8), kHNErrMalformed},
        {"no main entry", swfw::zipArchive({{"other.swf", movie}}), kHNErrMalformed},
        {"20 bytes", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
            kHNErrMalformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.zip), c.result) << c.what;
        if (c.result == 0) {
            ASSERT_NE(player->core->archive, nullptr) << c.what;
            EXPECT_NE(element(7), nullptr) << c.what;
            const uint8_t* data = nullptr;
            uint32_t length = 0;
            // An entry stored as MAIN.SWF has to answer to "./main.swf", so the lookup ignores
            // case and a leading "./". The second name is tried only when the first finds nothing,
            // for the archive that holds main.yhf.
            EXPECT_TRUE(player->core->archive->getContent("./main.swf", &data, &length)
                || player->core->archive->getContent("main.yhf", &data, &length));
            EXPECT_EQ(length, movie.size());
        }
        // Closing after refused archives too keeps one case from seeing the core of the case
        // before.
        hn_player_close(player);
    }
}

TEST_F(LoadingTest, ArchiveEntryPastTheEndIsRefused)
{
    // With one entry and no comment or extra fields, the archive ends with a 46-byte directory
    // record, its 8-byte name "main.swf" and the 22-byte end record. Counting back over these
    // three gives the start of the record; another name length would need another offset.
    Bytes zip = swfw::zipArchive({{"main.swf", movieWith({})}});
    // Central directory record's compressed size made larger than the archive.
    const size_t central = zip.size() - 22 - 46 - 8;
    // The compressed size is a little-endian word at offset 20 of the record. Setting its two low
    // bytes makes it at least 65535, far past the end of this archive.
    zip[central + 20] = 0xFF;
    zip[central + 21] = 0xFF;
    EXPECT_EQ(open(zip), kHNErrMalformed);
}

TEST_F(LoadingTest, BaseUrl)
{
    struct Case {
        const char* url;
        const char* kept;
    } cases[] = {{"http://host/dir/file.swf", "http://host/dir/"}, {"https://h/a", "https://h/"},
        {"ftp://host/dir/file.swf", nullptr}, {"file.swf", nullptr}};
    for (const Case& c : cases) {
        // The answer is 0 even for a URL that is not kept, so only baseURL tells the cases apart.
        // The order matters: the ftp case follows an accepted one and so shows that a refused URL
        // clears the old base.
        EXPECT_EQ(hn_player_set_base_url(player, c.url), 0);
        if (c.kept == nullptr) {
            EXPECT_EQ(player->baseURL, nullptr) << c.url;
        } else {
            ASSERT_NE(player->baseURL, nullptr) << c.url;
            EXPECT_STREQ(YLString_text(player->baseURL), c.kept);
        }
    }
    EXPECT_EQ(vzCore_setBaseURL(player, nullptr), 0);
    EXPECT_EQ(player->baseURL, nullptr);
}

TEST_F(LoadingTest, DataUserKeepsItsBytesWhenTheContentGoes)
{
    const Bytes movie = movieWith({tag(14, swfw::defineSound(1, 0x2B, Bytes{9, 8, 7}))});
    ASSERT_EQ(open(movie), 0);
    auto* sound = elementAs<YLElementSound>(1, kYLElementSound);
    // A stream whose data end exactly at the end of the sound's bytes inside the content.
    YLContentDataUser user{sound->data, sound->dataLength, nullptr};
    // The list stores the address of a local object, so the user has to be removed again before
    // the test returns.
    YLPtrArray_insert(&player->dataUsers, &user);
    // The user is still registered here, and that is how the close finds it and gives it a copy
    // before the movie's bytes go.
    hn_player_close(player);
    ASSERT_NE(user.ownedCopy, nullptr);
    EXPECT_EQ(user.data, user.ownedCopy);
    EXPECT_EQ(std::memcmp(user.data, "\x09\x08\x07", 3), 0);
    YLPtrArray_remove(&player->dataUsers, &user);
    // The copy belongs to the user, not to the closed content, so the test frees it.
    YLMemoryManager::free(user.ownedCopy);
}

// The core keeps a dummy content outside its list: the owner of the script bitmaps.
TEST_F(LoadingTest, DummyContentOwnsRunTimeBitmaps)
{
    ASSERT_EQ(open(movieWith({})), 0);
    YLContentDummy* dummy = player->core->dummy;
    ASSERT_NE(dummy, nullptr);
    EXPECT_EQ(dummy->type, kYLContentDummy);
    EXPECT_EQ(dummy->level, kYLLevelSpecial);
    for (YLContent* c = player->core->contents; c != nullptr; c = c->next)
        EXPECT_NE(c, dummy);
    HNBitmapData bitmap;
    ASSERT_TRUE(bitmap.initialize(4, 4, 0xFF00FF, kHNBitmapTypeOpaque32, player));
    EXPECT_EQ(bitmap.element.content, dummy);
    YLElementSprite* sprite = dummy->getDummySprite();
    ASSERT_NE(sprite, nullptr);
    // The sprite is made once; later calls return the same one.
    EXPECT_EQ(dummy->getDummySprite(), sprite);
    EXPECT_EQ(sprite->loadedFrames, 1);
}

// The engine's zlib service fills exactly the room it is given; anything else is a failure
// with no length.
TEST_F(LoadingTest, ZlibServiceNeedsTheExactLength)
{
    ASSERT_EQ(open(movieWith({})), 0);
    const Bytes plain(300, 0x5A);
    // compress2 reads n as the room available and writes back the packed size, which then trims
    // the vector.
    uLongf n = compressBound(uLong(plain.size()));
    Bytes packed(n);
    ASSERT_EQ(compress2(packed.data(), &n, plain.data(), uLong(plain.size()), 9), Z_OK);
    packed.resize(n);
    struct Case {
        uint32_t packedLength, room;
        bool ok;
    };
    // In order: an exact fit, room for one byte more than the stream yields, room for one less,
    // and a stream cut short by 5 bytes. The cut removes the 4-byte checksum at the end and one
    // byte of compressed data before it.
    for (const Case c : {Case{uint32_t(n), 300, true}, Case{uint32_t(n), 301, false},
             Case{uint32_t(n), 299, false}, Case{uint32_t(n) - 5, 300, false}}) {
        Bytes out(c.room);
        // The length goes in as the room and comes back as the bytes written, or 0 on failure.
        uint32_t length = c.room;
        EXPECT_EQ(hncb_DecodeZlib(player, packed.data(), c.packedLength, out.data(), &length), c.ok)
            << c.room;
        EXPECT_EQ(length, c.ok ? c.room : 0u) << c.room;
    }
}

TEST_F(LoadingTest, ImageSizeWithoutDecodingPixels)
{
    write("pic.timg", TestHost_makeImage(7, 3, false, 0));
    ASSERT_EQ(hn_player_set_base_url(player, nullptr), 0);
    int32_t width = 0, height = 0;
    // This call answers 1 for success and 0 for failure, the reverse of the open calls, where 0 is
    // success.
    EXPECT_EQ(vzCore_getImageSize(player, (scratch.file("pic.timg")).c_str(), &width, &height), 1);
    EXPECT_EQ(width, 7);
    EXPECT_EQ(height, 3);
    EXPECT_EQ(vzCore_getImageSize(player, (scratch.file("none.timg")).c_str(), &width, &height), 0);
}

// JPEG, GIF and BMP files are decoded by the runtime itself (the host knows none of them):
// their sizes are known and they open as one-frame movies of their pixels. The files are made
// by cjpeg and ffmpeg from a 7 x 3 picture of one colour.
TEST_F(LoadingTest, RuntimeDecodesJpegGifAndBmpFiles)
{
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    std::string ppm = "P6\n7 3\n255\n";
    for (int i = 0; i < 7 * 3; ++i)
        ppm += std::string{char(200), char(40), char(80)};
    const std::string in = scratch.write("in.ppm", ppm);
    const std::string jpg = scratch.file("pic.jpg"), gif = scratch.file("pic.gif"),
                      bmp = scratch.file("pic.bmp");
    // The commands are joined with &&, so one exit status covers all three files.
    const std::string cmd = cjpeg + " -quality 95 -outfile " + jpg + " " + in + " && " + ffmpeg
        + " -loglevel error -y -i " + in + " " + gif + " && " + ffmpeg + " -loglevel error -y -i "
        + in + " -pix_fmt bgr24 " + bmp;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (const std::string& file : {jpg, gif, bmp}) {
        SCOPED_TRACE(file);
        // What ffmpeg's own decoder makes of the file (the GIF's palette moves the colour).
        const std::string raw = file + ".rgb";
        const std::string decode
            = ffmpeg + " -loglevel error -y -i " + file + " -f rawvideo -pix_fmt rgb24 " + raw;
        ASSERT_EQ(std::system(decode.c_str()), 0) << decode;
        std::ifstream rawFile(raw, std::ios::binary);
        const std::string reference{std::istreambuf_iterator<char>(rawFile), {}};
        // 7 x 3 pixels of 3 bytes make 63. The assert also keeps the read of the centre pixel
        // below inside the string.
        ASSERT_EQ(reference.size(), 7u * 3u * 3u);
        int32_t width = 0, height = 0;
        EXPECT_EQ(vzCore_getImageSize(player, file.c_str(), &width, &height), 1);
        EXPECT_EQ(width, 7);
        EXPECT_EQ(height, 3);
        ASSERT_EQ(hn_player_open_file(player, file.c_str()), 0);
        // Frame sizes are in twips, 20 to a pixel: 7 x 20 = 140 and 3 x 20 = 60.
        EXPECT_EQ(main()->frameRect().xmax, 140);
        EXPECT_EQ(main()->frameRect().ymax, 60);
        auto* bitmap = elementAs<YLElementBitmap>(1, kYLElementBitmap);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->pixels.bitmapType, kHNBitmapRaw);
        HNColor2 colour{};
        ASSERT_TRUE(bitmap->getPixel(3, 1, &colour));
        // Column 3 of row 1 is pixel 7 + 3 = 10, at byte 30, the same pixel getPixel(3, 1) reads.
        // The tolerance of 3 allows for rounding differences between the two decoders.
        const auto* centre = reinterpret_cast<const uint8_t*>(reference.data()) + (7 + 3) * 3;
        EXPECT_NEAR(colour.red, centre[0], 3);
        EXPECT_NEAR(colour.green, centre[1], 3);
        EXPECT_NEAR(colour.blue, centre[2], 3);
        EXPECT_EQ(colour.alpha, 255);
    }
}

TEST_F(LoadingTest, FindFontByNameAndStyle)
{
    ASSERT_EQ(open(movieWith({tag(48, swfw::defineFont2(1, "Sans", {'a'}, false, false, false)),
                  tag(48,
                      ByteWriter()
                          .raw([] {
                              Bytes b = swfw::defineFont2(2, "Sans", {'a'}, false, false, false);
                              // Byte 2 follows the two-byte font id and holds the style flags; its
                              // lowest bit marks the font bold. The two fonts then differ only in
                              // id and weight.
                              b[2] |= 0x01;
                              return b;
                          }())
                          .bytes)})),
        0);
    YLString* name = YLString_new("Sans", player->heap);
    EXPECT_EQ(player->core->findFont(main(), name, false, false), element(1));
    EXPECT_EQ(player->core->findFont(main(), name, true, false), element(2));
    // The style has to match: no italic "Sans" exists, and the plain one is not offered instead.
    EXPECT_EQ(player->core->findFont(main(), name, false, true), nullptr);
    YLString_unref(name);
}

// Names a character for other contents, as the export tags do: one more entry in the list
// of the name's hash.
void exportName(YLContentFlash* content, uint16_t id, const char* name)
{
    // The low four bits of the hash choose one of 16 lists.
    HNExportList& list = content->exports[yl_str_hash(name) & 15];
    YLMemoryManager* heap = content->heap;
    auto* ids = static_cast<uint16_t*>(
        YLMemoryManager::alloc(heap, (list.count + 1u) * sizeof(uint16_t)));
    auto* names = static_cast<YLString**>(
        YLMemoryManager::alloc(heap, (list.count + 1u) * sizeof(YLString*)));
    // A failed assert here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(ids != nullptr && names != nullptr);
    for (uint16_t i = 0; i < list.count; ++i) {
        ids[i] = list.ids[i];
        names[i] = list.names[i];
    }
    ids[list.count] = id;
    // The list keeps the reference that YLString_new returns, so the helper does not release it.
    names[list.count] = YLString_new(name, heap);
    // The old arrays may go only after their entries were copied above. An empty list has none to
    // free.
    if (list.count > 0) {
        YLMemoryManager::free(list.ids);
        YLMemoryManager::free(list.names);
    }
    list.ids = ids;
    list.names = names;
    ++list.count;
}

uint32_t countAssets(const HNCore* core)
{
    uint32_t n = 0;
    for (const YLContent* c = core->assets; c != nullptr; c = c->next)
        ++n;
    return n;
}

TEST_F(LoadingTest, FindAssetAcrossContentsAndAssets)
{
    ASSERT_EQ(open(movieWith({tag(2, swfw::defineShape(1)), tag(2, swfw::defineShape(2))}, 7)), 0);
    exportName(main(), 1, "Ball");
    HNCore* core = player->core;
    EXPECT_EQ(core->findAsset(main(), "ball", false), element(1)); // case ignored
    EXPECT_EQ(core->findAsset(main(), "ball", true), nullptr);     // strict in version 7
    EXPECT_EQ(core->findAsset(nullptr, "BALL", false), element(1));
    // Nothing exports "Box" yet, so the later finds of this name must come from the library.
    EXPECT_EQ(core->findAsset(nullptr, "Box", false), nullptr);

    // An asset file's exports are found after the level contents; a deleted content is skipped.
    const std::string asset = write("lib.swf", movieWith({tag(2, swfw::defineShape(5))}, 7));
    ASSERT_EQ(core->addAsset(asset.c_str()), 1);
    // Checked with an assert because the next lines read the first asset through its pointer.
    ASSERT_EQ(countAssets(core), 1u);
    auto* library = static_cast<YLContentFlash*>(core->assets);
    EXPECT_EQ(library->level, kYLLevelAsset);
    EXPECT_EQ(library->loadMode, 2);
    EXPECT_EQ(library->rootProgram, main()->rootProgram); // its scripts run for the main movie
    EXPECT_NE(library->rootProgram, nullptr);
    exportName(library, 5, "Box");
    YLElement* box = library->dictionary.getElement(5);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(core->findAsset(nullptr, "Box", false), box);
    EXPECT_EQ(core->findAsset(main(), "Box", false), box);
    main()->flags |= 1;
    EXPECT_EQ(core->findAsset(main(), "Ball", false), nullptr);
    // The deleted mark has to go before the node lookup below, which searches this same content.
    main()->flags &= ~1u;

    // A node finds the exports of its definition's content.
    YLDisplayNode node(&core->display, element(2));
    EXPECT_EQ(core->findAsset(&node, "Ball"), element(1));
}

TEST_F(LoadingTest, AddAssetLoadsALocalFileOnce)
{
    ASSERT_EQ(open(movieWith({})), 0);
    HNCore* core = player->core;
    const std::string asset = write("lib.swf", movieWith({tag(2, swfw::defineShape(3))}));
    ASSERT_EQ(core->addAsset(asset.c_str()), 1);
    EXPECT_EQ(host.openFiles, 0);
    // Taken after the first load, so an equal figure after the second call shows that nothing more
    // was kept.
    const uint64_t allocated = host.allocatedBytes;
    EXPECT_EQ(core->addAsset(asset.c_str()), 1); // same URL: answered without loading
    EXPECT_EQ(countAssets(core), 1u);
    EXPECT_EQ(host.allocatedBytes, allocated);
    EXPECT_STREQ(static_cast<YLContentFlash*>(core->assets)->url, asset.c_str());

    struct Case {
        const char* what;
        std::string url;
    };
    const Case refused[] = {
        {"remote", "http://example.invalid/lib.swf"},
        {"missing", scratch.file("missing.swf")},
        {"bad signature", write("bad.swf", Bytes{'X', 'W', 'S', 6, 40, 0, 0, 0, 0, 0, 0, 0})},
    };
    // A refused asset answers 0 and leaves neither an abort reason nor a pending download.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(core->addAsset(c.url.c_str()), 0);
        EXPECT_EQ(hn_player_get_aborted_reason(player), 0); // the movie goes on
        EXPECT_EQ(core->downloads, nullptr);
    }
    EXPECT_EQ(host.openFiles, 0);
    EXPECT_EQ(
        std::count(host.notifications.begin(), host.notifications.end(), kHNNotifyAborted), 0);

    // Only a SWF main content takes assets.
    ASSERT_EQ(open(swfw::zipArchive({{"main.swf", movieWith({})}})), 0);
    // The main entry of an archive is a SWF content as well, so assets are accepted.
    EXPECT_EQ(player->core->addAsset(asset.c_str()), 1);
    hn_player_close(player);
    ASSERT_EQ(hn_player_open_file(player, "http://example.invalid/movie.swf"), 0);
    // The open answered 0, but with no network there is no main content to take the asset. The
    // core is read from the player again because the close dropped the earlier one.
    EXPECT_EQ(player->core->addAsset(asset.c_str()), 0);
}

TEST_F(LoadingTest, ExportedFontIsFoundByName)
{
    ASSERT_EQ(open(movieWith({tag(48, swfw::defineFont2(1, "Sans", {'a'}, false, false, false)),
                  tag(48, swfw::defineFont2(2, "Serif", {'a'}, false, false, false))})),
        0);
    exportName(main(), 2, "Heading");
    YLString* name = YLString_new("Heading", player->heap);
    // "Heading" is neither font's own name, so only the export entry can lead to the second font.
    EXPECT_EQ(player->core->findFont(main(), name, false, false), element(2));
    YLString_unref(name);
}

TEST_F(LoadingTest, NetworkOpenWaitsForTheDownloader)
{
    // The download begins at once; this host has no network, so it ends there and the core
    // waits empty (the transfer itself is tested over loopback HTTP with the script loads).
    ASSERT_EQ(hn_player_open_file(player, "https://example.invalid/dir/movie.swf"), 0);
    HNCore* core = player->core;
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->mainContent, nullptr);
    EXPECT_EQ(core->downloads, nullptr);
    EXPECT_EQ(player->aborted, 0);
    EXPECT_EQ(hn_player_play(player), 0);
    // With nothing to play yet, play succeeds and only records the request.
    EXPECT_EQ(player->playRequested, 1);
    EXPECT_EQ(player->playing, 0);

    // The movie arrives (as the downloader hands it over): the next play parses and starts it.
    const Bytes movie = movieWith({tag(2, swfw::defineShape(4))});
    // The bytes go into a block from the player's allocator, which the new content takes over; the
    // test does not free it.
    auto* block = static_cast<uint8_t*>(hncb_MemAlloc(player, static_cast<uint32_t>(movie.size())));
    std::memcpy(block, movie.data(), movie.size());
    core->waitingMain = YLContent::createContent(
        core, 0, nullptr, block, static_cast<uint32_t>(movie.size()), true);
    ASSERT_NE(core->waitingMain, nullptr);
    // The content was made from bare bytes, so its address has to be set here for the url check
    // after play.
    static_cast<YLContentFlash*>(core->waitingMain)
        ->setURL("https://example.invalid/dir/movie.swf");
    // Cleared so that the last notification checked below can only come from this play.
    host.notifications.clear();
    EXPECT_EQ(hn_player_play(player), 0);
    ASSERT_NE(main(), nullptr);
    EXPECT_EQ(core->waitingMain, nullptr);
    EXPECT_STREQ(main()->url, "https://example.invalid/dir/movie.swf");
    EXPECT_NE(element(4), nullptr);
    EXPECT_EQ(player->playing, 1);
    EXPECT_EQ(host.notifications.back(), kHNNotifyOpened);

    // A relative path goes the same way while a base URL is set.
    ASSERT_EQ(hn_player_set_base_url(player, "http://example.invalid/dir/"), 0);
    // Without a base URL a missing local file would answer kHNErrFile, as in FileErrors. An answer
    // of 0 with no main content shows that the path went to the network.
    ASSERT_EQ(hn_player_open_file(player, "movie.swf"), 0);
    EXPECT_EQ(player->core->mainContent, nullptr);
    EXPECT_EQ(player->aborted, 0);
    hn_player_close(player);
    EXPECT_EQ(player->core, nullptr);
}

TEST_F(LoadingTest, LateMainContentThatFailsReleasesThePlayer)
{
    ASSERT_EQ(hn_player_open_file(player, "http://example.invalid/movie.swf"), 0);
    HNCore* core = player->core;
    // The size word claims 30 bytes but only 11 are there, so parsing fails when play takes the
    // content up.
    const Bytes bad = {'F', 'W', 'S', 6, 30, 0, 0, 0, 1, 2, 3};
    auto* block = static_cast<uint8_t*>(hncb_MemAlloc(player, static_cast<uint32_t>(bad.size())));
    std::memcpy(block, bad.data(), bad.size());
    core->waitingMain = YLContent::createContent(
        core, 0, nullptr, block, static_cast<uint32_t>(bad.size()), true);
    // Play itself reports only that the player was aborted; the cause, kHNErrMalformed, is kept as
    // the aborted reason.
    EXPECT_EQ(hn_player_play(player), kHNErrAborted);
    EXPECT_EQ(hn_player_get_aborted_reason(player), kHNErrMalformed);
    EXPECT_EQ(player->playing, 0);
    EXPECT_EQ(player->abortNotified, 0); // resources released already
}

} // namespace
