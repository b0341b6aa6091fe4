// SWF-family and ZIP writer used to make test and demo content.
#include "swf_writer.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace swfw {

ByteWriter& ByteWriter::u8(uint32_t v)
{
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
}
ByteWriter& ByteWriter::u16(uint32_t v) { return u8(v).u8(v >> 8); }
ByteWriter& ByteWriter::u32(uint32_t v) { return u16(v).u16(v >> 16); }
ByteWriter& ByteWriter::raw(const Bytes& b)
{
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}
ByteWriter& ByteWriter::text(const std::string& s, bool nul)
{
    bytes.insert(bytes.end(), s.begin(), s.end());
    if (nul)
        bytes.push_back(0);
    return *this;
}

void BitWriter::put(uint32_t n, int64_t value)
{
    for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
        if (used == 0)
            bytes.push_back(0);
        if ((value >> i) & 1)
            bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> used));
        used = (used + 1) % 8;
    }
}

Bytes BitWriter::finish()
{
    used = 0;
    return bytes;
}

uint32_t signedBits(std::initializer_list<int32_t> values)
{
    uint32_t n = 1;
    for (int32_t v : values) {
        uint32_t need = 1;
        while (need < 32 && (v < -(int64_t{1} << (need - 1)) || v >= (int64_t{1} << (need - 1))))
            ++need;
        n = std::max(n, need);
    }
    return n;
}

Bytes rect(int32_t xmin, int32_t xmax, int32_t ymin, int32_t ymax)
{
    BitWriter w;
    const uint32_t n = signedBits({xmin, xmax, ymin, ymax});
    w.put(5, n);
    w.put(n, xmin);
    w.put(n, xmax);
    w.put(n, ymin);
    w.put(n, ymax);
    return w.finish();
}

Bytes matrixTranslate(int32_t tx, int32_t ty)
{
    BitWriter w;
    w.put(1, 0);
    w.put(1, 0);
    const uint32_t n = (tx == 0 && ty == 0) ? 0 : signedBits({tx, ty});
    w.put(5, n);
    w.put(n, tx);
    w.put(n, ty);
    return w.finish();
}

Bytes cxformMultiply(int32_t r, int32_t g, int32_t b, bool alpha, int32_t a)
{
    BitWriter w;
    w.put(1, 0); // no add terms
    w.put(1, 1); // multiply terms
    const uint32_t n = signedBits({r, g, b, a});
    w.put(4, n);
    w.put(n, r);
    w.put(n, g);
    w.put(n, b);
    if (alpha)
        w.put(n, a);
    return w.finish();
}

Bytes tag(uint16_t code, const Bytes& body, bool longForm)
{
    ByteWriter w;
    if (body.size() >= 63 || longForm) {
        w.u16(static_cast<uint32_t>(code) << 6 | 63).u32(static_cast<uint32_t>(body.size()));
    } else {
        w.u16(static_cast<uint32_t>(code) << 6 | static_cast<uint32_t>(body.size()));
    }
    return w.raw(body).bytes;
}

namespace {

// Shape records of a filled square: one solid fill style of colour 0xRRGGBB, no lines, a move,
// four edges.
Bytes squareRecords(int32_t size, bool alpha, uint32_t colour = 0x204060)
{
    ByteWriter w;
    w.u8(1).u8(0x00).u8(colour >> 16).u8(colour >> 8).u8(colour); // one solid fill, RGB
    if (alpha)
        w.u8(0xFF);
    w.u8(0);    // no line styles
    w.u8(0x10); // one fill bit, no line bits
    BitWriter b;
    b.put(1, 0);
    b.put(5, 0x05); // fill style 1 and a move
    b.put(5, 1);
    b.put(1, 0);
    b.put(1, 0);
    b.put(1, 1);
    putBoxEdges(b, size, size);
    b.put(6, 0); // end of shape
    return w.raw(b.finish()).bytes;
}

} // namespace

Bytes defineShapeSquare(uint16_t id, int32_t size, uint32_t colour)
{
    ByteWriter w;
    w.u16(id).raw(rect(0, size, 0, size));
    return w.raw(squareRecords(size, false, colour)).bytes;
}

void putBoxEdges(BitWriter& b, int32_t w, int32_t h)
{
    const uint32_t n = signedBits({w, h, -w, -h}) - 2;
    const int32_t deltas[4][2] = {{w, 0}, {0, h}, {-w, 0}, {0, -h}};
    for (const auto& d : deltas) {
        b.put(1, 1); // edge
        b.put(1, 1); // straight
        b.put(4, n);
        b.put(1, 0); // vertical or horizontal
        b.put(1, d[0] == 0 ? 1 : 0);
        b.put(n + 2, d[0] == 0 ? d[1] : d[0]);
    }
}

namespace {

// Glyph records (no style arrays) of a square standing on the baseline: `size` em units
// wide and high, filled by the text's fill.
Bytes squareGlyphRecords(int32_t size)
{
    ByteWriter w;
    w.u8(0x10); // one fill bit, no line bits
    BitWriter b;
    b.put(1, 0);
    b.put(5, 0x05); // fill style 1 and a move
    const uint32_t m = signedBits({size, -size});
    b.put(5, m);
    b.put(m, 0);
    b.put(m, static_cast<uint32_t>(-size));
    b.put(1, 1);
    putBoxEdges(b, size, size);
    b.put(6, 0);
    return w.raw(b.finish()).bytes;
}

} // namespace

Bytes defineShape(uint16_t id, int version, int32_t size)
{
    ByteWriter w;
    w.u16(id).raw(rect(0, size, 0, size));
    if (version == 4)
        w.raw(rect(0, size, 0, size)).u8(1);
    return w.raw(squareRecords(size, version >= 3)).bytes;
}

Bytes defineBitsLossless(uint16_t id, uint8_t format, uint16_t width, uint16_t height, bool alpha)
{
    ByteWriter pixels;
    for (uint32_t i = 0; i < uint32_t{width} * height; ++i)
        pixels.u8(alpha ? 0xFF : 0).u8(0x10).u8(0x20).u8(0x30);
    ByteWriter w;
    w.u16(id).u8(format).u16(width).u16(height);
    if (format == 3)
        w.u8(0);
    return w.raw(zlibCompress(pixels.bytes)).bytes;
}

Bytes exportAssets(std::initializer_list<std::pair<uint16_t, std::string>> names)
{
    ByteWriter w;
    w.u16(static_cast<uint32_t>(names.size()));
    for (const auto& [id, name] : names)
        w.u16(id).text(name);
    return tag(56, w.bytes);
}

Bytes defineBitsJPEG2(uint16_t id)
{
    return ByteWriter().u16(id).u8(0xFF).u8(0xD8).u8(0xFF).u8(0xD9).bytes;
}

Bytes defineFont2(uint16_t id, const std::string& name, const std::vector<uint16_t>& codes,
    bool wideCodes, bool wideOffsets, bool layout, uint16_t kerningCount, uint16_t fixedAdvance)
{
    const uint8_t flags = static_cast<uint8_t>(
        (layout ? 0x80 : 0) | (wideOffsets ? 0x08 : 0) | (wideCodes ? 0x04 : 0));
    ByteWriter w;
    w.u16(id).u8(flags).u8(0).u8(static_cast<uint32_t>(name.size())).text(name, false);
    const uint32_t n = static_cast<uint32_t>(codes.size());
    w.u16(n);
    if (n > 0) {
        // Every glyph is one end-of-shape record byte after its fill/line bit counts.
        const uint32_t width = wideOffsets ? 4 : 2;
        const uint32_t tableBytes = (n + 1) * width;
        for (uint32_t i = 0; i <= n; ++i) {
            const uint32_t offset = tableBytes + 2 * i;
            if (wideOffsets)
                w.u32(offset);
            else
                w.u16(offset);
        }
        for (uint32_t i = 0; i < n; ++i)
            w.u8(0x10).u8(0x00);
        for (uint16_t c : codes) {
            if (wideCodes)
                w.u16(c);
            else
                w.u8(c);
        }
    }
    if (layout) {
        w.u16(900).u16(200).u16(0);
        for (uint32_t i = 0; i < n; ++i)
            w.u16(fixedAdvance != 0 ? fixedAdvance : 500 + i);
        for (uint32_t i = 0; i < n; ++i)
            w.raw(rect(0, 100, 0, 100));
        w.u16(kerningCount);
        for (uint16_t k = 0; k < kerningCount; ++k)
            w.u16(codes.empty() ? 0 : codes[0])
                .u16(codes.empty() ? 0 : codes.back())
                .u16(static_cast<uint16_t>(-20 - k));
    }
    return w.bytes;
}

Bytes defineText(uint16_t id, uint16_t fontId, const std::vector<uint8_t>& glyphs, bool alpha)
{
    ByteWriter w;
    w.u16(id).raw(rect(0, 2000, 0, 400)).raw(matrixTranslate(0, 0)).u8(8).u8(12);
    w.u8(0x80 | 0x08 | 0x04 | 0x01).u16(fontId).u8(0).u8(0).u8(0);
    if (alpha)
        w.u8(255);
    w.u16(40).u16(240);
    w.u8(static_cast<uint32_t>(glyphs.size()));
    BitWriter b;
    for (uint8_t g : glyphs) {
        b.put(8, g);
        b.put(12, 200);
    }
    w.raw(b.finish());
    return w.u8(0).bytes;
}

Bytes defineFont2Squares(uint16_t id, const std::vector<uint16_t>& codes, int32_t square,
    uint16_t advance, uint16_t ascent, uint16_t descent)
{
    const Bytes glyph = squareGlyphRecords(square);
    ByteWriter w;
    w.u16(id).u8(0x80).u8(0).u8(2).text("Sq", false);
    const uint32_t n = static_cast<uint32_t>(codes.size());
    w.u16(n);
    const uint32_t tableBytes = (n + 1) * 2;
    for (uint32_t i = 0; i <= n; ++i)
        w.u16(tableBytes + i * static_cast<uint32_t>(glyph.size()));
    for (uint32_t i = 0; i < n; ++i)
        w.raw(glyph);
    for (uint16_t c : codes)
        w.u8(c);
    w.u16(ascent).u16(descent).u16(0);
    for (uint32_t i = 0; i < n; ++i)
        w.u16(advance);
    for (uint32_t i = 0; i < n; ++i)
        w.raw(rect(0, square, -square, 0));
    w.u16(0);
    return w.bytes;
}

Bytes defineEditTextBox(uint16_t id, uint16_t fontId, int32_t width, int32_t height,
    uint16_t fontHeight, uint32_t rgba, const std::string& initial, uint16_t extraFlags)
{
    ByteWriter w;
    uint16_t flags = 0x0001 | 0x0004 | extraFlags;
    if (!initial.empty())
        flags |= 0x0080;
    w.u16(id).raw(rect(0, width, 0, height)).u16(flags).u16(fontId).u16(fontHeight);
    w.u8(rgba >> 24).u8((rgba >> 16) & 0xFF).u8((rgba >> 8) & 0xFF).u8(rgba & 0xFF);
    w.text("");
    if (!initial.empty())
        w.text(initial);
    return w.bytes;
}

Bytes defineEditText(
    uint16_t id, uint16_t fontId, const std::string& variable, const std::string& initial)
{
    ByteWriter w;
    uint16_t flags = 0x0001 | 0x0004 | 0x0800;
    if (!initial.empty())
        flags |= 0x0080;
    w.u16(id).raw(rect(0, 2000, 0, 400)).u16(flags).u16(fontId).u16(240).u8(0).u8(0).u8(0).u8(255);
    w.text(variable);
    if (!initial.empty())
        w.text(initial);
    return w.bytes;
}

Bytes defineEditTextWith(
    uint16_t id, uint16_t fontId, const std::string& initial, uint16_t extraFlags)
{
    ByteWriter w;
    uint16_t flags = 0x0001 | 0x0004 | 0x0800 | extraFlags;
    if (!initial.empty())
        flags |= 0x0080;
    w.u16(id).raw(rect(0, 2000, 0, 400)).u16(flags).u16(fontId).u16(240).u8(0).u8(0).u8(0).u8(255);
    w.text("");
    if (!initial.empty())
        w.text(initial);
    return w.bytes;
}

Bytes defineSound(uint16_t id, uint8_t format, const Bytes& data)
{
    ByteWriter w;
    w.u16(id).u8(format).u32(static_cast<uint32_t>(data.size()));
    if ((format >> 4) == 2)
        w.u16(0);
    return w.raw(data).bytes;
}

Bytes defineSprite(uint16_t id, uint16_t frames, const Bytes& controlTags)
{
    return ByteWriter().u16(id).u16(frames).raw(controlTags).bytes;
}

Bytes defineButton(uint16_t id, uint16_t characterId, const Bytes& actions)
{
    ByteWriter w;
    w.u16(id).u8(0x0F).u16(characterId).u16(1).raw(matrixTranslate(0, 0)).u8(0);
    return w.raw(actions).u8(0).bytes;
}

Bytes defineButton2(
    uint16_t id, uint16_t characterId, const std::vector<std::pair<uint16_t, Bytes>>& condActions)
{
    ByteWriter records;
    records.u8(0x0F)
        .u16(characterId)
        .u16(1)
        .raw(matrixTranslate(0, 0))
        .raw(cxformMultiply(256, 256, 256, true));
    records.u8(0);
    ByteWriter w;
    w.u16(id).u8(0);
    w.u16(condActions.empty() ? 0 : static_cast<uint32_t>(2 + records.bytes.size()));
    w.raw(records.bytes);
    for (size_t i = 0; i < condActions.size(); ++i) {
        const Bytes& a = condActions[i].second;
        const bool last = i + 1 == condActions.size();
        w.u16(last ? 0 : static_cast<uint32_t>(a.size() + 4)).u16(condActions[i].first).raw(a);
    }
    return w.bytes;
}

Bytes doAction(const Bytes& actions) { return ByteWriter().raw(actions).u8(0).bytes; }

Bytes placeObject2(uint16_t characterId, uint16_t depth)
{
    return ByteWriter().u8(0x06).u16(depth).u16(characterId).raw(matrixTranslate(0, 0)).bytes;
}

Bytes placeObject2At(
    uint16_t characterId, uint16_t depth, int32_t tx, int32_t ty, const std::string& name)
{
    ByteWriter w;
    w.u8(name.empty() ? 0x06 : 0x26).u16(depth).u16(characterId).raw(matrixTranslate(tx, ty));
    if (!name.empty())
        w.text(name);
    return w.bytes;
}

Bytes placeObject2Move(uint16_t depth, int32_t tx, int32_t ty)
{
    return ByteWriter().u8(0x05).u16(depth).raw(matrixTranslate(tx, ty)).bytes;
}

Bytes placeObject3Cached(uint16_t characterId, uint16_t depth)
{
    return ByteWriter()
        .u8(0x06)
        .u8(0x04)
        .u16(depth)
        .u16(characterId)
        .raw(matrixTranslate(0, 0))
        .u8(1)
        .bytes;
}

Bytes removeObject2(uint16_t depth) { return ByteWriter().u16(depth).bytes; }
Bytes frameLabel(const std::string& name) { return ByteWriter().text(name).bytes; }
Bytes startSound(uint16_t soundId) { return ByteWriter().u16(soundId).u8(0).bytes; }

Bytes actionStop() { return {0x07}; }
Bytes actionPlay() { return {0x06}; }
Bytes actionNextFrame() { return {0x04}; }
Bytes actionGotoFrame(uint16_t frame) { return ByteWriter().u8(0x81).u16(2).u16(frame).bytes; }
Bytes actionGotoLabel(const std::string& label)
{
    return ByteWriter().u8(0x8C).u16(static_cast<uint32_t>(label.size() + 1)).text(label).bytes;
}

namespace {

Bytes buttonRecordBytes(const std::vector<ButtonRecord>& records, bool withCxform)
{
    ByteWriter w;
    for (const ButtonRecord& r : records) {
        w.u8(r.states).u16(r.characterId).u16(r.depth).raw(matrixTranslate(r.tx, r.ty));
        if (withCxform)
            w.raw(cxformMultiply(256, 256, 256, true));
    }
    return w.u8(0).bytes;
}

} // namespace

Bytes defineButtonRecords(
    uint16_t id, const std::vector<ButtonRecord>& records, const Bytes& actions)
{
    return ByteWriter().u16(id).raw(buttonRecordBytes(records, false)).raw(actions).u8(0).bytes;
}

Bytes defineButton2Records(uint16_t id, bool trackAsMenu, const std::vector<ButtonRecord>& records,
    const std::vector<std::pair<uint16_t, Bytes>>& condActions)
{
    const Bytes recordBytes = buttonRecordBytes(records, true);
    ByteWriter w;
    w.u16(id).u8(trackAsMenu ? 1 : 0);
    w.u16(condActions.empty() ? 0 : static_cast<uint32_t>(2 + recordBytes.size()));
    w.raw(recordBytes);
    for (size_t i = 0; i < condActions.size(); ++i) {
        const Bytes& a = condActions[i].second;
        const bool last = i + 1 == condActions.size();
        w.u16(last ? 0 : static_cast<uint32_t>(a.size() + 5))
            .u16(condActions[i].first)
            .raw(a)
            .u8(0);
    }
    return w.bytes;
}

Movie& Movie::add(const Bytes& tagRecord)
{
    tags.insert(tags.end(), tagRecord.begin(), tagRecord.end());
    return *this;
}

Bytes Movie::file(Form form, const Bytes& trailer) const
{
    ByteWriter body;
    body.raw(rect(0, width, 0, height)).u16(frameRate).u16(frameCount);
    const bool own = form == Form::Own || form == Form::OwnCompressed;
    if (own) {
        for (int i = 0; i < 45; ++i)
            body.u8(i == 42 ? 1 : 0);
    }
    body.raw(tags);
    ByteWriter out;
    const char* sig = form == Form::Plain ? "FWS"
        : form == Form::Compressed        ? "CWS"
        : form == Form::Own               ? "YHF"
                                          : "YHC";
    out.text(sig, false).u8(version).u32(static_cast<uint32_t>(8 + body.bytes.size()));
    if (form == Form::Compressed || form == Form::OwnCompressed)
        out.raw(zlibCompress(body.bytes));
    else
        out.raw(body.bytes);
    return out.raw(trailer).bytes;
}

Bytes zlibCompress(const Bytes& data)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK)
        throw std::runtime_error("zlib compress failed");
    out.resize(size);
    return out;
}

Bytes zipArchive(const std::vector<std::pair<std::string, Bytes>>& entries, uint16_t method)
{
    ByteWriter out;
    ByteWriter central;
    for (const auto& [name, data] : entries) {
        const uint32_t offset = static_cast<uint32_t>(out.bytes.size());
        const uint32_t crc
            = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        out.u32(0x04034b50).u16(10).u16(0).u16(method).u16(0).u16(0).u32(crc);
        out.u32(static_cast<uint32_t>(data.size())).u32(static_cast<uint32_t>(data.size()));
        out.u16(static_cast<uint32_t>(name.size())).u16(0).text(name, false).raw(data);
        central.u32(0x02014b50).u16(20).u16(10).u16(0).u16(method).u16(0).u16(0).u32(crc);
        central.u32(static_cast<uint32_t>(data.size())).u32(static_cast<uint32_t>(data.size()));
        central.u16(static_cast<uint32_t>(name.size()))
            .u16(0)
            .u16(0)
            .u16(0)
            .u16(0)
            .u32(0)
            .u32(offset);
        central.text(name, false);
    }
    const uint32_t directory = static_cast<uint32_t>(out.bytes.size());
    out.raw(central.bytes);
    out.u32(0x06054b50).u16(0).u16(0).u16(static_cast<uint32_t>(entries.size()));
    out.u16(static_cast<uint32_t>(entries.size()))
        .u32(static_cast<uint32_t>(central.bytes.size()))
        .u32(directory);
    return out.u16(0).bytes;
}

} // namespace swfw
