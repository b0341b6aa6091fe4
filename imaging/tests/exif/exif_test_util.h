// Helpers of the EXIF tests: an independent little reader of the TIFF IFDs in an APP1 block,
// small real JPEGs made with libjpeg, the splicing of an APP1 block into one, and temporary
// files holding test bytes.
#pragma once
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "mstream.h"
#include "quavix_types.h"
#include "zjx/testing/scratch_dir.h"

namespace exif_test {

using Bytes = std::vector<MByte>;

inline uint32_t Le16(const MByte* p) { return p[0] | p[1] << 8; }
inline uint32_t Le32(const MByte* p) { return Le16(p) | Le16(p + 2) << 16; }
inline uint32_t Be16(const MByte* p) { return p[0] << 8 | p[1]; }

struct TiffEntry {
    uint32_t tag = 0, type = 0, count = 0, value = 0;
    size_t at = 0; // of the entry, from the TIFF start
};

// The entries of the little-endian IFD at a TIFF offset of an APP1 block starting at app1.
inline std::vector<TiffEntry> Entries(const MByte* app1, uint32_t ifd)
{
    const MByte* tiff = app1 + 10;
    std::vector<TiffEntry> out(Le16(tiff + ifd));
    for (size_t i = 0; i < out.size(); ++i) {
        const MByte* p = tiff + ifd + 2 + 12 * i;
        out[i] = {Le16(p), Le16(p + 2), Le32(p + 4), Le32(p + 8), ifd + 2 + 12 * i};
    }
    return out;
}

inline std::optional<TiffEntry> Find(const std::vector<TiffEntry>& entries, uint32_t tag)
{
    for (const TiffEntry& e : entries)
        if (e.tag == tag)
            return e;
    return std::nullopt;
}

// A grey JPEG from libjpeg of any size, baseline or progressive, with or without a JFIF APP0.
inline Bytes MakeJpeg(int width, int height, bool progressive = false, bool jfif = true)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    c.write_JFIF_header = jfif ? TRUE : FALSE;
    if (progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            row[static_cast<size_t>(x)] = static_cast<JSAMPLE>((x * 7 + y * 3) & 255);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    Bytes jpeg(out, out + outSize);
    jpeg_destroy_compress(&c);
    free(out);
    return jpeg;
}

// A square baseline JPEG with a JFIF APP0.
inline Bytes MakeJpeg(int size = 16) { return MakeJpeg(size, size); }

// A real file in a scratch folder holding a copy of some bytes, open for reading and writing;
// removed with its folder at the end of the scope.
struct TempFile {
    zjx::testing::ScratchDir dir{"exif"};
    std::string path;
    HMSTREAM handle = nullptr;
    explicit TempFile(const Bytes& bytes)
    {
        path = dir.write("file", std::string(bytes.begin(), bytes.end()));
        handle = MStreamOpenFromFileS(path.c_str(), MSTREAM_MODE_READ_PLUS);
    }
    ~TempFile() { EXPECT_EQ(MStreamClose(handle), MTrue); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    Bytes Contents() const
    {
        EXPECT_EQ(MStreamFlush(handle), MTrue);
        FILE* f = fopen(path.c_str(), "rb");
        Bytes out;
        int c;
        while (f != nullptr && (c = fgetc(f)) != EOF)
            out.push_back(static_cast<MByte>(c));
        if (f != nullptr)
            fclose(f);
        return out;
    }
};

// SOI, the given segments, then the rest of the JPEG after its SOI.
inline Bytes Splice(const Bytes& jpeg, const MByte* segments, size_t size)
{
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), segments, segments + size);
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

} // namespace exif_test
