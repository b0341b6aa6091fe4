// The audio encoder and decoder drivers of the media path and the AMR-NB codec shells behind
// them. The encoder driver turns 20 ms chunks of microphone PCM into coded frames in the H.223
// writer; the decoder driver takes received frames from the H.223 reader once per protocol
// tick, keeps pace with the clock (late frames dropped, a silence frame when nothing came) and
// decodes into PCM for the loudspeaker. AMR-NB travels in IF2 framing on the line.
#ifndef KBTVTELS_AUDIO_H
#define KBTVTELS_AUDIO_H

#include "M4_MediaInterfaces.h"

// Results.
#define KBTVTELS_AE_ERR_FORMAT ((M4OSA_ERR)0x90120001)
#define KBTVTELS_AE_ERR_CONTEXT ((M4OSA_ERR)0x90120002)
#define KBTVTELS_AD_ERR_STREAM_TYPE ((M4OSA_ERR)0x90130001)
#define KBTVTELS_AD_ERR_SUBSCRIPTION ((M4OSA_ERR)0x90130002)
#define KBTVTELS_AD_ERR_CREATE ((M4OSA_ERR)0x90130003)
#define KBTVTELS_AD_ERR_STOP ((M4OSA_ERR)0x90130004)
#define KBTVTELS_AD_WAR_OUTPUT_FULL ((M4OSA_ERR)0x50130001)
#define KBTVTELS_AD_WAR_DECODE_FAILED ((M4OSA_ERR)0x50130002)
#define M4AE_AMRNB_ERR_INIT ((M4OSA_ERR)0x81330001)
#define M4AE_AMRNB_ERR_RELEASE ((M4OSA_ERR)0x81330002)
#define M4AE_AMRNB_OPTION_BITRATE ((M4OSA_OptionID)0x81330001)
#define M4WAR_AD_OUTPUT_FULL ((M4OSA_ERR)0x40000006)

#define KBTVTELS_AD_PCM_BUFFER_SIZE 3840
#define KBTVTELS_AMR_PCM_FRAME 320 // 160 16-bit samples at 8 kHz, 20 ms

// A buffer given to or taken from a codec shell: data and a byte count.
struct M4AE_Buffer {
    M4OSA_UInt8* data;
    M4OSA_UInt32* size;
};

struct M4AE_Interface {
    M4OSA_ERR (*init)(M4OSA_Context* context, M4OSA_UInt8 dtx);
    M4OSA_ERR (*cleanUp)(M4OSA_Context context);
    M4OSA_ERR (*step)(M4OSA_Context context, M4AE_Buffer* in, M4AE_Buffer* out);
    M4OSA_ERR (*setOption)(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
};

// ---- AMR-NB shells ------------------------------------------------------------------------

[[nodiscard]] M4OSA_ERR M4AE_init_AMRNB_AudioEncoder(M4OSA_Context* context, M4OSA_UInt8 dtx);
[[nodiscard]] M4OSA_ERR M4AE_cleanUp_AMRNB_AudioEncoder(M4OSA_Context context);
// Encodes every whole 320-byte frame of the input into IF2 frames one after the other.
[[nodiscard]] M4OSA_ERR M4AE_step_AMRNB_AudioEncoder(
    M4OSA_Context context, M4AE_Buffer* in, M4AE_Buffer* out);
// The bit rate (bit/s) picks the AMR mode; any rate not one of the eight gives 12.2 kbit/s.
[[nodiscard]] M4OSA_ERR M4AE_setOption_AMRNB_AudioEncoder(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value);
// Allocates the table (freed with M4OSA_free) and names its slot (1).
[[nodiscard]] M4OSA_ERR KBTVTELS_M4AE_AMRNB_getInterface(
    M4OSA_UInt32* slot, M4AE_Interface** table);

[[nodiscard]] M4OSA_ERR M4_CreateTravikDecoder(
    M4OSA_Context* context, M4_AudioStreamHandler* handler, M4OSA_Void* unused);
// One IF2 frame in, exactly 320 bytes of PCM out; size 0 is the end (M4WAR_NO_MORE_AU).
[[nodiscard]] M4OSA_ERR M4_DecodeTravikAudio(
    M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool unused);
[[nodiscard]] M4OSA_ERR M4_DestroyTravikDecoder(M4OSA_Context context);
// Allocates the table (freed with M4OSA_free) and names its slot (0).
[[nodiscard]] M4OSA_ERR KBTVTELS_M4AD_AMRNB_getInterface(
    M4OSA_UInt32* slot, M4AD_Interface** table);

// IF2 frames and the storage format the codec library speaks (a header byte with the frame
// type, then the speech bits from the most significant bit on). Both give the written size,
// 0 for a frame they do not know or that does not fit.
M4OSA_UInt32 KBTVTELS_amr_if2FrameSize(M4OSA_UInt8 firstByte);
M4OSA_UInt32 KBTVTELS_amr_storageToIf2(
    const M4OSA_UInt8* in, M4OSA_UInt32 inSize, M4OSA_UInt8* out, M4OSA_UInt32 room);
M4OSA_UInt32 KBTVTELS_amr_if2ToStorage(
    const M4OSA_UInt8* in, M4OSA_UInt32 inSize, M4OSA_UInt8* out, M4OSA_UInt32 room);

// ---- Encoder driver -----------------------------------------------------------------------

struct KBTVTELS_ae_UserParams {
    M4OSA_UInt32 bitRate;     // bit/s
    M4OSA_UInt32 inputFormat; // 0 PCM, 1 AMR-NB frames, 2 G.723.1 frames
    M4OSA_UInt32 codec;       // 1 AMR-NB, 2 G.723.1
    M4OSA_Context writerContext;
    M4WRITER_GlobalInterface* writerGlobal;
    M4WRITER_DataInterface* writerData;
    double unused;
    M4_ClockFct clock;
    M4OSA_UInt8 dtx;
};

struct KBTVTELS_ae_Context;

[[nodiscard]] M4OSA_ERR KBTVTELS_ae_init(KBTVTELS_ae_Context** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_ae_start(
    KBTVTELS_ae_Context* context, const KBTVTELS_ae_UserParams* params);
[[nodiscard]] M4OSA_ERR KBTVTELS_ae_process(
    KBTVTELS_ae_Context* context, M4OSA_UInt8* pcm, M4OSA_UInt32 size);
[[nodiscard]] M4OSA_ERR KBTVTELS_ae_stop(KBTVTELS_ae_Context* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_ae_cleanUp(KBTVTELS_ae_Context** context);

// ---- Decoder driver -----------------------------------------------------------------------

struct KBTVTELS_ad_UserParams {
    M4_StreamHandler* streamHandler;
    M4OSA_Context readerContext;
    M4READER_GlobalInterface* readerGlobal;
    M4READER_DataInterface* readerData;
    double unused;
    M4OSA_UInt32 decodeMode; // 0: to PCM
    M4_ClockFct clock;
};

// The call recorder's write function, as the decoder driver feeds received AMR-NB to it:
// (recorder, stream description, access unit, 0, out answer: 1 asks for a hold-back).
typedef M4OSA_ERR (*KBTVTELS_ad_RecordWriteFct)(M4OSA_Context recorder,
    M4WRITER_StreamDescription* stream, M4WRITER_AccessUnit* unit, M4OSA_UInt32 unused,
    M4OSA_UInt32* answer);
struct KBTVTELS_ad_RecordInterface {
    KBTVTELS_ad_RecordWriteFct write;
    M4OSA_Void* second;
};

struct KBTVTELS_ad_Context;

[[nodiscard]] M4OSA_ERR KBTVTELS_ad_init(KBTVTELS_ad_Context** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_ad_start(
    KBTVTELS_ad_Context* context, const KBTVTELS_ad_UserParams* params);
// One protocol tick: the PCM decoded (a buffer of the driver's, valid to the next tick) and its
// size; with no PCM address the due frames are taken off the reader and not decoded.
[[nodiscard]] M4OSA_ERR KBTVTELS_ad_process(
    KBTVTELS_ad_Context* context, M4OSA_UInt8** pcm, M4OSA_UInt32* size);
[[nodiscard]] M4OSA_ERR KBTVTELS_ad_stop(KBTVTELS_ad_Context* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_ad_reset(KBTVTELS_ad_Context* context);
[[nodiscard]] M4OSA_ERR KBTVTELS_ad_cleanUp(KBTVTELS_ad_Context** context);
[[nodiscard]] M4OSA_ERR KBTVTELS_ad_getADShellContext(
    KBTVTELS_ad_Context* context, M4OSA_Context* shell);
[[nodiscard]] M4OSA_ERR KBTVTELS_ad_setAVSyncDelay(
    KBTVTELS_ad_Context* context, M4OSA_UInt32 skewDelay, M4OSA_UInt32 syncDelay);
[[nodiscard]] M4OSA_ERR KBTVTELS_ad_setFileRecordMgrContext(KBTVTELS_ad_Context* context,
    M4OSA_Context recorder, const KBTVTELS_ad_RecordInterface* recorderInterface);
[[nodiscard]] M4OSA_ERR KBTVTELS_ad_setAudioStreamDescriptors(
    KBTVTELS_ad_Context* context, M4OSA_UInt32 streamType, M4OSA_Bool incoming);

#endif
