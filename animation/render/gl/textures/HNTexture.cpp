// Texture records and uploads: piece grids under the texture limit, pieces over foreign names,
// the per-format uploads with byte alignment, the 2D and cube-map makers, the size rule and the
// single-precision bilinear resizers.
#include "HNTexture.h"

#include <algorithm>
#include <cstddef>

#include <GLES2/gl2.h>

#include "HNBitmapDecode.h"
#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRasterEGL.h"
#include "YLDisplay.h"
#include "YLMemoryManager.h"
#include "zjx/base/byte_order.h"

namespace {

// Turns pixel memory into GL textures by two routes. One makes a single 2D texture or a cube map
// straight from pixel blocks; the other keeps an HNTexture record, one heap block with a grid of
// pieces whose names and sizes are set first and whose pixels arrive later through the setPixels
// calls, which all end in upload(). The resizers touch no GL and only write to the caller's
// memory. The uploads expect the context to be current already, while HNTexture_delete makes it
// current itself.
YLMemoryManager* heapOf(HNPlayer* player) { return player->core->display.heap; }

// Channel offsets of R, G, B, A within a 4-byte source pixel.
struct Layout {
    int r, g, b, a;
};

// Each target pixel blends the four source pixels around its scaled position. `read` gives the
// channels as R, G, B, A in 0 to 255, and `target` must hold tw * th * 4 bytes. Shrinking skips
// pixels instead of averaging them: from 4 columns to 2, scaleX is 2, so columns 0 and 2 are taken
// with wx 0 and columns 1 and 3 add nothing.
template <typename Read>
void resize(
    int32_t sw, int32_t sh, int32_t tw, int32_t th, uint8_t* target, bool unpremultiply, Read read)
{
    // Leaves the target untouched, and keeps the divisions below from a zero size.
    if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0)
        return;
    const float scaleX = float(sw) / float(tw);
    const float scaleY = float(sh) / float(th);
    for (int32_t j = 0; j < th; ++j) {
        const float sy = float(j) * scaleY;
        const int32_t y0 = int32_t(sy);
        const float wy = sy - float(y0);
        // The last row is its own lower neighbour. With sh 2 and th 4, j 3 gives sy 1.5 and y0 1;
        // row 2 would lie past the source, so y1 stays 1. Columns follow the same rule.
        const int32_t y1 = y0 + 1 < sh ? y0 + 1 : y0;
        for (int32_t i = 0; i < tw; ++i) {
            const float sx = float(i) * scaleX;
            const int32_t x0 = int32_t(sx);
            const float wx = sx - float(x0);
            const int32_t x1 = x0 + 1 < sw ? x0 + 1 : x0;
            float p00[4], p01[4], p10[4], p11[4];
            read(x0, y0, p00);
            read(x0, y1, p01);
            read(x1, y0, p10);
            read(x1, y1, p11);
            uint8_t* o = target + (size_t(j) * size_t(tw) + size_t(i)) * 4;
            for (int c = 0; c < 4; ++c) {
                const float v = p00[c] * (1 - wx) * (1 - wy) + p01[c] * (1 - wx) * wy
                    + p10[c] * wx * (1 - wy) + p11[c] * wx * wy;
                // The four weights add up to one, so the blend stays within the range of its
                // inputs; the fraction is cut off, not rounded.
                o[c] = uint8_t(uint32_t(v));
            }
            // Runs after the blend because it needs the final alpha. Colour 64 under alpha 128
            // becomes 64 * 256 / 128 = 128, and colour 128 would reach 256 and is capped at 255.
            // Alpha 0 would divide by zero, and alpha 255 has nothing to undo.
            if (unpremultiply && o[3] >= 1 && o[3] <= 254)
                for (int c = 0; c < 3; ++c)
                    o[c] = uint8_t(std::min<uint32_t>((uint32_t(o[c]) * 256) / o[3], 255));
        }
    }
}

// Source rows must be packed, sw * 4 bytes each. The layout only says where the channels are read
// from; the result is R, G, B, A for every source order.
void resize32(const uint8_t* source, int32_t sw, int32_t sh, int32_t tw, int32_t th,
    uint8_t* target, uint8_t unpremultiply, Layout layout)
{
    resize(sw, sh, tw, th, target, unpremultiply != 0, [&](int32_t x, int32_t y, float* out) {
        const uint8_t* p = source + (size_t(y) * size_t(sw) + size_t(x)) * 4;
        out[0] = p[layout.r];
        out[1] = p[layout.g];
        out[2] = p[layout.b];
        out[3] = p[layout.a];
    });
}

void upload(HNTexturePiece* piece, GLenum format, GLenum type, const void* pixels)
{
    // Rows are packed without padding. Under GL's default alignment of 4, a row of three 8-bit
    // pixels would be read as 4 bytes and each following row would shift.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, piece->name);
    // OpenGL ES 2.0 wants the internal format to equal the pixel format, so `format` is passed
    // twice. The pixels must cover the piece's whole width x height.
    glTexImage2D(
        GL_TEXTURE_2D, 0, GLint(format), piece->width, piece->height, 0, format, type, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
}

HNTexture* allocate(int64_t count, HNPlayer* player)
{
    // The pieces lie in the same block, directly after the header fields, so a single free
    // releases everything. The allocator takes a 32-bit size; a larger total counts as a failed
    // allocation instead of being cut short.
    const size_t bytes = offsetof(HNTexture, pieces) + size_t(count) * sizeof(HNTexturePiece);
    auto* t = static_cast<HNTexture*>(bytes <= UINT32_MAX
            ? YLMemoryManager::allocClear(heapOf(player), uint32_t(bytes))
            : nullptr);
    // A failure also aborts the player, so callers only have to pass the null on.
    if (t == nullptr)
        hn_player_abort(player, -13);
    return t;
}

} // namespace

// The sides are limited separately, so proportions may change: 3000 x 1000 under a maximum of 2048
// gives 2048 x 1000.
void HNGLImage_getTextureSize(
    int32_t width, int32_t height, int32_t maximum, int32_t* outWidth, int32_t* outHeight)
{
    *outWidth = std::min(width, maximum);
    *outHeight = std::min(height, maximum);
}

// Widens while resizing: 2 bytes per source pixel become 4 in the target. The word 0xF800 has red
// index 31 and green and blue 0. Alpha is a constant 255, so there is nothing to unpremultiply.
void HNGLImage_makeResizedImage_565RGB(
    const uint16_t* source, int32_t sw, int32_t sh, int32_t tw, int32_t th, uint8_t* target)
{
    resize(sw, sh, tw, th, target, false, [&](int32_t x, int32_t y, float* out) {
        const uint16_t v = source[size_t(y) * size_t(sw) + size_t(x)];
        out[0] = HN_PIXEL_5_TO_8_MAP[v >> 11];
        out[1] = HN_PIXEL_6_TO_8_MAP[(v >> 5) & 0x3F];
        out[2] = HN_PIXEL_5_TO_8_MAP[v & 0x1F];
        out[3] = 255;
    });
}

void HNGLImage_makeResizedImage_8888RGBA(const uint8_t* source, int32_t sw, int32_t sh, int32_t tw,
    int32_t th, uint8_t* target, uint8_t unpremultiply)
{
    resize32(source, sw, sh, tw, th, target, unpremultiply, Layout{0, 1, 2, 3});
}

void HNGLImage_makeResizedImage_8888ARGB(const uint8_t* source, int32_t sw, int32_t sh, int32_t tw,
    int32_t th, uint8_t* target, uint8_t unpremultiply)
{
    resize32(source, sw, sh, tw, th, target, unpremultiply, Layout{1, 2, 3, 0});
}

// reach-kept: resizer for B, G, R, A sources, which no bitmap here has
void HNGLImage_makeResizedImage_8888BGRA(const uint8_t* source, int32_t sw, int32_t sh, int32_t tw,
    int32_t th, uint8_t* target, uint8_t unpremultiply)
{
    resize32(source, sw, sh, tw, th, target, unpremultiply, Layout{2, 1, 0, 3});
}

// `name` goes both ways: 0 gets a new texture name stored for the caller to own, while another
// value keeps its name and has its image replaced. Null pixels return 0 before the name is
// touched.
int32_t HNGLImage_makeTexture(
    const void* pixels, int32_t width, int32_t height, int32_t bytesPerPixel, uint32_t* name)
{
    if (pixels == nullptr)
        return 0;
    if (*name == 0) {
        GLuint made = 0;
        glGenTextures(1, &made);
        *name = made;
    }
    // Anything but 2 is read as four bytes per pixel.
    const bool words = bytesPerPixel == 2;
    const GLenum format = words ? GL_RGB : GL_RGBA;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, *name);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), width, height, 0, format,
        words ? GL_UNSIGNED_SHORT_5_6_5 : GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

uint32_t HNGLImage_makeTextureCubeMap(
    const void* const faces[6], int32_t width, int32_t height, int32_t bytesPerPixel)
{
    GLenum format, type;
    if (bytesPerPixel == 2) {
        format = GL_RGB;
        type = GL_UNSIGNED_SHORT_5_6_5;
    } else if (bytesPerPixel == 4) {
        format = GL_RGBA;
        type = GL_UNSIGNED_BYTE;
    } else {
        // Refused before a name is generated, so 0 leaves nothing to delete.
        return 0;
    }
    GLuint name = 0;
    glGenTextures(1, &name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    // Which of the six images lands on which face.
    const struct {
        GLenum target;
        int face;
    } order[6] = {{GL_TEXTURE_CUBE_MAP_POSITIVE_X, 5}, {GL_TEXTURE_CUBE_MAP_NEGATIVE_X, 4},
        {GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0}, {GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 1},
        {GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 2}, {GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 3}};
    // GL treats a cube map as complete only when its six faces share size and format, hence one
    // width, height and format for all. `faces` is indexed through the table: faces[5] lands on
    // positive X, faces[0] on positive Y.
    for (const auto& f : order)
        glTexImage2D(f.target, 0, GLint(format), width, height, 0, format, type, faces[f.face]);
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

// `m` is the largest side of a piece. Only names and geometry are made here; the pixels are
// uploaded later, piece by piece.
HNTexture* HNTexture_new(int32_t width, int32_t height, int32_t m, int32_t, HNPlayer* player)
{
    if (width <= 0 || height <= 0 || m <= 0)
        return nullptr;
    // Rounds up so that a remainder gets its own piece: width 300 with m 128 gives 427 / 128 = 3
    // columns, 128, 128 and 44 wide.
    const int32_t columns = (width + m - 1) / m;
    const int32_t rows = (height + m - 1) / m;
    if (columns > 0xFFFF || rows > 0xFFFF)
        return nullptr;
    // Widened before multiplying, since two counts near 0xFFFF overflow 32 bits.
    HNTexture* t = allocate(int64_t{columns} * rows, player);
    if (t == nullptr)
        return nullptr;
    // Has to be set before the loop, because HNTexture_piece computes its index from it.
    t->columns = uint16_t(columns);
    t->rows = uint16_t(rows);
    t->player = player;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) {
            HNTexturePiece* p = HNTexture_piece(t, c, r);
            GLuint name = 0;
            glGenTextures(1, &name);
            p->name = name;
            p->x = uint32_t(c * m);
            p->y = uint32_t(r * m);
            p->width = p->uploadWidth = std::min(m, width - c * m);
            p->height = p->uploadHeight = std::min(m, height - r * m);
        }
    return t;
}

// Wraps an existing texture name as a single piece covering the whole size, without any GL call.
HNTexture* HNTexture_newWithID(int32_t width, int32_t height, uint32_t name, HNPlayer* player)
{
    HNTexture* t = allocate(1, player);
    if (t == nullptr)
        return nullptr;
    t->columns = t->rows = 1;
    t->player = player;
    t->pieces[0] = HNTexturePiece{name, 0, 0, width, height, width, height, 0, 0, 1};
    return t;
}

HNTexturePiece* HNTexture_piece(HNTexture* texture, int32_t column, int32_t row)
{
    // Pieces are stored row by row: column 2 of row 1 in a grid of 3 columns is index 5. The
    // caller keeps both within the grid.
    return texture->pieces + (size_t(row) * texture->columns + size_t(column));
}

void HNTexture_delete(HNTexture* texture)
{
    if (texture == nullptr)
        return;
    HNPlayer* player = texture->player;
    // Deleting names needs the context. This also covers a record without a player, and an
    // inactive context, for which the call returns 0.
    const bool current = player != nullptr && player->core != nullptr
        && HNRaster_EGLMakeCurrent(player->core->display.raster) != 0;
    for (int32_t i = 0; i < texture->columns * texture->rows; ++i) {
        HNTexturePiece* p = texture->pieces + i;
        // Foreign names stay with their owner.
        if (p->external || p->name == 0)
            continue;
        // Without the context the name went with it.
        if (current) {
            const GLuint name = p->name;
            glDeleteTextures(1, &name);
        }
        p->name = 0;
    }
    YLMemoryManager::free(texture);
}

void HNTexturePiece_setPixels8(HNTexturePiece* piece, const void* pixels)
{
    upload(piece, GL_ALPHA, GL_UNSIGNED_BYTE, pixels);
}

void HNTexturePiece_setPixels16(HNTexturePiece* piece, const void* pixels)
{
    upload(piece, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, pixels);
}

void HNTexturePiece_setPixels32(HNTexturePiece* piece, const void* pixels)
{
    upload(piece, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

// Expects two planes, all colour words and then one alpha byte per pixel: a 2 x 2 piece has 8
// bytes of colour, its alpha from offset 8, 12 bytes in all. If the temporary buffer can't be had,
// the piece keeps its former image.
void HNTexturePiece_setPixelsRGB565A8(
    HNTexturePiece* piece, const void* pixels, YLMemoryManager* heap)
{
    const size_t count = size_t(piece->width) * size_t(piece->height);
    if (count * 4 > UINT32_MAX)
        return;
    auto* out = static_cast<uint8_t*>(YLMemoryManager::alloc(heap, uint32_t(count * 4)));
    if (out == nullptr)
        return;
    // The words are little-endian and need not be aligned (pieces follow a 7-byte header).
    const auto* words = static_cast<const uint8_t*>(pixels);
    const uint8_t* alpha = words + count * 2;
    for (size_t i = 0; i < count; ++i) {
        const uint16_t v = zjx::load_le16(words + i * 2);
        out[i * 4] = HN_PIXEL_5_TO_8_MAP[v >> 11];
        out[i * 4 + 1] = HN_PIXEL_6_TO_8_MAP[(v >> 5) & 0x3F];
        out[i * 4 + 2] = HN_PIXEL_5_TO_8_MAP[v & 0x1F];
        out[i * 4 + 3] = alpha[i];
    }
    HNTexturePiece_setPixels32(piece, out);
    // glTexImage2D has taken its copy by the time it returns, so the buffer can go at once.
    YLMemoryManager::free(out);
}

// reach-kept: whole-image upload the texture tests use; the renderer fills its pieces itself
int32_t HNTexture_uploadImage32(HNTexture* texture, const uint8_t* pixels, int32_t width,
    uint8_t* scratch, int32_t scratchBytes)
{
    for (int32_t i = 0; i < texture->columns * texture->rows; ++i) {
        HNTexturePiece* p = texture->pieces + i;
        const uint8_t* first = pixels + (size_t(p->y) * size_t(width) + p->x) * 4;
        // A piece as wide as the image has its rows back to back in the source and needs no copy.
        if (p->x == 0 && p->width == width) {
            HNTexturePiece_setPixels32(p, first);
            continue;
        }
        const size_t row = size_t(p->width) * 4;
        // The scratch must hold one whole piece, 65536 bytes for 128 x 128. A return of 0 leaves
        // the pieces before this one uploaded.
        if (scratch == nullptr || row * size_t(p->height) > size_t(std::max(scratchBytes, 0)))
            return 0;
        // Core ES 2.0 has no row stride for uploads, so the piece's rows are first packed
        // together.
        for (int32_t y = 0; y < p->height; ++y)
            std::copy(first + size_t(y) * size_t(width) * 4,
                first + size_t(y) * size_t(width) * 4 + row, scratch + size_t(y) * row);
        HNTexturePiece_setPixels32(p, scratch);
    }
    return 1;
}
