// The still-picture shell against Debian's own decoders of the same pictures: JPEG against djpeg
// (libjpeg-turbo-progs), GIF frames against giftopnm, PNG against pngtopnm and WBMP against
// wbmptopbm (netpbm). The pictures are made by the test with python3-pil (and pbmtowbmp);
// damaged and lying pictures are refused with the shell's errors before anything large is
// allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "M4SPS_StillPicture.h"
#include "M4VT_Glue.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

namespace {

using Bytes = std::vector<M4OSA_UInt8>;

// Returns the whole file. One that cannot be opened gives an empty result and no error, so the
// failure shows later, for example in read_pnm, where std::stoul throws on the missing width.
Bytes read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary PNM (P4, P5 or P6) as 8-bit samples: P4 bits become 0 (black, or transparent in an
// alpha mask) or 255; 16-bit samples keep their high byte.
struct Pnm {
    int channels = 0;
    // maxval keeps its 1 for P4, whose header has no such field.
    M4OSA_UInt32 width = 0, height = 0, maxval = 1;
    Bytes samples;
};
Pnm read_pnm(const std::string& path)
{
    const Bytes b = read_file(path);
    Pnm p;
    size_t at = 0;
    // Returns the next header word and consumes exactly one whitespace character after it. That
    // matters for the last word: the samples start right there, and a first sample of 10 or 32
    // would be lost if more whitespace were skipped. Comments run from # to the end of the line.
    auto token = [&] {
        std::string t;
        while (at < b.size()) {
            const char ch = char(b[at]);
            if (ch == '#') {
                while (at < b.size() && b[at] != '\n')
                    ++at;
            } else if (std::isspace(static_cast<unsigned char>(ch))) {
                ++at;
                if (!t.empty())
                    return t;
            } else {
                t += ch;
                ++at;
            }
        }
        return t;
    };
    const std::string magic = token();
    p.width = M4OSA_UInt32(std::stoul(token()));
    p.height = M4OSA_UInt32(std::stoul(token()));
    // Reading a maxval from a P4 file would eat the beginning of its bits.
    if (magic != "P4")
        p.maxval = M4OSA_UInt32(std::stoul(token()));
    p.channels = magic == "P6" ? 3 : 1;
    const size_t n = size_t(p.width) * p.height * p.channels;
    if (magic == "P4") {
        // P4 rows are padded to whole bytes with the leftmost pixel in the top bit. A width of 11
        // takes (11 + 7) / 8 = 2 bytes a row, and pixel 9 is bit 6 of the second byte.
        const size_t rowBytes = (p.width + 7) / 8;
        for (M4OSA_UInt32 y = 0; y < p.height; ++y)
            for (M4OSA_UInt32 x = 0; x < p.width; ++x)
                p.samples.push_back(b[at + y * rowBytes + x / 8] >> (7 - x % 8) & 1 ? 0 : 255);
    } else if (p.maxval > 255) {
        // 16-bit samples are stored high byte first, so the byte at 2 * i is the one to keep: 300
        // is 0x012C and becomes 1.
        for (size_t i = 0; i < n; ++i)
            p.samples.push_back(b[at + 2 * i]);
    } else {
        p.samples.assign(b.begin() + long(at), b.begin() + long(at + n));
    }
    return p;
}

// The pictures, made once for the whole program in a scratch folder.
const char kMakePictures[] = R"PY(
import io, struct, sys, zlib
from PIL import Image
d = sys.argv[1]
# JPEG: a colourful 37 by 22 picture, and a 64 by 48 one for the quarter decode.
g = Image.new('RGB', (37, 22))
for y in range(22):
    for x in range(37):
        g.putpixel((x, y), ((x * 7) % 256, (y * 11) % 256, ((x + y) * 5) % 256))
g.save(d + '/colours.jpg', quality=92)
big = g.resize((64, 48))
big.save(d + '/big.jpg', quality=92)
# GIF: a 10 by 8 frame, then a 4 by 3 frame at (3, 2) with a transparent corner, disposal 2;
# written by hand with 9-bit LZW codes (a clear code every 250 codes keeps their width).
def lzw(indices):
    codes = [256]
    for n, i in enumerate(indices):
        if n and n % 250 == 0:
            codes.append(256)
        codes.append(i)
    codes.append(257)
    bits = 0; nbits = 0; out = bytearray()
    for c in codes:
        bits |= c << nbits; nbits += 9
        while nbits >= 8:
            out.append(bits & 255); bits >>= 8; nbits -= 8
    if nbits:
        out.append(bits & 255)
    blocks = bytearray([8])
    for k in range(0, len(out), 255):
        blocks += bytes([len(out[k:k + 255])]) + out[k:k + 255]
    return bytes(blocks + b'\0')
palette = bytes((i * 37 + k * 91) % 256 for i in range(256) for k in range(3))
def frame(w, h, left, top, disposal, trans, pixels):
    gce = bytes([0x21, 0xF9, 4, (disposal << 2) | (trans is not None), 12, 0, trans or 0, 0])
    return gce + b'\x2c' + struct.pack('<HHHH', left, top, w, h) + b'\0' + lzw(pixels)
first = [(x * 8 + y) % 250 for y in range(8) for x in range(10)]
second = [9] + [200 + k for k in range(11)]
with open(d + '/anim.gif', 'wb') as out:
    out.write(b'GIF89a' + struct.pack('<HH', 10, 8) + bytes([0xF7, 3, 0]) + palette)
    out.write(frame(10, 8, 0, 0, 1, None, first) + frame(4, 3, 3, 2, 2, 9, second) + b'\x3b')
im = Image.open(d + '/anim.gif'); im.seek(1); im.load()
# PNG: the colour types and depths, with white, transparent and nearly transparent pixels.
rgba = Image.new('RGBA', (5, 3), (255, 255, 255, 255))
rgba.putpixel((1, 0), (10, 20, 30, 0)); rgba.putpixel((2, 0), (40, 50, 60, 1))
rgba.putpixel((3, 1), (255, 0, 0, 128))
rgba.save(d + '/rgba.png')
rgb = Image.new('RGB', (5, 3), (255, 255, 255)); rgb.putpixel((0, 2), (1, 2, 3))
rgb.putpixel((4, 2), (9, 8, 7))
rgb.save(d + '/rgb_key.png', transparency=(9, 8, 7))
bits = Image.new('1', (9, 2), 0)
for x in range(0, 9, 2):
    bits.putpixel((x, 0), 1)
bits.save(d + '/grey1_key.png', transparency=1)
pal = Image.new('P', (4, 2))
pal.putpalette([255, 255, 255, 10, 20, 30, 40, 50, 60, 70, 80, 90] + [0] * 756)
for x in range(4):
    pal.putpixel((x, 0), x); pal.putpixel((x, 1), 3 - x)
pal.save(d + '/palette.png', transparency=bytes([255, 128, 0]))
grey16 = Image.new('I;16', (3, 2))
for i, v in enumerate([0, 300, 65535, 40000, 128 * 256 + 7, 1]):
    grey16.putpixel((i % 3, i // 3), v)
grey16.save(d + '/grey16.png')
la = Image.new('LA', (3, 1), (255, 255)); la.putpixel((1, 0), (70, 0))
la.save(d + '/grey_alpha.png')
# For netpbm's pnmtopng: four colours (a palette of 2 bits), and 16-bit colour.
with open(d + '/few.ppm', 'wb') as out:
    cols = [(255, 255, 255), (200, 10, 10), (10, 200, 10), (0, 0, 0)]
    out.write(b'P6\n7 5\n255\n' + b''.join(bytes(cols[(x * 3 + y) % 4]) for y in range(5) for x in range(7)))
with open(d + '/deep.ppm', 'wb') as out:
    out.write(b'P6\n6 5\n65535\n' + b''.join(struct.pack('>HHH', x * 9000 + y, 65535 - x * 7000, y * 13000 + 255) for y in range(5) for x in range(6)))
# For cjpeg: a picture of three stripes (the last of 9 rows) and a thumbnail.
def ppm(name, w, h, f):
    with open(d + '/' + name, 'wb') as out:
        out.write(b'P6\n%d %d\n255\n' % (w, h) + b''.join(bytes(f(x, y)) for y in range(h) for x in range(w)))
ppm('stripes.ppm', 38, 41, lambda x, y: ((x * 6) % 256, (y * 6) % 256, (x * y) % 200 + 20))
ppm('thumb.ppm', 20, 14, lambda x, y: (200 - x * 8, 30 + y * 12, (x + y) * 5))
# WBMP from a PBM through netpbm.
with open(d + '/bits.pbm', 'wb') as out:
    out.write(b'P4\n11 3\n' + bytes([0xA5, 0x40, 0xFF, 0xE0, 0x01, 0x20]))
# Lying pictures: sizes claimed far beyond the limit, with valid checksums.
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
png = open(d + '/rgb_key.png', 'rb').read()
ihdr = bytearray(png[16:29]); struct.pack_into('>II', ihdr, 0, 100000, 100000)
open(d + '/huge.png', 'wb').write(png[:8] + chunk(b'IHDR', bytes(ihdr)) + png[33:])
jpg = bytearray(open(d + '/colours.jpg', 'rb').read())
sof = jpg.index(b'\xff\xc0')
struct.pack_into('>HH', jpg, sof + 5, 60000, 60000)
open(d + '/huge.jpg', 'wb').write(bytes(jpg))
gif = bytearray(open(d + '/anim.gif', 'rb').read())
struct.pack_into('<HH', gif, 6, 65535, 65535)
open(d + '/huge.gif', 'wb').write(bytes(gif))
gif = bytearray(open(d + '/anim.gif', 'rb').read())
struct.pack_into('<HH', gif, 6, 4, 4)  # the frames reach out of the picture
open(d + '/outside.gif', 'wb').write(bytes(gif))
)PY";

// The tests share one folder of pictures, and several add files of their own to it. A new test
// needs file names that do not clash with those the script or another test writes.
class Pictures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new zjx::testing::ScratchDir;
        std::ofstream(dir_->file("make.py")) << kMakePictures;
        const std::string python = zjx::testing::find_tool("/usr/bin/python3");
        // The outcome is stored here and asserted in SetUp, so each test reports the missing
        // pictures itself. Without a Python interpreter the script is not started at all.
        ready_ = !python.empty()
            && std::system((python + " " + dir_->file("make.py") + " " + dir_->path()).c_str())
                == 0;
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(ready_) << "the test pictures need python3-pil (/usr/bin/python3)";
    }
    static std::string file(const std::string& name) { return dir_->file(name); }
    // A Debian tool's decode of a picture into a PNM file.
    static Pnm reference(const std::string& command, const std::string& name)
    {
        // The output is named after the picture, so a second reference for the same picture
        // overwrites the first. That does no harm because the file is read back before the
        // function returns.
        const std::string out = file(name + ".ref.pnm");
        EXPECT_EQ(std::system((command + " " + file(name) + " > " + out).c_str()), 0) << command;
        return read_pnm(out);
    }

    static zjx::testing::ScratchDir* dir_;
    static bool ready_;
};
zjx::testing::ScratchDir* Pictures::dir_ = nullptr;
bool Pictures::ready_ = false;

// A decoder context together with the bytes it reads. picture points into data, so data must not
// be resized or replaced while the shell is in use. Destroying the context is itself checked, also
// after a refused picture.
struct Shell {
    M4SPS_Context* c = nullptr;
    Bytes data;
    M4SPS_PictureData picture{};
    explicit Shell(M4OSA_UInt32 type, Bytes bytes = {}) : data(std::move(bytes))
    {
        EXPECT_EQ(M4SPS_init(type, &c), M4NO_ERROR);
        // Set after data has taken over the bytes, so the pointer is to the buffer that stays. For
        // an empty picture the size is 0.
        picture = {data.data(), M4OSA_UInt32(data.size())};
    }
    ~Shell() { EXPECT_EQ(M4SPS_destroy(c), M4NO_ERROR); }
};

// BT.601 studio swing (luma 16 to 235), the range the video encoder takes.
int lumaOf(const M4OSA_UInt8* rgb)
{
    // Adding 0.5 before the cut to int rounds to the nearest value. Black gives 16 and white 235;
    // pure red gives 16 + 0.299 * 219 + 0.5 = 81.98, so 81.
    return int(16 + (0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]) * 219.0 / 255.0 + 0.5);
}

// JPEG comes out as planar YUV 4:2:0 of the even size: Y is the BT.601 luma of djpeg's pixels
// in studio swing, U and V the BT.601 colour differences of each 2x2 block; in quarter mode,
// djpeg's 1/4 scale.
TEST_F(Pictures, JpegIsDjpegsPictureInYuv420)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    struct Case {
        const char* name;
        M4OSA_UInt32 mode;
        const char* options;
    };
    // Mode 1 is compared with djpeg's own quarter scale, which turns the 64 by 48 picture into 16
    // by 12. The 37 by 22 picture covers the odd width.
    for (const Case& k : {Case{"colours.jpg", 0, ""}, Case{"big.jpg", 1, "-scale 1/4"}}) {
        SCOPED_TRACE(k.name);
        const Pnm ref = reference(djpeg + " -pnm " + k.options, k.name);
        ASSERT_EQ(ref.channels, 3);
        Shell s(M4SPS_JPEG, read_file(file(k.name)));
        ASSERT_EQ(M4SPS_setDecoderDownsampling(s.c, k.mode), M4NO_ERROR);
        M4OSA_UInt32 w = 0, h = 0;
        ASSERT_EQ(M4SPS_getImageSize(s.c, &s.picture, &w, &h), M4NO_ERROR);
        // 4:2:0 needs one and a half bytes a pixel. The extra 64 bytes and the 0xCD fill make a
        // write past the end visible.
        Bytes out(size_t(w) * h * 3 / 2 + 64, 0xCD);
        M4SPS_OutputDescriptor d{};
        d.buffer = out.data();
        ASSERT_EQ(M4SPS_decode(s.c, &s.picture, &d), M4NO_ERROR);
        EXPECT_EQ(d.outputFormat, 0u);
        // An odd last column or row is dropped, because the colour planes need whole 2x2 blocks:
        // 37 by 22 comes out as 36 by 22.
        EXPECT_EQ(d.width, (ref.width) & ~1u);
        EXPECT_EQ(d.height, (ref.height) & ~1u);
        const M4OSA_UInt32 W = d.width, H = d.height;
        // The planes follow each other without gaps. At 36 by 22, Y takes 792 bytes, U starts at
        // 792, V at 990, and the picture ends at 1188.
        const M4OSA_UInt8* U = out.data() + W * H;
        const M4OSA_UInt8* V = U + W * H / 4;
        int worst = 0;
        for (M4OSA_UInt32 y = 0; y < H; ++y)
            for (M4OSA_UInt32 x = 0; x < W; ++x) {
                // The reference is stepped by its own width, 37, and not by W, 36; otherwise each
                // row would slip one pixel further.
                const M4OSA_UInt8* p = &ref.samples[(size_t(y) * ref.width + x) * 3];
                worst = std::max(worst, std::abs(out[y * W + x] - lumaOf(p)));
            }
        // A small distance is allowed because the shell and the reference reach the luma by
        // different roundings.
        EXPECT_LE(worst, 2) << "luma";
        worst = 0;
        for (M4OSA_UInt32 y = 0; y < H; y += 2)
            for (M4OSA_UInt32 x = 0; x < W; x += 2) {
                // Each pixel's colour differences, limited to 8 bits, averaged over the block.
                double u = 0, v = 0;
                for (M4OSA_UInt32 dy = 0; dy < 2; ++dy)
                    for (M4OSA_UInt32 dx = 0; dx < 2; ++dx) {
                        const M4OSA_UInt8* p
                            = &ref.samples[(size_t(y + dy) * ref.width + x + dx) * 3];
                        const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                        // 0.564 and 0.713 scale B - Y and R - Y to the BT.601 colour differences,
                        // and 224 / 255 brings them into studio swing around 128. Grey gives 128;
                        // pure blue has a luma of 29.07 and gives a U of about 240. Dividing by 4
                        // makes the sum over the block its mean.
                        u += std::clamp(0.564 * (p[2] - luma) * 224 / 255 + 128, 0.0, 255.0) / 4;
                        v += std::clamp(0.713 * (p[0] - luma) * 224 / 255 + 128, 0.0, 255.0) / 4;
                    }
                const size_t at = (y / 2) * (W / 2) + x / 2;
                worst = std::max({worst, int(std::lround(std::abs(U[at] - u))),
                    int(std::lround(std::abs(V[at] - v)))});
            }
        EXPECT_LE(worst, 3) << "chroma";
        // The first byte after V, at W * H * 3 / 2, must still hold the fill.
        EXPECT_EQ(out[W * H * 3 / 2], 0xCD) << "written past the picture";
        // A second decode keeps the size of the first (the quarter is not quartered again).
        ASSERT_EQ(M4SPS_decode(s.c, &s.picture, &d), M4NO_ERROR);
        EXPECT_EQ(d.width, W);
        EXPECT_EQ(d.height, H);
    }
}

// A GIF gives its frames in turn, each B, G, R of its own size and place as giftopnm decodes it,
// its transparent pixels white, the last one flagged; then it starts over.
TEST_F(Pictures, GifFramesAreGiftopnmsFramesInTurn)
{
    ZJX_REQUIRE_TOOL(giftopnm, "giftopnm", "netpbm");
    Shell s(M4SPS_GIF, read_file(file("anim.gif")));
    M4OSA_UInt16 animated = 0;
    ASSERT_EQ(M4SPS_isAnimated(s.c, &s.picture, &animated), M4NO_ERROR);
    EXPECT_EQ(animated, 1);
    M4OSA_UInt32 w = 0, h = 0;
    ASSERT_EQ(M4SPS_getImageSize(s.c, &s.picture, &w, &h), M4NO_ERROR);
    EXPECT_EQ(w, 10u);
    EXPECT_EQ(h, 8u);
    struct Expect {
        M4OSA_UInt32 left, top, disposal;
        M4OSA_UInt8 last, transparency;
    };
    // The file holds two frames, so the third entry is the first frame again. The shell numbers
    // disposal differently from the GIF: the file's 1 (leave in place) is reported as 0, and its 2
    // (restore the background) as 1.
    const Expect frames[] = {{0, 0, 0, 0, 0}, {3, 2, 1, 1, 1}, {0, 0, 0, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // giftopnm counts images from 1, so the three rounds ask for images 1, 2 and 1.
        const int image = i % 2 + 1;
        const std::string n = std::to_string(image);
        const Pnm colour = reference(giftopnm + " -image=" + n, "anim.gif");
        // Run for the mask it writes to the -alphaout file; the picture it returns is the colour
        // one again and is not compared.
        const Pnm alpha = reference(
            giftopnm + " -image=" + n + " -alphaout=" + file("alpha" + n + ".pgm"), "anim.gif");
        const Pnm mask = read_pnm(file("alpha" + n + ".pgm"));
        // The buffer is sized for the whole picture, which is what the size query reports,
        // although the second frame is just 4 by 3.
        Bytes out(size_t(w) * h * 3);
        M4SPS_OutputDescriptor d{};
        d.buffer = out.data();
        ASSERT_EQ(M4SPS_decode(s.c, &s.picture, &d), M4NO_ERROR);
        EXPECT_EQ(d.outputFormat, 1u);
        EXPECT_EQ(d.width, colour.width);
        EXPECT_EQ(d.height, colour.height);
        EXPECT_EQ(d.left, frames[i].left);
        EXPECT_EQ(d.top, frames[i].top);
        EXPECT_EQ(d.disposal, frames[i].disposal);
        // The delay is passed on as the file has it, in the GIF's hundredths of a second.
        EXPECT_EQ(d.delay, 12u);
        EXPECT_EQ(d.lastFrame, frames[i].last);
        EXPECT_EQ(d.transparency, frames[i].transparency);
        Bytes expected;
        for (size_t p = 0; p < size_t(colour.width) * colour.height; ++p) {
            // read_pnm turns the mask's black into 0, which marks a transparent pixel. Such pixels
            // must be white whatever colour the palette has for them.
            const bool clear = mask.samples[p] == 0;
            // Counting down from 2 turns the reference's R, G, B into the shell's B, G, R.
            for (int k = 2; k >= 0; --k)
                expected.push_back(clear ? 255 : colour.samples[3 * p + k]);
        }
        // A frame's rows are packed at its own width from the start of the buffer: the 4 by 3
        // frame fills the first 36 bytes and is not placed at (3, 2) of a 10 by 8 picture.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + long(expected.size())), expected);
        (void)alpha;
    }
}

// Every PNG kind comes out B, G, R at its full width: pngtopnm's colours, white where its alpha
// is 0, an opaque white written 254, 255, 255 but in palette pictures; the reported width even.
TEST_F(Pictures, PngIsPngtopnmsPictureWithWhiteForTransparency)
{
    ZJX_REQUIRE_TOOL(pngtopnm, "pngtopnm", "netpbm");
    ZJX_REQUIRE_TOOL(pnmtopng, "pnmtopng", "netpbm");
    // Interlaced pictures: a palette of 2 bits and 16-bit colour.
    for (const char* name : {"few", "deep"})
        ASSERT_EQ(std::system((pnmtopng + " -interlace " + file(std::string(name) + ".ppm") + " > "
                      + file(std::string(name) + ".png") + " 2> /dev/null")
                                  .c_str()),
            0);
    // palette says that opaque white keeps its 255, and transparency is the flag the shell should
    // report for the picture.
    struct Case {
        const char* name;
        bool palette;
        M4OSA_UInt8 transparency;
    };
    for (const Case& k : {Case{"rgba.png", false, 1}, Case{"rgb_key.png", false, 1},
             Case{"grey1_key.png", false, 1}, Case{"palette.png", true, 1},
             Case{"grey16.png", false, 0}, Case{"grey_alpha.png", false, 1},
             Case{"few.png", true, 0}, Case{"deep.png", false, 0}}) {
        SCOPED_TRACE(k.name);
        const Pnm colour = reference(pngtopnm, k.name);
        const Pnm alpha = reference(pngtopnm + " -alpha", k.name);
        // pngtopnm names an RGB picture's key colour but leaves it out of its alpha output.
        const std::string info = file(std::string(k.name) + ".txt");
        // The verbose messages go to stderr, so that stream is what gets saved, and the picture on
        // stdout is thrown away.
        EXPECT_EQ(
            std::system(
                (pngtopnm + " -verbose " + file(k.name) + " 2> " + info + " > /dev/null").c_str()),
            0);
        // No 8-bit sample equals -1, so a picture for which pngtopnm names no key colour matches
        // none below.
        int key[3] = {-1, -1, -1};
        std::ifstream text(info);
        for (std::string line; std::getline(text, line);)
            if (std::sscanf(line.c_str(), "pngtopnm:   transparent color = (%d,%d,%d)", &key[0],
                    &key[1], &key[2])
                == 3)
                break;
        Shell s(M4SPS_PNG, read_file(file(k.name)));
        M4OSA_UInt32 w = 0, h = 0;
        ASSERT_EQ(M4SPS_getImageSize(s.c, &s.picture, &w, &h), M4NO_ERROR);
        ASSERT_EQ(w, colour.width);
        ASSERT_EQ(h, colour.height);
        // Exactly the size reported, with no room for row padding. The whole buffer is compared,
        // so a pixel left unwritten would show as 0xCD.
        Bytes out(size_t(w) * h * 3, 0xCD);
        M4SPS_OutputDescriptor d{};
        d.buffer = out.data();
        ASSERT_EQ(M4SPS_decode(s.c, &s.picture, &d), M4NO_ERROR);
        EXPECT_EQ(d.outputFormat, 1u);
        // The descriptor's width is rounded down to even, 5 to 4, but the rows in the buffer still
        // have all 5 pixels. Code that steps through them by d.width would slip one pixel a row.
        EXPECT_EQ(d.width, w & ~1u);
        EXPECT_EQ(d.transparency, k.transparency);
        Bytes expected;
        for (size_t p = 0; p < size_t(w) * h; ++p) {
            // A grey picture has one sample a pixel, which stands for red, green and blue alike.
            const M4OSA_UInt8* px = colour.channels == 3 ? &colour.samples[3 * p] : nullptr;
            const M4OSA_UInt8 r = px ? px[0] : colour.samples[p];
            const M4OSA_UInt8 g = px ? px[1] : colour.samples[p];
            const M4OSA_UInt8 b = px ? px[2] : colour.samples[p];
            // Transparent means an alpha of exactly 0, or the key colour in an RGB picture. An
            // alpha of 1 counts as opaque: the pixel (40, 50, 60) with alpha 1 in rgba.png is
            // expected as 60, 50, 40.
            const bool clear = alpha.samples[p] == 0
                || (colour.channels == 3 && r == key[0] && g == key[1] && b == key[2]);
            // The AND of the three is 255 when all of them are 255 and in no other case.
            const bool white = (r & g & b) == 255;
            // Outside palette pictures, 254 in blue keeps an opaque white apart from a transparent
            // pixel, which is 255 in all three bytes.
            expected.push_back(clear ? 255 : white && !k.palette ? 254 : b);
            expected.push_back(clear ? 255 : g);
            expected.push_back(clear ? 255 : r);
        }
        EXPECT_EQ(out, expected);
    }
}

// WBMP: black and white as wbmptopbm reads the file pbmtowbmp wrote.
TEST_F(Pictures, WbmpIsWbmptopbmsPicture)
{
    ZJX_REQUIRE_TOOL(pbmtowbmp, "pbmtowbmp", "netpbm");
    ZJX_REQUIRE_TOOL(wbmptopbm, "wbmptopbm", "netpbm");
    ASSERT_EQ(
        std::system((pbmtowbmp + " " + file("bits.pbm") + " > " + file("bits.wbmp")).c_str()), 0);
    const Pnm ref = reference(wbmptopbm, "bits.wbmp");
    Shell s(M4SPS_WBMP, read_file(file("bits.wbmp")));
    // The preset 9 makes sure the call writes the answer 0 itself.
    M4OSA_UInt16 animated = 9;
    ASSERT_EQ(M4SPS_isAnimated(s.c, &s.picture, &animated), M4NO_ERROR);
    EXPECT_EQ(animated, 0);
    M4OSA_UInt32 w = 0, h = 0;
    ASSERT_EQ(M4SPS_getImageSize(s.c, &s.picture, &w, &h), M4NO_ERROR);
    ASSERT_EQ(w, 11u);
    ASSERT_EQ(h, 3u);
    Bytes out(size_t(w) * h * 3);
    M4SPS_OutputDescriptor d{};
    d.buffer = out.data();
    ASSERT_EQ(M4SPS_decode(s.c, &s.picture, &d), M4NO_ERROR);
    // The 11 by 3 picture is described as 10 by 2, the even size below it, while the buffer holds
    // all 33 pixels, as the comparison at the end shows.
    EXPECT_EQ(d.width, 10u);
    EXPECT_EQ(d.height, 2u);
    Bytes expected;
    // A bit is already 0 or 255 after read_pnm. It goes into all three colour bytes, so the B, G,
    // R order makes no difference here.
    for (M4OSA_UInt8 bit : ref.samples)
        expected.insert(expected.end(), 3, bit);
    EXPECT_EQ(out, expected);
}

// Damaged and lying pictures: a clear error from the size query or the decode, nothing written
// past what the size query reported, and a shell that still destroys cleanly.
TEST_F(Pictures, DamagedAndLyingPicturesAreRefused)
{
    // Keeps the first bytes of a picture. The min stops resize from growing a short one with
    // zeros.
    auto cut = [](Bytes b, size_t keep) {
        b.resize(std::min(b.size(), keep));
        return b;
    };
    const Bytes jpg = read_file(file("colours.jpg")), gif = read_file(file("anim.gif")),
                png = read_file(file("rgba.png")), pbm = read_file(file("bits.pbm"));
    struct Case {
        const char* what;
        M4OSA_UInt32 type;
        Bytes data;
        // When size is an error, decode is not looked at and the table just has 0 there.
        M4OSA_ERR size, decode; // the decode's result when the size was taken
    };
    // The expected results show where a fault is noticed. Pictures cut in their compressed data
    // still give a size and fail in the decode, while impossible sizes and wrong headers fail in
    // the size query already. A WBMP is refused there for missing rows too: 16 by 4 pixels need 8
    // bytes and the example has 3.
    const Case cases[] = {
        {"JPEG cut in its data", M4SPS_JPEG, cut(jpg, jpg.size() - 200), M4NO_ERROR,
            M4ERR_SPS_BAD_PICTURE},
        {"JPEG header only", M4SPS_JPEG, cut(jpg, 20), M4ERR_SPS_BAD_PICTURE, 0},
        {"JPEG claiming 60000 x 60000", M4SPS_JPEG, read_file(file("huge.jpg")),
            M4ERR_SPS_BAD_PICTURE, 0},
        {"not a JPEG", M4SPS_JPEG, png, M4ERR_SPS_BAD_PICTURE, 0},
        {"GIF cut", M4SPS_GIF, cut(gif, gif.size() - 40), M4NO_ERROR, M4ERR_SPS_BAD_PICTURE},
        {"GIF claiming 65535 x 65535", M4SPS_GIF, read_file(file("huge.gif")),
            M4ERR_SPS_BAD_PICTURE, 0},
        {"GIF frames out of the picture", M4SPS_GIF, read_file(file("outside.gif")), M4NO_ERROR,
            M4ERR_SPS_BAD_PICTURE},
        {"PNG of 7 bytes", M4SPS_PNG, cut(png, 7), M4ERR_SPS_BAD_PICTURE, 0},
        {"PNG with a wrong signature", M4SPS_PNG, jpg, M4ERR_SPS_BAD_PICTURE, 0},
        {"PNG cut in its data", M4SPS_PNG, cut(png, png.size() - 20), M4NO_ERROR,
            M4ERR_SPS_BAD_PICTURE},
        {"PNG claiming 100000 x 100000", M4SPS_PNG, read_file(file("huge.png")),
            M4ERR_SPS_BAD_PICTURE, 0},
        {"WBMP claiming 2^28 x 2^28", M4SPS_WBMP,
            Bytes{0, 0, 0x81, 0x80, 0x80, 0, 0x81, 0x80, 0x80, 0, 0xFF}, M4ERR_SPS_BAD_PICTURE, 0},
        {"WBMP with rows missing", M4SPS_WBMP, Bytes{0, 0, 16, 4, 0xFF, 0xFF, 0xFF},
            M4ERR_SPS_BAD_PICTURE, 0},
        {"WBMP of another type", M4SPS_WBMP, Bytes{1, 0, 1, 1, 0x80}, M4ERR_SPS_BAD_PICTURE, 0},
        {"nothing", M4SPS_GIF, Bytes{}, M4ERR_SPS_BAD_PICTURE, 0},
    };
    (void)pbm;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Shell s(k.type, k.data);
        M4OSA_UInt32 w = 0, h = 0;
        EXPECT_EQ(M4SPS_getImageSize(s.c, &s.picture, &w, &h), k.size);
        // The last 16 bytes are a guard. If the size query refuses the picture and leaves w and h
        // at 0, the guard is the whole buffer, and the decode must not write a single byte.
        Bytes out(size_t(w) * h * 3 + 16, 0xCD);
        M4SPS_OutputDescriptor d{};
        d.buffer = out.data();
        // A picture refused by the size query has to be refused by the decode with the same error,
        // so a caller who skips the query is told the same.
        EXPECT_EQ(M4SPS_decode(s.c, &s.picture, &d), k.size != M4NO_ERROR ? k.size : k.decode);
        EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xCD)) << "written past the picture";
    }
}

// The worst luma and chroma distance of a W by rows YUV 4:2:0 block (Y, then U and V of
// W / 2 by rows / 2) from rows first on of a reference picture, as the JPEG test measures it.
std::pair<int, int> yuv_distance(const Pnm& ref, M4OSA_UInt32 first, M4OSA_UInt32 W,
    M4OSA_UInt32 rows, const M4OSA_UInt8* Y, const M4OSA_UInt8* U, const M4OSA_UInt8* V)
{
    int luma = 0, chroma = 0;
    // Gives the reference pixel for a position inside the block. The row is shifted by first, so a
    // stripe is compared with its own part of the picture, and the step is the reference's full
    // width, which may exceed W.
    auto at = [&](M4OSA_UInt32 x, M4OSA_UInt32 y) {
        return &ref.samples[(size_t(first + y) * ref.width + x) * 3];
    };
    for (M4OSA_UInt32 y = 0; y < rows; ++y)
        for (M4OSA_UInt32 x = 0; x < W; ++x)
            luma = std::max(luma, std::abs(Y[y * W + x] - lumaOf(at(x, y))));
    // Steps by whole 2x2 blocks and reads row y + 1 and column x + 1, so rows and W have to be
    // even.
    for (M4OSA_UInt32 y = 0; y < rows; y += 2)
        for (M4OSA_UInt32 x = 0; x < W; x += 2) {
            double u = 0, v = 0;
            for (M4OSA_UInt32 dy = 0; dy < 2; ++dy)
                for (M4OSA_UInt32 dx = 0; dx < 2; ++dx) {
                    const M4OSA_UInt8* p = at(x + dx, y + dy);
                    const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                    u += std::clamp(0.564 * (p[2] - l) * 224 / 255 + 128, 0.0, 255.0) / 4;
                    v += std::clamp(0.713 * (p[0] - l) * 224 / 255 + 128, 0.0, 255.0) / 4;
                }
            // The colour planes are W / 2 wide, so pixel (6, 4) with W = 38 belongs to sample 2 *
            // 19 + 3 = 41.
            const size_t i = (y / 2) * (W / 2) + x / 2;
            chroma = std::max({chroma, int(std::lround(std::abs(U[i] - u))),
                int(std::lround(std::abs(V[i] - v)))});
        }
    return {luma, chroma};
}

// The worst luma distance of B, G, R rows from rows first on of a reference picture (their
// colour is that of 2x2 blocks, their brightness each pixel's).
int bgr_distance(
    const Pnm& ref, M4OSA_UInt32 first, M4OSA_UInt32 W, M4OSA_UInt32 rows, const M4OSA_UInt8* bgr)
{
    int worst = 0;
    for (M4OSA_UInt32 y = 0; y < rows; ++y)
        for (M4OSA_UInt32 x = 0; x < W; ++x) {
            const M4OSA_UInt8* o = bgr + (size_t(y) * W + x) * 3;
            // Put back into R, G, B, the order lumaOf weighs. With blue and red swapped, the
            // distance would be large for any strong colour.
            const M4OSA_UInt8 rgb[3] = {o[2], o[1], o[0]};
            worst = std::max(worst,
                std::abs(
                    lumaOf(rgb) - lumaOf(&ref.samples[(size_t(first + y) * ref.width + x) * 3])));
        }
    return worst;
}

// By stripes, each decode gives the next 16 rows of djpeg's picture (9 for the last, of which
// 8 are converted), the last stripe alone flagged, and the conversion gives just those rows;
// after the last the picture starts over.
TEST_F(Pictures, JpegStripesAreDjpegsRowsInTurn)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    ASSERT_EQ(
        std::system(
            (cjpeg + " -quality 92 " + file("stripes.ppm") + " > " + file("stripes.jpg")).c_str()),
        0);
    const Pnm ref = reference(djpeg + " -pnm", "stripes.jpg");
    // The stripe table below is built on this height: 41 rows are 16 + 16 + 9, and the odd last 9
    // count as 8.
    ASSERT_EQ(ref.height, 41u);
    Shell s(M4SPS_JPEG, read_file(file("stripes.jpg")));
    ASSERT_EQ(M4SPS_setDecoderByStripeParam(s.c, 1, 0, 0), M4NO_ERROR);
    const M4OSA_UInt32 W = 38;
    struct Stripe {
        M4OSA_UInt32 first, rows;
        M4OSA_UInt8 last;
    };
    // The fourth entry repeats the first: after the stripe flagged as last, the next decode begins
    // at row 0 with the flag cleared.
    for (const Stripe& k :
        {Stripe{0, 16, 0}, Stripe{16, 16, 0}, Stripe{32, 8, 1}, Stripe{0, 16, 0}}) {
        SCOPED_TRACE(k.first);
        // A full stripe takes 38 * 16 * 3 / 2 = 38 * 24 bytes in 4:2:0 and 38 * 16 * 3 bytes as B,
        // G, R, and both buffers have 16 guard bytes behind that.
        Bytes out(W * 24 + 16, 0xCD), bgr(W * 16 * 3 + 16, 0xCD);
        M4SPS_OutputDescriptor d{};
        d.buffer = out.data();
        ASSERT_EQ(M4SPS_decode(s.c, &s.picture, &d), M4NO_ERROR);
        EXPECT_EQ(d.width, W);
        EXPECT_EQ(d.lastFrame, k.last);
        // The planes stay where a 16-row stripe has them, also for the shorter last one: U at 38 *
        // 16 = 608, V 38 * 4 = 152 bytes later. Working the offsets out from the 8 rows of the
        // last stripe would read luma as colour.
        const M4OSA_UInt8* U = out.data() + W * 16;
        const auto [luma, chroma] = yuv_distance(ref, k.first, W, k.rows, out.data(), U, U + W * 4);
        EXPECT_LE(luma, 2);
        EXPECT_LE(chroma, 3);
        EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xCD)) << "written past the stripe";
        ASSERT_EQ(M4SPS_convertOutputToRGB(s.c, bgr.data()), M4NO_ERROR);
        // The limit is wider than for the decode, because the rows have been through a second
        // rounding from YUV to B, G, R.
        EXPECT_LE(bgr_distance(ref, k.first, W, k.rows, bgr.data()), 4);
        // For the last stripe this is byte 38 * 8 * 3 = 912, inside the buffer but behind the
        // converted rows, so a conversion that always did 16 rows would be caught.
        EXPECT_EQ(bgr[W * k.rows * 3], 0xCD) << "more rows converted than the stripe's";
    }
}

// The EXIF values and thumbnail exiftool wrote into a cjpeg picture: the values as exiftool
// reads them back, the thumbnail as djpeg decodes exiftool's copy of it.
TEST_F(Pictures, ExifValuesAndThumbnailAreExiftools)
{
    ZJX_REQUIRE_TOOL(djpeg, "djpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    const std::string main = file("exif.jpg"), thumb = file("thumb.jpg");
    ASSERT_EQ(std::system((cjpeg + " " + file("stripes.ppm") + " > " + main + " && " + cjpeg + " "
                  + file("thumb.ppm") + " > " + thumb)
                              .c_str()),
        0);
    // Orientation#=6 sets the tag by its number and not by its printed name. ModifyDate is the tag
    // expected back in info.dateTime.
    ASSERT_EQ(std::system((exiftool + " -q -overwrite_original -Make=Brightane '-Model=VT 2'"
                  + " -Software=Avatar '-Artist=A. Caller' '-Copyright=(c) nobody'"
                  + " '-ImageDescription=a test card'" + " '-DateTimeOriginal=2011:03:04 05:06:07'"
                  + " '-ModifyDate=2011:05:06 07:08:09' -Orientation#=6"
                  + " '-ThumbnailImage<=" + thumb + "' " + main)
                              .c_str()),
        0);
    // exiftool's reading, tag by tag.
    const std::string values = file("exif.txt");
    // -s2 prints plain "Tag: value" lines and -n leaves values as numbers, so orientation reads 6
    // and can be compared with the shell's integer. The -b call extracts the thumbnail's own JPEG
    // bytes.
    ASSERT_EQ(std::system((exiftool + " -s2 -n -ImageWidth -ImageHeight -DateTimeOriginal"
                  + " -ModifyDate -ImageDescription -Make -Model -Software -Artist"
                  + " -Copyright -Orientation " + main + " > " + values + " && " + exiftool
                  + " -b -ThumbnailImage " + main + " > " + file("thumb.out.jpg"))
                              .c_str()),
        0);
    std::map<std::string, std::string> tag;
    std::ifstream in(values);
    // Splits at the first colon followed by a space, so the colons inside "2011:03:04 05:06:07"
    // stay in the value.
    for (std::string line; std::getline(in, line);)
        if (const size_t colon = line.find(": "); colon != std::string::npos)
            tag[line.substr(0, colon)] = line.substr(colon + 2);
    // All 11 requested tags must have been printed. Otherwise tag[name] below would quietly create
    // an empty string and compare with that.
    ASSERT_EQ(tag.size(), 11u);

    Shell s(M4SPS_JPEG, read_file(main));
    M4SPS_ExifInfo info{};
    ASSERT_EQ(M4SPS_getEXIFInfoInJPEG(s.c, &s.picture, &info), M4NO_ERROR);
    EXPECT_EQ(std::to_string(info.width), tag["ImageWidth"]);
    EXPECT_EQ(std::to_string(info.height), tag["ImageHeight"]);
    const std::pair<const char*, const char*> texts[]
        = {{"DateTimeOriginal", info.dateTimeOriginal}, {"ModifyDate", info.dateTime},
            {"ImageDescription", info.imageDescription}, {"Make", info.make}, {"Model", info.model},
            {"Software", info.software}, {"Artist", info.artist}, {"Copyright", info.copyright}};
    for (const auto& [name, text] : texts) {
        // ASSERT and not EXPECT, because building a std::string from a null pointer is undefined.
        ASSERT_NE(text, nullptr) << name;
        EXPECT_EQ(std::string(text), tag[name]) << name;
    }
    EXPECT_EQ(std::to_string(info.orientation), tag["Orientation"]);
    const Pnm ref = reference(djpeg + " -pnm", "thumb.out.jpg");
    // The shell's thumbnail sizes are signed because -1 stands for no thumbnail, hence the cast.
    EXPECT_EQ(M4OSA_UInt32(info.thumbnailWidth), ref.width);
    EXPECT_EQ(M4OSA_UInt32(info.thumbnailHeight), ref.height);

    // The decode gives the even size, like that of a whole picture. The 20 by 14 thumbnail keeps
    // its size: 420 bytes in 4:2:0 and 840 as B, G, R.
    const M4OSA_UInt32 W = ref.width & ~1u, H = ref.height & ~1u;
    Bytes out(W * H * 3 / 2 + 16, 0xCD), bgr(W * H * 3 + 16, 0xCD);
    ASSERT_EQ(M4SPS_decodeThumbnail(s.c, &s.picture, out.data()), M4NO_ERROR);
    const M4OSA_UInt8* U = out.data() + W * H;
    const auto [luma, chroma] = yuv_distance(ref, 0, W, H, out.data(), U, U + W * H / 4);
    EXPECT_LE(luma, 2);
    EXPECT_LE(chroma, 3);
    EXPECT_EQ(Bytes(out.end() - 16, out.end()), Bytes(16, 0xCD)) << "written past the thumbnail";
    // The conversion takes what was decoded last, which is now the thumbnail and not the main
    // picture.
    ASSERT_EQ(M4SPS_convertOutputToRGB(s.c, bgr.data()), M4NO_ERROR);
    EXPECT_LE(bgr_distance(ref, 0, W, H, bgr.data()), 4);
    EXPECT_EQ(bgr[W * H * 3], 0xCD);
}

// EXIF services refused: a picture without an EXIF block, one cut inside it, and a shell of
// another type.
TEST_F(Pictures, ExifRefusals)
{
    ZJX_REQUIRE_TOOL(cjpeg, "cjpeg", "libjpeg-turbo-progs");
    ZJX_REQUIRE_TOOL(exiftool, "exiftool", "libimage-exiftool-perl");
    const std::string plain = file("plain.jpg"), tagged = file("tagged.jpg");
    ASSERT_EQ(
        std::system((cjpeg + " " + file("thumb.ppm") + " > " + plain + " && cp " + plain + " "
            + tagged + " && " + exiftool + " -q -overwrite_original -Make=Brightane " + tagged)
                        .c_str()),
        0);
    Bytes cut = read_file(tagged);
    // 30 bytes leave the start of the JPEG but not a complete EXIF block.
    cut.resize(30);
    for (const auto& [what, bytes] :
        {std::pair{"no EXIF", read_file(plain)}, std::pair{"cut in the EXIF block", cut},
            std::pair{"no thumbnail", read_file(tagged)}}) {
        SCOPED_TRACE(what);
        Shell s(M4SPS_JPEG, bytes);
        // 560 bytes are more than the 420 a 20 by 14 thumbnail would take, so a decode that went
        // ahead by mistake would land in the buffer and be seen by the comparison below.
        Bytes out(20 * 14 * 2, 0xCD);
        EXPECT_EQ(M4SPS_decodeThumbnail(s.c, &s.picture, out.data()), M4ERR_SPS_THUMBNAIL);
        EXPECT_EQ(out, Bytes(out.size(), 0xCD));
        M4SPS_ExifInfo info{};
        // A missing thumbnail alone does not make the EXIF query fail: it succeeds with -1 for
        // both sizes, and texts absent from the file are null. In the other two cases the query
        // itself fails, with the same error as the thumbnail decode.
        if (std::string(what) == "no thumbnail") {
            ASSERT_EQ(M4SPS_getEXIFInfoInJPEG(s.c, &s.picture, &info), M4NO_ERROR);
            EXPECT_EQ(info.thumbnailWidth, -1);
            EXPECT_EQ(info.thumbnailHeight, -1);
            ASSERT_NE(info.make, nullptr);
            EXPECT_STREQ(info.make, "Brightane");
            EXPECT_EQ(info.model, nullptr);
        } else {
            EXPECT_EQ(M4SPS_getEXIFInfoInJPEG(s.c, &s.picture, &info), M4ERR_SPS_THUMBNAIL);
        }
    }
    Shell gif(M4SPS_GIF, read_file(file("anim.gif")));
    Bytes out(16);
    M4SPS_ExifInfo info{};
    // On a GIF shell the two EXIF calls answer differently: the thumbnail decode says there is no
    // thumbnail, the query that the type is wrong. Callers that tell these errors apart depend on
    // it.
    EXPECT_EQ(M4SPS_decodeThumbnail(gif.c, &gif.picture, out.data()), M4ERR_SPS_THUMBNAIL);
    EXPECT_EQ(M4SPS_getEXIFInfoInJPEG(gif.c, &gif.picture, &info), M4ERR_SPS_TYPE);
    EXPECT_EQ(M4SPS_setDecoderByChunkParam(gif.c, 0, 0, 0, 0), M4ERR_SPS_TYPE);
}

// Types and the operations a picture type does not take.
TEST_F(Pictures, TypesAndJpegOnlyOptions)
{
    // A junk pointer, so that the null check below proves the failed init wrote it. A caller can
    // then test the pointer alone.
    M4SPS_Context* c = reinterpret_cast<M4SPS_Context*>(1);
    EXPECT_EQ(M4SPS_init(4, &c), M4ERR_SPS_TYPE);
    EXPECT_EQ(c, nullptr);
    const Bytes jpg = read_file(file("colours.jpg")), png = read_file(file("rgba.png"));
    // JPEG and PNG have to answer the animation question with success and 0, not refuse it as a
    // wrong type.
    for (const auto& [type, bytes] : {std::pair{M4SPS_JPEG, jpg}, std::pair{M4SPS_PNG, png}}) {
        Shell s(type, bytes);
        M4OSA_UInt16 animated = 9;
        EXPECT_EQ(M4SPS_isAnimated(s.c, &s.picture, &animated), M4NO_ERROR);
        EXPECT_EQ(animated, 0);
    }
    Shell gif(M4SPS_GIF, read_file(file("anim.gif")));
    EXPECT_EQ(M4SPS_setDecoderDownsampling(gif.c, 1), M4ERR_SPS_TYPE);
    EXPECT_EQ(M4SPS_setDecoderByStripeParam(gif.c, 0, 0, 0), M4ERR_SPS_TYPE);
    Bytes rgb(16);
    // The conversion needs an earlier decode in the same context. Without one it reports the state
    // and does not touch the buffer's content as if it were a picture.
    EXPECT_EQ(M4SPS_convertOutputToRGB(gif.c, rgb.data()), M4ERR_SPS_STATE) << "nothing decoded";
    M4OSA_UInt8 version[3] = {};
    EXPECT_EQ(M4SPS_getDecoderVersion(version), M4NO_ERROR);
    EXPECT_EQ(Bytes(version, version + 3), (Bytes{1, 7, 0}));
}

// The converter to B, G, R: its size checks, and black, a mid grey and white with neutral
// colour (the BT.601 video range: 16 black, 235 white).
TEST(YuvToBgr, SizeChecksAndNeutralGreys)
{
    // A 4 by 4 picture with its 2 by 2 colour planes at 128, which is no colour at all. The output
    // then has equal B, G and R and depends on the luma alone.
    Bytes y(4 * 4), u(2 * 2, 128), v(2 * 2, 128), out(4 * 4 * 3);
    M4VIFI_ImagePlane in[3]
        = {{4, 4, 0, 4, y.data()}, {2, 2, 0, 2, u.data()}, {2, 2, 0, 2, v.data()}};
    // The output rows are 4 pixels of 3 bytes, hence the step of 12.
    M4VIFI_ImagePlane to{4, 4, 0, 12, out.data()};
    // An odd height is answered with 8 and a width that differs from the output's with 9. The
    // height is put back before the width is changed, so each error has a single cause.
    in[0].u_height = 3;
    EXPECT_EQ(M4VIFI_YUV420toBGR24(nullptr, in, &to), 8u);
    in[0].u_height = 4;
    to.u_width = 2;
    EXPECT_EQ(M4VIFI_YUV420toBGR24(nullptr, in, &to), 9u);
    to.u_width = 4;
    // Luma 128 gives (128 - 16) * 255 / 219 = 130.4, so 130. Luma 250 lies above the video white
    // of 235 and would give 272; it has to stop at 255 and not wrap round to 16.
    for (const auto& [luma, expected] :
        {std::pair{16, 0}, std::pair{128, 130}, std::pair{235, 255}, std::pair{250, 255}}) {
        std::fill(y.begin(), y.end(), M4OSA_UInt8(luma));
        ASSERT_EQ(M4VIFI_YUV420toBGR24(nullptr, in, &to), M4NO_ERROR);
        EXPECT_EQ(out, Bytes(out.size(), M4OSA_UInt8(expected))) << luma;
    }
}

} // namespace
