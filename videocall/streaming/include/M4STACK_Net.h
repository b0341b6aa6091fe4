// The network function table through which the streaming client reaches sockets, the socket
// address record it exchanges with that table and the socket handler records the reactor serves.
// Whoever creates the player's network reader supplies the table; the stack only calls it.
#ifndef M4STACK_NET_H
#define M4STACK_NET_H

#include "M4OSA_Types.h"

// Network results (component 0x71).
#define M4ERR_NET_SOCKET ((M4OSA_ERR)0x80710003)
#define M4ERR_NET_RESOLVE ((M4OSA_ERR)0x80710008)
#define M4ERR_NET_CONNECT ((M4OSA_ERR)0x80710010)
// Nothing waiting on a non-blocking socket; also "drained" for a read callback.
#define M4WAR_NO_MORE_DATA ((M4OSA_ERR)0x40000001)
#define M4WAR_NET_TIME_OUT ((M4OSA_ERR)0x40000005)

// Socket kinds of socketOpen.
#define M4STACK_kSocketStream 0
#define M4STACK_kSocketDatagram 2

// Event and error flag bits of socketWait.
#define M4STACK_kWaitReadable 1u
#define M4STACK_kWaitWritable 2u
#define M4STACK_kWaitError 4u

// Socket options the stack sets (their meaning beyond the value is the table's business).
#define M4STACK_kOptionReceiveBuffer 0xC0710001u
#define M4STACK_kOptionSendBuffer 0xC0710002u
#define M4STACK_kOptionNonBlocking 0xC0710003u
#define M4STACK_kOptionTtl 0xC0710004u
#define M4STACK_kOptionNoDelay 0xC0710006u

// A socket address as exchanged with the table: an IPv4 address in the first four bytes
// (network order, the rest 0), the port in host order at byte 16, a word copied through.
struct M4STACK_NetAddress {
    M4OSA_UInt8 address[16];
    M4OSA_UInt16 port;
    M4OSA_UInt16 extra;
};
static_assert(sizeof(M4STACK_NetAddress) == 20, "the socket address record is 20 bytes");

typedef M4OSA_UInt32 M4STACK_SocketHandle;

typedef M4OSA_ERR (*M4STACK_SocketOpenFct)(M4STACK_SocketHandle* handle, M4STACK_NetAddress* first,
    M4OSA_UInt32 kind, M4STACK_NetAddress* second);
typedef M4OSA_ERR (*M4STACK_SocketCloseFct)(M4STACK_SocketHandle handle);
typedef M4OSA_ERR (*M4STACK_SocketConnectFct)(M4STACK_SocketHandle handle);
typedef M4OSA_ERR (*M4STACK_SocketUnusedFct)(M4STACK_SocketHandle handle);
typedef M4OSA_ERR (*M4STACK_SocketSendFct)(
    M4STACK_SocketHandle handle, const M4OSA_UInt8* data, M4OSA_UInt32 length);
typedef M4OSA_ERR (*M4STACK_SocketReceiveFct)(
    M4STACK_SocketHandle handle, M4OSA_UInt8* buffer, M4OSA_UInt32* length);
typedef M4OSA_ERR (*M4STACK_SocketSetOptionFct)(
    M4STACK_SocketHandle handle, M4OSA_UInt32 option, M4OSA_UInt32 value);
typedef M4OSA_ERR (*M4STACK_SocketWaitFct)(M4OSA_UInt32 count, M4STACK_SocketHandle* handles,
    M4OSA_Int32 timeoutMs, M4OSA_UInt32* events, M4OSA_UInt32* errors);
typedef M4OSA_ERR (*M4STACK_HostResolveFct)(const M4OSA_Char* host, M4STACK_NetAddress* address);

// The ten slots, in this order.
struct M4STACK_NetFunctions {
    M4STACK_SocketOpenFct socketOpen;
    M4STACK_SocketCloseFct socketClose;
    M4STACK_SocketConnectFct socketConnect;
    M4STACK_SocketUnusedFct unused3;
    M4STACK_SocketSendFct socketSend;
    M4STACK_SocketReceiveFct socketReceive;
    M4STACK_SocketSetOptionFct socketSetOption;
    M4STACK_SocketUnusedFct unused7;
    M4STACK_SocketWaitFct socketWait;
    M4STACK_HostResolveFct hostResolve;
};

// Read callback of a socket: 0 when it consumed a packet and may be called again,
// M4WAR_NO_MORE_DATA when the socket had nothing, anything else to report.
typedef M4OSA_ERR (*M4STACK_ReadCallback)(M4OSA_Context context);

// Owned by the object that reads the socket; the reactor keeps a pointer and never frees it.
struct M4STACK_SocketHandler {
    M4STACK_SocketHandle socket;
    M4OSA_Context context;
    M4STACK_ReadCallback read;
};

#endif
