// The text model of a text field: paragraphs of UTF-16 text whose characters carry an index
// into a table of shared character formats and whose paragraphs carry an index into a table
// of shared paragraph formats, with the field's settings and the restrict classes. Layout,
// editing, drawing and the HTML form build on it.
#pragma once

#include <cstdint>

#include "YLGeometry.h"
#include "YLString.h"
#include "vzHAL.h" // HNTextInfoW

struct HNCanvas;
struct HNPlayer;

struct YLMemoryManager;
struct YLRichEdit;

// Whether the player's texts are UTF-8 (content from version 6, as the script machine's
// strings are), else in the host code page. The text model reads and writes its text and looks
// up embedded glyphs by this; System.useCodepage does not change it.
bool YLRichEdit_textsUTF8(const HNPlayer* player);

// The interchange record of the TextFormat script object.
enum : uint32_t {
    kTFAlign = 0x1,
    kTFBlockIndent = 0x2,
    kTFBold = 0x4,
    kTFBullet = 0x8,
    kTFColor = 0x10,
    kTFFont = 0x20,
    kTFIndent = 0x40,
    kTFItalic = 0x80,
    kTFKerning = 0x100,
    kTFLeading = 0x200,
    kTFLeftMargin = 0x400,
    kTFLetterSpacing = 0x800,
    kTFRightMargin = 0x1000,
    kTFSize = 0x2000,
    kTFTarget = 0x8000,
    kTFUnderline = 0x10000,
    kTFUrl = 0x20000,
    kTFFontUTF8 = 0x100000,
};
struct YLTextFormat {
    uint32_t defined;
    YLString* font;
    uint8_t color[4];
    uint8_t size; // points
    uint8_t bold, italic, underline;
    int16_t leftMargin, rightMargin, indent, leading, blockIndent; // pixels
    uint8_t align;
    uint8_t bullet;
    int16_t letterSpacing; // pixels
    uint8_t kerning;
    YLString* url;
    YLString* target;
    // Drops the three string references.
    void finalize();
};

enum : uint16_t {
    kCFBold = 0x1,
    kCFItalic = 0x2,
    kCFUnderline = 0x4,
    kCFEmbeddedFont = 0x10,
    kCFNameUTF8 = 0x20,
    kCFImage = 0x40,
};

struct YLCharFormat {
    YLString* fontName;
    uint8_t color[4];
    uint16_t size; // twips
    uint16_t style;
    uint8_t kerning;
    int16_t letterSpacing; // twips
    YLString* url;
    YLString* target;
    uint16_t imageWidth, imageHeight;
    void* fontHandle; // embedded font element, or a host-font pool slot + 1
    int16_t ascent, descent;
    YLRichEdit* owner;

    void initializeCopy(const YLCharFormat& source);
    bool isEqual(const YLCharFormat& other) const;
    // Font resolution (layout): an embedded font of the content, or a host font of the pool.
    void updateFontInfoEmbed(HNPlayer* player, class YLContent* content);
    void updateFontInfoDevice(const YLMatrix* matrix, uint8_t subPixelShift, HNPlayer* player);
    // The code an embedded font's code table holds for a text unit: the unit itself while the
    // player's strings are UTF-8, else its host code-page code (a two-byte code as the pair
    // read high byte first, otherwise its first byte).
    static uint16_t embeddedFontCode(char16_t unit, HNPlayer* player);
    // Width and height of a run in twips.
    void getTextExtentEmbed(const char16_t* text, uint32_t length, int32_t* width, int32_t* height,
        HNPlayer* player) const;
    void getTextExtentDevice(const char16_t* text, uint32_t length, int32_t* width, int32_t* height,
        HNPlayer* player) const;
    // Hands a run to the host with this format's host font; nothing without one.
    // Off screen (`target` given) the run goes into the target's pixels: its rectangle extends
    // to the target's size and the host learns the pixel format and stride; the record is
    // restored afterwards.
    void drawTextDevice(HNTextInfoW* run, HNPlayer* player, const HNCanvas* target = nullptr) const;
    // The format's slot of the host-font pool; null without one.
    const struct HNFontPoolEntry* hostFontEntry(HNPlayer* player) const;
    void getFirst(YLTextFormat* record) const;
    void get(YLTextFormat* record) const;
    void apply(const YLTextFormat* record, HNPlayer* player);
    void finalize(HNPlayer* player);
    void freeHandle(HNPlayer* player, bool clear);
};

struct YLParaFormat {
    int16_t leftMargin, rightMargin, indent, leading, blockIndent; // twips
    uint8_t align;
    uint8_t bullet;

    bool isEqual(const YLParaFormat& other) const;
    void getFirst(YLTextFormat* record) const;
    void get(YLTextFormat* record) const;
    void apply(const YLTextFormat* record);
};

struct YLRichEditLine {
    int32_t width, height, ascent, end;
};

struct YLRichEditPara {
    char16_t* text;
    uint32_t length;
    uint8_t* formats;
    int32_t* metrics;
    int32_t* deviceMetrics;
    uint32_t dirtyFirst, dirtyLast;
    uint8_t paraFormat;
    uint16_t lineCount;
    YLRichEditLine* lines;

    static YLRichEditPara* newInstance(
        YLMemoryManager* heap, const char16_t* text, const char16_t* end, uint32_t length);
    static void deleteInstance(YLRichEditPara* para);
    [[nodiscard]] bool append(
        YLMemoryManager* heap, const char16_t* text, const char16_t* end, uint32_t length);
    [[nodiscard]] bool insert(YLMemoryManager* heap, uint32_t position, uint8_t format,
        const char16_t* text, const char16_t* end, uint32_t length);
    void cut(YLMemoryManager* heap, uint32_t from, uint32_t to);
    YLRichEditPara* split(YLMemoryManager* heap);

private:
    [[nodiscard]] bool resize(YLMemoryManager* heap, uint32_t newLength);
};

constexpr uint32_t kRTReadOnly = 1u << 3, kRTPassword = 1u << 4, kRTMultiline = 1u << 5,
                   kRTWordWrap = 1u << 6, kRTEmbeddedFonts = 1u << 8, kRTHTML = 1u << 9;
constexpr uint32_t kRTAllClasses = 0x1F0000;

struct YLRichEdit {
    HNPlayer* player;
    void* node;
    YLCharFormat defaultChar;
    YLParaFormat defaultPara;
    YLCharFormat* charFormats;
    YLParaFormat* paraFormats;
    uint8_t charCount, charCapacity, paraCount, paraCapacity;
    YLRichEditPara** paras;
    uint16_t paraListCount, paraListCapacity;
    int32_t scroll, maxscroll, linesFromEnd, hscroll, maxhscroll;
    uint32_t autoScrollTick;
    YLRect bounds;
    uint8_t version;
    uint8_t clipMethod, verticalAlign, autoSize, wrapUnit;
    uint32_t flags;
    YLRect caret;
    uint8_t background[4], border[4];
    YLString* restrict_;
    uint32_t allowedClasses;
    uint8_t showCaretInDynamicText; // the player-wide switch
    // Device fonts: the device matrix the host fonts were chosen for, and the factors (16.16)
    // that bring what the host measures at that scale back into the field's twips.
    YLMatrix fontMatrix;
    int32_t horizontalFactor, verticalFactor;

    void initialize(void* ownerNode, HNPlayer* owner);
    void finalize();
    void freeParas(bool all);
    void freeCharFmts(bool all);
    void freeParaFmts(bool all);
    void invalidateCharFormats();
    uint8_t findCharFormat(const YLCharFormat& format);
    uint8_t findParaFormat(const YLParaFormat& format);
    void applyDefaultFormat();
    void setTextColor(uint32_t rgb);
    void getFormat(uint32_t start, uint32_t count, YLTextFormat* record) const;
    void applyFormat(uint32_t start, uint32_t count, const YLTextFormat* record);
    YLRichEditPara* addNewParagraph();
    void _addText(const char* bytes, int32_t length);
    // Bytes in the player's text encoding (`YLRichEdit_textsUTF8`), or in UTF-8 (`utf8` 1) or
    // the host code page (0) as given.
    void _setText(const char* bytes, int32_t length, int8_t utf8 = -1);
    void setTextNative(const char* text);
    // The text the host exchanges with the field: UTF-8 or the host code page as its version
    // says.
    void setTextNative(const char* text, bool utf8);
    // All paragraphs' text in the player's text encoding (a new string; empty without
    // paragraphs).
    YLString* getText() const;
    void setRestrictString(YLString* text);
    // The HTML form (plain text without the HTML bit): import builds paragraphs and formats
    // through the XML parser in its loose mode; export writes P or LI, FONT, B, I and U tags.
    void _setHTMLText(const char* bytes, int32_t length);
    void setHTMLTextNative(const char* text);
    YLString* getHTMLText() const;
    // Text units over all paragraphs.
    uint32_t textLength() const;
    // TextFormat.getTextExtent: the size of a text in pixels laid out with the format (wrapped
    // at a maximum width unless it is 0x7FFFFFFF), and the format's ascent and descent.
    static void estimateMetrics(const YLTextFormat* format, const char* text, int32_t maxWidth,
        int32_t* width, int32_t* height, int32_t* ascent, int32_t* descent, HNPlayer* player,
        class YLContent* content, bool embedded);

    // ---- layout, scrolling and editing (YLRichEditLayout.cpp) ----
    // Resolves fonts and lays out every dirty paragraph, then the totals, auto-size and
    // scroll limits. Every query below lays out first.
    void updateMetrics(const YLMatrix* matrix);
    void getTotalSize(int32_t* lines, int32_t* width, int32_t* height, bool withMargins);
    int32_t getTotalLines();
    int32_t getHeight();
    int32_t getWidth();
    int32_t getBottomScroll();
    int32_t getLineOffset(int32_t line);
    int32_t getLineCharsCount(int32_t line);
    int32_t getLocationOfChar(int32_t index, int32_t* line, int32_t* column);
    int32_t getCharBoundaries(int32_t index, YLRect* rect);
    // Pixel x of a column on a line: where the line starts plus the widths of the characters
    // before the column (up to the line's end); -1 for negative arguments or a line past the
    // text.
    int32_t getCharXPos(int32_t line, int32_t column);
    // Character index nearest to a point in field twips; 0 without paragraphs, -1 when no
    // line is reached.
    int32_t getCursorPosInField(int32_t x, int32_t y);
    // The same for a point in device units (through the node's device matrix).
    int32_t getCursorPos(int32_t x, int32_t y);
    // The link of the character under a point in field twips (its format's url), or null.
    const YLString* getAnchorInField(int32_t x, int32_t y);
    int32_t getPtX(const YLRichEditLine* line, const YLRect* area, const YLParaFormat* format,
        int32_t hscrollPixels, bool firstLine) const;
    void scrollBySelection(int32_t caret);
    // Drag-selection scrolling toward the pointer (pixels), at most every 200 ms.
    void doAutoScroll(int32_t x, int32_t y);
    void pressKey(uint8_t key);
    // Replaces the characters start to end-1 with the text; the node is marked modified, its
    // drawn pieces made again and the bound variable takes the new text.
    void replaceText(int32_t start, int32_t end, const char16_t* text, uint32_t length);
    // The variable bound to the owning node's field takes the field's text (its HTML form with
    // the HTML bit); the other fields bound to it show it. Nothing without a binding.
    void updateVariable();
    const YLCharFormat* charFormatAt(uint8_t index) const;
    const YLParaFormat* paraFormatOf(const YLRichEditPara* para) const;
    // The device matrix of the owning node (twips to device units), identity scaled to
    // pixels without a node.
    void nodeDeviceMatrix(YLMatrix* out) const;
    // Draws the field into its display's text list (YLRichEditDraw.cpp): the node-to-device
    // matrix, the colour transform and the node's depth. With `pass` the pieces become edges
    // and fill styles of the node for the rasteriser instead (the matrix then maps twips to
    // raster units).
    void makeEdges(const YLMatrix* matrix, const YLCxform* cxform, uint32_t depth,
        struct HNTextRasterPass* pass = nullptr);
    // Builds the node's edges for the software rasteriser: background, border, selection,
    // underlines, caret and the glyph outlines of embedded fonts, under the node's twips to
    // raster units matrix. Non-zero when edges were made.
    uint8_t makeRasterEdges(const YLMatrix* matrix, const YLCxform* cxform);
    // Fields on GL: the same pieces drawn on the GL surface at once; device-font runs go into
    // `textures` (the host draws those it does not hold yet), which are drawn last.
    void renderGL(const YLMatrix* matrix, const YLCxform* cxform, const struct VZGLRenderNode& gl,
        struct HNTextTextureList* textures = nullptr);
    // Device-font fields: the host draws the runs that meet `visible` (canvas pixels) onto
    // the canvas, or into the off-screen `target`, clipped to it, under the same matrix.
    void drawHostText(const YLMatrix* matrix, const YLCxform* cxform, const YLRect* visible,
        const HNCanvas* target = nullptr);
    void _updateFontInfo(const YLMatrix* matrix);
    void _updateMetricsPara(YLRichEditPara* para, bool keepTrailingSpaces, bool breakByWord);
    uint16_t dirtyLayout; // a layout is due (bounds or formats changed)
    uint8_t breakByWord;  // the player-wide word-break switch
    // The field's content (the font dictionary) and the host input state it reads.
    class YLContent* content;
    uint8_t inputActive;

private:
    YLMemoryManager* heap() const;
    char16_t* toUnits(const char* bytes, uint32_t length, uint32_t* count, int8_t utf8 = -1) const;
};
