// MD5 through the support layer's digest: a failure of the library sticks in it and leaves
// the finished digest zero.
#include "TpMd5.h"

#include <cstring>

void TpMd5::Init()
{
    std::memset(digest, 0, sizeof digest);
    // Finishing discards whatever was added before and starts again.
    uint8_t discard[16];
    (void)md5_.finish(discard); // nothing to keep from an earlier digest
}

void TpMd5::Update(const uint8_t* bytes, uint32_t count)
{
    if (bytes == nullptr || count == 0)
        return;
    // A failure sticks: Final then reports a zero digest.
    (void)md5_.update(bytes, count);
}

void TpMd5::Final(const uint8_t* bytes, uint32_t count)
{
    Update(bytes, count);
    if (!md5_.finish(digest))
        std::memset(digest, 0, sizeof digest);
}
