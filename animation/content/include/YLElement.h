// Dictionary elements ("characters"): every element kind the define tags make — bitmaps, shapes, morph shapes, static and edit texts, fonts with
// glyph lookup and kerning, sounds with their format decoding, imported and stage elements.
// Element data stay inside the content buffer; elements hold pointers and lengths.
#pragma once

#include <cstdint>

#include "HNBitmapPixels.h"
#include "YLGeometry.h"
#include "YLMemoryManager.h"
#include "YLElementBase.h"
#include "YLElementBitmap.h"
#include "YLSWFParser.h"
#include "YLString.h"
#include "VZGLShape.h"

struct YLDisplay;
struct YLDisplayNode;
struct HNPlayer;
class YLDictionary;

// `_HNBitmapType` values used by the define tags and image content.
enum : uint8_t {
    kHNBitmapJPEG = 1,
    kHNBitmapJPEG2 = 2,
    kHNBitmapJPEG3 = 3,
    kHNBitmapImage = 6,
    kHNBitmapLossless = 11,
    kHNBitmapLossless2 = 12,
    kHNBitmapCompressed = 16,
    kHNBitmapCompressedOffset = 17,
    kHNBitmapRaw = 18,
    kHNBitmapImage50 = 50,
    kHNBitmapImage50Offset = 51,
    kHNBitmapOpaque = 100,
    kHNBitmapAlpha = 101,
};

class YLElementShape : public YLElement {
public:
    YLElementShape(uint16_t id, YLContent* content) : YLElement(kYLElementShape, id, content) { }
    ~YLElementShape() override;
    void getBoundary(YLRect* rect, YLDisplayNode*) override { *rect = bounds; }
    void getRect(YLRect* rect, YLDisplayNode* node) override;
    // The records through the rasterizer's shape parser into the node's edges and styles.
    uint8_t makeEdges(const YLMatrix* m, const YLCxform* cx, YLDisplayNode* node, uint8_t mask,
        const YLRect* grid) override;
    // An array of n glyph shapes (id 0); null when out of memory.
    static YLElementShape* newArray(uint32_t n, YLContent* content, YLMemoryManager* heap);
    static void deleteArray(YLElementShape* shapes);
    void freeRenderResources() override;
    // Null when the set cannot be made (out of memory): the shape is then not drawn on GL.
    VZGLShapeListSet* glShapeSet(VZGLShapeSource* source, YLDisplayNode* node) override;

    YLRect edgeBounds{};
    uint8_t flags4 = 0;
    uint8_t lineStyle2 = 0;
    uint8_t alphaColours = 0;
    YLRect bounds{};
    uint32_t recordsLength = 0;
    const uint8_t* records = nullptr;
    // Made on the defining content's heap by the first GL draw: most shapes of a large
    // content are never drawn on GL, and the set is bigger than the rest of the element.
    VZGLShapeListSet* glSet = nullptr;
};

class YLElementMorphShape : public YLElement {
public:
    YLElementMorphShape(uint16_t id, YLContent* content)
        : YLElement(kYLElementMorphShape, id, content)
    { }
    // The bounds at the node's ratio, between the start and the end bounds.
    void getBoundary(YLRect* rect, YLDisplayNode* node) override;
    void getRect(YLRect* rect, YLDisplayNode* node) override;
    uint8_t makeEdges(const YLMatrix* m, const YLCxform* cx, YLDisplayNode* node, uint8_t mask,
        const YLRect* grid) override;
    void freeRenderResources() override { glSet.freeResources(); }
    VZGLShapeListSet* glShapeSet(VZGLShapeSource* source, YLDisplayNode* node) override;

    YLRect startBounds{}, endBounds{}, startEdgeBounds{}, endEdgeBounds{};
    uint8_t flags2 = 0;
    uint8_t version2 = 0;
    const uint8_t* records = nullptr;
    uint32_t recordsLength = 0;
    VZGLShapeListSet glSet; // rebuilt at the node's ratio on every GL draw
};

struct HNGlyphEntry {
    uint32_t index;
    int32_t advance;
};
enum : uint8_t {
    kHNTextHasFont = 0x08,
    kHNTextHasColour = 0x04,
    kHNTextHasY = 0x02,
    kHNTextHasX = 0x01
};
// A record and its glyphs are one heap block: `glyphs` points just past the record.
struct HNTextRecord {
    uint8_t flags;
    uint8_t glyphCount;
    uint16_t fontId;
    HNColor colour;
    int16_t x, y;
    uint16_t height;
    YLDictionary* dictionary; // font held as dictionary and id until drawing resolves it
    class YLElementFont* font;
    HNGlyphEntry* glyphs;
    HNTextRecord* next;
};
void HNTextRecord_delete(HNTextRecord* record);
// The record's font, looked up once in its dictionary (whether or not the id names a font;
// then the record holds the font or null); null when it has none.
class YLElementFont* HNTextRecord_font(HNTextRecord* record);
// The 16.16 scale of a glyph outline drawn at a text height in twips: fonts in 1/20 units have
// 20480 units an em, the others 1024.
int32_t HNTextRecord_glyphScale(const class YLElementFont* font, uint16_t height);

class YLElementStaticText : public YLElement {
public:
    YLElementStaticText(uint16_t id, YLContent* content)
        : YLElement(kYLElementStaticText, id, content)
    { }
    ~YLElementStaticText() override;
    void getBoundary(YLRect* rect, YLDisplayNode*) override { *rect = bounds; }
    int32_t readGlyphs(YLStaticGlyph* out, int32_t max) override;
    void addTextRecord(HNTextRecord* record);
    // On GL: every glyph of the records as a GL shape at its pen in its record's colour.
    int32_t renderGL(const VZGLRenderNode& gl, YLDisplayNode* node) override;
    // In software: the same glyphs as the node's edges, one solid fill style per record.
    uint8_t makeEdges(const YLMatrix* m, const YLCxform* cx, YLDisplayNode* node, uint8_t mask,
        const YLRect* grid) override;

    YLRect bounds{};
    YLMatrix matrix{};
    HNTextRecord* records = nullptr;
    uint8_t advancedAntiAlias = 0;
};

enum : uint32_t {
    kHNEditHasFont = 0x0001,
    kHNEditHasMaxLength = 0x0002,
    kHNEditHasColour = 0x0004,
    kHNEditHasText = 0x0080,
    kHNEditHasLayout = 0x2000,
    kHNEditBorder = 0x0800,
    kHNEditBorderBit = 1u << 24,
};

class YLElementDynamicText : public YLElement {
public:
    YLElementDynamicText(uint16_t id, YLContent* content)
        : YLElement(kYLElementDynamicText, id, content)
    { }
    // With a node, that field's text bounds (laid out again); else the defined bounds.
    void getBoundary(YLRect* rect, YLDisplayNode* node) override;
    // A text field node, made by the text area's maker once it is installed.
    YLDisplayNode* createDisplayNode(YLDisplay* display) override;

    YLRect bounds{};
    uint32_t editFlags = 0;
    class YLElementFont* font = nullptr;
    uint16_t fontHeight = 0;
    HNColor colour{};
    uint16_t maxLength = 0;
    uint16_t leftMargin = 0, rightMargin = 0, indent = 0, leading = 0;
    uint8_t alignment = 0;
    const char* variableName = "";
    const char* initialText = nullptr;
    YLDictionary* dictionary = nullptr;
    uint16_t fontId = 0;
    uint8_t advancedAntiAlias = 0;
};

// The maker of text field nodes: the rich text area installs it (the content model does not
// know the text model).
using YLEditTextNodeMaker = YLDisplayNode* (*)(YLDisplay* display, YLElementDynamicText* element);
void YLElementDynamicText_installNodeMaker(YLEditTextNodeMaker maker);

enum : uint16_t {
    kYLFontBold = 0x01,
    kYLFontItalic = 0x02,
    kYLFontWideCodes = 0x04,
    kYLFontWideOffsets = 0x08,
    kYLFontANSI = 0x10,
    kYLFontSmallText = 0x20,
    kYLFontShiftJIS = 0x40,
    kYLFontHasLayout = 0x80,
    kYLFontUnits20 = 0x1000,
};

class YLElementFont : public YLElement {
public:
    YLElementFont(uint16_t id, YLContent* content) : YLElement(kYLElementFont, id, content) { }
    ~YLElementFont() override;
    uint16_t findGlyphIndexForCode(uint16_t code) const;
    int16_t getKerningForCodes(uint16_t code1, uint16_t code2) const;
    [[nodiscard]] bool setFontName(const char* text, uint32_t length, YLMemoryManager* heap);
    bool isFontNameUTF8() const;

    uint16_t fontFlags = 0;
    uint16_t glyphCount = 0;
    YLElementShape* glyphs = nullptr;
    YLString* name = nullptr;
    const uint8_t* codeTable = nullptr;
    int16_t ascent = 0, descent = 0;
    const uint8_t* advanceTable = nullptr;
    uint16_t kerningCount = 0;
    const uint8_t* kerningTable = nullptr;
};

// `_TelvaneAudioType` values.
enum : uint32_t {
    kTelvaneAudioPCM = 8,
    kTelvaneAudioADPCM = 16,
    kTelvaneAudioMP3 = 32,
    kTelvaneAudioMIDI = 0x8000,
    kTelvaneAudioByData = 0x40000000,
    kTelvaneAudioLazy = 0x7FFFFFFE,
};
uint32_t YLElementSound_typeOfFormat(uint8_t nibble);
uint32_t YLElementSound_typeOfCodec(uint8_t nibble);

class YLElementSound : public YLElement {
public:
    YLElementSound(uint16_t id, YLContent* content) : YLElement(kYLElementSound, id, content) { }
    ~YLElementSound() override;
    void initialize();
    void setFlag(uint8_t format, uint32_t codec);
    void setSampleRate(uint16_t rate);
    // Decides a by-data type from the sound bytes (standard MIDI file, SMAF).
    void decideTypeFromData();
    // Fills the player's sound request and hands it to the host; 0 when nothing plays.
    [[nodiscard]] int32_t play(uint8_t hostParameter, uint16_t loopCount, HNPlayer* player);

    uint8_t ownCodec = 0;
    uint8_t rateShift = 0;
    uint16_t sampleRate = 0;
    uint8_t bytesPerSample = 1;
    uint8_t stereo = 0;
    uint32_t audioType = 0;
    uint32_t sampleCount = 0;
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    uint16_t seekSamples = 0;
    uint32_t fileOffset = 0;
    // What the channel mixer plays for this sound (made on first play, kept while it lives).
    struct HNSoundSource* mixerSource = nullptr;
};

class YLElementImported : public YLElement {
public:
    YLElementImported(uint16_t id, YLContent* content) : YLElement(kYLElementImported, id, content)
    { }
    YLElement* target = nullptr;
};

class YLElementStage : public YLElement {
public:
    explicit YLElementStage(YLContent* content) : YLElement(kYLElementStage, 0, content) { }
};
