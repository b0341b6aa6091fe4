// Types every graph object shares: result codes, component kinds and states, the graph util
// record with the engine's listener interfaces, and the event codes the graph raises.
#ifndef PLAYER_GRAPH_TARSEL_GRAPH_TYPES_H
#define PLAYER_GRAPH_TARSEL_GRAPH_TYPES_H

#include "tarsel_future.h"

#include <OMX_Core.h>

#include <cstdint>

// Results of the graph objects (TARSEL_ERRTYPE is a 32-bit signed value).
enum : TARSEL_ERRTYPE {
    TARSEL_OK = 0,
    TARSEL_FAIL = 1,
    TARSEL_E_LOCK = -1,
    TARSEL_E_CREATE = -3,
    TARSEL_E_NAME = -5,
    TARSEL_E_TIMEOUT = -11,
    TARSEL_E_NOT_IMPLEMENTED = -19,
    TARSEL_E_TRANSITION = -20,
    TARSEL_E_UNSUPPORTED_PROFILE = -50,
    TARSEL_E_UNSUPPORTED_RESOLUTION = -52,
    TARSEL_E_UNSUPPORTED_AUDIO = -53,
};

enum TARSEL_E_GRAPH_COMPONENT_TYPE : int32_t {
    TARSEL_E_GRAPH_DEMUXER = 0,
    TARSEL_E_GRAPH_CLOCK = 1,
    TARSEL_E_GRAPH_VIDEO_DECODER = 2,
    TARSEL_E_GRAPH_VIDEO_PROCESSOR = 3,
    TARSEL_E_GRAPH_VIDEO_SCHEDULER = 4,
    TARSEL_E_GRAPH_VIDEO_RENDER = 5,
    TARSEL_E_GRAPH_AUDIO_DECODER = 6,
    TARSEL_E_GRAPH_AUDIO_PROCESSOR = 7,
    TARSEL_E_GRAPH_AUDIO_RENDER = 8,
    TARSEL_E_GRAPH_MUXER = 9,
    TARSEL_E_GRAPH_VIDEO_SOURCE = 10,
    TARSEL_E_GRAPH_VIDEO_ENCODER = 11,
    TARSEL_E_GRAPH_AUDIO_SOURCE = 12,
    TARSEL_E_GRAPH_AUDIO_ENCODER = 13,
    TARSEL_E_GRAPH_COMPONENT_NONE = 14,
};

// A settled OMX state (0-5) or, while a state command is under way, (from << 8) | to.
using TARSEL_E_GRAPH_STATE = uint32_t;

enum TARSEL_E_GRAPH_DIRECTION_TYPE : int32_t {
    TARSEL_E_GRAPH_INPUT = 0,
    TARSEL_E_GRAPH_OUTPUT = 1
};
using TARSEL_E_GRAPH_PORTDOMAIN_TYPE = int32_t;

enum TARSEL_E_TYPE : int32_t { TARSEL_E_TYPE_NONE = 0, TARSEL_E_PLAYER = 1, TARSEL_E_RECORDER = 2 };

// Graph kinds of the connection files.
enum TARSEL_E_GRAPH_KIND : int32_t {
    TARSEL_E_GRAPH_NONE = 0,
    TARSEL_E_GRAPH_PLAY_AUDIO = 3,
    TARSEL_E_GRAPH_PLAY_VIDEO = 4,
    TARSEL_E_GRAPH_PLAY_BOTH = 5,
    TARSEL_E_GRAPH_RECORD_BOTH = 7,
    TARSEL_E_GRAPH_RECORD_AUDIO = 8,
    TARSEL_E_GRAPH_RECORD_VIDEO = 9,
};

using TARSEL_E_AUDIO_SOURCE_TYPE = int32_t;
using TARSEL_E_VIDEO_SOURCE_TYPE = int32_t;
using TARSEL_E_AUDIO_CODEC_TYPE = int32_t;
using TARSEL_E_VIDEO_CODEC_TYPE = int32_t;
using TARSEL_E_RECODER_PARAMETER_TYPE = int32_t;
using TARSEL_E_CONTAINER_TYPE_VALUE = int32_t;

struct TARSEL_DATA_BUFFERTYPE {
    uint8_t* pData;
    uint32_t nSize;
    int64_t nTimeStamp;
    uint32_t nFlags;
};

struct TARSEL_AUDIO_FORMAT {
    int32_t nSampleRate;
    int32_t nChannels;
    int32_t nBitsPerSample;
};

// One decoded picture as the playback graph hands it to the video renderers: plane pointers,
// three words of the decoder's picture record and the colour format. The size is the
// renderer's.
struct TARSEL_BUFFERTYPE {
    void* pY;
    void* pU;
    void* pV;
    uint32_t reserved[3];
    uint32_t picture[3];
    uint32_t colorType;
};

// Graph event codes.
enum : int32_t {
    TARSEL_MSG_StateInvalid = 0x11000001,
    TARSEL_MSG_StateLoaded = 0x11000002,
    TARSEL_MSG_StateIdle = 0x11000003,
    TARSEL_MSG_StateExecuting = 0x11000004,
    TARSEL_MSG_StatePause = 0x11000005,
    TARSEL_MSG_EndOfStream = 0x11000006,
    TARSEL_MSG_AsyncComplete = 0x11000007,
    TARSEL_MSG_EventError = 0x11000008,
    TARSEL_MSG_BufferingPercent = 0x11000009,
    TARSEL_MSG_BufferingStart = 0x11000010,
    TARSEL_MSG_BufferingEnd = 0x11000011,
    TARSEL_MSG_ContainerInfo = 0x11000012,
    TARSEL_MSG_NotSeekable = 0x11000013,
    TARSEL_MSG_StreamError = 0x11000014,
    TARSEL_MSG_VideoSize = 0x11000100,
    TARSEL_MSG_VideoColorFormat = 0x11000101,
    TARSEL_MSG_DisplaySize = 0x11000102,
    TARSEL_MSG_VideoRotation = 0x11000103,
    TARSEL_MSG_RenderVideo = 0x11000110,
    TARSEL_MSG_AudioFormat = 0x11000200,
    TARSEL_MSG_RenderAudio = 0x11000210,
    TARSEL_MSG_AudioStart = 0x11000220,
    TARSEL_MSG_AudioStop = 0x11000221,
    TARSEL_MSG_AudRenderPause = 0x11000222,
    TARSEL_MSG_AudioPause = 0x11000222,
    TARSEL_MSG_AudioFlush = 0x11000223,
    TARSEL_MSG_ComponentError = 0x11000224,
};

class ITarselGraphStatusEvent {
public:
    virtual void HandleStatusEvent(int32_t event, int32_t arg1, int32_t arg2) = 0;
    virtual ~ITarselGraphStatusEvent() = default;
};
class ITarselGraphInfoEvent {
public:
    virtual void HandleInfoEvent(int32_t event, void* arg1, int32_t arg2) = 0;
    virtual ~ITarselGraphInfoEvent() = default;
};
class ITarselGraphAudRenderEvent {
public:
    virtual void HandleAudRenderEvent(int32_t event, void* data, int32_t size) = 0;
    virtual ~ITarselGraphAudRenderEvent() = default;
};
class ITarselGraphVidRenderEvent {
public:
    virtual void HandleVidRenderEvent(int32_t event, void* data, int32_t size) = 0;
    virtual ~ITarselGraphVidRenderEvent() = default;
};
class ITarselGraphSurfaceInfo {
public:
    // The raw surface (view) the pictures go to, or null.
    virtual void* HandleGetSurfaceInfo() = 0;
    virtual ~ITarselGraphSurfaceInfo() = default;
};
class ITarselGraphGetBuffer {
public:
    // A render buffer of the given size offered by the engine, or null.
    virtual void* HandleGetBuffer(unsigned long size) = 0;
    virtual ~ITarselGraphGetBuffer() = default;
};

class TarselOMXAdapter;
class TarselOA_FILE;

struct TARSEL_T_GRAPHUTIL {
    TarselOMXAdapter* pOMXAdapter;
    TarselOA_FILE* pFile;
    ITarselGraphStatusEvent* pStatusEvent;
    ITarselGraphInfoEvent* pInfoEvent;
    ITarselGraphAudRenderEvent* pAudRenderEvent;
    ITarselGraphVidRenderEvent* pVidRenderEvent;
    ITarselGraphSurfaceInfo* pSurfaceInfo;
    ITarselGraphGetBuffer* pGetBuffer;
};

// One OMX port as getPortInfoByOMX reads it.
struct TARSEL_T_GRAPH_PORTINFO {
    uint32_t eDomain;
    uint32_t eDir;
    uint32_t eAudioCoding;
    uint32_t eVideoCoding;
    uint32_t eImageCoding;
    uint32_t eColorFormat;
    uint32_t nWidth;
    uint32_t nHeight;
    uint32_t nBufferCount;
    uint32_t nBufferCountMin;
    uint32_t nBufferSize;
};

// Zero-fills an OMX structure and writes its size and the 1.1.2.0 version in front.
void TarselGraphBase_ClearOMXStructure(void* structure, unsigned long size);
// The same with the 1.1.0.0 version some encoders expect.
void TarselGraphBase_ClearDucatiOMXStructure(void* structure, unsigned long size);

// The engine's test-configuration setting: when on, the OMX core list and the player's
// component file come from /mnt/sdcard instead of /system/etc. Off unless turned on.
bool tarsel_test_configuration();
void tarsel_set_test_configuration(bool on);

// Name and role matching of the component quirks: equal over the shorter of the two lengths.
bool tarsel_name_matches(const char* name, const char* pattern);

#endif
