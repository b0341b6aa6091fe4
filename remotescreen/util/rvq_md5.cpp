// MD5 message digest as RFC 1321 defines it; the session's password check runs on it. The
// digest is the support layer's (OpenSSL's EVP interface); the 88-byte record keeps the message
// length in bits and, in place of the block function's state, the digest under way.
#include "rvq_util.h"

#include "zjx/base/digest.h"

#include <cstring>
#include <new>

namespace {

// The digest under way sits at the start of the record's block buffer.
zjx::Digest* digest_of(const RvqMd5Context* context)
{
    zjx::Digest* digest = nullptr;
    std::memcpy(&digest, context->block, sizeof(digest));
    return digest;
}

static_assert(sizeof(zjx::Digest*) <= sizeof(RvqMd5Context::block));

} // namespace

extern "C" {

void RVQ_MD5_Start(RvqMd5Context* context)
{
    std::memset(context, 0, sizeof(*context));
    // Without memory the digest stays absent and Finish gives a digest of zeros, which matches
    // no password.
    zjx::Digest* digest = new (std::nothrow) zjx::Digest(zjx::DigestKind::Md5);
    std::memcpy(context->block, &digest, sizeof(digest));
}

void RVQ_MD5_Update(RvqMd5Context* context, const uint8_t* data, uint32_t length)
{
    uint32_t low = context->bits[0] + (length << 3);
    if (low < context->bits[0]) {
        context->bits[1]++;
    }
    context->bits[0] = low;
    context->bits[1] += length >> 29;
    zjx::Digest* digest = digest_of(context);
    if (digest != nullptr && !digest->update(data, length)) {
        delete digest;
        std::memset(context->block, 0, sizeof(digest));
    }
}

void RVQ_MD5_Finish(uint8_t digest[16], RvqMd5Context* context)
{
    zjx::Digest* running = digest_of(context);
    if (running == nullptr || !running->finish(std::span<uint8_t>(digest, 16))) {
        std::memset(digest, 0, 16);
    }
    delete running;
    std::memset(context, 0, sizeof(*context));
}

} // extern "C"
