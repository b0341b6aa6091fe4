// The player's audio decoder shells: AAC (MPEG-4 audio of a 3GP/MP4 file, ADTS and ADIF) and
// Windows Media Audio 1 and 2 (of an ASF file) through libavcodec, and AMR narrow band (storage-format frames) through the AMR-NB library,
// each to interleaved 16-bit PCM.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <opencore-amrnb/interf_dec.h>

#include "M4DECODER_Shells.h"
#include "M4OSA_Memory.h"

#include "zjx/base/byte_order.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Turns compressed audio units into interleaved 16-bit PCM behind tables of function pointers, one
// table for each codec family. A getInterface call allocates a table, and its create entry builds
// a context over the reader's stream handler, which the context keeps as a plain pointer and
// writes the channel count and sampling rate back into. AAC opens its decoder once in create to
// learn the stream's properties and again in start, while WMA keeps the decoder that create opened
// and AMR has no start at all. Step then takes a unit and an output buffer, and reports through
// the input buffer's size how much of the unit was used. AAC and AMR write PCM straight to the
// output, whereas WMA collects it in a pending queue because its frames need not match the output
// buffer.
constexpr M4OSA_CoreID kComponent = 0x123;
// Also the frame length that start publishes and the size of the silence written when nothing can
// be decoded.
constexpr M4OSA_UInt32 kAacFrame = 1024; // samples per channel

// Raw AAC frames that decode to one frame of silence, for a frame that cannot be decoded.
constexpr uint8_t kSilenceMono[4] = {0x00, 0xC8, 0x20, 0x07};
constexpr uint8_t kSilenceStereo[6] = {0x21, 0x10, 0x03, 0x20, 0x54, 0x1C};

// The codec pointer is null between create and start, and step refuses to run in that state. The
// context lives in M4OSA_malloc memory, so it is built with placement new and must go back through
// freeAac.
struct AacShell {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    M4OSA_UInt32 outputMode = 0;
    // Create copies all seven words to the caller's properties block. Word 0 is filled only for
    // ADTS and ADIF, from the middle word of the reader's record, and words 3 to 6 stay 0.
    M4OSA_UInt32 properties[7] = {}; // [1] channels, [2] sampling frequency
    M4_AudioStreamHandler* handler = nullptr;
    // Word 0 is read by start, so a change made through setOption reaches outputMode only at the
    // next start.
    M4OSA_UInt32 userParams[3] = {}; // [0] decoding mode 0, 1 or 2
    M4OSA_UInt32 frameGap = 0;
    // Step looks at this together with frameGap; the initial 1 keeps the input size as the caller
    // gave it.
    M4OSA_UInt8 blockCount = 1;
};

AacShell* aac(M4OSA_Context c) { return static_cast<AacShell*>(c); }

// Works on a half-built context too, since the libav free functions accept pointers that are still
// null. Freeing the codec context also releases the extradata attached to it. The destructor is
// called by hand because the memory did not come from new.
void freeAac(AacShell* s)
{
    if (s == nullptr) {
        return;
    }
    avcodec_free_context(&s->codec);
    av_frame_free(&s->frame);
    av_packet_free(&s->packet);
    s->~AacShell();
    M4OSA_free(s);
}

// The decoder over the handler's configuration (none for ADTS and ADIF streams).
bool openAac(AacShell* s)
{
    // The log level is global to the process, so this silences libav for its other users as well.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    // On a failure here or below, whatever was allocated stays in the shell; create releases it
    // through freeAac.
    if (codec == nullptr || (s->codec = avcodec_alloc_context3(codec)) == nullptr) {
        return false;
    }
    s->codec->thread_count = 1;
    // Only a request: the decoder may still answer with another format, such as planar float,
    // which is why decodeAac looks at the format of each frame.
    s->codec->request_sample_fmt = AV_SAMPLE_FMT_S16;
    const M4_StreamHandler& h = s->handler->m_basicProperties;
    // Raw AAC frames do not describe themselves, so the decoder needs the AudioSpecificConfig as
    // extradata. An ADTS or ADIF stream carries that information in its own headers, and its
    // decoder info here holds the reader's record instead, which must not be passed on as a
    // configuration.
    if (h.m_streamType == M4DA_StreamTypeAudioAac && h.m_pDecoderSpecificInfo != nullptr
        && h.m_decoderSpecificInfoSize > 0) {
        const auto n = size_t(h.m_decoderSpecificInfoSize);
        // libavcodec's bit readers may read past the end, so extradata needs zeroed padding behind
        // it. It has to come from the av_malloc family because avcodec_free_context frees it.
        s->codec->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        if (s->codec->extradata == nullptr) {
            return false;
        }
        std::memcpy(s->codec->extradata, h.m_pDecoderSpecificInfo, n);
        s->codec->extradata_size = int(n);
    }
    return avcodec_open2(s->codec, codec, nullptr) >= 0;
}

int16_t toPcm(float v)
{
    // Full scale is 32768, so 0.5 becomes 16384 and -1.0 becomes -32768 exactly, but 1.0 gives
    // 32768, which does not fit and is clipped to 32767. Without the clip the cast would wrap a
    // loud peak to the opposite sign.
    const long x = std::lrintf(v * 32768.0f);
    return int16_t(x < -32768 ? -32768 : x > 32767 ? 32767 : x);
}

// Decodes one raw frame; the PCM (when out is given) interleaved into out, at most its size.
int decodeAac(AacShell* s, const uint8_t* data, M4OSA_UInt32 size, M4AD_Buffer* out)
{
    // The packet only borrows the caller's bytes. It has no buffer reference, so libavcodec makes
    // its own copy on sending, and both fields are cleared right after so that no pointer to the
    // caller's memory is left behind.
    s->packet->data = const_cast<uint8_t*>(data);
    s->packet->size = int(size);
    int r = avcodec_send_packet(s->codec, s->packet);
    s->packet->data = nullptr;
    s->packet->size = 0;
    if (r < 0) {
        return r;
    }
    r = avcodec_receive_frame(s->codec, s->frame);
    if (r < 0) {
        // EAGAIN means the decoder wants more input before it can give a frame. That counts as
        // success, with nothing written to the output.
        return r == AVERROR(EAGAIN) ? 0 : r;
    }
    // A null output still decodes the frame, which updates the decoder's state, and then drops the
    // PCM; step uses this after a jump.
    if (out != nullptr && out->m_dataAddress != nullptr) {
        const int channels = s->frame->ch_layout.nb_channels;
        auto* pcm = reinterpret_cast<int16_t*>(out->m_dataAddress);
        // Room counts 16-bit samples over all channels. A 2048-byte buffer holds 1024 of them, so
        // of a 1024-sample stereo frame only the first 512 pairs are written.
        const size_t room = out->m_bufferSize / 2;
        const auto fmt = AVSampleFormat(s->frame->format);
        for (int i = 0; i < s->frame->nb_samples; i++) {
            for (int c = 0; c < channels; c++) {
                // Position in the interleaved output: sample 3 of channel 1 in a stereo stream
                // goes to index 7.
                const size_t at = size_t(i) * size_t(channels) + size_t(c);
                if (at >= room) {
                    break;
                }
                // Planar formats keep one plane per channel, indexed by the sample number alone.
                // Packed formats have a single plane already in output order, so the output index
                // serves for reading too. Anything not listed is read as packed 16-bit.
                switch (fmt) {
                case AV_SAMPLE_FMT_FLTP:
                    pcm[at] = toPcm(reinterpret_cast<const float*>(s->frame->extended_data[c])[i]);
                    break;
                case AV_SAMPLE_FMT_FLT:
                    pcm[at] = toPcm(reinterpret_cast<const float*>(s->frame->data[0])[at]);
                    break;
                case AV_SAMPLE_FMT_S16P:
                    pcm[at] = reinterpret_cast<const int16_t*>(s->frame->extended_data[c])[i];
                    break;
                default:
                    pcm[at] = reinterpret_cast<const int16_t*>(s->frame->data[0])[at];
                    break;
                }
            }
        }
    }
    av_frame_unref(s->frame);
    return 0;
}

// The sampling frequency of an AudioSpecificConfig (object type, frequency index or the
// frequency itself); 0 when it says none.
M4OSA_UInt32 configRate(const M4OSA_UInt8* c, M4OSA_Int32 size)
{
    // Indexed by the 4-bit frequency index of the configuration, so the order of the entries
    // matters.
    static const M4OSA_UInt32 kRates[13]
        = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    if (c == nullptr || size < 2) {
        return 0;
    }
    M4OSA_UInt32 bit = (c[0] >> 3) == 31 ? 11 : 5; // an escaped object type takes 6 more bits
    // Reads most significant bit first and moves the shared bit position on, so successive calls
    // read successive fields. Bits past the end count as 0, which keeps a short configuration from
    // being read out of bounds.
    auto bits = [&](M4OSA_UInt32 n) {
        M4OSA_UInt32 v = 0;
        for (M4OSA_UInt32 i = 0; i < n; i++, bit++) {
            const M4OSA_UInt32 at = bit / 8;
            v = v << 1 | (at < M4OSA_UInt32(size) ? (c[at] >> (7 - bit % 8) & 1u) : 0u);
        }
        return v;
    };
    // For the bytes 0x12 0x10 the object type is 2, reading starts at bit 5, and the four bits
    // 0100 give index 4, which is 44100 Hz.
    const M4OSA_UInt32 index = bits(4);
    // Index 15 announces the frequency itself in the next 24 bits. Indexes 13 and 14 have no table
    // entry and give 0.
    return index == 15 ? bits(24) : index < 13 ? kRates[index] : 0;
}

// Its members are plain pointers, so it is filled by assignment and freed without a destructor
// call, unlike the other two shells.
struct AmrShell {
    void* decoder = nullptr;
    M4_AudioStreamHandler* handler = nullptr;
};

// Bytes of a storage-format frame (header byte included) by frame type.
constexpr M4OSA_UInt32 kAmrFrameBytes[16]
    = {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 1, 1, 1, 1};

} // namespace

// ---- AAC -----------------------------------------------------------------------------------

M4OSA_ERR M4AD_DHV_AAC_getInterface(M4AD_Type* type, M4AD_Interface** table)
{
    if (type == nullptr || table == nullptr) {
        return M4ERR_PARAMETER;
    }
    *table = static_cast<M4AD_Interface*>(
        M4OSA_malloc(sizeof(M4AD_Interface), kComponent, "M4AD_Interface"));
    // Each call makes a new table, which then belongs to the caller. The type is written only once
    // the allocation has succeeded.
    if (*table == nullptr) {
        return M4ERR_ALLOC;
    }
    **table = M4AD_Interface{M4AD_AAC_create, M4AD_AAC_start, M4AD_AAC_step, M4AD_AAC_getVersion,
        M4AD_AAC_destroy, M4AD_AAC_reset, M4AD_AAC_setOption, M4AD_AAC_getOption};
    *type = M4AD_kTypeAAC;
    return M4NO_ERROR;
}

// Finds out the channel count and sampling rate and stores them in the handler, using a decoder
// that is opened only for this and closed again. The context is handed out at the very end, so a
// failed call leaves the caller with null.
M4OSA_ERR M4AD_AAC_create(
    M4OSA_Context* context, M4_AudioStreamHandler* handler, M4OSA_Void* properties)
{
    if (context == nullptr || handler == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    const M4_StreamType type = handler->m_basicProperties.m_streamType;
    if (type != M4DA_StreamTypeAudioAac && type != M4DA_StreamTypeAudioAacADTS
        && type != M4DA_StreamTypeAudioAacADIF) {
        return M4ERR_PARAMETER;
    }
    auto* s = static_cast<AacShell*>(M4OSA_malloc(sizeof(AacShell), kComponent, "M4AD_AacContext"));
    if (s == nullptr) {
        return M4ERR_ALLOC;
    }
    new (s) AacShell{};
    s->handler = handler;
    const auto* user
        = static_cast<const M4READER_AudioSbrUserdata*>(handler->m_basicProperties.m_pUserData);
    // The reader has to attach its record to the handler as user data, because the decoding mode
    // is chosen from it further down. Without it the create fails.
    if (user == nullptr) {
        freeAac(s);
        return M4ERR_AAC_NO_READER_RECORD;
    }
    const M4_StreamHandler& h = handler->m_basicProperties;
    // Word 0 goes to properties[2] and word 2 to properties[1], so a record of 44100, x, 2 gives
    // two channels at 44100 Hz. A missing or shorter record leaves these properties at 0. The
    // words are copied with memcpy, so the byte pointer needs no alignment.
    if (type != M4DA_StreamTypeAudioAac && h.m_pDecoderSpecificInfo != nullptr
        && h.m_decoderSpecificInfoSize >= 12) {
        // The reader's header record: word 0 the sampling frequency, word 2 the channels.
        M4OSA_UInt32 words[3];
        std::memcpy(words, h.m_pDecoderSpecificInfo, sizeof(words));
        s->properties[0] = words[1];
        s->properties[1] = words[2];
        s->properties[2] = words[0];
    }
    // The stream's properties from the library's reading of its configuration.
    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (s->frame == nullptr || s->packet == nullptr || !openAac(s)) {
        freeAac(s);
        return M4ERR_STATE;
    }
    if (type == M4DA_StreamTypeAudioAac) {
        // Opening the decoder with a configuration fills in these two fields. Where the library
        // gives no rate, the configuration is parsed directly.
        s->properties[1] = M4OSA_UInt32(s->codec->ch_layout.nb_channels);
        s->properties[2] = M4OSA_UInt32(s->codec->sample_rate);
        if (s->properties[2] == 0) {
            s->properties[2] = configRate(h.m_pDecoderSpecificInfo, h.m_decoderSpecificInfoSize);
        }
    }
    avcodec_free_context(&s->codec); // made again by start
    // The caller's block must have room for all seven words.
    if (properties != nullptr) {
        std::memcpy(properties, s->properties, sizeof(s->properties));
    }
    handler->m_nbChannels = s->properties[1];
    handler->m_samplingFrequency = s->properties[2];
    // With no first access unit to go by, the reader's SBR flag alone moves the decoding mode from
    // 0 to 1, which start later turns into output mode 2.
    const bool noFirst = user->m_pFirstAU == nullptr || user->m_pFirstAU->m_size == 0;
    if (noFirst && s->userParams[0] == 0 && user->m_bIsSbrEnabled == 1) {
        s->userParams[0] = 1;
    }
    *context = s;
    return M4NO_ERROR;
}

// Must come before the first step, since create leaves no decoder open. A decoder that is already
// there is kept.
M4OSA_ERR M4AD_AAC_start(M4OSA_Context context)
{
    AacShell* s = aac(context);
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->codec == nullptr && !openAac(s)) {
        return M4ERR_STATE;
    }
    M4_AudioStreamHandler* h = s->handler;
    h->m_byteFrameLength = kAacFrame;
    // The library's values replace those from create only when it has some. For ADTS and ADIF it
    // may know neither before the first frame is decoded, and the reader's values then stay.
    if (s->codec->ch_layout.nb_channels > 0) {
        h->m_nbChannels = M4OSA_UInt32(s->codec->ch_layout.nb_channels);
    }
    if (s->codec->sample_rate > 0) {
        h->m_samplingFrequency = M4OSA_UInt32(s->codec->sample_rate);
    }
    h->m_byteSampleSize = 2;
    // Modes 0, 1 and 2 become output modes 1, 2 and 3; any other mode gives 0.
    s->outputMode = s->userParams[0] <= 2 ? s->userParams[0] + 1 : 0;
    return M4NO_ERROR;
}

// Decodes one unit into the output. A unit the decoder refuses is replaced by silence and still
// reported as success, so playback goes on instead of stopping at one damaged frame.
M4OSA_ERR M4AD_AAC_step(M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool jump)
{
    AacShell* s = aac(context);
    if (s == nullptr || in == nullptr || out == nullptr || s->codec == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (in->m_dataAddress == nullptr || in->m_bufferSize == 0) {
        return M4WAR_NO_MORE_AU;
    }
    if (jump) {
        // The first unit after a jump only primes the decoder; the sizes stay as given.
        return decodeAac(s, in->m_dataAddress, in->m_bufferSize, nullptr) < 0 ? M4ERR_STATE
                                                                              : M4NO_ERROR;
    }
    if (decodeAac(s, in->m_dataAddress, in->m_bufferSize, out) < 0) {
        // A ready-made silent frame exists for one and two channels only. Other layouts return an
        // error.
        const M4OSA_UInt32 channels = s->handler->m_nbChannels;
        if (channels != 1 && channels != 2) {
            return M4ERR_PARAMETER;
        }
        const uint8_t* silence = channels == 1 ? kSilenceMono : kSilenceStereo;
        const M4OSA_UInt32 size = channels == 1 ? sizeof(kSilenceMono) : sizeof(kSilenceStereo);
        // The silence goes through the decoder first, so that its state moves on along with the
        // output. The fallback clears one frame of PCM, 2048 bytes for mono or 4096 for stereo,
        // limited to the size of the buffer.
        if (decodeAac(s, silence, size, out) < 0) {
            // The library takes no raw frame without a configuration: silence written here.
            std::memset(out->m_dataAddress, 0,
                std::min<size_t>(out->m_bufferSize, size_t(kAacFrame) * channels * 2));
        }
    }
    // The input size is handed back two bytes larger than it came, for example 302 for a unit of
    // 300. This needs a block count above 1 and a frame gap of 0; the path taken after a jump
    // returns before it.
    if (s->blockCount > 1 && s->frameGap == 0) {
        in->m_bufferSize += 2;
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_AAC_getVersion(M4OSA_Context, M4_VersionInfo* version)
{
    if (version == nullptr) {
        return M4ERR_PARAMETER;
    }
    *version = M4_VersionInfo{
        LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR, LIBAVCODEC_VERSION_MICRO, 16};
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_AAC_destroy(M4OSA_Context context)
{
    freeAac(aac(context));
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_AAC_reset(M4OSA_Context context)
{
    AacShell* s = aac(context);
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Between create and start there is no decoder and so nothing to flush. Otherwise the flush
    // drops what earlier frames left behind while the decoder stays open.
    if (s->codec != nullptr) {
        avcodec_flush_buffers(s->codec);
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_AAC_setOption(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    AacShell* s = aac(context);
    if (s == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The width of the value depends on the option: one 32-bit word, a single byte, or three
    // 32-bit words. The value pointer must cover that many bytes.
    switch (option) {
    case M4AD_kOptionID_AacFrameGap:
        s->frameGap = *static_cast<const M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4AD_kOptionID_AacBlockCount:
        s->blockCount = *static_cast<const M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    case M4AD_kOptionID_AacUserParams:
        std::memcpy(s->userParams, value, sizeof(s->userParams));
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4AD_AAC_getOption(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    AacShell* s = aac(context);
    if (s == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The output mode is the one readable option. It is 0 until start has worked it out.
    if (option != M4AD_kOptionID_AacOutputMode) {
        return M4ERR_BAD_OPTION_ID;
    }
    *static_cast<M4OSA_UInt32*>(value) = s->outputMode;
    return M4NO_ERROR;
}

// ---- AMR narrow band -----------------------------------------------------------------------

M4OSA_ERR M4AD_DHV_AMRNB_getInterface(M4AD_Type* type, M4AD_Interface** table)
{
    if (type == nullptr || table == nullptr) {
        return M4ERR_PARAMETER;
    }
    *table = static_cast<M4AD_Interface*>(
        M4OSA_malloc(sizeof(M4AD_Interface), kComponent, "M4AD_Interface"));
    // The start, reset and both option entries of this table are null, so a user of the table has
    // to test them before calling.
    if (*table == nullptr) {
        return M4ERR_ALLOC;
    }
    **table = M4AD_Interface{M4AD_DHV_AMRNB_create, nullptr, M4AD_DHV_AMRNB_step,
        M4AD_DHV_AMRNB_getVersion, M4AD_DHV_AMRNB_destroy, nullptr, nullptr, nullptr};
    *type = M4AD_kTypeAMRNB;
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_DHV_AMRNB_create(M4OSA_Context* context, M4_AudioStreamHandler* handler, M4OSA_Void*)
{
    if (context == nullptr || handler == nullptr
        || handler->m_basicProperties.m_streamType != M4DA_StreamTypeAudioAmrNarrowBand) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    auto* s
        = static_cast<AmrShell*>(M4OSA_malloc(sizeof(AmrShell), kComponent, "M4AD_AmrNbContext"));
    if (s == nullptr) {
        return M4ERR_ALLOC;
    }
    *s = AmrShell{nullptr, handler};
    // AMR narrow band has a fixed format: 8000 Hz mono in frames of 160 samples, which is 20 ms
    // each. The handler can therefore be filled in without looking at the stream.
    handler->m_samplingFrequency = 8000;
    s->decoder = Decoder_Interface_init();
    if (s->decoder == nullptr) {
        M4OSA_free(s);
        return M4ERR_AMRNB_INIT;
    }
    handler->m_nbChannels = 1;
    handler->m_byteFrameLength = 160;
    handler->m_byteSampleSize = 2;
    *context = s;
    return M4NO_ERROR;
}

// Decodes the first frame of the unit and cuts the input size down to that frame. A unit of 64
// bytes holding two 32-byte frames thus comes back with size 32, and the caller passes the
// remainder in the next step.
M4OSA_ERR M4AD_DHV_AMRNB_step(M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool)
{
    auto* s = static_cast<AmrShell*>(context);
    if (s == nullptr || in == nullptr || out == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (in->m_dataAddress == nullptr || in->m_bufferSize == 0) {
        return M4WAR_NO_MORE_AU;
    }
    // The frame type sits in bits 3 to 6 of the header byte. 0x3C gives type 7 and 32 bytes, 0x04
    // gives type 0 and 13 bytes. The mask keeps the index within the table's 16 entries.
    const M4OSA_UInt32 bytes = kAmrFrameBytes[in->m_dataAddress[0] >> 3 & 0x0F];
    // One frame is 160 samples of two bytes, and a step writes all 320 bytes or nothing.
    if (out->m_dataAddress == nullptr || out->m_bufferSize < 320) {
        return M4ERR_PARAMETER;
    }
    // A frame cut short is decoded from a copy padded with zeros.
    uint8_t frame[32] = {};
    // The table's largest entry is 32, so the copy cannot overrun the local frame.
    std::memcpy(frame, in->m_dataAddress, in->m_bufferSize < bytes ? in->m_bufferSize : bytes);
    short pcm[160];
    // The last argument is the bad-frame indicator; 0 has the frame decoded as a good one.
    Decoder_Interface_Decode(s->decoder, frame, pcm, 0);
    std::memcpy(out->m_dataAddress, pcm, sizeof(pcm));
    // One frame a step; the caller comes back for the rest of the unit.
    in->m_bufferSize = in->m_bufferSize < bytes ? in->m_bufferSize : bytes;
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_DHV_AMRNB_getVersion(M4OSA_Context, M4_VersionInfo* version)
{
    if (version == nullptr) {
        return M4ERR_PARAMETER;
    }
    *version = M4_VersionInfo{1, 2, 3, 16};
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_DHV_AMRNB_destroy(M4OSA_Context context)
{
    auto* s = static_cast<AmrShell*>(context);
    if (s != nullptr) {
        // Create hands out a context only when its decoder exists, so there is one to close here.
        Decoder_Interface_exit(s->decoder);
        M4OSA_free(s);
    }
    return M4NO_ERROR;
}

// reach-kept: the audio shells' session helper in their interface; nothing calls it
M4OSA_ERR M4_SetaudioSession(M4OSA_UInt32* session, M4OSA_UInt32 value)
{
    if (session == nullptr) {
        return M4OSA_ERR(0x80000004);
    }
    *session = value;
    return M4NO_ERROR;
}

// ---- Windows Media Audio -------------------------------------------------------------------

namespace {

// Holds vectors, so the raw M4OSA_malloc memory needs placement new before use and the destructor
// before it is freed.
struct WmaShell {
    AVCodecContext* codec = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    M4_AudioStreamHandler* handler = nullptr;
    std::vector<uint8_t> config;  // the wave-format record the library is opened with
    std::vector<int16_t> pending; // decoded PCM not handed out yet, interleaved
    // Counts samples, not bytes. Everything before it in pending has been handed out, and it never
    // passes the end of the vector.
    size_t pendingAt = 0;
    // Once set, step does not ask the library for its remaining frame again. Jump and reset clear
    // it together with a decoder flush.
    bool drained = false; // the library gave its last frame at the end of the stream
};

WmaShell* wma(M4OSA_Context c) { return static_cast<WmaShell*>(c); }

// Expects a non-null shell, which destroy checks first. Members that create has not reached are
// still null and are skipped by the libav calls.
void freeWma(WmaShell* s)
{
    avcodec_free_context(&s->codec);
    av_frame_free(&s->frame);
    av_packet_free(&s->packet);
    s->~WmaShell();
    M4OSA_free(s);
}

// The library opened over the wave-format record: format tag, channels, rate, bytes per
// second, block alignment, bits, then the codec's own bytes.
bool openWma(WmaShell* s)
{
    // Reads fixed offsets and later subtracts 18 from the size, so the record must hold at least
    // 18 bytes. Create makes sure of that before calling.
    const uint8_t* w = s->config.data();
    const M4OSA_UInt32 tag = zjx::load_le16(w), channels = zjx::load_le16(w + 2);
    const M4OSA_UInt32 rate = zjx::load_le32(w + 4), bytesPerSecond = zjx::load_le32(w + 8);
    const M4OSA_UInt32 block = zjx::load_le16(w + 12);
    const AVCodecID id = tag == 0x160 ? AV_CODEC_ID_WMAV1
        : tag == 0x161                ? AV_CODEC_ID_WMAV2
                                      : AV_CODEC_ID_NONE;
    if (id == AV_CODEC_ID_NONE || channels < 1 || channels > 2 || rate == 0 || rate > 96000
        || block == 0) {
        return false;
    }
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr || (s->codec = avcodec_alloc_context3(codec)) == nullptr) {
        return false;
    }
    s->codec->thread_count = 1;
    // WMA packets do not carry these values, so they must be in place before avcodec_open2. The
    // record gives bytes per second while the library takes bits: 16000 becomes 128000.
    av_channel_layout_default(&s->codec->ch_layout, int(channels));
    s->codec->sample_rate = int(rate);
    s->codec->bit_rate = int64_t(bytesPerSecond) * 8;
    s->codec->block_align = int(block);
    // What follows the 18-byte fixed part is the codec's own data and becomes the extradata,
    // zero-padded and owned by the codec context.
    const size_t extra = s->config.size() - 18;
    if (extra != 0) {
        s->codec->extradata
            = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (s->codec->extradata == nullptr) {
            return false;
        }
        std::memcpy(s->codec->extradata, w + 18, extra);
        s->codec->extradata_size = int(extra);
    }
    return avcodec_open2(s->codec, codec, nullptr) >= 0;
}

// Decodes one unit (none: the end of the stream, where the library gives the frame it still
// holds), adding its PCM to what is pending; false when the library refuses it.
bool decodeWma(WmaShell* s, const uint8_t* data, M4OSA_UInt32 size)
{
    // The copy gives the decoder the zeroed padding it may read past the unit's end.
    std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (data != nullptr) {
        std::memcpy(padded.data(), data, size);
    }
    s->packet->data = padded.data();
    s->packet->size = int(size);
    // A null packet puts the decoder into draining. From then on it takes no more units until
    // avcodec_flush_buffers is called.
    const int r = avcodec_send_packet(s->codec, data != nullptr ? s->packet : nullptr);
    s->packet->data = nullptr;
    s->packet->size = 0;
    if (r < 0) {
        return false;
    }
    // Drops the samples already handed out before new ones are added, so the queue does not grow
    // with the length of the stream. A refused unit returns earlier and leaves the queue as it
    // was.
    if (s->pendingAt != 0) {
        s->pending.erase(s->pending.begin(), s->pending.begin() + long(s->pendingAt));
        s->pendingAt = 0;
    }
    // One unit can hold several frames, so frames are taken until the library has no more. True is
    // returned even if none came, and the caller has to look at how much is pending.
    while (avcodec_receive_frame(s->codec, s->frame) == 0) {
        const int channels = s->frame->ch_layout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(AVSampleFormat(s->frame->format));
        const bool fl = AVSampleFormat(s->frame->format) == AV_SAMPLE_FMT_FLTP
            || AVSampleFormat(s->frame->format) == AV_SAMPLE_FMT_FLT;
        for (int i = 0; i < s->frame->nb_samples; i++) {
            for (int c = 0; c < channels; c++) {
                // Planar samples are found by sample number in the channel's own plane, packed
                // ones by their interleaved position in plane 0. Either way they are queued in
                // interleaved order.
                const size_t at = planar ? size_t(i) : size_t(i) * size_t(channels) + size_t(c);
                const uint8_t* plane = s->frame->extended_data[planar ? c : 0];
                s->pending.push_back(fl ? toPcm(reinterpret_cast<const float*>(plane)[at])
                                        : reinterpret_cast<const int16_t*>(plane)[at]);
            }
        }
        av_frame_unref(s->frame);
    }
    return true;
}

} // namespace

M4OSA_ERR M4AD_WMA_getInterface(M4AD_Type* type, M4AD_Interface** table)
{
    if (type == nullptr || table == nullptr) {
        return M4ERR_PARAMETER;
    }
    *table = static_cast<M4AD_Interface*>(
        M4OSA_malloc(sizeof(M4AD_Interface), kComponent, "M4AD_Interface"));
    if (*table == nullptr) {
        return M4ERR_ALLOC;
    }
    **table = M4AD_Interface{M4AD_WMA_create, M4AD_WMA_start, M4AD_WMA_step, M4AD_WMA_getVersion,
        M4AD_WMA_destroy, M4AD_WMA_reset, nullptr, nullptr};
    *type = M4AD_Type(M4AD_kTypeWMA);
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_WMA_create(M4OSA_Context* context, M4_AudioStreamHandler* handler, M4OSA_Void*)
{
    if (context == nullptr || handler == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    const M4_StreamHandler& h = handler->m_basicProperties;
    if (h.m_streamType != M4DA_StreamTypeAudioWma) {
        return M4ERR_PARAMETER;
    }
    // 18 bytes is the fixed part of the wave-format record that openWma reads without further
    // checks.
    if (h.m_pDecoderSpecificInfo == nullptr || h.m_decoderSpecificInfoSize < 18
        || h.m_decoderSpecificInfoSize > 65536) {
        return M4ERR_STATE;
    }
    auto* s = static_cast<WmaShell*>(M4OSA_malloc(sizeof(WmaShell), kComponent, "M4AD_WmaContext"));
    if (s == nullptr) {
        return M4ERR_ALLOC;
    }
    new (s) WmaShell{};
    s->handler = handler;
    // The record is copied, so openWma works on the shell's own bytes and not on the handler's.
    s->config.assign(
        h.m_pDecoderSpecificInfo, h.m_pDecoderSpecificInfo + h.m_decoderSpecificInfoSize);
    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (s->frame == nullptr || s->packet == nullptr || !openWma(s)) {
        freeWma(s);
        return M4ERR_STATE;
    }
    *context = s;
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_WMA_start(M4OSA_Context context)
{
    WmaShell* s = wma(context);
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The decoder has been open since create, so this only publishes its values. The handler's
    // frame length is not set here.
    M4_AudioStreamHandler* h = s->handler;
    h->m_nbChannels = M4OSA_UInt32(s->codec->ch_layout.nb_channels);
    h->m_samplingFrequency = M4OSA_UInt32(s->codec->sample_rate);
    h->m_byteSampleSize = 2;
    return M4NO_ERROR;
}

// Each step hands out one output buffer of PCM once that much is decoded. The unit is decoded
// (and consumed whole) only while less than that is pending; a unit that was not needed yet is
// left for the next step, as its consumed size 0 says. At the end (no unit) the rest goes out.
M4OSA_ERR M4AD_WMA_step(M4OSA_Context context, M4AD_Buffer* in, M4AD_Buffer* out, M4OSA_Bool jump)
{
    WmaShell* s = wma(context);
    if (s == nullptr || in == nullptr || out == nullptr || out->m_dataAddress == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Counted in samples over all channels, the same unit as pending and pendingAt.
    const size_t want = out->m_bufferSize / 2;
    const bool end = in->m_dataAddress == nullptr || in->m_bufferSize == 0;
    // PCM queued before the jump belongs to the old position and is dropped. The flush also takes
    // the decoder out of draining, so decoding can resume after the end was reached.
    if (jump) {
        avcodec_flush_buffers(s->codec);
        s->pending.clear();
        s->pendingAt = 0;
        s->drained = false;
    }
    const size_t held = s->pending.size() - s->pendingAt;
    if (end && !s->drained) {
        (void)decodeWma(s, nullptr, 0);
        s->drained = true;
    }
    // With room for 2048 samples and 500 held the unit is decoded. With 2048 held it is not
    // touched, and the output is served from the queue alone.
    if (!end && held < want) {
        // The zeros fill the queue up to exactly one output buffer: 1548 of them when 500 of 2048
        // are held. This step can then still deliver.
        if (!decodeWma(s, in->m_dataAddress, in->m_bufferSize)) {
            // A damaged unit is dropped; what it would have given is silence.
            s->pending.insert(s->pending.end(), want - held, 0);
        }
    } else if (!end) {
        in->m_bufferSize = 0;
    }
    const size_t now = s->pending.size() - s->pendingAt;
    // Reported only when both the decoder and the queue are empty, so the last samples go out
    // first.
    if (end && now == 0) {
        out->m_bufferSize = 0;
        return M4WAR_NO_MORE_AU;
    }
    // An output size of 0 with success tells the caller that the unit was taken but no PCM is
    // ready yet.
    if (now < want && !end) {
        out->m_bufferSize = 0; // more units needed for one buffer
        return M4NO_ERROR;
    }
    const size_t give = std::min(now, want);
    std::memcpy(out->m_dataAddress, s->pending.data() + s->pendingAt, give * 2);
    // Reached only at the end of the stream. With 600 samples left for a 2048-sample buffer, 1200
    // bytes are copied and 2896 cleared, and the buffer is still reported as full.
    if (give < want) {
        std::memset(out->m_dataAddress + give * 2, 0, (want - give) * 2);
    }
    s->pendingAt += give;
    out->m_bufferSize = M4OSA_UInt32(want * 2);
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_WMA_getVersion(M4OSA_Context, M4_VersionInfo* version)
{
    if (version == nullptr) {
        return M4ERR_PARAMETER;
    }
    *version = M4_VersionInfo{
        LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR, LIBAVCODEC_VERSION_MICRO, 16};
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_WMA_destroy(M4OSA_Context context)
{
    if (context != nullptr) {
        freeWma(wma(context));
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4AD_WMA_reset(M4OSA_Context context)
{
    WmaShell* s = wma(context);
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The flush is also what lets a drained decoder accept units again. Queue, position and
    // drained flag have to be cleared with it, or old PCM would be played first.
    avcodec_flush_buffers(s->codec);
    s->pending.clear();
    s->pendingAt = 0;
    s->drained = false;
    return M4NO_ERROR;
}
