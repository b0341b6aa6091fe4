// Define-tag parsers: each reads its tag body with the content's reader (bounded to the tag),
// makes the element on the runtime heap with pointers into the content data, and adds it to
// the dictionary, where a second definition of an id is dropped.
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"
#include "zjx/base/byte_order.h"

namespace {

template <typename T> T* makeElement(YLContentFlash* content, uint16_t id)
{
    return yl_new<T>(content->heap, id, content);
}

uint32_t rest(const YLSWFParser& r) { return r.bytesLeft(); }

void parseShape(YLContentFlash* c, int shapeVersion)
{
    YLSWFParser& r = c->reader;
    auto* shape = makeElement<YLElementShape>(c, r.getU16());
    if (shape == nullptr)
        return;
    r.getRect(&shape->bounds);
    if (shapeVersion == 4) {
        r.getRect(&shape->edgeBounds);
        r.alignByte();
        shape->flags4 = r.getU8();
        shape->lineStyle2 = 1;
    }
    shape->alphaColours = shapeVersion >= 3 ? 1 : 0;
    r.alignByte();
    shape->records = r.cur;
    shape->recordsLength = rest(r);
    c->dictionary.addElement(shape);
}

void parseMorphShape(YLContentFlash* c, bool version2)
{
    YLSWFParser& r = c->reader;
    auto* morph = makeElement<YLElementMorphShape>(c, r.getU16());
    if (morph == nullptr)
        return;
    r.getRect(&morph->startBounds);
    r.getRect(&morph->endBounds);
    if (version2) {
        r.getRect(&morph->startEdgeBounds);
        r.getRect(&morph->endEdgeBounds);
        r.alignByte();
        morph->flags2 = r.getU8();
        morph->version2 = 1;
    }
    r.alignByte();
    morph->records = r.cur;
    morph->recordsLength = rest(r);
    c->dictionary.addElement(morph);
}

void parseBitmap(YLContentFlash* c, uint16_t code)
{
    YLSWFParser& r = c->reader;
    const uint16_t id = r.getU16();
    uint8_t type = 0;
    switch (code) {
    case 6:
        type = kHNBitmapJPEG;
        break;
    case 21:
        type = kHNBitmapJPEG2;
        break;
    case 35:
        type = kHNBitmapJPEG3;
        break;
    case 20:
        type = kHNBitmapLossless;
        break;
    case 36:
        type = kHNBitmapLossless2;
        break;
    case 513:
        type = kHNBitmapImage;
        break;
    case 570:
        type = kHNBitmapCompressed;
        break;
    case 571:
        type = kHNBitmapRaw;
        break;
    case 575:
        type = kHNBitmapImage50;
        break;
    default:
        return;
    }
    auto* bitmap = yl_new<YLElementBitmap>(c->heap, id, type, c);
    if (bitmap == nullptr)
        return;
    if (code == 35)
        bitmap->pixels.typeParam = r.getU32();
    if (code == 20 || code == 36) {
        const uint8_t format = r.getU8();
        bitmap->pixels.decoded.width = r.getU16();
        bitmap->pixels.decoded.height = r.getU16();
        const uint8_t table = format == 3 ? r.getU8() : 0;
        bitmap->pixels.typeParam = uint32_t{format} * 256 + table;
    }
    bitmap->pixels.encodedData = r.cur;
    bitmap->pixels.encodedLength = rest(r);
    c->dictionary.addElement(bitmap);
}

// Data stored after the SWF stream: [end of stream + offset, + length) must lie in the data.
bool storedBlockFits(const YLContentFlash* c, uint32_t offset, uint32_t length)
{
    const uint64_t start = static_cast<uint64_t>(c->streamEnd - c->data) + offset;
    return start + length <= c->length;
}

void parseImageOffset(YLContentFlash* c, uint16_t code, HNPlayer* player)
{
    YLSWFParser& r = c->reader;
    const uint16_t id = r.getU16();
    const uint32_t offset = r.getU32();
    const uint32_t length = r.getU32();
    const bool fits = storedBlockFits(c, offset, length) && length >= 2;
    auto* bitmap = yl_new<YLElementBitmap>(
        c->heap, id, code == 573 ? kHNBitmapCompressedOffset : kHNBitmapImage50Offset, c);
    if (bitmap != nullptr) {
        if (fits) {
            const uint8_t* start = c->streamEnd + offset + 2;
            bitmap->pixels.encodedData = start;
            bitmap->pixels.encodedLength = length - 2;
            if (c->file != nullptr)
                bitmap->pixels.typeParam = static_cast<uint32_t>(start - c->data);
            else
                bitmap->pixels.bitmapType = code == 573 ? kHNBitmapCompressed : kHNBitmapImage50;
        }
        c->dictionary.addElement(bitmap);
    }
    // A block outside the data, or too short for its two leading bytes, is malformed content.
    if (!fits)
        hn_player_abort(player, kHNErrMalformed);
}

void parseSound(YLContentFlash* c, HNPlayer* player)
{
    YLSWFParser& r = c->reader;
    auto* sound = makeElement<YLElementSound>(c, r.getU16());
    if (sound == nullptr)
        return;
    sound->initialize();
    const uint8_t format = r.getU8();
    sound->setFlag(format, 0xFFFFFFFFu);
    sound->sampleCount = r.getU32();
    if (sound->audioType == kTelvaneAudioMP3)
        sound->seekSamples = r.getU16();
    sound->data = r.cur;
    sound->dataLength = rest(r);
    player->contentInfo |= 1;
    sound->decideTypeFromData();
    c->dictionary.addElement(sound);
}

void parseFlashSound(YLContentFlash* c, HNPlayer* player)
{
    YLSWFParser& r = c->reader;
    auto* sound = makeElement<YLElementSound>(c, r.getU16());
    if (sound == nullptr)
        return;
    sound->initialize();
    const uint8_t codec = r.getU8();
    const uint8_t format = r.getU8();
    sound->setFlag(format, codec);
    sound->sampleCount = r.getU32();
    sound->data = r.cur;
    sound->dataLength = rest(r);
    player->contentInfo |= 1;
    c->dictionary.addElement(sound);
}

void parseFlashSoundOffset(YLContentFlash* c, HNPlayer* player)
{
    YLSWFParser& r = c->reader;
    const uint16_t id = r.getU16();
    const uint32_t offset = r.getU32();
    const uint32_t length = r.getU32();
    // The block's 8-byte head (2 unread bytes, codec, format, sample count) must be there.
    const bool fits = storedBlockFits(c, offset, length) && length >= 8;
    auto* sound = makeElement<YLElementSound>(c, id);
    if (sound != nullptr) {
        sound->initialize();
        if (fits) {
            const uint8_t* block = c->streamEnd + offset;
            if (c->file != nullptr) {
                sound->ownCodec = 1;
                sound->audioType = kTelvaneAudioLazy;
                sound->data = block + 2;
                sound->dataLength = length - 2;
                sound->fileOffset = static_cast<uint32_t>(block + 2 - c->data);
            } else {
                sound->setFlag(block[3], block[2]);
                sound->sampleCount = zjx::load_le32(block + 4);
                sound->data = block + 8;
                sound->dataLength = length - 8;
            }
        }
        c->dictionary.addElement(sound);
    }
    if (!fits)
        hn_player_abort(player, kHNErrMalformed);
}

// Glyph shapes of a font from an offset table: glyph i runs from offset i to offset i + 1, the
// last one to `lastEnd`. False when an offset leaves the tag or runs backwards.
bool makeGlyphs(YLContentFlash* c, YLElementFont* font, const uint8_t* table,
    const uint32_t* offsets, const uint8_t* lastEnd)
{
    font->glyphs = YLElementShape::newArray(font->glyphCount, c, c->heap);
    if (font->glyphs == nullptr)
        return false;
    const uint8_t* tagEnd = c->reader.end;
    for (uint32_t i = 0; i < font->glyphCount; ++i) {
        const uint8_t* start = table + offsets[i];
        const uint8_t* end = i + 1 < font->glyphCount ? table + offsets[i + 1] : lastEnd;
        if (start > end || end > tagEnd || start < table)
            return false;
        font->glyphs[i].records = start;
        font->glyphs[i].recordsLength = static_cast<uint32_t>(end - start);
    }
    return true;
}

void parseFont(YLContentFlash* c)
{
    YLSWFParser& r = c->reader;
    auto* font = makeElement<YLElementFont>(c, r.getU16());
    if (font == nullptr)
        return;
    if (!font->setFontName("Times New Roman", 15, c->heap)) {
        YLElement_delete(font);
        return;
    }
    const uint8_t* table = r.cur;
    const uint32_t left = rest(r);
    const uint16_t first = r.getU16();
    font->glyphCount = left >= 2 ? static_cast<uint16_t>(first / 2) : 0;
    if (font->glyphCount > 0) {
        if (uint32_t{font->glyphCount} * 2 > left) {
            YLElement_delete(font);
            return;
        }
        uint32_t* offsets
            = static_cast<uint32_t*>(YLMemoryManager::alloc(c->heap, font->glyphCount * 4u));
        if (offsets == nullptr) {
            YLElement_delete(font);
            return;
        }
        for (uint32_t i = 0; i < font->glyphCount; ++i)
            offsets[i] = uint32_t{table[2 * i]} | uint32_t{table[2 * i + 1]} << 8;
        const bool ok = makeGlyphs(c, font, table, offsets, r.end);
        YLMemoryManager::free(offsets);
        if (!ok) {
            YLElement_delete(font);
            return;
        }
    }
    c->dictionary.addElement(font);
}

void parseFontInfo(YLContentFlash* c, bool form2)
{
    YLSWFParser& r = c->reader;
    YLElement* e = c->dictionary.getElement(r.getU16());
    if (e == nullptr || e->kind != kYLElementFont)
        return;
    auto* font = static_cast<YLElementFont*>(e);
    uint32_t nameLength = r.getU8();
    if (nameLength > rest(r))
        nameLength = rest(r);
    // Out of memory stops the player; the font keeps the name it had.
    (void)font->setFontName(reinterpret_cast<const char*>(r.cur), nameLength, c->heap);
    r.cur += nameLength;
    const uint8_t info = r.getU8();
    uint16_t flags = 0;
    if (info & 0x01)
        flags |= kYLFontWideCodes;
    if (info & 0x02)
        flags |= kYLFontBold;
    if (info & 0x04)
        flags |= kYLFontItalic;
    if (info & 0x08)
        flags |= kYLFontANSI;
    if (info & 0x10)
        flags |= kYLFontShiftJIS;
    if (info & 0x20)
        flags |= kYLFontSmallText;
    font->fontFlags = flags;
    if (form2)
        r.getU8();
    const uint32_t need = uint32_t{font->glyphCount} * ((flags & kYLFontWideCodes) ? 2 : 1);
    font->codeTable = rest(r) >= need ? r.cur : nullptr;
}

void parseFont2(YLContentFlash* c, bool font3)
{
    YLSWFParser& r = c->reader;
    auto* font = makeElement<YLElementFont>(c, r.getU16());
    if (font == nullptr)
        return;
    auto drop = [&] { YLElement_delete(font); };
    if (!font->setFontName("Times New Roman", 15, c->heap))
        return drop();
    font->fontFlags = r.getU8();
    r.getU8(); // language
    uint32_t nameLength = r.getU8();
    if (nameLength > rest(r))
        nameLength = rest(r);
    if (!font->setFontName(reinterpret_cast<const char*>(r.cur), nameLength, c->heap))
        return drop();
    r.cur += nameLength;
    if (rest(r) < 2)
        return drop();
    font->glyphCount = r.getU16();
    const bool wideOffsets = (font->fontFlags & kYLFontWideOffsets) != 0;
    const bool wideCodes = (font->fontFlags & kYLFontWideCodes) != 0;
    if (font->glyphCount > 0) {
        const uint8_t* table = r.cur;
        const uint32_t width = wideOffsets ? 4 : 2;
        if (uint64_t{font->glyphCount + 1u} * width > rest(r))
            return drop();
        auto* offsets
            = static_cast<uint32_t*>(YLMemoryManager::alloc(c->heap, font->glyphCount * 4u));
        if (offsets == nullptr)
            return drop();
        for (uint32_t i = 0; i < font->glyphCount; ++i)
            offsets[i] = wideOffsets ? r.getU32() : r.getU16();
        const uint32_t codeOffset = wideOffsets ? r.getU32() : r.getU16();
        const bool codeInside = codeOffset <= static_cast<uint32_t>(r.end - table);
        const bool ok = codeInside && makeGlyphs(c, font, table, offsets, table + codeOffset);
        YLMemoryManager::free(offsets);
        if (!ok)
            return drop();
        r.cur = table + codeOffset;
        const uint32_t codeBytes = uint32_t{font->glyphCount} * (wideCodes ? 2 : 1);
        if (rest(r) < codeBytes)
            return drop();
        font->codeTable = r.cur;
        r.cur += codeBytes;
    }
    if (font->fontFlags & kYLFontHasLayout) {
        font->ascent = static_cast<int16_t>(r.getU16());
        font->descent = static_cast<int16_t>(r.getU16());
        r.getU16(); // leading
        if (rest(r) < 2u * font->glyphCount)
            return drop();
        font->advanceTable = r.cur;
        r.cur += 2u * font->glyphCount;
        if (font->glyphCount > 0) {
            YLRect ignored;
            for (uint32_t i = 0; i < font->glyphCount; ++i)
                r.getRect(&ignored);
            r.alignByte();
            font->kerningCount = r.getU16();
            font->kerningTable = r.cur;
            // Only whole records inside the tag are kept.
            if (uint32_t{font->kerningCount} * 6 > rest(r))
                font->kerningCount = static_cast<uint16_t>(rest(r) / 6);
        }
    }
    if (font3)
        font->fontFlags |= kYLFontUnits20;
    c->dictionary.addElement(font);
}

void parseText(YLContentFlash* c, bool withAlpha, HNPlayer* player)
{
    YLSWFParser& r = c->reader;
    auto* text = makeElement<YLElementStaticText>(c, r.getU16());
    if (text == nullptr)
        return;
    r.getRect(&text->bounds);
    r.getMatrix(&text->matrix);
    r.alignByte();
    const uint8_t glyphBits = r.getU8();
    const uint8_t advanceBits = r.getU8();
    while (rest(r) > 0) {
        const uint8_t flags = r.getU8();
        if (flags == 0)
            break;
        if ((flags & 0x80) == 0) {
            hn_player_abort(player, kHNErrMalformed);
            break;
        }
        HNTextRecord head{};
        head.flags = flags;
        if (flags & kHNTextHasFont) {
            head.dictionary = &c->dictionary;
            head.fontId = r.getU16();
        }
        if (flags & kHNTextHasColour) {
            r.getColor(&head.colour, withAlpha);
            if (!withAlpha)
                head.colour.alpha = 255;
        }
        if (flags & kHNTextHasX)
            head.x = static_cast<int16_t>(r.getU16());
        if (flags & kHNTextHasY)
            head.y = static_cast<int16_t>(r.getU16());
        if (flags & kHNTextHasFont)
            head.height = r.getU16();
        head.glyphCount = r.getU8();
        auto* record = static_cast<HNTextRecord*>(YLMemoryManager::alloc(c->heap,
            uint32_t{sizeof(HNTextRecord)} + head.glyphCount * uint32_t{sizeof(HNGlyphEntry)}));
        if (record == nullptr)
            break;
        *record = head;
        if (record->glyphCount > 0) {
            record->glyphs = reinterpret_cast<HNGlyphEntry*>(record + 1);
            r.alignByte();
            for (uint32_t i = 0; i < record->glyphCount; ++i) {
                record->glyphs[i].index = r.getBits(glyphBits);
                record->glyphs[i].advance = r.getSbits(advanceBits);
            }
            r.alignByte();
        }
        text->addTextRecord(record);
    }
    c->dictionary.addElement(text);
}

// A NUL-terminated string inside the tag, or null.
const char* tagString(YLSWFParser& r)
{
    const auto* nul = static_cast<const uint8_t*>(std::memchr(r.cur, 0, rest(r)));
    if (nul == nullptr)
        return nullptr;
    const char* s = reinterpret_cast<const char*>(r.cur);
    r.cur = nul + 1;
    return s;
}

void parseEditText(YLContentFlash* c, HNPlayer* player)
{
    YLSWFParser& r = c->reader;
    auto* edit = makeElement<YLElementDynamicText>(c, r.getU16());
    if (edit == nullptr)
        return;
    r.getRect(&edit->bounds);
    r.alignByte();
    const uint16_t flags = r.getU16();
    edit->editFlags = flags | ((flags & kHNEditBorder) ? uint32_t{kHNEditBorderBit} : 0u);
    if (flags & kHNEditHasFont) {
        edit->fontId = r.getU16();
        edit->dictionary = &c->dictionary;
        edit->fontHeight = r.getU16();
    }
    if (flags & kHNEditHasColour)
        r.getColor(&edit->colour, true);
    if (flags & kHNEditHasMaxLength)
        edit->maxLength = r.getU16();
    if (flags & kHNEditHasLayout) {
        edit->alignment = r.getU8();
        edit->leftMargin = r.getU16();
        edit->rightMargin = r.getU16();
        edit->indent = r.getU16();
        edit->leading = r.getU16();
    }
    // The strings stay in the content data; one cut by the tag end is malformed content.
    edit->variableName = tagString(r);
    edit->initialText = (flags & kHNEditHasText) ? tagString(r) : nullptr;
    if (edit->variableName == nullptr
        || ((flags & kHNEditHasText) && edit->initialText == nullptr)) {
        YLElement_delete(edit);
        hn_player_abort(player, kHNErrMalformed);
        return;
    }
    c->dictionary.addElement(edit);
}

void parseSprite(YLContentFlash* c)
{
    YLSWFParser& r = c->reader;
    auto* sprite = makeElement<YLElementSprite>(c, r.getU16());
    if (sprite == nullptr)
        return;
    if (!sprite->createFrames(c->heap, r.getU16())) {
        YLElement_delete(sprite);
        return;
    }
    sprite->bodyStart = r.cur;
    sprite->bodyLength = rest(r);
    c->dictionary.addElement(sprite);
}

} // namespace

bool YLDefineTags_parse(YLContentFlash* c, uint16_t code, HNPlayer* player)
{
    if (code >= 521 && code <= 525)
        c->reader.getU8(); // own variants carry one leading byte
    switch (code) {
    case 2:
    case 521:
        parseShape(c, 1);
        return true;
    case 22:
    case 522:
        parseShape(c, 2);
        return true;
    case 32:
    case 523:
        parseShape(c, 3);
        return true;
    case 83:
        parseShape(c, 4);
        return true;
    case 46:
        parseMorphShape(c, false);
        return true;
    case 84:
        parseMorphShape(c, true);
        return true;
    case 6:
    case 21:
    case 35:
    case 20:
    case 36:
    case 513:
    case 570:
    case 571:
    case 575:
        parseBitmap(c, code);
        return true;
    case 573:
    case 576:
        parseImageOffset(c, code, player);
        return true;
    case 14:
        parseSound(c, player);
        return true;
    case 514:
        parseFlashSound(c, player);
        return true;
    case 515:
        parseFlashSoundOffset(c, player);
        return true;
    case 10:
    case 524:
        parseFont(c);
        return true;
    case 13:
        parseFontInfo(c, false);
        return true;
    case 62:
        parseFontInfo(c, true);
        return true;
    case 48:
    case 525:
        parseFont2(c, false);
        return true;
    case 75:
        parseFont2(c, true);
        return true;
    case 11:
        parseText(c, false, player);
        return true;
    case 33:
        parseText(c, true, player);
        return true;
    case 37:
        parseEditText(c, player);
        return true;
    case 39:
        parseSprite(c);
        return true;
    default:
        return false;
    }
}
