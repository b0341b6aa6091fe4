// The call's byte stream on the modem's circuit-switched data channel (a pseudo-terminal
// device, every byte bit-reversed on the line), and the network interface the multiplexer
// calls by name.
#ifndef KBTVTELS_NETWORK_H
#define KBTVTELS_NETWORK_H

#include "KBTVTELS_LocalLoopback.h"
#include "M4OSA_Types.h"

// Results of this module (component 0x1015).
#define KBTVTELS_WAR_NW_PARTIAL_SEND ((M4OSA_ERR)0x50150002)

// Networks.
#define KBTVTELS_NETWORK_DEVICE 1
#define KBTVTELS_NETWORK_LOCAL_LOOPBACK 6

// The device path; the modem's channel set-up may name another one.
#define KBTVTELS_3GNET_DEFAULT_DEVICE "/dev/pts12"
#define KBTVTELS_3GNET_OPEN_FLAGS 2050 // read-write, non-blocking
#define KBTVTELS_3GNET_MAX_ATTEMPTS 100

struct KBTVTELS_NetworkContext {
    M4OSA_UInt8 deviceState; // 0 disconnected, 1 connected
    M4OSA_UInt8 firstWrite;
    M4OSA_UInt8 clientId;
    M4OSA_Int32 deviceFd;            // 0 = not open
    KBTVTELS_LocalLoopbackLink link; // network 6
    M4OSA_UInt32 connected;
    M4OSA_UInt32 networkSelected;
    M4OSA_Context appContext;
    M4OSA_UInt32 loopback;
};

// The descriptor of the open data device, shared by the device functions.
extern M4OSA_Int32 deviceId;

// Sets the device path (null restores the default); the path is copied, bounded.
[[nodiscard]] M4OSA_ERR KBTVTELS_App_3GNetSetDevicePath(const M4OSA_Char* path);
// The bit-reversed value of a byte (bit 0 and bit 7 swapped, 1 and 6, ...).
M4OSA_UInt8 KBTVTELS_App_3GNetReverseBits(M4OSA_UInt8 byte);

[[nodiscard]] M4OSA_ERR KBTVTELS_App_3GNetInit(KBTVTELS_NetworkContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_3GNetConnect(
    KBTVTELS_NetworkContext* context, M4OSA_UInt8 clientId);
M4OSA_UInt32 KBTVTELS_App_3GNetWaitForConnect(KBTVTELS_NetworkContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_3GNetDisconnect(KBTVTELS_NetworkContext* context);
M4OSA_UInt32 KBTVTELS_App_3GNetWaitForDisconnect(KBTVTELS_NetworkContext* context);
// Bit-reverses data in place and writes it all (EAGAIN retried up to 100 times); the count
// written.
[[nodiscard]] M4OSA_Int32 KBTVTELS_App_3GNetSendData(
    KBTVTELS_NetworkContext* context, M4OSA_UInt8* data, M4OSA_UInt32 length);
// One non-blocking read, bit-reversed; the count read (0 when nothing is pending).
[[nodiscard]] M4OSA_Int32 KBTVTELS_App_3GNetRecvData(
    KBTVTELS_NetworkContext* context, M4OSA_UInt8* buffer, M4OSA_UInt32 size);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_3GNetClose(KBTVTELS_NetworkContext* context);

[[nodiscard]] M4OSA_ERR KBTVTELS_App_networkInit(
    KBTVTELS_NetworkContext** context, M4OSA_UInt32 loopback);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_networkConnect(
    KBTVTELS_NetworkContext* context, M4OSA_UInt32 network, const M4OSA_UInt8* connectParams);
M4OSA_UInt32 KBTVTELS_App_networkWaitforconnect(KBTVTELS_NetworkContext* context, M4OSA_UInt32);
M4OSA_UInt32 KBTVTELS_App_isNetworkConnected(KBTVTELS_NetworkContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_networkDisconnect(KBTVTELS_NetworkContext* context);
M4OSA_UInt32 KBTVTELS_App_networkWaitforDisconnect(KBTVTELS_NetworkContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_networkClose(KBTVTELS_NetworkContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_nwSetAppContext(
    KBTVTELS_NetworkContext* context, M4OSA_Context app);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_nwCbRemoteDisconnected(KBTVTELS_NetworkContext* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_nwSetBearerActive(KBTVTELS_NetworkContext* context);

[[nodiscard]] M4OSA_ERR KBTVTELS_sendDataOverNetwork(
    M4OSA_Context context, M4OSA_UInt8* data, M4OSA_UInt32 length);
[[nodiscard]] M4OSA_ERR KBTVTELS_recvDataFromNetwork(
    M4OSA_Context context, M4OSA_UInt8* buffer, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR KBTVTELS_isNetworkLinkGood(M4OSA_UInt32* good, M4OSA_Context);
[[nodiscard]] M4OSA_ERR KBTVTELS_flushNetworkBuffers(M4OSA_Context context, M4OSA_UInt32);
// The loopback test terminal's side (only the loopback link carries it): a send that is not
// taken whole (always on another network) reports KBTVTELS_WAR_NW_PARTIAL_SEND; a receive on
// another network gives 0 bytes.
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_sendDataOverNetwork(
    M4OSA_Context context, M4OSA_UInt8* data, M4OSA_UInt32 length);
[[nodiscard]] M4OSA_ERR KBTVTELS_T2_recvDataFromNetwork(
    M4OSA_Context context, M4OSA_UInt8* buffer, M4OSA_UInt32* size);
// The loopback link's mode (network 6 only; the getter gives 0 otherwise).
[[nodiscard]] M4OSA_ERR KBTVTELS_App_setNwLoopbackMode(
    KBTVTELS_NetworkContext* context, M4OSA_UInt8 mode);
[[nodiscard]] M4OSA_ERR KBTVTELS_App_getNwLoopbackMode(
    KBTVTELS_NetworkContext* context, M4OSA_UInt8* mode);

#endif
