// The parsers of raw AAC files: ADTS streams (frames with their own headers) and ADIF files
// (one header with program configuration elements, then unframed raw data). Both offer one
// table of operations, step over ID3 tags and hand copies of them out through options; their
// bitstream parameters record is the stream's decoder configuration.
#ifndef M4AAC_PARSERS_H
#define M4AAC_PARSERS_H

#include "M4OSA_FileCommon.h"
#include "M4_MediaInterfaces.h"

#define M4ERR_ADTS_NO_SYNC ((M4OSA_ERR)0x814F0001)
#define M4ERR_ADTS_BAD_LAYER ((M4OSA_ERR)0x814F0003)
#define M4ERR_ADTS_NOT_LOW_COMPLEXITY ((M4OSA_ERR)0x814F0004)
#define M4ERR_ADIF_NO_HEADER ((M4OSA_ERR)0x816A0001)
// An ADIF seek to a time other than 0: the file is back at the raw data start.
#define M4WAR_ADIF_SEEK_START_ONLY ((M4OSA_ERR)0x416A0001)
// A seek beyond the stream's duration: the file is back at the start.
#define M4WAR_AAC_SEEK_BEYOND_END ((M4OSA_ERR)0x40000003)
#define M4ERR_AAC_NOT_SERVED ((M4OSA_ERR)0x8000000A)

// Options of the two parsers.
enum : M4OSA_UInt32 {
    M4AAC_kOptionID_MaxAuSize = 0x410B0001,        // 32-bit
    M4AAC_kOptionID_ProtectionAbsent = 0x410B0002, // 32-bit, ADTS only
    M4AAC_kOptionID_RawDataBlocks = 0x410B0003,    // byte, ADTS only
    M4AAC_kOptionID_Id3v1 = 0x410B0004,            // M4AAC_TagCopy
    M4AAC_kOptionID_Id3v2 = 0x410B0005,            // M4AAC_TagCopy
    M4ADTS_kOptionID_EstimateBlockSize = 0xC14A0006,
    M4ADTS_kOptionID_EstimateBlockCount = 0xC14A0007,
};

// A tag copy: size 0 and no buffer when the file has no such tag; the buffer is the caller's.
struct M4AAC_TagCopy {
    M4OSA_UInt32 m_size;
    M4OSA_UInt8* m_pBuffer;
};

// Parser states.
enum : M4OSA_UInt32 {
    M4AAC_kStateCreated = 256,
    M4AAC_kStateOpened = 257,
    M4AAC_kStateReading = 512,
    M4AAC_kStateAuHeld = 513,
    M4AAC_kStateClosed = 768,
};

// Stream type of the description.
inline constexpr M4OSA_UInt32 M4AAC_kStreamTypeAac = 257;

// Kinds of an element of a program configuration.
enum : M4OSA_UInt32 {
    M4AAC_kElementFront = 0,
    M4AAC_kElementSide = 1,
    M4AAC_kElementBack = 2,
    M4AAC_kElementLfe = 3,
};

struct M4AAC_Element {
    M4OSA_UInt8 m_tag;
    M4OSA_UInt32 m_kind;
    M4OSA_UInt32 m_pair; // 1 channel pair, 0 single channel, 2 every LFE entry
};
struct M4AAC_Coupling {
    M4OSA_UInt8 m_tag;
    M4OSA_UInt32 m_independent;
};

// One program_config_element as stored.
struct M4AAC_ProgramConfig {
    M4OSA_UInt8 m_instanceTag;
    M4OSA_UInt8 m_nbFront;
    M4OSA_UInt8 m_nbSide;
    M4OSA_UInt8 m_nbBack;
    M4OSA_UInt8 m_nbLfe;
    M4OSA_UInt8 m_nbListed;
    M4AAC_Element m_elements[35];
    M4OSA_UInt8 m_nbCoupling;
    M4AAC_Coupling m_coupling[16];
    M4OSA_UInt8 m_nbAssociated;
    M4OSA_UInt8 m_associated[16];
    M4OSA_UInt32 m_monoMixdownAbsent;
    M4OSA_UInt8 m_monoMixdownElement;
    M4OSA_UInt32 m_stereoMixdownAbsent;
    M4OSA_UInt8 m_stereoMixdownElement;
    M4OSA_UInt32 m_matrixMixdownAbsent;
    M4OSA_UInt8 m_matrixMixdownIndex;
    M4OSA_UInt32 m_pseudoSurroundOff;
    M4OSA_UInt8 m_commentLength;
    M4OSA_UInt8 m_comment[255];
};

// The decoder configuration of an AAC stream (the decoder shell reads its first three words).
struct M4AAC_BitstreamParams {
    M4OSA_UInt32 m_samplingFrequency; // Hz
    M4OSA_UInt32 m_audioObjectType;
    M4OSA_UInt32 m_channelConfiguration;
    M4OSA_UInt32 m_frameLengthIndex;
    M4AAC_ProgramConfig m_programConfig;
};

typedef M4OSA_ERR (*M4AAC_openRead_fct)(
    M4OSA_Context* context, M4OSA_Context file, const M4OSA_FileReaderOps* ops);
typedef M4OSA_ERR (*M4AAC_closeRead_fct)(M4OSA_Context context);
typedef M4OSA_ERR (*M4AAC_getNextStream_fct)(M4OSA_Context context, M4_StreamDescription* out);
typedef M4OSA_ERR (*M4AAC_getState_fct)(
    M4OSA_Context context, M4OSA_UInt32* state, M4OSA_UInt32 streamId);
typedef M4OSA_ERR (*M4AAC_getOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4AAC_setOption_fct)(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
typedef M4OSA_ERR (*M4AAC_seek_fct)(M4OSA_Context context, M4OSA_UInt32* streamIds,
    M4OSA_UInt32 time, M4OSA_UInt32 mode, M4OSA_UInt32* reached);
typedef M4OSA_ERR (*M4AAC_nextAU_fct)(
    M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit, M4OSA_UInt32 leftover);
typedef M4OSA_ERR (*M4AAC_freeAU_fct)(M4OSA_Context context, M4OSA_UInt32 streamId);
typedef M4OSA_ERR (*M4AAC_startReading_fct)(M4OSA_Context context, M4OSA_UInt32* streamIds);
typedef M4OSA_ERR (*M4AAC_getNbOfChannels_fct)(M4OSA_Context context, M4OSA_UInt32* channels);
typedef M4OSA_ERR (*M4AAC_getPcmFrLength_fct)(M4OSA_Context context, M4OSA_UInt32* samples);
typedef M4OSA_ERR (*M4AAC_getVersion_fct)(M4_VersionInfo* version);

struct M4AAC_ParserInterface {
    M4AAC_openRead_fct m_pFctOpenRead;
    M4AAC_closeRead_fct m_pFctCloseRead;
    M4AAC_getNextStream_fct m_pFctGetNextStream;
    M4AAC_getState_fct m_pFctGetState;
    M4AAC_getOption_fct m_pFctGetOption;
    M4AAC_setOption_fct m_pFctSetOption;
    M4AAC_seek_fct m_pFctSeek;
    M4AAC_nextAU_fct m_pFctNextAU;
    M4AAC_freeAU_fct m_pFctFreeAU;
    M4AAC_startReading_fct m_pFctStartReading;
    M4AAC_getNbOfChannels_fct m_pFctGetNbOfChannels;
    M4AAC_getPcmFrLength_fct m_pFctGetPcmFrLength;
    M4AAC_getVersion_fct m_pFctGetVersion;
};

[[nodiscard]] M4OSA_ERR M4ADTS_getInterface(M4AAC_ParserInterface* table);
[[nodiscard]] M4OSA_ERR M4ADIF_getInterface(M4AAC_ParserInterface* table);

// Sampling frequencies by the 4-bit index (0 for 13 to 15).
extern const M4OSA_UInt32 MP4AUDIO_SampleRate[16];
// Samples per frame of a frame-length index; M4ERR_PARAMETER (and 0) for an index without.
[[nodiscard]] M4OSA_ERR M4AAC_samplesPerFrame(M4OSA_UInt32 index, M4OSA_UInt32* samples);
// The standard program configuration of channel configurations 1 to 7 (others: cleared).
void AudioConfig2PCE(M4OSA_UInt32 channelConfiguration, M4AAC_ProgramConfig* out);
// The channel configuration a program configuration has, 0 when it is no standard layout.
M4OSA_UInt32 PCE2AudioConfig(const M4AAC_ProgramConfig* config);

#endif
