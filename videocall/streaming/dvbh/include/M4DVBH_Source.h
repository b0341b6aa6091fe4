// The DVB-H session source: stands in for the RTSP client when a session is received over
// DVB-H. There is no server dialogue: the session description arrives as SDP text, each
// stream's transport comes from its media and connection lines, and the RTP-Info of each
// stream, derived by the streaming stack from the first packets at play, is kept here.
#ifndef M4DVBH_SOURCE_H
#define M4DVBH_SOURCE_H

#include "M4OSA_Types.h"

#define M4DVBH_kComponent 0x18

// The text given to open is not a session description (it does not begin "v=0").
#define M4ERR_DVBH_NOT_SDP ((M4OSA_ERR)0x80180001)
// A context that is not a DVB-H source.
#define M4ERR_DVBH_BAD_CONTEXT ((M4OSA_ERR)0x80000004)
// The media or the connection line of a stream is missing at setup.
#define M4WAR_DVBH_NO_LINE ((M4OSA_ERR)0x40310004)
#define M4ERR_DVBH_BAD_OPTION_ID ((M4OSA_ERR)0x80000007)

// Read options.
#define M4DVBH_kOptionRtpInfo 0x40180001u     // M4DVBH_RtpInfoQuery: the stored RTP-Info
#define M4DVBH_kOptionDescription 0x40180002u // const M4OSA_Char*: the description text
// Write options.
#define M4DVBH_kOptionSetRtpInfo 0x80180003u // M4DVBH_RtpInfoQuery: copied into the entry
#define M4DVBH_kOptionRegister 0x80180004u   // M4SDP_Handler*: a stream's media description

struct M4SDP_Handler;
struct M4NET_RTPinfo;
struct M4RTSP_Transport;

// One stream's RTP-Info, by its media description.
struct M4DVBH_RtpInfoQuery {
    M4SDP_Handler* media;
    M4NET_RTPinfo* info; // out for a read (the source's record), in for a write
};

[[nodiscard]] M4OSA_ERR M4DVBH_open(M4OSA_Context* context, const M4OSA_Char* sdp);
[[nodiscard]] M4OSA_ERR M4DVBH_close(M4OSA_Context context);
// Fills the transport of one stream as an RTSP SETUP answer would: both client and both server
// addresses from the connection line, the RTP port from the media line and RTCP on the next.
[[nodiscard]] M4OSA_ERR M4DVBH_setup(
    M4OSA_Context context, M4SDP_Handler* media, M4RTSP_Transport* transport);
[[nodiscard]] M4OSA_ERR M4DVBH_getOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4DVBH_setOption(M4OSA_Context context, M4OSA_UInt32 id, M4OSA_Void* value);

#endif
