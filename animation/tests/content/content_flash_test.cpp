// The SWF-family content: header forms, the abort codes of bad content, frame bookkeeping of
// the tag loop, and the file-level tags handled by the content itself.
#include <cstring>
#include <string>

#include "player_fixture.h"
#include "zjx/base/byte_order.h"

namespace {

using swfw::Bytes;
using swfw::ByteWriter;
using swfw::Form;
using swfw::tag;

// Works on a copy and expects an uncompressed file whose last two bytes are the End tag. The
// length at offset 4 is rewritten so that the missing End is the only thing wrong with the result.
Bytes withoutEnd(Bytes file)
{
    // Drop the two bytes of the final End tag and fix the header length.
    file.resize(file.size() - 2);
    const uint32_t n = static_cast<uint32_t>(file.size());
    zjx::store_le32(&file[4], n);
    return file;
}

TEST_F(PlayerTest, EveryFormParsesToTheSameDictionary)
{
    // The same two shapes are written in each container form, so a difference in the dictionary
    // can come only from how the header and body are read.
    for (Form form : {Form::Plain, Form::Compressed, Form::Own, Form::OwnCompressed}) {
        const Bytes bytes
            = movieWith({tag(2, swfw::defineShape(1)), tag(22, swfw::defineShape(2, 2))}, 6, form);
        ASSERT_EQ(open(bytes), 0) << static_cast<int>(form);
        EXPECT_EQ(main()->dictionary.count(), 2u);
        const bool own = form == Form::Own || form == Form::OwnCompressed;
        EXPECT_EQ(main()->isYHF, own ? 1 : 0);
        EXPECT_EQ(main()->selectableUI(), own ? 1 : 0);
        // The rate is 8.8 fixed point: 12 frames a second is 3072, and 256000 / 3072 gives 83
        // whole milliseconds.
        EXPECT_EQ(main()->frameInterval, 256000u / (12 << 8));
        EXPECT_EQ(main()->frameRect().xmax, 4800);
        EXPECT_NE(main()->rootNode, nullptr);
        // The content's root node has to be attached as the first child of the display root by the
        // time open returns.
        EXPECT_EQ(player->core->display.root->firstChild, main()->rootNode);
    }
}

TEST_F(PlayerTest, BadContentAbortsWithItsReason)
{
    Bytes shortCompressed = movieWith({}, 6, Form::Compressed);
    Bytes lengthOffByOne = shortCompressed;
    lengthOffByOne[4] = static_cast<uint8_t>(lengthOffByOne[4] + 1); // inflates one byte short
    Bytes lengthOneLess = shortCompressed;
    lengthOneLess[4] = static_cast<uint8_t>(lengthOneLess[4] - 1); // inflates one byte more
    Bytes badZlib = shortCompressed;
    // The zlib stream starts after the 8-byte header, so this is its second byte, which holds the
    // header's check bits. Inverting it makes the inflater refuse the stream at its start.
    badZlib[9] ^= 0xFF;
    Bytes tooShort = movieWith({});
    tooShort.resize(20);
    Bytes yhfTooShort = movieWith({}, 6, Form::Own);
    yhfTooShort.resize(60);
    // Flag 0x08 of tag 69 marks script 3 content, which has an abort code of its own. Other bits
    // of the same field, such as 0x11 in FileLevelTags, are accepted.
    Bytes as3 = movieWith({tag(69, ByteWriter().u32(0x08).bytes)});
    Bytes libTooNew = movieWith({tag(800, ByteWriter().u8(6).u8(2).u16(7).bytes)});
    // After the id, bounds, matrix and the two bit widths comes a record that starts with 0x08:
    // the font flag is set, but the top bit 0x80 that marks a style record is not.
    Bytes badTextRecord = movieWith({tag(11,
        ByteWriter()
            .u16(5)
            .raw(swfw::rect(0, 1, 0, 1))
            .raw(swfw::matrixTranslate(0, 0))
            .u8(8)
            .u8(8)
            .u8(0x08)
            .u16(1)
            .bytes)});
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t reason;
    } cases[] = {
        {"7 bytes", Bytes{'F', 'W', 'S', 6, 8, 0, 0}, kHNErrMalformed},
        {"compressed length off by one", lengthOffByOne, kHNErrMalformed},
        {"compressed length one byte less", lengthOneLess, kHNErrMalformed},
        {"bad zlib stream", badZlib, kHNErrMalformed},
        {"file of 20 bytes", tooShort, kHNErrMalformed},
        {"YHF shorter than 66 bytes", yhfTooShort, kHNErrMalformed},
        {"last tag ends at the end without End", withoutEnd(movieWith({})), kHNErrMalformed},
        {"script 3 content", as3, kHNErrScript3},
        {"library version 6.2.7", libTooNew, kHNErrLibVersion},
        {"text record without its type bit", badTextRecord, kHNErrMalformed},
    };
    // The reason must be both returned by open and kept for the later query. Closing after each
    // case lets the same player take the next content.
    for (const Case& c : cases) {
        EXPECT_EQ(open(c.bytes), c.reason) << c.what;
        EXPECT_EQ(hn_player_get_aborted_reason(player), c.reason) << c.what;
        hn_player_close(player);
    }
}

TEST_F(PlayerTest, NewerVersionAndUnknownTagsAskTheHost)
{
    // Version 9 alone does not fail: the host is asked, its initial answer lets the content open,
    // and an answer of 0 turns the same bytes into kHNErrVersion.
    const Bytes v9 = movieWith({}, 9);
    EXPECT_EQ(open(v9), 0);
    host.notifyAnswer = 0;
    EXPECT_EQ(open(v9), kHNErrVersion);
    hn_player_close(player);

    // The answer is still 0 from the version check above, so the unknown tag aborts first. Setting
    // it to 1 below lets the same bytes load.
    const Bytes unknown = movieWith({tag(999, Bytes{1, 2, 3}), tag(2, swfw::defineShape(1))});
    EXPECT_EQ(open(unknown), kHNErrUnknownTag);
    hn_player_close(player);
    host.notifyAnswer = 1;
    EXPECT_EQ(open(unknown), 0);
    EXPECT_NE(element(1), nullptr); // the unknown tag was skipped
}

TEST_F(PlayerTest, RequiredLibraryVersions)
{
    // Versions compare by major, then minor, then build, and 6.2.6 is the highest accepted. So
    // 5.9.99 passes despite its larger minor and build, and 6.3.0 fails although its build is 0.
    struct Case {
        uint8_t major, minor;
        uint16_t build;
        int32_t result;
    } cases[] = {{6, 2, 6, 0}, {6, 2, 7, kHNErrLibVersion}, {6, 3, 0, kHNErrLibVersion},
        {7, 0, 0, kHNErrLibVersion}, {5, 9, 99, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(
            open(movieWith({tag(800, ByteWriter().u8(c.major).u8(c.minor).u16(c.build).bytes)})),
            c.result)
            << int{c.major} << "." << int{c.minor} << "." << c.build;
        hn_player_close(player);
    }
}

TEST_F(PlayerTest, CutLastTagStopsQuietlyWithTheDeclaredFrames)
{
    swfw::Movie m;
    m.frameCount = 4;
    m.add(tag(2, swfw::defineShape(1))).add(swfw::showFrame()).add(tag(2, swfw::defineShape(2)));
    Bytes bytes = m.file();
    // The header length is corrected below, so the file agrees with its header and only the last
    // tag runs past the end. That ends loading without an abort, unlike a file whose last tag fits
    // exactly but is not followed by End.
    bytes.resize(bytes.size() - 3); // the second shape is cut short
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    zjx::store_le32(&bytes[4], n);
    ASSERT_EQ(open(bytes), 0);
    // The declared count of 4 stays because no End tag was reached, while only the one frame
    // closed by a ShowFrame counts as loaded.
    EXPECT_EQ(main()->rootSprite->frameCount, 4);
    EXPECT_EQ(main()->rootSprite->loadedFrames, 1);
    EXPECT_EQ(element(2), nullptr);
}

TEST_F(PlayerTest, FrameCountsFollowShowFrameAndEnd)
{
    swfw::Movie m;
    m.frameCount = 5;
    for (int i = 0; i < 3; ++i)
        m.add(tag(26, swfw::placeObject2(1, 1))).add(swfw::showFrame());
    m.add(swfw::endTag());
    ASSERT_EQ(open(m.file()), 0);
    YLElementSprite* root = main()->rootSprite;
    // Reaching End lowers the declared 5 to the 3 frames that were really shown.
    EXPECT_EQ(root->frameCount, 3);
    EXPECT_EQ(root->loadedFrames, 3);
    // Each frame's range is its control tags and its ShowFrame record.
    const uint32_t place = static_cast<uint32_t>(tag(26, swfw::placeObject2(1, 1)).size());
    // The 2 is the size of the ShowFrame record, a bare tag header with no body.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(root->frames[i].length, place + 2) << i;
    // Frame ranges are adjacent: a frame starts where the ShowFrame of the one before ends.
    EXPECT_EQ(root->frames[1].start, root->frames[0].start + place + 2);

    // With End but no ShowFrame at all the count is not lowered to 0: the declared 4 frames stay,
    // and all of them count as loaded.
    swfw::Movie noFrames;
    noFrames.frameCount = 4;
    noFrames.add(tag(2, swfw::defineShape(1))).add(swfw::endTag());
    ASSERT_EQ(open(noFrames.file()), 0);
    EXPECT_EQ(main()->rootSprite->frameCount, 4);
    EXPECT_EQ(main()->rootSprite->loadedFrames, 4);
}

TEST_F(PlayerTest, ControlTagsAfterTheLastDeclaredFrameJoinIt)
{
    swfw::Movie m;
    m.frameCount = 1;
    m.add(swfw::showFrame())
        .add(tag(26, swfw::placeObject2(1, 1)))
        .add(swfw::showFrame())
        .add(swfw::endTag());
    ASSERT_EQ(open(m.file()), 0);
    YLElementSprite* root = main()->rootSprite;
    EXPECT_EQ(root->loadedFrames, 1);
    // The second ShowFrame opens no frame past the declared one. Frame 0 grows instead: 2 bytes
    // for the first ShowFrame, then the place tag, then 2 for the second ShowFrame.
    EXPECT_EQ(root->frames[0].length, 2u + tag(26, swfw::placeObject2(1, 1)).size() + 2u);
}

TEST_F(PlayerTest, FrameLabelsGoToTheFrameBeingLoaded)
{
    swfw::Movie m;
    m.frameCount = 2;
    // One ShowFrame has passed when the labels are read, so they belong to index 1 and frame 0
    // must stay without any.
    m.add(swfw::showFrame())
        .add(tag(43, ByteWriter().text("second").bytes))
        .add(tag(43, Bytes{'n', 'o'}));
    m.add(swfw::showFrame()).add(swfw::endTag());
    ASSERT_EQ(open(m.file()), 0);
    HNFrameLabel* label = main()->rootSprite->frames[1].labels;
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(label->name, "second");
    EXPECT_EQ(label->next, nullptr); // a label without its NUL is not taken
    EXPECT_EQ(main()->rootSprite->frames[0].labels, nullptr);
}

// The blocks of the runtime heap's size classes in use.
YL_HEAP_INTERNAL uint32_t slotsInUse(YLMemoryManager* heap)
{
    uint32_t used = 0;
    // Adds up the used counts of the pages of each size class. Blocks that do not come from these
    // pages are not in the sum.
    for (const MemorySizeClass& c : heap->impl()->classes)
        for (const MemoryClassPage* page = c.firstPage; page != nullptr; page = page->next)
            used += page->used;
    return used;
}

TEST_F(PlayerTest, ClosingFreesTheLabelsOfEveryLoadedFrame)
{
    // Labels on the first, a middle and the last of the frames loaded, of a timeline that
    // declares far more frames than it has: every one goes with the content.
    swfw::Movie m;
    m.frameCount = 20000;
    m.add(tag(43, ByteWriter().text("first").bytes)).add(swfw::showFrame());
    m.add(tag(43, ByteWriter().text("middle").bytes)).add(swfw::showFrame());
    // Two labels on one frame form a linked list, so closing has to free the whole chain and not
    // just its head.
    m.add(tag(43, ByteWriter().text("last").bytes)).add(tag(43, ByteWriter().text("too").bytes));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const Bytes file = m.file();
    ASSERT_EQ(open(file), 0);
    // These checks make sure that labels exist to be freed. Without them the slot counts below
    // could match with nothing loaded.
    ASSERT_NE(main()->rootSprite->frames[2].labels, nullptr);
    ASSERT_NE(main()->rootSprite->frames[2].labels->next, nullptr);
    hn_player_close(player);
    // The baseline is taken after a first open and close, so that blocks the player keeps from
    // then on are not mistaken for a leak. A label left behind would raise the count in each later
    // round.
    const uint32_t settled = slotsInUse(player->heap);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(open(file), 0);
        hn_player_close(player);
        EXPECT_EQ(slotsInUse(player->heap), settled) << "round " << round;
    }
}

TEST_F(PlayerTest, FileLevelTags)
{
    // Several tags come twice to show that the first one wins: the second tag 8, the second pool
    // of tag 600 and the second tag 59 change nothing. Sprite 3 is defined before tags 78 and 59,
    // which refer to it by id.
    const Bytes bytes = movieWith({
        tag(9, ByteWriter().u8(10).u8(20).u8(30).bytes),
        tag(8, Bytes{}),
        tag(8, Bytes{1, 2, 3}),
        tag(65, ByteWriter().u16(100).u16(15).bytes),
        tag(69, ByteWriter().u32(0x11).bytes),
        tag(600, ByteWriter().u16(2).text("alpha").text("beta").bytes),
        tag(600, ByteWriter().u16(1).text("ignored").bytes),
        tag(39, swfw::defineSprite(3, 1, swfw::endTag())),
        tag(78, ByteWriter().u16(3).raw(swfw::rect(20, 200, 40, 400)).bytes),
        tag(59, ByteWriter().u16(3).u8(0x07).u8(0).bytes),
        tag(59, ByteWriter().u16(3).u8(0x06).u8(0).bytes),
    });
    ASSERT_EQ(open(bytes), 0);
    YLContentFlash* c = main();
    EXPECT_EQ(player->core->display.backgroundGreen, 20);
    // The empty first tag 8 leaves a minimal table of the JPEG start and end markers, FF D8 FF D9.
    // The bytes 1, 2, 3 of the later one must not replace it.
    ASSERT_EQ(c->jpegTablesLength, 4u);
    EXPECT_EQ(std::memcmp(c->jpegTables, "\xFF\xD8\xFF\xD9", 4), 0);
    EXPECT_EQ(c->scriptTimeout, 15);
    // The flags 0x11 split into 0x10 for metadata and 0x01 for network use.
    EXPECT_EQ(c->hasMetadata, 1);
    EXPECT_EQ(c->useNetwork, 1);
    ASSERT_NE(c->constantPool, nullptr);
    ASSERT_EQ(c->constantPool->count, 2);
    EXPECT_STREQ(YLString_text(c->constantPool->strings[1]), "beta");
    auto* sprite = elementAs<YLElementSprite>(3, kYLElementSprite);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->scale9, 1);
    EXPECT_EQ(sprite->scale9Rect.ymax, 400);
    EXPECT_EQ(sprite->initActionsDone, 1);
    ASSERT_EQ(player->core->initActions.count, 1u); // the second DoInitAction is ignored
    EXPECT_EQ(player->core->initActions.entries[0].record.bytes[0], 0x07);
    // The stored record keeps the pool it was read with, since its strings are needed when the
    // actions run.
    EXPECT_EQ(player->core->initActions.entries[0].record.pool, c->constantPool);
}

TEST_F(PlayerTest, ImageContentBecomesAOneFrameMovie)
{
    ASSERT_EQ(open(TestHost_makeImage(3, 2, true, 255)), 0);
    YLContentFlash* c = main();
    // A pixel is 20 twips, so a picture of 3 x 2 gives a frame of 60 x 40.
    EXPECT_EQ(c->frameRect().xmax, 60);
    EXPECT_EQ(c->frameRect().ymax, 40);
    EXPECT_EQ(c->frameRateRaw(), 3072);
    EXPECT_EQ(c->frameInterval, 83u);
    auto* bitmap = elementAs<YLElementBitmap>(1, kYLElementBitmap);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->pixels.bitmapType, kHNBitmapOpaque);
    HNColor2 colour{};
    // A point far outside the picture still yields a colour instead of a failure.
    ASSERT_TRUE(bitmap->getPixel(-5, 10000, &colour));
    EXPECT_EQ(colour.red, 0x11);
    auto* shape = elementAs<YLElementShape>(2, kYLElementShape);
    ASSERT_NE(shape, nullptr);
    // The picture is shown through a shape: bitmap 1 is defined first, shape 2 is filled with it,
    // and the single frame places that shape.
    ASSERT_NE(c->rootSprite->frames[0].place, nullptr);
    EXPECT_EQ(c->rootSprite->frames[0].place->character, shape);
    EXPECT_EQ(c->rootSprite->loadedFrames, 1);

    // Opened over the content before it with no close between. The bitmap type follows the alpha
    // values: 255 is opaque, 128 needs blending, and a picture made without alpha is raw.
    ASSERT_EQ(open(TestHost_makeImage(2, 2, true, 128)), 0);
    EXPECT_EQ(elementAs<YLElementBitmap>(1, kYLElementBitmap)->pixels.bitmapType, kHNBitmapAlpha);
    ASSERT_EQ(open(TestHost_makeImage(2, 2, false, 0)), 0);
    EXPECT_EQ(elementAs<YLElementBitmap>(1, kYLElementBitmap)->pixels.bitmapType, kHNBitmapRaw);
    // Eight bytes that match neither a movie header nor a known image format are malformed.
    EXPECT_EQ(open(Bytes{'N', 'O', 'T', 'A', 'N', 'I', 'M', 'G'}), kHNErrMalformed);
}

TEST_F(PlayerTest, SmallImagesUseTheFixedPictureRecord)
{
    // Two bitmap fills scaled 20 (0xFFFF, then 1), no lines, 2 fill bits, a move to (0, 0) in
    // 16-bit fields choosing fill 2, edges +60, +40, -60, -40 twips in 16-bit fields, end.
    const uint8_t expected[kSmallImageShapeSize]
        = {0x02, 0x43, 0xFF, 0xFF, 0xD9, 0x40, 0x00, 0x05, 0x00, 0x00, 0x00, 0x43, 0x01, 0x00, 0xD9,
            0x40, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x20, 0x16, 0x00, 0x00, 0x00, 0x00, 0x17,
            0xC0, 0x01, 0xE7, 0xC8, 0x01, 0x47, 0xC7, 0xFE, 0x27, 0xCF, 0xFE, 0xC0, 0x00};
    // Each fill matrix, D9 40 00 05 00 00 00, reads as a scale bit, a width of 22 and two values
    // of 0x140000, which is 20 in 16.16 fixed point: one bitmap pixel covers 20 twips.
    ASSERT_EQ(open(TestHost_makeImage(3, 2, false, 0)), 0);
    auto* shape = elementAs<YLElementShape>(2, kYLElementShape);
    ASSERT_NE(shape, nullptr);
    // The length is asserted first so that the comparison below stays within the records.
    ASSERT_EQ(shape->recordsLength, kSmallImageShapeSize);
    EXPECT_EQ(std::memcmp(shape->records, expected, sizeof expected), 0);
    EXPECT_EQ(shape->bounds.xmax, 60);
    EXPECT_EQ(shape->bounds.ymax, 40);
}

TEST_F(PlayerTest, ImageSizeChoosesThePictureRecord)
{
    struct Case {
        uint16_t width, height;
        bool fixed;
    };
    // 1600 x 20 twips is the largest edge a 16-bit field holds; beyond it the data maker writes
    // one fill style with wider fields.
    for (const Case& c :
        {Case{1600, 1, true}, Case{1, 1600, true}, Case{1601, 1, false}, Case{1, 1601, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(open(TestHost_makeWideImage(c.width, c.height, true, 255)), 0);
        auto* shape = elementAs<YLElementShape>(2, kYLElementShape);
        ASSERT_NE(shape, nullptr);
        // The fixed record carries two fill styles and the general one a single style, so the
        // first byte tells which path was taken. The length check next must agree with it.
        EXPECT_EQ(shape->records[0], c.fixed ? 2 : 1); // fill style count
        EXPECT_EQ(shape->recordsLength == kSmallImageShapeSize, c.fixed);
        EXPECT_EQ(shape->bounds.xmax, c.width * 20);
        EXPECT_EQ(shape->bounds.ymax, c.height * 20);
        EXPECT_EQ(
            elementAs<YLElementBitmap>(1, kYLElementBitmap)->pixels.bitmapType, kHNBitmapOpaque);
    }
}

TEST_F(PlayerTest, HugeImagesAreRefusedWithoutWritingPastThePixels)
{
    // Sizes whose byte count passes 32 bits: 32768 x 32768 x 4 wraps to 0, 40000 x 40000 x 4
    // to about 2 GB. Either must fail the decode, never fill a block smaller than the picture.
    struct Case {
        uint16_t width, height;
    };
    // The third size wraps as well: 65535 x 65535 x 4 comes to 4294443012 in 32 bits, just under 4
    // GB, so a check for small wrapped results alone would miss it.
    for (const Case& c : {Case{32768, 32768}, Case{40000, 40000}, Case{65535, 65535}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(open(TestHost_makeWideImage(c.width, c.height, true, 255)), kHNErrMalformed);
        // The peak covers every allocation so far, including those made before the decode was
        // refused, so a huge block that was taken and quickly freed would still show.
        EXPECT_LT(host.peakBytes, uint64_t{256} << 20);
        hn_player_close(player);
    }
}

TEST_F(PlayerTest, CompressedBodyClaimingFourGigabytesAbortsAtOnce)
{
    // 24 bytes: a "CWS" header declaring 0xFFFFFFFF bytes and a 16-byte zlib stream of 8 bytes.
    Bytes file = {'C', 'W', 'S', 6, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes body = swfw::zlibCompress(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    file.insert(file.end(), body.begin(), body.end());
    ASSERT_EQ(file.size(), 24u);
    const uint64_t before = host.peakBytes;
    EXPECT_EQ(open(file), kHNErrMalformed);
    // The peak may grow by less than 1 MB: memory has to follow the data that really inflates, not
    // the 4 GB that the header claims.
    EXPECT_LT(host.peakBytes - before, uint64_t{1} << 20) << "the declared length was allocated";
}

TEST_F(PlayerTest, CompressedBodiesGrowAsTheyInflate)
{
    // 1 MB of zeros in an unknown tag squeezes far below the first block the inflater takes;
    // the content must end up with exactly the declared length, and a host that cannot give
    // the full block makes it an out-of-memory abort.
    const Bytes padding(1u << 20, 0);
    const Bytes bytes
        = movieWith({tag(999, padding), tag(2, swfw::defineShape(1))}, 6, Form::Compressed);
    // Guards the premise of the test: the file must be tiny beside its 1 MB body, or the output
    // would not have to grow.
    ASSERT_LT(bytes.size(), 8u << 10);
    ASSERT_EQ(open(bytes), 0);
    EXPECT_EQ(main()->length, zjx::load_le32(bytes.data() + 4));
    EXPECT_EQ(main()->dictionary.count(), 1u);
    // The file begins with 'C', but the inflated copy held by the content carries the signature of
    // an uncompressed movie.
    EXPECT_EQ(main()->data[0], 'F');
    hn_player_close(player);

    // The host may give 512 kB more than it has given now, which is too little for the body of
    // over 1 MB. Inflating therefore starts and fails while growing.
    host.allocLimit = host.allocatedBytes + (512u << 10);
    EXPECT_EQ(open(bytes), kHNErrNoMemory);
    host.allocLimit = UINT64_MAX;
    hn_player_close(player);
}

TEST_F(PlayerTest, SpareElementsAndUrl)
{
    // A length of 0 is refused even though the pointer is valid: the temporary movie lives until
    // the call returns. The URL may be null.
    ASSERT_EQ(hn_player_open_buffer_with_url(player, movieWith({}, 5).data(), 0, false, nullptr),
        kHNErrMalformed);
    hn_player_close(player);
    const Bytes bytes = movieWith({}, 6);
    ASSERT_EQ(hn_player_open_buffer_with_url(player, bytes.data(),
                  static_cast<uint32_t>(bytes.size()), false, "C:\\movies\\a.swf"),
        0);
    // Backslashes in the URL are turned into slashes when it is stored.
    EXPECT_STREQ(main()->url, "C:/movies/a.swf");
    ASSERT_TRUE(main()->createSpriteForNew());
    // The spare sprite has the id 0xFFFF and counts one frame as loaded, though no tag defined it.
    EXPECT_EQ(main()->spareSprite->characterId, 0xFFFF);
    EXPECT_EQ(main()->spareSprite->loadedFrames, 1);
    ASSERT_TRUE(main()->createEditTextForNew());
    // The spare field's variable name is an empty string, not a null pointer.
    EXPECT_STREQ(static_cast<YLElementDynamicText*>(main()->spareEditText)->variableName, "");
}

} // namespace
