// Helpers of the EXIF tests: an independent little reader of the TIFF IFDs in an APP1 block,
// a small real JPEG made with libjpeg, and the splicing of an APP1 block into it.
#pragma once
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "quavix_types.h"

namespace exif_test {

using Bytes = std::vector<MByte>;

inline uint32_t Le16(const MByte* p) { return p[0] | p[1] << 8; }
inline uint32_t Le32(const MByte* p) { return Le16(p) | Le16(p + 2) << 16; }
inline uint32_t Be16(const MByte* p) { return p[0] << 8 | p[1]; }

struct TiffEntry {
  uint32_t tag = 0, type = 0, count = 0, value = 0;
  size_t at = 0;  // of the entry, from the TIFF start
};

// The entries of the little-endian IFD at a TIFF offset of an APP1 block starting at app1.
inline std::vector<TiffEntry> Entries(const MByte* app1, uint32_t ifd) {
  const MByte* tiff = app1 + 10;
  std::vector<TiffEntry> out(Le16(tiff + ifd));
  for (size_t i = 0; i < out.size(); ++i) {
    const MByte* p = tiff + ifd + 2 + 12 * i;
    out[i] = {Le16(p), Le16(p + 2), Le32(p + 4), Le32(p + 8), ifd + 2 + 12 * i};
  }
  return out;
}

inline std::optional<TiffEntry> Find(const std::vector<TiffEntry>& entries, uint32_t tag) {
  for (const TiffEntry& e : entries)
    if (e.tag == tag) return e;
  return std::nullopt;
}

// A gray 16 x 16 baseline JPEG from libjpeg.
inline Bytes MakeJpeg(int size = 16) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = c.image_height = static_cast<JDIMENSION>(size);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(size));
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) row[static_cast<size_t>(x)] = static_cast<JSAMPLE>(x * 16);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  Bytes jpeg(out, out + outSize);
  jpeg_destroy_compress(&c);
  free(out);
  return jpeg;
}

// SOI, the given segments, then the rest of the JPEG after its SOI.
inline Bytes Splice(const Bytes& jpeg, const MByte* segments, size_t size) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), segments, segments + size);
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace exif_test
