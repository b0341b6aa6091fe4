// The in-memory link of the loopback test mode: two byte rings of 4096 bytes, one per
// direction, between the engine (T1) and the test terminal (T2). Mode 0 joins the two; in any
// other mode T1 receives its own bytes back and T2's sends are refused.
#ifndef KBTVTELS_LOCAL_LOOPBACK_H
#define KBTVTELS_LOCAL_LOOPBACK_H

#include "M4OSA_Types.h"

#define KBTVTELS_LOOPBACK_RING_SIZE 4096

struct KBTVTELS_LocalLoopbackLink {
    M4OSA_UInt8 ringA[KBTVTELS_LOOPBACK_RING_SIZE]; // sent by T1
    M4OSA_UInt32 ringAWrite, ringARead;
    M4OSA_UInt8 ringAFull;
    M4OSA_UInt8 ringB[KBTVTELS_LOOPBACK_RING_SIZE]; // sent by T2
    M4OSA_UInt32 ringBWrite, ringBRead;
    M4OSA_UInt8 ringBFull;
    M4OSA_UInt8 mode; // 0: T1 and T2 joined
    M4OSA_UInt8 connected;
};

// Ring operations (results 0 or -1): put stores all bytes or none; getRest takes up to
// *length bytes and gives the count taken back in *length; get takes exactly length bytes or
// none; check tells whether length bytes wait.
[[nodiscard]] M4OSA_Int32 KBTVTELS_app_putDataToBuff(M4OSA_UInt32* write, M4OSA_UInt32* read,
    M4OSA_UInt8* ring, const M4OSA_UInt8* data, M4OSA_UInt32 length, M4OSA_UInt32 size,
    M4OSA_UInt8* full);
[[nodiscard]] M4OSA_Int32 KBTVTELS_app_getRestDataFromBuff(M4OSA_UInt32* write, M4OSA_UInt32* read,
    const M4OSA_UInt8* ring, M4OSA_UInt8* data, M4OSA_UInt32* length, M4OSA_UInt32 size,
    M4OSA_UInt8* full);
[[nodiscard]] M4OSA_Int32 KBTVTELS_app_getDataFromBuff(M4OSA_UInt32* write, M4OSA_UInt32* read,
    const M4OSA_UInt8* ring, M4OSA_UInt8* data, M4OSA_UInt32 length, M4OSA_UInt32 size,
    M4OSA_UInt8* full);
[[nodiscard]] M4OSA_Int32 KBTVTELS_app_checkDataInBuff(M4OSA_UInt32* write, M4OSA_UInt32* read,
    M4OSA_UInt32 length, M4OSA_UInt32 size, M4OSA_UInt8* full);

[[nodiscard]] M4OSA_ERR KBTVTELS_App_localLoopbackInit(KBTVTELS_LocalLoopbackLink* link);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_localLoopbackConnect(KBTVTELS_LocalLoopbackLink* link);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_localLoopbackDisconnect(KBTVTELS_LocalLoopbackLink* link);
M4OSA_UInt32 KBTVTELS_App_localLoopbackWaitForConnect(KBTVTELS_LocalLoopbackLink* link);
M4OSA_UInt32 KBTVTELS_App_localLoopbackWaitForDisconnect(KBTVTELS_LocalLoopbackLink* link);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_localLoopbackClose(KBTVTELS_LocalLoopbackLink* link);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_setLocalLoopbackMode(
    KBTVTELS_LocalLoopbackLink* link, M4OSA_UInt8 mode);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_getLocalLoopbackMode(
    KBTVTELS_LocalLoopbackLink* link, M4OSA_UInt8* mode);
// Sends give the length when the bytes were taken, 0 when refused; receives the count taken.
[[nodiscard]] M4OSA_UInt32 KBTVTELS_App_localLoopbackSendT1Data(
    KBTVTELS_LocalLoopbackLink* link, const M4OSA_UInt8* data, M4OSA_UInt32 length);
[[nodiscard]] M4OSA_UInt32 KBTVTELS_App_localLoopbackRecvT1Data(
    KBTVTELS_LocalLoopbackLink* link, M4OSA_UInt8* buffer, M4OSA_UInt32 size);
[[nodiscard]] M4OSA_UInt32 KBTVTELS_App_localLoopbackSendT2Data(
    KBTVTELS_LocalLoopbackLink* link, const M4OSA_UInt8* data, M4OSA_UInt32 length);
[[nodiscard]] M4OSA_UInt32 KBTVTELS_App_localLoopbackRecvT2Data(
    KBTVTELS_LocalLoopbackLink* link, M4OSA_UInt8* buffer, M4OSA_UInt32 size);

#endif
