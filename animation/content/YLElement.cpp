// The per-kind element operations that do not need the renderer: bitmap
// pixel reads, glyph lookup and kerning, font names, sound formats and playing.
#include "YLElement.h"

#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "YLContentFlash.h"
#include "YLDictionary.h"
#include "YLDisplay.h"
#include "YLSoundMixer.h"
#include "YLSoundMixerChannels.h"
#include "zjx/base/byte_order.h"

// ---- shapes ----

void YLElementShape::getRect(YLRect* rect, YLDisplayNode* node)
{
    if (flags4 != 0)
        *rect = edgeBounds;
    else
        getBoundary(rect, node);
}

namespace {
// Sits directly in front of the first shape, so that deleteArray can learn the element count from
// the shape pointer alone.
struct ShapeArrayHeader {
    uint32_t count;
    uint32_t pad;
};
static_assert(sizeof(ShapeArrayHeader) == 8);
} // namespace

// Returns the address of the first shape, not of the allocated block, so the result must be
// released through deleteArray. Null means that the size was too large or the allocation failed; n
// of 0 still gives a non-null pointer.
YLElementShape* YLElementShape::newArray(uint32_t n, YLContent* content, YLMemoryManager* heap)
{
    // The product is formed in 64 bits so that a huge n cannot wrap to a small size before the
    // limit is checked.
    const uint64_t bytes = sizeof(ShapeArrayHeader) + uint64_t{n} * sizeof(YLElementShape);
    if (bytes > 0x7FFFFFFF)
        return nullptr;
    auto* header = static_cast<ShapeArrayHeader*>(
        YLMemoryManager::alloc(heap, static_cast<uint32_t>(bytes)));
    if (header == nullptr)
        return nullptr;
    header->count = n;
    auto* shapes = reinterpret_cast<YLElementShape*>(header + 1);
    for (uint32_t i = 0; i < n; ++i)
        new (&shapes[i]) YLElementShape(0, content);
    return shapes;
}

void YLElementShape::deleteArray(YLElementShape* shapes)
{
    if (shapes == nullptr)
        return;
    auto* header = reinterpret_cast<ShapeArrayHeader*>(shapes) - 1;
    for (uint32_t i = 0; i < header->count; ++i)
        shapes[i].~YLElementShape();
    YLMemoryManager::free(header);
}

namespace {

// start + ratio * (end - start), the ratio 0 to 65535 taken as 16.16.
int32_t morphValue(int32_t start, int32_t end, uint32_t ratio)
{
    // The delta splits into a signed high half and an unsigned low half, and only the low product
    // needs rounding. From 200 to 100 at ratio 32768 the halves are -1 and 65436, high is -32768,
    // low is 32718 and the result is 150.
    const int32_t delta = end - start;
    const int64_t high = int64_t(ratio) * (delta >> 16);
    const int64_t low = (int64_t(ratio) * (delta & 0xFFFF) + 0x8000) >> 16;
    return int32_t(start + high + low);
}

void morphRect(const YLRect& a, const YLRect& b, uint32_t ratio, YLRect* out)
{
    out->xmin = morphValue(a.xmin, b.xmin, ratio);
    out->ymin = morphValue(a.ymin, b.ymin, ratio);
    out->xmax = morphValue(a.xmax, b.xmax, ratio);
    out->ymax = morphValue(a.ymax, b.ymax, ratio);
}

} // namespace

void YLElementMorphShape::getBoundary(YLRect* rect, YLDisplayNode* node)
{
    // Ratio 0 is the start of the morph. An empty start rectangle is returned as it is, without
    // interpolation.
    if (node == nullptr || node->ratio == 0 || HNRect_isEmpty(&startBounds))
        *rect = startBounds;
    else
        morphRect(startBounds, endBounds, node->ratio, rect);
}

void YLElementMorphShape::getRect(YLRect* rect, YLDisplayNode* node)
{
    // Without flags2 the edge rectangles are ignored and the ordinary morph bounds serve. With it
    // the edge pair is interpolated, with no test for an empty start.
    if (flags2 == 0) {
        getBoundary(rect, node);
        return;
    }
    if (node == nullptr || node->ratio == 0)
        *rect = startEdgeBounds;
    else
        morphRect(startEdgeBounds, endEdgeBounds, node->ratio, rect);
}

// ---- texts ----

void HNTextRecord_delete(HNTextRecord* record)
{
    while (record != nullptr) {
        HNTextRecord* next = record->next;
        YLMemoryManager::free(record);
        record = next;
    }
}

// Resolves the font id on first use and caches the result. Clearing the dictionary pointer marks
// the lookup as done, so an id that is absent or names another kind of element keeps giving null,
// even if such a font is added later.
YLElementFont* HNTextRecord_font(HNTextRecord* r)
{
    if (r->font == nullptr && r->dictionary != nullptr) {
        YLElement* e = r->dictionary->getElement(r->fontId);
        if (e != nullptr && e->kind == kYLElementFont)
            r->font = static_cast<YLElementFont*>(e);
        r->dictionary = nullptr;
    }
    return r->font;
}

// Gives the 16.16 factor from glyph units to text height, for an em of 20480 units with
// kYLFontUnits20 and 1024 without. A height of 240 gives 768 or 15360 respectively; a null font
// counts as the 1024-unit kind.
int32_t HNTextRecord_glyphScale(const YLElementFont* font, uint16_t height)
{
    return font != nullptr && (font->fontFlags & kYLFontUnits20) ? int32_t(height) * 65536 / 20480
                                                                 : int32_t(height) * 64;
}

YLElementStaticText::~YLElementStaticText() { HNTextRecord_delete(records); }

// Appends at the tail, because readGlyphs carries style and position from one record to the next
// and so depends on their order. The element then owns the record and frees it in its destructor.
void YLElementStaticText::addTextRecord(HNTextRecord* record)
{
    HNTextRecord** tail = &records;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = record;
}

// Fills at most max entries but returns the total number of glyphs, so a call with max 0 writes
// nothing and tells how large the array has to be.
int32_t YLElementStaticText::readGlyphs(YLStaticGlyph* out, int32_t max)
{
    // These live outside the loop because a record states only what changes; what its flags omit
    // carries on from the record before, including the x reached after its last glyph.
    YLElementFont* font = nullptr;
    uint32_t colour = 0;
    uint16_t height = 0;
    int32_t x = 0, y = 0, n = 0;
    for (HNTextRecord* r = records; r != nullptr; r = r->next) {
        if (r->flags & kHNTextHasFont) {
            // Looked up once, whether or not the id names a font.
            if (r->font == nullptr && r->dictionary != nullptr) {
                YLElement* e = r->dictionary->getElement(r->fontId);
                if (e != nullptr && e->kind == kYLElementFont)
                    r->font = static_cast<YLElementFont*>(e);
                r->dictionary = nullptr;
            }
            font = r->font;
            height = r->height;
        }
        if (r->flags & kHNTextHasColour)
            colour = uint32_t{r->colour.alpha} << 24 | uint32_t{r->colour.red} << 16
                | uint32_t{r->colour.green} << 8 | r->colour.blue;
        if (r->flags & kHNTextHasX)
            x = r->x;
        if (r->flags & kHNTextHasY)
            y = r->y;
        for (uint32_t i = 0; i < r->glyphCount; ++i, ++n) {
            const HNGlyphEntry& g = r->glyphs[i];
            if (n < max) {
                YLStaticGlyph& o = out[n];
                o = YLStaticGlyph{};
                o.indexInRecord = static_cast<uint8_t>(i);
                o.x = x;
                o.y = y;
                o.advance = g.advance;
                o.colour = colour;
                o.height = height;
                if (font != nullptr) {
                    const bool wide = (font->fontFlags & kYLFontWideCodes) != 0;
                    // A glyph index beyond the font's table reads no code.
                    if (font->codeTable != nullptr && g.index < font->glyphCount)
                        o.code = wide ? zjx::load_le16(font->codeTable + 2 * g.index)
                                      : font->codeTable[g.index];
                    o.hasFont = 1;
                    o.fontFlags = font->fontFlags;
                    o.fontName = font->name;
                    o.ascent = font->ascent;
                    o.descent = font->descent;
                    if ((font->fontFlags & kYLFontHasLayout) && font->advanceTable != nullptr) {
                        const uint16_t index = font->findGlyphIndexForCode(o.code);
                        if (index != 0xFFFF)
                            o.layoutAdvance = static_cast<int16_t>(
                                zjx::load_le16(font->advanceTable + 2 * index));
                    }
                }
            }
            x = YLInt32_add(x, g.advance);
        }
    }
    return n;
}

// ---- fonts ----

YLElementFont::~YLElementFont()
{
    if (name != nullptr)
        YLString_unref(name);
    YLElementShape::deleteArray(glyphs);
}

// Binary search, so codeTable must be in ascending order. For codes 65, 66, 70 a search for 70
// tries index 1, then 2, and returns 2. An absent code, a missing table or a font without glyphs
// gives 0xFFFF.
uint16_t YLElementFont::findGlyphIndexForCode(uint16_t code) const
{
    if (codeTable == nullptr)
        return 0xFFFF;
    const bool wide = (fontFlags & kYLFontWideCodes) != 0;
    int32_t low = 0, high = static_cast<int32_t>(glyphCount) - 1;
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        const uint16_t value = wide ? zjx::load_le16(codeTable + 2 * mid) : codeTable[mid];
        if (value == code)
            return static_cast<uint16_t>(mid);
        if (value < code)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return 0xFFFF;
}

int16_t YLElementFont::getKerningForCodes(uint16_t code1, uint16_t code2) const
{
    if ((fontFlags & kYLFontWideCodes) == 0 || kerningTable == nullptr || kerningCount == 0)
        return 0;
    // An entry is 6 bytes: first code, second code and signed adjustment, each 16-bit
    // little-endian. The scan runs from the end, so if a pair occurs twice the later entry wins.
    for (int32_t i = kerningCount - 1; i >= 0; --i) {
        const uint8_t* r = kerningTable + 6 * i;
        if (zjx::load_le16(r) == code1 && zjx::load_le16(r + 2) == code2)
            return static_cast<int16_t>(zjx::load_le16(r + 4));
    }
    return 0;
}

bool YLElementFont::setFontName(const char* text, uint32_t length, YLMemoryManager* heap)
{
    // The new string is made before the old one is released, so a failure leaves the previous name
    // in place.
    YLString* s = YLString_newN(text, length, heap);
    if (s == nullptr)
        return false;
    if (name != nullptr)
        YLString_unref(name);
    name = s;
    return true;
}

// SWF text is UTF-8 from version 6 on; a font without content counts as not UTF-8.
bool YLElementFont::isFontNameUTF8() const { return content != nullptr && content->version > 5; }

// ---- sounds ----

uint32_t YLElementSound_typeOfFormat(uint8_t nibble)
{
    switch (nibble & 0x0F) {
    case 0:
    case 3:
        return kTelvaneAudioPCM;
    case 1:
        return kTelvaneAudioADPCM;
    case 2:
        return kTelvaneAudioMP3;
    case 10:
        return 0x40000;
    case 15:
        return kTelvaneAudioByData;
    default:
        return 0;
    }
}

uint32_t YLElementSound_typeOfCodec(uint8_t nibble)
{
    static const uint32_t kTypes[16]
        = {8, 16, 32, 1, 2, 4, 64, 128, 0x4000, 0x8000, 0x10000, 0x2000, 0x20000, 0, 0, 0x40000000};
    // The mask keeps the index within the table. Codecs 13 and 14 give 0, a type that play
    // refuses.
    return kTypes[nibble & 0x0F];
}

YLElementSound::~YLElementSound()
{
    // The mixer and its channels are told to drop this sound and its mixerSource before that
    // memory is freed. With no content, player or mixer there is nothing to detach from.
    if (content != nullptr && content->player != nullptr && content->player->mixer != nullptr) {
        YLSoundMixer* mixer = content->player->mixer;
        mixer->removeSound(this);
        if (mixerSource != nullptr && mixer->channels != nullptr)
            static_cast<YLSoundMixer2*>(mixer->channels)->removeSound(mixerSource);
    }
    if (mixerSource != nullptr)
        YLMemoryManager::free(mixerSource);
}

void YLElementSound::initialize()
{
    ownCodec = rateShift = 0;
    sampleRate = 0;
    bytesPerSample = 1;
    stereo = 0;
    audioType = 0;
    sampleCount = 0;
    // The pointer is dropped, not freed; the destructor does not free the data either.
    data = nullptr;
    dataLength = 0;
    seekSamples = 0;
    fileOffset = 0;
}

void YLElementSound::setSampleRate(uint16_t rate)
{
    sampleRate = rate;
    // The shift counts halvings from 44100, with 5500 standing for the third; a rate not listed
    // gives 0.
    rateShift = rate == 5500 ? 3 : rate == 11025 ? 2 : rate == 22050 ? 1 : 0;
}

// A codec below 256 selects from the codec table; otherwise the high nibble of format names the
// type. Format 0x2F with codec 256 gives MP3, 44100, 2 bytes per sample and stereo. A mono format
// leaves stereo as it was, so the clearing is left to initialize.
void YLElementSound::setFlag(uint8_t format, uint32_t codec)
{
    ownCodec = codec < 256 ? 1 : 0;
    static const uint16_t kRates[4] = {5500, 11025, 22050, 44100};
    setSampleRate(kRates[(format >> 2) & 3]);
    bytesPerSample = (format & 0x02) ? 2 : 1;
    if (format & 0x01)
        stereo = 1;
    audioType = ownCodec ? YLElementSound_typeOfCodec(static_cast<uint8_t>(codec))
                         : YLElementSound_typeOfFormat(format >> 4);
}

void YLElementSound::decideTypeFromData()
{
    if (audioType != kTelvaneAudioByData || data == nullptr || dataLength <= 3)
        return;
    if (std::memcmp(data, "MThd", 4) == 0) {
        audioType = kTelvaneAudioMIDI;
        return;
    }
    // Byte 17 is read below, so at least 18 bytes are needed.
    if (std::memcmp(data, "MMMD", 4) != 0 || dataLength <= 17
        || std::memcmp(data + 8, "CNTI", 4) != 0)
        return;
    // Both nibbles pick the type: 0x32 gives 64 and 0x35 gives 0x10000. A pair outside these
    // ranges, such as 0x39 or 0x60, leaves kTelvaneAudioByData in place.
    const uint8_t high = data[17] >> 4, low = data[17] & 0x0F;
    if (high <= 2) {
        audioType = 4;
    } else if (high <= 5) {
        if (low <= 1)
            audioType = 4;
        else if (low <= 3)
            audioType = 64;
        else if (low <= 8)
            audioType = 0x10000;
    }
}

int32_t YLElementSound::play(uint8_t hostParameter, uint16_t loopCount, HNPlayer* player)
{
    if (audioType == kTelvaneAudioLazy) {
        // The stored block is read on first play: its 6-byte header, then the sound.
        if (content == nullptr || content->file == nullptr || dataLength < 6)
            return 0;
        if (hncb_FileSeek(player, content->file, 0, static_cast<int32_t>(fileOffset)) == 0)
            return 0;
        // The data area doubles as the read buffer, so it has to be writable and hold dataLength
        // bytes, header included. A failed read returns before the type changes, so the next call
        // tries again.
        auto* area = const_cast<uint8_t*>(data);
        if (hncb_FileRead(player, content->file, area, static_cast<int32_t>(dataLength))
            != static_cast<int32_t>(dataLength))
            return 0;
        // The header is codec, format and a 32-bit sample count. A one-byte codec is below 256, so
        // setFlag uses the codec table; it also overwrites the lazy type, which keeps later calls
        // from stripping the header again.
        const uint8_t codec = area[0];
        setFlag(area[1], codec);
        sampleCount = zjx::load_le32(area + 2);
        data = area + 6;
        dataLength -= 6;
    }
    if (audioType == 0)
        return 0;
    // The player's one request record is refilled for each play, so it describes the latest sound
    // only.
    HNSoundInfo& request = player->backgroundSound;
    request.identifier = characterId;
    request.type = audioType;
    request.data = data;
    request.length = dataLength;
    request.hostParameter = hostParameter;
    request.loopCount = loopCount;
    request.sampleRate = sampleRate;
    request.bytesPerSample = bytesPerSample;
    request.stereo = stereo;
    request.sampleCount = sampleCount;
    hncb_PlaySound(player, &request);
    return 1;
}

namespace {
YLEditTextNodeMaker gEditTextNodeMaker = nullptr;
} // namespace

// Until a maker is installed, or after null is installed, dynamic texts get the plain YLElement
// node. The pointer is shared by all of them and affects only nodes created afterwards.
void YLElementDynamicText_installNodeMaker(YLEditTextNodeMaker maker)
{
    gEditTextNodeMaker = maker;
}

YLDisplayNode* YLElementDynamicText::createDisplayNode(YLDisplay* display)
{
    return gEditTextNodeMaker != nullptr ? gEditTextNodeMaker(display, this)
                                         : YLElement::createDisplayNode(display);
}

void YLElementDynamicText::getBoundary(YLRect* rect, YLDisplayNode* node)
{
    // The node's own text bounds win when it can supply them; the element's bounds are the
    // fallback.
    if (node == nullptr || !node->getTextBounds(rect))
        *rect = bounds;
}
