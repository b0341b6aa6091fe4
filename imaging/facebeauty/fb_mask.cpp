// Mask records, their operations and the connected components (see fb_mask.h).
#include "fb_mask.h"

#include <cstdint>
#include <cstring>

namespace {

// The row offset is computed in pointer width, so y * lineBytes does not wrap at 32 bits on a
// 64-bit build. Nothing is range checked here: callers keep x and y inside the mask.
MByte* Cell(const fb15Mask* m, MLong x, MLong y)
{
    return m->data + intptr_t(y) * m->lineBytes + x;
}

// A record fresh from fb15MaskCreate has all four edges at 0, so it counts as empty until a caller
// sets its rectangle.
bool EmptyRect(const fb15Mask* m) { return m->left >= m->right || m->top >= m->bottom; }

void CopyRect(fb15Mask* to, const fb15Mask* from)
{
    to->left = from->left;
    to->top = from->top;
    to->right = from->right;
    to->bottom = from->bottom;
}

struct Point {
    MLong x, y;
};

// Takes the minimum (erode) or maximum (dilate) over a square of 2 * (k / 2) + 1 cells a side, so
// sizes 4 and 5 both give a 5 x 5 window. The result is -1 when the sizes differ and FB_ERR_MEMORY
// when the working copy cannot be made.
MLong Morphology(MHandle arena, const fb15Mask* source, fb15Mask* destination, MLong k, bool erode)
{
    if (source->width != destination->width || source->height != destination->height)
        return -1;
    const MLong s = k / 2;
    fb15Mask temp{};
    const fb15Mask* src = source;
    // A window reads neighbours that an in-place pass would already have overwritten, so shared
    // cells are first copied to temp and read from there.
    if (source->data == destination->data) {
        if (fb15MaskCreate(arena, &temp, source->width, source->height) != FB_OK)
            return FB_ERR_MEMORY;
        (void)fb15MaskCpy(source, &temp);
        src = &temp;
    } else
        (void)fb15MaskCpy(source, destination);
    // Cells outside these loops keep the source values, which the destination already holds.
    for (MLong y = s; y <= destination->height - s - 2; ++y)
        for (MLong x = s; x <= destination->width - s - 2; ++x) {
            MLong v = erode ? 255 : 0;
            for (MLong dy = -s; dy <= s; ++dy)
                for (MLong dx = -s; dx <= s; ++dx) {
                    const MLong c = *Cell(src, x + dx, y + dy);
                    v = erode ? fbMin(v, c) : fbMax(v, c);
                }
            *Cell(destination, x, y) = MByte(v);
        }
    if (temp.data != nullptr)
        fb15MaskRelease(arena, &temp);
    return FB_OK;
}

} // namespace

// Lines are padded to a multiple of 4: a width of 10 gives lineBytes 12. The rectangle starts
// empty and no cell is written here, so fill the mask or copy into it before reading it.
MLong fb15MaskCreate(MHandle arena, fb15Mask* mask, MLong width, MLong height)
{
    std::memset(mask, 0, sizeof *mask);
    mask->lineBytes = (width + 3) & ~3;
    mask->width = width;
    mask->height = height;
    // A mask of no cells still asks for 4 bytes, so a null pointer below means a failed allocation
    // and not a size of zero.
    const MLong bytes = mask->lineBytes * height;
    mask->data = static_cast<MByte*>(fb15JMemAlloc(arena, bytes > 0 ? bytes : 4));
    return mask->data == nullptr ? FB_ERR_MEMORY : FB_OK;
}

void fb15MaskRelease(MHandle arena, fb15Mask* mask)
{
    if (mask == nullptr)
        return;
    fb15JMemFree(arena, mask->data);
    mask->data = nullptr;
}

// Fills whole rows whatever the rectangle says, and leaves the rectangle and the line padding
// alone. Just the low byte counts, so 256 writes 0. The fbMax keeps a negative width from turning
// into a huge size_t.
void fb15MaskSet(fb15Mask* mask, MLong value)
{
    for (MLong y = 0; y < mask->height; ++y)
        std::memset(Cell(mask, 0, y), int(value & 0xff), size_t(fbMax(0, mask->width)));
}

MLong fb15MaskCpy(const fb15Mask* source, fb15Mask* destination)
{
    if (source->width != destination->width || source->height != destination->height)
        return -1;
    // Records that share cells need no copy, and here the rectangle is not copied either: each
    // record keeps its own. fb15MaskSub relies on knowing this.
    if (source == destination || source->data == destination->data)
        return FB_OK;
    // Rows are copied one by one because the two masks may have different line lengths, as a view
    // made by fb15Img2Mask can.
    for (MLong y = 0; y < source->height; ++y)
        std::memcpy(Cell(destination, 0, y), Cell(source, 0, y), size_t(source->width));
    CopyRect(destination, source);
    return FB_OK;
}

// Leaves in out the larger of the two values per cell. One input is first brought into out, unless
// it is there already, and the other becomes the operand merged on top, so out may share cells
// with a or b.
void fb15MaskUnion(const fb15Mask* a, const fb15Mask* b, fb15Mask* out)
{
    const fb15Mask* operand;
    if (a == out || a->data == out->data)
        operand = b;
    else {
        if (b != out && b->data != out->data)
            (void)fb15MaskCpy(b, out);
        operand = a;
    }
    if (EmptyRect(operand))
        return;
    if (EmptyRect(out)) {
        (void)fb15MaskCpy(operand, out);
        return;
    }
    // The rectangle grows to the box around both: 2..5 joined with 4..9 gives 2..9. Region
    // operations then also visit cells of out that lay outside its old rectangle, so stray values
    // there start to count.
    out->left = fbMin(out->left, operand->left);
    out->top = fbMin(out->top, operand->top);
    out->right = fbMax(out->right, operand->right);
    out->bottom = fbMax(out->bottom, operand->bottom);
    const MLong columns = operand->right - operand->left;
    for (MLong y = operand->top; y < operand->bottom; ++y) {
        MByte* o = Cell(out, operand->left, y);
        const MByte* v = Cell(operand, operand->left, y);
        for (MLong k = 0; k < columns; ++k)
            if (v[k] > o[k])
                o[k] = v[k];
    }
}

void fb15MaskSub(const fb15Mask* a, const fb15Mask* b, fb15Mask* out)
{
    (void)fb15MaskCpy(a, out);
    // Needed when a and out share cells, since fb15MaskCpy then returns before it copies the
    // rectangle.
    CopyRect(out, a);
    // The difference stops at 0: 200 less 50 gives 150, 50 less 200 gives 0. The rectangle of b is
    // not consulted. out must not share cells with b, because the copy of a would overwrite b
    // before it is read.
    const MLong columns = a->right - a->left;
    for (MLong y = a->top; y < a->bottom; ++y) {
        const MByte* av = Cell(a, a->left, y);
        const MByte* bv = Cell(b, a->left, y);
        MByte* o = Cell(out, a->left, y);
        for (MLong k = 0; k < columns; ++k)
            if (bv[k] != 0)
                o[k] = bv[k] < av[k] ? MByte(av[k] - bv[k]) : 0;
    }
}

// reach-kept: mask and rectangle helper of the face-beauty kernels; the cleaner does not call it
MLong fb15MaskErode(MHandle arena, const fb15Mask* source, fb15Mask* destination, MLong size)
{
    return Morphology(arena, source, destination, size, true);
}

// reach-kept: mask and rectangle helper of the face-beauty kernels; the cleaner does not call it
MLong fb15MaskDilate(MHandle arena, const fb15Mask* source, fb15Mask* destination, MLong size)
{
    return Morphology(arena, source, destination, size, false);
}

// reach-kept: mask and rectangle helper of the face-beauty kernels; the cleaner does not call it
void fb15MaskRange(fb15Mask* mask)
{
    // The edges start inverted so that the first set cell replaces all of them: a cell at (3, 2)
    // gives l 3, t 2, r 4 and b 3.
    MLong l = mask->width, t = mask->height, r = 0, b = 0;
    for (MLong y = 0; y < mask->height; ++y)
        for (MLong x = 0; x < mask->width; ++x)
            if (*Cell(mask, x, y) != 0) {
                l = fbMin(l, x);
                t = fbMin(t, y);
                r = fbMax(r, x + 1);
                b = fbMax(b, y + 1);
            }
    // A set cell raises r to at least 1, so 0 here means that the mask has none.
    if (r == 0) {
        mask->left = mask->top = mask->right = mask->bottom = 0;
        return;
    }
    mask->left = l;
    mask->top = t;
    mask->right = fbMin(r, mask->width - 1);
    mask->bottom = fbMin(b, mask->height - 1);
}

// Packs the first matching index into the low 16 bits and one past the last into the high 16 bits.
// The row 0, 5, 9, 0 with threshold 5 gives 1 and 3, or 0x00030001. Without a match the start is
// length and the end 0. Both must fit in 16 bits.
MDWord fb15MaskLineRange(const MByte* row, MLong length, MLong threshold)
{
    MLong first = length, last = 0;
    for (MLong i = 0; i < length; ++i)
        if (row[i] >= threshold) {
            if (first == length)
                first = i;
            last = i + 1;
        }
    return MDWord(first & 0xffff) | MDWord(last) << 16;
}

// reach-kept: mask and rectangle helper of the face-beauty kernels; the cleaner does not call it
MLong fb15MaskSize(const fb15Mask* mask, fb15MaskPredicate predicate, MLong value)
{
    MLong n = 0;
    for (MLong y = mask->top; y < mask->bottom; ++y)
        for (MLong x = mask->left; x < mask->right; ++x) {
            const MLong c = *Cell(mask, x, y);
            // The predicate's answer is reduced to 0 or 1, so a nonzero result adds one cell
            // whatever its size. Without a predicate, cells equal to value are counted.
            n += predicate != nullptr ? (predicate(c, value) != 0) : (c == value);
        }
    return n;
}

// reach-kept: mask and rectangle helper of the face-beauty kernels; the cleaner does not call it
MDWord fb15MaskCenter(const fb15Mask* mask)
{
    if (EmptyRect(mask))
        return 0;
    // The centre is weighted by cell value: 100 at x = 2 and 200 at x = 5 give (200 + 1000) / 300
    // = 4. The sums need 64 bits, since value times coordinate soon passes 32 bits over a large
    // mask.
    int64_t sx = 0, sy = 0, sv = 0;
    for (MLong y = mask->top; y < mask->bottom; ++y)
        for (MLong x = mask->left; x < mask->right; ++x) {
            const MLong v = *Cell(mask, x, y);
            sv += v;
            sx += int64_t(v) * x;
            sy += int64_t(v) * y;
        }
    // Avoids a division by zero when the rectangle holds only zeros. The 0 returned cannot be told
    // from a centre at (0, 0).
    if (sv == 0)
        return 0;
    return MDWord(sy / sv) << 16 | MDWord(sx / sv);
}

// The image is a view on the mask's own cells, so it must not outlive them, and writing to it
// changes the mask. The rectangle is not carried over.
void fb15Mask2Img(const fb15Mask* mask, fb15Image* image)
{
    std::memset(image, 0, sizeof *image);
    image->width = mask->width;
    image->height = mask->height;
    image->format = FB_GRAY;
    image->px.planar.pitch[0] = mask->lineBytes;
    image->px.planar.plane[0] = mask->data;
}

void fb15Img2Mask(const fb15Image* image, fb15Mask* mask)
{
    if (image->format != FB_GRAY) {
        std::memset(mask, 0, sizeof *mask);
        return;
    }
    // The conversion works on a local record, so the caller's image record keeps its fields. The
    // mask then points at the plane, and its rectangle is left as it was: the caller has to set
    // it.
    fb15Image c = *image;
    (void)fb15ImgChunky2Plannar(&c);
    mask->data = c.px.planar.plane[0];
    mask->lineBytes = c.px.planar.pitch[0];
    mask->width = c.width;
    mask->height = c.height;
}

// reach-kept: mask and rectangle helper of the face-beauty kernels; the cleaner does not call it
void fb15RectTrim(fb15Rect* rect, MLong left, MLong top, MLong right, MLong bottom)
{
    // Rectangles that do not overlap end up inverted: 0..4 trimmed to 6..9 gives left 6 and right
    // 4, so test for left >= right afterwards.
    rect->left = fbMax(rect->left, left);
    rect->top = fbMax(rect->top, top);
    rect->right = fbMin(rect->right, right);
    rect->bottom = fbMin(rect->bottom, bottom);
}

// The new value is built in full before it is stored, so out may be a or b. An empty rectangle is
// not treated apart: one at 0, 0, 0, 0 pulls the union to the origin.
void fb15RectUnion(fb15Rect* out, const fb15Rect* a, const fb15Rect* b)
{
    *out = {fbMin(a->left, b->left), fbMin(a->top, b->top), fbMax(a->right, b->right),
        fbMax(a->bottom, b->bottom)};
}

// reach-kept: mask and rectangle helper of the face-beauty kernels; the cleaner does not call it
void fb15RectIntersect(fb15Rect* out, const fb15Rect* a, const fb15Rect* b)
{
    *out = {fbMax(a->left, b->left), fbMax(a->top, b->top), fbMin(a->right, b->right),
        fbMin(a->bottom, b->bottom)};
}

// Frees bit 0 for use as the "taken" mark of fb15CatchNextComponent, so run it before the first
// component is fetched. 255 becomes 254, and a cell of 1 becomes 0 and is no longer set.
void fb15ClearMaskFlag(fb15Mask* mask)
{
    if (EmptyRect(mask))
        return;
    // The margin of 4 matches how far fb15CatchNextComponent may grow beyond the rectangle; an odd
    // value left there would look taken.
    const MLong x0 = fbMax(0, mask->left - 4), x1 = fbMin(mask->width, mask->right + 4);
    const MLong y0 = fbMax(0, mask->top - 4), y1 = fbMin(mask->height, mask->bottom + 4);
    // Eight cells at a time, then the rest.
    constexpr uint64_t kKeep = 0xfefefefefefefefeull;
    for (MLong y = y0; y < y1; ++y) {
        MByte* row = Cell(mask, x0, y);
        MLong k = 0;
        for (; k + 8 <= x1 - x0; k += 8) {
            uint64_t cells;
            std::memcpy(&cells, row + k, sizeof cells);
            cells &= kKeep;
            std::memcpy(row + k, &cells, sizeof cells);
        }
        for (; k < x1 - x0; ++k)
            row[k] &= 0xfe;
    }
}

MLong fb15CatchEachConnectedMask(
    MHandle arena, fb15Mask* mask, fb15Mask* component, MLong* scanRow, MLong* valueSum)
{
    // Declares the whole component mask dirty, so it is cleared in full on each successful call.
    // Callers with many small components save that work by keeping a dirty rectangle themselves.
    fb15Rect dirty{0, 0, component->width, component->height};
    return fb15CatchNextComponent(arena, mask, component, scanRow, valueSum, &dirty);
}

// Finds the first fresh cell from *scanRow on, then floods its 4-connected neighbours with an
// explicit stack, copying values and marking cells as taken. Returns the cell count, or 0 when
// nothing is left or the stack cannot be allocated. The component mask must be at least as large
// as the mask.
MLong fb15CatchNextComponent(MHandle arena, fb15Mask* mask, fb15Mask* component, MLong* scanRow,
    MLong* valueSum, fb15Rect* dirty)
{
    const int64_t cap = int64_t(mask->width + 8) * (mask->height + 8);
    auto* stack = static_cast<Point*>(fb15JMemAlloc(arena, MLong(cap * sizeof(Point))));
    if (stack == nullptr)
        return 0;
    // A cell not yet taken: set, and its flag (bit 0) clear.
    auto fresh = [](MByte v) { return v != 0 && (v & 1) == 0; };
    MLong sx = -1, sy = -1;
    for (MLong y = fbMax(*scanRow, 0); y < mask->bottom && sy < 0; ++y) {
        const MByte* row = Cell(mask, mask->left, y);
        for (MLong k = 0; k < mask->right - mask->left; ++k)
            if (fresh(row[k])) {
                sx = mask->left + k;
                sy = y;
                break;
            }
    }
    // On this exit the component, *dirty and *valueSum still describe the previous component.
    if (sy < 0) {
        fb15JMemFree(arena, stack);
        return 0;
    }
    // Seeds come from inside the rectangle, but the flood may go up to 4 cells past it.
    const MLong bx0 = fbMax(mask->left - 4, 0), bx1 = fbMin(mask->right + 4, mask->width);
    const MLong by0 = fbMax(mask->top - 4, 0), by1 = fbMin(mask->bottom + 4, mask->height);
    {
        // Every set cell of the component lies in the dirty rectangle.
        const MLong x0 = fbMax(dirty->left, 0), x1 = fbMin(dirty->right, component->width);
        const MLong y0 = fbMax(dirty->top, 0), y1 = fbMin(dirty->bottom, component->height);
        if (x0 < x1)
            for (MLong y = y0; y < y1; ++y)
                std::memset(Cell(component, x0, y), 0, size_t(x1 - x0));
    }
    MLong left = sx, right = sx, top = sy, bottom = sy;
    MLong count = 0, sum = 0;
    int64_t sp = 0;
    stack[sp++] = {sx, sy};
    const intptr_t line = mask->lineBytes;
    // A cell can be pushed by several neighbours before it is popped, so freshness is tested again
    // after the pop; otherwise it would be counted twice.
    while (sp > 0) {
        const Point p = stack[--sp];
        const MLong x = p.x, y = p.y;
        MByte* c = Cell(mask, x, y);
        const MByte v = *c;
        if (!fresh(v))
            continue;
        *Cell(component, x, y) = v;
        // The value is stored and summed before the mark is set, so the component keeps the even
        // value. Two cells of 200 at (3, 2) and (4, 2) give count 2, sum 400 and a dirty rectangle
        // of 3, 2, 5, 3.
        sum += v;
        *c = MByte(v | 1);
        ++count;
        left = fbMin(left, x);
        right = fbMax(right, x);
        top = fbMin(top, y);
        bottom = fbMax(bottom, y);
        // Keeps room for the four pushes below. Neighbours not pushed here stay fresh.
        if (sp >= cap - 4)
            continue;
        if (y + 1 < by1 && fresh(c[line]))
            stack[sp++] = {x, y + 1};
        if (x - 1 >= bx0 && fresh(c[-1]))
            stack[sp++] = {x - 1, y};
        if (x + 1 < bx1 && fresh(c[1]))
            stack[sp++] = {x + 1, y};
        if (y - 1 >= by0 && fresh(c[-line]))
            stack[sp++] = {x, y - 1};
    }
    *dirty = {left, top, right + 1, bottom + 1};
    // The component's rectangle is cut to that of the mask although cells beyond it may have been
    // written. *dirty holds the uncut bounds, so the next call clears those cells too.
    component->left = fbMax(left, mask->left);
    component->top = fbMax(top, mask->top);
    component->right = fbMin(right + 1, mask->right);
    component->bottom = fbMin(bottom + 1, mask->bottom);
    if (valueSum != nullptr)
        *valueSum = sum;
    *scanRow = sy;
    fb15JMemFree(arena, stack);
    return count;
}

// Smooths the rectangle in place after widening it by box and clipping it to the mask, because
// smoothing spreads values outwards: 10..20 with box 4 becomes 6..24. A size mismatch gives -1.
MLong fb15SmoothMask(MHandle arena, const fb15Mask* source, fb15Mask* destination, MLong box)
{
    if (source != destination && fb15MaskCpy(source, destination) != FB_OK)
        return -1;
    destination->left = fbMax(0, destination->left - box);
    destination->top = fbMax(0, destination->top - box);
    destination->right = fbMin(destination->width, destination->right + box);
    destination->bottom = fbMin(destination->height, destination->bottom + box);
    MByte* cells = Cell(destination, destination->left, destination->top);
    return fb15SmoothBlock(arena, cells, destination->lineBytes, FB_U8, cells,
        destination->lineBytes, FB_U8, destination->right - destination->left,
        destination->bottom - destination->top, box);
}
