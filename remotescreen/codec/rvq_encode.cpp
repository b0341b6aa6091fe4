// The frame encoder of the screen codec. Each step codes a part of the frame into scratch
// streams and appends them as length-prefixed segments, then posts the next step to the
// core's command task so that packets are served between steps.
#include "rvq_encode.h"
#include "rvq_haar.h"
#include "rvq_huff.h"
#include "rvq_util.h"

#include "zjx/base/clock.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t FLAG_INITIALISED = 0x1;
// Set once a refinement frame has been coded and cleared by the next wavelet full frame. While it
// is set, a difference frame also carries first-level detail, which is the longer of the decoder's
// two difference layouts.
constexpr uint32_t FLAG_REFINED = 0x2;
constexpr uint32_t FLAG_TABLES = 0x4;
constexpr uint32_t REFINE_AFTER_MS = 250;

// One unit of work per posted command. A frame starts at Load, and Analyse picks the branch: the
// Full steps, the Difference steps or RefinementCheck; lossless mode goes from Load straight to
// its own two steps. The order inside a branch is the wire order of the segments, so moving a step
// that appends data also means changing the decoder's layout strings.
enum class Step {
    None,
    Load,
    Probe,
    Analyse,
    RefinementCheck,
    RefinementLuma,
    RefinementChroma,
    FullLumaBands,
    FullChromaSplit,
    FullLumaLow,
    FullCbLow,
    FullCrLow,
    DifferenceLumaBands,
    DifferenceChroma,
    MaskedLuma,
    MaskedChroma,
    DifferenceLow,
    LosslessLuma,
    LosslessChroma,
};

// One row per level 0 to 4. The values pick quantisers 0 to 5, which is the range of the decoder's
// six dequantiser maps. Level 2 is the starting level on both sides.
const RvqQualityInfo QUALITY[5] = {{5, 5, 3}, {5, 5, 2}, {3, 4, 1}, {2, 3, 1}, {1, 2, 0}};

int32_t no_post() { return 0; }

// Cutting the clock to 32 bits makes it wrap, but unsigned differences stay right across the wrap:
// 0x00000010 - 0xFFFFFFF0 gives 32 ms.
uint32_t wall_tick() { return static_cast<uint32_t>(zjx::now_ms()); }

bool always_connected() { return true; }

void no_trace(const char*) { }

// Defaults until rvq_codec_set_host is called. With no_post nothing schedules the next step, so
// the caller has to call rvq_proceed_encode itself until the callback comes.
RvqCodecHost host{no_post, wall_tick, always_connected, RVQ_IMAGE_YCBCR420, no_trace};

// State of the one encoder, kept between the steps of a frame and between frames. The source and
// output pointers are borrowed: the source is read in Load, and the output is written up to the
// last step.
struct Encoder {
    uint32_t flags = 0;
    int32_t resolution_mode = 0;
    const RvqImage* source = nullptr;
    uint8_t* output = nullptr;
    int32_t capacity = 0;
    RvqEncodeCallback callback = nullptr;
    void* argument = nullptr;
    // current and previous are picked from images in PutFrame and hold for the whole frame;
    // previous carries the planes that the difference steps subtract.
    RvqImage* current = nullptr;
    RvqImage* previous = nullptr;
    int32_t scene = RVQ_SCENE_CHANGED;
    bool probe_changed = false;
    int32_t result = RVQ_FRAME_NONE;
    int32_t length = 0;
    // Stays set for the rest of the frame, so that the whole frame is withheld from the callback.
    bool overflow = false;
    uint32_t encode_time = 0;
    uint32_t last_frame_tick = 0;
    bool first_frame = true;
    Step next = Step::None;
    int32_t buffer_index = 0;
    RvqImage* images[2] = {nullptr, nullptr};
    std::vector<uint8_t> quarter; // luma low-band difference
    RvqHaarContext* full = nullptr;
    RvqHaarContext* half = nullptr;
    RvqHaarContext* chroma_cb = nullptr;
    RvqHaarContext* chroma_cr = nullptr;
    RvqHuffTable* tables[RVQ_HUFF_TABLE_COUNT] = {};
    uint8_t* mask = nullptr;
    std::vector<uint8_t> dilated;
    uint8_t probe[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    int32_t width = 0, height = 0, n = 0;
    // Six, because the refinement chroma step produces three band streams for each of Cb and Cr at
    // once.
    std::vector<uint8_t> scratch[6];
};

Encoder encoder;

void append_word(uint32_t value)
{
    if (encoder.length + 4 > encoder.capacity) {
        encoder.overflow = true;
        return;
    }
    uint8_t* at = encoder.output + encoder.length;
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
    encoder.length += 4;
}

// The prefix and the data are checked together, so no prefix is written without its data. With
// capacity 100 and 80 bytes used, a 16-byte segment fits exactly (80 + 4 + 16), while a 20-byte
// one sets overflow.
void append_segment(const uint8_t* data, int32_t length)
{
    if (encoder.overflow || encoder.length + 4 + length > encoder.capacity) {
        encoder.overflow = true;
        return;
    }
    append_word(static_cast<uint32_t>(length));
    memcpy(encoder.output + encoder.length, data, static_cast<size_t>(length));
    encoder.length += length;
}

// The streams point at the start of the same scratch buffers in each step, so a step has to append
// its streams before it returns or the next step writes over them.
RvqStreams scratch_streams()
{
    RvqStreams streams{};
    for (int i = 0; i < 6; i++) {
        streams.data[i] = encoder.scratch[i].data();
    }
    return streams;
}

void append_streams(const RvqStreams& streams, int count)
{
    for (int i = 0; i < count; i++) {
        append_segment(streams.data[i], streams.length[i]);
    }
}

// Only records the outcome. The callback is made by the next rvq_proceed_encode call, which finds
// no step left.
void end_frame(int32_t result)
{
    encoder.result = result;
    encoder.next = Step::None;
}

// Makes the frame just coded the reference of the next PutFrame. Refinement, lossless and empty
// frames do not flip, since they leave the low bands held by the decoder as they are.
void flip_buffers() { encoder.buffer_index = 1 - encoder.buffer_index; }

// Codes a plane with the DC prediction and the run/size symbols of the AC coder.
int32_t encode_lossless(const RvqHuffTable* table, uint8_t* output, const uint8_t* plane,
    int32_t row_bytes, int32_t rows, int shift)
{
    RvqRunCoder coder(table, output);
    for (int32_t y = 0; y < rows; y++) {
        const uint8_t* row = plane + y * row_bytes;
        for (int32_t x = 0; x < row_bytes; x++) {
            uint8_t value = static_cast<uint8_t>(row[x] >> shift);
            // The neighbour is shifted before the subtraction because the decoder only has the
            // shifted samples to predict from. With shift 2, samples 100 and 107 become 25 and 26,
            // coded as 25 and 1.
            uint8_t prediction = static_cast<uint8_t>(
                (x > 0 ? row[x - 1] : (y > 0 ? row[x - row_bytes] : 0)) >> shift);
            // The difference wraps modulo 256 and the decoder's addition wraps back: 5 after 7 is
            // sent as 254, and 7 + 254 gives 5 again.
            coder.value(static_cast<uint8_t>(value - prediction));
        }
    }
    return coder.finish();
}

// Runs one step on the current image and sets the step to follow. Results that later steps need
// stay in the Haar contexts, the image planes, quarter and mask, so a step relies on its
// predecessors having run.
void run_step(Step step)
{
    Encoder& e = encoder;
    uint8_t* luma = RVQ_Image_GetY(e.current);
    uint8_t* cb = RVQ_Image_GetCb(e.current);
    uint8_t* cr = RVQ_Image_GetCr(e.current);
    const int32_t n = e.n;
    RvqStreams streams = scratch_streams();
    switch (step) {
    case Step::None:
        break;
    case Step::Load:
        if (host.source_format == RVQ_IMAGE_YCBCR420) {
            // The encoder's images share one format and size.
            (void)RVQ_Image_Copy(e.current, e.source);
        } else {
            // The encoder's images share one format and size.
            (void)RVQ_Image_Convert(e.current, e.source);
        }
        // Samples are 7-bit: a wider one (bytes from the capture socket) would need a category
        // that the tables have no code for, and the PC could not read the frame.
        for (int32_t i = 0; i < e.current->size; i++) {
            e.current->pixels[i] &= 0x7F;
        }
        e.next = e.resolution_mode == 1 ? Step::LosslessLuma : Step::Probe;
        break;
    case Step::Probe: {
        // Four luma samples at the left and right edges or, for some heights, inside a row. For 64
        // x 16 they are the first sample of rows 2 and 10 and the last of rows 5 and 13. They are
        // taken before Analyse because the start of this plane later holds the low band instead of
        // samples.
        const uint8_t now[4]
            = {luma[n / 8], luma[3 * n / 8 - 1], luma[5 * n / 8], luma[7 * n / 8 - 1]};
        // The initial probe bytes are 0xFF, which no 7-bit sample equals, so the very first probe
        // counts as changed.
        e.probe_changed = memcmp(now, e.probe, 4) != 0;
        memcpy(e.probe, now, 4);
        e.next = Step::Analyse;
        break;
    }
    case Step::Analyse:
        // Fills the full context, from which RefinementLuma and MaskedLuma later code their bands
        // without being given a plane. The second split leaves the low-band difference in quarter
        // for the difference steps.
        RVQ_Haar_Decompose_Low(e.full, luma);
        e.scene = RVQ_Haar_Decompose_Low_Subtract(e.half, luma, e.quarter.data(),
            RVQ_Image_GetY(e.previous), RVQ_Diff_GetThresholdTable());
        if (e.probe_changed && e.scene == RVQ_SCENE_NO_DIFFERENCE) {
            host.trace("[RVQ] RVQ_SCENE_NO_DIFFERENCE -> RVQ_SCENE_UNCHANGED\n");
            e.scene = RVQ_SCENE_UNCHANGED;
        } else if (e.first_frame) {
            e.scene = RVQ_SCENE_CHANGED;
            e.first_frame = false;
            host.trace("[RVQ] The first frame should be a raw!\n");
        }
        // Here RVQ_SCENE_UNCHANGED means a difference frame is coded; only RVQ_SCENE_NO_DIFFERENCE
        // can end without output.
        e.next = e.scene == RVQ_SCENE_CHANGED ? Step::FullLumaBands
            : e.scene == RVQ_SCENE_UNCHANGED  ? Step::DifferenceLumaBands
                                              : Step::RefinementCheck;
        break;
    case Step::RefinementCheck:
        // The wait runs from the last full or difference frame and must exceed 250 ms: after a
        // frame at tick 1000, tick 1250 is too early and 1251 is enough. A picture that is already
        // refined is not refined again.
        if (host.tick() - e.last_frame_tick > REFINE_AFTER_MS && (e.flags & FLAG_REFINED) == 0) {
            e.next = Step::RefinementLuma;
        } else {
            e.length = 0;
            end_frame(RVQ_FRAME_NONE);
        }
        break;
    case Step::RefinementLuma:
        RVQ_Haar_Decompose_High_Encode(e.full, e.tables[6], &streams);
        append_streams(streams, 3);
        e.next = Step::RefinementChroma;
        break;
    case Step::RefinementChroma:
        // The chroma contexts hold the split of the last full or difference frame, because a frame
        // that reaches this branch has not split its chroma.
        RVQ_Haar_Decompose_High2_Encode(e.chroma_cb, e.chroma_cr, e.tables[7], &streams);
        append_streams(streams, 6);
        memset(e.mask, 0, static_cast<size_t>(n / 16));
        e.flags |= FLAG_REFINED;
        end_frame(RVQ_FRAME_REFINEMENT);
        break;
    case Step::FullLumaBands:
        RVQ_Haar_Decompose_High_Encode_Save(e.half, e.tables[2], luma, &streams);
        append_streams(streams, 3);
        e.next = Step::FullChromaSplit;
        break;
    case Step::FullChromaSplit:
        // Appends nothing: it prepares the two chroma planes, whose low bands FullCbLow and
        // FullCrLow then code.
        RVQ_Haar_Decompose_Low2(e.chroma_cb, cb, e.chroma_cr, cr);
        e.next = Step::FullLumaLow;
        break;
    case Step::FullLumaLow:
        streams.length[0]
            = RVQ_Huff_EncodeDC(e.tables[0], streams.data[0], luma, e.width / 4, e.height / 4);
        append_streams(streams, 1);
        e.next = Step::FullCbLow;
        break;
    case Step::FullCbLow:
    case Step::FullCrLow:
        streams.length[0] = RVQ_Huff_EncodeDC(e.tables[1], streams.data[0],
            step == Step::FullCbLow ? cb : cr, e.width / 4, e.height / 4);
        append_streams(streams, 1);
        // Cb only hands over to Cr; the Cr pass goes on to close the frame.
        if (step == Step::FullCbLow) {
            e.next = Step::FullCrLow;
            break;
        }
        memset(e.mask, 0xFF, static_cast<size_t>(n / 16));
        flip_buffers();
        // The decoder clears its first-level detail on this frame, so the next difference frame
        // must use the short layout and a new refinement becomes possible.
        e.flags &= ~FLAG_REFINED;
        e.last_frame_tick = host.tick();
        end_frame(RVQ_FRAME_FULL);
        break;
    case Step::DifferenceLumaBands:
        RVQ_Haar_Decompose_High_Subtract_Encode(e.half, e.tables[5], luma,
            RVQ_Image_GetY(e.previous), e.quarter.data(), e.mask, &streams);
        append_streams(streams, 3);
        e.next = Step::DifferenceChroma;
        break;
    case Step::DifferenceChroma:
        RVQ_Haar_Decompose_Low2_Subtract_Encode(e.chroma_cb, cb, RVQ_Image_GetCb(e.previous),
            e.chroma_cr, cr, RVQ_Image_GetCr(e.previous), e.tables[4], &streams);
        append_streams(streams, 2);
        e.next = (e.flags & FLAG_REFINED) != 0 ? Step::MaskedLuma : Step::DifferenceLow;
        break;
    case Step::MaskedLuma: {
        // The decoder derives the mask from the received differences and widens it with the same
        // function, so the mask itself is not sent. The widened copy goes back into mask because
        // MaskedChroma must select the same positions.
        RVQ_Util_Dilate(e.dilated.data(), e.mask, e.width / 4, e.height / 4);
        memcpy(e.mask, e.dilated.data(), static_cast<size_t>(n / 16));
        int32_t coded
            = RVQ_Haar_Decompose_High_WithHalfMask_Encode(e.full, e.tables[6], e.mask, &streams);
        // The decoder rejects the frame unless this count is four times its own number of widened
        // mask bytes: 10 bytes mean 40 values per luma band here and 10 per chroma band in the
        // next step.
        append_word(static_cast<uint32_t>(coded));
        append_streams(streams, 3);
        e.next = Step::MaskedChroma;
        break;
    }
    case Step::MaskedChroma: {
        int32_t coded = RVQ_Haar_Decompose_High2_WithFullMask_Encode(
            e.chroma_cb, e.chroma_cr, e.tables[7], e.mask, &streams);
        append_word(static_cast<uint32_t>(coded));
        append_streams(streams, 6);
        e.next = Step::DifferenceLow;
        break;
    }
    // The low-band difference was ready since Analyse but goes last, where both difference layouts
    // expect it.
    case Step::DifferenceLow:
        streams.length[0]
            = RVQ_Huff_EncodeAC(e.tables[3], streams.data[0], e.quarter.data(), n / 16);
        append_streams(streams, 1);
        flip_buffers();
        e.last_frame_tick = host.tick();
        end_frame(RVQ_FRAME_DIFFERENCE);
        break;
    case Step::LosslessLuma:
        streams.length[0]
            = encode_lossless(e.tables[8], streams.data[0], luma, e.width, e.height, 0);
        append_streams(streams, 1);
        e.next = Step::LosslessChroma;
        break;
    case Step::LosslessChroma:
        // Cb and Cr are contiguous: H rows of W/2 samples, each cut to its upper six bits.
        streams.length[0]
            = encode_lossless(e.tables[9], streams.data[0], cb, e.width / 2, e.height, 2);
        append_streams(streams, 1);
        // Shares the kind of a wavelet full frame; the decoder tells them apart by two segments
        // instead of six. Neither side changes its reference, so the buffers are not flipped.
        end_frame(RVQ_FRAME_FULL);
        break;
    }
}

} // namespace

const RvqQualityInfo* RVQ_Common_GetQualityInfo(int32_t level)
{
    return level >= 0 && level < 5 ? &QUALITY[level] : nullptr;
}

// The struct is copied, and its functions are called without a null check, so each of them must be
// set.
void rvq_codec_set_host(const RvqCodecHost& new_host) { host = new_host; }

extern "C" {

// The tables are separate from a session: RVQ_Encode_Initialize does not build them and Terminate
// keeps them. They must exist before a frame is coded; repeated calls do nothing.
void RVQ_Encode_CreateTables(void)
{
    if ((encoder.flags & FLAG_TABLES) != 0) {
        return;
    }
    RVQ_Huff_Initialize();
    for (int i = 0; i < RVQ_HUFF_TABLE_COUNT; i++) {
        encoder.tables[i] = RVQ_Huff_Create(i, 1);
    }
    RVQ_Haar_Initialize();
    RVQ_Diff_Initialize();
    encoder.flags |= FLAG_TABLES;
}

void RVQ_Encode_DestroyTables(void)
{
    for (auto& table : encoder.tables) {
        RVQ_Huff_Destroy(table);
        table = nullptr;
    }
    encoder.flags &= ~FLAG_TABLES;
}

// Returns 1 on success and 0 for an unsuitable size, a failed allocation or a session that is
// already open. 1360 x 1080 is accepted, 1366 x 768 is not, since 1366 is no multiple of 16.
int32_t RVQ_Encode_Initialize(int32_t width, int32_t height)
{
    Encoder& e = encoder;
    if ((e.flags & FLAG_INITIALISED) != 0) {
        return 0;
    }
    // The kernels take four samples at a time on a two-level split.
    if (width <= 0 || height <= 0 || width % 16 != 0 || height % 4 != 0) {
        return 0;
    }
    e.width = width;
    e.height = height;
    e.n = width * height;
    e.mask = static_cast<uint8_t*>(calloc(static_cast<size_t>(e.n / 16 + 4), 1));
    e.dilated.assign(static_cast<size_t>(e.n / 16 + 4), 0);
    e.images[0] = RVQ_Image_Create(width, height, RVQ_IMAGE_YCBCR420);
    e.images[1] = RVQ_Image_Create(width, height, RVQ_IMAGE_YCBCR420);
    e.quarter.assign(static_cast<size_t>(e.n * 3 / 16), 0);
    const RvqQualityInfo& q = QUALITY[2];
    // q2 quantises the first-level detail and q0 the second-level luma bands, matching the
    // decoder's use of the two.
    e.full = RVQ_Haar_Prepare(width, height, 0, q.q2);
    e.half = RVQ_Haar_Prepare(width / 2, height / 2, 0, q.q0);
    e.chroma_cb = RVQ_Haar_Prepare(width / 2, height / 2, 2, q.q2);
    e.chroma_cr = RVQ_Haar_Prepare(width / 2, height / 2, 2, q.q2);
    // A coded value takes at most 16 code bits and 8 extra bits.
    for (auto& stream : e.scratch) {
        // The longest stream is lossless luma with n values, so 3 bytes each are reserved: 921608
        // bytes per stream at 640 x 480.
        stream.assign(static_cast<size_t>(e.n) * 3 + 8, 0);
    }
    e.flags |= FLAG_INITIALISED;
    if (e.mask == nullptr || e.images[0] == nullptr || e.images[1] == nullptr || e.full == nullptr
        || e.half == nullptr || e.chroma_cb == nullptr || e.chroma_cr == nullptr) {
        RVQ_Encode_Terminate();
        return 0;
    }
    e.resolution_mode = 0;
    e.buffer_index = 0;
    e.first_frame = true;
    e.next = Step::None;
    // The probe samples stay those of the last frame probed, from the previous session too.
    return 1;
}

void RVQ_Encode_Terminate(void)
{
    Encoder& e = encoder;
    RVQ_Haar_Unprepare(e.full);
    RVQ_Haar_Unprepare(e.half);
    RVQ_Haar_Unprepare(e.chroma_cb);
    RVQ_Haar_Unprepare(e.chroma_cr);
    e.full = e.half = e.chroma_cb = e.chroma_cr = nullptr;
    RVQ_Image_Destroy(e.images[0]);
    RVQ_Image_Destroy(e.images[1]);
    e.images[0] = e.images[1] = nullptr;
    free(e.mask);
    e.mask = nullptr;
    for (auto& stream : e.scratch) {
        stream.clear();
        stream.shrink_to_fit();
    }
    // A proceed command still queued at this point then runs no step on the released images.
    e.next = Step::None;
    // The refined state is left to the next full frame, as in a session.
    e.flags &= ~FLAG_INITIALISED;
}

// Ignored outside a session or for an unknown level, and a new session starts at level 2 again.
// Frames do not carry the level, so the decoder has to be given the same one, and a change belongs
// between frames, not between the steps of one.
void RVQ_Encode_SetQuality(int32_t level)
{
    const RvqQualityInfo* q = RVQ_Common_GetQualityInfo(level);
    if ((encoder.flags & FLAG_INITIALISED) == 0 || q == nullptr) {
        return;
    }
    RVQ_Haar_ChangeParameter(encoder.full, 0, q->q2);
    RVQ_Haar_ChangeParameter(encoder.half, 0, q->q0);
    RVQ_Haar_ChangeParameter(encoder.chroma_cb, 2, q->q2);
    RVQ_Haar_ChangeParameter(encoder.chroma_cr, 2, q->q2);
}

// Mode 1 selects lossless coding and other values the wavelet path. Load reads it, so a change
// after that step takes effect with the next frame.
void RVQ_Encode_SetResolutionMode(int32_t mode)
{
    if ((encoder.flags & FLAG_INITIALISED) != 0) {
        encoder.resolution_mode = mode;
    }
}

void RVQ_Encode_Flush(void)
{
    Encoder& e = encoder;
    if ((e.flags & FLAG_INITIALISED) == 0) {
        return;
    }
    e.buffer_index = 0;
    for (RvqImage* image : e.images) {
        memset(RVQ_Image_GetY(image), 0, static_cast<size_t>(e.n));
        // Cr directly follows Cb, so n / 2 bytes cover both chroma planes.
        memset(RVQ_Image_GetCb(image), 0, static_cast<size_t>(e.n / 2));
    }
    e.first_frame = true;
}

// Only sets up the frame and posts the first command; the coding happens in rvq_proceed_encode.
// There is one frame state, so a call before the callback of the previous frame replaces that
// frame. The output must stay valid until the callback.
int32_t RVQ_Encode_PutFrame(const RvqImage* source, uint8_t* output, int32_t capacity,
    RvqEncodeCallback callback, void* argument)
{
    Encoder& e = encoder;
    e.result = RVQ_FRAME_NONE;
    e.length = 0;
    e.overflow = false;
    e.encode_time = 0;
    e.next = Step::None;
    e.source = source;
    e.output = output;
    e.capacity = capacity;
    e.callback = callback;
    e.argument = argument;
    if ((e.flags & FLAG_INITIALISED) != 0) {
        e.current = e.images[e.buffer_index];
        e.previous = e.images[1 - e.buffer_index];
        if (source != nullptr) {
            e.next = Step::Load;
        } else if (e.resolution_mode != 1) {
            // Without a new image there is nothing to compare, so the call just gives a still
            // picture its chance of refinement.
            e.scene = RVQ_SCENE_NO_DIFFERENCE;
            e.next = Step::RefinementCheck;
        }
    }
    // Posted even when no step is set, for instance outside a session, so that the callback still
    // reports RVQ_FRAME_NONE.
    return host.post_proceed();
}

// Runs one step per call and posts itself again; the call that finds no step left delivers the
// result and ends the chain. A wavelet full frame takes eight steps, so its callback comes in the
// ninth call.
void rvq_proceed_encode(void)
{
    Encoder& e = encoder;
    // Checked before each step, so a lost connection abandons a half-coded frame and reports it as
    // empty.
    if (!host.connected()) {
        e.next = Step::None;
        if (e.callback != nullptr) {
            e.callback(RVQ_FRAME_NONE, 0, 0, e.argument);
        }
        return;
    }
    if (e.next == Step::None) {
        // A frame that would not fit its output is not sent at all.
        int32_t result = e.overflow ? RVQ_FRAME_NONE : e.result;
        int32_t length = e.overflow ? 0 : e.length;
        if (e.callback != nullptr) {
            e.callback(result, length, e.encode_time, e.argument);
        }
        return;
    }
    uint32_t start = host.tick();
    Step step = e.next;
    run_step(step);
    // Adds up the time spent inside the steps, leaving out the waits between them.
    e.encode_time += host.tick() - start;
    host.post_proceed();
}

} // extern "C"
