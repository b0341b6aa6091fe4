// Filters of the preview tracker: Gaussian pyramid reduction, 3x3 Sobel into 16-bit and 3x3
// box sum of 3-channel 32-bit data, both fed in stripes of rows through a small row ring.
#include <cstring>

#include "cm_array.h"

namespace {

constexpr MLong kKindSum = 0; // the box sum's plain three-sample sum
// The same number that icmCalcKer returns for a first-order kernel of size 3, so the passes below
// can branch on it.
constexpr MLong kKindDiff = 10;

// One 1-D term of the reduction at even position 2i of a line of n samples read by at().
template <typename At> MLong ReduceTerm(At at, MLong n, MLong centre)
{
    // Lines of one or two samples are too short for the single reflection below. For n = 2 the
    // mirrored weights add up to 8 and 8, and for n = 1 the one sample gets all 16.
    if (n <= 2)
        return 8 * (at(0) + at(n - 1));
    static constexpr MLong w[5] = {1, 4, 6, 4, 1};
    MLong s = 0;
    for (MLong k = -2; k <= 2; ++k) {
        MLong i = centre + k;
        // Indices outside the line are mirrored about the end sample without repeating it. With n
        // = 6 and centre 4, index 6 becomes 2 * 5 - 6 = 4.
        if (i < 0)
            i = -i;
        if (i >= n)
            i = 2 * (n - 1) - i;
        s += w[k + 2] * at(i);
    }
    return s;
}

// Destination pixels [x0, x1) x [y0, y1) of the reduction of a width x height source.
void ReduceRange(const MByte* src, MLong srcStep, MLong width, MLong height, MByte* dst,
    MLong dstStep, MLong x0, MLong x1, MLong y0, MLong y1)
{
    // Each output pixel is computed straight from the source, with no intermediate rows kept, so
    // the public reductions can ignore their buffer argument.
    for (MLong y = y0; y < y1; ++y) {
        for (MLong x = x0; x < x1; ++x) {
            // Gives the horizontally reduced value of one source row, which the outer ReduceTerm
            // then weights vertically.
            auto column = [&](MLong row) {
                const MByte* r = src + row * srcStep;
                return ReduceTerm([r](MLong i) { return MLong(r[i]); }, width, 2 * x);
            };
            const MLong sum = ReduceTerm(column, height, 2 * y);
            // The weights total 16 in each direction, 256 together, so the shift by 8 normalises
            // and 128 rounds to nearest. An all-255 area gives (65280 + 128) >> 8 = 255, which
            // still fits a byte.
            dst[y * dstStep + x] = MByte((sum + 128) >> 8);
        }
    }
}

// Three neighbouring rows always occupy different slots, and a new row replaces the one three
// back. Row 2 lands in slot 0 over row -1, which is no longer needed once output row 0 has been
// written.
MLong* RowOf(cmFilterState* s, MLong k)
{ // ring slot of input row k (row -1 is the copy above)
    return reinterpret_cast<MLong*>(s->rows[(k + 1) % 3]);
}

// Horizontal pass of one row of n samples per channel into out, edge samples repeated.
template <typename T>
void HorizPass(const T* in, MLong width, MLong channels, MLong kind, MLong* out)
{
    for (MLong x = 0; x < width; ++x) {
        // Neighbours are taken a whole pixel away, so channels never mix. In a row one pixel wide
        // both neighbours are the pixel itself.
        const MLong xl = x > 0 ? x - 1 : 0;
        const MLong xr = x + 1 < width ? x + 1 : width - 1;
        for (MLong c = 0; c < channels; ++c) {
            const MLong l = MLong(in[xl * channels + c]);
            const MLong m = MLong(in[x * channels + c]);
            const MLong r = MLong(in[xr * channels + c]);
            // The plain sum is added as unsigned because its 32-bit inputs can exceed the signed
            // range; there it wraps instead of being undefined. The smoothing kind, 5, takes the
            // last branch with weights 1 2 1.
            MLong v;
            if (kind == kKindDiff)
                v = r - l;
            else if (kind == kKindSum)
                v = MLong(MDWord(l) + MDWord(m) + MDWord(r));
            else
                v = l + 2 * m + r;
            out[x * channels + c] = v;
        }
    }
}

// Vertical pass over rows a (above), b, c (below) into one output row.
template <typename T>
void VertPass(const cmFilterState* s, const MLong* a, const MLong* b, const MLong* c, T* out)
{
    const MLong n = s->width * s->channels;
    for (MLong i = 0; i < n; ++i) {
        MLong v;
        // Row below minus row above, so the result is positive where values grow downwards.
        if (s->kindY == kKindDiff)
            v = c[i] - a[i];
        else if (s->kindY == kKindSum)
            v = MLong(MDWord(a[i]) + MDWord(b[i]) + MDWord(c[i]));
        else
            v = a[i] + 2 * b[i] + c[i];
        // Narrows without clamping. A first-order Sobel value of 8-bit input stays within 4 * 255
        // = 1020 either way, which fits 16 bits.
        out[i] = T(v);
    }
}

// Runs a stripe through the ring: rows of type TIn in, rows of TOut out (one row behind).
template <typename TIn, typename TOut>
MLong RunStripe(const TIn* src, MLong srcStep, TOut* dst, MLong dstStep, cmSize* size,
    cmFilterState* s, MLong stripe)
{
    if (src == nullptr || dst == nullptr || size == nullptr || s == nullptr)
        return CM_ERR_NULL;
    if (size->width != s->width || size->height < 0)
        return CM_ERR_SIZE;
    // Resetting the count is enough to start a new image: the ring's old contents are overwritten
    // before they are read. Between stripes of one image the same state must be passed on, as it
    // holds the last rows and the count.
    if (stripe & CM_STRIPE_FIRST)
        s->rowsTaken = 0;
    MLong written = 0;
    auto emit = [&](MLong k, bool last) { // output row k
        const MLong* a = RowOf(s, k - 1);
        const MLong* b = RowOf(s, k);
        // At the bottom edge the last row stands in for the missing row below.
        const MLong* c = last ? b : RowOf(s, k + 1);
        VertPass(
            s, a, b, c, reinterpret_cast<TOut*>(reinterpret_cast<MByte*>(dst) + written * dstStep));
        ++written;
    };
    for (MLong r = 0; r < size->height; ++r) {
        const MLong k = s->rowsTaken;
        const auto* in
            = reinterpret_cast<const TIn*>(reinterpret_cast<const MByte*>(src) + r * srcStep);
        // The new row must be in the ring before the previous output row is emitted, because it is
        // that row's lower neighbour.
        HorizPass(in, s->width, s->channels, s->kindX, RowOf(s, k));
        // The first row yields no output yet; it is copied to slot -1 so that the top edge is
        // repeated.
        if (k == 0)
            std::memcpy(RowOf(s, -1), RowOf(s, 0), size_t(s->rowStep));
        else
            emit(k - 1, false);
        ++s->rowsTaken;
    }
    // Flushes the row still held back. Four rows in two stripes of two give 1 output row and then
    // 3. A last stripe with no input rows still writes the held row.
    if ((stripe & CM_STRIPE_LAST) && s->rowsTaken > 0)
        emit(s->rowsTaken - 1, true);
    // Replaces the input height, so the caller must set size->height again before the next stripe.
    size->height = written;
    return CM_OK;
}

} // namespace

// Fills kernel with size coefficients and returns a non-negative kind code, or a negative error,
// which is how icmSobelInitAlloc tells them apart.
MLong icmCalcKer(MLong* kernel, MLong order, MLong size, MLong type, MLong flip)
{
    (void)type;
    if (kernel == nullptr)
        return CM_ERR_NULL;
    if (size == -1) { // the 3 10 3 smoothing or the plain difference
        if (order == 0) {
            kernel[0] = 3, kernel[1] = 10, kernel[2] = 3;
            return 17;
        }
        kernel[0] = flip ? 1 : -1, kernel[1] = 0, kernel[2] = flip ? -1 : 1;
        return kKindDiff;
    }
    if (size < 1 || order < 0 || order >= size)
        return CM_ERR_ARGUMENT;
    if (size == 3 && order > 2)
        return CM_ERR_ARGUMENT;
    MLong k[32] = {1};
    MLong n = 1;
    for (MLong i = 0; i < size - 1 - order && n < 32; ++i, ++n) { // binomial smoothing
        // Runs downwards so that each step adds the neighbour's old value. For size 3 and order 0,
        // 1 becomes 1 1 and then 1 2 1.
        for (MLong j = n; j > 0; --j)
            k[j] += k[j - 1];
    }
    for (MLong i = 0; i < order && n < 32; ++i, ++n) { // differences
        k[n] = 0;
        for (MLong j = n; j > 0; --j)
            k[j] -= k[j - 1];
    }
    // Odd orders come out of the loops with the positive end first and are negated to give right
    // minus left. Size 3 and order 1 yields 1 0 -1, stored as -1 0 1; flip turns it back.
    for (MLong i = 0; i < n; ++i)
        kernel[i] = (order & 1) ? -k[i] : k[i];
    if (flip && (order & 1))
        for (MLong i = 0; i < n; ++i)
            kernel[i] = -kernel[i];
    if (size == 3)
        return order == 0 ? 5 : order == 1 ? kKindDiff : 13;
    return (order & 1) ? 2 : 1;
}

// Checks the arguments and builds the state. The coefficients are not stored: the kinds alone
// decide what the passes compute, and null kinds mean 1 2 1 smoothing both ways.
MLong icmFilterInitAlloc(MLong width, MLong type, MLong channels, MLong kernelWidth,
    MLong kernelHeight, MLong anchorX, MLong anchorY, const MLong* kernel, const MLong* kinds,
    cmFilterState** state)
{
    (void)kernel;
    if (state == nullptr)
        return CM_ERR_NULL;
    if (width <= 0)
        return CM_ERR_SIZE;
    if (type != CM_TYPE_8U && type != CM_TYPE_16S && type != CM_TYPE_32S && type != CM_TYPE_32F)
        return CM_ERR_DEPTH;
    if (channels < 1 || channels > 4)
        return CM_ERR_CHANNELS;
    if (kernelWidth <= 0 || kernelHeight <= 0)
        return CM_ERR_SIZE;
    if (anchorX < 0 || anchorX >= kernelWidth || anchorY < 0 || anchorY >= kernelHeight)
        return CM_ERR_RANGE;
    const MLong rowStep = ((width * channels * MLong(sizeof(MLong))) + 31) & ~31;
    // State and row buffers share one allocation, so icmFilterFree has a single block to free.
    // Both parts are rounded up to 32 bytes, which keeps every row buffer aligned.
    const MDWord bytes = MDWord((sizeof(cmFilterState) + 31) & ~size_t(31)) + 4 * MDWord(rowStep);
    auto* block = static_cast<MByte*>(cmAlloc(bytes));
    if (block == nullptr)
        return CM_ERR_MEMORY;
    std::memset(block, 0, bytes);
    auto* s = reinterpret_cast<cmFilterState*>(block);
    s->kernelWidth = kernelWidth;
    s->kernelHeight = kernelHeight;
    s->anchorX = anchorX;
    s->anchorY = anchorY;
    s->kindX = kinds != nullptr ? kinds[0] : 5;
    s->kindY = kinds != nullptr ? kinds[1] : 5;
    s->scale = 1.0f;
    s->width = width;
    s->type = type;
    s->channels = channels;
    s->rowStep = rowStep;
    MByte* rows = block + ((sizeof(cmFilterState) + 31) & ~size_t(31));
    for (int i = 0; i < 4; ++i)
        s->rows[i] = rows + i * rowStep;
    *state = s;
    return CM_OK;
}

void icmFilterFree(cmFilterState** state)
{
    if (state == nullptr)
        return;
    MPVoid p = *state;
    cmFree(&p);
    *state = nullptr;
}

// reach-kept: the reduction's buffer size query; the tracker's reductions need no buffer
MLong icmPyrDownGetBufSize_Gauss5x5_C1R(MLong width, MLong height, MLong type, MLong* size)
{
    if (size == nullptr)
        return CM_ERR_NULL;
    if (width < 0 || (width & 1))
        return CM_ERR_SIZE;
    // The larger side decides: 640 x 480 with type 1 asks for 48 * 640 = 30720 bytes.
    const MLong m = width > height ? width : height;
    if (type == 1 || type == 2 || type == 9)
        *size = 48 * m;
    else if (type == 14)
        *size = 96 * m;
    else
        return CM_ERR_ARGUMENT;
    return CM_OK;
}

MLong icmPyrDown_Gauss5x5_8u_C1R(const MByte* src, MLong srcStep, MByte* dst, MLong dstStep,
    MLong width, MLong height, MByte* buffer)
{
    (void)buffer;
    if (src == nullptr || dst == nullptr)
        return CM_ERR_NULL;
    // Odd sizes are refused; their extra last column or row is the work of
    // icmPyrDownBorder_8u_C1R. A zero size passes and writes nothing.
    if (width < 0 || height < 0 || (width & 1) || (height & 1))
        return CM_ERR_SIZE;
    ReduceRange(src, srcStep, width, height, dst, dstStep, 0, width / 2, 0, height / 2);
    return CM_OK;
}

MLong icmPyrDownBorder_8u_C1R(const MByte* src, MLong srcStep, MLong width, MLong height,
    MByte* dst, MLong dstStep, MLong dstWidth, MLong dstHeight, MByte* buffer)
{
    (void)buffer;
    if (src == nullptr || dst == nullptr)
        return CM_ERR_NULL;
    // The output size rounds up: a width of 5 needs 3 columns, the last centred on source column
    // 4. Only that last column or row is written, and nothing at all when both sizes are even.
    if (dstWidth != (width + 1) / 2 || dstHeight != (height + 1) / 2)
        return CM_ERR_SIZE;
    if (width & 1)
        ReduceRange(
            src, srcStep, width, height, dst, dstStep, dstWidth - 1, dstWidth, 0, dstHeight);
    if (height & 1)
        ReduceRange(
            src, srcStep, width, height, dst, dstStep, 0, dstWidth, dstHeight - 1, dstHeight);
    return CM_OK;
}

MLong icmSobelInitAlloc(
    MLong width, MLong type, MLong aperture, MLong xOrder, MLong yOrder, cmFilterState** state)
{
    if (aperture != 3)
        return CM_ERR_ARGUMENT;
    MLong kx[3], ky[3];
    // Horizontal order 1 with vertical order 0 gives kinds 10 and 5: a difference along the row,
    // smoothed down the columns.
    const MLong kinds[2] = {icmCalcKer(kx, xOrder, 3, type, 0), icmCalcKer(ky, yOrder, 3, type, 0)};
    if (kinds[0] < 0 || kinds[1] < 0)
        return CM_ERR_RANGE;
    const MLong kernel[6] = {kx[0], kx[1], kx[2], ky[0], ky[1], ky[2]};
    return icmFilterInitAlloc(width, type, 1, 3, 3, 1, 1, kernel, kinds, state);
}

// The state must come from icmSobelInitAlloc. RunStripe takes the sample types from the pointers
// and does not look at the state's type. Both steps are in bytes.
MLong icmSobel_8u16s_C1R(const MByte* src, MLong srcStep, MShort* dst, MLong dstStep, cmSize* size,
    cmFilterState* state, MLong stripe)
{
    return RunStripe(src, srcStep, reinterpret_cast<int16_t*>(dst), dstStep, size, state, stripe);
}

// Sets up a sum that is never divided by nine: a flat area of 7 comes out as 63.
MLong icmBlurInitAlloc(MLong width, MLong type, MLong channels, cmSize size, cmFilterState** state)
{
    if (size.width != 3 || size.height != 3)
        return CM_ERR_ARGUMENT;
    const MLong kinds[2] = {kKindSum, kKindSum};
    return icmFilterInitAlloc(width, type, channels, 3, 3, 1, 1, nullptr, kinds, state);
}

// The channel count comes from the state. Both steps are bytes, although the pointers are to
// MLong.
MLong icmBlur_32s_CnR(const MLong* src, MLong srcStep, MLong* dst, MLong dstStep, cmSize* size,
    cmFilterState* state, MLong stripe)
{
    return RunStripe(src, srcStep, dst, dstStep, size, state, stripe);
}
