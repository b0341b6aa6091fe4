// Temp-file mode's output side: the rotating band writer against rotations computed here, the
// strips it leaves encoded and joined in the transform domain and read back by djpeg and
// exiftool, and the small JPEG helpers on hand-made streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "exif_writer.h"
#include "kjl.h"
#include "mmem.h"
#include "mstream.h"
#include "pas_assemble.h"
#include "pas_bandout.h"
#include "pas_mem.h"
#include "pas_tempmatch.h"
#include "pas_tempstrip.h"
#include "pano_sweep.h"
#include "sweep_score.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) {
        out.append(buf, n);
    }
    pclose(pipe);
    return out;
}

// A planar 4:2:0 image owned by the test.
struct Image {
    MLong w = 0;
    MLong h = 0;
    std::vector<MByte> y, u, v;
    Image(MLong width, MLong height, MByte fill = 0)
        : w(width),
          h(height),
          y(size_t(width * height), fill),
          u(size_t(width / 2 * (height / 2)), fill),
          v(u.size(), fill)
    { }
    KPS_OFFSCREEN record()
    {
        KPS_OFFSCREEN r{};
        r.u32PixelArrayFormat = KPS_FMT_I420;
        auto& p = r.u.planar;
        p.i32Width[0] = w;
        p.i32Width[1] = p.i32Width[2] = w / 2;
        p.i32Height[0] = h;
        p.i32Height[1] = p.i32Height[2] = h / 2;
        p.i32LineBytes[0] = w;
        p.i32LineBytes[1] = p.i32LineBytes[2] = w / 2;
        p.pPlane[0] = y.data();
        p.pPlane[1] = u.data();
        p.pPlane[2] = v.data();
        return r;
    }
};

// The band as the compositor produces it: line i, column q of the tall band image.
MByte band_y(MLong i, MLong q) { return MByte(i + q * 2 + (i * q) % 3); }
MByte band_u(MLong i, MLong q) { return MByte(40 + i * 3 + q * 11); }
MByte band_v(MLong i, MLong q) { return MByte(200 - i * 5 + q * 2); }

// Strip s (16 lines) of a band n wide.
Image strip(MLong n, MLong s, MLong lines = 16)
{
    Image img(n, lines);
    for (MLong i = 0; i < lines; ++i) {
        for (MLong q = 0; q < n; ++q) {
            img.y[size_t(i * n + q)] = band_y(s * 16 + i, q);
        }
    }
    for (MLong i = 0; i < lines / 2; ++i) {
        for (MLong q = 0; q < n / 2; ++q) {
            img.u[size_t(i * (n / 2) + q)] = band_u(s * 8 + i, q);
            img.v[size_t(i * (n / 2) + q)] = band_v(s * 8 + i, q);
        }
    }
    return img;
}

// Strips 0 .. count - 1 of a band n wide through the output's encode operation.
void send_strips(KPS_ENCODER* out, MLong n, MLong count)
{
    for (MLong s = 0; s < count; ++s) {
        Image st = strip(n, s);
        KPS_OFFSCREEN sr = st.record();
        ASSERT_EQ(out->fnEncode(&sr, out->pState), KPS_OK) << "strip " << s;
    }
}

// The destination pixel (row, column) that band pixel (line i, column q) must reach, by the
// textbook turns: a quarter turn counter-clockwise of the band (L lines, n columns) sends (i, q)
// to (n - 1 - q, i); clockwise to (q, L' - 1 - i) in a destination L' wide; no turn keeps it; a
// half turn sends it to (H - 1 - i, n - 1 - q).
void turned(MLong dir, MLong i, MLong q, MLong n, MLong dw, MLong dh, MLong* r, MLong* c)
{
    switch (dir) {
    case 0:
        *r = n - 1 - q;
        *c = i;
        break;
    case 1:
        *r = q;
        *c = dw - 1 - i;
        break;
    case 2:
        *r = i;
        *c = q;
        break;
    default:
        *r = dh - 1 - i;
        *c = n - 1 - q;
        break;
    }
}

class PanoramaTempOut : public ::testing::Test {
protected:
    void SetUp() override { use_arena(8 << 20); }
    void TearDown() override
    {
        KPS360_MemAllocInit(nullptr);
        MMemMgrDestroy(arena_);
    }
    void use_arena(size_t bytes, MByte pattern = 0)
    {
        if (arena_ != nullptr) {
            KPS360_MemAllocInit(nullptr);
            MMemMgrDestroy(arena_);
        }
        buffer_.assign(bytes, pattern);
        arena_ = MMemMgrCreate(buffer_.data(), MLong(buffer_.size()));
        KPS360_MemAllocInit(arena_);
    }
    // The highest arena byte that was ever written (the arena allocates first fit from its
    // start), against a buffer filled with `pattern`; the arena's end mark (its last 16 bytes at
    // most) does not count.
    size_t high_water(MByte pattern) const
    {
        size_t top = buffer_.size() - 16;
        while (top > 0 && buffer_[top - 1] == pattern) {
            --top;
        }
        return top;
    }
    std::string save(HMSTREAM s, const std::string& name)
    {
        const MLong size = MStreamGetSize(s);
        std::string bytes(size_t(size), '\0');
        (void)MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
        (void)MStreamRead(s, bytes.data(), size);
        const std::string path = dir_.file(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::vector<MByte> buffer_;
    MHandle arena_ = nullptr;
    zjx::testing::ScratchDir dir_{"panorama-tempout"};
};

// ---- Rotating band output ----

TEST_F(PanoramaTempOut, BandWriterTurnsEveryDirectionIntoTheDestination)
{
    // 14 strips (224 lines) of a 32-wide band pass the 192-line ring, which wraps once.
    const MLong n = 32;
    const MLong strips = 14;
    const MLong lines = strips * 16;
    for (MLong dir = 0; dir < 4; ++dir) {
        SCOPED_TRACE(dir);
        const bool across_rows = dir < 2;
        const MLong dw = across_rows ? 256 : n + 8;
        const MLong dh = across_rows ? n + 8 : 256;
        Image dst(dw, dh, 0xee);
        KPS_OFFSCREEN rec = dst.record();
        KPS_ENCODER* out = KPS360_CreateEncoder_TF(&rec, dir, n, across_rows ? dw : dh);
        ASSERT_NE(out, nullptr);
        send_strips(out, n, strips);
        MLong rect[4] = {-1, -1, -1, -1};
        ASSERT_EQ(KPS360_ResetEncoder_TF(out, rect), KPS_OK);
        const MLong want[4][4]
            = {{0, 0, lines, n}, {dw - lines, 0, dw, n}, {0, 0, n, lines}, {0, dh - lines, n, dh}};
        EXPECT_EQ(std::vector<MLong>(rect, rect + 4), std::vector<MLong>(want[dir], want[dir] + 4));
        std::vector<MByte> expect_y(size_t(dw * dh), 0xee);
        for (MLong i = 0; i < lines; ++i) {
            for (MLong q = 0; q < n; ++q) {
                MLong r, c;
                turned(dir, i, q, n, dw, dh, &r, &c);
                expect_y[size_t(r * dw + c)] = band_y(i, q);
            }
        }
        EXPECT_EQ(dst.y, expect_y) << "luminance turned and placed";
        // Chroma: each 2 x 2 group of the band lands on one chroma sample of the destination.
        MLong bad = 0;
        for (MLong i = 0; i < lines; i += 2) {
            for (MLong q = 0; q < n; q += 2) {
                MLong r, c;
                turned(dir, i, q, n, dw, dh, &r, &c);
                const size_t at = size_t((r / 2) * (dw / 2) + c / 2);
                bad += dst.u[at] != band_u(i / 2, q / 2) || dst.v[at] != band_v(i / 2, q / 2);
            }
        }
        EXPECT_EQ(bad, 0) << "chroma samples misplaced";
        KPS360_ReleaseEncoder_TF(out);
    }
}

// A destination of any layout the band output writes, with its own readers of a pixel's
// luminance and chroma (laid out here from the layouts' definitions).
struct Destination {
    MDWord f;
    MLong w, h;
    std::vector<MByte> px;
    KPS_OFFSCREEN rec{};
    Destination(MDWord format, MLong width, MLong height) : f(format), w(width), h(height)
    {
        rec.u32PixelArrayFormat = f;
        if (packed()) {
            px.assign(size_t(2 * w * h), 0xee);
            rec.u.packed = {w, h, 2 * w, px.data()};
            return;
        }
        const bool planar = f == KPS_FMT_I420 || f == KPS_FMT_YV12;
        const MLong rows = f == KPS_FMT_NV16 || f == KPS_FMT_NV61 ? h : h / 2;
        px.assign(size_t(w * h + w * rows), 0xee);
        auto& p = rec.u.planar;
        p.i32Width[0] = p.i32LineBytes[0] = w;
        p.i32Height[0] = h;
        p.pPlane[0] = px.data();
        p.pPlane[1] = px.data() + w * h;
        p.i32Height[1] = rows;
        if (planar) {
            p.i32Width[1] = p.i32Width[2] = p.i32LineBytes[1] = p.i32LineBytes[2] = w / 2;
            p.i32Height[2] = rows;
            p.pPlane[2] = p.pPlane[1] + (w / 2) * rows;
        } else {
            p.i32Width[1] = p.i32LineBytes[1] = w;
        }
    }
    bool packed() const
    {
        return (f >= KPS_FMT_YUYV && f <= KPS_FMT_VYUY) || f == KPS_FMT_BLOCK422;
    }
    MByte Y(MLong r, MLong c) const
    {
        const MByte* row = px.data() + r * (packed() ? 2 * w : w);
        if (f == KPS_FMT_BLOCK422)
            return row[(c / 8) * 16 + c % 8];
        if (packed())
            return row[2 * c + (f == KPS_FMT_UYVY || f == KPS_FMT_VYUY ? 1 : 0)];
        return row[c];
    }
    // The chroma pair (u, v) of pixel (r, c).
    std::pair<MByte, MByte> UV(MLong r, MLong c) const
    {
        if (f == KPS_FMT_BLOCK422) {
            const MByte* unit = px.data() + r * 2 * w + (c / 8) * 16;
            return {unit[8 + (c % 8) / 2], unit[12 + (c % 8) / 2]};
        }
        if (packed()) {
            const MByte* pair = px.data() + r * 2 * w + (c / 2) * 4;
            switch (f) {
            case KPS_FMT_YUYV:
                return {pair[1], pair[3]};
            case KPS_FMT_YVYU:
                return {pair[3], pair[1]};
            case KPS_FMT_UYVY:
                return {pair[0], pair[2]};
            default:
                return {pair[2], pair[0]};
            }
        }
        const MByte* chroma = px.data() + w * h;
        if (f == KPS_FMT_I420 || f == KPS_FMT_YV12) {
            const MByte* a = chroma + (r / 2) * (w / 2) + c / 2;
            const MByte* b = a + (w / 2) * (h / 2);
            return f == KPS_FMT_I420 ? std::pair{*a, *b} : std::pair{*b, *a};
        }
        const bool half = f == KPS_FMT_NV12 || f == KPS_FMT_NV21;
        const MByte* pair = chroma + (half ? r / 2 : r) * w + (c / 2) * 2;
        const bool vu = f == KPS_FMT_NV21 || f == KPS_FMT_NV61;
        return vu ? std::pair{pair[1], pair[0]} : std::pair{pair[0], pair[1]};
    }
};

// Every destination layout of the band output gets the strips' pixels, turned for each
// direction: a layout the output accepts but leaves unwritten would leave the picture's part
// of the panorama out of its strip while every call reports success.
TEST_F(PanoramaTempOut, BandWriterWritesEveryDestinationLayout)
{
    const MLong n = 16, strips = 3, lines = strips * 16;
    const MDWord layouts[] = {KPS_FMT_I420, KPS_FMT_YV12, KPS_FMT_NV12, KPS_FMT_NV21, KPS_FMT_YUYV,
        KPS_FMT_YVYU, KPS_FMT_UYVY, KPS_FMT_VYUY, KPS_FMT_NV16, KPS_FMT_NV61, KPS_FMT_BLOCK422};
    for (MDWord f : layouts) {
        for (MLong dir = 0; dir < 4; ++dir) {
            SCOPED_TRACE(testing::Message() << "layout " << f << ", direction " << dir);
            const MLong dw = dir < 2 ? 64 : n, dh = dir < 2 ? n : 64;
            Destination dst(f, dw, dh);
            KPS_ENCODER* out = KPS360_CreateEncoder_TF(&dst.rec, dir, n, dir < 2 ? dw : dh);
            ASSERT_NE(out, nullptr);
            send_strips(out, n, strips);
            MLong rect[4] = {-1, -1, -1, -1};
            ASSERT_EQ(KPS360_ResetEncoder_TF(out, rect), KPS_OK);
            EXPECT_EQ((rect[2] - rect[0]) * (rect[3] - rect[1]), lines * n);
            MLong bad = 0;
            for (MLong i = 0; i < lines; ++i) {
                for (MLong q = 0; q < n; ++q) {
                    MLong r, c;
                    turned(dir, i, q, n, dw, dh, &r, &c);
                    const auto [u, v] = dst.UV(r, c);
                    bad += dst.Y(r, c) != band_y(i, q) || u != band_u(i / 2, q / 2)
                        || v != band_v(i / 2, q / 2);
                }
            }
            EXPECT_EQ(bad, 0) << "pixels misplaced or left out";
            KPS360_ReleaseEncoder_TF(out);
        }
    }
}

TEST_F(PanoramaTempOut, BandWriterPackedDestinationAndShortLastStrip)
{
    // Direction 0 into packed YUYV: 3 strips, then a 6-line last strip that closes the output.
    const MLong n = 16;
    const MLong dw = 64;
    std::vector<MByte> px(size_t(dw * 2 * n), 0);
    KPS_OFFSCREEN rec{};
    rec.u32PixelArrayFormat = KPS_FMT_YUYV;
    rec.u.packed = {dw, n, dw * 2, px.data()};
    KPS_ENCODER* out = KPS360_CreateEncoder_TF(&rec, 0, n, dw);
    ASSERT_NE(out, nullptr);
    for (MLong s = 0; s < 3; ++s) {
        Image st = strip(n, s);
        KPS_OFFSCREEN sr = st.record();
        ASSERT_EQ(KPS360_JPEGEncode_TF(&sr, out->pState), KPS_OK);
    }
    Image last = strip(n, 3, 6);
    KPS_OFFSCREEN lr = last.record();
    ASSERT_EQ(KPS360_JPEGEncode_TF(&lr, out->pState), KPS_OK);
    Image more = strip(n, 4);
    KPS_OFFSCREEN mr = more.record();
    EXPECT_EQ(KPS360_JPEGEncode_TF(&mr, out->pState), KPS_ERR_PARAM) << "closed";
    for (MLong i = 0; i < 54; ++i) {
        for (MLong q = 0; q < n; ++q) {
            const MLong r = n - 1 - q;
            const MByte* pair = &px[size_t(r * dw * 2 + (i / 2) * 4)];
            ASSERT_EQ(pair[(i & 1) * 2], band_y(i, q)) << i << "," << q;
            ASSERT_EQ(pair[1], band_u(i / 2, q / 2));
            ASSERT_EQ(pair[3], band_v(i / 2, q / 2));
        }
    }
    EXPECT_EQ(px[size_t(54 * 2)], 0) << "nothing past the last strip";
    MLong rect[4];
    ASSERT_EQ(KPS360_ResetEncoder_TF(out, rect), KPS_OK);
    EXPECT_EQ(rect[2], 54);
    // Open again after the reset.
    EXPECT_EQ(KPS360_JPEGEncode_TF(&mr, out->pState), KPS_OK);
}

TEST_F(PanoramaTempOut, BandWriterRingLagAndLimit)
{
    const MLong n = 16;
    Image dst(400, n, 0xee);
    KPS_OFFSCREEN rec = dst.record();
    KPS_ENCODER* out = KPS360_CreateEncoder_TF(&rec, 0, n, 400);
    ASSERT_NE(out, nullptr);
    auto* state = static_cast<KPS_BANDOUT_STATE*>(out->pState);
    auto send = [&](MLong s) {
        Image st = strip(n, s);
        KPS_OFFSCREEN sr = st.record();
        return KPS360_JPEGEncode_TF(&sr, out->pState);
    };
    for (MLong s = 0; s < 12; ++s) {
        ASSERT_EQ(send(s), KPS_OK);
    }
    EXPECT_EQ(dst.y, std::vector<MByte>(dst.y.size(), 0xee)) << "the ring holds 192 lines";
    ASSERT_EQ(send(12), KPS_OK);
    EXPECT_EQ(state->lPosition, 16);
    EXPECT_EQ(dst.y[size_t((n - 1) * 400 + 15)], band_y(15, 0));
    EXPECT_EQ(dst.y[size_t((n - 1) * 400 + 16)], 0xee);
    // A strip that would reach the limit is dropped.
    state->lLimit = state->lPosition + 16;
    const std::vector<MByte> before = dst.y;
    ASSERT_EQ(send(13), KPS_OK);
    EXPECT_EQ(dst.y, before);
    EXPECT_EQ(state->lFill, 16);
    // The drain stops at the limit too.
    MLong rect[4];
    ASSERT_EQ(KPS360_ResetEncoder_TF(out, rect), KPS_OK);
    EXPECT_EQ(rect[2], 32);

    // Refusals and creation failures.
    Image wide = strip(2 * n, 0);
    KPS_OFFSCREEN wr = wide.record();
    EXPECT_EQ(KPS360_JPEGEncode_TF(&wr, out->pState), KPS_ERR_PARAM) << "wrong width";
    Image st = strip(n, 0);
    KPS_OFFSCREEN sr = st.record();
    sr.u32PixelArrayFormat = KPS_FMT_NV21;
    EXPECT_EQ(KPS360_JPEGEncode_TF(&sr, out->pState), KPS_ERR_PARAM) << "not planar";
    EXPECT_EQ(KPS360_CreateEncoder_TF(&rec, 0, n + 2, 400), nullptr) << "too narrow";
    EXPECT_EQ(KPS360_CreateEncoder_TF(&rec, 2, 401, 400), nullptr) << "too narrow across";
    EXPECT_EQ(KPS360_CreateEncoder_TF(&rec, 4, n, 400), nullptr) << "no such direction";
    use_arena(4096);
    EXPECT_EQ(KPS360_CreateEncoder_TF(&rec, 0, n, 400), nullptr) << "ring of 16 x 384 bytes";
}

// ---- Result assembly ----

class PanoramaAssembly : public PanoramaTempOut {
protected:
    void SetUp() override
    {
        PanoramaTempOut::SetUp();
        ctx_ = std::make_unique<KPS_CONTEXT>();
        ctx_->lDirection = KPS_DIR_LEFT;
        ctx_->u32PictureFormat = KPS_FMT_I420;
        ctx_->lPictureWidth = 160;
        ctx_->lPictureHeight = 64;
        ctx_->pStripStreams = strip_table_;
        ctx_->pTempNames = names_.data();
        result_ = dir_.file("pano.jpg");
        std::snprintf(ctx_->szResultPath, sizeof(ctx_->szResultPath), "%s", result_.c_str());
        ASSERT_EQ(KPS360_SetTempFilePrefix(ctx_.get()), KPS_OK);
    }
    void TearDown() override
    {
        for (MHandle s : strip_table_) {
            if (s != nullptr) {
                (void)MStreamClose(static_cast<HMSTREAM>(s));
            }
        }
        PanoramaTempOut::TearDown();
    }
    // Three pictures of 160 x 64 into which the band writer wrote 48, 64 and 32 lines of the
    // band (direction 0, band width 64), each encoded as its frame's strip.
    void make_strips()
    {
        for (MHandle& s : strip_table_) {
            if (s != nullptr) {
                (void)MStreamClose(static_cast<HMSTREAM>(s));
                s = nullptr;
            }
        }
        ctx_->lStripCount = 0;
        MLong first = 0;
        for (int f = 0; f < 3; ++f) {
            Image pic(160, 64, 0);
            KPS_OFFSCREEN rec = pic.record();
            KPS_ENCODER* out = KPS360_CreateEncoder_TF(&rec, 0, 64, 160);
            ASSERT_NE(out, nullptr);
            for (MLong s = 0; s < widths_[f] / 16; ++s) {
                Image st = strip(64, first + s);
                KPS_OFFSCREEN sr = st.record();
                ASSERT_EQ(out->fnEncode(&sr, out->pState), KPS_OK);
            }
            first += widths_[f] / 16;
            ASSERT_EQ(KPS360_ResetEncoder_TF(out, rects_[f]), KPS_OK);
            KPS360_ReleaseEncoder_TF(out);
            ASSERT_EQ(KPS360_EncodeFrameStrip(ctx_.get(), &rec, rects_[f], f, 0), KPS_OK);
        }
        ctx_->lFrameCount = ctx_->lFramesComposited = 3;
    }
    MRESULT assemble()
    {
        return KPS360_FinalStitchBands(ctx_.get(), rects_, 3, 16, 48, nullptr, 0);
    }
    std::string strip_file(int f) { return save(static_cast<HMSTREAM>(strip_table_[f]), names(f)); }
    std::string names(int f) { return "s" + std::to_string(f) + ".jpg"; }

    std::unique_ptr<KPS_CONTEXT> ctx_;
    MHandle strip_table_[KPS_MAX_STRIPS] = {};
    std::vector<MChar> names_ = std::vector<MChar>(13 * KPS_PATH_CHARS);
    MLong rects_[KPS_MAX_FRAMES][4] = {};
    const MLong widths_[3] = {48, 64, 32};
    std::string result_;
};

TEST_F(PanoramaAssembly, StripsJoinedWithoutReencodingMatchTheStripsSideBySide)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    make_strips();
    ASSERT_EQ(rects_[1][2], 64);
    EXPECT_EQ(std::string(&names_[1 * KPS_PATH_CHARS]), dir_.file("pano.temp1.jpg"));
    std::string own[3];
    for (int f = 0; f < 3; ++f) {
        own[f] = run(djpeg + " -nosmooth -pnm " + strip_file(f));
    }
    ASSERT_EQ(assemble(), KPS_OK);
    EXPECT_EQ(ctx_->lStripCount, 0) << "the strips are closed once read";
    // Without fancy upsampling every decoded pixel depends on its own blocks only, so the
    // joined file must decode to exactly the strips' own pixels placed side by side.
    const std::string joined = run(djpeg + " -nosmooth -pnm " + result_);
    ASSERT_EQ(joined.substr(0, 11), "P6\n144 32\n2") << joined.substr(0, 20);
    const size_t header = std::string("P6\n144 32\n255\n").size();
    MLong x0 = 0;
    for (int f = 0; f < 3; ++f) {
        const MLong w = widths_[f];
        ASSERT_EQ(own[f].substr(0, 3), "P6\n");
        const size_t oh = own[f].find("255\n") + 4;
        for (MLong r = 0; r < 32; ++r) {
            const std::string a = joined.substr(header + size_t(r * 144 + x0) * 3, size_t(w) * 3);
            const std::string b = own[f].substr(oh + size_t((r + 16) * w) * 3, size_t(w) * 3);
            ASSERT_EQ(a, b) << "frame " << f << " row " << r;
        }
        x0 += w;
    }
    // And it is the band itself, within the strips' compression error: output row 10 is
    // picture row 26, band column 64 - 1 - 26 = 37; output column 100 is band line 100.
    const std::string grey = run(djpeg + " -grayscale -pnm " + result_);
    const size_t gh = std::string("P5\n144 32\n255\n").size();
    EXPECT_NEAR(MByte(grey[gh + 10 * 144 + 100]), band_y(100, 37), 12);
}

TEST_F(PanoramaAssembly, ExifBlockReadsBackAndOneBandOfArenaIsHeld)
{
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    make_strips();
    // Quick view and thumbnail box, as the temp-file steps leave them.
    Image qv(72, 16, 100);
    KPS_OFFSCREEN qrec = qv.record();
    ctx_->pQuickView = &qrec;
    ctx_->lQuickViewDimension = 72;
    ctx_->lThumbWidth = 160;
    ctx_->lThumbHeight = 120;
    ctx_->lResultWidth = 144;
    ctx_->lResultHeight = 32;
    // A fresh arena, patterned, to see how far the assembly reached into it.
    const MByte pattern = 0x5a;
    use_arena(1 << 20, pattern);
    ASSERT_EQ(assemble(), KPS_OK);
    const std::string tags
        = run(exiftool + " -S -ImageWidth -ImageHeight -ExifVersion -ThumbnailLength " + result_);
    EXPECT_NE(tags.find("ImageWidth: 144"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ImageHeight: 32"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ExifVersion: 0210"), std::string::npos) << tags;
    EXPECT_NE(tags.find("ThumbnailLength: "), std::string::npos) << tags;
    // The band buffer (144 x 16 x 8 bytes) and small tables; nothing of the size of the
    // panorama's coefficients.
    const size_t peak = high_water(pattern);
    std::printf("arena high-water mark of the assembly: %zu bytes\n", peak);
    EXPECT_LT(peak, size_t(144 * 16 * 8 + 4096));
}

TEST_F(PanoramaAssembly, MissingOrDamagedStripsAndUnwritableResult)
{
    struct stat st;
    // A missing strip: 1, and no result file; every strip is closed all the same.
    make_strips();
    (void)MStreamClose(static_cast<HMSTREAM>(strip_table_[1]));
    strip_table_[1] = nullptr;
    EXPECT_EQ(assemble(), KPS_ERR_PARAM);
    EXPECT_NE(stat(result_.c_str(), &st), 0);
    EXPECT_EQ(strip_table_[0], nullptr);
    EXPECT_EQ(strip_table_[2], nullptr);
    // A damaged strip: the decoder's own code.
    make_strips();
    char bytes[64] = "\xff\xd8 not a picture";
    (void)MStreamSetSize(static_cast<HMSTREAM>(strip_table_[1]), 0);
    (void)MStreamSeek(static_cast<HMSTREAM>(strip_table_[1]), MSTREAM_SEEK_BEGIN, 0);
    (void)MStreamWrite(static_cast<HMSTREAM>(strip_table_[1]), bytes, sizeof(bytes));
    EXPECT_EQ(assemble(), KJL_ERR_FORMAT);
    EXPECT_NE(stat(result_.c_str(), &st), 0);
    // An empty strip is skipped: the result is only the other two.
    make_strips();
    ctx_->bStripNotEmpty[1] = 0;
    ASSERT_EQ(assemble(), KPS_OK);
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    EXPECT_EQ(run(djpeg + " -pnm " + result_).substr(0, 9), "P6\n80 32\n");
    // Strips past the frame store's flags (up to the strip table's 20) count as empty, whatever
    // the words after the flags hold: the result is the first three.
    make_strips();
    ctx_->lRadius = 500;
    ctx_->lCompositorWord = 1;
    MLong many[KPS_MAX_STRIPS][4] = {};
    std::memcpy(many, rects_, sizeof(rects_));
    ASSERT_EQ(
        KPS360_FinalStitchBands(ctx_.get(), many, KPS_MAX_STRIPS, 16, 48, nullptr, 0), KPS_OK);
    EXPECT_EQ(run(djpeg + " -pnm " + result_).substr(0, 10), "P6\n144 32\n");
    // A result folder that does not exist: 5.
    make_strips();
    std::snprintf(
        ctx_->szResultPath, sizeof(ctx_->szResultPath), "%s", dir_.file("none/pano.jpg").c_str());
    EXPECT_EQ(assemble(), KPS_ERR_TRACK);
    // Strips that would not start on a block, or a band that does not: 1.
    make_strips();
    rects_[0][2] = 40;
    EXPECT_EQ(assemble(), KPS_ERR_PARAM);
    make_strips();
    EXPECT_EQ(KPS360_FinalStitchBands(ctx_.get(), rects_, 3, 8, 48, nullptr, 0), KPS_ERR_PARAM);
    // A strip whose right edge lies left of its left edge: 1 (the strips beside it were placed
    // by the widths, one of them before the band).
    make_strips();
    ctx_->lDirection = KPS_DIR_RIGHT;
    rects_[2][2] = rects_[2][0] - 16;
    EXPECT_EQ(assemble(), KPS_ERR_PARAM);
    // No direction: 1.
    make_strips();
    ctx_->lDirection = KPS_DIR_UNDECIDED;
    EXPECT_EQ(assemble(), KPS_ERR_PARAM);
    EXPECT_EQ(ctx_->lStripCount, 0);
}

TEST_F(PanoramaAssembly, VerticalSweepStacksTheStripsInOrder)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    // Two 64 x 96 pictures, grey levels 50 and 200; rows 0 ... 48 of the first and 16 ... 64 of
    // the second were written; columns 16 ... 48 are the common band. Vertical strips carry
    // the whole configured picture.
    g_OriW = 64;
    g_OriH = 96;
    for (MLong dir : {KPS_DIR_UP, KPS_DIR_DOWN}) {
        SCOPED_TRACE(dir);
        Image a(64, 96, 50), b(64, 96, 200);
        std::fill(a.u.begin(), a.u.end(), 128);
        std::fill(a.v.begin(), a.v.end(), 128);
        std::fill(b.u.begin(), b.u.end(), 128);
        std::fill(b.v.begin(), b.v.end(), 128);
        MLong rects[2][4] = {{0, 0, 64, 48}, {0, 16, 64, 64}};
        KPS_OFFSCREEN ra = a.record(), rb = b.record();
        ASSERT_EQ(KPS360_EncodeFrameStrip(ctx_.get(), &ra, rects[0], 0, 1), KPS_OK);
        ASSERT_EQ(KPS360_EncodeFrameStrip(ctx_.get(), &rb, rects[1], 1, 1), KPS_OK);
        EXPECT_EQ(std::string(&names_[KPS_PATH_CHARS]), "temp01.jpg");
        ctx_->lDirection = dir;
        ASSERT_EQ(KPS360_FinalStitchBands(ctx_.get(), rects, 2, 16, 48, nullptr, 0), KPS_OK);
        const std::string pgm = run(djpeg + " -grayscale -pnm " + result_);
        ASSERT_EQ(pgm.substr(0, 9), "P5\n32 96\n");
        const size_t h = std::string("P5\n32 96\n255\n").size();
        EXPECT_NEAR(MByte(pgm[h + 5 * 32 + 3]), dir == KPS_DIR_UP ? 50 : 200, 2);
        EXPECT_NEAR(MByte(pgm[h + 90 * 32 + 3]), dir == KPS_DIR_UP ? 200 : 50, 2);
    }
    Image c(64, 96, 10);
    KPS_OFFSCREEN rc = c.record();
    const MLong rect[4] = {0, 0, 64, 16};
    ASSERT_EQ(KPS360_EncodeFrameStrip(ctx_.get(), &rc, rect, 12, 1), KPS_OK);
    EXPECT_EQ(ctx_->lStripCount, 1);
    EXPECT_EQ(std::string(&names_[12 * KPS_PATH_CHARS]), "temp99.jpg");
}

TEST_F(PanoramaAssembly, PrefixAndPackedAndSemiPlanarStrips)
{
    struct {
        const char* path;
        MRESULT rc;
        const char* prefix;
    } cases[] = {{"/sdcard/DCIM/Camera/panorama.jpg", KPS_OK, "/sdcard/DCIM/Camera/panorama."},
        {"/x/P.JPG", KPS_OK, "/x/P."}, {"/x/pano.png", KPS_ERR_PARAM, ""}};
    for (const auto& c : cases) {
        KPS_CONTEXT ctx{};
        std::snprintf(ctx.szResultPath, sizeof(ctx.szResultPath), "%s", c.path);
        EXPECT_EQ(KPS360_SetTempFilePrefix(&ctx), c.rc) << c.path;
        EXPECT_EQ(std::string(ctx.szTempPrefix), c.prefix) << c.path;
    }
    // The same picture in NV21 and YUYV gives strips that decode to the same grey levels.
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    const MLong w = 64, h = 32;
    std::vector<MByte> nv(size_t(w * h * 3 / 2)), yuyv(size_t(w * h * 2));
    for (MLong y = 0; y < h; ++y) {
        for (MLong x = 0; x < w; ++x) {
            const MByte level = MByte(40 + 2 * x + y);
            nv[size_t(y * w + x)] = level;
            yuyv[size_t(y * w * 2 + 2 * x)] = level;
            yuyv[size_t(y * w * 2 + 2 * x + 1)] = 128;
        }
    }
    std::fill(nv.begin() + w * h, nv.end(), MByte(128));
    KPS_OFFSCREEN a{};
    a.u32PixelArrayFormat = KPS_FMT_NV21;
    a.u.planar.i32Width[0] = a.u.planar.i32Width[1] = w;
    a.u.planar.i32Height[0] = h;
    a.u.planar.i32Height[1] = h / 2;
    a.u.planar.i32LineBytes[0] = a.u.planar.i32LineBytes[1] = w;
    a.u.planar.pPlane[0] = nv.data();
    a.u.planar.pPlane[1] = nv.data() + w * h;
    KPS_OFFSCREEN b{};
    b.u32PixelArrayFormat = KPS_FMT_YUYV;
    b.u.packed = {w, h, 2 * w, yuyv.data()};
    const MLong rect[4] = {0, 0, 48, 32};
    ASSERT_EQ(KPS360_EncodeFrameStrip(ctx_.get(), &a, rect, 0, 0), KPS_OK);
    ASSERT_EQ(KPS360_EncodeFrameStrip(ctx_.get(), &b, rect, 1, 0), KPS_OK);
    for (int f = 0; f < 2; ++f) {
        const std::string pgm = run(djpeg + " -grayscale -pnm " + strip_file(f));
        ASSERT_EQ(pgm.substr(0, 9), "P5\n48 32\n") << f;
        const size_t hd = std::string("P5\n48 32\n255\n").size();
        EXPECT_NEAR(MByte(pgm[hd + 10 * 48 + 20]), 40 + 40 + 10, 3) << f;
    }
    KPS_OFFSCREEN bgr = b;
    bgr.u32PixelArrayFormat = KPS_FMT_BGR24;
    EXPECT_EQ(KPS360_EncodeFrameStrip(ctx_.get(), &bgr, rect, 2, 0), KPS_ERR_PARAM);

    // The first picture's copy: packed rows made compact, unknown codes not copied.
    std::vector<MByte> padded(size_t((2 * w + 8) * h));
    for (size_t i = 0; i < padded.size(); ++i) {
        padded[i] = MByte(i * 7);
    }
    KPS_OFFSCREEN p = b;
    p.u.packed.i32LineBytes = 2 * w + 8;
    p.u.packed.pPixel = padded.data();
    KPS_OFFSCREEN* copy = nullptr;
    ASSERT_EQ(SaveFirstImage(&copy, &p, g_MemHandle), KPS_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->u.packed.i32LineBytes, 2 * w);
    EXPECT_EQ(0,
        std::memcmp(
            copy->u.packed.pPixel + 5 * 2 * w, &padded[size_t(5 * (2 * w + 8))], size_t(2 * w)));
    KPS360_MemFree(copy);
    EXPECT_EQ(SaveFirstImage(&copy, &bgr, g_MemHandle), KPS_OK);
    EXPECT_EQ(copy, nullptr);
}

// ---- Helpers ----

TEST(PanoramaJpegHelpers, HeightPatchWalksTheSegments)
{
    auto patched = [](std::vector<MByte> bytes, MLong height, MRESULT* rc) {
        HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 1024);
        (void)MStreamWrite(s, bytes.data(), MLong(bytes.size()));
        *rc = KPS360_MModifyJpegFileHeightEx(s, height);
        (void)MStreamSeek(s, MSTREAM_SEEK_BEGIN, 0);
        (void)MStreamRead(s, bytes.data(), MLong(bytes.size()));
        (void)MStreamClose(s);
        return bytes;
    };
    // SOI, APP0 of length 16, SOF0 (length 17, precision 8, height 0, width 64).
    std::vector<MByte> jpeg = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10};
    jpeg.resize(jpeg.size() + 14, 0x11);
    const size_t sof = jpeg.size();
    for (MByte b : {0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x00, 0x00, 0x40}) {
        jpeg.push_back(b);
    }
    MRESULT rc = -1;
    std::vector<MByte> out = patched(jpeg, 0x1234, &rc);
    EXPECT_EQ(rc, KPS_OK);
    EXPECT_EQ(out[sof + 5], 0x12);
    EXPECT_EQ(out[sof + 6], 0x34);
    out[sof + 5] = out[sof + 6] = 0;
    EXPECT_EQ(out, jpeg) << "nothing else written";
    // Start of scan before any frame header: nothing written.
    std::vector<MByte> sos = {0xff, 0xd8, 0xff, 0xda, 0x00, 0x08, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(patched(sos, 99, &rc), sos);
    EXPECT_EQ(rc, KPS_OK);
    std::vector<MByte> png = {0x89, 'P', 'N', 'G'};
    patched(png, 1, &rc);
    EXPECT_EQ(rc, 3);
}

TEST(PanoramaJpegHelpers, SmallHelpers)
{
    std::vector<MByte> buffer(1 << 16);
    MHandle arena = MMemMgrCreate(buffer.data(), MLong(buffer.size()));
    KPS360_MemAllocInit(arena);
    KPS_RESERVED_EXIF rec{};
    ASSERT_EQ(KPS360_ExifMgrCreateReservedExifData(&rec, 100), KPS_OK);
    std::vector<MByte> want(100, 0);
    want[0] = 0xff;
    want[1] = 0xe1;
    want[3] = 0x62;
    EXPECT_EQ(std::vector<MByte>(rec.pData, rec.pData + 100), want);
    EXPECT_EQ(KPS360_ExifMgrCreateReservedExifData(&rec, 0), KPS_ERR_MEMORY);
    EXPECT_EQ(KPS360_ExifMgrCreateReservedExifData(nullptr, 10), KPS_ERR_MEMORY);

    struct {
        const char* text;
        MLong length;
        MLong result;
        std::vector<MWChar> units;
    } cases[] = {{"ab", 3, 3, {'a', 'b', 0}}, {"ab", 2, 2, {'a', 0}}, {"ab", 0, 1, {}}};
    for (const auto& c : cases) {
        MWChar out[4] = {0x7777, 0x7777, 0x7777, 0x7777};
        EXPECT_EQ(KPS360_CharToWChar(c.text, out, c.length), c.result) << c.length;
        EXPECT_EQ(std::vector<MWChar>(out, out + c.units.size()), c.units);
        EXPECT_EQ(out[c.units.size()], 0x7777) << "nothing past the terminator";
    }

    zjx::testing::ScratchDir dir("panorama-fileout");
    MChar path[256];
    HMSTREAM s = nullptr;
    EXPECT_EQ(KPS360_CreateEncoder(dir.file("pano.png").c_str(), 64, 85, &s, path), nullptr);
    EXPECT_EQ(s, nullptr);
    KPS_ENCODER* out = KPS360_CreateEncoder(dir.file("pano.jpg").c_str(), 32, 85, &s, path);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(path), dir.file("pano.temp"));
    KPS360_ReleaseEncoder(out);
    (void)MStreamClose(s);
    KPS360_MemAllocInit(nullptr);
    MMemMgrDestroy(arena);
}

} // namespace

// ---- Strip matching ----

namespace {

// A stored overlap strip: columns [x0, x0 + w) of a planar frame, copied into one arena block
// with its record first, as the temp-file capture keeps it.
KPS_OFFSCREEN* stored_strip(const KPS_OFFSCREEN& frame, MLong x0, MLong w)
{
    const auto& s = frame.u.planar;
    const MLong h = s.i32Height[0];
    auto* block
        = static_cast<MByte*>(KPS360_MemAlloc(MLong(sizeof(KPS_OFFSCREEN)) + w * h * 3 / 2));
    if (block == nullptr) {
        return nullptr;
    }
    auto* rec = reinterpret_cast<KPS_OFFSCREEN*>(block);
    Image view(w, h);
    *rec = view.record();
    MByte* px = block + sizeof(KPS_OFFSCREEN);
    rec->u.planar.pPlane[0] = px;
    rec->u.planar.pPlane[1] = px + w * h;
    rec->u.planar.pPlane[2] = px + w * h + (w / 2) * (h / 2);
    for (int c = 0; c < 3; ++c) {
        const MLong cw = c == 0 ? w : w / 2;
        const MLong cx = c == 0 ? x0 : x0 / 2;
        for (MLong y = 0; y < rec->u.planar.i32Height[c]; ++y) {
            std::memcpy(rec->u.planar.pPlane[c] + y * cw, s.pPlane[c] + y * s.i32LineBytes[c] + cx,
                size_t(cw));
        }
    }
    return rec;
}

} // namespace

TEST_F(PanoramaTempOut, StripMatchingFindsTheSweepsShifts)
{
    const panotest::Scene& scene = panotest::TheScene();
    ASSERT_FALSE(scene.rgb.empty()) << "the test scene";
    // Four half-size frames of a camera turning right, already on the cylinder, with shifts of
    // about 120, 105 and 130 columns; the strips are the 160 trailing and leading columns.
    const double focal = 378;
    const double yaws[4] = {0.3, 0.3 + 120 / focal, 0.3 + 225 / focal, 0.3 + 355 / focal};
    std::vector<panotest::Frame> frames;
    for (double yaw : yaws) {
        panotest::Camera cam;
        cam.width = 320;
        cam.height = 240;
        cam.focal = focal;
        cam.yaw = yaw;
        cam.cylindrical = true;
        cam.noise = 1.5;
        frames.push_back(panotest::Render(scene, cam, KPS_FMT_I420));
    }
    KPS_OFFSCREEN* list[8] = {};
    for (int i = 0; i < 3; ++i) {
        list[2 * i] = stored_strip(frames[size_t(i)].rec, 160, 160);
        list[2 * i + 1] = stored_strip(frames[size_t(i) + 1].rec, 0, 160);
        ASSERT_NE(list[2 * i], nullptr);
        ASSERT_NE(list[2 * i + 1], nullptr);
    }
    KPS_CONTEXT ctx{};
    ctx.pOverlapCopies = list;
    ctx.lFrameCount = 4;
    ctx.lStripPlacement = 320; // the leading strip starts at column 0 of the later frame
    ctx.lRadius = MLong(focal);
    std::vector<MLong> seen;
    ctx.fnProgress = [](MLong p, MPVoid user) {
        static_cast<std::vector<MLong>*>(user)->push_back(p);
        return MLong(0);
    };
    ctx.pUserData = &seen;
    MLong dx[4] = {}, dy[4] = {};
    ASSERT_EQ(KPS360_InitMatch_PanoramaMode_Temp_File(&ctx, nullptr, dx, dy, 0), KPS_OK);
    for (int i = 0; i < 3; ++i) {
        panotest::Camera cam;
        cam.focal = focal;
        cam.cylindrical = true;
        const double shift = -panotest::CentreShift(cam, yaws[i], yaws[i + 1]);
        EXPECT_NEAR(dx[i], shift, 1.0) << "pair " << i;
        EXPECT_NEAR(dy[i], 0, 1) << "pair " << i;
    }
    EXPECT_EQ(ctx.bFullCircle, 0);
    EXPECT_EQ(seen, (std::vector<MLong>{10, 25}));
    for (KPS_OFFSCREEN* s : list) {
        EXPECT_EQ(s, nullptr) << "every strip freed";
    }
    EXPECT_EQ(
        KPS360_InitMatch_PanoramaMode_Temp_File(&ctx, nullptr, nullptr, dy, 0), KPS_ERR_PARAM);
}

// Stitch parameters from the strips as the capture stores them, per frame in the order of the
// sweep's direction: both directions of one sweep give the same full-resolution row.
TEST_F(PanoramaTempOut, StitchParametersPutTheStoredStripsInOrderAndDoubleThem)
{
    const panotest::Scene& scene = panotest::TheScene();
    ASSERT_FALSE(scene.rgb.empty()) << "the test scene";
    const double focal = 378;
    const double yaws[4] = {0.3, 0.3 + 120 / focal, 0.3 + 225 / focal, 0.3 + 355 / focal};
    std::vector<panotest::Frame> frames;
    for (double yaw : yaws) {
        panotest::Camera cam;
        cam.width = 320;
        cam.height = 240;
        cam.focal = focal;
        cam.yaw = yaw;
        cam.cylindrical = true;
        cam.noise = 1.5;
        frames.push_back(panotest::Render(scene, cam, KPS_FMT_I420));
    }
    double shifts[3];
    for (int i = 0; i < 3; ++i) {
        panotest::Camera cam;
        cam.focal = focal;
        cam.cylindrical = true;
        shifts[i] = -panotest::CentreShift(cam, yaws[i], yaws[i + 1]);
    }
    for (MLong direction : {MLong(KPS_DIR_LEFT), MLong(KPS_DIR_RIGHT)}) {
        SCOPED_TRACE(direction);
        // Direction 0 meets the frames left to right and stores (leading, trailing) per frame;
        // direction 1 meets them right to left and stores (trailing, leading).
        KPS_OFFSCREEN* store[8] = {};
        for (int k = 0; k < 4; ++k) {
            const int f = direction == KPS_DIR_LEFT ? k : 3 - k;
            const MLong first = direction == KPS_DIR_LEFT ? 0 : 160;
            store[2 * k] = stored_strip(frames[size_t(f)].rec, first, 160);
            store[2 * k + 1] = stored_strip(frames[size_t(f)].rec, 160 - first, 160);
            ASSERT_NE(store[2 * k], nullptr);
            ASSERT_NE(store[2 * k + 1], nullptr);
        }
        std::vector<MLong> hist(size_t(24 * 256), 0);
        for (MLong set = 0; set < 24; ++set) {
            hist[size_t(256 * set)] = set;
        }
        KPS_OVERLAP records[13] = {};
        MLong corrections[13];
        std::fill(std::begin(corrections), std::end(corrections), 77);
        KPS_CONTEXT ctx{};
        ctx.pOverlapCopies = store;
        ctx.pHistograms = hist.data();
        ctx.pFrameRecords = reinterpret_cast<MByte*>(records);
        ctx.pCorrections = corrections;
        ctx.lFrameCount = 4;
        ctx.lStripPlacement = 320;
        ctx.lRadius = MLong(focal);
        ctx.lWtzHalf = 320;
        ctx.lDirection = direction;
        ASSERT_EQ(KPS360_CalcStitchParameter_Temp_File(&ctx, nullptr), KPS_OK);
        double total = 0;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(records[i].lFirstLeft, 2 * shifts[i], 2.0) << "pair " << i;
            EXPECT_EQ(records[i].lFirstRight, 640) << "pair " << i;
            total += 2 * shifts[i];
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(corrections[i], 0) << "an open row has no corrections";
        }
        EXPECT_NEAR(ctx.lResultWidth, total + 640, 6.0);
        EXPECT_LE(ctx.lResultHeight, 480);
        EXPECT_GE(ctx.lResultHeight, 470);
        for (KPS_OFFSCREEN* s : store) {
            EXPECT_EQ(s, nullptr) << "every strip freed";
        }
        // Right-to-left sweeps have their first seven histogram sets turned round as well.
        for (MLong set = 0; set < 8; ++set) {
            const MLong want = direction == KPS_DIR_RIGHT && set < 7 ? 6 - set : set;
            EXPECT_EQ(hist[size_t(256 * set)], want) << "set " << set;
        }
    }
    KPS_CONTEXT empty{};
    EXPECT_EQ(KPS360_CalcStitchParameter_Temp_File(&empty, nullptr), KPS_ERR_PARAM);
    EXPECT_EQ(KPS360_CalcStitchParameter_Temp_File(nullptr, nullptr), KPS_ERR_PARAM);
}

TEST_F(PanoramaTempOut, BufferOutputAppendsPackedRows)
{
    const MLong w = 8;
    std::vector<MByte> buf(size_t(2 * w * 4), 0);
    KPS_ENCODER* out = KPS360_CreateEncoder_BF(nullptr, buf.data(), w, 0, 0);
    ASSERT_NE(out, nullptr);
    Image st = strip(w, 0, 2);
    KPS_OFFSCREEN sr = st.record();
    ASSERT_EQ(out->fnEncode(&sr, out->pState), KPS_OK);
    ASSERT_EQ(out->fnEncode(&sr, out->pState), KPS_OK);
    // Rows 2 and 3 repeat rows 0 and 1; every pixel pair is Y0 U Y1 V.
    for (MLong r = 0; r < 4; ++r) {
        for (MLong x = 0; x < w; x += 2) {
            const MByte* q = &buf[size_t(r * 2 * w + 2 * x)];
            EXPECT_EQ(q[0], band_y(r % 2, x));
            EXPECT_EQ(q[1], band_u(0, x / 2));
            EXPECT_EQ(q[2], band_y(r % 2, x + 1));
            EXPECT_EQ(q[3], band_v(0, x / 2));
        }
    }
    auto* state = static_cast<KPS_BUFOUT_STATE*>(out->pState);
    KPS_BUFOUT_DATA data{};
    ASSERT_EQ(KPS360_WTZGetCurrData(state, &data), KPS_OK);
    EXPECT_EQ(data.u32Format, MDWord(KPS_FMT_YUYV));
    EXPECT_EQ(data.lRows, 4);
    EXPECT_EQ(data.lLineBytes, 2 * w);
    sr.u32PixelArrayFormat = KPS_FMT_NV21;
    EXPECT_EQ(out->fnEncode(&sr, out->pState), KPS_ERR_PARAM);
    ASSERT_EQ(KPS360_WTZReSetOutput(state, buf.data()), KPS_OK);
    EXPECT_EQ(state->lRows, 0);
}

TEST_F(PanoramaTempOut, QuickViewFittedToTheUsableBand)
{
    Image qv(8, 40);
    for (MLong r = 0; r < 40; ++r) {
        std::fill(qv.y.begin() + r * 8, qv.y.begin() + (r + 1) * 8, MByte(r));
    }
    KPS_OFFSCREEN rec = qv.record();
    MLong rects[1][4] = {{0, 0, 100, 64}};
    KPS_CONTEXT ctx{};
    ctx.pQuickView = &rec;
    ctx.lQuickViewFactor = 2;
    ctx.pWrittenRects = rects;
    ctx.lDirection = KPS_DIR_RIGHT;
    EXPECT_EQ(KPS360_ResetFitImage(&ctx, 16, 48), 0);
    EXPECT_EQ(rec.u.planar.i32Height[0], 40) << "direction 1 changes nothing";
    // Top 16 at factor 2 drops 8 rows at the end; bottom 48 of 64 drops 8 rows at the start.
    ctx.lDirection = KPS_DIR_LEFT;
    EXPECT_EQ(KPS360_ResetFitImage(&ctx, 16, 48), 8);
    EXPECT_EQ(rec.u.planar.i32Height[0], 24);
    EXPECT_EQ(rec.u.planar.i32Height[1], 12);
    EXPECT_EQ(qv.y[0], 8);
    EXPECT_EQ(qv.y[23 * 8], 31);
}

TEST(PanoramaQuickViewRecord, FixedPlanesNarrowedToTheUsableBand)
{
    // Three fixed planes of 96 bytes a row; the quick view has taken 30 rows at factor 2.
    std::vector<MByte> planes[3];
    KPS_CONTEXT ctx{};
    for (int p = 0; p < 3; ++p) {
        planes[p].assign(96 * 30, MByte(p));
        ctx.pFitInPlanes[p] = planes[p].data();
    }
    ctx.lFitInLineBytes = 96;
    ctx.lQuickViewDimension = 30;
    ctx.lQuickViewFactor = 2;
    const struct {
        MLong frames, common_top, common_bottom, correction, line;
        MLong width, shift; // expected: (bottom - top) / 2 and top / 2
    } cases[] = {
        {3, 20, 200, 0, 240, (192 - 32) / 2, 32 / 2},  // top up, bottom down to 16
        {3, 20, 200, 12, 240, (176 - 16) / 2, 16 / 2}, // both moved by the correction
        {3, 5, 100, 10, 240, (80 - 0) / 2, 0},         // a top above 0 stays at 0
        {1, 20, 200, 0, 180, (176 - 0) / 2, 0},        // one frame: the whole line
        {3, 100, 40, 0, 240, 0, 112 / 2},              // no common band: no width
    };
    for (const auto& c : cases) {
        ctx.lFrameCount = c.frames;
        ctx.lWtzCommonTop = c.common_top;
        ctx.lWtzCommonBottom = c.common_bottom;
        ctx.lCorrectionTotal = c.correction;
        ctx.lWtzLine = c.line;
        KPS_OFFSCREEN rec;
        std::memset(&rec, 0x5A, sizeof rec);
        KPS360_KPSSetQVStruct(&ctx, &rec);
        EXPECT_EQ(rec.u32PixelArrayFormat, MDWord(KPS_FMT_I420));
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(rec.u.planar.i32Width[p], c.width) << c.common_top << " plane " << p;
            EXPECT_EQ(rec.u.planar.i32Height[p], 30);
            EXPECT_EQ(rec.u.planar.i32LineBytes[p], 96);
            EXPECT_EQ(rec.u.planar.pPlane[p], planes[p].data() + c.shift);
        }
        EXPECT_EQ(rec.u.planar.i32Width[3] | rec.u.planar.i32Height[3], 0);
        EXPECT_EQ(rec.u.planar.pPlane[3], nullptr);
    }
    // Without fixed planes the record has no planes; a missing context or record does nothing.
    KPS_CONTEXT bare{};
    bare.lQuickViewDimension = 8;
    KPS_OFFSCREEN rec{};
    KPS360_KPSSetQVStruct(&bare, &rec);
    EXPECT_EQ(rec.u.planar.pPlane[0], nullptr);
    EXPECT_EQ(rec.u.planar.i32Height[0], 8);
    KPS360_KPSSetQVStruct(nullptr, &rec);
    KPS360_KPSSetQVStruct(&ctx, nullptr);
}

TEST_F(PanoramaAssembly, StripsOfAGivenUpPanoramaAreClosedAtTheEnd)
{
    make_strips();
    ctx_->lMode = KPS_MODE_TEMPFILE;
    ASSERT_EQ(KPSUninitial(ctx_.get()), KPS_OK);
    for (MHandle s : strip_table_) {
        EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(ctx_->lStripCount, 0);
}

TEST(PanoramaTempMatch, CutOutReductionAveragesFromTheOrigin)
{
    Image img(16, 8);
    for (MLong y = 0; y < 8; ++y) {
        for (MLong x = 0; x < 16; ++x) {
            img.y[size_t(y * 16 + x)] = MByte(x + 10 * y);
        }
    }
    for (MLong y = 0; y < 4; ++y) {
        for (MLong x = 0; x < 8; ++x) {
            img.u[size_t(y * 8 + x)] = MByte(100 + x + 5 * y);
            img.v[size_t(y * 8 + x)] = MByte(200 - x);
        }
    }
    Image small(4, 2);
    KPS_OFFSCREEN src = img.record(), dst = small.record();
    const MLong rect[4] = {1, 1, 0, 0};
    KPS360_GetZoomData_ForCutOut_TempFile(&src, &dst, rect, 2);
    // Luminance from (2, 2): (22 + 23 + 32 + 33) / 4; chroma from (1, 1) of its plane.
    EXPECT_EQ(small.y[0], 27);
    EXPECT_EQ(small.y[1], 29);
    EXPECT_EQ(small.y[4], 47);
    EXPECT_EQ(small.u[0], (106 + 107 + 111 + 112) / 4);
    EXPECT_EQ(small.v[1], (197 + 196 + 197 + 196) / 4);
}

using sweepscore::best_psnr;
using sweepscore::Grey;
using sweepscore::parse_pgm;
using sweepscore::scene_luma;

// A temp-file sweep through the engine interface: 320 x 240 preview frames track the camera,
// and the 640 x 480 picture of every confirmed frame is handed over beside them.
class PanoramaTempSweep : public ::testing::TestWithParam<double> { };

// Degrees a preview frame: the camera turning right, then left.
INSTANTIATE_TEST_SUITE_P(BothWays, PanoramaTempSweep, ::testing::Values(3.0, -3.0));

TEST_P(PanoramaTempSweep, FullResolutionSweepStitchesIntoTheCylindricalPanorama)
{
    const panotest::Scene& scene = panotest::TheScene();
    ASSERT_GT(scene.width, 0) << "the scene needs python3-skimage (make_scene.py)";
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    const double step = GetParam();
    {
        zjx::testing::ScratchDir dir("panorama-tempsweep");
        const std::string path = dir.file("pano.jpg");
        // The arena's high-water mark: the work buffer is filled with a pattern the engine leaves
        // wherever it never wrote.
        std::vector<uint8_t> work(size_t(12) << 20, 0xA5);
        KPS_PARAM param = sweepscore::TempFileParam(work, path);
        const KPS_LENS lens = sweepscore::kLens;
        MHandle h = nullptr;
        {
            // A result path without a JPEG extension gives no prefix for the strips' names.
            KPS_PARAM bad = param;
            const std::string other = dir.file("pano.raw");
            bad.pszResultPath = other.c_str();
            MHandle none = nullptr;
            EXPECT_EQ(KPSConfigure(&bad, &lens, &none), KPS_ERR_PARAM);
            std::fill(work.begin(), work.end(), uint8_t(0xA5));
        }
        ASSERT_EQ(KPSConfigure(&param, &lens, &h), 0);
        const auto* ctx = static_cast<const KPS_CONTEXT*>(h);
        const std::string prefix = path.substr(0, path.size() - 3);
        EXPECT_STREQ(ctx->szTempPrefix, prefix.c_str()) << "the prefix keeps the extension's dot";
        panotest::Camera preview;
        preview.width = 320;
        preview.height = 240;
        preview.focal = 378;
        preview.noise = 1.0;
        std::vector<double> yaws;
        MLong count = 0, enough = 0;
        MLong frames = 0;
        for (int k = 0; k < 200 && !enough && frames < 4; ++k) {
            const panotest::Frame f = panotest::Render(scene, preview, KPS_FMT_UYVY);
            MLong captured = 0, guide[2] = {0, 0};
            KPS_DIRECTION d{};
            ASSERT_EQ(KPSTracePreviewImage(h, &f.rec, &captured, guide, &count, &d, &enough), 0);
            if (captured) {
                frames = KPSConformSelect(h);
                yaws.push_back(preview.yaw);
                panotest::Camera full;
                full.yaw = preview.yaw;
                full.noise = 1.0;
                panotest::Frame pic = panotest::Render(scene, full, KPS_FMT_I420);
                // Only the newest confirmed frame's picture is taken.
                EXPECT_EQ(KPSGetOverlapInfo(h, &pic.rec, frames), KPS_ERR_PARAM);
                ASSERT_EQ(KPSGetOverlapInfo(h, &pic.rec, frames - 1), 0) << "frame " << frames;
            }
            preview.yaw += step * panotest::kDeg;
        }
        ASSERT_GE(frames, 3);
        const MLong confirmed = ctx->lDirection;
        // The pictures go to the compositor from left to right: a sweep met right to left hands
        // them over from its last confirmed frame.
        if (step < 0)
            std::reverse(yaws.begin(), yaws.end());
        for (double yaw : yaws) {
            panotest::Camera full;
            full.yaw = yaw;
            full.noise = 1.0;
            panotest::Frame pic = panotest::Render(scene, full, KPS_FMT_I420);
            ASSERT_EQ(KPSGetTempFile(h, &pic.rec), 0);
        }
        ASSERT_EQ(KPSGetResultFile(h, nullptr, 0), 0);
        // A sweep met right to left is put in left-to-right order and written as direction 0.
        EXPECT_EQ(confirmed, step > 0 ? KPS_DIR_LEFT : KPS_DIR_RIGHT);
        EXPECT_EQ(ctx->lDirection, KPS_DIR_LEFT);
        EXPECT_STREQ(ctx->pTempNames, (prefix + "temp0.jpg").c_str());
        (void)KPSUninitial(h);
        // (The arena's end mark lies in its last bytes.)
        size_t peak = work.size() - 256;
        while (peak > 0 && work[peak - 1] == 0xA5)
            --peak;
        // The strips stay in memory: the result is the only file the sweep leaves.
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"pano.jpg"});
        const Grey pano = parse_pgm(zjx::testing::tool_output(djpeg + " -grayscale -pnm " + path));
        ASSERT_GT(pano.w, 640) << "the sweep stitches wider than one picture";
        const double psnr = best_psnr(pano, scene_luma(scene));
        std::printf("temp-file sweep (%+.0f degrees a frame) of %d pictures: %dx%d, PSNR %.1f dB "
                    "against the true panorama, "
                    "arena peak %zu KiB\n",
            step, int(frames), pano.w, pano.h, psnr, peak >> 10);
        // The compositor's work area, one picture's warp scratch and the strips: measured 1770 KiB
        // for this sweep.
        EXPECT_LT(peak, size_t(2048) << 10);
        EXPECT_GT(psnr, 26.0);
    }
}

// The two picture calls refuse what they cannot take and change nothing then.
TEST(PanoramaTempPictures, CallsRefuseWrongIndexCodeSizeAndDirection)
{
    zjx::testing::ScratchDir dir("panorama-temprefusals");
    const std::string path = dir.file("pano.jpg");
    std::vector<uint8_t> work(size_t(8) << 20);
    KPS_PARAM param{};
    param.pWorkBuffer = work.data();
    param.lWorkBufferSize = MLong(work.size());
    param.lMode = KPS_MODE_PREVIEW;
    param.lPreviewWidth = param.lPictureWidth = 320;
    param.lPreviewHeight = param.lPictureHeight = 240;
    param.pszResultPath = path.c_str();
    const KPS_LENS lens{560, 4740};
    panotest::Frame pic = panotest::Flat(640, 480, KPS_FMT_I420, 90);
    panotest::Frame bgr = panotest::Flat(640, 480, KPS_FMT_BGR24, 90);
    panotest::Frame small = panotest::Flat(320, 240, KPS_FMT_I420, 90);
    MHandle h = nullptr;
    ASSERT_EQ(KPSConfigure(&param, &lens, &h), 0);
    EXPECT_EQ(KPSGetOverlapInfo(h, &pic.rec, 5), 0) << "preview mode takes no pictures";
    (void)KPSUninitial(h);

    param.lMode = KPS_MODE_TEMPFILE;
    param.lPictureWidth = 640;
    param.lPictureHeight = 480;
    ASSERT_EQ(KPSConfigure(&param, &lens, &h), 0);
    auto* ctx = static_cast<KPS_CONTEXT*>(h);
    ctx->lFrameCount = 1;
    EXPECT_EQ(KPSGetOverlapInfo(h, &pic.rec, 1), KPS_ERR_PARAM);
    EXPECT_EQ(ctx->pFirstPicture, nullptr);
    EXPECT_EQ(KPSGetOverlapInfo(h, &bgr.rec, 0), 0) << "a code that is not kept";
    EXPECT_EQ(ctx->pFirstPicture, nullptr);
    ASSERT_EQ(KPSGetOverlapInfo(h, &pic.rec, 0), 0);
    EXPECT_NE(ctx->pFirstPicture, nullptr);
    ctx->lFrameCount = 2;
    ctx->lDirection = KPS_DIR_LEFT;
    EXPECT_EQ(KPSGetOverlapInfo(h, &bgr.rec, 1), KPS_ERR_PARAM) << "no overlap strips of code 49";
    EXPECT_EQ(KPSGetTempFile(h, &small.rec), KPS_ERR_PARAM) << "not the configured size";
    EXPECT_EQ(ctx->lFramesComposited, 0);
    ctx->lDirection = KPS_DIR_UP;
    EXPECT_EQ(KPSGetOverlapInfo(h, &pic.rec, 1), KPS_ERR_PARAM)
        << "a vertical sweep whose first picture is gone";
    EXPECT_EQ(KPSGetTempFile(h, &pic.rec), 0) << "nothing to composite";
    EXPECT_EQ(ctx->lStripCount, 0);
    (void)KPSUninitial(h);
}
