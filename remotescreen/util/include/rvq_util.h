// libzjrvq-util: byte and text helpers of the remote-screen core. A ring buffer over caller
// memory, big-endian packet fields, UTF-8/UTF-16 conversion and UTF-16 strings, MD5, the
// codec's change-mask dilation and HDLC-style framing. Nothing here allocates, locks or logs.
#pragma once

#include "zjx/base/export.h"

#include <cstdint>

extern "C" {

// Ring buffer over the caller's memory: data is read at `read` and written at
// (read + count) % capacity.
struct rvqbuf {
    uint32_t capacity;
    uint32_t read;
    uint32_t count;
    uint8_t* data;
};

// Offered a contiguous run; returns the bytes it took (or wrote), -1 to fail; may clear *more.
typedef int32_t (*rvqbuf_io_fn)(void* context, uint8_t* run, int32_t length, uint8_t* more);

ZJX_EXPORT rvqbuf* rvqbuf_init(rvqbuf* buffer, uint8_t* data, uint32_t capacity);
ZJX_EXPORT void rvqbuf_reset(rvqbuf* buffer);
ZJX_EXPORT int32_t rvqbuf_get_size(const rvqbuf* buffer);
[[nodiscard]] ZJX_EXPORT int32_t rvqbuf_put(rvqbuf* buffer, const uint8_t* source, int32_t length);
[[nodiscard]] ZJX_EXPORT int32_t rvqbuf_get(rvqbuf* buffer, uint8_t* target, int32_t length);
[[nodiscard]] ZJX_EXPORT int32_t rvqbuf_read(const rvqbuf* buffer, uint8_t* target, int32_t length);
[[nodiscard]] ZJX_EXPORT int32_t rvqbuf_get_until(
    rvqbuf* buffer, uint8_t* target, int32_t length, const uint8_t* stops, int32_t stop_count);
[[nodiscard]] ZJX_EXPORT int32_t rvqbuf_move(rvqbuf* source, rvqbuf* target, int32_t length);
[[nodiscard]] ZJX_EXPORT int32_t rvqbuf_move_until(
    rvqbuf* source, rvqbuf* target, const uint8_t* stops, int32_t stop_count);
[[nodiscard]] ZJX_EXPORT int32_t rvqbuf_send(rvqbuf* buffer, rvqbuf_io_fn function, void* context);
[[nodiscard]] ZJX_EXPORT int32_t rvqbuf_recv(rvqbuf* buffer, rvqbuf_io_fn function, void* context);

// Big-endian packet fields; each returns the pointer just past what it stored or read.
ZJX_EXPORT uint8_t* rvq_put8(uint8_t* at, uint8_t value);
ZJX_EXPORT uint8_t* rvq_put16(uint8_t* at, uint16_t value);
ZJX_EXPORT uint8_t* rvq_put32(uint8_t* at, uint32_t value);
ZJX_EXPORT const uint8_t* rvq_get16(const uint8_t* at, uint16_t* out);
ZJX_EXPORT const uint8_t* rvq_get32(const uint8_t* at, uint32_t* out);

// Text. UTF-16 strings end with a 0 unit.
[[nodiscard]] ZJX_EXPORT int32_t rvq_conv_utf8_to_utf16(
    const uint8_t* source, int32_t source_length, uint16_t* target, int32_t target_units);
[[nodiscard]] ZJX_EXPORT int32_t rvq_conv_utf16_to_utf8(
    const uint16_t* source, int32_t units, uint8_t* target, int32_t target_bytes);
ZJX_EXPORT uint16_t* RVQ_Str_Copy(uint16_t* target, const uint16_t* source);
ZJX_EXPORT uint16_t* RVQ_Str_Cat(uint16_t* target, const uint16_t* source);
ZJX_EXPORT uint16_t* RVQ_Str_AppendChar(uint16_t* string, uint16_t unit);
ZJX_EXPORT uint16_t* RVQ_Str_SearchChar(const uint16_t* string, uint16_t unit);
ZJX_EXPORT uint16_t* RVQ_Str_SearchCharReverse(const uint16_t* string, uint16_t unit);
ZJX_EXPORT int32_t RVQ_Str_Len(const uint16_t* string);

// MD5 (RFC 1321).
struct RvqMd5Context {
    uint32_t state[4];
    uint32_t bits[2]; // message length in bits: low, high
    uint8_t block[64];
};
static_assert(sizeof(RvqMd5Context) == 88, "MD5 context is 88 bytes");

ZJX_EXPORT void RVQ_MD5_Start(RvqMd5Context* context);
ZJX_EXPORT void RVQ_MD5_Update(RvqMd5Context* context, const uint8_t* data, uint32_t length);
ZJX_EXPORT void RVQ_MD5_Finish(uint8_t digest[16], RvqMd5Context* context);

// Change-mask dilation: each target byte ORs its source byte and its four neighbours.
ZJX_EXPORT void RVQ_Util_Dilate(
    uint8_t* target, const uint8_t* source, int32_t width, int32_t height);

// HDLC-style framing (flag 0x7E, escape 0x7D, FCS-16).
ZJX_EXPORT void RVQ_HDLC_ResetCRC(uint16_t* crc);
ZJX_EXPORT void RVQ_HDLC_Encode(const uint8_t* data, uint32_t length, uint8_t* target,
    uint32_t* target_length, uint16_t* crc, int32_t final);
ZJX_EXPORT void RVQ_HDLC_Encode2(const uint8_t* header, uint32_t header_length, const uint8_t* data,
    uint32_t length, uint8_t* target, uint32_t* target_length, uint16_t* crc, int32_t final);
[[nodiscard]] ZJX_EXPORT int32_t RVQ_HDLC_Decode(const uint8_t* source, uint32_t length,
    uint32_t* consumed, uint8_t* target, uint32_t* target_length, uint16_t* received_fcs);
ZJX_EXPORT uint16_t RVQ_HDLC_CheckCRC(const uint8_t* data, uint32_t length);
ZJX_EXPORT uint32_t RVQ_HDLC_CalcDecodedSize(const uint8_t* source, uint32_t length);
ZJX_EXPORT int32_t RVQ_HDLC_IsFinished(const uint8_t* source, uint32_t length);
ZJX_EXPORT void RVQ_HDLC2_Decode(
    const uint8_t* source, uint32_t length, uint8_t* target, uint32_t* target_length);
ZJX_EXPORT uint32_t RVQ_HDLC2_CalcEncodedSize(const uint8_t* source, uint32_t length);

} // extern "C"
