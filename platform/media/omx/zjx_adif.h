/* The header of an ADIF AAC file, written with a small MSB-first bit writer. An ADIF file is
 * this header (the program it carries: profile, sampling frequency index, channels) followed by
 * the encoder's raw access units as they come, with no header of their own.
 */
#ifndef ZJX_ADIF_H
#define ZJX_ADIF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bits into a caller's buffer, most significant first; writing past its end sets overflow and
 * writes nothing more. */
typedef struct zjx_bit_writer {
    uint8_t* out;
    size_t capacity;
    size_t bits;
    int overflow;
} zjx_bit_writer;

void zjx_bits_init(zjx_bit_writer* w, uint8_t* out, size_t capacity);
/* The low `count` bits of value (count 0 to 32). */
void zjx_bits_put(zjx_bit_writer* w, uint32_t value, int count);
/* Zero bits up to the next byte. */
void zjx_bits_align(zjx_bit_writer* w);
/* Whole bytes written so far (a part byte counts), 0 after an overflow. */
size_t zjx_bits_length(const zjx_bit_writer* w);

/* What the header states of a one-program, constant-rate stream. */
typedef struct zjx_adif_stream {
    int object_type; /* the AudioSpecificConfig's audio object type: 1 Main, 2 LC, 3 SSR, 4 LTP */
    int sampling_index; /* 0 to 12 */
    int channels;       /* 1 (one single channel element) or 2 (one channel pair element) */
    uint32_t bit_rate;  /* bits per second, below 2^23 */
} zjx_adif_stream;

/* The longest header zjx_adif_header writes. */
#define ZJX_ADIF_HEADER_MAX 32

/* The stream's fields from an AudioSpecificConfig (its first two bytes): 0, or -1 when it is
 * too short or holds what an ADIF program cannot state (an object type beyond 4, an explicit
 * sampling frequency, a channel configuration other than 1 or 2). */
int zjx_adif_stream_from_config(const uint8_t* asc, size_t length, zjx_adif_stream* stream);
/* The header, byte aligned, into out: its length, or -1 for fields out of range or a buffer
 * too small. */
int zjx_adif_header(const zjx_adif_stream* stream, uint8_t* out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
