// Header, tag loop and file-level tags of SWF-family content, and image content.
#include "YLContentFlash.h"

#include <cstring>

#include <zlib.h>

#include "HNCore.h"
#include "HNScript.h"
#include "HNPlayer.h"
#include "PV3DScene.h"
#include "VZ3DScript.h"
#include "YLDisplayNodeSprite.h"
#include "YLElementButton.h"
#include "zjx/base/byte_order.h"

namespace {

// Bits written most significant first, as shape records are read.
struct ShapeBitWriter {
    // The target must be zeroed beforehand, because put only sets one bits and leaves zero bits as
    // they are.
    uint8_t* out;
    uint32_t bit = 0;
    void put(uint32_t count, uint32_t value)
    {
        // Takes the low count bits of value from the highest down. Starting at bit 0, put(6, 0x05)
        // writes 000101 and leaves the first byte at 0x14, with the next write starting at bit 6.
        for (uint32_t i = count; i-- > 0;) {
            if ((value >> i) & 1u)
                out[bit >> 3] |= static_cast<uint8_t>(0x80u >> (bit & 7));
            ++bit;
        }
    }
    void putByte(uint8_t value) { put(8, value); }
};

// One bitmap fill style scaled 20 (twips per pixel), no rotation, no translation: 10 bytes.
void putScaledBitmapFill(ShapeBitWriter& w, uint16_t bitmapId)
{
    w.putByte(0x43); // clipped, unsmoothed bitmap
    // The id goes low byte first, so bitmap 1 is written as 01 00.
    w.putByte(static_cast<uint8_t>(bitmapId));
    w.putByte(static_cast<uint8_t>(bitmapId >> 8));
    // 0x140000 needs 21 bits and the sign one more, hence 22. The matrix then takes 1 + 5 + 22 +
    // 22 + 1 + 5 = 56 bits, so a fill that starts on a byte boundary also ends on one.
    constexpr uint32_t kScaleBits = 22; // 20.0 in 16.16 is 0x140000, signed
    w.put(1, 1);
    w.put(5, kScaleBits);
    w.put(kScaleBits, 20u << 16);
    w.put(kScaleBits, 20u << 16);
    w.put(1, 0); // no rotation
    w.put(5, 0); // no translation bits
}

// A straight horizontal or vertical edge with a 16-bit delta: 3 bytes.
void putEdge16(ShapeBitWriter& w, bool vertical, int32_t delta)
{
    w.put(1, 1);  // edge
    w.put(1, 1);  // straight
    // The field holds the width less two, so 14 stands for 16 bits.
    w.put(4, 14); // 16-bit delta
    w.put(1, 0);  // not a general line
    w.put(1, vertical ? 1 : 0);
    // Negative deltas are written in two's complement: -2000 becomes 0xF830. The delta must fit a
    // signed 16-bit value, which at 20 twips per pixel allows at most 1638 pixels.
    w.put(16, static_cast<uint16_t>(delta));
}

} // namespace

// The picture of an image content no larger than kSmallImageSide on each side: two fill
// styles (the placeholder bitmap 0xFFFF and bitmap 1, both 20 twips per pixel), no line
// styles, and a rectangle drawn in fill style 2 with 16-bit coordinates, in a fixed record.
void writeSmallImageShape(uint8_t* out, uint16_t width, uint16_t height)
{
    // count, two fills of 3 bytes and a 56-bit matrix, line count, bit counts, the style change
    // with its 16-bit move, four 24-bit edges and the end record.
    static_assert((8 + 2 * (24 + 56) + 8 + 8 + (6 + 5 + 32 + 2) + 4 * 24 + 6 + 7) / 8
        == kSmallImageShapeSize);
    // ShapeBitWriter depends on this clearing. It also supplies the zero padding after the 331
    // bits used of the 42 bytes.
    std::memset(out, 0, kSmallImageShapeSize);
    ShapeBitWriter w{out};
    w.putByte(2); // fill style count
    putScaledBitmapFill(w, 0xFFFF);
    putScaledBitmapFill(w, 1);
    w.putByte(0);    // no line styles
    w.putByte(0x20); // two fill bits, no line bits
    w.put(6, 0x05);  // style change: fill style 1 and a move
    // The move to 0,0 is written with 16-bit fields although zero needs fewer, which keeps every
    // field at a fixed place whatever the picture's size.
    w.put(5, 16);
    w.put(16, 0);
    w.put(16, 0);
    // The index is two bits wide because the byte 0x20 above announced two fill bits. Value 2
    // selects the second fill, bitmap 1.
    w.put(2, 2); // fill style 1 := the bitmap
    // The four deltas add up to zero in both directions, so the outline ends where it began.
    putEdge16(w, false, width * 20);
    putEdge16(w, true, height * 20);
    putEdge16(w, false, -width * 20);
    putEdge16(w, true, -height * 20);
    w.put(6, 0); // end of shape
}

namespace {

const uint8_t kEmptyJPEGTables[4] = {0xFF, 0xD8, 0xFF, 0xD9};

enum : uint16_t {
    kTagEnd = 0,
    kTagShowFrame = 1,
    kTagJPEGTables = 8,
    kTagSetBackgroundColor = 9,
    kTagFrameLabel = 43,
    kTagExportAssets = 56,
    kTagImportAssets = 57,
    kTagDoInitAction = 59,
    kTagScriptLimits = 65,
    kTagFileAttributes = 69,
    kTagImportAssets2 = 71,
    kTagDefineFontAlignZones = 73,
    kTagCSMTextSettings = 74,
    kTagDefineScalingGrid = 78,
    kTagGlobalConstantPool = 600,
    kTagRequiredLibVersion = 800,
};

// Tags that stay inside the frame's byte range and run when the timeline plays.
bool isControlTag(uint16_t code)
{
    switch (code) {
    case 4:
    case 5:
    case 12:
    case 15:
    case 18:
    case 19:
    case 26:
    case 28:
    case 45:
    case 70:
    case 562:
    case 563:
        return true;
    default:
        return false;
    }
}

// Tags that are recognised but have no effect here. handleTag reports them as handled, so
// parseSpriteTags does not notify the host of an unknown tag.
bool isSkippedTag(uint16_t code)
{
    switch (code) {
    case 24:
    case 25:
    case 41:
    case 58:
    case 63:
    case 64:
    case 77:
    case 88:
    case 127:
    case 700:
    case kTagDefineFontAlignZones:
        return true;
    default:
        return false;
    }
}

} // namespace

YLContentFlash::YLContentFlash(
    HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length, bool owned)
    : YLContent(kYLContentFlash, core, level, file, data, length, owned)
{ }

YLContentFlash::~YLContentFlash()
{
    // The order of teardown matters. Related objects are told and the root node leaves the display
    // while the elements still exist, and only then are names, elements and imported contents
    // released.
    notifyContentDeletedToRelatedObjects();
    if (rootNode != nullptr && rootNode->parent != nullptr)
        YLDisplay::removeObject(
            &core->display, rootNode->parent, 0xFFFF, rootNode->depth, rootNode);
    for (HNExportList& list : exports) {
        for (uint16_t i = 0; i < list.count; ++i)
            if (list.names != nullptr && list.names[i] != nullptr)
                YLString_unref(list.names[i]);
        if (list.ids != nullptr)
            YLMemoryManager::free(list.ids);
        if (list.names != nullptr)
            YLMemoryManager::free(list.names);
    }
    // Imported elements point into the contents on the imports list, and an image's shape points
    // into imageShape. The dictionary is therefore emptied before either of those is freed.
    dictionary.removeAll();
    YLElement_delete(rootSprite);
    for (YLContent* c = imports; c != nullptr;) {
        // The link is read before the delete, as it lies inside the object being destroyed.
        YLContent* nextContent = c->next;
        yl_delete(c);
        c = nextContent;
    }
    YLElement_delete(spareSprite);
    YLElement_delete(spareEditText);
    if (imageShape != nullptr)
        YLMemoryManager::free(imageShape);
    if (url != nullptr)
        YLMemoryManager::free(url);
    HNConstantPool_unref(constantPool);
}

// Looks through this content's own exports first, then descends into its imports, which search
// their own imports in turn. The first element found wins.
YLElement* YLContentFlash::findAsset(const char* name, bool strict) const
{
    const HNExportList& list = exports[yl_str_hash(name) & 15];
    for (uint16_t i = 0; i < list.count; ++i) {
        if (list.names[i] == nullptr || !YLString_equalNocaseNative(list.names[i], name))
            continue;
        // Above version 6 a strict lookup also wants the same case. A name differing only in case
        // ends the search with null at once, and the imports are not tried.
        if (strict && version > 6 && std::strcmp(YLString_text(list.names[i]), name) != 0)
            return nullptr;
        return dictionary.getElement(list.ids[i]);
    }
    for (const YLContent* c = imports; c != nullptr; c = c->next) {
        if ((c->flags & 1) || c->type != kYLContentFlash)
            continue;
        if (YLElement* e = static_cast<const YLContentFlash*>(c)->findAsset(name, strict))
            return e;
    }
    return nullptr;
}

// Tries three sources in order: an exported asset of that name, which must be a font, then this
// content's own fonts, then the fonts of its imports. Without a name the first step is left out.
YLElementFont* YLContentFlash::findFont(const YLString* name, bool bold, bool italic) const
{
    if (name != nullptr) {
        YLElement* asset = core->findAsset(this, YLString_text(name), false);
        if (asset != nullptr && asset->kind == kYLElementFont)
            return static_cast<YLElementFont*>(asset);
    }
    if (YLElementFont* font = dictionary.findFont(name, bold, italic))
        return font;
    // Unlike findAsset, this looks one level deep: an import's own imports are not searched.
    for (const YLContent* c = imports; c != nullptr; c = c->next) {
        if ((c->flags & 1) || c->type != kYLContentFlash)
            continue;
        if (YLElementFont* font
            = static_cast<const YLContentFlash*>(c)->dictionary.findFont(name, bold, italic))
            return font;
    }
    return nullptr;
}

namespace {

YLContent* newFlashContent(
    HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length, bool owned)
{
    // Builds the object without reading the data; parse has to be called on it afterwards.
    return yl_new<YLContentFlash>(core->heap, core, level, file, data, length, owned);
}

} // namespace

void YLContentFlash_install()
{
    YLContent_installMovieMaker(newFlashContent);
    HNScript_install();
    VZ3D_installScript();
    // The script 3D library's scenes draw natively on GL once a content exports its package.
    PV3D_install();
    HNObjectSound_install();
}

void YLContentFlash::setURL(const char* text)
{
    // The version byte at offset 3 is read below, so content shorter than its 8-byte header keeps
    // the URL it had.
    if (length <= 7 || text == nullptr)
        return;
    char* copy = nullptr;
    // The URL may be set before parsing: the version is the header's byte.
    if (data[3] >= 6)
        copy = yl_strdup(text, heap);
    else
        copy = hncb_UTF8ToNative(player, text, static_cast<uint32_t>(std::strlen(text)));
    if (copy == nullptr)
        return;
    // Backslashes become slashes, so a\b.swf is stored as a/b.swf. _parseImportAssets compares
    // URLs byte by byte, so the spelling matters.
    for (char* p = copy; *p != 0; ++p)
        if (*p == '\\')
            *p = '/';
    if (url != nullptr)
        YLMemoryManager::free(url);
    // The old URL is freed only after the new copy exists, so a failed allocation leaves the
    // former one in use.
    url = copy;
}

// Builds the spare sprite on first use and keeps it for later calls. It belongs to this content
// and is deleted in the destructor. True means that spareSprite is set.
bool YLContentFlash::createSpriteForNew()
{
    if (spareSprite != nullptr)
        return true;
    YLElementSprite* s = yl_new<YLElementSprite>(heap, 0xFFFF, this);
    if (s == nullptr)
        return false;
    if (!s->createFrames(heap, 1)) {
        YLElement_delete(s);
        return false;
    }
    // No tags are parsed for this sprite, so its single frame has to be marked as loaded by hand.
    s->loadedFrames = 1;
    spareSprite = s;
    return true;
}

YLElement* YLContentFlash::emptySprite() { return createSpriteForNew() ? spareSprite : nullptr; }

// 0xFFFF is the answer for a definition that is null, not a sprite or owned by another content.
uint16_t YLContentFlash::findFrame(const YLElement* definition, const char* text) const
{
    if (definition == nullptr || definition->content != this
        || definition->kind != kYLElementSprite)
        return 0xFFFF;
    return YLElementSprite_searchFrameByLabel(
        static_cast<const YLElementSprite*>(definition), text, false);
}

// Turns an existing clip into an instance of another sprite of this content by swapping its
// element and rewinding its playback state. All checks come before the first change, so a false
// result leaves the clip untouched.
bool YLContentFlash::showInClip(YLDisplayNodeContainer* clip, YLElement* definition, bool loaded)
{
    auto* node = dynamic_cast<YLDisplayNodeSprite*>(clip);
    if (node == nullptr || definition == nullptr || definition->content != this
        || definition->kind != kYLElementSprite)
        return false;
    // The stream channel goes before the stream element is deleted, so the channel is not left
    // running on a freed element.
    node->destroyStreamChannel();
    if (node->streamElement != nullptr) {
        YLElement_delete(node->streamElement);
        node->streamElement = nullptr;
    }
    node->element = definition;
    node->currentFrame = 0;
    // The stream fields restart together with the frame number, since their old values describe
    // the previous element's sound.
    node->streamFrame = 0;
    node->samplesPerBlock = 0;
    node->mp3Seek = 0;
    // The first frame runs with the next step of the clip, with its load event.
    node->clipFlags = static_cast<uint8_t>(kHNClipPlaying | kHNClipStreamFresh
        | kHNClipMP3StartPending | (loaded ? kHNClipDataPending : 0));
    node->markModified();
    return true;
}

// Works like createSpriteForNew: one spare text element is made on demand, kept in spareEditText
// and deleted by the destructor.
bool YLContentFlash::createEditTextForNew()
{
    if (spareEditText != nullptr)
        return true;
    YLElementDynamicText* t = yl_new<YLElementDynamicText>(heap, 0xFFFF, this);
    if (t == nullptr)
        return false;
    t->variableName = "";
    t->initialText = nullptr;
    spareEditText = t;
    return true;
}

namespace {

enum class InflateResult { kDone, kMalformed, kNoMemory };

// The first block taken for an inflated body: the declared length when the body compresses
// no better than this ratio, which covers ordinary content in one block.
constexpr uint32_t kFirstBlockRatio = 4;
constexpr uint32_t kFirstBlockMinimum = 64u << 10;

// Inflates the zlib stream `in` after the 8 header bytes into a host block that grows with
// the data actually produced, up to `fileLength` bytes in all. The header's length is only a
// claim: a few bytes claiming 4 GB must not take 4 GB before the stream runs dry. On kDone
// *out holds exactly fileLength bytes (the header not yet copied).
[[nodiscard]] InflateResult inflateGrowing(
    HNPlayer* player, const uint8_t* in, uint32_t inLength, uint32_t fileLength, uint8_t** out)
{
    *out = nullptr;
    // Computed in 64 bits so that a large input cannot wrap. An input of 100000 bytes gives
    // 400008; with a declared length of 1000000 the block then grows from 400008 to 800016 and
    // finally to 1000000.
    uint64_t first = uint64_t{inLength} * kFirstBlockRatio + 8;
    if (first < kFirstBlockMinimum)
        first = kFirstBlockMinimum;
    // The caller must pass at least 8 as fileLength, because the header's 8 bytes are subtracted
    // from this capacity below.
    uint32_t capacity = first < fileLength ? static_cast<uint32_t>(first) : fileLength;
    auto* block = static_cast<uint8_t*>(hncb_MemAlloc(player, capacity));
    if (block == nullptr)
        return InflateResult::kNoMemory;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        hncb_MemFree(player, block);
        return InflateResult::kNoMemory;
    }
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = inLength;
    uint32_t produced = 0; // bytes after the header
    InflateResult result = InflateResult::kMalformed;
    for (;;) {
        // The output position is set anew on each pass because the block may have moved when it
        // grew.
        z.next_out = block + 8 + produced;
        z.avail_out = capacity - 8 - produced;
        const int rc = inflate(&z, Z_NO_FLUSH);
        produced = static_cast<uint32_t>(capacity - 8 - z.avail_out);
        if (rc == Z_STREAM_END) {
            // A stream that ends early is refused as well: the data produced must match the
            // declared length exactly.
            if (produced == fileLength - 8)
                result = InflateResult::kDone;
            break;
        }
        // Z_BUF_ERROR is let through because it also arises when no output room is left, for
        // instance with a declared length of exactly 8. The tests below tell that case from a lack
        // of input.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            break;
        if (z.avail_out != 0)
            break; // the input ran out before the stream ended
        if (capacity == fileLength) {
            // Full at the declared length: only the end of the stream may follow.
            uint8_t spare = 0;
            z.next_out = &spare;
            z.avail_out = 1;
            // zlib can fill the block before it has read the stream's end marker and checksum. One
            // spare byte lets it finish, and if that byte gets used the stream holds more than was
            // declared.
            if (inflate(&z, Z_NO_FLUSH) == Z_STREAM_END && z.avail_out == 1)
                result = InflateResult::kDone;
            break;
        }
        // Doubling keeps the number of copies small, and the 64-bit product cannot wrap. The
        // declared length caps the last step.
        const uint64_t doubled = uint64_t{capacity} * 2;
        const uint32_t grown = doubled < fileLength ? static_cast<uint32_t>(doubled) : fileLength;
        auto* bigger = static_cast<uint8_t*>(hncb_MemAlloc(player, grown));
        if (bigger == nullptr) {
            result = InflateResult::kNoMemory;
            break;
        }
        // Bytes 0 to 7 are left out of the copy since nothing has been written there; inflateBody
        // fills them in at the end.
        std::memcpy(bigger + 8, block + 8, produced);
        hncb_MemFree(player, block);
        block = bigger;
        capacity = grown;
    }
    inflateEnd(&z);
    if (result != InflateResult::kDone) {
        hncb_MemFree(player, block);
        return result;
    }
    *out = block;
    return result;
}

} // namespace

// Replaces the compressed file with its inflated form, keeping the 8 header bytes as they were. On
// failure the player is aborted, while data and length stay unchanged.
bool YLContentFlash::inflateBody()
{
    const uint32_t fileLength = zjx::load_le32(data + 4);
    if (fileLength <= 7) {
        hn_player_abort(player, kHNErrMalformed);
        return false;
    }
    uint8_t* inflated = nullptr;
    switch (inflateGrowing(player, data + 8, length - 8, fileLength, &inflated)) {
    case InflateResult::kDone:
        break;
    case InflateResult::kNoMemory:
        hn_player_abort(player, kHNErrNoMemory);
        return false;
    case InflateResult::kMalformed:
        hn_player_abort(player, kHNErrMalformed);
        return false;
    }
    // The header must be copied before the old data is freed, as it is read from there.
    std::memcpy(inflated, data, 8);
    if ((ownership & 1) && data != nullptr)
        hncb_MemFree(player, data);
    data = inflated;
    length = fileLength;
    // The new block came from the host's allocator, so it is owned now even if the original data
    // was not.
    ownership |= 1;
    return true;
}

// Puts the root sprite on the display with the content's level as its depth. Contents at special
// levels are not placed, so their rootProgram stays as it was set before.
void YLContentFlash::placeRoot()
{
    if (player->aborted || level >= kYLLevelSpecial)
        return;
    HNControlPlaceObject place{};
    place.flags = kHNPlaceCharacter | kHNPlaceName | kHNPlaceNoInit;
    place.character = rootSprite;
    place.depth = static_cast<uint32_t>(level);
    place.name = "";
    rootNode = YLDisplay::placeObject(
        &core->display, core->display.root, 0xFFFF, &place, false, nullptr, player);
    rootProgram = rootNode != nullptr ? rootNode->program : nullptr;
}

// Recognises the data by its first three bytes, unpacks it if needed, reads the header and then
// runs the tag loop. Data with neither signature is handed to parseImage.
void YLContentFlash::parse(uint8_t mainMovie)
{
    if (data == nullptr || length <= 7) {
        hn_player_abort(player, kHNErrMalformed);
        return;
    }
    version = static_cast<int8_t>(data[3]);
    const bool plain = data[1] == 'W' && data[2] == 'S' && (data[0] == 'F' || data[0] == 'C');
    const bool own = data[1] == 'H' && (data[0] == 'Y') && (data[2] == 'F' || data[2] == 'C');
    if (!plain && !own) {
        parseImage();
        return;
    }
    isYHF = own ? 1 : 0;
    // The compression letter is the first byte in the plain form and the third in the other one.
    const bool compressed = plain ? data[0] == 'C' : data[2] == 'C';
    if (compressed) {
        if (!inflateBody())
            return;
        if (own)
            data[2] = 'F';
        // With its signature rewritten, the inflated data reads as an uncompressed file.
        data[0] = plain ? 'F' : 'Y';
    }
    // Versions above 8 go on only if the host's answer to the notification is not zero.
    if (data[3] > 8 && hncb_Notify(player, kHNNotifyVersionOrTag) == 0) {
        hn_player_abort(player, kHNErrVersion);
        return;
    }
    // The larger minimum exceeds the other by 45, the size of the additional header fields read
    // below.
    if (length <= (isYHF ? 65u : 20u)) {
        hn_player_abort(player, kHNErrMalformed);
        return;
    }
    const uint32_t headerLength = zjx::load_le32(data + 4);
    // The smaller of the two lengths counts. Bytes after the declared length are not read, and a
    // declared length beyond the buffer is cut to it.
    streamEnd = data + (headerLength < length ? headerLength : length);
    reader.init(data, static_cast<uint32_t>(streamEnd - data));
    reader.cur = data + 8;
    reader.tagEnd = reader.cur;
    reader.getRect(&frameRectangle);
    frameRate = reader.getU16();
    declaredFrames = reader.getU16();
    // The rate has eight fraction bits, so this gives milliseconds per frame: 12 frames per second
    // is 3072, and 256000 / 3072 gives 83. A rate of 0 would divide by zero, so it gets an
    // interval of 1.
    frameInterval = frameRate == 0 ? 1 : 256000u / frameRate;
    if (isYHF) {
        const uint8_t* ext = reader.cur;
        if (reader.bytesLeft() >= 45) {
            yhfAttributeA = ext[0];
            yhfAttributeB = ext[41];
            yhfSelectable = ext[42];
            yhfAttributeD = ext[43] >> 4;
        }
        // A header too short for these fields leaves the attributes unset and moves to the end, so
        // no tags are read from it.
        reader.cur = reader.bytesLeft() >= 45 ? ext + 45 : reader.end;
    }
    rootSprite = yl_new<YLElementSprite>(heap, 0, this);
    if (rootSprite == nullptr)
        return;
    if (!rootSprite->createFrames(heap, declaredFrames)) {
        YLElement_delete(rootSprite);
        rootSprite = nullptr;
        return;
    }
    rootSprite->bodyStart = reader.cur;
    rootSprite->bodyLength = static_cast<uint32_t>(reader.end - reader.cur);
    // The root has to be placed before the tags are parsed, since init actions are run on or
    // queued with rootProgram.
    placeRoot();
    _parseTags(player);
    // Background and frame size reach the display after the tags, because the background colour
    // comes from one of them.
    if (!player->aborted && mainMovie) {
        core->display.backgroundRed = backgroundRed;
        core->display.backgroundGreen = backgroundGreen;
        core->display.backgroundBlue = backgroundBlue;
        core->display.frameRect = frameRectangle;
        if (rootProgram != nullptr)
            hn_variable_pool_move(rootProgram->members, version > 5, player);
    }
}

// Splits a tag stream into frames. Each frame entry records where its bytes start and how long
// they are. Definitions are processed on the way, and control tags stay in those bytes for the
// timeline.
void YLContentFlash::parseSpriteTags(YLElementSprite* sprite, HNPlayer* p)
{
    if (sprite == nullptr || sprite->frames == nullptr)
        return;
    // Frames are indexed within the table; a declared count of 0 has one entry.
    auto declared = [&] { return sprite->frameCount == 0 ? uint16_t{1} : sprite->frameCount; };
    // If frames were already loaded, the last one is extended up to the present read position
    // before parsing continues.
    if (sprite->loadedFrames > 0) {
        HNFrame& last = sprite->frames[sprite->loadedFrames - 1];
        last.length = static_cast<uint32_t>(reader.cur - last.start);
    }
    if (sprite->loadedFrames < declared())
        sprite->frames[sprite->loadedFrames].start = reader.cur;
    while (!p->aborted) {
        const uint16_t code = reader.getTag();
        if (code == kYLNoTag)
            return;
        const uint8_t* tagEnd = reader.tagEnd;
        if (code == kTagEnd) {
            // The frame count shrinks to what was really present: 5 declared with 3 shown becomes
            // 3. With no show-frame tag at all, every declared frame is marked as loaded instead.
            if (sprite->loadedFrames > 0)
                sprite->frameCount = sprite->loadedFrames;
            else
                sprite->loadedFrames = declared();
            reader.cur = tagEnd;
            return;
        }
        if (code == kTagShowFrame) {
            // Frames beyond the declared count get no entry of their own. With 2 declared and 3
            // show-frame tags, the third leaves loadedFrames at 2 and stretches the last frame to
            // its own end.
            if (sprite->loadedFrames < declared())
                ++sprite->loadedFrames;
            HNFrame& last = sprite->frames[sprite->loadedFrames - 1];
            last.length = static_cast<uint32_t>(tagEnd - last.start);
            if (sprite->loadedFrames < declared())
                sprite->frames[sprite->loadedFrames].start = tagEnd;
        } else if (!handleTag(code, sprite, p)) {
            if (hncb_Notify(p, kHNNotifyVersionOrTag) == 0)
                hn_player_abort(p, kHNErrUnknownTag);
        }
        // Goes to the tag's end whatever the handler consumed, so a body read only in part cannot
        // shift the tags after it.
        reader.cur = tagEnd;
        reader.alignByte();
        // The end tag returns from inside the loop, so reaching the end of the data here means
        // that tag is absent.
        if (reader.cur >= reader.end && !p->aborted)
            hn_player_abort(p, kHNErrMalformed);
    }
}

// Carries out one tag whose body starts at the reader's position. False means that no handler knew
// the code, and the caller then asks the host whether to go on.
bool YLContentFlash::handleTag(uint16_t code, YLElementSprite* sprite, HNPlayer* p)
{
    if (isControlTag(code) || isSkippedTag(code))
        return true;
    const uint8_t* body = reader.cur;
    const uint8_t* tagEnd = reader.tagEnd;
    const uint32_t bodyLength = static_cast<uint32_t>(tagEnd - body);
    // Every body is read within its own tag: the reader's end moves to the tag end meanwhile.
    const uint8_t* savedEnd = reader.end;
    reader.end = tagEnd;
    bool handled = true;
    switch (code) {
    case kTagFrameLabel:
        // The label is passed on as a C string, so its NUL has to lie within the tag.
        if (std::memchr(body, 0, bodyLength) != nullptr)
            // A label past the frame table is dropped; out of memory stops the player.
            (void)sprite->labelCurrentFrame(reinterpret_cast<const char*>(body));
        break;
    case kTagSetBackgroundColor:
        backgroundRed = reader.getU8();
        backgroundGreen = reader.getU8();
        backgroundBlue = reader.getU8();
        break;
    case kTagJPEGTables:
        // The first tables win and later ones are ignored. The pointer refers to the content's
        // data without a copy, and an empty tag gets the built-in four-byte table.
        if (!jpegTablesSeen) {
            jpegTablesSeen = 1;
            jpegTables = bodyLength > 0 ? body : kEmptyJPEGTables;
            jpegTablesLength = bodyLength > 0 ? bodyLength : 4;
        }
        break;
    case kTagScriptLimits:
        // The first value is read merely to reach the timeout after it.
        reader.getU16();
        scriptTimeout = reader.getU16();
        break;
    case kTagFileAttributes: {
        const uint32_t bits = reader.getU32();
        if (bits & 0x10)
            hasMetadata = 1;
        if (bits & 0x01)
            useNetwork = 1;
        // The flag is recorded for the main content alone, but the abort below applies to any
        // content with this bit.
        if ((bits & 0x08) && core->mainContent == this)
            actionScript3 = 1;
        if (bits & 0x08)
            hn_player_abort(p, kHNErrScript3);
        break;
    }
    case kTagRequiredLibVersion: {
        const uint8_t major = reader.getU8();
        const uint8_t minor = reader.getU8();
        const uint16_t build = reader.getU16();
        // Compares major, minor and build in that order, so a lower part counts only when the
        // higher ones are equal.
        if (major > kYLContentFlashLibMajor
            || (major == kYLContentFlashLibMajor && minor > kYLContentFlashLibMinor)
            || (major == kYLContentFlashLibMajor && minor == kYLContentFlashLibMinor
                && build > kYLContentFlashLibBuild))
            hn_player_abort(p, kHNErrLibVersion);
        break;
    }
    case kTagCSMTextSettings: {
        YLElement* e = dictionary.getElement(reader.getU16());
        const uint8_t flags = reader.getU8();
        // The top two bits must equal 1, which holds for flag bytes 0x40 to 0x7F.
        if (e != nullptr && (flags >> 6) == 1) {
            if (e->kind == kYLElementStaticText)
                static_cast<YLElementStaticText*>(e)->advancedAntiAlias = 1;
            if (e->kind == kYLElementDynamicText)
                static_cast<YLElementDynamicText*>(e)->advancedAntiAlias = 1;
        }
        break;
    }
    case kTagDefineScalingGrid: {
        YLElement* e = dictionary.getElement(reader.getU16());
        YLRect grid;
        reader.getRect(&grid);
        if (e != nullptr && e->kind == kYLElementSprite) {
            auto* s = static_cast<YLElementSprite*>(e);
            s->scale9 = 1;
            s->scale9Rect = grid;
        }
        break;
    }
    case kTagDoInitAction: {
        YLElement* e = dictionary.getElement(reader.getU16());
        if (e == nullptr || e->kind != kYLElementSprite)
            break;
        auto* s = static_cast<YLElementSprite*>(e);
        // Init actions are taken once per sprite, so a second tag for the same sprite is ignored.
        if (s->initActionsDone)
            break;
        // The record points at the action bytes inside the tag and carries the constant pool known
        // at this moment, so a pool tag must come earlier to be seen by it.
        HNActionRecord record{reader.cur, static_cast<uint32_t>(tagEnd - reader.cur), constantPool};
        if (loadMode == 2)
            HNActionRecord_doAction(&record, rootProgram, p);
        else
            core->initActions.addAR(rootProgram, record);
        s->initActionsDone = 1;
        break;
    }
    case kTagGlobalConstantPool: {
        // The first pool stays for the life of the content; records made earlier may already hold
        // it.
        if (constantPool != nullptr)
            break;
        const uint16_t count = reader.getU16();
        HNConstantPool* pool = HNConstantPool_new(count, heap);
        if (pool == nullptr)
            break;
        for (uint16_t i = 0; i < count && reader.cur < tagEnd; ++i) {
            const auto* text
                = static_cast<const uint8_t*>(std::memchr(reader.cur, 0, tagEnd - reader.cur));
            // A string cut by the tag end is not a string: the pool keeps what came before it.
            if (text == nullptr)
                break;
            pool->strings[i]
                = YLString_newN(reader.cur, static_cast<uint32_t>(text - reader.cur), heap);
            reader.cur = text + 1;
        }
        constantPool = pool;
        break;
    }
    case kTagExportAssets:
        _parseExportAssets(p);
        break;
    case kTagImportAssets:
        _parseImportAssets(p, 1);
        break;
    case kTagImportAssets2:
        _parseImportAssets(p, 2);
        break;
    case 7:
    case 34:
        YLElementButton_parseDefineButton(this, code == 34);
        break;
    case 23:
        YLElementButton_parseCxform(this);
        break;
    case 17:
        YLElementButton_parseSound(this);
        break;
    default:
        handled = YLDefineTags_parse(this, code, p);
        break;
    }
    // Every case leaves by break rather than return, because this line must run or the caller
    // would be confined to the finished tag.
    reader.end = savedEnd;
    return handled;
}

// Resolves the sound id and reads the event settings that follow, where flag bits tell which
// fields are present. An unknown id or one that is not a sound aborts the player and leaves both
// outputs untouched.
void YLContentFlash::_parseSoundInfo(
    uint16_t soundId, YLElementSound** slot, YLEventSoundInfo* info, HNPlayer* p)
{
    YLElement* e = dictionary.getElement(soundId);
    if (e == nullptr || e->kind != kYLElementSound) {
        hn_player_abort(p, kHNErrMalformed);
        return;
    }
    auto* sound = static_cast<YLElementSound*>(e);
    *slot = sound;
    std::memset(info, 0, sizeof(*info));
    // Without an explicit out point the largest positive value stands in, so the sound is not cut
    // short.
    info->outPoint = 0x7FFFFFFF;
    const uint8_t flags = reader.getU8();
    info->syncFlags = flags >> 4;
    if (flags & 0x01)
        info->inPoint = reader.getU32();
    if (flags & 0x02)
        info->outPoint = reader.getU32();
    if (flags & 0x04) {
        const uint16_t loops = reader.getU16();
        // For these sounds the 16-bit field holds two values: 0x0203 gives a loop count of 3 and a
        // high part of 2.
        if (sound->ownCodec) {
            info->loopCount = loops & 0xFF;
            info->loopHigh = static_cast<uint8_t>(loops >> 8);
        } else {
            info->loopCount = loops;
        }
        // In version 1 content any count above 1 becomes 99, so 2 loops and 50 loops come out the
        // same.
        if (version == 1 && info->loopCount > 1)
            info->loopCount = 99;
    }
    if (flags & 0x08) {
        const uint8_t points = reader.getU8();
        for (uint8_t i = 0; i < points; ++i) {
            const uint32_t position = reader.getU32();
            const uint16_t left = reader.getU16();
            const uint16_t right = reader.getU16();
            // The arrays hold 8 points. Further ones are still read, so the reader ends up behind
            // the whole envelope.
            if (i < 8) {
                info->envelopePosition[i] = position;
                info->envelopeLeft[i] = left;
                info->envelopeRight[i] = right;
            }
        }
        info->envelopeCount = points < 8 ? points : 8;
    }
}

// ---- image content ----

void YLContentFlash::parseImage()
{
    // Bytes R, G, B, A: the content's bitmap keeps the decoded pixels as they come.
    HNImageData image{};
    image.format = kHNImageRGBX;
    image.data = data;
    image.length = length;
    image.tablesFirst = 1;
    image.allocatorData = reinterpret_cast<uintptr_t>(player);
    image.allocator = hncb_ImageAlloc;
    HNDecodedImage decoded{};
    // The 64-bit size limit is tested before the 32-bit product, which therefore cannot wrap. A
    // picture of 40000 by 20000 needs 3200000000 bytes and is refused.
    if (!hncb_DecodeImage(player, &image, &decoded) || decoded.pixels == nullptr
        || decoded.format != kHNImageRGBX || decoded.width == 0 || decoded.height == 0
        || uint64_t(decoded.width) * uint64_t(decoded.height) * 4 > 0x7FFFFFFF
        || decoded.size < uint32_t{decoded.width} * decoded.height * 4) {
        if (decoded.pixels != nullptr)
            hncb_MemFree(player, decoded.pixels);
        hn_player_abort(player, kHNErrMalformed);
        return;
    }
    const uint32_t width = static_cast<uint32_t>(decoded.width);
    const uint32_t height = static_cast<uint32_t>(decoded.height);
    rootSprite = yl_new<YLElementSprite>(heap, 0, this);
    if (rootSprite == nullptr || !rootSprite->createFrames(heap, 1)) {
        // Until data takes the pixels over further down, this function owns them, so each early
        // exit has to free them.
        hncb_MemFree(player, decoded.pixels);
        return;
    }
    rootSprite->bodyStart = data;
    rootSprite->bodyLength = length;
    if (player->aborted) {
        hncb_MemFree(player, decoded.pixels);
        return;
    }
    placeRoot();
    // The content now holds the pixels in place of the encoded file.
    if ((ownership & 1) && data != nullptr)
        hncb_MemFree(player, data);
    // The content owns the pixels from here on, so the exits below no longer free them.
    data = static_cast<uint8_t*>(decoded.pixels);
    length = width * height * 4;
    ownership |= 1;
    // A picture whose decoder marks it as keyed (the host tells of transparency through its
    // colour-key flag) has alpha: opaque while every pixel is, else with alpha; any other is raw.
    uint8_t type = kHNBitmapRaw;
    if (decoded.hasColorKey) {
        type = kHNBitmapOpaque;
        // One pixel whose alpha is not 255 settles the matter, so the scan stops there.
        for (uint32_t i = 0; i < width * height; ++i) {
            if (data[4 * i + 3] != 255) {
                type = kHNBitmapAlpha;
                break;
            }
        }
    }
    auto* bitmap = yl_new<YLElementBitmap>(heap, 1, type, this);
    if (bitmap == nullptr)
        return;
    // The pixels stay the content's: as the encoded bytes as well, no purge frees them.
    bitmap->pixels.encodedData = data;
    bitmap->pixels.encodedLength = length;
    // A row takes width * 4 bytes without padding, matching the way the decoder's size was
    // checked.
    bitmap->pixels.decoded = HNDecodedBitmap{static_cast<uint16_t>(width),
        static_cast<uint16_t>(height), kHNBitmap32, width * 4, 1, nullptr, data};
    dictionary.addElement(bitmap);

    // Shape: a rectangle filled with bitmap 1 at 20 twips per pixel, centred and cropped when
    // the script asked for a load-image size.
    int32_t rectWidth = static_cast<int32_t>(width), rectHeight = static_cast<int32_t>(height);
    int32_t scale = 0; // 16.16, 0 when none
    int32_t shiftX = 0, shiftY = 0;
    if (core->loadImageWidth > 0 && core->loadImageHeight > 0) {
        const int64_t sx = (int64_t{core->loadImageWidth} << 16) / width;
        const int64_t sy = (int64_t{core->loadImageHeight} << 16) / height;
        // The larger factor makes the picture cover the wanted area. For a 400 by 400 picture and
        // a wanted 200 by 100, the factors are 32768 and 16384, so 32768 (one half) is used.
        scale = static_cast<int32_t>(sx > sy ? sx : sy);
        // The scale is a divisor below, so it must not be zero.
        if (scale <= 0)
            scale = 1;
        // The rectangle is the wanted area in unscaled picture pixels: in the same example 200 by
        // 100 at one half gives 400 by 200.
        rectWidth = static_cast<int32_t>((int64_t{core->loadImageWidth} << 16) / scale);
        rectHeight = static_cast<int32_t>((int64_t{core->loadImageHeight} << 16) / scale);
        shiftX = (rectWidth - static_cast<int32_t>(width)) / 2;
        // A negative shift moves the picture up under the rectangle. Here (200 - 400) / 2 = -100
        // trims 100 rows at the top and as many at the bottom.
        shiftY = (rectHeight - static_cast<int32_t>(height)) / 2;
    }
    // The fixed record has no room for a shift or larger coordinates, so cropped and big pictures
    // go through the general maker.
    if (scale == 0 && width <= kSmallImageSide && height <= kSmallImageSide) {
        imageShape = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, kSmallImageShapeSize));
        if (imageShape == nullptr)
            return;
        writeSmallImageShape(
            imageShape, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
        imageShapeLength = kSmallImageShapeSize;
    } else {
        YLSWFDataMaker maker;
        maker.init(heap, 64);
        maker.putUI8(1);    // one fill style
        maker.putUI8(0x43); // clipped, unsmoothed bitmap
        maker.putUI8(1);    // bitmap id 1
        maker.putUI8(0);
        maker.put20XScaleMatrix(shiftX * 20, shiftY * 20);
        maker.putUI8(0);         // no line styles
        maker.putUI8(0x10);      // one fill bit, no line bits
        maker.putSbits(6, 0x05); // style change: fill style 1 and a move
        // The move to 0,0 uses one bit per coordinate, and the next bit selects the only fill
        // style.
        maker.putSbits(5, 1);
        maker.putSbits(1, 0);
        maker.putSbits(1, 0);
        maker.putSbits(1, 1);
        maker.putHorizontalEdge(rectWidth * 20);
        maker.putVerticalEdge(rectHeight * 20);
        maker.putHorizontalEdge(-rectWidth * 20);
        maker.putVerticalEdge(-rectHeight * 20);
        maker.putSbits(6, 0);
        // Fewer than 8 free bits means that the last byte is partly filled and still has to be
        // written out.
        if (maker.freeBits < 8)
            maker.putUI8(maker.pending);
        if (maker.buffer == nullptr)
            return;
        // The maker's buffer becomes the content's and is freed in the destructor, so it must come
        // from the same memory manager.
        imageShape = maker.buffer;
        imageShapeLength = maker.length;
    }

    HNRect_set(&frameRectangle, 0, 0, rectWidth * 20, rectHeight * 20);
    // An image has no header to take a rate from, so it gets 12 frames per second: 12 * 256 =
    // 3072, with the matching interval of 83 ms.
    frameRate = 3072;
    frameInterval = 83;
    version = static_cast<int8_t>(255);
    auto* shape = yl_new<YLElementShape>(heap, 2, this);
    if (shape == nullptr)
        return;
    shape->bounds = frameRectangle;
    // The shape refers to the record bytes without copying them, so imageShape has to live as long
    // as the shape.
    shape->records = imageShape;
    shape->recordsLength = imageShapeLength;
    if (!dictionary.addElement(shape))
        return;

    auto* place = static_cast<HNControlPlaceObject*>(
        YLMemoryManager::allocClear(heap, sizeof(HNControlPlaceObject)));
    if (place == nullptr)
        return;
    place->flags = kHNPlaceCharacter;
    place->character = shape;
    place->depth = 1;
    if (scale != 0) {
        place->flags |= kHNPlaceMatrix;
        HNMatrix_makeIdentity(&place->matrix);
        // The shape is built in unscaled pixels and the placement applies the scale, so the 400 by
        // 200 rectangle of the example shows at 200 by 100.
        place->matrix.a = scale;
        place->matrix.d = scale;
    }
    rootSprite->placeFirstFrame(place);
    // No show-frame tag is parsed for an image, so its one frame is marked as loaded here.
    rootSprite->loadedFrames = 1;
}
