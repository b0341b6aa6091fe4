// Integral images, window normalisation and the cascade run of the face detector. The
// per-window path is integer only: corner look-ups at a position offset, one multiply-add per
// feature, a table look-up; the phone's 32-bit wrap-around is kept explicitly.
#include "face_classify.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "face_internal.h"

namespace {

// Counts up to the floor of the square root. The table builder passes at most 256 * 255 = 65280,
// so the loop ends at 255 and the squares stay far below overflow.
constexpr MLong IntegerSqrt(MLong v)
{
    MLong r = 0;
    while ((r + 1) * (r + 1) <= v)
        ++r;
    return r;
}

// Entry i is the floor of 16 * sqrt(i), a root with four fraction bits: entry 2 is 22, since 22 *
// 22 = 484 <= 512 < 529. Entries from 256 on keep the zero of the initialiser.
constexpr std::array<MLong, 256 + 36> MakeSquareRootTable()
{
    std::array<MLong, 256 + 36> table{};
    for (MLong i = 0; i < 256; ++i)
        table[static_cast<size_t>(i)] = IntegerSqrt(256 * i);
    return table;
}

constexpr std::array<MLong, 256 + 36> kSquareRoots = MakeSquareRootTable();

// The phone's 32-bit arithmetic: results wrap modulo 2^32.
MLong Wrap(int64_t v) { return static_cast<MLong>(static_cast<MDWord>(static_cast<uint64_t>(v))); }
// Adds as unsigned because signed overflow is undefined in C++. Wrapped integral sums still give
// correct corner differences while the true total of the rectangle fits 32 bits.
MLong WrapAdd(MLong a, MLong b)
{
    return static_cast<MLong>(static_cast<MDWord>(a) + static_cast<MDWord>(b));
}

// Pairs a header buffer with the matrix pointer that fpaf_afGetMat returns. The pointer may refer
// to that buffer, so use a view where it was filled rather than copying it. type() needs a
// successful View first.
struct MatView {
    afMat header;
    const afMat* mat = nullptr;
    MLong type() const { return static_cast<MLong>(mat->elementType & AF_MAT_TYPE_MASK); }
};

bool View(const void* image, MatView* view)
{
    if (image == nullptr)
        return false;
    view->mat = fpaf_afGetMat(image, &view->header, nullptr);
    return view->mat != nullptr;
}

// Row step in elements (a single row has step 0).
MLong StepOf(const afMat* mat, MLong elementBytes)
{
    return mat->rowStep != 0 ? mat->rowStep / elementBytes : mat->cols;
}

// Checks the shapes and types of the source and its integral images; sets `wide` for a 64-bit
// squared sum.
bool IntegralShapesFit(const MatView& src, const MatView& sum, const MatView* sqsum, bool* wide)
{
    if (src.type() != AF_8U || sum.type() != AF_32S)
        return false;
    // An integral image has one extra row and column for the leading zeros: a 640 x 480 source
    // needs sums of 641 x 481.
    if (sum.mat->rows != src.mat->rows + 1 || sum.mat->cols != src.mat->cols + 1)
        return false;
    *wide = false;
    if (sqsum != nullptr) {
        if (sqsum->mat->rows != sum.mat->rows || sqsum->mat->cols != sum.mat->cols)
            return false;
        if (sqsum->type() == AF_64S)
            *wide = true;
        else if (sqsum->type() != AF_32S)
            return false;
    }
    return true;
}

// All four bounds are inclusive and all steps count elements, not bytes. Results stay at image
// coordinates: the sum up to pixel (x, y) lands at column x + 1, row y + 1. Outside the rectangle,
// its zero border, row 0 and the start of each processed row, old contents remain, so only windows
// inside the rectangle may be read afterwards.
template <typename SqType>
void IntegralRect(const MByte* src, MLong srcStep, MLong* sum, MLong sumStep, SqType* sqsum,
    MLong sqStep, MLong left, MLong top, MLong right, MLong bottom, MLong cols)
{
    // Row 0 of the images, and the row and column just outside the rectangle, hold zero: the
    // rectangle's sums then read like a whole integral with its origin at (left, top). The whole
    // image is the rectangle from (0, 0) to its last pixel.
    std::memset(sum, 0, sizeof(MLong) * static_cast<size_t>(cols));
    if (sqsum != nullptr)
        std::memset(sqsum, 0, sizeof(SqType) * static_cast<size_t>(cols));
    // Clears the row just above the first output row, since the loop below adds each row to the
    // one above it. It runs to right + 1 because outputs are shifted by one column.
    for (MLong x = left; x <= right + 1; ++x) {
        sum[int64_t{top} * sumStep + x] = 0;
        if (sqsum != nullptr)
            sqsum[int64_t{top} * sqStep + x] = 0;
    }
    for (MLong y = top; y <= bottom; ++y) {
        const MByte* row = src + int64_t{y} * srcStep;
        MLong* above = sum + int64_t{y} * sumStep;
        MLong* out = above + sumStep;
        out[0] = 0;
        out[left] = 0;
        SqType* sqAbove = sqsum != nullptr ? sqsum + int64_t{y} * sqStep : nullptr;
        SqType* sqOut = sqsum != nullptr ? sqAbove + sqStep : nullptr;
        if (sqOut != nullptr)
            sqOut[0] = sqOut[left] = 0;
        MLong r = 0, q = 0; // one row's squares stay within 32 bits, as on the phone
        // Each cell is the cell above plus the running total of this row. For rows 1 2 and 3 4 the
        // sums are 1 3 and 4 10, and the squared sums are 1 5 and 10 30.
        for (MLong x = left; x <= right; ++x) {
            MLong p = row[x];
            r += p;
            q = WrapAdd(q, p * p);
            out[x + 1] = WrapAdd(above[x + 1], r);
            if (sqOut != nullptr) {
                // The row total q is sign-extended before the 64-bit add. It stays positive for up
                // to 33025 pixels of value 255, as 33025 * 65025 is just below 2^31.
                if constexpr (sizeof(SqType) == 8)
                    sqOut[x + 1] = static_cast<SqType>(
                        static_cast<uint64_t>(sqAbove[x + 1]) + static_cast<uint64_t>(int64_t{q}));
                else
                    sqOut[x + 1] = WrapAdd(sqAbove[x + 1], q);
            }
        }
    }
}

} // namespace

const MLong afSquareRootTable[256 + 36] = {
#define ROW(i) kSquareRoots[i], kSquareRoots[i + 1], kSquareRoots[i + 2], kSquareRoots[i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),
    ROW16(16),
    ROW16(32),
    ROW16(48),
    ROW16(64),
    ROW16(80),
    ROW16(96),
    ROW16(112),
    ROW16(128),
    ROW16(144),
    ROW16(160),
    ROW16(176),
    ROW16(192),
    ROW16(208),
    ROW16(224),
    ROW16(240),
#undef ROW16
#undef ROW
};

// Converts a size to inclusive bounds, with width + 1 columns to clear in row 0. A null sqsum
// skips the squares.
void iafIntegralImage_8u32s_C1R_inner(const MByte* src, MLong srcStep, MLong* sum, MLong sumStep,
    MLong* sqsum, MLong sqsumStep, MLong width, MLong height)
{
    IntegralRect(
        src, srcStep, sum, sumStep, sqsum, sqsumStep, 0, 0, width - 1, height - 1, width + 1);
}

// The 64-bit squares matter for large bright windows: 200 x 200 pixels of value 255 total
// 2,601,000,000, which no longer fits a signed 32-bit value.
void iafIntegralImage_8u64s_C1R(const MByte* src, MLong srcStep, MLong* sum, MLong sumStep,
    int64_t* sqsum, MLong sqsumStep, MLong width, MLong height)
{
    IntegralRect(
        src, srcStep, sum, sumStep, sqsum, sqsumStep, 0, 0, width - 1, height - 1, width + 1);
}

// reach-kept: image helper of the classifier interface; the engine does not call it
void icvGetMatSize(const afMat* mat, MLong* cols, MLong* rows)
{
    // Either output may be null when it is not wanted; a null matrix leaves both outputs
    // untouched.
    if (mat == nullptr)
        return;
    if (cols != nullptr)
        *cols = mat->cols;
    if (rows != nullptr)
        *rows = mat->rows;
}

// There is no status to check: on a missing header or a mismatch of shape or type the function
// returns with the sums unwritten.
void fpaf_afIntegral(const void* image, void* sum, void* sqsum)
{
    MatView src, sumView, sqView;
    if (!View(image, &src) || !View(sum, &sumView))
        return;
    const bool haveSq = sqsum != nullptr;
    // A squared image that was passed but cannot be viewed stops the whole call, so the plain sum
    // is not written alone.
    if (haveSq && !View(sqsum, &sqView))
        return;
    bool wide = false;
    if (!IntegralShapesFit(src, sumView, haveSq ? &sqView : nullptr, &wide))
        return;
    auto sumData = reinterpret_cast<MLong*>(sumView.mat->data);
    MLong sumStep = StepOf(sumView.mat, 4);
    MLong srcStep = StepOf(src.mat, 1);
    // The element type of the squared image picks the routine. Its byte step must be divided by
    // the matching element size, 4 here and 8 in the other branch.
    if (!haveSq || !wide) {
        MLong* sq = haveSq ? reinterpret_cast<MLong*>(sqView.mat->data) : nullptr;
        iafIntegralImage_8u32s_C1R_inner(src.mat->data, srcStep, sumData, sumStep, sq,
            haveSq ? StepOf(sqView.mat, 4) : 0, src.mat->cols, src.mat->rows);
    } else {
        iafIntegralImage_8u64s_C1R(src.mat->data, srcStep, sumData, sumStep,
            reinterpret_cast<int64_t*>(sqView.mat->data), StepOf(sqView.mat, 8), src.mat->cols,
            src.mat->rows);
    }
}

// Refreshes the integrals for a part of the image only. Later look-ups keep using whole-image
// coordinates but must stay within the rectangle.
void fpaf_afIntegral_RECT(
    const void* image, MLong left, MLong top, MLong right, MLong bottom, void* sum, void* sqsum)
{
    MatView src, sumView, sqView;
    if (!View(image, &src) || !View(sum, &sumView))
        return;
    const bool haveSq = sqsum != nullptr;
    if (haveSq && !View(sqsum, &sqView))
        return;
    bool wide = false;
    if (!IntegralShapesFit(src, sumView, haveSq ? &sqView : nullptr, &wide))
        return;
    // The bounds are inclusive, so right may be at most cols - 1; the matching output column right
    // + 1 is then the last one of the sum.
    if (left < 0 || top < 0 || right < left || bottom < top || right >= src.mat->cols
        || bottom >= src.mat->rows)
        return;
    auto sumData = reinterpret_cast<MLong*>(sumView.mat->data);
    MLong sumStep = StepOf(sumView.mat, 4);
    MLong srcStep = StepOf(src.mat, 1);
    if (haveSq && wide)
        IntegralRect(src.mat->data, srcStep, sumData, sumStep,
            reinterpret_cast<int64_t*>(sqView.mat->data), StepOf(sqView.mat, 8), left, top, right,
            bottom, sumView.mat->cols);
    else
        IntegralRect(src.mat->data, srcStep, sumData, sumStep,
            haveSq ? reinterpret_cast<MLong*>(sqView.mat->data) : nullptr,
            haveSq ? StepOf(sqView.mat, 4) : 0, left, top, right, bottom, sumView.mat->cols);
}

// Scales x by a power of four into the table's range, then undoes the scaling with half as many
// bits. From 256 up the index is at least 64, which keeps the relative error small. Dropped bits
// only lower the result: 100000 reads entry 97, which is 157, and returns 314 where the true root
// is about 316.2.
MLong affastSqrt(MLong x)
{
    const MLong* t = afSquareRootTable;
    // Negative input has no root and would index before the table.
    if (x < 0)
        return -1;
    if (x < 256)
        return t[x] >> 4;
    if (x < 1024)
        return t[x >> 2] >> 3;
    if (x < 4096)
        return t[x >> 4] >> 2;
    if (x < 16384)
        return t[x >> 6] >> 1;
    // Here the index shift of 8 halves to 4, which cancels the table's factor of 16, so the entry
    // is the answer. Smaller ranges shift right, larger ones left.
    if (x < 65536)
        return t[x >> 8];
    if (x < (1 << 18))
        return t[x >> 10] << 1;
    if (x < (1 << 20))
        return t[x >> 12] << 2;
    if (x < (1 << 22))
        return t[x >> 14] << 3;
    if (x < (1 << 24))
        return t[x >> 16] << 4;
    if (x < (1 << 26))
        return t[x >> 18] << 5;
    if (x < (1 << 28))
        return t[x >> 20] << 6;
    if (x < (1 << 30))
        return t[x >> 22] << 7;
    return t[x >> 24] << 8;
}

// Returns the floor of the root, which fits 32 bits even for the largest input.
MDWord afSqrt64(uint64_t v)
{
    // Two bits at a time from the most significant pair: the remainder and the root grow
    // together, exact for every 64-bit value.
    uint64_t root = 0;
    uint64_t remainder = 0;
    for (int shift = 62; shift >= 0; shift -= 2) {
        remainder = (remainder << 2) | ((v >> shift) & 3u);
        // Appending a 1 bit to root r adds (2r + 1)^2 - (2r)^2 = 4r + 1, which is the trial value.
        // For v = 10 the last two pairs give remainder 2 against 1, then 6 against 5, so the root
        // is binary 11, or 3.
        uint64_t trial = (root << 2) | 1u;
        root <<= 1;
        if (remainder >= trial) {
            remainder -= trial;
            root |= 1u;
        }
    }
    return static_cast<MDWord>(root);
}

// Returns n * q - s * s, the variance times n squared, from the window's pixel sum s and squared
// sum q. Pixels 1, 2, 3, 4 give 4 * 30 - 10 * 10 = 20. Call afSetImagesForHaarClassifierCascade
// first with the scale of this scaleIndex, because the corners come from that call while the area
// comes from the index.
uint64_t fpaf_WindowVarianceTerm(const LutHidCascade* cascade, MLong scaleIndex, MLong offset)
{
    auto sumAt = [&](MLong k) {
        MLong v;
        // The offset counts elements but the corner addresses are byte pointers, hence the factor
        // 4, or 8 for 64-bit squares. Copying the bytes avoids alignment and aliasing trouble.
        std::memcpy(&v, cascade->varSum[k] + int64_t{offset} * 4, sizeof v);
        return v;
    };
    MLong s = Wrap(int64_t{sumAt(0)} - sumAt(1) - sumAt(2) + sumAt(3));
    int64_t q;
    if ((cascade->sqsum.elementType & 7) == AF_64S) {
        uint64_t c[4];
        for (MLong k = 0; k < 4; ++k)
            std::memcpy(&c[k], cascade->varSqsum[k] + int64_t{offset} * 8, sizeof c[k]);
        q = static_cast<int64_t>(c[0] - c[1] - c[2] + c[3]);
    } else {
        MLong c[4];
        for (MLong k = 0; k < 4; ++k)
            std::memcpy(&c[k], cascade->varSqsum[k] + int64_t{offset} * 4, sizeof c[k]);
        q = Wrap(int64_t{c[0]} - c[1] - c[2] + c[3]);
    }
    uint64_t n = static_cast<uint64_t>(cascade->areas[scaleIndex]);
    return n * static_cast<uint64_t>(q)
        - static_cast<uint64_t>(int64_t{s}) * static_cast<uint64_t>(int64_t{s});
}

// Returns 2^28 divided by the root of the variance term. One million has the table root 996 and
// gives 269513.
MLong fpaf_InverseDeviation(uint64_t v)
{
    // A perfectly flat window has no deviation to divide by. With 0 the feature responses vanish
    // and the bins follow from the stored offsets alone.
    if (v == 0)
        return 0;
    // From 2^31 up the value no longer fits the signed argument of affastSqrt, so the exact 64-bit
    // root is used.
    if (v >= (uint64_t{1} << 31)) {
        MDWord root = afSqrt64(v);
        return static_cast<MLong>((MDWord{1} << 28) / root);
    }
    MLong root = affastSqrt(static_cast<MLong>(v));
    return root > 0 ? (MLong{1} << 28) / root : 0;
}

// Must run before the classifiers, which read invDev from each candidate. Bad arguments leave the
// candidates as they were.
void ComputeInvVar(const LutHidCascade* cascade, const FaceEngineContext*, MLong scaleIndex,
    WindowCandidate* candidates, MLong count)
{
    if (cascade == nullptr || candidates == nullptr || scaleIndex < 0
        || scaleIndex >= cascade->scaleCount)
        return;
    for (MLong i = 0; i < count; ++i)
        candidates[i].invDev = fpaf_InverseDeviation(
            fpaf_WindowVarianceTerm(cascade, scaleIndex, candidates[i].offset));
}

namespace {

// Adds one table value per feature. The corner offsets are relative to a window at the image
// origin, so adding the candidate's offset moves the whole feature. kTurned affects checkerboards
// only, since the other types carry the turn in their slots.
template <bool kTurned>
MLong StageSum(const LutHidStage* stage, const afCorner* corners, MLong invDev, MLong offset)
{
    const MLong* sum = stage->sumData;
    MLong total = 0;
    for (MLong i = 0; i < stage->count; ++i) {
        const MLong type = stage->features[i].type;
        auto P = [&](MLong k) { return sum[corners[k] + offset]; };
        int64_t v;
        switch (type) {
        case AF_SPLIT_PAIR:
            // First half minus second half: the dividing line, slots 6 and 7, is shared by both
            // halves and counts twice. PlaceSplitPair orders the slots so that this sign holds in
            // every orientation; slots 4 and 5 repeat 0 and 1.
            v = int64_t{P(0)} + P(2) - P(1) - P(3) + 2 * (int64_t{P(7)} - P(6));
            break;
        case AF_CENTRED_THIRD:
        case AF_ANCHORED_THIRD:
            // Three times the part in slots 4 to 7 minus the whole in slots 0 to 3, which is zero
            // on an even area.
            v = int64_t{P(1)} + P(2) - P(0) - P(3) + 3 * (int64_t{P(4)} - P(5) - P(6) + P(7));
            break;
        case AF_CHECKERBOARD:
            // Slots 5, 6, 9 and 10 are the middles of the four sides, each shared by two quarters.
            // Slot 7 is the centre, shared by all four, hence its weight of 4.
            v = (int64_t{P(0)} + P(1) + P(2) + P(3)) - 2 * (int64_t{P(5)} + P(6) + P(9) + P(10))
                + 4 * int64_t{P(7)};
            // A quarter turn swaps the two diagonals of the board, but the corners are written in
            // the same order for each orientation, so the sign is restored here.
            if (kTurned)
                v = -v;
            break;
        case AF_RECT_PAIR:
            v = int64_t{P(1)} + P(2) + P(4) + P(7) - P(0) - P(3) - P(5) - P(6);
            break;
        default:
            v = int64_t{P(1)} + P(2) - P(0) - P(3) + 4 * (int64_t{P(4)} - P(5) - P(6) + P(7));
            break;
        }
        const LutHidQuant& quant = stage->quant[i];
        // Both shifts round to nearest: binOffset already contains 8192, half of 2^14, and the
        // next line adds half of 2^21. With invDev 262144, v 100, binOffset 8192 and binScale
        // 32768, shifted is 1600 and the bin is 25.
        MLong shifted = WrapAdd(quant.binOffset, facetrack::mulWrap(invDev, Wrap(v))) >> 14;
        MLong bin = WrapAdd(facetrack::mulWrap(quant.binScale, shifted), 1 << 20) >> 21;
        // Responses beyond the table share its end bins, 0 and 47, so the look-up stays in range.
        if (bin > AF_LUT_BINS - 1)
            bin = AF_LUT_BINS - 1;
        if (bin < 0)
            bin = 0;
        total = WrapAdd(total, stage->lut[i][bin]);
        // The advance must match SlotsOf in the cascade builder, or each following feature would
        // read the wrong corners.
        corners += type == AF_CHECKERBOARD ? 12 : 8;
    }
    return total;
}

// Returns 1 when the window passes every stage, otherwise minus the index of the rejecting stage.
// Rejection by stage 0 and invalid arguments both give 0, so callers must test for a positive
// result.
MLong RunStages(const LutHidCascade* cascade, const WindowCandidate* candidate, MLong scaleIndex,
    MLong orientation, MLong* confidence)
{
    MLong c = 0;
    if (cascade == nullptr || candidate == nullptr || scaleIndex < 0
        || scaleIndex >= cascade->scaleCount || orientation < 1 || orientation > AF_ORIENTATIONS) {
        if (confidence != nullptr)
            *confidence = 0;
        return 0;
    }
    for (MLong k = 0; k < cascade->stageCount; ++k) {
        const LutHidStage* stage = &cascade->stages[k];
        const afCorner* corners = stage->corners[orientation - 1][scaleIndex];
        MLong s = orientation == 1
            ? afComputeStageSum(stage, corners, candidate->invDev, candidate->offset)
            : afComputeStageSum23(stage, corners, candidate->invDev, candidate->offset);
        MLong margin = Wrap(int64_t{s} - stage->threshold);
        // A sum equal to the threshold is rejected too. The confidence then holds the margins of
        // the earlier stages only.
        if (margin <= 0) {
            if (confidence != nullptr)
                *confidence = c;
            return -k;
        }
        // Margins are added in units of 1024, so 5000 contributes 4 and a pass by less than 1024
        // contributes nothing.
        c = WrapAdd(c, margin >> 10);
    }
    if (confidence != nullptr)
        *confidence = c;
    return 1;
}

} // namespace

MLong afComputeStageSum(
    const LutHidStage* stage, const afCorner* corners, MLong invDev, MLong offset)
{
    return StageSum<false>(stage, corners, invDev, offset);
}

// One variant serves orientations 2 and 3, because a turn either way swaps the same diagonals.
MLong afComputeStageSum23(
    const LutHidStage* stage, const afCorner* corners, MLong invDev, MLong offset)
{
    return StageSum<true>(stage, corners, invDev, offset);
}

// Needs corners filled by fpaf_afInitialCascade and a candidate whose invDev was computed at this
// same scaleIndex.
MLong runClassifier(const LutHidCascade* cascade, const WindowCandidate* candidate,
    MLong scaleIndex, MLong* confidence)
{
    return RunStages(cascade, candidate, scaleIndex, 1, confidence);
}

// Accepts orientations 1 to 3, with 1 giving the same result as runClassifier.
MLong runClassifier23(const LutHidCascade* cascade, const WindowCandidate* candidate,
    MLong scaleIndex, MLong orientation, MLong* confidence)
{
    return RunStages(cascade, candidate, scaleIndex, orientation, confidence);
}

// reach-kept: image helper of the classifier interface; the engine does not call it
void fpaf_afThreshold(const afImage* src, afImage* dst, MLong threshold, MLong value)
{
    if (src == nullptr || dst == nullptr || src->pixels == nullptr || dst->pixels == nullptr
        || src->width != dst->width || src->height != dst->height || src->depth != AF_DEPTH_8U
        || dst->depth != AF_DEPTH_8U || src->channels != dst->channels)
        return;
    const MLong rowBytes = src->width * src->channels;
    for (MLong y = 0; y < src->height; ++y) {
        const MByte* in = src->pixels + int64_t{y} * src->lineBytes;
        MByte* out = dst->pixels + int64_t{y} * dst->lineBytes;
        // The comparison is strict, so a pixel equal to the threshold becomes 0. Only the low byte
        // of value is stored. Padding after the row is not touched.
        for (MLong x = 0; x < rowBytes; ++x)
            out[x] = in[x] > threshold ? static_cast<MByte>(value) : MByte{0};
    }
}

// reach-kept: image helper of the classifier interface; the engine does not call it
afImage* fpaf_afGetImageROI(
    const afImage* image, MLong left, MLong top, MLong right, MLong bottom, afMemManager* manager)
{
    if (image == nullptr || image->pixels == nullptr || left < 0 || top < 0 || right < left
        || bottom < top || right >= image->width || bottom >= image->height)
        return nullptr;
    // Both edges belong to the region, so left equal to right is one column wide.
    MLong width = right - left + 1, height = bottom - top + 1;
    afImage* roi = fpaf_afCreateImage(static_cast<MDWord>(width), height, image->depth,
        static_cast<MDWord>(image->channels), manager);
    if (roi == nullptr)
        return nullptr;
    // The mask drops the top bit of depth, leaving the bits per channel: 16 bits and three
    // channels make 6 bytes per pixel.
    const MLong pixelBytes = static_cast<MLong>((image->depth & 0x7FFFFFFFu) / 8) * image->channels;
    // Copies row by row because the two images can have different line lengths. The result shares
    // no pixels with the source.
    for (MLong y = 0; y < height; ++y)
        std::memcpy(roi->pixels + int64_t{y} * roi->lineBytes,
            image->pixels + int64_t{top + y} * image->lineBytes + int64_t{left} * pixelBytes,
            static_cast<size_t>(width * pixelBytes));
    return roi;
}
