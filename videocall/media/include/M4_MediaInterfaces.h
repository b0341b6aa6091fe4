// Stream, access unit and reader/writer tables shared with the media file player framework: the
// H.223 reader and writer fill them, the codec drivers and shells read them. The structure-size
// fields carry the sizes of the phone's 32-bit layout, which callers compare against.
#ifndef M4_MEDIAINTERFACES_H
#define M4_MEDIAINTERFACES_H

#include "M4OSA_Types.h"

typedef M4OSA_Void* M4OSA_DataOption;
typedef M4OSA_UInt32 M4OSA_OptionID;
// Milliseconds, as the codec layer counts them.
typedef double (*M4_ClockFct)(M4OSA_Context appContext);

#define M4ERR_BAD_STREAM_ID ((M4OSA_ERR)0x80000006)
#define M4ERR_BAD_OPTION_ID ((M4OSA_ERR)0x80000007)
#define M4ERR_READ_ONLY ((M4OSA_ERR)0x80000009)
#define M4ERR_NOT_SETTABLE ((M4OSA_ERR)0x8000000A)
#define M4WAR_NO_DATA_YET ((M4OSA_ERR)0x40000001)
#define M4WAR_NO_MORE_STREAM ((M4OSA_ERR)0x40000002)
#define M4WAR_NO_MORE_AU ((M4OSA_ERR)0x40000004)

// Stream types of the handlers: video 0 MPEG-4, 1 H.263; audio 2 AMR-NB, 26 G.723.1.
enum : M4OSA_UInt32 {
    M4DA_StreamTypeVideoMpeg4 = 0,
    M4DA_StreamTypeVideoH263 = 1,
    M4DA_StreamTypeAudioAmrNarrowBand = 2,
    M4DA_StreamTypeAudioG7231 = 26,
};
// Media families reported with a stream handler.
enum : M4OSA_UInt32 { M4READER_kMediaFamilyVideo = 0, M4READER_kMediaFamilyAudio = 1 };

struct M4_StreamHandler {
    M4OSA_UInt32 m_streamType;
    M4OSA_UInt32 m_streamId;
    M4OSA_UInt32 m_duration;
    M4OSA_UInt32 m_averageBitRate;
    M4OSA_UInt32 m_maxAUSize;
    M4OSA_UInt8* m_pDecoderSpecificInfo;
    M4OSA_UInt32 m_decoderSpecificInfoSize;
    M4OSA_UInt32 m_reserved;
    M4OSA_UInt32 m_structSize; // 40
};

struct M4_VideoStreamHandler {
    M4_StreamHandler m_basicProperties;
    M4OSA_UInt32 m_videoWidth;
    M4OSA_UInt32 m_videoHeight;
    double m_averageFrameRate;
    M4OSA_UInt32 m_structSize; // 56
};

struct M4_AudioStreamHandler {
    M4_StreamHandler m_basicProperties;
    M4OSA_UInt32 m_nbChannels;
    M4OSA_UInt32 m_byteSampleSize; // bits per sample
    M4OSA_UInt32 m_reserved;
    M4OSA_UInt32 m_samplingFrequency;
    M4OSA_UInt32 m_structSize; // 60
};

struct M4_AccessUnit {
    M4OSA_UInt32 m_streamID;
    M4OSA_UInt8* m_dataAddress;
    M4OSA_UInt32 m_size;
    double m_CTS;
    double m_DTS;
    M4OSA_UInt8 m_attribute;
    M4OSA_UInt32 m_maxsize;
    M4OSA_UInt32 m_structSize; // 48
};

// The reader tables. Slots 8, 9, 10 and 12 (seek and random-access queries of file readers)
// are not used by the call's reader.
typedef M4OSA_ERR (*M4READER_create_fct)(M4OSA_Context* context);
typedef M4OSA_ERR (*M4READER_destroy_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4READER_open_fct)(M4OSA_Context context, M4OSA_Void* source);
typedef M4OSA_ERR (*M4READER_close_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4READER_getOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4READER_setOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4READER_getNextStreamHandler_fct)(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler);
typedef M4OSA_ERR (*M4READER_fillAuStruct_fct)(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
typedef M4OSA_ERR (*M4READER_reset_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4READER_getNextAu_fct)(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit);
typedef M4OSA_ERR (*M4READER_unused_fct)(void);

struct M4READER_GlobalInterface {
    M4READER_create_fct m_pFctCreate;
    M4READER_destroy_fct m_pFctDestroy;
    M4READER_open_fct m_pFctOpen;
    M4READER_close_fct m_pFctClose;
    M4READER_getOption_fct m_pFctGetOption;
    M4READER_setOption_fct m_pFctSetOption;
    M4READER_getNextStreamHandler_fct m_pFctGetNextStreamHandler;
    M4READER_fillAuStruct_fct m_pFctFillAuStruct;
    M4READER_unused_fct m_pFctStart;
    M4READER_unused_fct m_pFctStop;
    M4READER_unused_fct m_pFctJump;
    M4READER_reset_fct m_pFctReset;
    M4READER_unused_fct m_pFctGetPrevRapTime;
};

struct M4READER_DataInterface {
    M4READER_getNextAu_fct m_pFctGetNextAu;
    M4OSA_Context m_readerContext;
};

// The writer side.
enum : M4OSA_UInt32 {
    M4SYS_kAMR = 259,
    M4SYS_kAMR_WB = 260,
    M4SYS_kG7231 = 272,
    M4SYS_kMPEG_4 = 513,
    M4SYS_kH263 = 514,
};

struct M4WRITER_VideoStreamInfo {
    M4OSA_UInt32 height;
    M4OSA_UInt32 width;
    double fps;
    M4OSA_UInt8* Header; // decoder configuration
    M4OSA_UInt32 HeaderSize;
};

struct M4WRITER_StreamDescription {
    M4OSA_UInt32 streamID;
    M4OSA_UInt32 streamType;
    M4OSA_UInt8 profileLevel;
    M4OSA_UInt32 decoderSpecificInfoSize;
    M4OSA_Void* decoderSpecificInfo; // a M4WRITER_VideoStreamInfo for video, until addStream
    M4OSA_UInt32 timeScale;
    M4OSA_UInt32 duration;
    M4OSA_UInt32 averageBitrate;
    M4OSA_UInt32 maxBitrate;
};

struct M4WRITER_AccessUnit {
    M4WRITER_StreamDescription* stream;
    M4OSA_UInt8* dataAddress;
    M4OSA_UInt32 size;
    M4OSA_UInt32 CTS;
    M4OSA_UInt32 DTS;
    M4OSA_UInt8 attribute;
    M4OSA_UInt8 nbFrag;
    M4OSA_Void* frag;
};

// The paired writer options: stream 0 all streams, 1 audio, 2 video.
struct M4WRITER_StreamIDValue {
    M4OSA_UInt32 streamID;
    M4OSA_UInt32 value;
};

typedef M4OSA_ERR (*M4WRITER_openWrite_fct)(
    M4OSA_Context* context, M4OSA_Void* unused, M4OSA_Context buffMgr);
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

#endif
