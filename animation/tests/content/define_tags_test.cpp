// Definition tags into dictionary elements: shapes, bitmaps, fonts with glyph lookup and
// kerning, texts, sounds with their formats, sprites, buttons with their records, condition
// actions, colour transforms and sounds, and the data stored after the stream.
#include <cstring>

#include "YLElementButton.h"
#include "player_fixture.h"

namespace {

using swfw::Bytes;
using swfw::ByteWriter;
using swfw::tag;

// Four shape tags of different versions must end in the same element type, and a repeated id must
// not replace what the dictionary already holds. Id 1 is defined twice with widths 400 and 800,
// and 400 has to remain.
TEST_F(PlayerTest, ShapeVersionsAndTheFirstDefinitionWins)
{
    ASSERT_EQ(
        open(movieWith({tag(2, swfw::defineShape(1, 1, 400)), tag(2, swfw::defineShape(1, 1, 800)),
            tag(32, swfw::defineShape(2, 3)), tag(83, swfw::defineShape(3, 4)),
            tag(521, ByteWriter().u8(0xAA).raw(swfw::defineShape(4, 1)).bytes)})),
        0);
    auto* first = elementAs<YLElementShape>(1, kYLElementShape);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->bounds.xmax, 400);
    EXPECT_EQ(first->alphaColours, 0);
    EXPECT_EQ(elementAs<YLElementShape>(2, kYLElementShape)->alphaColours, 1);
    auto* v4 = elementAs<YLElementShape>(3, kYLElementShape);
    EXPECT_EQ(v4->lineStyle2, 1);
    EXPECT_EQ(v4->flags4, 1);
    YLRect r;
    // With a null matrix the bounds come back untransformed.
    v4->getRect(&r, nullptr);
    EXPECT_EQ(r.xmax, 400);
    // Tag 521 has one extra byte before the usual shape body. If it were not skipped, the id would
    // be read from AA 04 as 0x04AA and element 4 would not exist.
    EXPECT_EQ(elementAs<YLElementShape>(4, kYLElementShape)->bounds.xmax, 400);
    // Records point into the content data.
    EXPECT_GE(first->records, main()->data);
    // Since the records are not copied, a shape must not be used once its content's bytes are
    // gone.
    EXPECT_LT(first->records, main()->data + main()->length);
}

TEST_F(PlayerTest, BitmapKindsAndTheirTypeWords)
{
    // The body of tag 35 gives the length of its JPEG part, 4, before the image bytes, and the
    // trailing 0x78 belongs to the alpha data. That length is what typeParam holds for element 4.
    ASSERT_EQ(
        open(movieWith({tag(20, swfw::defineBitsLossless(1, 5, 3, 2, false)),
            tag(36, swfw::defineBitsLossless(2, 3, 2, 2, true)), tag(21, swfw::defineBitsJPEG2(3)),
            tag(35, ByteWriter().u16(4).u32(4).u8(0xFF).u8(0xD8).u8(0xFF).u8(0xD9).u8(0x78).bytes),
            tag(571, ByteWriter().u16(5).u32(0xDEADBEEF).bytes)})),
        0);
    auto* lossless = elementAs<YLElementBitmap>(1, kYLElementBitmap);
    EXPECT_EQ(lossless->pixels.bitmapType, kHNBitmapLossless);
    // For lossless bitmaps the format sits in the high byte of typeParam: format 5 gives 1280 and
    // the paletted format 3 gives 768.
    EXPECT_EQ(lossless->pixels.typeParam, 5u * 256);
    EXPECT_EQ(lossless->width(), 3);
    YLRect bounds;
    lossless->getBoundary(&bounds, nullptr);
    // Bounds are in twips, 20 to a pixel, so a width of 3 pixels becomes 60.
    EXPECT_EQ(bounds.xmax, 60);
    auto* paletted = elementAs<YLElementBitmap>(2, kYLElementBitmap);
    EXPECT_EQ(paletted->pixels.bitmapType, kHNBitmapLossless2);
    EXPECT_EQ(paletted->pixels.typeParam, 3u * 256);
    EXPECT_EQ(elementAs<YLElementBitmap>(3, kYLElementBitmap)->pixels.encodedLength, 4u);
    EXPECT_EQ(elementAs<YLElementBitmap>(4, kYLElementBitmap)->pixels.typeParam, 4u);
    EXPECT_EQ(elementAs<YLElementBitmap>(5, kYLElementBitmap)->pixels.bitmapType, kHNBitmapRaw);
    EXPECT_EQ(main()->rootSprite->loadedFrames, 1);
}

TEST_F(PlayerTest, BitmapPixelReads)
{
    ASSERT_EQ(open(movieWith({tag(20, swfw::defineBitsLossless(1, 5, 2, 2, false))})), 0);
    auto* bitmap = elementAs<YLElementBitmap>(1, kYLElementBitmap);
    // White, black, blue and a middle green (33 of 63), whose widening repeats its top bits.
    uint8_t pixels565[8] = {0xFF, 0xFF, 0x00, 0x00, 0x1F, 0x00, 0x20, 0x04};
    // The decoded image is swapped for a local one, so the pixel values are known without
    // depending on the host's decoder. The original has to be put back before the fixture tears
    // the element down.
    const HNDecodedBitmap saved = bitmap->pixels.decoded;
    // Two pixels of two bytes make the row stride of 4.
    bitmap->pixels.decoded = HNDecodedBitmap{2, 2, kHNBitmapRGB565, 4, 0, nullptr, pixels565};
    // The green pixel is the word 0x0420, whose six green bits are 33. Widening gives 33 * 4 + 33
    // / 16 = 132 + 2 = 134. In the last case x = -5 is clamped to 0 and y = 10000 to 1, which
    // reads the blue pixel.
    struct Case {
        int32_t x, y;
        HNColor2 colour;
    } cases[] = {{0, 0, {255, 255, 255, 255}}, {1, 0, {0, 0, 0, 255}}, {0, 1, {0, 0, 255, 255}},
        {1, 1, {0, 134, 0, 255}}, {-5, 10000, {0, 0, 255, 255}}};
    for (const Case& c : cases) {
        HNColor2 got{};
        ASSERT_TRUE(bitmap->getPixel(c.x, c.y, &got));
        EXPECT_EQ(std::memcmp(&got, &c.colour, sizeof got), 0)
            << c.x << "," << c.y << " red " << got.red;
    }
    bitmap->pixels.decoded = saved; // the test's pixels are not the element's to free
}

TEST_F(PlayerTest, FontLookupAndKerning)
{
    // The three booleans choose wide codes, 32-bit offsets and layout data, and the final number
    // is the count of kerning records. The fonts differ in these so that each reading path is
    // taken.
    ASSERT_EQ(open(movieWith(
                  {tag(48, swfw::defineFont2(1, "Wide", {0x20, 0x41, 0x61}, true, false, true, 2)),
                      tag(48, swfw::defineFont2(2, "Narrow", {0x20, 0x41}, false, true, true, 1)),
                      tag(48, swfw::defineFont2(3, "Empty", {}, false, false, false)),
                      tag(75, swfw::defineFont2(4, "Units", {0x41}, false, false, false))})),
        0);
    auto* wide = elementAs<YLElementFont>(1, kYLElementFont);
    ASSERT_NE(wide, nullptr);
    // A glyph's index is its code's position in the table, so 0x41 in second place gives 1. A code
    // that is absent gives 0xFFFF, which callers must test for before indexing the glyphs.
    EXPECT_EQ(wide->findGlyphIndexForCode(0x41), 1);
    EXPECT_EQ(wide->findGlyphIndexForCode(0x42), 0xFFFF);
    EXPECT_EQ(wide->glyphCount, 3);
    EXPECT_EQ(wide->ascent, 900);
    // Two records for (0x20, 0x61); the search runs last to first.
    EXPECT_EQ(wide->getKerningForCodes(0x20, 0x61), -21);
    // Kerning pairs are ordered: the same two codes the other way round have no record and give 0.
    EXPECT_EQ(wide->getKerningForCodes(0x61, 0x20), 0);
    auto* narrow = elementAs<YLElementFont>(2, kYLElementFont);
    EXPECT_EQ(narrow->findGlyphIndexForCode(0x41), 1);
    EXPECT_EQ(narrow->getKerningForCodes(0x20, 0x41), 0); // no wide codes: no kerning
    EXPECT_EQ(narrow->glyphs[1].recordsLength, 2u);       // 32-bit offsets were read
    auto* empty = elementAs<YLElementFont>(3, kYLElementFont);
    EXPECT_STREQ(YLString_text(empty->name), "Empty");
    EXPECT_EQ(empty->glyphCount, 0);
    EXPECT_EQ(
        elementAs<YLElementFont>(4, kYLElementFont)->fontFlags & kYLFontUnits20, kYLFontUnits20);
    EXPECT_EQ(wide->unrefGLVGRenderData(), -1);
    YLString* name = YLString_new("Wide", player->heap);
    EXPECT_EQ(main()->dictionary.findFont(name, false, false), wide);
    // The style has to match as well as the name, so asking for a bold "Wide" finds nothing.
    EXPECT_EQ(main()->dictionary.findFont(name, true, false), nullptr);
    YLString_unref(name);
}

TEST_F(PlayerTest, FontVersionOneWithInfo)
{
    // DefineFont with two glyphs, then its info; a second info one byte short of codes.
    const Bytes font = ByteWriter().u16(1).u16(4).u16(6).u8(0x10).u8(0).u8(0x10).u8(0).bytes;
    // A version one font stores no glyph count. Its first offset, 4, is also the size of the
    // offset table, and 4 / 2 gives two glyphs. The info must therefore bring two codes, here two
    // bytes wide because bit 0 of its flags is set. Bit 1 marks bold.
    const Bytes info
        = ByteWriter().u16(1).u8(4).text("Mono", false).u8(0x03).u16(0x30).u16(0x31).bytes;
    const Bytes font2 = ByteWriter().u16(2).u16(4).u16(6).u8(0x10).u8(0).u8(0x10).u8(0).bytes;
    // With flags 0 the codes are single bytes, so two glyphs need two bytes, and one is given.
    const Bytes shortInfo = ByteWriter().u16(2).u8(1).text("X", false).u8(0x00).u8(0x30).bytes;
    ASSERT_EQ(
        open(movieWith({tag(10, font), tag(13, info), tag(10, font2), tag(62, shortInfo)})), 0);
    auto* mono = elementAs<YLElementFont>(1, kYLElementFont);
    EXPECT_EQ(mono->glyphCount, 2);
    EXPECT_STREQ(YLString_text(mono->name), "Mono");
    EXPECT_EQ(mono->fontFlags, kYLFontWideCodes | kYLFontBold);
    EXPECT_EQ(mono->findGlyphIndexForCode(0x31), 1);
    auto* x = elementAs<YLElementFont>(2, kYLElementFont);
    // A short table is refused as a whole. Even 0x30, the code that was present, is not found
    // afterwards.
    EXPECT_EQ(x->codeTable, nullptr);
    EXPECT_EQ(x->findGlyphIndexForCode(0x30), 0xFFFF);
}

TEST_F(PlayerTest, MalformedFontsAreDropped)
{
    // Two wide codes take four bytes, and removing the last leaves three.
    Bytes codesShort = swfw::defineFont2(1, "Cut", {0x41, 0x42}, true, false, false);
    codesShort.pop_back(); // the code table lacks a byte
    Bytes offsetOut = swfw::defineFont2(2, "Far", {0x41}, false, false, false);
    // The index adds up the fields before the offset table: 4 for id, flags and language, 1 for
    // the name's length, 3 for "Far" and 2 for the glyph count. Changing the name would move it.
    offsetOut[4 + 1 + 3 + 2] = 0xF0; // first glyph offset far past the tag
    // The open still returns 0, since a bad font costs the movie that font and nothing else.
    ASSERT_EQ(open(movieWith({tag(48, codesShort), tag(48, offsetOut),
                  tag(48, ByteWriter().u16(3).u8(0).u8(0).u8(0).u8(1).bytes)})),
        0);
    EXPECT_EQ(element(1), nullptr);
    EXPECT_EQ(element(2), nullptr);
    EXPECT_EQ(element(3), nullptr); // no room for the glyph count
}

TEST_F(PlayerTest, StaticAndEditTexts)
{
    // The two tags 74 name texts by id and come after them. Their top two bits choose the text
    // renderer: 0x40 gives 1, which turns advanced anti-aliasing on, and 0xC0 gives 3, which does
    // not.
    ASSERT_EQ(open(movieWith({tag(48, swfw::defineFont2(1, "F", {'a', 'b'}, false, false, true)),
                  tag(33, swfw::defineText(2, 1, {0, 1, 1}, true)),
                  tag(37, swfw::defineEditText(3, 1, "score", "42")),
                  tag(74, ByteWriter().u16(2).u8(0x40).bytes),
                  tag(74, ByteWriter().u16(3).u8(0xC0).bytes)})),
        0);
    auto* text = elementAs<YLElementStaticText>(2, kYLElementStaticText);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->records, nullptr);
    EXPECT_EQ(text->records->glyphCount, 3);
    EXPECT_EQ(text->records->glyphs[2].index, 1u);
    EXPECT_EQ(text->records->glyphs[2].advance, 200);
    EXPECT_EQ(text->records->x, 40);
    EXPECT_EQ(text->records->height, 240);
    EXPECT_EQ(text->records->fontId, 1);
    EXPECT_EQ(text->advancedAntiAlias, 1);
    auto* edit = elementAs<YLElementDynamicText>(3, kYLElementDynamicText);
    EXPECT_STREQ(edit->variableName, "score");
    EXPECT_STREQ(edit->initialText, "42");
    EXPECT_EQ(edit->editFlags & kHNEditBorderBit, kHNEditBorderBit);
    EXPECT_EQ(edit->fontHeight, 240);
    EXPECT_EQ(edit->advancedAntiAlias, 0); // top bits 11 are not 01
}

// Records after the first: one keeping the font and giving only a y, one without glyphs, and
// runs of 247 glyphs (the largest whose record still takes a small block) and 255 (the most a
// record holds), each glyph an index and advance of its own so that a misplaced run shows.
TEST_F(PlayerTest, StaticTextRecordsKeepTheirOwnGlyphs)
{
    const std::vector<int> runs = {2, 0, 247, 255, 1};
    ByteWriter w;
    // The last two bytes set the field widths for all records: 8 bits for a glyph index and 12 for
    // a signed advance. The advances written below run from -300 to 254 and fit.
    w.u16(2).raw(swfw::rect(0, 2000, 0, 400)).raw(swfw::matrixTranslate(0, 0)).u8(8).u8(12);
    for (size_t r = 0; r < runs.size(); ++r) {
        // The flag bits announce which fields follow: 0x08 font, 0x04 colour, 0x02 y and 0x01 x.
        // The height belongs to the font but is stored after the offsets, so the 240 comes last.
        if (r == 0)
            w.u8(0x80 | 0x08 | 0x04 | 0x01).u16(1).u8(10).u8(20).u8(30).u16(40).u16(240);
        else
            w.u8(0x80 | 0x02).u16(static_cast<uint32_t>(100 * r));
        w.u8(static_cast<uint32_t>(runs[r]));
        // Every run gets a bit writer of its own because glyph data start and end on a byte
        // boundary. At 20 bits a glyph, 247 glyphs take 4940 bits and are padded to 618 bytes. A
        // reader that missed the padding would find the next record's flags in the wrong place.
        swfw::BitWriter b;
        for (int g = 0; g < runs[r]; ++g) {
            b.put(8, (g + static_cast<int>(r)) & 0xFF);
            b.put(12, static_cast<int64_t>(r) * 100 + g - 300);
        }
        w.raw(b.finish());
    }
    // A zero flag byte ends the list of records.
    w.u8(0);
    ASSERT_EQ(open(movieWith({tag(48, swfw::defineFont2(1, "F", {'a', 'b'}, false, false, true)),
                  tag(11, w.bytes)})),
        0);
    auto* text = elementAs<YLElementStaticText>(2, kYLElementStaticText);
    ASSERT_NE(text, nullptr);
    const HNTextRecord* record = text->records;
    // The list is walked in step with the runs, so a lost or reordered record fails at its own
    // index. For example, glyph 254 of record 3 has index 257 & 0xFF = 1 and advance 300 + 254 -
    // 300 = 254.
    for (size_t r = 0; r < runs.size(); ++r, record = record->next) {
        SCOPED_TRACE(r);
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(record->glyphCount, runs[r]);
        EXPECT_EQ(record->y, r == 0 ? 0 : 100 * static_cast<int>(r));
        for (int g = 0; g < runs[r]; ++g) {
            ASSERT_EQ(record->glyphs[g].index, static_cast<uint32_t>((g + r) & 0xFF)) << g;
            ASSERT_EQ(record->glyphs[g].advance, static_cast<int32_t>(r) * 100 + g - 300) << g;
        }
    }
    // The list must end after the fifth record, without one made from the closing zero byte.
    EXPECT_EQ(record, nullptr);
    const HNTextRecord& first = *text->records;
    EXPECT_EQ(first.fontId, 1);
    EXPECT_EQ(first.x, 40);
    EXPECT_EQ(first.height, 240);
    EXPECT_EQ(first.colour.red, 10);
    EXPECT_EQ(first.colour.blue, 30);
    EXPECT_EQ(first.colour.alpha, 255); // the tag without alpha
    EXPECT_EQ(first.next->flags, 0x80 | 0x02);
    // The second record names no font, so it has no dictionary to look one up in. Code that walks
    // the records must allow for null here.
    EXPECT_EQ(first.next->dictionary, nullptr);
}

TEST_F(PlayerTest, EditTextWithUnterminatedNameIsMalformed)
{
    Bytes edit = swfw::defineEditText(3, 1, "v", "");
    edit.pop_back();
    // Unlike a malformed font, which is dropped while the movie loads, a cut edit text makes the
    // whole open fail.
    EXPECT_EQ(open(movieWith({tag(37, edit)})), kHNErrMalformed);
}

TEST_F(PlayerTest, SoundFormats)
{
    const Bytes midi = ByteWriter().text("MThd", false).u32(6).bytes;
    Bytes smaf = ByteWriter().text("MMMD", false).u32(10).text("CNTI", false).u32(0).u16(0).bytes;
    // Byte 17 is the last one: the two names and two size words take 16 bytes, and the final pair
    // follows them.
    smaf[17] = 0x32;
    const Bytes mp3Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The format byte packs four fields. 0x2B is codec 2, rate index 2, 16-bit and stereo, while
    // 0x06 is codec 0, rate index 1, 16-bit and mono. 0xF0 covers more than one format, so the
    // type has to come from the first bytes of the data, "MThd" or "MMMD".
    ASSERT_EQ(
        open(movieWith({tag(14, swfw::defineSound(1, 0x2B, mp3Bytes)),
            tag(14, swfw::defineSound(2, 0x06, Bytes(10, 0))),
            tag(14, swfw::defineSound(3, 0xF0, midi)), tag(14, swfw::defineSound(4, 0xF0, smaf)),
            tag(514, ByteWriter().u16(5).u8(0x08).u8(0x00).u32(99).u8(1).bytes)})),
        0);
    auto* mp3 = elementAs<YLElementSound>(1, kYLElementSound);
    EXPECT_EQ(mp3->audioType, kTelvaneAudioMP3);
    EXPECT_EQ(mp3->sampleRate, 22050);
    EXPECT_EQ(mp3->bytesPerSample, 2);
    EXPECT_EQ(mp3->stereo, 1);
    EXPECT_EQ(mp3->dataLength, 10u);
    auto* pcm = elementAs<YLElementSound>(2, kYLElementSound);
    EXPECT_EQ(pcm->audioType, kTelvaneAudioPCM);
    EXPECT_EQ(pcm->sampleRate, 11025);
    // The shift is applied to 44100: two places to the right give 11025.
    EXPECT_EQ(pcm->rateShift, 2);
    EXPECT_EQ(pcm->stereo, 0);
    EXPECT_EQ(elementAs<YLElementSound>(3, kYLElementSound)->audioType, kTelvaneAudioMIDI);
    EXPECT_EQ(elementAs<YLElementSound>(4, kYLElementSound)->audioType, 64u);
    auto* own = elementAs<YLElementSound>(5, kYLElementSound);
    EXPECT_EQ(own->ownCodec, 1);
    EXPECT_EQ(own->audioType, 0x4000u);
    EXPECT_EQ(own->sampleCount, 99u);
    EXPECT_EQ(hn_player_get_content_info(player) & 1, 1u);
    EXPECT_EQ(mp3->play(1, 2, player), 1);
    ASSERT_EQ(host.soundsPlayed.size(), 1u);
    EXPECT_EQ(host.soundsPlayed[0], 1);
    // The host reads the sound's bytes through the event's data word.
    ASSERT_EQ(host.soundData.size(), 1u);
    EXPECT_EQ(host.soundData[0], mp3Bytes);
    // A second play must hand over the same bytes, which shows that the first one neither consumed
    // nor moved the element's data.
    EXPECT_EQ(mp3->play(1, 2, player), 1);
    ASSERT_EQ(host.soundData.size(), 2u);
    EXPECT_EQ(host.soundData[1], mp3Bytes);
}

TEST_F(PlayerTest, SpritesGetTheirFrameTable)
{
    ASSERT_EQ(open(movieWith({tag(39, swfw::defineSprite(1, 0, swfw::endTag())),
                  tag(39,
                      swfw::defineSprite(
                          2, 3, ByteWriter().raw(swfw::showFrame()).raw(swfw::endTag()).bytes))})),
        0);
    auto* zero = elementAs<YLElementSprite>(1, kYLElementSprite);
    // A sprite that declares no frames is given one, so its frame table is not empty.
    EXPECT_EQ(zero->frameCount, 1);
    auto* three = elementAs<YLElementSprite>(2, kYLElementSprite);
    EXPECT_EQ(three->frameCount, 3);
    // The show frame and end tags are two bytes each, a header without a body.
    EXPECT_EQ(three->bodyLength, 4u);
    EXPECT_EQ(three->loadedFrames, 0); // the body is parsed when the first node is made
}

TEST_F(PlayerTest, StoredBlocksAfterTheStream)
{
    // Blocks: [2 unread bytes][image bytes] and [2 unread][codec][format][count][sound].
    const Bytes trailer
        = ByteWriter().u16(0).u8(0xAB).u8(0xCD).u16(0).u8(0x02).u8(0x0A).u32(7).u8(0x5A).bytes;
    swfw::Movie m;
    // The last two words are offset and length, counted from the end of the stream. The image
    // block covers bytes 0 to 3 and the sound block the nine bytes from 4. Taking off the unread
    // and header bytes leaves 2 bytes of image and 1 of sound.
    m.add(tag(573, ByteWriter().u16(1).u32(0).u32(4).bytes));
    m.add(tag(515, ByteWriter().u16(2).u32(4).u32(9).bytes));
    m.add(swfw::showFrame()).add(swfw::endTag());
    ASSERT_EQ(open(m.file(swfw::Form::Plain, trailer)), 0);
    auto* image = elementAs<YLElementBitmap>(1, kYLElementBitmap);
    EXPECT_EQ(
        image->pixels.bitmapType, kHNBitmapCompressed); // in memory: the offset type becomes 16
    EXPECT_EQ(image->pixels.encodedLength, 2u);
    EXPECT_EQ(image->pixels.encodedData[0], 0xAB);
    auto* sound = elementAs<YLElementSound>(2, kYLElementSound);
    EXPECT_EQ(sound->audioType, kTelvaneAudioMP3);
    // The format byte 0x0A holds rate index 2 in bits 2 and 3, the same index that 0x2B gives in a
    // normal sound tag.
    EXPECT_EQ(sound->sampleRate, 22050);
    EXPECT_EQ(sound->sampleCount, 7u);
    EXPECT_EQ(sound->dataLength, 1u);
    EXPECT_EQ(sound->data[0], 0x5A);

    swfw::Movie past;
    // This block claims five bytes where the trailer has four, so it runs past the end by a single
    // byte.
    past.add(tag(573, ByteWriter().u16(1).u32(0).u32(5).bytes))
        .add(swfw::showFrame())
        .add(swfw::endTag());
    EXPECT_EQ(open(past.file(swfw::Form::Plain, Bytes(4, 0))), kHNErrMalformed);
    EXPECT_NE(element(1), nullptr); // the element stays until the content goes
}

TEST_F(PlayerTest, ButtonsWithRecordsActionsAndTransforms)
{
    // The same action bytes serve both condition entries, so the entries can be told apart by
    // their condition and key alone.
    const Bytes actions = swfw::doAction({0x07});
    // The tags after the buttons change elements that already exist, so they have to follow them.
    // The last tag 17 names id 1, a shape, and is passed over without failing the open.
    ASSERT_EQ(
        open(movieWith({
            tag(2, swfw::defineShape(1)),
            tag(7, swfw::defineButton(2, 1, {0x06})),
            tag(34, swfw::defineButton2(3, 1, {{0x1208, actions}, {0x0001, actions}})),
            tag(34, swfw::defineButton2(4, 1, {})),
            tag(23, ByteWriter().u16(3).raw(swfw::cxformMultiply(128, 128, 128, false)).bytes),
            tag(14, swfw::defineSound(5, 0x2B, Bytes(4, 0))),
            tag(17,
                ByteWriter()
                    .u16(3)
                    .u16(0)
                    .u16(5)
                    .u8(0x08)
                    .u8(10)
                    .raw([] {
                        // A point is eight bytes: a 4-byte position and two 2-byte levels. Reading
                        // must go on past the eight points that are kept. If it stopped there, the
                        // next sound id would be taken from the ninth point's position and come
                        // out as 8, which names nothing.
                        ByteWriter w;
                        for (int i = 0; i < 10; ++i)
                            w.u32(i).u16(1).u16(2);
                        return w.bytes;
                    }())
                    .u16(5)
                    .u8(0x04)
                    .u16(3)
                    .u16(0)
                    .bytes),
            tag(17, ByteWriter().u16(1).u16(5).u8(0).u16(0).u16(0).u16(0).bytes),
        })),
        0);
    auto* v1 = elementAs<YLElementButton>(2, kYLElementButton);
    ASSERT_NE(v1, nullptr);
    ASSERT_NE(v1->records, nullptr);
    // The button record gives the four ordinary states, and loading adds the out-down state to
    // them.
    EXPECT_EQ(v1->records->states, 0x0F | kHNButtonOutDown);
    EXPECT_EQ(v1->records->character, element(1));
    EXPECT_EQ(v1->actions1.length, 2u);
    EXPECT_EQ(v1->actions1.bytes[0], 0x06);

    auto* v2 = elementAs<YLElementButton>(3, kYLElementButton);
    ASSERT_NE(v2->condActions, nullptr);
    // The condition word 0x1208 holds two values. The low nine bits are the condition, 0x008, and
    // the bits above them are the key: 0x1208 >> 9 = 9.
    EXPECT_EQ(v2->condActions->condition, 0x008);
    EXPECT_EQ(v2->condActions->key, 9);
    EXPECT_EQ(v2->condActions->action.length, actions.size());
    ASSERT_NE(v2->condActions->next, nullptr);
    // Equal pointers show that the lookup returns the stored bytes and not a copy. A key without
    // an action gives null bytes, which callers must check.
    EXPECT_EQ(v2->getActionByKey(9).bytes, v2->condActions->action.bytes);
    EXPECT_EQ(v2->getActionByKey(3).bytes, nullptr);
    ASSERT_NE(v2->records->cxform, nullptr);
    EXPECT_EQ(v2->records->cxform->multRed, 128); // DefineButtonCxform replaced it
    EXPECT_EQ(elementAs<YLElementButton>(4, kYLElementButton)->condActions, nullptr);

    // Ten envelope points: eight kept, and the next sound id read after the tenth.
    EXPECT_EQ(v2->sounds[0], nullptr);
    EXPECT_EQ(v2->sounds[1], element(5));
    EXPECT_EQ(v2->soundInfos[1].envelopeCount, 8);
    EXPECT_EQ(v2->soundInfos[1].envelopePosition[7], 7u);
    EXPECT_EQ(v2->sounds[2], element(5));
    EXPECT_EQ(v2->soundInfos[2].loopCount, 3);
    // The flags 0x04 bring a loop count but no out point, so the out point takes this largest
    // value and does not cut the sound short.
    EXPECT_EQ(v2->soundInfos[2].outPoint, 0x7FFFFFFFu);

    YLRect hit;
    YLMatrix identity;
    HNMatrix_makeIdentity(&identity);
    // The hit area comes from the shape that the record refers to, whose width is 400, and the
    // identity matrix leaves it unchanged.
    v2->getHitBoundary(&identity, &hit);
    EXPECT_EQ(hit.xmax, 400);
}

TEST_F(PlayerTest, ButtonSoundNamingNoSoundIsMalformed)
{
    // The button exists, but the sound id 1 is that of a shape. This is stricter than the case
    // where tag 17 names something other than a button, which is ignored.
    EXPECT_EQ(open(movieWith({tag(2, swfw::defineShape(1)), tag(7, swfw::defineButton(2, 1, {})),
                  tag(17, ByteWriter().u16(2).u16(1).u8(0).u16(0).u16(0).u16(0).bytes)})),
        kHNErrMalformed);
}

// The lookup is static and needs no player, so this test uses no fixture. Menu and push buttons
// differ in drags: moving from 1 to 4 is onDragOver for a menu and nothing otherwise, while moving
// from 4 to 64 is onDragOut for a push button and nothing for a menu.
TEST(ButtonTransitions, Table)
{
    struct Case {
        uint8_t from, to;
        bool menu;
        uint16_t condition;
        uint32_t clipEvent;
        const char* handler;
    } cases[] = {
        {1, 2, false, 0x001, 0x02000, "onRollOver"},
        {1, 4, true, 0x080, 0x08000, "onDragOver"},
        {1, 4, false, 0, 0, nullptr},
        {2, 4, true, 0x004, 0x00400, "onPress"},
        {4, 2, false, 0x008, 0x00800, "onRelease"},
        {4, 64, true, 0, 0, nullptr},
        {4, 64, false, 0x010, 0x10000, "onDragOut"},
        {64, 1, false, 0x040, 0x01000, "onReleaseOutside"},
        {2, 2, false, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        uint16_t condition = 0;
        uint32_t clipEvent = 0;
        const char* handler
            = YLElementButton::getTransition(c.from, c.to, c.menu, &condition, &clipEvent);
        if (c.handler == nullptr) {
            EXPECT_EQ(handler, nullptr) << int{c.from} << "->" << int{c.to};
            // When there is no transition only the null handler counts. The zeros in those rows
            // are not compared with the output values.
            continue;
        }
        ASSERT_NE(handler, nullptr) << int{c.from} << "->" << int{c.to};
        EXPECT_STREQ(handler, c.handler);
        EXPECT_EQ(condition, c.condition);
        EXPECT_EQ(clipEvent, c.clipEvent);
    }
}

TEST_F(PlayerTest, FontPoolSharesAndCapsItsEntries)
{
    ASSERT_EQ(open(movieWith({})), 0);
    HNFontPool& pool = player->core->fontPool;
    HNFontInfo a{"Sans", 12};
    // Handles start at 1, one above the entry's index. Adding an equal font returns the same
    // handle and asks the host for no new one.
    const int32_t first = HNFontPool_addFont(&pool, &a);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(HNFontPool_addFont(&pool, &a), first);
    EXPECT_EQ(host.fontsMade, 1);
    // This adds 127 fonts to the first, which fills the pool's 128 entries with handles 2 to 128.
    // The names are null, so the size alone keeps the fonts distinct.
    for (uint32_t i = 1; i < 128; ++i) {
        HNFontInfo other{nullptr, 100 + i};
        EXPECT_EQ(HNFontPool_addFont(&pool, &other), static_cast<int32_t>(i + 1));
    }
    HNFontInfo extra{"Serif", 9};
    // A full pool still returns a valid handle, though its font is "Sans" 12 and not the one asked
    // for.
    EXPECT_EQ(HNFontPool_addFont(&pool, &extra), 1); // all entries referenced: entry 0 is shared
    // Handle 5 was added once in the loop, so one removal leaves it without references.
    HNFontPool_removeFont(&pool, 5);
    EXPECT_EQ(HNFontPool_addFont(&pool, &extra), 5); // an unreferenced entry is reused
}

TEST_F(PlayerTest, DanglingIdsAreHarmless)
{
    // The ids from 94 to 99 are not defined by any tag. The button, which is itself defined, stays
    // with a null character in its record, while the other tags have nothing to act on and are
    // skipped.
    ASSERT_EQ(open(movieWith({tag(7, swfw::defineButton(2, 99, {})),
                  tag(74, ByteWriter().u16(98).u8(0x40).bytes),
                  tag(78, ByteWriter().u16(97).raw(swfw::rect(0, 1, 0, 1)).bytes),
                  tag(59, ByteWriter().u16(96).u8(0).bytes),
                  tag(23, ByteWriter().u16(95).raw(swfw::cxformMultiply(1, 1, 1, false)).bytes),
                  tag(13, ByteWriter().u16(94).u8(1).u8('x').u8(0).bytes)})),
        0);
    auto* button = elementAs<YLElementButton>(2, kYLElementButton);
    ASSERT_NE(button->records, nullptr);
    EXPECT_EQ(button->records->character, nullptr);
    YLRect hit;
    YLMatrix identity;
    HNMatrix_makeIdentity(&identity);
    // The walk over the records must step over the null character, which leaves an empty
    // rectangle.
    button->getHitBoundary(&identity, &hit);
    EXPECT_TRUE(HNRect_isEmpty(&hit));
    // An init action for an unknown sprite must not be queued, since there would be nothing to run
    // it on.
    EXPECT_EQ(player->core->initActions.count, 0u);
}

TEST_F(PlayerTest, OversizedCountsStayInsideTheirTag)
{
    // A declared count or size is checked against the bytes its tag really has. The condition
    // action, for instance, claims 200 bytes where five remain. In five of the cases the movie
    // still opens. The sprite differs because its frame count is a legal value, and the table for
    // 65535 frames simply does not fit in memory.
    struct Case {
        const char* what;
        Bytes tagRecord;
        int32_t result;
    } cases[] = {
        {"font with 65535 glyphs in a short body",
            tag(48, ByteWriter().u16(1).u8(0).u8(0).u8(1).u8('F').u16(0xFFFF).u16(0).bytes), 0},
        {"kerning count past the tag",
            tag(48,
                [] {
                    Bytes b = swfw::defineFont2(1, "K", {'a'}, true, false, true, 1);
                    // One kerning record with wide codes takes six bytes, two for each code and
                    // two for the adjustment. The low byte of the two-byte count therefore lies
                    // eight from the end, and the count rises from 1 to 255.
                    b[b.size() - 8] = 0xFF;
                    return b;
                }()),
            0},
        {"text with 255 glyphs and no glyph data",
            tag(11,
                ByteWriter()
                    .u16(1)
                    .raw(swfw::rect(0, 1, 0, 1))
                    .raw(swfw::matrixTranslate(0, 0))
                    .u8(8)
                    .u8(8)
                    .u8(0x80)
                    .u8(255)
                    .bytes),
            0},
        {"constant pool of 1000 with one string",
            tag(600, ByteWriter().u16(1000).text("only").bytes), 0},
        {"condition action larger than the tag",
            tag(34, ByteWriter().u16(1).u8(0).u16(3).u8(0).u16(200).u16(8).u8(1).bytes), 0},
        {"sprite of 65535 frames on a small heap",
            tag(39, swfw::defineSprite(1, 0xFFFF, swfw::endTag())), kHNErrNoMemory},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(open(movieWith({c.tagRecord})), c.result) << c.what;
        // Closing also after a failed open gives back what was allocated before the failure, so
        // the next case starts from an empty player.
        hn_player_close(player);
    }
}

} // namespace
