// The in-memory link of the loopback test mode and its byte rings.
#include "KBTVTELS_LocalLoopback.h"

#include <cstring>

namespace {

// Bytes waiting in a ring.
M4OSA_UInt32 waiting(M4OSA_UInt32 write, M4OSA_UInt32 read, M4OSA_UInt32 size, M4OSA_UInt8 full)
{
    if (full)
        return size;
    return write >= read ? write - read : size - read + write;
}

} // namespace

M4OSA_Int32 KBTVTELS_app_putDataToBuff(M4OSA_UInt32* write, M4OSA_UInt32* read, M4OSA_UInt8* ring,
    const M4OSA_UInt8* data, M4OSA_UInt32 length, M4OSA_UInt32 size, M4OSA_UInt8* full)
{
    if (!write || !read || !ring || !full || (length && !data) || *write > size || *read >= size)
        return -1;
    // A put stops short of the read index: the ring fills only when a put ends at its end
    // while the read index is at its start. A full ring takes nothing.
    const M4OSA_UInt32 w = *write, r = *read;
    if (*full)
        return -1;
    if (size - w >= length) {
        if (r > w && w + length >= r)
            return -1;
        std::memcpy(ring + w, data, length);
        *write = w + length == size ? 0 : w + length;
    } else {
        const M4OSA_UInt32 wrapped = length - (size - w);
        if (wrapped >= r || r > w)
            return -1;
        std::memcpy(ring + w, data, size - w);
        std::memcpy(ring, data + (size - w), wrapped);
        *write = wrapped;
    }
    if (length > 0 && *write == *read)
        *full = 1;
    return 0;
}

M4OSA_Int32 KBTVTELS_app_getRestDataFromBuff(M4OSA_UInt32* write, M4OSA_UInt32* read,
    const M4OSA_UInt8* ring, M4OSA_UInt8* data, M4OSA_UInt32* length, M4OSA_UInt32 size,
    M4OSA_UInt8* full)
{
    if (!write || !read || !ring || !full || !length || (*length && !data))
        return -1;
    const M4OSA_UInt32 have = waiting(*write, *read, size, *full);
    const M4OSA_UInt32 take = *length < have ? *length : have;
    const M4OSA_UInt32 first = take < size - *read ? take : size - *read;
    std::memcpy(data, ring + *read, first);
    std::memcpy(data + first, ring, take - first);
    *read = (*read + take) % size;
    if (take > 0)
        *full = 0;
    *length = take;
    return 0;
}

// reach-kept: the ring's whole-count read beside the partial one the link uses
M4OSA_Int32 KBTVTELS_app_getDataFromBuff(M4OSA_UInt32* write, M4OSA_UInt32* read,
    const M4OSA_UInt8* ring, M4OSA_UInt8* data, M4OSA_UInt32 length, M4OSA_UInt32 size,
    M4OSA_UInt8* full)
{
    if (KBTVTELS_app_checkDataInBuff(write, read, length, size, full) != 0)
        return -1;
    M4OSA_UInt32 n = length;
    return KBTVTELS_app_getRestDataFromBuff(write, read, ring, data, &n, size, full);
}

// reach-kept: the ring's fill check beside the partial read the link uses
M4OSA_Int32 KBTVTELS_app_checkDataInBuff(M4OSA_UInt32* write, M4OSA_UInt32* read,
    M4OSA_UInt32 length, M4OSA_UInt32 size, M4OSA_UInt8* full)
{
    if (!write || !read || !full)
        return -1;
    return waiting(*write, *read, size, *full) >= length ? 0 : -1;
}

M4OSA_ERR KBTVTELS_App_localLoopbackInit(KBTVTELS_LocalLoopbackLink* l)
{
    if (!l)
        return M4ERR_PARAMETER;
    l->ringAWrite = l->ringARead = l->ringBWrite = l->ringBRead = 0;
    l->ringAFull = l->ringBFull = 0;
    l->mode = 0;
    l->connected = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_localLoopbackConnect(KBTVTELS_LocalLoopbackLink* l)
{
    if (!l)
        return M4ERR_PARAMETER;
    l->connected = 1;
    return M4NO_ERROR;
}

// reach-kept: the link's part of the network interface's disconnect, kept with it
M4OSA_ERR KBTVTELS_App_localLoopbackDisconnect(KBTVTELS_LocalLoopbackLink* l)
{
    if (!l)
        return M4ERR_PARAMETER;
    l->connected = 0;
    return M4NO_ERROR;
}

M4OSA_UInt32 KBTVTELS_App_localLoopbackWaitForConnect(KBTVTELS_LocalLoopbackLink* l)
{
    return l && l->connected == 1 ? 1 : 0;
}

// reach-kept: the link's part of the network interface's disconnect, kept with it
M4OSA_UInt32 KBTVTELS_App_localLoopbackWaitForDisconnect(KBTVTELS_LocalLoopbackLink* l)
{
    return l && l->connected == 0 ? 1 : 0;
}

M4OSA_ERR KBTVTELS_App_localLoopbackClose(KBTVTELS_LocalLoopbackLink*) { return M4NO_ERROR; }

M4OSA_ERR KBTVTELS_App_setLocalLoopbackMode(KBTVTELS_LocalLoopbackLink* l, M4OSA_UInt8 mode)
{
    if (!l)
        return M4ERR_PARAMETER;
    l->mode = mode;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_getLocalLoopbackMode(KBTVTELS_LocalLoopbackLink* l, M4OSA_UInt8* mode)
{
    if (!l || !mode)
        return M4ERR_PARAMETER;
    *mode = l->mode;
    return M4NO_ERROR;
}

M4OSA_UInt32 KBTVTELS_App_localLoopbackSendT1Data(
    KBTVTELS_LocalLoopbackLink* l, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    if (!l)
        return 0;
    return KBTVTELS_app_putDataToBuff(&l->ringAWrite, &l->ringARead, l->ringA, data, length,
               KBTVTELS_LOOPBACK_RING_SIZE, &l->ringAFull)
            == 0
        ? length
        : 0;
}

M4OSA_UInt32 KBTVTELS_App_localLoopbackRecvT1Data(
    KBTVTELS_LocalLoopbackLink* l, M4OSA_UInt8* buffer, M4OSA_UInt32 size)
{
    if (!l)
        return 0;
    M4OSA_UInt32 n = size;
    const M4OSA_Int32 r = l->mode == 0
        ? KBTVTELS_app_getRestDataFromBuff(&l->ringBWrite, &l->ringBRead, l->ringB, buffer, &n,
            KBTVTELS_LOOPBACK_RING_SIZE, &l->ringBFull)
        : KBTVTELS_app_getRestDataFromBuff(&l->ringAWrite, &l->ringARead, l->ringA, buffer, &n,
            KBTVTELS_LOOPBACK_RING_SIZE, &l->ringAFull);
    return r == 0 ? n : 0;
}

M4OSA_UInt32 KBTVTELS_App_localLoopbackSendT2Data(
    KBTVTELS_LocalLoopbackLink* l, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    if (!l || l->mode != 0)
        return 0;
    return KBTVTELS_app_putDataToBuff(&l->ringBWrite, &l->ringBRead, l->ringB, data, length,
               KBTVTELS_LOOPBACK_RING_SIZE, &l->ringBFull)
            == 0
        ? length
        : 0;
}

M4OSA_UInt32 KBTVTELS_App_localLoopbackRecvT2Data(
    KBTVTELS_LocalLoopbackLink* l, M4OSA_UInt8* buffer, M4OSA_UInt32 size)
{
    if (!l)
        return 0;
    M4OSA_UInt32 n = size;
    return KBTVTELS_app_getRestDataFromBuff(&l->ringAWrite, &l->ringARead, l->ringA, buffer, &n,
               KBTVTELS_LOOPBACK_RING_SIZE, &l->ringAFull)
            == 0
        ? n
        : 0;
}
