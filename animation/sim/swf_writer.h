// A small writer of SWF-family content for tests, the benchmark and the demo: byte and bit
// builders, tag records, the define-tag bodies the runtime reads, whole files in the plain,
// compressed and own forms (with data stored after the stream), and ZIP archives with stored
// entries.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace swfw {

using Bytes = std::vector<uint8_t>;

// Little-endian byte builder.
struct ByteWriter {
    Bytes bytes;
    ByteWriter& u8(uint32_t v);
    ByteWriter& u16(uint32_t v);
    ByteWriter& u32(uint32_t v);
    ByteWriter& raw(const Bytes& b);
    ByteWriter& text(const std::string& s, bool nul = true);
};

// Most-significant-bit-first bit builder, flushed to whole bytes.
struct BitWriter {
    Bytes bytes;
    int used = 0; // bits used of the last byte, 0 = none pending
    void put(uint32_t n, int64_t value);
    Bytes finish();
};

// Signed bit count needed for the values.
uint32_t signedBits(std::initializer_list<int32_t> values);
Bytes rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax);
// The four straight edges of a w x h box drawn from the current point (right, down, left,
// up), as shape records.
void putBoxEdges(BitWriter& b, int32_t w, int32_t h);
Bytes matrixTranslate(int32_t tx, int32_t ty);
Bytes cxformMultiply(int32_t r, int32_t g, int32_t b, bool alpha, int32_t a = 256);

// One tag record; a body of 63 bytes or more (or `longForm`) takes the 32-bit length.
Bytes tag(uint16_t code, const Bytes& body, bool longForm = false);
inline Bytes showFrame() { return tag(1, {}); }
inline Bytes endTag() { return tag(0, {}); }

// Definition bodies (the character id first).
Bytes defineShape(uint16_t id, int version = 1, int32_t size = 400);
// A DefineShape body: a square of `size` twips filled with the solid colour 0xRRGGBB, corner at
// the origin.
Bytes defineShapeSquare(uint16_t id, int32_t size, uint32_t colour);
Bytes defineBitsLossless(uint16_t id, uint8_t format, uint16_t width, uint16_t height, bool alpha);
Bytes defineBitsJPEG2(uint16_t id);
// An ExportAssets tag naming characters by linkage name.
Bytes exportAssets(std::initializer_list<std::pair<uint16_t, std::string>> names);
// Glyph i advances 500 + i em units (of 1024), or `fixedAdvance` for every glyph when given.
Bytes defineFont2(uint16_t id, const std::string& name, const std::vector<uint16_t>& codes,
    bool wideCodes, bool wideOffsets, bool layout, uint16_t kerningCount = 0,
    uint16_t fixedAdvance = 0);
Bytes defineText(uint16_t id, uint16_t fontId, const std::vector<uint8_t>& glyphs, bool alpha);
// A font with layout (em of 1024 units) whose every glyph is a filled square `square` units
// wide and high standing on the baseline at the pen; every glyph advances `advance` units.
Bytes defineFont2Squares(uint16_t id, const std::vector<uint16_t>& codes, int32_t square,
    uint16_t advance, uint16_t ascent, uint16_t descent);
// An edit text over (0, 0)-(width, height) twips with its font, height (twips) and colour
// (0xRRGGBBAA); `extraFlags` as for defineEditTextWith (no border unless given).
Bytes defineEditTextBox(uint16_t id, uint16_t fontId, int32_t width, int32_t height,
    uint16_t fontHeight, uint32_t rgba, const std::string& initial, uint16_t extraFlags);
Bytes defineEditText(
    uint16_t id, uint16_t fontId, const std::string& variable, const std::string& initial);
// An edit text over (0, 0)-(2000, 400) twips with the font at 12 points: flags added to
// font, colour and border (0x0100 outlines, 0x0008 read-only, 0x1000 no selection, ...).
Bytes defineEditTextWith(
    uint16_t id, uint16_t fontId, const std::string& initial, uint16_t extraFlags);
Bytes defineSound(uint16_t id, uint8_t format, const Bytes& data);
Bytes defineSprite(uint16_t id, uint16_t frames, const Bytes& controlTags);
Bytes defineButton(uint16_t id, uint16_t characterId, const Bytes& actions);
Bytes defineButton2(
    uint16_t id, uint16_t characterId, const std::vector<std::pair<uint16_t, Bytes>>& condActions);
Bytes doAction(const Bytes& actions);
Bytes placeObject2(uint16_t characterId, uint16_t depth);

// Timeline control bodies: a character placed at a position (with a name when given), a
// move of the node at a depth, removals and frame labels.
Bytes placeObject2At(
    uint16_t characterId, uint16_t depth, int32_t tx, int32_t ty, const std::string& name = {});
Bytes placeObject2Move(uint16_t depth, int32_t tx, int32_t ty);
// PlaceObject3 with its two flag bytes (character and matrix), the cache-as-bitmap byte set.
Bytes placeObject3Cached(uint16_t characterId, uint16_t depth);
Bytes removeObject2(uint16_t depth);
Bytes frameLabel(const std::string& name);
Bytes startSound(uint16_t soundId);

// Action records of the timeline actions.
Bytes actionStop();
Bytes actionPlay();
Bytes actionNextFrame();
Bytes actionGotoFrame(uint16_t frame);
Bytes actionGotoLabel(const std::string& label);

// Buttons from their records: the state bits (1 up, 2 over, 4 down, 8 hit), the character,
// the depth and a position.
struct ButtonRecord {
    uint8_t states;
    uint16_t characterId;
    uint16_t depth;
    int32_t tx = 0, ty = 0;
};
Bytes defineButtonRecords(
    uint16_t id, const std::vector<ButtonRecord>& records, const Bytes& actions);
Bytes defineButton2Records(uint16_t id, bool trackAsMenu, const std::vector<ButtonRecord>& records,
    const std::vector<std::pair<uint16_t, Bytes>>& condActions);

// Action records from text, one action per line (";" or "#" starts a comment). Actions without
// data by their lower-case names ("add2", "getvariable", "callmethod", ...); with data:
//   push ITEM...          "text", 7 (integer), 1.5 (double), f:1.5 (float), null, undefined,
//                         true, false, r:N (register), c:N / C:N (constant), type:N (a bare type)
//   LABEL:                a label; jump LABEL / if LABEL (or a numeric offset)
//   constants "a" "b"     gotoframe N, gotolabel "l", settarget "p", geturl "u" "t",
//   geturl2 F, storeregister N, waitforframe N SKIP, waitforframe2 SKIP, gotoframe2 F [BIAS],
//   call, raw BYTE...
//   function NAME p1 p2 / function2 NAME FLAGS p1:REG p2 ... then the body, then "end"
//                         (NAME "-" for an anonymous function)
//   with ... end;  try NAME|r:N ... [catch ...] [finally ...] end
// The block is not terminated (doAction adds the end code).
bool assembleActions(const std::string& text, Bytes* out, std::string* error);
// The same; a text that does not assemble stops the program with the reason.
Bytes actions(const std::string& text);

enum class Form { Plain, Compressed, Own, OwnCompressed };

struct Movie {
    uint8_t version = 6;
    uint16_t frameCount = 1;
    uint16_t frameRate = 12 << 8;
    int32_t width = 4800, height = 6400; // twips
    Bytes tags;

    Movie& add(const Bytes& tagRecord);
    // The whole file; `trailer` is stored after the stream (not counted by the header length).
    Bytes file(Form form = Form::Plain, const Bytes& trailer = {}) const;
};

Bytes zlibCompress(const Bytes& data);
// A ZIP archive of stored entries (or entries marked with `method`, data left as given).
Bytes zipArchive(const std::vector<std::pair<std::string, Bytes>>& entries, uint16_t method = 0);

} // namespace swfw
