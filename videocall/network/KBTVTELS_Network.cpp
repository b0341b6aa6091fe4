// The network interface: each call goes to the network the context selected (the data device,
// or the in-memory loopback link with the test terminal), and does nothing, successfully, when
// none is selected.
#include <cstring>

#include "KBTVTELS_Network.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Trace.h"

namespace {

KBTVTELS_NetworkContext* ctx(M4OSA_Context c) { return static_cast<KBTVTELS_NetworkContext*>(c); }

} // namespace

M4OSA_ERR KBTVTELS_App_networkInit(KBTVTELS_NetworkContext** context, M4OSA_UInt32 loopback)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_NetworkContext*>(
        M4OSA_malloc(sizeof(KBTVTELS_NetworkContext), 0x1015, "NetWork context"));
    if (!c)
        return M4ERR_ALLOC;
    std::memset(c, 0, sizeof *c);
    c->loopback = loopback;
    M4OSA_ERR e
        = loopback == 1 ? KBTVTELS_App_localLoopbackInit(&c->link) : KBTVTELS_App_3GNetInit(c);
    if (e != M4NO_ERROR) {
        M4OSA_free(c);
        return e;
    }
    c->networkSelected = loopback == 1 ? KBTVTELS_NETWORK_LOCAL_LOOPBACK : KBTVTELS_NETWORK_DEVICE;
    c->connected = 0;
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_networkConnect(
    KBTVTELS_NetworkContext* c, M4OSA_UInt32 network, const M4OSA_UInt8* connectParams)
{
    M4OSA_TRACE_traceFunction(__LINE__, __FILE__, 0x1015, 1,
        "Enter: KBTVTELS_App_networkConnect(): pNWContext = %x, networkSelected = %x, "
        "connectParams = %x",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)), network,
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(connectParams)));
    if (!c)
        return M4ERR_PARAMETER;
    c->networkSelected = network;
    switch (network) {
    case KBTVTELS_NETWORK_DEVICE:
        return KBTVTELS_App_3GNetConnect(c, connectParams ? connectParams[0] : 0);
    case KBTVTELS_NETWORK_LOCAL_LOOPBACK:
        return KBTVTELS_App_localLoopbackConnect(&c->link);
    default:
        return M4NO_ERROR;
    }
}

M4OSA_UInt32 KBTVTELS_App_networkWaitforconnect(KBTVTELS_NetworkContext* c, M4OSA_UInt32)
{
    if (!c)
        return 0;
    M4OSA_UInt32 r = c->networkSelected == KBTVTELS_NETWORK_DEVICE
        ? KBTVTELS_App_3GNetWaitForConnect(c)
        : c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK
        ? KBTVTELS_App_localLoopbackWaitForConnect(&c->link)
        : 0;
    c->connected = r;
    return r;
}

// reach-kept: the network interface's connection query; the engine follows the connection through its own states
M4OSA_UInt32 KBTVTELS_App_isNetworkConnected(KBTVTELS_NetworkContext* c)
{
    return c && c->connected == 1 ? 1 : 0;
}

// reach-kept: the network interface's disconnect; a call's end closes the data channel at clean-up instead
M4OSA_ERR KBTVTELS_App_networkDisconnect(KBTVTELS_NetworkContext* c)
{
    if (c && c->networkSelected == KBTVTELS_NETWORK_DEVICE)
        return KBTVTELS_App_3GNetDisconnect(c);
    if (c && c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK)
        return KBTVTELS_App_localLoopbackDisconnect(&c->link);
    return M4NO_ERROR;
}

// reach-kept: the wait that goes with the network interface's disconnect
M4OSA_UInt32 KBTVTELS_App_networkWaitforDisconnect(KBTVTELS_NetworkContext* c)
{
    if (!c)
        return 0;
    M4OSA_UInt32 r = c->networkSelected == KBTVTELS_NETWORK_DEVICE
        ? KBTVTELS_App_3GNetWaitForDisconnect(c)
        : c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK
        ? KBTVTELS_App_localLoopbackWaitForDisconnect(&c->link)
        : 0;
    if (r != 0)
        c->connected = 0;
    else
        c->connected = 1;
    return r;
}

M4OSA_ERR KBTVTELS_App_networkClose(KBTVTELS_NetworkContext* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    M4OSA_ERR e = M4NO_ERROR;
    bool selected = c->networkSelected == KBTVTELS_NETWORK_DEVICE
        || c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK;
    if (c->networkSelected == KBTVTELS_NETWORK_DEVICE)
        e = KBTVTELS_App_3GNetClose(c);
    else if (c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK)
        e = KBTVTELS_App_localLoopbackClose(&c->link);
    if (selected)
        M4OSA_free(c);
    return e;
}

M4OSA_ERR KBTVTELS_App_nwSetAppContext(KBTVTELS_NetworkContext* c, M4OSA_Context app)
{
    if (c)
        c->appContext = app;
    return M4NO_ERROR;
}

// reach-kept: the modem's notices of the interface; nothing on this platform raises them
M4OSA_ERR KBTVTELS_App_nwCbRemoteDisconnected(KBTVTELS_NetworkContext*) { return M4NO_ERROR; }

// reach-kept: the modem's notices of the interface; nothing on this platform raises them
M4OSA_ERR KBTVTELS_App_nwSetBearerActive(KBTVTELS_NetworkContext*) { return M4NO_ERROR; }

M4OSA_ERR KBTVTELS_sendDataOverNetwork(
    M4OSA_Context context, M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    KBTVTELS_NetworkContext* c = ctx(context);
    if (c && c->networkSelected == KBTVTELS_NETWORK_DEVICE)
        (void)KBTVTELS_App_3GNetSendData(c, data, length);
    else if (c && c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK)
        (void)KBTVTELS_App_localLoopbackSendT1Data(&c->link, data, length);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_recvDataFromNetwork(
    M4OSA_Context context, M4OSA_UInt8* buffer, M4OSA_UInt32* size)
{
    if (!size)
        return M4ERR_PARAMETER;
    KBTVTELS_NetworkContext* c = ctx(context);
    M4OSA_Int32 n = 0;
    if (c && c->networkSelected == KBTVTELS_NETWORK_DEVICE)
        n = KBTVTELS_App_3GNetRecvData(c, buffer, *size);
    else if (c && c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK)
        n = static_cast<M4OSA_Int32>(KBTVTELS_App_localLoopbackRecvT1Data(&c->link, buffer, *size));
    *size = static_cast<M4OSA_UInt32>(n);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_isNetworkLinkGood(M4OSA_UInt32* good, M4OSA_Context)
{
    if (!good)
        return M4ERR_PARAMETER;
    *good = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_flushNetworkBuffers(M4OSA_Context, M4OSA_UInt32) { return M4NO_ERROR; }

M4OSA_ERR KBTVTELS_T2_sendDataOverNetwork(
    M4OSA_Context context, M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    KBTVTELS_NetworkContext* c = ctx(context);
    M4OSA_UInt32 taken = 0;
    if (c && c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK)
        taken = KBTVTELS_App_localLoopbackSendT2Data(&c->link, data, length);
    return taken < length ? KBTVTELS_WAR_NW_PARTIAL_SEND : M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_T2_recvDataFromNetwork(
    M4OSA_Context context, M4OSA_UInt8* buffer, M4OSA_UInt32* size)
{
    if (!size)
        return M4ERR_PARAMETER;
    KBTVTELS_NetworkContext* c = ctx(context);
    *size = c && c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK
        ? KBTVTELS_App_localLoopbackRecvT2Data(&c->link, buffer, *size)
        : 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_setNwLoopbackMode(KBTVTELS_NetworkContext* c, M4OSA_UInt8 mode)
{
    if (c && c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK)
        return KBTVTELS_App_setLocalLoopbackMode(&c->link, mode);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_App_getNwLoopbackMode(KBTVTELS_NetworkContext* c, M4OSA_UInt8* mode)
{
    if (!mode)
        return M4ERR_PARAMETER;
    *mode = 0;
    if (c && c->networkSelected == KBTVTELS_NETWORK_LOCAL_LOOPBACK)
        return KBTVTELS_App_getLocalLoopbackMode(&c->link, mode);
    return M4NO_ERROR;
}
