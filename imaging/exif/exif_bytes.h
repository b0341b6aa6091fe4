// Numbers of a TIFF block in the block's own byte order (II little-endian, MM big-endian),
// through the base layer's loads and stores.
#pragma once
#include "quavix_types.h"
#include "zjx/base/byte_order.h"

inline MDWord ExifGet16(const MByte* p, bool little)
{
    return little ? zjx::load_le16(p) : zjx::load_be16(p);
}
inline MDWord ExifGet32(const MByte* p, bool little)
{
    return little ? zjx::load_le32(p) : zjx::load_be32(p);
}
inline void ExifPut16(MByte* p, MDWord v, bool little)
{
    little ? zjx::store_le16(p, static_cast<uint16_t>(v))
           : zjx::store_be16(p, static_cast<uint16_t>(v));
}
inline void ExifPut32(MByte* p, MDWord v, bool little)
{
    little ? zjx::store_le32(p, v) : zjx::store_be32(p, v);
}
