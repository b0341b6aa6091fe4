// Byte order helpers of the EXIF code: explicit little- and big-endian stores and loads of
// 16- and 32-bit numbers, so that TIFF and JPEG layouts never depend on the host's order.
#pragma once
#include "quavix_types.h"

inline void ExifPut16LE(MByte* p, MDWord v) {
  p[0] = static_cast<MByte>(v);
  p[1] = static_cast<MByte>(v >> 8);
}
inline void ExifPut32LE(MByte* p, MDWord v) {
  ExifPut16LE(p, v & 0xFFFF);
  ExifPut16LE(p + 2, v >> 16);
}
inline void ExifPut16BE(MByte* p, MDWord v) {
  p[0] = static_cast<MByte>(v >> 8);
  p[1] = static_cast<MByte>(v);
}
inline void ExifPut32BE(MByte* p, MDWord v) {
  ExifPut16BE(p, v >> 16);
  ExifPut16BE(p + 2, v & 0xFFFF);
}
inline MDWord ExifGet16(const MByte* p, bool little) {
  return little ? (MDWord(p[0]) | MDWord(p[1]) << 8) : (MDWord(p[0]) << 8 | MDWord(p[1]));
}
inline MDWord ExifGet32(const MByte* p, bool little) {
  return little ? (ExifGet16(p, true) | ExifGet16(p + 2, true) << 16)
                : (ExifGet16(p, false) << 16 | ExifGet16(p + 2, false));
}
inline void ExifPut16(MByte* p, MDWord v, bool little) {
  little ? ExifPut16LE(p, v) : ExifPut16BE(p, v);
}
inline void ExifPut32(MByte* p, MDWord v, bool little) {
  little ? ExifPut32LE(p, v) : ExifPut32BE(p, v);
}
