// MD5 through OpenSSL's digest context, kept inside the record so that the engine can copy a
// running digest by value.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "TpMd5.h"

#include <openssl/md5.h>

#include <cstring>

namespace {
MD5_CTX* ContextOf(TpMd5* md5) { return reinterpret_cast<MD5_CTX*>(md5->context); }
} // namespace

static_assert(sizeof(MD5_CTX) <= sizeof(TpMd5::context), "the digest context must fit the record");
static_assert(alignof(MD5_CTX) <= 8, "the digest context must fit the record's alignment");

void TpMd5::Init()
{
    std::memset(context, 0, sizeof context);
    std::memset(digest, 0, sizeof digest);
    MD5_Init(ContextOf(this));
}

void TpMd5::Update(const uint8_t* bytes, uint32_t count)
{
    if (bytes == nullptr || count == 0)
        return;
    MD5_Update(ContextOf(this), bytes, count);
}

void TpMd5::Final(const uint8_t* bytes, uint32_t count)
{
    Update(bytes, count);
    MD5_Final(digest, ContextOf(this));
}
