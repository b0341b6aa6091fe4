// Filter states and row workers of the facial-feature filters: a ring of widened rows carried
// from one strip to the next, box sums by running sums in both directions, the binomial Gaussian
// and Sobel kernels, and the smallest-eigenvalue map computed strip by strip so that its scratch
// memory follows the width, not the height.
#include "ff_filterstate.h"
#include "ff_records.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace facefeature {

namespace {

// Normalised binomial kernels of sizes 1, 3, 5 and 7.
const float small_gaussian_tab[4][7]
    = {{1.f}, {0.25f, 0.5f, 0.25f}, {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f},
        {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f}};

// Both 32-bit types, integer and float, take four bytes, which is why a ring made for one can hold
// the other.
MLong ElementSize(MLong dataType) { return dataType == AF_ROW_8U ? 1 : 4; }

// Works for any positive step, not only powers of two: 13 rounded to 4 gives 16.
size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Binomial derivative taps: (1, 1) convolved size - 1 - order times, then (-1, 1) order times.
bool BinomialTaps(MLong order, MLong size, int64_t* taps)
{
    // A derivative of a given order needs at least order + 1 taps, so larger orders are refused,
    // as are sizes beyond the fixed tap arrays of the callers.
    if (size < 1 || size > AF_MAX_KERNEL || order < 0 || order > size - 1)
        return false;
    std::fill_n(taps, size, 0);
    taps[0] = 1;
    MLong length = 1;
    // Convolves in place from the right, so that taps[i - 1] still holds the previous pass when it
    // is read. Size 3 with order 0 goes 1, then 1 1, then 1 2 1.
    for (MLong s = 0; s < size - 1 - order; ++s, ++length)
        for (MLong i = length; i > 0; --i)
            taps[i] += taps[i - 1];
    // Each pass lengthens the kernel by one tap. Size 3 with order 1 starts from 1 1 and becomes
    // -1 0 1; order 2 starts from 1 and becomes -1 1, then 1 -2 1.
    for (MLong d = 0; d < order; ++d, ++length)
        for (MLong i = length; i >= 0; --i)
            taps[i] = (i > 0 ? taps[i - 1] : 0) - taps[i];
    return true;
}

// Gives n taps that add up to 1, so neither pass of the Gaussian needs a later division. Sizes up
// to 7 are read from the table, where n / 2 picks the row for odd n; longer kernels are computed.
void GaussianTaps(MLong n, float* k)
{
    if (n <= 7) {
        std::copy_n(small_gaussian_tab[n / 2], n, k);
        return;
    }
    // The spread grows with the kernel, using the integer half size: n 9 gives (4 - 1) * 0.3 + 0.8
    // = 1.7.
    const double sigma = (n / 2 - 1) * 0.3 + 0.8;
    const MLong c = n / 2;
    std::fill_n(k, n, 0.f);
    k[c] = static_cast<float>(0.3989422804014327 / sigma);
    double sum = k[c];
    for (MLong j = 1; j <= (n + 1) / 2 - 1; ++j) {
        const float t = static_cast<float>(
            std::exp(j * j * (-0.5 / (sigma * sigma))) * 0.3989422804014327 / sigma);
        k[c + j] = k[c - j] = t;
        sum += static_cast<double>(t + t);
    }
    // Cutting the curve off leaves the sum slightly away from 1. The difference is split equally
    // between the two end taps, which restores the sum and keeps the kernel symmetric, as the
    // pairwise filter requires.
    const float fix = static_cast<float>((1 - sum) * 0.5);
    k[0] += fix;
    k[n - 1] += fix;
}

// Copies a source row into the widened row with the anchor-x leftmost pixels replicated to its
// left and the rest of the kernel width to its right, converted to the ring's element type.
template <typename In, typename Out>
void Widen(const In* row, MLong width, MLong channels, const afFilterState* st, Out* wide)
{
    // A kernel of kernelWidth taps needs kernelWidth - 1 extra pixels for width results. Width 4
    // with kernel width 3 and anchor 1 copies source columns 0, 0, 1, 2, 3, 3, so the row passes
    // need no border tests.
    const MLong n = width + st->kernelWidth - 1;
    for (MLong k = 0; k < n; ++k) {
        const MLong x = std::clamp<MLong>(k - st->anchorX, 0, width - 1);
        for (MLong c = 0; c < channels; ++c)
            wide[k * channels + c] = static_cast<Out>(row[x * channels + c]);
    }
}

// Runs one strip: every source row is widened and row-filtered into the ring; every output row
// whose kernel rows are all in combines kernel-height ring rows (the first and last rows
// replicated beyond the image). The filter object gives the two passes.
template <typename Filter>
void RunStrip(afFilterState* st, const MByte* source, MLong sourceStep, MByte* destination,
    MLong destinationStep, MLong* size, MLong stage, Filter& filter)
{
    if (size == nullptr)
        return;
    const MLong width = size[0], count = size[1];
    // Cleared before the checks, so a refused call reports zero rows written instead of leaving
    // the caller's input count in place.
    size[1] = 0;
    const bool restart
        = stage == AF_STRIP_WHOLE || stage == AF_STRIP_WHOLE_TOO || stage == AF_STRIP_FIRST;
    const bool finish
        = stage == AF_STRIP_WHOLE || stage == AF_STRIP_WHOLE_TOO || stage == AF_STRIP_LAST;
    // Every worker keeps 32-bit elements in the ring.
    if (st == nullptr || st->dataType == AF_ROW_8U || destination == nullptr || width <= 0
        || width > st->maxWidth || count < 0 || (count > 0 && source == nullptr)
        || !(restart || finish || stage == AF_STRIP_MIDDLE))
        return;
    // Only the counters are reset. Old ring rows may stay, because each slot is overwritten before
    // the new image reads it. Without a restart, a state would treat the next image as a
    // continuation of the previous one.
    if (restart) {
        st->buffered = 0;
        st->spare = 0;
    }
    // An output row y reads ring rows from y - 1 - ay, the one leaving a running sum, to y +
    // below, which makes kh + 1 live rows. A ring of kh + 2 therefore never overwrites a row still
    // in use. The value below is also the number of rows by which output lags behind input.
    const MLong kh = st->kernelHeight, ay = st->anchorY, below = kh - 1 - ay, ring = kh + 2;
    // Output rows are packed from the start of the destination of each call, whatever their row
    // number in the image, so the caller has to advance its own pointer by the count returned.
    MLong written = 0;
    const MByte* window[AF_MAX_KERNEL];
    // Clamping the row numbers to 0..last replicates the border rows by pointer, without copying.
    // During the main loop last is the newest row; in the final flush it is the bottom row of the
    // image.
    auto emit = [&](MLong y, MLong last) {
        for (MLong j = 0; j < kh; ++j)
            window[j] = st->rows[std::clamp<MLong>(y - ay + j, 0, last) % ring];
        // The entering and leaving rows are clamped in the same way as the window, which keeps
        // running sums right at the borders. With kernel height 3, row 0 sums r0 + r0 + r1; row 1
        // adds r2 and drops the clamped r0, leaving r0 + r1 + r2.
        const MByte* enter = st->rows[std::clamp<MLong>(y + below, 0, last) % ring];
        const MByte* leave = st->rows[std::clamp<MLong>(y - 1 - ay, 0, last) % ring];
        filter.column(window, enter, leave, y == 0,
            destination + static_cast<intptr_t>(written) * destinationStep, width);
        ++written;
        ++st->spare;
    };
    // Source row i completes output row i - below, which is emitted at once, before later rows
    // reuse the ring slots. With kernel height 3, a first strip of 7 rows therefore hands on 6,
    // and a middle strip as many as it receives.
    for (MLong r = 0; r < count; ++r) {
        const MLong i = st->buffered++;
        filter.row(source + static_cast<intptr_t>(r) * sourceStep, st->rows[i % ring], width);
        if (i - below >= 0)
            emit(i - below, i);
    }
    // Flushes the rows held back by the lag, with the bottom row repeated below the image. The
    // lower bound of 0 covers an image shorter than the lag, where no row has been emitted yet.
    if (finish) {
        const MLong total = st->buffered;
        for (MLong y = std::max<MLong>(0, total - below); y < total; ++y)
            emit(y, total - 1);
    }
    // Can be smaller than the input count on a first strip and larger on a last one; callers must
    // go by this value.
    size[1] = written;
}

// Box sum or mean by running sums, horizontally along the widened row and vertically down the
// columns (kept in the state's column row between strips). Acc is the sum type: 32-bit
// integers for 8-bit rows, floats for float rows.
template <typename Pixel, typename Acc> struct BoxFilter {
    afFilterState* st;
    MLong channels;

    void row(const MByte* source, MByte* ringRow, MLong width)
    {
        // The area is a single work row, overwritten for every source row; only the ring rows
        // outlive the call.
        Acc* wide = reinterpret_cast<Acc*>(st->area);
        Widen(reinterpret_cast<const Pixel*>(source), width, channels, st, wide);
        Acc* out = reinterpret_cast<Acc*>(ringRow);
        const MLong kw = st->kernelWidth, c = channels;
        for (MLong ch = 0; ch < c; ++ch) {
            Acc s = 0;
            // Full sum for the first pixel of the channel; the others follow from it by one
            // addition and one subtraction, so the cost per pixel does not depend on the kernel
            // width.
            for (MLong k = 0; k < kw; ++k)
                s += wide[k * c + ch];
            out[ch] = s;
            for (MLong x = 1; x < width; ++x) {
                // The pixel entering on the right is added and the one leaving on the left
                // dropped. For kernel width 3 over widened values 5, 5, 7, 9 the sum goes from 17
                // to 17 + 9 - 5 = 21.
                s += wide[(x + kw - 1) * c + ch] - wide[(x - 1) * c + ch];
                out[x * c + ch] = s;
            }
        }
    }

    void column(const MByte* const* window, const MByte* enter, const MByte* leave, bool first,
        MByte* destination, MLong width)
    {
        // These sums carry over from row to row and from strip to strip. A state must therefore
        // finish one image plane before it starts another, and planes filtered side by side need a
        // state each.
        Acc* sum = reinterpret_cast<Acc*>(st->temp);
        const MLong n = width * channels;
        // Row 0 rebuilds the sums from the whole window, which also discards whatever the previous
        // image left in them.
        if (first) {
            std::fill_n(sum, n, Acc(0));
            for (MLong j = 0; j < st->kernelHeight; ++j) {
                const Acc* r = reinterpret_cast<const Acc*>(window[j]);
                for (MLong i = 0; i < n; ++i)
                    sum[i] += r[i];
            }
        } else {
            const Acc* in = reinterpret_cast<const Acc*>(enter);
            const Acc* out = reinterpret_cast<const Acc*>(leave);
            for (MLong i = 0; i < n; ++i)
                sum[i] += in[i] - out[i];
        }
        store(sum, destination, n);
    }

    void store(const Acc* sum, MByte* destination, MLong n)
    {
        if constexpr (sizeof(Pixel) == 1) {
            // Integer mean rounded to the nearest value. For a 3 x 3 box t is 9, and a sum of 1004
            // gives (1004 + 4) / 9 = 112. A mean of bytes fits a byte, so the state must have been
            // given the kernel area as its divisor.
            const MLong t = static_cast<MLong>(st->divisor + 0.5);
            for (MLong i = 0; i < n; ++i)
                destination[i] = static_cast<MByte>((sum[i] + t / 2) / t);
        } else {
            float* d = reinterpret_cast<float*>(destination);
            // A divisor of 1 marks an unscaled sum, which is stored as it is; any other divisor is
            // applied as a multiplication by its reciprocal.
            const bool scale = std::fabs(st->divisor - 1) >= 1e-5;
            const float recip = static_cast<float>(1.0 / st->divisor);
            for (MLong i = 0; i < n; ++i)
                d[i] = scale ? sum[i] * recip : sum[i];
        }
    }
};

// Symmetric float kernel (the Gaussian): centre tap times the centre plus each pair of
// symmetric neighbours, added in float, times its tap, accumulated in double.
struct GaussianFilter {
    afFilterState* st;
    MLong channels;

    void row(const MByte* source, MByte* ringRow, MLong width)
    {
        float* wide = reinterpret_cast<float*>(st->area);
        Widen(reinterpret_cast<const float*>(source), width, channels, st, wide);
        // Only the taps from the centre to the right are read, the left half being the same by
        // symmetry.
        const float* k = static_cast<const float*>(st->kernelX);
        const MLong c = st->anchorX, ch = channels;
        float* out = reinterpret_cast<float*>(ringRow);
        for (MLong x = 0; x < width; ++x)
            for (MLong p = 0; p < ch; ++p) {
                const float* centre = wide + (x + c) * ch + p;
                double s = double(*centre) * k[c];
                // Adding the two neighbours first saves one multiplication per pair. With taps
                // 0.25, 0.5, 0.25, the pixels 10, 20, 40 give 20 * 0.5 + (10 + 40) * 0.25 = 22.5.
                for (MLong j = 1; j <= c; ++j)
                    s += double(centre[-j * ch] + centre[j * ch]) * k[c + j];
                out[x * ch + p] = static_cast<float>(s);
            }
    }

    // Every row is computed afresh from the window, so the entering and leaving rows and the
    // first-row flag are ignored and no column sums are kept between strips.
    void column(const MByte* const* window, const MByte*, const MByte*, bool, MByte* destination,
        MLong width)
    {
        const float* k = static_cast<const float*>(st->kernelY);
        const MLong c = st->anchorY, n = width * channels;
        float* d = reinterpret_cast<float*>(destination);
        for (MLong i = 0; i < n; ++i) {
            double s = double(reinterpret_cast<const float*>(window[c])[i]) * k[c];
            for (MLong j = 1; j <= c; ++j)
                s += double(reinterpret_cast<const float*>(window[c - j])[i]
                         + reinterpret_cast<const float*>(window[c + j])[i])
                    * k[c + j];
            d[i] = static_cast<float>(s);
        }
    }
};

// Separable integer kernel on 8-bit rows into signed 16-bit results, with add-only paths for
// the size-3 codes (5: 1, 2, 1; 10: -1, 0, 1).
struct SobelFilter {
    afFilterState* st;

    void row(const MByte* source, MByte* ringRow, MLong width)
    {
        // Results stay 32-bit integers in the ring; narrowing to 16 bits waits until the vertical
        // pass, so that the intermediate values lose nothing.
        int32_t* wide = reinterpret_cast<int32_t*>(st->area);
        Widen(source, width, 1, st, wide);
        int32_t* out = reinterpret_cast<int32_t*>(ringRow);
        // The low byte of the flags describes the horizontal kernel and the next byte the vertical
        // one. A code of 0 means that the stored taps have to be used.
        const MLong code = st->kernelFlags & 0xFF;
        if (code == AF_KERNEL_DIFF3) {
            // With the anchor at 1, wide[x] is the left neighbour of pixel x and wide[x + 2] the
            // right one, so a rise in brightness to the right gives a positive value.
            for (MLong x = 0; x < width; ++x)
                out[x] = wide[x + 2] - wide[x];
        } else if (code == AF_KERNEL_SMOOTH3) {
            for (MLong x = 0; x < width; ++x)
                out[x] = wide[x] + 2 * wide[x + 1] + wide[x + 2];
        } else {
            const int32_t* k = static_cast<const int32_t*>(st->kernelX);
            for (MLong x = 0; x < width; ++x) {
                int64_t s = 0;
                for (MLong i = 0; i < st->kernelWidth; ++i)
                    s += int64_t(k[i]) * wide[x + i];
                out[x] = static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
            }
        }
    }

    void column(const MByte* const* window, const MByte*, const MByte*, bool, MByte* destination,
        MLong width)
    {
        int16_t* d = reinterpret_cast<int16_t*>(destination);
        const MLong code = (st->kernelFlags >> 8) & 0xFF;
        auto r = [&](MLong j) { return reinterpret_cast<const int32_t*>(window[j]); };
        for (MLong x = 0; x < width; ++x) {
            int64_t s;
            if (code == AF_KERNEL_SMOOTH3) {
                s = int64_t(r(0)[x]) + 2 * int64_t(r(1)[x]) + r(2)[x];
            } else if (code == AF_KERNEL_DIFF3) {
                s = int64_t(r(2)[x]) - r(0)[x];
            } else {
                const int32_t* k = static_cast<const int32_t*>(st->kernelY);
                s = 0;
                for (MLong j = 0; j < st->kernelHeight; ++j)
                    s += int64_t(k[j]) * r(j)[x];
            }
            // Saturates instead of wrapping. Aperture 3 stays within 4 * 255 = 1020, but a first
            // derivative of aperture 7 can reach 10 * 64 * 255 = 163200, far beyond 16 bits.
            d[x] = static_cast<int16_t>(std::clamp<int64_t>(s, INT16_MIN, INT16_MAX));
        }
    }
};

} // namespace

// Writes size taps of four bytes, as floats for AF_ROW_32F and as 32-bit integers for any other
// type. The result is a shortcut code for the row and column passes, 0 for a kernel without one,
// or -1 when nothing was written.
MLong iafCalcKer(void* kernel, MLong order, MLong size, MLong dataType, MLong negate)
{
    int64_t taps[AF_MAX_KERNEL];
    if (kernel == nullptr || !BinomialTaps(order, size, taps))
        return -1;
    for (MLong i = 0; i < size; ++i) {
        const int64_t t = negate ? -taps[i] : taps[i];
        if (dataType == AF_ROW_32F)
            static_cast<float*>(kernel)[i] = static_cast<float>(t);
        else
            static_cast<int32_t*>(kernel)[i] = static_cast<int32_t>(t);
    }
    // The add-only paths compute the plain kernels, so a negated one must not get their codes; it
    // returns 0 and runs through its stored taps. The same goes for the second derivative 1 -2 1.
    if (size == 3 && negate == 0)
        return order == 1 ? AF_KERNEL_DIFF3 : order == 0 ? AF_KERNEL_SMOOTH3 : 0;
    return 0;
}

// Builds the state in one block: the header, the kernel, the ring's row pointers, the widened work
// row, the ring rows and finally the column row. Every pointer in the state leads into that block,
// so a single free releases it all. On bad arguments or lack of memory *state is null.
void iafFilterInitAlloc(MHandle arena, MLong maxWidth, MLong dataType, MLong channels,
    MLong kernelWidth, MLong kernelHeight, MLong anchorX, MLong anchorY, const void* kernel,
    MLong kernelFlags, afFilterState** state)
{
    if (state == nullptr)
        return;
    *state = nullptr;
    if (maxWidth <= 0 || (dataType != AF_ROW_8U && dataType != AF_ROW_32S && dataType != AF_ROW_32F)
        || channels < 1 || channels > 4 || kernelWidth <= 0 || kernelHeight <= 0
        || kernelWidth > AF_MAX_KERNEL || kernelHeight > AF_MAX_KERNEL || anchorX < 0 || anchorY < 0
        || anchorX >= kernelWidth || anchorY >= kernelHeight)
        return;
    const MLong form = kernelFlags & AF_KERNEL_FORM_MASK;
    const size_t kw = size_t(kernelWidth), kh = size_t(kernelHeight), ring = kh + 2;
    const size_t es = size_t(ElementSize(dataType));
    // Leaves room for more than the width + kernelWidth - 1 pixels that a widened row takes. Width
    // 100, kernel width 3 and one 4-byte channel give 120 * 4 = 480 bytes.
    const size_t rowStep = RoundUp((kw + size_t(maxWidth) + 17) * size_t(channels) * es, 4);
    // Separable kernels hold two runs of 4-byte taps, masks two planes of one byte per cell, and
    // the other form a full matrix of 4-byte values.
    const size_t kernelBytes = form == AF_KERNEL_SEPARABLE ? (kw + kh) * 4
        : form == AF_KERNEL_MASK                           ? 2 * kw * kh
                                                           : kw * kh * 4;
    // The column sums are 32-bit even where the rows are bytes, so this row can need more space
    // than rowStep.
    const size_t columnBytes = std::max(rowStep, size_t(maxWidth) * size_t(channels) * 4);
    const size_t head = RoundUp(sizeof(afFilterState), 16);
    // The one added to the ring count is the work row. This sum has to follow the pointer steps at
    // the end of the function; a new part must be added in both places.
    const size_t total = head + RoundUp(kernelBytes, 16) + RoundUp(ring * sizeof(MByte*), 16)
        + rowStep * (ring + 1) + RoundUp(columnBytes, 16);
    // Tested on the wide type, before the cast to the allocator's narrower size could cut the
    // value short.
    if (total > AF_MAX_ALLOC)
        return;
    MByte* block = static_cast<MByte*>(afAlloc(static_cast<MDWord>(total), arena));
    if (block == nullptr)
        return;
    // The zeros matter: row counters start at 0, and taps that nobody supplies read as 0 until the
    // caller fills them in.
    std::memset(block, 0, total);
    afFilterState* st = reinterpret_cast<afFilterState*>(block);
    MByte* p = block + head;
    st->kernelWidth = kernelWidth;
    st->kernelHeight = kernelHeight;
    st->anchorX = anchorX;
    st->anchorY = anchorY;
    st->kernelFlags = kernelFlags;
    // Stands for an unscaled sum, and stays so unless the caller sets another divisor.
    st->divisor = 1.0;
    st->maxWidth = maxWidth;
    st->dataType = static_cast<MByte>(dataType);
    st->channels = channels;
    st->rowStep = static_cast<MLong>(rowStep);
    // Kernel.
    if (form == AF_KERNEL_SEPARABLE) {
        st->kernelX = p;
        st->kernelY = p + kw * 4;
        // Given taps must lie in one run, horizontal first and vertical directly after. Without
        // them only the two coded size-3 kernels are filled in; box filters never read their taps,
        // and the Gaussian taps are written later by iafSmoothInitAlloc.
        if (kernel != nullptr) {
            std::memcpy(p, kernel, (kw + kh) * 4);
        } else {
            const MLong codes[2] = {kernelFlags & 0xFF, (kernelFlags >> 8) & 0xFF};
            const MLong sides[2] = {kernelWidth, kernelHeight};
            MPVoid taps[2] = {st->kernelX, st->kernelY};
            for (int i = 0; i < 2; ++i)
                if (sides[i] == 3 && (codes[i] == AF_KERNEL_SMOOTH3 || codes[i] == AF_KERNEL_DIFF3))
                    (void)iafCalcKer(taps[i], codes[i] == AF_KERNEL_DIFF3 ? 1 : 0, 3, dataType, 0);
        }
    } else if (form == AF_KERNEL_MASK) {
        // Two complementary planes: the first has 0xFF where the mask is set, the second where it
        // is not. No kernel means a mask with every cell set.
        st->kernelX = p;
        st->kernelY = p + kw * kh;
        for (size_t i = 0; i < kw * kh; ++i) {
            const bool set = kernel == nullptr || static_cast<const int32_t*>(kernel)[i] != 0;
            static_cast<MByte*>(st->kernelX)[i] = set ? 0xFF : 0;
            static_cast<MByte*>(st->kernelY)[i] = set ? 0 : 0xFF;
        }
    } else {
        st->kernelX = p;
        if (kernel != nullptr)
            std::memcpy(p, kernel, kw * kh * 4);
    }
    p += RoundUp(kernelBytes, 16);
    st->rows = reinterpret_cast<MByte**>(p);
    p += RoundUp(ring * sizeof(MByte*), 16);
    st->area = p;
    p += rowStep;
    for (size_t i = 0; i < ring; ++i, p += rowStep)
        st->rows[i] = p;
    st->temp = p;
    *state = st;
}

// The data type asked for is ignored and the ring always gets 4-byte elements. That suits 8-bit
// sources as well, because their box sums are 32-bit integers of the same size.
void iafSmoothInitAlloc(MHandle arena, MLong maxWidth, MLong /*dataType*/, MLong channels,
    MLong width, MLong height, MLong type, afFilterState** state)
{
    if (state == nullptr)
        return;
    *state = nullptr;
    // Leaves *state null for the other smoothing types, which callers take as nothing to do.
    if (type != AF_BLUR_NO_SCALE && type != AF_BLUR && type != AF_GAUSSIAN)
        return;
    iafFilterInitAlloc(arena, maxWidth, AF_ROW_32F, channels, width, height, width / 2, height / 2,
        nullptr, AF_KERNEL_SEPARABLE, state);
    afFilterState* st = *state;
    if (st == nullptr)
        return;
    if (type == AF_GAUSSIAN) {
        GaussianTaps(width, static_cast<float*>(st->kernelX));
        // Equal sides share the computed taps; otherwise the vertical kernel is built for its own
        // length.
        if (height == width)
            std::copy_n(
                static_cast<const float*>(st->kernelX), width, static_cast<float*>(st->kernelY));
        else
            GaussianTaps(height, static_cast<float*>(st->kernelY));
        st->divisor = std::ldexp(1.0, width) * std::ldexp(1.0, height);
    } else if (type == AF_BLUR) {
        // The number of pixels under the box, 9 for 3 x 3, turns the sum into a mean.
        // AF_BLUR_NO_SCALE keeps the divisor 1 set at allocation.
        st->divisor = double(width) * height;
    }
}

// Square, centred box on one channel. The divisor stays 1, so the float worker returns plain sums
// and the caller applies its own scale.
void iafBlurInitAlloc(
    MHandle arena, MLong maxWidth, MLong dataType, MLong size, afFilterState** state)
{
    iafFilterInitAlloc(arena, maxWidth, dataType, 1, size, size, size / 2, size / 2, nullptr,
        AF_KERNEL_SEPARABLE, state);
}

void iafSobelInitAlloc(MHandle arena, MLong maxWidth, MLong dataType, MLong aperture, MLong origin,
    MLong xOrder, MLong yOrder, afFilterState** state)
{
    if (state == nullptr)
        return;
    *state = nullptr;
    // Apertures are odd so that the kernel has a centre pixel, and orders stop at 2, the highest
    // that three taps can express.
    if (aperture < 0 || aperture % 2 == 0 || aperture > 7 || xOrder < 0 || yOrder < 0 || xOrder >= 3
        || yOrder >= 3)
        return;
    // Aperture 1 keeps the order-0 direction at one tap and the derivative at three.
    const MLong kx = aperture == 1 && xOrder > 0 ? 3 : aperture;
    const MLong ky = aperture == 1 && yOrder > 0 ? 3 : aperture;
    // The derivative rows are 32-bit integers whatever data type is asked.
    (void)dataType;
    // Large enough for both kernels at the greatest aperture, 7 + 7 taps.
    int32_t taps[16];
    const MLong cx = iafCalcKer(taps, xOrder, kx, AF_ROW_32S, 0);
    // Written right behind the horizontal taps, the layout that iafFilterInitAlloc copies as one
    // run.
    const MLong cy = iafCalcKer(taps + kx, yOrder, ky, AF_ROW_32S, 0);
    if (cx < 0 || cy < 0)
        return;
    // Packs both shortcut codes into the flags, horizontal in the low byte. Aperture 3 with xOrder
    // 1 gives code 10 there and 5 in the byte above.
    iafFilterInitAlloc(arena, maxWidth, AF_ROW_32S, 1, kx, ky, kx / 2, ky / 2, taps,
        AF_KERNEL_SEPARABLE | cx | (cy << 8), state);
    if (*state != nullptr)
        (*state)->origin = origin;
}

// Clears the caller's pointer after the release, so a second call does nothing, and neither does
// one on a state that was never built. Cleanup code can therefore free every state without testing
// it.
void iafFilterFree(afFilterState** state, MHandle arena)
{
    if (state == nullptr || *state == nullptr)
        return;
    MPVoid block = *state;
    (void)afFree(&block, arena);
    *state = nullptr;
}

void iafSmoothFree(afFilterState** state, MHandle arena) { iafFilterFree(state, arena); }

void iafSobel_8u16s_C1R(const MByte* source, MLong sourceStep, int16_t* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage)
{
    // The Sobel rows are widened for a single channel, so other states are refused with zero rows
    // written. A null state is left for RunStrip to turn away.
    if (state != nullptr && state->channels != 1 && size != nullptr) {
        size[1] = 0;
        return;
    }
    SobelFilter f{state};
    RunStrip(state, source, sourceStep, reinterpret_cast<MByte*>(destination), destinationStep,
        size, stage, f);
}

void iafBlur_8u_CnR(const MByte* source, MLong sourceStep, MByte* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage)
{
    // The ring only has to supply 4-byte elements, used here as integers, so sums of bytes are
    // exact. A state made for 8-bit rows is refused by RunStrip.
    BoxFilter<MByte, int32_t> f{state, state != nullptr ? state->channels : 1};
    RunStrip(state, source, sourceStep, destination, destinationStep, size, stage, f);
}

void iafBlur_32f_CnR(const float* source, MLong sourceStep, float* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage)
{
    // Sums are kept in float, so a running sum can carry small rounding differences along a row
    // and down the columns.
    BoxFilter<float, float> f{state, state != nullptr ? state->channels : 1};
    RunStrip(state, reinterpret_cast<const MByte*>(source), sourceStep,
        reinterpret_cast<MByte*>(destination), destinationStep, size, stage, f);
}

void iafGaussianBlur_32f_CnR(const float* source, MLong sourceStep, float* destination,
    MLong destinationStep, MLong* size, afFilterState* state, MLong stage)
{
    // The pair form needs the anchor at the centre of an odd kernel.
    if (state != nullptr
        && (state->kernelWidth % 2 == 0 || state->kernelHeight % 2 == 0
            || state->anchorX != state->kernelWidth / 2
            || state->anchorY != state->kernelHeight / 2)) {
        // Reports no rows, as RunStrip does for a call it refuses.
        if (size != nullptr)
            size[1] = 0;
        return;
    }
    GaussianFilter f{state, state != nullptr ? state->channels : 1};
    RunStrip(state, reinterpret_cast<const MByte*>(source), sourceStep,
        reinterpret_cast<MByte*>(destination), destinationStep, size, stage, f);
}

// reach-kept: an empty stub of the filter set, which nothing calls
void iafBlur_8u16s_C1R(const MByte*, MLong, int16_t*, MLong, MLong*, afFilterState*, MLong) { }
// reach-kept: an empty stub of the filter set, which nothing calls
void iafBlur_8s16s_C1R(const signed char*, MLong, int16_t*, MLong, MLong*, afFilterState*, MLong) {
}
void iafGaussianBlur_8u_CnR(const MByte*, MLong, MByte*, MLong, MLong*, afFilterState*, MLong) { }
void iafMedianBlur_8u_CnR(const MByte*, MLong, MByte*, MLong, MLong*, afFilterState*, MLong) { }
void iafBilateralFiltering_8u_CnR(const MByte*, MLong, MByte*, MLong, MLong*, afFilterState*, MLong)
{ }

// Takes the smaller eigenvalue of the matrix (a, b; b, c) at each pixel, as half the trace minus
// the root term. Mind the argument order, with the mixed product b last. The three inputs share
// one step, in bytes.
void iafCalcMinValues(const float* a, const float* c, const float* b, MLong width, MLong step,
    float* destination, MLong destinationStep, MLong rows, double scale)
{
    for (MLong y = 0; y < rows; ++y) {
        const intptr_t o = intptr_t(y) * step;
        const float* ar = reinterpret_cast<const float*>(reinterpret_cast<const MByte*>(a) + o);
        const float* cr = reinterpret_cast<const float*>(reinterpret_cast<const MByte*>(c) + o);
        const float* br = reinterpret_cast<const float*>(reinterpret_cast<const MByte*>(b) + o);
        float* d = reinterpret_cast<float*>(
            reinterpret_cast<MByte*>(destination) + intptr_t(y) * destinationStep);
        for (MLong x = 0; x < width; ++x) {
            const float half = (ar[x] + cr[x]) * 0.5f;
            const float diff = (ar[x] - cr[x]) * 0.5f;
            // Worked in double because the subtraction that follows may cancel almost everything.
            // For a 4, c 1 and b 2 the half is 2.5 and the root 2.5, giving 0: a straight edge,
            // not a corner. For 5, 5 and 3 the result is 2.
            const double root = std::sqrt(double(diff) * diff + double(br[x]) * br[x]);
            d[x] = static_cast<float>((half - root) * scale);
        }
    }
}

// Sends each strip through two Sobel filters, forms three products per pixel, sums them over the
// block and stores the smaller eigenvalue. Each stage lags by the rows its kernel needs below, so
// every stage passes on its actual row count.
void iafMinEigenVal_8u32f_C1R(const MByte* source, MLong sourceStep, float* destination,
    MLong destinationStep, MLong width, MLong height, MLong blockSize, MLong aperture,
    MHandle arena)
{
    if (source == nullptr || destination == nullptr || width <= 0 || height <= 0 || blockSize <= 0
        || blockSize > AF_MAX_KERNEL)
        return;
    // All start as null, so the cleanup at the end is right however many of them were built. Each
    // product needs its own box state because the column sums live on between strips.
    afFilterState *sx = nullptr, *sy = nullptr, *sums[3] = {nullptr, nullptr, nullptr};
    iafSobelInitAlloc(arena, width, AF_ROW_32S, aperture, 0, 1, 0, &sx);
    iafSobelInitAlloc(arena, width, AF_ROW_32S, aperture, 0, 0, 1, &sy);
    for (auto& s : sums)
        iafBlurInitAlloc(arena, width, AF_ROW_32F, blockSize, &s);
    MPVoid scratch = nullptr;
    // With aperture 3 and block size 5 a strip has 7 rows; a larger kernel raises it, so a strip
    // is never shorter than a kernel except at the bottom of the image.
    const MLong strip = std::max({MLong(7), aperture, blockSize});
    // Rows a strip can hand on: the strip itself and what a lagging filter flushes at the end.
    const size_t derivRows = size_t(strip) + size_t(aperture) + 1;
    const size_t sumRows = derivRows + size_t(blockSize) + 1;
    const size_t w = size_t(width);
    // Two 16-bit derivative planes, three float product planes and three float sum planes. Width
    // 320, aperture 3 and block size 5 mean 11 and 17 rows, or 14080 + 42240 + 65280 = 121600
    // bytes at any image height.
    const size_t bytes = 2 * derivRows * w * 2 + 3 * derivRows * w * 4 + 3 * sumRows * w * 4;
    // If one state is missing or the size is over the limit, scratch stays null; the work is
    // skipped, the destination is not written, and the states that do exist are still freed.
    if (sx != nullptr && sy != nullptr && sums[0] != nullptr && sums[1] != nullptr
        && sums[2] != nullptr && bytes <= AF_MAX_ALLOC)
        scratch = afAlloc(static_cast<MDWord>(bytes), arena);
    if (scratch != nullptr) {
        int16_t* dx = static_cast<int16_t*>(scratch);
        int16_t* dy = dx + derivRows * w;
        float* products = reinterpret_cast<float*>(dy + derivRows * w);
        float* sumPlanes = products + 3 * derivRows * w;
        const MLong k = aperture - 1;
        // Removes the gain of the window and of the derivative kernels, so that values compare
        // across sizes. Aperture 3 and block size 3 give 1 / (9 * 4 * 4 * 255) = 1 / 36720.
        const double scale = 1.0
            / (double(blockSize) * blockSize * std::ldexp(1.0, k) * std::ldexp(1.0, k) * 255.0);
        MLong written = 0;
        for (MLong r0 = 0; r0 < height; r0 += strip) {
            const MLong n = std::min(strip, height - r0);
            const bool first = r0 == 0, last = r0 + n >= height;
            // The stage tells the filters when to reset and when to flush. An image that fits in
            // one strip is first and last at once and needs both.
            const MLong stage = first && last ? AF_STRIP_WHOLE
                : first                       ? AF_STRIP_FIRST
                : last                        ? AF_STRIP_LAST
                                              : AF_STRIP_MIDDLE;
            const MByte* in = source + intptr_t(r0) * sourceStep;
            MLong size[2] = {width, n};
            iafSobel_8u16s_C1R(in, sourceStep, dx, MLong(w * 2), size, sx, stage);
            const MLong derived = size[1];
            // The first Sobel call has replaced the input count with its output count, so it must
            // be set back before the second call reads the same rows.
            size[1] = n;
            iafSobel_8u16s_C1R(in, sourceStep, dy, MLong(w * 2), size, sy, stage);
            // Only the rows actually derived are multiplied. The planes hold gx * gx, gx * gy and
            // gy * gy in that order, each derivRows rows long.
            for (size_t i = 0; i < size_t(derived) * w; ++i) {
                const float gx = dx[i], gy = dy[i];
                products[i] = gx * gx;
                products[derivRows * w + i] = gx * gy;
                products[2 * derivRows * w + i] = gy * gy;
            }
            MLong summed = 0;
            for (int p = 0; p < 3; ++p) {
                MLong s[2] = {width, derived};
                // The box filters receive derived rows, not n, but the same stage, so they reset
                // and flush together with the Sobel filters. All three get equal counts and thus
                // return equal counts.
                iafBlur_32f_CnR(products + p * derivRows * w, MLong(w * 4),
                    sumPlanes + p * sumRows * w, MLong(w * 4), s, sums[p], stage);
                summed = s[1];
            }
            // Planes 0, 2 and 1 are passed, since the mixed product comes third in the parameter
            // list.
            iafCalcMinValues(sumPlanes, sumPlanes + 2 * sumRows * w, sumPlanes + sumRows * w, width,
                MLong(w * 4),
                reinterpret_cast<float*>(
                    reinterpret_cast<MByte*>(destination) + intptr_t(written) * destinationStep),
                destinationStep, summed, scale);
            // Output trails input, so the destination follows this count and not r0. For 20 rows
            // with aperture and block size 3, the strips of 7, 7 and 6 rows derive 6, 7 and 7 and
            // write 5, 7 and 8, which makes 20.
            written += summed;
        }
        (void)afFree(&scratch, arena);
    }
    iafFilterFree(&sx, arena);
    iafFilterFree(&sy, arena);
    for (auto& s : sums)
        iafFilterFree(&s, arena);
}

} // namespace facefeature
