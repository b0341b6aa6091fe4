// MD5 message digest as RFC 1321 defines it; the session's password check runs on it. The
// padding and length live in the record; the block function is OpenSSL's.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "rvq_util.h"

#include <openssl/md5.h>

#include <cstring>

namespace {

// One 64-byte block through OpenSSL's compression function, on the record's own state (the
// record keeps its 88-byte layout, which OpenSSL's context does not fit).
void transform(uint32_t state[4], const uint8_t block[64])
{
    MD5_CTX ctx{};
    ctx.A = state[0];
    ctx.B = state[1];
    ctx.C = state[2];
    ctx.D = state[3];
    MD5_Transform(&ctx, block);
    state[0] = ctx.A;
    state[1] = ctx.B;
    state[2] = ctx.C;
    state[3] = ctx.D;
}

} // namespace

extern "C" {

void RVQ_MD5_Start(RvqMd5Context* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bits[0] = 0;
    context->bits[1] = 0;
}

void RVQ_MD5_Update(RvqMd5Context* context, const uint8_t* data, uint32_t length)
{
    uint32_t held = (context->bits[0] >> 3) & 63;
    uint32_t low = context->bits[0] + (length << 3);
    if (low < context->bits[0]) {
        context->bits[1]++;
    }
    context->bits[0] = low;
    context->bits[1] += length >> 29;
    while (length > 0) {
        uint32_t n = 64 - held;
        if (n > length) {
            n = length;
        }
        memcpy(context->block + held, data, n);
        held += n;
        data += n;
        length -= n;
        if (held == 64) {
            transform(context->state, context->block);
            held = 0;
        }
    }
}

void RVQ_MD5_Finish(uint8_t digest[16], RvqMd5Context* context)
{
    uint8_t length[8];
    for (int i = 0; i < 4; i++) {
        length[i] = static_cast<uint8_t>(context->bits[0] >> (8 * i));
        length[4 + i] = static_cast<uint8_t>(context->bits[1] >> (8 * i));
    }
    uint32_t held = (context->bits[0] >> 3) & 63;
    static const uint8_t padding[64] = {0x80};
    RVQ_MD5_Update(context, padding, held < 56 ? 56 - held : 120 - held);
    RVQ_MD5_Update(context, length, 8);
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            digest[i * 4 + j] = static_cast<uint8_t>(context->state[i] >> (8 * j));
        }
    }
    memset(context, 0, sizeof(*context));
}

} // extern "C"
