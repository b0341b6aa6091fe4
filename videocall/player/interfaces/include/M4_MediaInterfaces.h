// The tables through which the media components meet: readers (one per container or network
// source), video and audio decoder shells and writers, the stream handlers and access units
// that travel through them, the enumerations that pick a component and the option identifiers
// the player passes to them. Each component fills a table in its getInterfaces function
// (allocated with M4OSA_malloc; whoever registers it frees it with M4OSA_free); an operation a
// component does not provide is an empty slot. The structure-size fields carry the sizes of the
// phone's 32-bit layout, which callers compare against.
#ifndef M4_MEDIAINTERFACES_H
#define M4_MEDIAINTERFACES_H

#include "M4OSA_Types.h"

typedef M4OSA_Void* M4OSA_DataOption;
typedef M4OSA_UInt32 M4OSA_OptionID;
typedef float M4OSA_Float;
typedef double M4OSA_Double;
// Milliseconds, as the codec layer counts them.
typedef double (*M4_ClockFct)(M4OSA_Context appContext);

// The picture plane of the presenters and colour converters (defined with them).
struct M4VIFI_ImagePlane;
typedef M4VIFI_ImagePlane M4VIFI_PlaneDescriptor;

// ---- Result codes ------------------------------------------------------------------------
// Bit 31 set: failure; bit 30 alone: a warning the caller reads per operation; 0: success.

#define M4ERR_BAD_STREAM_ID ((M4OSA_ERR)0x80000006)
#define M4ERR_BAD_OPTION_ID ((M4OSA_ERR)0x80000007)
#define M4ERR_READ_ONLY ((M4OSA_ERR)0x80000009)
#define M4ERR_NOT_SETTABLE ((M4OSA_ERR)0x8000000A)
#define M4WAR_NO_DATA_YET ((M4OSA_ERR)0x40000001)
#define M4WAR_NO_MORE_STREAM ((M4OSA_ERR)0x40000002)
#define M4WAR_NO_MORE_AU ((M4OSA_ERR)0x40000004)
// A kind already has its maximum of stream handlers (the caller skips it and asks again).
#define M4WAR_TOO_MUCH_STREAMS ((M4OSA_ERR)0x40000008)
// A stream of a type the reader does not support (the caller skips it and asks again).
#define M4ERR_READER_UNKNOWN_STREAM_TYPE ((M4OSA_ERR)0x81000001)
// A network reader's operation is under way: call again.
#define M4WAR_READER_PENDING ((M4OSA_ERR)0x41000003)
// A video render that drew nothing new (counts as success).
#define M4WAR_VIDEORENDERER_NO_NEW_FRAME ((M4OSA_ERR)0x41200001)
// A video decoder that cannot apply the post filter asked for.
#define M4WAR_DECODER_NO_POSTFILTER ((M4OSA_ERR)0x41200002)
// Video decoder creation failures after which the player destroys the decoder.
#define M4ERR_DECODER_H263_PROFILE_NOT_SUPPORTED ((M4OSA_ERR)0x81220001)
#define M4ERR_DECODER_H263_NOT_BASELINE ((M4OSA_ERR)0x81220002)
#define M4ERR_DECODER_AVC_NO_CONFIGURATION ((M4OSA_ERR)0x81240001)
#define M4ERR_DECODER_WMV_INIT ((M4OSA_ERR)0x81270002)

// ---- Option identifiers ------------------------------------------------------------------
// The layout of M4OSA_ERR: bits 31-30 the access, bits 29-16 the component, bits 15-0 the
// option number.

enum : M4OSA_UInt32 {
    M4_kOptionReadOnly = 1,
    M4_kOptionWriteOnly = 2,
    M4_kOptionReadWrite = 3,
};
constexpr M4OSA_OptionID M4OSA_OPTION_ID_CREATE(
    M4OSA_UInt32 access, M4OSA_UInt32 component, M4OSA_UInt32 number)
{
    return (access & 3u) << 30 | (component & 0x3FFFu) << 16 | (number & 0xFFFFu);
}
constexpr M4OSA_UInt32 M4OSA_OPTION_ID_ACCESS(M4OSA_OptionID id) { return id >> 30; }
constexpr M4OSA_UInt32 M4OSA_OPTION_ID_COMPONENT(M4OSA_OptionID id) { return id >> 16 & 0x3FFFu; }
constexpr M4OSA_UInt32 M4OSA_OPTION_ID_NUMBER(M4OSA_OptionID id) { return id & 0xFFFFu; }
constexpr bool M4OSA_OPTION_ID_IS_READABLE(M4OSA_OptionID id) { return (id >> 30 & 1u) != 0; }
constexpr bool M4OSA_OPTION_ID_IS_WRITABLE(M4OSA_OptionID id) { return (id >> 31 & 1u) != 0; }

// Components of the option identifiers.
enum : M4OSA_UInt32 {
    M4READER_COMMON = 0x100,
    M4READER_3GP = 0x103,
    M4READER_NET = 0x104,
    M4READER_HTTP = 0x105,
    M4WRITER_COMMON = 0x110,
    M4DECODER_COMMON = 0x120,
    M4DECODER_AAC = 0x123,
    M4PLAYER_COMMON = 0x170,
};

// Options common to readers.
enum : M4OSA_UInt32 {
    M4READER_kOptionID_Duration = 0x41000000,      // 32-bit ms
    M4READER_kOptionID_Version = 0x41000001,       // M4_VersionInfo
    M4READER_kOptionID_Copyright = 0x41000002,     // M4READER_Buffer: buffer and size in, size out
    M4READER_kOptionID_FileReaderOps = 0x41000003, // set: the M4OSA_FileReaderOps to use
    M4READER_kOptionID_PlatformOps1 = 0x41000004,  // set: further platform tables, passed through
    M4READER_kOptionID_PlatformOps2 = 0x41000005,
    M4READER_kOptionID_CreationTime = 0x41000006, // 32-bit, seconds since 1970-01-01
    M4READER_kOptionID_Bitrate = 0x41000007,      // 32-bit bit/s
    M4READER_kOptionID_AudioSampleCount = 0x4100000A,
    M4READER_kOptionID_AacBlockCount = 0x4100000B, // forwarded to the AAC decoder's 0x81230002
    M4READER_kOptionID_AacFrameGap = 0x4100000C,   // forwarded to the AAC decoder's 0x81230001
    M4READER_kOptionID_Metadata = 0x41000012,      // the media data provider's field record
    M4READER_kOptionID_FtypBox = 0x41000013,
    M4READER_kOptionID_VideoSampleCount = 0x41000017,
    M4READER_kOptionID_BufferingTime = 0x4100003D,
    M4READER_kOptionID_BufferedTime = 0x4100003E,
    M4READER_kOptionID_MaxMetadataSize = 0x81000011,
    M4READER_kOptionID_Switch = 0x81000040,
    M4READER_kOptionID_EmergencyStop = 0x81000041, // pointer to the emergency-stop byte
};

// Options of the 3GP reader.
enum : M4OSA_UInt32 {
    M4READER_3GP_kOptionID_H263Properties = 0x41030001, // two bytes: profile, level
    M4READER_3GP_kOptionID_FastOpenMode = 0x81030003,
    M4READER_3GP_kOptionID_DiscardVideo = 0x81030004,
    M4READER_3GP_kOptionID_DiscardAudio = 0x81030005,
};
#define M4ERR_READER3GP_NO_VIDEO_STREAM ((M4OSA_ERR)0x81030001)
#define M4ERR_READER3GP_NOT_H263 ((M4OSA_ERR)0x81030002)
#define M4ERR_READER3GP_DECODER_CONFIG ((M4OSA_ERR)0x81030003)

// Options of video decoders.
enum : M4OSA_UInt32 {
    M4DECODER_kOptionID_Version = 0x41200001,          // M4_VersionInfo
    M4DECODER_kOptionID_VideoSize = 0x41200002,        // M4DECODER_VideoSize
    M4DECODER_kOptionID_OutputFilter = 0x41200003,     // M4DECODER_OutputFilter
    M4DECODER_kOptionID_DeblockingFilter = 0x41200004, // byte
    M4DECODER_kOptionID_NextRenderedTime = 0x41200005, // 32-bit ms (H.264 shell)
    M4DECODER_MPEG4_kOptionID_DecoderConfigInfo = 0x41220001,
};

// Options of the AAC decoder.
enum : M4OSA_UInt32 {
    M4AD_kOptionID_AacOutputMode = 0x41230010, // 32-bit: 1, 2 or 3, fixed by start
    M4AD_kOptionID_AacFrameGap = 0x81230001,   // a word
    M4AD_kOptionID_AacBlockCount = 0x81230002, // a byte
    M4AD_kOptionID_AacUserParams = 0x81230003, // three words
};

// Options of writers.
enum : M4OSA_UInt32 {
    M4WRITER_kFileSize = 0x41100003,
    M4WRITER_kFileSizeAudioEstimated = 0x41100004,
    M4WRITER_kEmbeddedString = 0x81100005,
    M4WRITER_kEmbeddedVersion = 0x81100006,
    M4WRITER_kMaxAUSize = 0xC1100001,      // M4WRITER_StreamIDValue
    M4WRITER_kMaxChunckSize = 0xC1100002,  // M4WRITER_StreamIDValue
    M4WRITER_kIntegrationTag = 0x81100007, // zero-terminated text
    M4WRITER_kMaxFileSize = 0x81100008,    // 32-bit bytes
    M4WRITER_kVideoEndTime = 0x81100009,   // 32-bit ms
    M4WRITER_kFtypBox = 0x8110000A,        // M4WRITER_FtypBox
    M4WRITER_kDSI = 0x8110000C,            // M4WRITER_DSIOption
};

// Answer to every version option and to getVersion.
struct M4_VersionInfo {
    M4OSA_UInt32 m_major;
    M4OSA_UInt32 m_minor;
    M4OSA_UInt32 m_revision;
    M4OSA_UInt32 m_structSize; // 16
};

// A caller's buffer and its size (the copyright option).
struct M4READER_Buffer {
    M4OSA_UInt8* m_pData;
    M4OSA_UInt32 m_uiBufferSize;
};

// ---- Streams -----------------------------------------------------------------------------

// The stream types a reader may report; -1 when unknown.
typedef M4OSA_Int32 M4_StreamType;
enum : M4_StreamType {
    M4DA_StreamTypeUnknown = -1,
    M4DA_StreamTypeVideoMpeg4 = 0,
    M4DA_StreamTypeVideoH263 = 1,
    M4DA_StreamTypeAudioAmrNarrowBand = 2,
    M4DA_StreamTypeAudioAmrWideBand = 3,
    M4DA_StreamTypeAudioAac = 4, // MPEG-4 audio in a 3GP/MP4 file
    M4DA_StreamTypeAudioMp3 = 5,
    M4DA_StreamTypeVideoMJpeg = 6,
    M4DA_StreamTypeAudioPcm = 7,
    M4DA_StreamTypeAudioMidi = 8,
    M4DA_StreamTypeVideoMpeg4Avc = 9,
    M4DA_StreamTypeAudioAacADTS = 10,
    M4DA_StreamTypeAudioAacADIF = 11,
    M4DA_StreamTypeAudioWma = 12,
    M4DA_StreamTypeVideoWmv = 13,
    M4DA_StreamTypeAudioReal = 14,
    M4DA_StreamTypeVideoExternal = 15, // decoded only by an outside decoder
    M4DA_StreamTypeAudioEvrc = 16,
    M4DA_StreamTypeAudioOther1 = 21,
    M4DA_StreamTypeAudioOther2 = 22,
    M4DA_StreamTypeAudioOther3 = 23,
    M4DA_StreamTypeAudioOther4 = 24,
    M4DA_StreamTypeAudioG7231 = 26,
    // MPEG-4 Part 2 video of other encoders: the MPEG-4 shell's compatibility modes.
    M4DA_StreamTypeVideoMpeg4Compat0 = 27,
    M4DA_StreamTypeVideoMpeg4Compat1 = 28,
    M4DA_StreamTypeVideoMpeg4Compat2 = 29,
    M4DA_StreamTypeVideoMpeg4Compat3 = 30,
};
inline constexpr M4_StreamType M4DA_StreamTypeVideoH264 = M4DA_StreamTypeVideoMpeg4Avc;

// The kind getNextStreamHandler reports with a handler.
enum : M4OSA_UInt32 { M4READER_kMediaFamilyVideo = 0, M4READER_kMediaFamilyAudio = 1 };

// The reader registry's slots (21, of which this system fills those named here).
typedef M4OSA_UInt32 M4READER_MediaType;
enum : M4READER_MediaType {
    M4READER_kMediaType3GPP = 0,
    M4READER_kMediaTypeAMR = 2,
    M4READER_kMediaTypeNET = 4,
    M4READER_kMediaType3GPHTTP = 5,
    M4READER_kMediaTypePVHTTP = 6,
    M4READER_kMediaType3GPEXTHTTP = 8,
    M4READER_kMediaTypeAAC = 9,
    M4READER_kMediaTypeASF = 11,
    M4READER_kMediaType_NB = 21,
};

// The common part of every stream handler; the reader allocates the handler and owns it, its
// decoder configuration and its user data.
struct M4_StreamHandler {
    M4_StreamType m_streamType;
    M4OSA_UInt32 m_streamId;
    M4OSA_Int32 m_duration;       // ms
    M4OSA_Int32 m_averageBitRate; // bit/s
    M4OSA_UInt32 m_maxAUSize;
    M4OSA_UInt8* m_pDecoderSpecificInfo;
    M4OSA_Int32 m_decoderSpecificInfoSize;
    M4OSA_Void* m_pUserData;   // the AAC readers' M4READER_AudioSbrUserdata
    M4OSA_UInt32 m_structSize; // 40
    M4OSA_Bool m_bStreamIsOK;  // 1 while the stream is in use
};

struct M4_VideoStreamHandler {
    M4_StreamHandler m_basicProperties;
    M4OSA_UInt32 m_videoWidth;
    M4OSA_UInt32 m_videoHeight;
    M4OSA_Float m_averageFrameRate; // frames/s, 0 when unknown
    M4OSA_UInt32 m_structSize;      // 56
};

struct M4_AudioStreamHandler {
    M4_StreamHandler m_basicProperties;
    M4OSA_UInt32 m_nbChannels;
    M4OSA_UInt32 m_byteFrameLength; // samples per channel in one decoded frame
    M4OSA_UInt32 m_byteSampleSize;  // bytes per sample (2 for PCM output)
    M4OSA_UInt32 m_samplingFrequency;
    M4OSA_UInt32 m_structSize; // 60
};

// The AAC readers' user data of a handler: the stream's first access unit, a flag byte and
// the AAC decoder's user configuration (three words, left for the decoder shell).
struct M4_AccessUnit;
struct M4READER_AudioSbrUserdata {
    M4_AccessUnit* m_pFirstAU;
    M4OSA_Bool m_bIsSbrEnabled;
    M4OSA_UInt32* m_pAacDecoderUserConfig;
};

// The H.264 decoder configuration a reader gives as the handler's decoder configuration: the
// NAL unit length size (0: an access unit is one NAL unit, 1 to 4: each NAL unit follows a
// big-endian length of that many bytes) and the parameter sets.
struct M4_ParameterSetEntry {
    M4OSA_UInt16 m_length;
    M4OSA_UInt8* m_pParameterSetUnit;
};
struct M4_AvcDecoderSpecificInfo {
    M4OSA_UInt8 m_lengthSize;
    M4OSA_UInt8 m_numOfSequenceParameterSets;
    M4OSA_UInt8 m_numOfPictureParameterSets;
    M4_ParameterSetEntry* m_pSequenceParameterSets;
    M4_ParameterSetEntry* m_pPictureParameterSets;
};

// Access unit attribute of a random-access point.
#define M4SYS_kFragAttrOk 4u

struct M4_AccessUnit {
    M4OSA_UInt32 m_streamID;
    M4OSA_UInt8* m_dataAddress; // owned by the reader, valid to the next read, jump or reset
    M4OSA_UInt32 m_size;        // 0: no data
    M4OSA_UInt32 m_reserved1;
    M4OSA_Double m_CTS;       // ms
    M4OSA_Double m_DTS;       // ms
    M4OSA_UInt32 m_attribute; // 4 (M4SYS_kFragAttrOk) at a random-access point
    M4OSA_UInt32 m_maxsize;
    M4OSA_UInt32 m_structSize; // 48
    M4OSA_UInt32 m_reserved2;
};

// How the file parsers describe a stream and how a writer is told one.
struct M4_StreamDescription {
    M4OSA_UInt32 streamID;
    M4OSA_UInt32 streamType;
    M4OSA_UInt8 profileLevel;
    M4OSA_UInt32 decoderSpecificInfoSize;
    M4OSA_Void* decoderSpecificInfo;
    M4OSA_UInt32 timeScale; // units per second
    M4OSA_UInt32 duration;
    M4OSA_UInt32 averageBitrate;
    M4OSA_UInt32 maxBitrate;
};

// The access unit of the file parsers' nextAU and of a writer's startAU and processAU. The
// parsers give times in ms, a writer takes its track's time-scale units. After the attribute
// the parsers keep a second flag byte there (their reader shells clear it before every read),
// a writer a fragment count and fragment pointers.
struct M4_StreamAccessUnit {
    M4_StreamDescription* stream;
    M4OSA_UInt8* dataAddress;
    M4OSA_UInt32 size;
    M4OSA_UInt32 CTS;
    M4OSA_UInt32 DTS;
    M4OSA_UInt8 attribute; // 4 at a random-access point
    M4OSA_UInt8 nbFrag;
    M4OSA_Void* frag;
};

// ---- Readers -----------------------------------------------------------------------------

typedef M4OSA_ERR (*M4READER_create_fct)(M4OSA_Context* context);
typedef M4OSA_ERR (*M4READER_destroy_fct)(M4OSA_Context context);
// A path for files, a URL or a session description for network sources.
typedef M4OSA_ERR (*M4READER_open_fct)(M4OSA_Context context, M4OSA_Void* source);
typedef M4OSA_ERR (*M4READER_openFromOpened_fct)(M4OSA_Context context, M4OSA_Context file);
typedef M4OSA_ERR (*M4READER_close_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4READER_getOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4READER_setOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4READER_getNextStreamHandler_fct)(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler);
typedef M4OSA_ERR (*M4READER_fillAuStruct_fct)(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
typedef M4OSA_ERR (*M4READER_start_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4READER_stop_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4READER_jump_fct)(
    M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time);
typedef M4OSA_ERR (*M4READER_reset_fct)(M4OSA_Context context, M4_StreamHandler* handler);
typedef M4OSA_ERR (*M4READER_getPrevRapTime_fct)(
    M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time);
typedef M4OSA_ERR (*M4READER_getNextAu_fct)(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);

struct M4READER_GlobalInterface {
    M4READER_create_fct m_pFctCreate;
    M4READER_destroy_fct m_pFctDestroy;
    M4READER_open_fct m_pFctOpen;
    M4READER_openFromOpened_fct m_pFctOpenFromOpened; // may be empty
    M4READER_close_fct m_pFctClose;
    M4READER_getOption_fct m_pFctGetOption;
    M4READER_setOption_fct m_pFctSetOption;
    M4READER_getNextStreamHandler_fct m_pFctGetNextStreamHandler;
    M4READER_fillAuStruct_fct m_pFctFillAuStruct;
    M4READER_start_fct m_pFctStart; // network sources only
    M4READER_stop_fct m_pFctStop;   // network sources only
    M4READER_jump_fct m_pFctJump;
    M4READER_reset_fct m_pFctReset;
    M4READER_getPrevRapTime_fct m_pFctGetPrevRapTime; // may be empty
};

// The network reader's buffer status of a stream (its option 0x41040002): the player fills the
// stream id and reads the rest; times in ms.
struct M4READER_NetBufferStatus {
    M4OSA_UInt32 streamId;
    M4OSA_UInt32 second;
    M4OSA_Double bufferedDuration;
    M4OSA_UInt32 flags;
    M4OSA_UInt32 reserved;
    M4OSA_Double bufferedStart;          // -1.0 when nothing is buffered
    M4OSA_Double receptionGap;           // how long the stream has gone without data, -1.0 unknown
    M4OSA_Double switchBufferedDuration; // what is buffered of the stream switched to
    M4OSA_Double switchPosition;         // where the switched stream takes over; negative unknown
};
static_assert(sizeof(M4READER_NetBufferStatus) == 56, "the buffer status record of the phone");
struct M4READER_DataInterface {
    M4READER_getNextAu_fct m_pFctGetNextAu;
    M4OSA_Context m_readerContext; // null from getInterfaces; the user stores it after create
};

typedef M4OSA_ERR (*M4READER_getInterfaces_fct)(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);

// ---- Video decoders ----------------------------------------------------------------------

// The decoder type is the video decoder slot (five slots).
typedef M4OSA_UInt32 M4DECODER_VideoType;
enum : M4DECODER_VideoType {
    M4DECODER_kVideoTypeMPEG4 = 0, // MPEG-4 Part 2 and H.263
    M4DECODER_kVideoTypeMJPEG = 1,
    M4DECODER_kVideoTypeAVC = 2,
    M4DECODER_kVideoTypeWMV = 3,
    M4DECODER_kVideoTypeExternal = 4,
    M4DECODER_kVideoType_NB = 5,
};

typedef M4OSA_ERR (*M4VIFI_OutputFilterFct)(
    M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out);
// The value of the output-filter option: the conversion that writes the decoded picture into
// the presenter's plane, and its context.
struct M4DECODER_OutputFilter {
    M4OSA_Void* m_pFilterFunction;
    M4OSA_Void* m_pFilterUserData;
};
// The value of the video-size option.
struct M4DECODER_VideoSize {
    M4OSA_UInt32 m_uiWidth;
    M4OSA_UInt32 m_uiHeight;
};

typedef M4OSA_ERR (*M4DECODER_create_fct)(M4OSA_Context* context, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void* userData);
typedef M4OSA_ERR (*M4DECODER_destroy_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4DECODER_getOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4DECODER_setOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
// Decodes up to the time and writes back the time of the last decoded frame; jump 1 decodes
// from a random-access point after a position change.
typedef M4OSA_ERR (*M4DECODER_decode_fct)(
    M4OSA_Context context, M4OSA_Double* time, M4OSA_Bool jump);
// Draws the frame due at the time into the plane and writes back its time; force 1 draws the
// last decoded frame even if it was shown.
typedef M4OSA_ERR (*M4DECODER_render_fct)(
    M4OSA_Context context, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force);
typedef M4DECODER_getOption_fct M4DECODER_option_fct;

struct M4DECODER_VideoInterface {
    M4DECODER_create_fct m_pFctCreate;
    M4DECODER_destroy_fct m_pFctDestroy;
    M4DECODER_getOption_fct m_pFctGetOption;
    M4DECODER_setOption_fct m_pFctSetOption;
    M4DECODER_decode_fct m_pFctDecode;
    M4DECODER_render_fct m_pFctRender;
};

// ---- Outside video decoders ---------------------------------------------------------------
// An application's own video decoder, plugged into the player through the outside-decoder
// shell. Its decode and render may complete later, on its own thread: it then calls the
// shell's decode-done or render-done function.

// The stream as the outside decoder is told it.
struct M4VD_StreamInfo {
    M4OSA_UInt32 width;
    M4OSA_UInt32 height;
    M4OSA_UInt8* decoderConfiguration;
    M4OSA_UInt32 decoderConfigurationSize;
};
// One access unit for the outside decoder.
struct M4VD_AccessUnit {
    M4OSA_UInt8* data;
    M4OSA_UInt32 size;
};
// Decode-done and render-done: (shell context, a word not read, time in ms, error).
typedef M4OSA_ERR (*M4VD_CompletionFct)(
    M4OSA_Context shell, M4OSA_UInt32 unused, M4OSA_Double time, M4OSA_ERR error);
struct M4VD_SignalingInterface {
    M4OSA_Context shell;
    M4VD_CompletionFct decodeDone;
    M4VD_CompletionFct renderDone;
};
struct M4VD_Interface {
    M4OSA_ERR (*init)(M4OSA_Context* context, M4VD_SignalingInterface* signaling);
    M4OSA_ERR (*setOption)(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
    M4OSA_ERR (*getOption)(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
    // H.263 flag 1 when the stream type is H.263; the third argument is not read back.
    M4OSA_ERR(*open)
    (M4OSA_Context context, M4OSA_Bool h263, M4VD_StreamInfo* info, M4OSA_Void** ignored,
        M4OSA_Void* userData);
    M4OSA_ERR (*decode)(M4OSA_Context context, M4VD_AccessUnit* unit, M4OSA_Double cts);
    M4OSA_ERR (*render)(M4OSA_Context context, M4VIFI_ImagePlane* plane, M4OSA_Double time);
    M4OSA_ERR (*stop)(M4OSA_Context context);
    M4OSA_ERR (*cleanUp)(M4OSA_Context context);
    M4OSA_ERR(*setOutputFilter)
    (M4OSA_Context context, M4VIFI_OutputFilterFct filter, M4OSA_Void* filterContext);
};
// What the player hands the outside-decoder shell's create as its user data.
struct M4DECODER_EXTERNAL_UserDataType {
    M4VD_Interface* externalFuncs;
    M4OSA_Void* externalUserData;
};
// The MPEG-4 decoder configuration summary (option M4DECODER_MPEG4_kOptionID_DecoderConfigInfo).
struct M4DECODER_MPEG4_DecoderConfigInfo {
    M4OSA_UInt32 uiProfile;
    M4OSA_UInt32 uiTimeScale;
    M4OSA_UInt8 bResyncMarkerEnabled;
    M4OSA_UInt8 bDataPartitioned;
    M4OSA_UInt8 bReversibleVLC;
};
// The outside decoder's pictures are drawn; nothing more to decode in this call.
#define M4WAR_DECODER_EXTERNAL_DECODED ((M4OSA_ERR)0x412C0001)

// ---- Audio decoders ----------------------------------------------------------------------

// The decoder type is the audio decoder slot (nine slots).
typedef M4OSA_UInt32 M4AD_Type;
enum : M4AD_Type {
    M4AD_kTypeAMRNB = 0,
    M4AD_kTypeAMRWB = 1,
    M4AD_kTypeAAC = 2,
    M4AD_kTypeMP3 = 3,
    M4AD_kType_NB = 9,
};

// An audio buffer: data and size in bytes.
struct M4AD_Buffer {
    M4OSA_UInt8* m_dataAddress;
    M4OSA_UInt32 m_bufferSize;
};

typedef M4OSA_ERR (*M4AD_create_fct)(
    M4OSA_Context* context, M4_AudioStreamHandler* handler, M4OSA_Void* userData);
typedef M4OSA_ERR (*M4AD_start_fct)(M4OSA_Context context);
// in: the undecoded bytes, its size becomes the bytes consumed; out: the PCM buffer and its
// capacity, its size becomes the bytes produced; jump 1 on the first step after a jump.
typedef M4OSA_ERR (*M4AD_step_fct)(
    M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool jump);
typedef M4OSA_ERR (*M4AD_getVersion_fct)(M4OSA_Context context, M4_VersionInfo* version);
typedef M4OSA_ERR (*M4AD_destroy_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4AD_reset_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4AD_setOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4AD_getOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4AD_start_fct M4AD_context_fct;
typedef M4AD_setOption_fct M4AD_option_fct;

// Slots 1, 5, 6 and 7 may be empty.
struct M4AD_Interface {
    M4AD_create_fct m_pFctCreateAudioDec;
    M4AD_start_fct m_pFctStartAudioDec;
    M4AD_step_fct m_pFctStepAudioDec;
    M4AD_getVersion_fct m_pFctGetVersionAudioDec;
    M4AD_destroy_fct m_pFctDestroyAudioDec;
    M4AD_reset_fct m_pFctResetAudioDec;
    M4AD_setOption_fct m_pFctSetOptionAudioDec;
    M4AD_getOption_fct m_pFctGetOptionAudioDec;
};

// ---- Writers -----------------------------------------------------------------------------

enum : M4OSA_UInt32 {
    M4SYS_kAMR = 259,
    M4SYS_kAMR_WB = 260,
    M4SYS_kG7231 = 272,
    M4SYS_kMPEG_4 = 513,
    M4SYS_kH263 = 514,
};
// Further stream types a file writer takes.
enum : M4OSA_UInt32 {
    M4SYS_kAAC = 0x101,
    M4SYS_kEVRC = 0x109,
    M4SYS_kH264 = 0x204,
};

typedef M4_StreamDescription M4WRITER_StreamDescription;
typedef M4_StreamAccessUnit M4WRITER_AccessUnit;

struct M4WRITER_VideoStreamInfo {
    M4OSA_UInt32 height;
    M4OSA_UInt32 width;
    double fps;
    M4OSA_UInt8* Header; // decoder configuration
    M4OSA_UInt32 HeaderSize;
};

// What stands behind an audio stream description's decoder configuration at a file writer.
struct M4WRITER_AudioStreamInfo {
    M4OSA_UInt32 nbSamplesPerSec;
    M4OSA_UInt16 nbBitsPerSample;
    M4OSA_UInt16 nbChannels;
    M4OSA_UInt8* Header; // decoder configuration
    M4OSA_UInt32 HeaderSize;
};

// The paired writer options: stream 0 all streams, 1 audio, 2 video.
struct M4WRITER_StreamIDValue {
    M4OSA_UInt32 streamID;
    M4OSA_UInt32 value;
};
typedef M4WRITER_StreamIDValue M4WRITER_OptionValue;

// The file-type box a file writer writes in place of its own: major brand (0 is refused),
// minor version and up to ten compatible brands.
struct M4WRITER_FtypBox {
    M4OSA_UInt32 major_brand;
    M4OSA_UInt32 minor_version;
    M4OSA_UInt32 nbCompatibleBrands;
    M4OSA_UInt32 compatible_brands[10];
};

// A video decoder configuration given after the stream was added.
struct M4WRITER_DSIOption {
    M4OSA_UInt32 streamID;
    M4OSA_UInt32 size;
    M4OSA_UInt8* pDSI;
};

// Output file descriptor, file-writer functions, temporary file descriptor, file-reader
// functions (a writer reads what it needs of them).
typedef M4OSA_ERR (*M4WRITER_openWrite_fct)(M4OSA_Context* context, M4OSA_Void* output,
    M4OSA_Void* writerOps, M4OSA_Void* temporary, M4OSA_Void* readerOps);
typedef M4OSA_ERR (*M4WRITER_addStream_fct)(
    M4OSA_Context context, M4WRITER_StreamDescription* stream);
typedef M4OSA_ERR (*M4WRITER_startWriting_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4WRITER_closeWrite_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4WRITER_setOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4WRITER_getOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4WRITER_startAU_fct)(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit);
typedef M4OSA_ERR (*M4WRITER_processAU_fct)(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit);

struct M4WRITER_GlobalInterface {
    M4WRITER_openWrite_fct pFctOpen;
    M4WRITER_addStream_fct pFctAddStream;
    M4WRITER_startWriting_fct pFctStartWriting;
    M4WRITER_closeWrite_fct pFctCloseWrite;
    M4WRITER_setOption_fct pFctSetOption;
    M4WRITER_getOption_fct pFctGetOption;
};

struct M4WRITER_DataInterface {
    M4WRITER_startAU_fct pStartAU;
    M4WRITER_processAU_fct pProcessAU;
    M4OSA_Context pWriterContext;
};

// ---- Registration functions of the components ----------------------------------------------
// Each allocates its table(s) (M4ERR_ALLOC, and no table returned, when one cannot be) and
// reports its registry slot. Declared here for every component; each is defined with its
// component.

[[nodiscard]] M4OSA_ERR M4READER_3GP_getInterfaces(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);
[[nodiscard]] M4OSA_ERR M4READER_AMR_getInterfaces(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);
[[nodiscard]] M4OSA_ERR M4READER_NET_getInterfaces(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);
[[nodiscard]] M4OSA_ERR M4READER_3GPHTTP_getInterfaces(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);
[[nodiscard]] M4OSA_ERR M4READER_PVHTTP_getInterfaces(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);
[[nodiscard]] M4OSA_ERR M4READER_3GP_EXTHTTP_getInterfaces(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);
[[nodiscard]] M4OSA_ERR M4READER_AAC_getInterfaces(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);
[[nodiscard]] M4OSA_ERR M4READER_ASF_getInterfaces(M4READER_MediaType* mediaType,
    M4READER_GlobalInterface** global, M4READER_DataInterface** data);

[[nodiscard]] M4OSA_ERR M4DECODER_MPEG4_getInterface(
    M4DECODER_VideoType* type, M4DECODER_VideoInterface** table);
[[nodiscard]] M4OSA_ERR M4DECODER_AVC_getInterface(
    M4DECODER_VideoType* type, M4DECODER_VideoInterface** table);
[[nodiscard]] M4OSA_ERR M4DECODER_WMV_getInterface(
    M4DECODER_VideoType* type, M4DECODER_VideoInterface** table);
[[nodiscard]] M4OSA_ERR M4DECODER_EXTERNAL_getInterface(M4DECODER_VideoInterface** table);

[[nodiscard]] M4OSA_ERR M4AD_DHV_AMRNB_getInterface(M4AD_Type* type, M4AD_Interface** table);
[[nodiscard]] M4OSA_ERR M4AD_DHV_AAC_getInterface(M4AD_Type* type, M4AD_Interface** table);
[[nodiscard]] M4OSA_ERR M4AD_WMA_getInterface(M4AD_Type* type, M4AD_Interface** table);

[[nodiscard]] M4OSA_ERR M4WRITER_3GP_getInterfaces(
    M4OSA_UInt32* writerType, M4WRITER_GlobalInterface** global, M4WRITER_DataInterface** data);

#endif
