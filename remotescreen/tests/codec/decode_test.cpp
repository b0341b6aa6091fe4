// The screen decoder against the real encoder. Most screens here are built so that every band
// value is one its quantiser gives back exactly and no split truncates: for them the decoded
// screen is known sample for sample (the 2 x 2 block means before refinement, the screen itself
// after), so any wrong decoding rule shows. The decoder's reference is compared with the one
// the encoder keeps, computed here with the encoder's own split; ordinary screens are held to
// the error bound of their quantisers.
#include "rvq_decode.h"
#include "rvq_encode.h"
#include "rvq_haar.h"
#include "rvq_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int W = 240;
constexpr int H = 400;
constexpr int N = W * H;

int posted = 0;
uint32_t fake_tick = 1000;

struct Frame {
    int32_t result = -1;
    Bytes data;
};

void on_frame(int32_t result, int32_t length, uint32_t, void* argument)
{
    auto* frame = static_cast<Frame*>(argument);
    frame->result = result;
    frame->data.resize(static_cast<size_t>(length));
}

struct QualityLevel {
    int32_t level, q0, q2;
};

// Band values v whose quantised index gives v back: the halved band input of an exact screen.
// First-level detail keeps to the magnitudes tables 6 and 7 have codes for (categories 1-3).
std::vector<int> exact_values(int32_t q, bool first_level)
{
    const uint8_t* index = RVQ_Haar_GetQTable(q);
    const uint8_t* value = RVQ_Haar_GetDeQTable(q);
    std::vector<int> out;
    for (int v = -63; v <= 63; v++) {
        auto i = static_cast<int8_t>(index[static_cast<uint8_t>(v)]);
        if (static_cast<int8_t>(value[static_cast<uint8_t>(i)]) == v
            && (!first_level || (i >= -7 && i <= 7))) {
            out.push_back(v);
        }
    }
    return out;
}

struct Offsets {
    int a, b, c, d;
};

// Offsets from the mean of a 2 x 2 block with bands D1 (columns), D2 (rows), D3 (diagonal).
Offsets block_offsets(int d1, int d2, int d3)
{
    return {d1 + d2 + d3, -d1 + d2 - d3, d1 - d2 - d3, -d1 - d2 + d3};
}

// Builds exact screens one 4 x 4 luma block (and its 2 x 2 chroma block) at a time.
class ExactPainter {
public:
    ExactPainter(int32_t q0, int32_t q2, uint32_t seed)
        : second_(exact_values(q0, false)), first_(exact_values(q2, true)), random_(seed)
    { }

    // Paints block (bx, by) with a second-level low band other than avoid (-1: any).
    int paint(RvqImage* image, int bx, int by, int avoid)
    {
        uint8_t* y = RVQ_Image_GetY(image);
        for (int attempt = 0; attempt < 1000; attempt++) {
            bool flat = attempt > 900; // a block of one value always fits
            int d[3], e[4][3];
            for (int& v : d) {
                v = flat ? 0 : pick(second_);
            }
            for (auto& block : e) {
                for (int& v : block) {
                    v = flat ? 0 : pick(first_);
                }
            }
            Offsets second = block_offsets(d[0], d[1], d[2]);
            const int to_first[4] = {second.a, second.b, second.c, second.d};
            int low = -1000, high = 1000;
            for (int k = 0; k < 4; k++) {
                Offsets first = block_offsets(e[k][0], e[k][1], e[k][2]);
                for (int offset : {first.a, first.b, first.c, first.d}) {
                    low = std::max(low, -(to_first[k] + offset));
                    high = std::min(high, 127 - (to_first[k] + offset));
                }
            }
            if (low > high || (low == high && low == avoid)) {
                continue;
            }
            int mean = low + static_cast<int>(random_() % static_cast<uint32_t>(high - low + 1));
            if (mean == avoid) {
                mean = mean < high ? mean + 1 : mean - 1;
            }
            // The four first-level blocks in the order of the second-level split: a b / c d.
            for (int k = 0; k < 4; k++) {
                Offsets first = block_offsets(e[k][0], e[k][1], e[k][2]);
                int x = bx * 4 + (k % 2) * 2, r = by * 4 + (k / 2) * 2;
                int m = mean + to_first[k];
                y[r * W + x] = static_cast<uint8_t>(m + first.a);
                y[r * W + x + 1] = static_cast<uint8_t>(m + first.b);
                y[(r + 1) * W + x] = static_cast<uint8_t>(m + first.c);
                y[(r + 1) * W + x + 1] = static_cast<uint8_t>(m + first.d);
            }
            paint_chroma(RVQ_Image_GetCb(image), bx, by);
            paint_chroma(RVQ_Image_GetCr(image), bx, by);
            return mean;
        }
        ADD_FAILURE() << "no block fits";
        return 0;
    }

private:
    int pick(const std::vector<int>& values)
    {
        // Zero half of the time: screens have flat parts.
        if (random_() % 2 == 0) {
            return 0;
        }
        return values[random_() % values.size()];
    }

    // A chroma block of mean 4k + 2: the middle of the means whose quarter is k.
    void paint_chroma(uint8_t* plane, int bx, int by)
    {
        for (;;) {
            Offsets o = block_offsets(pick(first_), pick(first_), pick(first_));
            std::vector<int> means;
            for (int mean = 2; mean < 128; mean += 4) {
                if (std::min({o.a, o.b, o.c, o.d}) + mean >= 0
                    && std::max({o.a, o.b, o.c, o.d}) + mean <= 127) {
                    means.push_back(mean);
                }
            }
            if (means.empty()) {
                continue;
            }
            int mean = means[random_() % means.size()];
            int x = bx * 2, r = by * 2;
            plane[r * (W / 2) + x] = static_cast<uint8_t>(mean + o.a);
            plane[r * (W / 2) + x + 1] = static_cast<uint8_t>(mean + o.b);
            plane[(r + 1) * (W / 2) + x] = static_cast<uint8_t>(mean + o.c);
            plane[(r + 1) * (W / 2) + x + 1] = static_cast<uint8_t>(mean + o.d);
            return;
        }
    }

    std::vector<int> second_, first_;
    std::mt19937 random_;
};

// The screen before refinement: each 2 x 2 block at its mean (exact screens have whole means).
Bytes block_means(const RvqImage* image)
{
    Bytes out(image->pixels, image->pixels + N * 3 / 2);
    auto plane = [&](int offset, int w, int h) {
        for (int r = 0; r < h; r += 2) {
            for (int c = 0; c < w; c += 2) {
                uint8_t* at = out.data() + offset + r * w + c;
                int mean = (at[0] + at[1] + at[w] + at[w + 1]) / 4;
                at[0] = at[1] = at[w] = at[w + 1] = static_cast<uint8_t>(mean);
            }
        }
    };
    plane(0, W, H);
    plane(N, W / 2, H / 2);
    plane(N * 5 / 4, W / 2, H / 2);
    return out;
}

Bytes pixels(const RvqImage* image) { return Bytes(image->pixels, image->pixels + N * 3 / 2); }

// The reference the encoder keeps of a screen it sent, made with its own split.
struct Reference {
    Bytes luma, cb, cr;
};

Reference encoder_reference(const RvqImage* screen, const QualityLevel& quality)
{
    Bytes plane = pixels(screen);
    RvqHaarContext* full = RVQ_Haar_Prepare(W, H, 0, quality.q2);
    RvqHaarContext* half = RVQ_Haar_Prepare(W / 2, H / 2, 0, quality.q0);
    RvqHaarContext* chroma = RVQ_Haar_Prepare(W / 2, H / 2, 2, quality.q2);
    RVQ_Haar_Decompose_Low(full, plane.data());
    RVQ_Haar_Decompose(half, plane.data());
    RVQ_Haar_Decompose_Low(chroma, plane.data() + N);
    RVQ_Haar_Decompose_Low(chroma, plane.data() + N * 5 / 4);
    for (RvqHaarContext* context : {full, half, chroma}) {
        RVQ_Haar_Unprepare(context);
    }
    return {Bytes(plane.begin(), plane.begin() + N / 4),
        Bytes(plane.begin() + N, plane.begin() + N + N / 16),
        Bytes(plane.begin() + N * 5 / 4, plane.begin() + N * 5 / 4 + N / 16)};
}

Reference decoder_reference()
{
    RvqDecodeReference r{};
    if (!rvq_decode_reference(&r)) {
        return {};
    }
    return {Bytes(r.luma, r.luma + r.luma_size), Bytes(r.cb, r.cb + r.chroma_size),
        Bytes(r.cr, r.cr + r.chroma_size)};
}

bool same(const Reference& a, const Reference& b)
{
    return a.luma == b.luma && a.cb == b.cb && a.cr == b.cr;
}

// Where two pictures first differ, for the failure message.
std::string first_difference(const Bytes& got, const Bytes& want)
{
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
        if (got[i] != want[i]) {
            return "sample " + std::to_string(i) + ": " + std::to_string(got[i]) + " for "
                + std::to_string(want[i]);
        }
    }
    return got.size() == want.size() ? "none" : "sizes differ";
}

class DecodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RvqCodecHost host{};
        host.post_proceed = [] { return ++posted; };
        host.tick = [] { return fake_tick; };
        host.connected = [] { return true; };
        host.source_format = RVQ_IMAGE_YCBCR420;
        host.trace = [](const char*) {};
        rvq_codec_set_host(host);
        RVQ_Image_Initialize();
        RVQ_Encode_CreateTables();
        ASSERT_EQ(RVQ_Encode_Initialize(W, H), 1);
        RVQ_Encode_Flush();
        ASSERT_EQ(RVQ_Decode_Initialize(W, H), 1);
        source_ = RVQ_Image_Create(W, H, RVQ_IMAGE_YCBCR420);
        screen_ = RVQ_Image_Create(W, H, RVQ_IMAGE_YCBCR420);
        output_.assign(144000, 0);
        set_quality({2, 3, 1});
    }

    void TearDown() override
    {
        RVQ_Image_Destroy(source_);
        RVQ_Image_Destroy(screen_);
        RVQ_Decode_Terminate();
        RVQ_Decode_SetResolutionMode(0);
        RVQ_Encode_Terminate();
        RVQ_Encode_DestroyTables();
        RVQ_Image_Terminate();
    }

    void set_quality(const QualityLevel& quality)
    {
        quality_ = quality;
        RVQ_Encode_SetQuality(quality.level);
        RVQ_Decode_SetQuality(quality.level);
    }

    // Runs one frame's step chain the way the command task does.
    Frame encode(bool with_source = true)
    {
        Frame frame;
        posted = 0;
        // The frame's end arrives through the callback the test waits on.
        (void)RVQ_Encode_PutFrame(with_source ? source_ : nullptr, output_.data(),
            static_cast<int32_t>(output_.size()), on_frame, &frame);
        for (int guard = 0; posted > 0 && frame.result < 0 && guard < 100; guard++) {
            posted--;
            rvq_proceed_encode();
        }
        frame.data.assign(output_.begin(), output_.begin() + static_cast<long>(frame.data.size()));
        return frame;
    }

    // Encodes the source, expects a frame of kind and decodes it into screen_.
    Frame send(int32_t kind)
    {
        Frame frame = encode();
        EXPECT_EQ(frame.result, kind);
        EXPECT_EQ(decode(frame), 0);
        return frame;
    }

    int32_t decode(const Frame& frame)
    {
        return RVQ_Decode_Frame(
            frame.result, frame.data.data(), static_cast<int32_t>(frame.data.size()), screen_);
    }

    // The decoded screen is want, and the decoder's reference is the encoder's.
    void expect_screen(const Bytes& want)
    {
        Bytes got = pixels(screen_);
        EXPECT_TRUE(got == want) << first_difference(got, want);
        EXPECT_TRUE(same(decoder_reference(), encoder_reference(source_, quality_)));
    }

    void paint_exact(ExactPainter& painter)
    {
        for (int by = 0; by < H / 4; by++) {
            for (int bx = 0; bx < W / 4; bx++) {
                lows_[by * (W / 4) + bx] = painter.paint(source_, bx, by, -1);
            }
        }
    }

    // Repaints a box of blocks, each with a low band more than 15 away from before (so that
    // the change is seen and no block of the box is left out of the change mask).
    void repaint_box(ExactPainter& painter, int bx0, int by0, int bw, int bh)
    {
        for (int by = by0; by < by0 + bh; by++) {
            for (int bx = bx0; bx < bx0 + bw; bx++) {
                int& low = lows_[by * (W / 4) + bx];
                int before = low;
                for (int attempt = 0; attempt < 100 && std::abs(low - before) <= 15; attempt++) {
                    low = painter.paint(source_, bx, by, before);
                }
            }
        }
    }

    // Negates the diagonal band of block (bx, by)'s second level, moving whole first-level
    // blocks; false when the block has none or a sample would leave 0..127.
    bool turn_diagonal(int bx, int by)
    {
        uint8_t* y = RVQ_Image_GetY(source_);
        int means[4];
        for (int k = 0; k < 4; k++) {
            const uint8_t* at = y + (by * 4 + (k / 2) * 2) * W + bx * 4 + (k % 2) * 2;
            means[k] = (at[0] + at[1] + at[W] + at[W + 1]) / 4;
        }
        const int d3 = (means[0] - means[1] - means[2] + means[3]) / 4;
        const int sign[4] = {1, -1, -1, 1};
        for (int pass = 0; pass < 2; pass++) {
            for (int k = 0; k < 4; k++) {
                uint8_t* at = y + (by * 4 + (k / 2) * 2) * W + bx * 4 + (k % 2) * 2;
                for (uint8_t* sample : {at, at + 1, at + W, at + W + 1}) {
                    int moved = *sample - 2 * d3 * sign[k];
                    if (d3 == 0 || moved < 0 || moved > 127) {
                        return false;
                    }
                    if (pass == 1) {
                        *sample = static_cast<uint8_t>(moved);
                    }
                }
            }
        }
        return true;
    }

    RvqImage* source_ = nullptr;
    RvqImage* screen_ = nullptr;
    Bytes output_;
    QualityLevel quality_{};
    std::vector<int> lows_ = std::vector<int>(N / 16);
};

const QualityLevel QUALITY_LEVELS[] = {{0, 5, 3}, {1, 5, 2}, {2, 3, 1}, {3, 2, 1}, {4, 1, 0}};

// Every frame kind of a session, at every quality level: the decoded screen equals the one the
// frames describe, sample for sample, and the decoder keeps the reference the encoder keeps.
TEST_F(DecodeTest, SessionOfExactScreensDecodesSampleForSample)
{
    for (const QualityLevel& quality : QUALITY_LEVELS) {
        SCOPED_TRACE("quality level " + std::to_string(quality.level));
        RVQ_Encode_Flush();
        ASSERT_EQ(RVQ_Decode_Initialize(W, H), 0); // already made: kept as it is
        RVQ_Decode_Terminate();
        ASSERT_EQ(RVQ_Decode_Initialize(W, H), 1);
        set_quality(quality);
        ExactPainter painter(quality.q0, quality.q2, 7 + static_cast<uint32_t>(quality.level));

        // A full frame: the low bands and the second-level bands, no first-level detail.
        paint_exact(painter);
        send(RVQ_FRAME_FULL);
        expect_screen(block_means(source_));
        // Still: nothing within 250 ms, then one refinement frame with the detail.
        EXPECT_EQ(encode().result, RVQ_FRAME_NONE);
        fake_tick += 300;
        send(RVQ_FRAME_REFINEMENT);
        expect_screen(pixels(source_));
        EXPECT_EQ(encode(false).result, RVQ_FRAME_NONE);

        // Refined: difference frames bring the detail of the changed region too; twice, so
        // the second one starts from the first one's reference.
        repaint_box(painter, 10, 20, 12, 10);
        send(RVQ_FRAME_DIFFERENCE);
        expect_screen(pixels(source_));
        repaint_box(painter, 40, 90, 8, 8);
        repaint_box(painter, 0, 0, 1, 1);
        // A block whose low band stays and whose diagonal band turns over: only that band
        // puts it in the change mask.
        bool turned = false;
        for (int bx = 20; bx < 40 && !turned; bx++) {
            turned = turn_diagonal(bx, 60);
        }
        ASSERT_TRUE(turned);
        send(RVQ_FRAME_DIFFERENCE);
        expect_screen(pixels(source_));

        // A new screen: a full frame drops the detail, and the difference frames that follow
        // carry none.
        paint_exact(painter);
        send(RVQ_FRAME_FULL);
        expect_screen(block_means(source_));
        repaint_box(painter, 30, 50, 10, 10);
        send(RVQ_FRAME_DIFFERENCE);
        expect_screen(block_means(source_));
        RvqDecodeReference state{};
        ASSERT_TRUE(rvq_decode_reference(&state));
        EXPECT_FALSE(state.refined);
    }
}

// Lossless frames give luma exactly and chroma in its upper six bits; they leave the wavelet
// reference, so the wavelet frames after them still decode against it.
TEST_F(DecodeTest, LosslessFramesAndBackToTheWaveletMode)
{
    ExactPainter painter(quality_.q0, quality_.q2, 3);
    paint_exact(painter);
    send(RVQ_FRAME_FULL);
    const Bytes wavelet_screen = pixels(source_);
    RVQ_Encode_SetResolutionMode(1);
    RVQ_Decode_SetResolutionMode(1);
    std::mt19937 random(5);
    for (int i = 0; i < N * 3 / 2; i++) {
        source_->pixels[i] = static_cast<uint8_t>(i < N / 2 ? random() % 128 : (i / 97) % 128);
    }
    send(RVQ_FRAME_FULL);
    for (int i = 0; i < N; i++) {
        ASSERT_EQ(screen_->pixels[i], source_->pixels[i]) << i;
    }
    for (int i = N; i < N * 3 / 2; i++) {
        ASSERT_EQ(screen_->pixels[i] >> 2, source_->pixels[i] >> 2) << i;
        ASSERT_LE(std::abs(screen_->pixels[i] - source_->pixels[i]), 2) << i;
    }
    RVQ_Encode_SetResolutionMode(0);
    RVQ_Decode_SetResolutionMode(0);
    // The screen of the full frame again, with one box changed.
    memcpy(source_->pixels, wavelet_screen.data(), wavelet_screen.size());
    repaint_box(painter, 5, 5, 6, 6);
    send(RVQ_FRAME_DIFFERENCE);
    expect_screen(block_means(source_));
}

// Ordinary screens: after refinement every sample lies within the error its quantisers allow.
// A level's split loses at most one from the halving of its sums and differences, and each band
// at most rad + 1/2 from halving and quantising (rad: the largest distance from an input to
// the value its index stands for): 3 + 3 rad a level, twice for luma; chroma adds up to 2 for
// the quarter kept of its block mean.
TEST_F(DecodeTest, OrdinaryScreensStayWithinTheQuantiserError)
{
    auto radius = [](int32_t q) {
        const uint8_t* index = RVQ_Haar_GetQTable(q);
        const uint8_t* value = RVQ_Haar_GetDeQTable(q);
        int rad = 0;
        for (int v = -64; v <= 64; v++) {
            auto i = static_cast<int8_t>(index[static_cast<uint8_t>(v)]);
            rad = std::max(rad, std::abs(static_cast<int8_t>(value[static_cast<uint8_t>(i)]) - v));
        }
        return rad;
    };
    struct Case {
        QualityLevel quality;
        std::function<uint8_t(int, int)> luma;
        std::function<uint8_t(int, int)> chroma;
    } cases[] = {
        // Text: dark strokes on a light ground (at level 0 its strongest edges need codes that
        // tables 6 and 7 do not have, so it is taken at level 1).
        {{1, 5, 2}, [](int x, int y) { return (x % 9 < 2 && y % 16 < 11) ? 5 : 120; },
            [](int x, int y) { return static_cast<uint8_t>(63 + ((x / 7 + y / 5) % 3) * 9); }},
        {{0, 5, 3},
            [](int x, int y) {
                return static_cast<uint8_t>(
                    (x * 37 / W + y * 53 / H + ((x * 7 + y * 13) % 5)) & 127);
            },
            [](int x, int y) { return static_cast<uint8_t>((x + 2 * y) % 60 + 30); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("quality level " + std::to_string(c.quality.level));
        RVQ_Encode_Flush();
        set_quality(c.quality);
        for (int r = 0; r < H; r++) {
            for (int x = 0; x < W; x++) {
                source_->pixels[r * W + x] = c.luma(x, r);
            }
        }
        for (int r = 0; r < H; r++) { // Cb then Cr: H rows of W/2
            for (int x = 0; x < W / 2; x++) {
                source_->pixels[N + r * (W / 2) + x] = c.chroma(x, r);
            }
        }
        send(RVQ_FRAME_FULL);
        EXPECT_TRUE(same(decoder_reference(), encoder_reference(source_, quality_)));
        fake_tick += 300;
        send(RVQ_FRAME_REFINEMENT);
        const int luma_bound = 6 + 3 * (radius(c.quality.q0) + radius(c.quality.q2));
        const int chroma_bound = 4 + 3 * radius(c.quality.q2);
        int worst[2] = {0, 0}; // luma, chroma
        for (int i = 0; i < N * 3 / 2; i++) {
            int& worst_here = worst[i < N ? 0 : 1];
            worst_here = std::max(worst_here, std::abs(screen_->pixels[i] - source_->pixels[i]));
        }
        const int worst_luma = worst[0], worst_chroma = worst[1];
        EXPECT_LE(worst_luma, luma_bound);
        EXPECT_LE(worst_chroma, chroma_bound);
    }
}

// Offsets of the length words of a frame's segments; a bare count word comes before each
// segment listed in counts_before.
std::vector<size_t> segment_offsets(const Bytes& frame, const std::vector<size_t>& counts_before)
{
    std::vector<size_t> out;
    size_t next_count = 0;
    for (size_t at = 0; at + 4 <= frame.size();) {
        if (next_count < counts_before.size() && counts_before[next_count] == out.size()) {
            at += 4;
            next_count++;
        }
        out.push_back(at);
        at += 4
            + (uint32_t{frame[at]} | uint32_t{frame[at + 1]} << 8 | uint32_t{frame[at + 2]} << 16);
    }
    return out;
}

// Frames that are not what they claim, or come out of turn, or an image that does not fit:
// -1, and neither the image nor the decoder's state moves (the true frames decode after them).
TEST_F(DecodeTest, BadFramesLeaveImageAndStateAsTheyWere)
{
    ExactPainter painter(quality_.q0, quality_.q2, 11);
    paint_exact(painter);
    Frame full = encode();
    ASSERT_EQ(full.result, RVQ_FRAME_FULL);
    fake_tick += 300;
    Frame refinement = encode();
    ASSERT_EQ(refinement.result, RVQ_FRAME_REFINEMENT);
    repaint_box(painter, 3, 3, 4, 4);
    Frame difference = encode();
    ASSERT_EQ(difference.result, RVQ_FRAME_DIFFERENCE);

    memset(screen_->pixels, 0x55, static_cast<size_t>(screen_->size));
    const Bytes untouched = pixels(screen_);
    // Nothing to be relative to yet.
    EXPECT_EQ(decode(refinement), -1);
    EXPECT_EQ(decode(difference), -1);
    EXPECT_TRUE(pixels(screen_) == untouched);
    EXPECT_FALSE(rvq_decode_reference(nullptr));

    ASSERT_EQ(decode(full), 0);
    const Bytes after_full = pixels(screen_);
    const Reference reference = decoder_reference();
    auto word = [](uint32_t v) {
        return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    };
    struct Bad {
        const char* what;
        int32_t kind;
        Bytes data;
    };
    std::vector<Bad> bad;
    for (const Frame* frame : {&full, &refinement, &difference}) {
        const Bytes& d = frame->data;
        for (size_t cut :
            {size_t{0}, size_t{3}, size_t{4}, d.size() / 2, d.size() - 4, d.size() - 1}) {
            bad.push_back({"truncated", frame->result, Bytes(d.begin(), d.begin() + cut)});
        }
        Bytes longer = d;
        for (uint8_t b : word(0)) {
            longer.push_back(b);
        }
        bad.push_back({"an empty segment more", frame->result, longer});
        Bytes wrong_length = d;
        wrong_length[0] = static_cast<uint8_t>(wrong_length[0] + 4);
        bad.push_back({"first segment 4 bytes longer", frame->result, wrong_length});
        Bytes stream_cut = d;
        uint32_t first = uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16;
        Bytes shorter = word(first - 4); // the first stream loses its last word, the frame too
        stream_cut.erase(stream_cut.begin() + 4 + first - 4, stream_cut.begin() + 4 + first);
        std::copy(shorter.begin(), shorter.end(), stream_cut.begin());
        bad.push_back({"first stream short of its values", frame->result, stream_cut});
        Bytes padded = d; // the last stream a zero word longer than its values
        padded.insert(padded.end(), 4, 0);
        const size_t last = segment_offsets(
            d, frame == &difference ? std::vector<size_t>{5, 8} : std::vector<size_t>{})
                                .back();
        padded[last] = static_cast<uint8_t>(padded[last] + 4);
        bad.push_back({"zero word after the last stream's values", frame->result, padded});
        bad.push_back({"kind 3", 3, d});
        bad.push_back({"kind -1", -1, d});
    }
    Bytes miscounted = difference.data; // the first count one position more
    miscounted[segment_offsets(difference.data, {5, 8})[5] - 4] += 1;
    bad.push_back({"count of changed positions off by one", RVQ_FRAME_DIFFERENCE, miscounted});
    bad.push_back({"full frame read as a refinement", RVQ_FRAME_REFINEMENT, full.data});
    bad.push_back({"refinement read as a full frame", RVQ_FRAME_FULL, refinement.data});
    bad.push_back({"difference read as a refinement", RVQ_FRAME_REFINEMENT, difference.data});
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(
            RVQ_Decode_Frame(b.kind, b.data.data(), static_cast<int32_t>(b.data.size()), screen_),
            -1);
        EXPECT_TRUE(pixels(screen_) == after_full);
        EXPECT_TRUE(same(decoder_reference(), reference));
    }
    EXPECT_EQ(RVQ_Decode_Frame(RVQ_FRAME_FULL, nullptr, 0, screen_), -1);
    EXPECT_EQ(RVQ_Decode_Frame(RVQ_FRAME_FULL, full.data.data(), -4, screen_), -1);

    // Images that are not the decoder's screen.
    RvqImage* shorter = RVQ_Image_Create(W, H - 4, RVQ_IMAGE_YCBCR420);
    RvqImage* narrower = RVQ_Image_Create(W - 16, H, RVQ_IMAGE_YCBCR420);
    RvqImage* rgb = RVQ_Image_Create(W, H, RVQ_IMAGE_RGB);
    const Bytes rgb_before(rgb->pixels, rgb->pixels + rgb->size);
    for (RvqImage* image : {shorter, narrower, rgb, static_cast<RvqImage*>(nullptr)}) {
        EXPECT_EQ(RVQ_Decode_Frame(refinement.result, refinement.data.data(),
                      static_cast<int32_t>(refinement.data.size()), image),
            -1);
    }
    EXPECT_TRUE(same(decoder_reference(), reference));
    EXPECT_TRUE(Bytes(rgb->pixels, rgb->pixels + rgb->size) == rgb_before);
    for (RvqImage* image : {shorter, narrower, rgb}) {
        RVQ_Image_Destroy(image);
    }

    // The state is the full frame's: the frames that follow it still decode exactly.
    ASSERT_EQ(decode(refinement), 0);
    ASSERT_EQ(decode(difference), 0);
    expect_screen(pixels(source_));

    // A refinement frame lost on the way: the next difference frame, which carries the
    // changed detail, still decodes, and the reference is the encoder's again.
    RVQ_Decode_Terminate();
    ASSERT_EQ(RVQ_Decode_Initialize(W, H), 1);
    ASSERT_EQ(decode(full), 0);
    ASSERT_EQ(decode(difference), 0);
    EXPECT_TRUE(same(decoder_reference(), encoder_reference(source_, quality_)));

    // Without a decoder, nothing decodes; sizes the encoder does not take make none.
    RVQ_Decode_Terminate();
    EXPECT_EQ(decode(full), -1);
    for (auto [w, h] : {std::pair{0, H}, {W, 0}, {-16, H}, {W + 8, H}, {W, H + 2}, {8192, 8192}}) {
        EXPECT_EQ(RVQ_Decode_Initialize(w, h), 0) << w << " x " << h;
    }
}

} // namespace
