// MD5 as RFC 1321 defines it: 64 steps over 16 little-endian words per 64-byte block.
#include "TpMd5.h"

#include <cstring>

namespace {

constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// n must stay within 1..31, as a shift by 32 is undefined; the kShift entries run from 4 to 23.
uint32_t Rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

// Mixes one block into state. It reads the block byte by byte, so the pointer needs no alignment
// and Update can pass the caller's input directly.
void Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Lowest byte first whatever the host order: bytes 01 02 03 04 give 0x04030201.
    x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 |
           static_cast<uint32_t>(block[4 * i + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // The odd factor makes the 16 steps of a round visit each word once: step 16 takes word 81 %
      // 16 = 1, step 17 word 6.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // Needs all four old values, so it is computed before the registers move along.
    const uint32_t next = b + Rotl(a + f + kT[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

// Must run before the first Update of each message, since Final leaves the old state, length and
// fill behind.
void TpMd5::Init() {
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  bits[0] = 0;
  bits[1] = 0;
  fill = 0;
  std::memset(buffer, 0, sizeof buffer);
  std::memset(digest, 0, sizeof digest);
}

void TpMd5::Update(const uint8_t* bytes, uint32_t count) {
  if (bytes == nullptr || count == 0) return;
  const uint32_t low = bits[0] + (count << 3);
  // An unsigned sum smaller than its operand has wrapped, so a carry goes to the high word.
  if (low < bits[0]) ++bits[1];
  bits[0] = low;
  // These are the three bits that count << 3 drops: 0x20000000 bytes add 0 to the low word and 1
  // to the high word.
  bits[1] += count >> 29;
  if (fill != 0) {
    const uint32_t take = count < 64u - fill ? count : 64u - fill;
    std::memcpy(buffer + fill, bytes, take);
    fill = static_cast<uint8_t>(fill + take);
    bytes += take;
    count -= take;
    // Still short of a block, which means take was the whole input and nothing is left over.
    if (fill < 64) return;
    Transform(state, buffer);
    fill = 0;
  }
  while (count >= 64) {
    Transform(state, bytes);
    bytes += 64;
    count -= 64;
  }
  // Fewer than 64 bytes remain and the buffer is empty here, so the tail goes to its start.
  std::memcpy(buffer, bytes, count);
  fill = static_cast<uint8_t>(count);
}

void TpMd5::Final(const uint8_t* bytes, uint32_t count) {
  Update(bytes, count);
  // The length is saved before padding, because the Update calls below count the padding into bits
  // as well.
  uint8_t length[8];
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<uint8_t>(bits[0] >> (8 * i));
    length[4 + i] = static_cast<uint8_t>(bits[1] >> (8 * i));
  }
  static const uint8_t kPad[64] = {0x80};
  // Padding ends at byte 56 of a block, leaving 8 for the length. A fill of 3 takes 53 bytes; a
  // fill of 60 takes 60 and runs into a second block. The most is 64, at fill 56, which is the
  // size of kPad.
  const uint32_t padLength = fill < 56 ? 56u - fill : 120u - fill;
  Update(kPad, padLength);
  Update(length, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(state[i] >> (8 * j));
  }
}
