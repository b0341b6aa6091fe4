// The recording graph: its settings, the engine's chunks and frames into the audio source and
// the video encoder, the output descriptor for the muxer, and its state changes.
#include "tarsel_graph_omx.h"

#include <android/log.h>

#include <OMX_Audio.h>
#include <OMX_Video.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Gathers the recording settings, turns them into OpenMAX parameters for the sources, encoders and
// muxer, feeds them captured data and moves the graph between states. Most setters only store into
// settings_; setRecorderPortDefinition later reads it and configures the components, so the
// sources, codecs and sizes have to be chosen before that call. Component pointers found on the
// way are kept in members until removeComponents clears them. On a stop, setState has endStreams
// push end-of-stream markers through the graph, and componentBufferFlag counts them as they reach
// the muxer. componentError reports a refused setup back to setState through setup_failed_.
#define REC_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-RecorderOMX", __VA_ARGS__)

namespace {

constexpr const char* kTiVideoEncoder = "OMX.TI.Video.Encoder";
// Our muxer's output container (a pointer to an OMX_U32 holding the container type).
constexpr OMX_INDEXTYPE kIndexContainerType = static_cast<OMX_INDEXTYPE>(0x7F000040);
// These container values are compared with the format in setOutputFormat, which also hands the
// same number on to the muxer unchanged.
constexpr int32_t kContainerAac = 4;
constexpr int32_t kContainerMp4 = 15;
constexpr int32_t kContainerRawAmr = 33;
constexpr int32_t kContainerRawAmrWb = 34;
constexpr int32_t kContainerAdif = 35;
constexpr int32_t kAudioCodingAmrWb = 29;

// Compared over the name's length, at most 20 characters (a shorter name that begins the
// encoder's name counts as it).
bool is_ti_video_encoder(const char* name)
{
    if (name == nullptr) {
        return false;
    }
    // The limit of 20 is exactly the length of the encoder's name, so a longer name is judged by
    // its beginning: OMX.TI.Video.Encoder.X matches too.
    return strncmp(name, kTiVideoEncoder, strnlen(name, 20)) == 0;
}

} // namespace

// The two buffer headers are allocated once, zeroed, and reused for every chunk and frame. calloc
// may return null, which setAudioData and setVideoData check before they write to a header.
TarselGraphRecorderOMX::TarselGraphRecorderOMX(TARSEL_T_GRAPHUTIL* util)
    : TarselGraphOMX(util),
      video_header_(static_cast<OMX_BUFFERHEADERTYPE*>(calloc(1, sizeof(OMX_BUFFERHEADERTYPE)))),
      audio_header_(static_cast<OMX_BUFFERHEADERTYPE*>(calloc(1, sizeof(OMX_BUFFERHEADERTYPE))))
{
    reset();
}

// Only the headers belong to this object. Their pBuffer fields point at memory of whoever called
// setAudioData or setVideoData, so that memory is not freed here.
TarselGraphRecorderOMX::~TarselGraphRecorderOMX()
{
    free(video_header_);
    free(audio_header_);
}

// Assigning a fresh Settings first drops everything an earlier recording left behind; fields not
// named below keep the defaults of that type. The result describes H.263 at 176x144 and 20 frames
// per second with mono sound at 8000 Hz. The source flags and the kept component pointers are not
// touched here.
void TarselGraphRecorderOMX::reset()
{
    settings_ = Settings{};
    settings_.audioCoding = OMX_AUDIO_CodingAMR;
    settings_.videoCoding = OMX_VIDEO_CodingH263;
    settings_.colorFormat = OMX_COLOR_FormatYUV420PackedSemiPlanar;
    settings_.width = 176;
    settings_.height = 144;
    settings_.frameRate = 20;
    settings_.videoBitRate = 192000;
    settings_.audioBitRate = 12200;
    settings_.channels = 1;
    settings_.sampleRate = 8000;
    settings_.iFrameInterval = 1;
    settings_.profile = -1;
    settings_.level = -1;
    settings_.movieTimeScale = -1;
    settings_.videoTimeScale = -1;
    settings_.audioTimeScale = -1;
}

// The kept pointers are dropped before the base class removes the components. Otherwise findOnce
// would go on returning components of the old graph after a new one is built. The output
// descriptor is forgotten, not closed.
void TarselGraphRecorderOMX::removeComponents()
{
    video_source_.clear();
    audio_source_.clear();
    video_encoder_.clear();
    audio_encoder_.clear();
    audio_source_flag_ = false;
    video_source_flag_ = false;
    output_fd_ = 0;
    reset();
    TarselGraphOMX::removeComponents();
}

// Looks a component up by type and stores it in the member passed as kept. A failed lookup leaves
// the member null, so the next call tries again; a successful one is never repeated until the
// member is cleared.
TarselGraphComponentPtr TarselGraphRecorderOMX::findOnce(
    TarselGraphComponentPtr& kept, TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    if (kept == nullptr) {
        kept = getComponent(type);
    }
    return kept;
}

// The flag is raised before the lookup, so audio counts as wanted even when this returns 1 for a
// missing component. The format written here, 16-bit stereo at 44100 Hz, is provisional:
// setRecorderPortDefinition later writes the channel count and sample rate from the settings to
// the same port.
int TarselGraphRecorderOMX::setAudioSource()
{
    audio_source_flag_ = true;
    TarselGraphComponentPtr source = findOnce(audio_source_, TARSEL_E_GRAPH_AUDIO_SOURCE);
    if (source == nullptr) {
        return 1;
    }
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    TarselGraphBase_ClearOMXStructure(&pcm, sizeof pcm);
    pcm.nPortIndex = 0;
    // Reading the record first keeps the component's values for the fields that are not assigned
    // below.
    int r = source->getParameter(OMX_IndexParamAudioPcm, &pcm);
    if (r != 0) {
        return r;
    }
    pcm.nChannels = 2;
    pcm.nBitPerSample = 16;
    pcm.nSamplingRate = 44100;
    r = source->setParameter(OMX_IndexParamAudioPcm, &pcm);
    if (r != 0) {
        REC_LOG("OMX_IndexParamAudioPcm fail %d", r);
    }
    return r;
}

// Only records the wish for video. The video source component itself is looked up in
// setRecorderPortDefinition, which returns 1 if it is absent.
int TarselGraphRecorderOMX::setVideoSource()
{
    video_source_flag_ = true;
    return 0;
}

// The muxer writes the container of the output format (3GP, MP4, raw AMR narrow and wide band,
// ADTS and ADIF AAC; 3GP for the formats the engine passes on as none); a muxer that cannot
// write it refuses the recording. The audio files hold their own codec alone: raw AMR the
// narrow-band encoder's (every codec but AAC and AMR wide band selects it), raw AMR-WB the
// wide-band encoder's, ADTS and ADIF the AAC encoder's.
int TarselGraphRecorderOMX::setOutputFormat(int32_t format)
{
    // Without a muxer there is nothing to configure: no check is made and 0 is returned.
    TarselGraphComponentPtr muxer = getComponent(TARSEL_E_GRAPH_MUXER);
    if (muxer == nullptr) {
        return 0;
    }
    // The check needs the codec the caller asked for, because setAudioEncoder stores AAC in
    // audioCoding whatever the request was.
    const int32_t codec = settings_.askedAudioCodec;
    // Applies only after setAudioSource has raised the flag. With an asked codec of 29, for
    // example, format 34 passes while 33, 4 and 35 are refused; formats outside these four, such
    // as 15, are not limited by the audio codec.
    if (audio_source_flag_
        && ((format == kContainerRawAmr
                && (codec == OMX_AUDIO_CodingAAC || codec == kAudioCodingAmrWb))
            || (format == kContainerRawAmrWb && codec != kAudioCodingAmrWb)
            || ((format == kContainerAac || format == kContainerAdif)
                && codec != OMX_AUDIO_CodingAAC))) {
        REC_LOG("[setOutputFormat] %d cannot hold audio codec %d", format, codec);
        return 1;
    }
    // The MPEG-4 file format has no H.263 sample entry (only 3GP has one): the muxer would fail
    // on its first picture and leave an empty file behind a recording that seemed to run.
    if (video_source_flag_ && format == kContainerMp4
        && settings_.videoCoding == OMX_VIDEO_CodingH263) {
        REC_LOG("[setOutputFormat] %d cannot hold video coding %d", format, settings_.videoCoding);
        return 1;
    }
    OMX_U32 container = static_cast<OMX_U32>(format);
    const int r = muxer->setParameter(kIndexContainerType, &container);
    if (r != 0) {
        REC_LOG("[setOutputFormat] %d fail %d", format, r);
    }
    return r;
}

// Two values are kept: the request, which setOutputFormat checks against the container, and the
// coding, which is AAC for every request, in line with the AAC records the port setup writes.
int TarselGraphRecorderOMX::setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE codec)
{
    settings_.askedAudioCodec = codec;
    settings_.audioCoding = OMX_AUDIO_CodingAAC;
    return 0;
}

// Codes 0 and 2 to 8 are stored as they are, 9 becomes MPEG-4, and anything else, such as 1, 10 or
// a negative value, becomes auto-detect. The call itself never fails: a coding other than H.263,
// MPEG-4 or AVC is rejected later by setRecorderPortDefinition. In OpenMAX numbering, 3, 4 and 7
// are the codes that get through.
int TarselGraphRecorderOMX::setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE codec)
{
    REC_LOG("[setVideoEncoder] ve: %d", codec);
    if (codec == 0 || (codec >= 2 && codec <= 8)) {
        settings_.videoCoding = codec;
    } else if (codec == 9) {
        settings_.videoCoding = OMX_VIDEO_CodingMPEG4;
    } else {
        settings_.videoCoding = OMX_VIDEO_CodingAutoDetect;
    }
    REC_LOG("[setVideoEncoder] m_eVCodec: %d", settings_.videoCoding);
    return 0;
}

// The size is stored without a range check. It later sets the frame dimensions of the ports and,
// as width times height, the size of the encoder's output buffers.
int TarselGraphRecorderOMX::setVideoSize(int width, int height)
{
    settings_.width = width;
    settings_.height = height;
    REC_LOG(
        "mVideoWidth: %ld, mVideoHeight: %ld", static_cast<long>(width), static_cast<long>(height));
    return 0;
}

// Accepts 1 to 30 and leaves the previous rate in place when it refuses a value. The bound also
// keeps the fixed-point rates built later small: 30 shifted left by 16 bits is 1966080, well
// within 32 bits.
int TarselGraphRecorderOMX::setVideoFrameRate(int fps)
{
    if (fps < 1 || fps > 30) {
        REC_LOG("Invalid video frame rate: %d", fps);
        return kInvalidFrameRate;
    }
    settings_.frameRate = fps;
    return 0;
}

// Stores one setting by its numeric key, without checking the value. Keys 11, 14 and 15 take the
// 64-bit argument and the other stored keys take the long one. The result is 0 even for a key that
// is ignored, so a caller cannot tell from it whether a key is known. Nothing is sent to a
// component here.
int TarselGraphRecorderOMX::setParameter(
    TARSEL_E_RECODER_PARAMETER_TYPE key, long value, int64_t value64)
{
    REC_LOG("[setParameter] Parameter type: %d, nValue1 = %ld, nValue2 = %llu", key, value,
        static_cast<unsigned long long>(value64));
    switch (key) {
    case 0:
        settings_.audioBitRate = value;
        break;
    case 1:
        settings_.channels = value;
        break;
    case 2:
        settings_.sampleRate = value;
        break;
    case 3:
        settings_.audioTimeScale = value;
        break;
    case 4:
        settings_.videoBitRate = value;
        break;
    case 5:
        settings_.iFrameInterval = value;
        break;
    case 6:
        settings_.profile = value;
        break;
    case 7:
        settings_.level = value;
        break;
    case 8:
        settings_.cameraId = value;
        break;
    case 9:
        settings_.videoTimeScale = value;
        break;
    case 10:
        settings_.rotation = value;
        break;
    case 11:
        settings_.trackTimeStatus = value64;
        break;
    case 12:
        settings_.interleave = value;
        break;
    case 14:
        settings_.maxDuration = value64;
        break;
    case 15:
        settings_.maxFileSize = value64;
        break;
    case 16:
        settings_.movieTimeScale = value;
        break;
    default:
        break; // 64-bit file offsets and unknown types keep nothing
    }
    return 0;
}

// Descriptor 0 counts as no descriptor and returns 1, as does a missing muxer. The descriptor is
// remembered before the muxer is asked, so output_fd_ stays set when one of the calls below fails.
// The file position is moved to the offset first, and the result of that seek is ignored.
int TarselGraphRecorderOMX::setFD(int fd, int64_t offset, int64_t length)
{
    TarselGraphComponentPtr muxer = getComponent(TARSEL_E_GRAPH_MUXER);
    if (fd == 0 || muxer == nullptr) {
        return 1;
    }
    output_fd_ = fd;
    (void)lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    // Offset and length go to the muxer before the descriptor, so the range is already known when
    // the file arrives. The first refusal ends the sequence and its error code is returned.
    int r = muxer->setParameter(kIndexSourceOffset, &offset);
    if (r != 0) {
        REC_LOG("[setFD] OMX_TARSEL_IndexSourceOffset fail %d", r);
        return r;
    }
    r = muxer->setParameter(kIndexSourceLength, &length);
    if (r != 0) {
        REC_LOG("[setFD] OMX_TARSEL_IndexSourceLength fail %d", r);
        return r;
    }
    // Unlike the two calls before it, this one passes the number itself in the pointer argument,
    // not the address of a variable; the receiver has to convert the pointer back to an integer
    // and must not dereference it.
    r = muxer->setParameter(kIndexSourceID, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    if (r != 0) {
        REC_LOG("[setFD] OMX_TARSEL_IndexSourceID fail %d", r);
        return r;
    }
    return 0;
}

// Wraps the caller's chunk in the shared header, without copying it here, and hands it to the
// audio source through a parameter call. A null time gives timestamp 0. As the header is rewritten
// on every call, two calls must not overlap.
int TarselGraphRecorderOMX::setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* time)
{
    TarselGraphComponentPtr source = findOnce(audio_source_, TARSEL_E_GRAPH_AUDIO_SOURCE);
    if (source == nullptr || data == nullptr || audio_header_ == nullptr) {
        return 1;
    }
    audio_header_->nTimeStamp = time != nullptr ? static_cast<int64_t>(*time) : 0;
    audio_header_->pBuffer = data->pData;
    audio_header_->nOffset = 0;
    audio_header_->nFilledLen = data->nSize;
    return source->setParameter(kIndexAudioData, audio_header_);
}

// Frames go straight into the encoder as an input buffer and do not pass through the video source
// component. The header again points at the caller's memory, and a missing encoder, null data or a
// failed header allocation returns 1.
int TarselGraphRecorderOMX::setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* time)
{
    TarselGraphComponentPtr encoder = findOnce(video_encoder_, TARSEL_E_GRAPH_VIDEO_ENCODER);
    if (encoder == nullptr || data == nullptr || video_header_ == nullptr) {
        return 1;
    }
    video_header_->nTimeStamp = time != nullptr ? static_cast<int64_t>(*time) : 0;
    video_header_->pBuffer = data->pData;
    video_header_->nOffset = 0;
    video_header_->nFilledLen = data->nSize;
    return encoder->emptyBuffer(video_header_);
}

// Every component in index order gets the command, the TI video encoder last (after the
// buffers were allocated or freed); then every component is waited for in index order.
int TarselGraphRecorderOMX::setState(OMX_STATETYPE target)
{
    // The starting state is read before any command is sent, because the commands change it and
    // both the preparation here and the check at the end depend on it.
    const TARSEL_E_GRAPH_STATE from = stateSyncGet(0ul);
    // Streams are ended while the components are still running or paused, since they must still
    // pass the marker on to the muxer. Going from Loaded to Idle clears the error flag, so that
    // only errors of this setup count. Going to Executing zeroes the marker count, so that markers
    // of an earlier run are not taken for those of the next stop.
    if (target == OMX_StateIdle && (from == OMX_StateExecuting || from == OMX_StatePause)) {
        endStreams();
    } else if (target == OMX_StateIdle && from == OMX_StateLoaded) {
        setup_failed_ = false;
    } else if (target == OMX_StateExecuting) {
        (void)ended_streams_.set(0);
    }
    // A value of -1 means that no TI encoder was found, and the separate command further down is
    // then skipped.
    long ti = -1;
    for (size_t i = 0; i < m_TGComponentContainer.size(); ++i) {
        TarselGraphComponent* c = m_TGComponentContainer[i].get();
        const char* name = c->getComponentName();
        REC_LOG("@@@@@@pTarselGraphComponent->getComponentName(): %s, idx: %ld",
            name != nullptr ? name : "", static_cast<long>(i));
        if (is_ti_video_encoder(name)) {
            ti = static_cast<long>(i);
            continue;
        }
        // A failure returns at once. Components earlier in the list have already been given the
        // command and are not moved back.
        const int r = c->setState(target);
        if (r != 0) {
            return r;
        }
    }
    TarselGraphComponentPtr first = getComponent(0ul);
    if (first != nullptr) {
        int r = 0;
        // The first component's state decides the buffer work for the whole graph. This has to
        // happen between the commands and the waits: an OpenMAX component finishes going from
        // Loaded to Idle only once its buffers are supplied, and from Idle to Loaded only once
        // they are freed, so waiting first would run into the timeout.
        const TARSEL_E_GRAPH_STATE pending = first->stateSyncGet();
        if (pending == 0x102) {
            r = allocateBuffer();
            if (r == 0) {
                r = useBuffer();
            }
        } else if (pending == 0x201) {
            r = freeBuffer();
        }
        if (r != 0) {
            return r;
        }
    }
    REC_LOG("qcom_idx: %ld", ti);
    if (ti >= 0) {
        TarselGraphComponent* c = m_TGComponentContainer[static_cast<size_t>(ti)].get();
        REC_LOG("$$$$$$ pTarselGraphComponent->getComponentName(): %s", c->getComponentName());
        const int r = c->setState(target);
        if (r != 0) {
            return r;
        }
    }
    // The time limit applies to each component separately, so with five components the loop can
    // take up to five times kTarselComponentWaitMs. The first error or timeout ends it.
    for (const TarselGraphComponentPtr& c : m_TGComponentContainer) {
        const int r = c->stateSyncWait(target, kTarselComponentWaitMs);
        if (r != 0) {
            return r;
        }
    }
    // The flag is read only after all the waits, because components may raise it through
    // componentError at any point of the transition.
    if (target == OMX_StateIdle && from == OMX_StateLoaded && setup_failed_) {
        // An encoder that cannot take the settings (or a muxer that cannot open the file)
        // said so on its way to Idle: the recording would miss that stream.
        REC_LOG("a component refused the recording's settings");
        return 1;
    }
    return 0;
}

// Sends an empty end-of-stream buffer into each stream and waits until the muxer has reported as
// many. Only streams that accept the marker are counted, so with sound and video both accepted it
// waits for two, and with none it does not wait. The wait is bounded and a timeout is only logged,
// so a stalled stream delays a stop but does not block it.
void TarselGraphRecorderOMX::endStreams()
{
    int streams = 0;
    TarselGraphComponentPtr source = findOnce(audio_source_, TARSEL_E_GRAPH_AUDIO_SOURCE);
    // Sound counts as a stream only if there is an encoder behind the source; without one no
    // marker could come out at the muxer and the wait would run to its limit.
    if (source != nullptr && getComponent(TARSEL_E_GRAPH_AUDIO_ENCODER) != nullptr) {
        OMX_BUFFERHEADERTYPE end;
        TarselGraphBase_ClearOMXStructure(&end, sizeof end);
        end.nFlags = OMX_BUFFERFLAG_EOS;
        if (source->setParameter(kIndexAudioData, &end) == 0) {
            ++streams;
        }
    }
    TarselGraphComponentPtr encoder = findOnce(video_encoder_, TARSEL_E_GRAPH_VIDEO_ENCODER);
    if (encoder != nullptr) {
        // The marker carries no data but still gets a non-null buffer pointer. The byte is static,
        // so its address remains valid after this function returns.
        static uint8_t nothing = 0;
        OMX_BUFFERHEADERTYPE end;
        TarselGraphBase_ClearOMXStructure(&end, sizeof end);
        end.pBuffer = &nothing;
        end.nFlags = OMX_BUFFERFLAG_EOS;
        if (encoder->emptyBuffer(&end) == 0) {
            ++streams;
        }
    }
    if (streams > 0 && ended_streams_.waitValue(streams, kEndOfStreamWaitMs) != 0) {
        REC_LOG("[stop] %d of %d streams ended in the muxer", ended_streams_.get(), streams);
    }
}

// Any error from any component raises the flag, and its code is not looked at. The flag matters
// only on the way from Loaded to Idle, where setState clears it first and turns it into a failure
// afterwards.
void TarselGraphRecorderOMX::componentError(TarselGraphComponent*, unsigned long)
{
    setup_failed_ = true;
}

// Only the muxer's end-of-stream flags are counted. An encoder may flag the same end earlier, and
// counting that too would let endStreams return before the muxer has seen the whole stream.
void TarselGraphRecorderOMX::componentBufferFlag(
    TarselGraphComponent* component, unsigned long, unsigned long flags)
{
    if (component != nullptr && component->getComponentType() == TARSEL_E_GRAPH_MUXER
        && (flags & OMX_BUFFERFLAG_EOS) != 0) {
        (void)ended_streams_.set(ended_streams_.get() + 1);
    }
}

// ---- Port and encoder configuration ----

namespace {

constexpr OMX_INDEXTYPE kIndexMuxerMode = static_cast<OMX_INDEXTYPE>(0x7F00000C);
constexpr OMX_U32 kMuxerModeValue = 0x7F000001;
constexpr const char* kVisualOnVideoEncoder = "OMX.VisualOn.Video.Encoder.XXX";
constexpr const char* kDucatiPrefix = "OMX.TI.DUCATI";

// Compared over the name's length, at most `limit` characters.
bool name_is(const char* name, const char* pattern, size_t limit)
{
    if (name == nullptr) {
        return false;
    }
    // The limit turns this into a prefix test when it equals the pattern's length. With the 13
    // characters of OMX.TI.DUCATI, a name such as OMX.TI.DUCATI1.VIDEO matches. A shorter name
    // that begins the pattern matches as well.
    return strncmp(name, pattern, strnlen(name, limit)) == 0;
}

void set_mime(OMX_PARAM_PORTDEFINITIONTYPE* def, const char* mime)
{
    // The engine's MIME strings are static; the component only reads them.
    def->format.video.cMIMEType = const_cast<char*>(mime);
}

// A record has to be cleared by one of these two before its port index is set, as clearing
// afterwards would wipe the index. The video encoder's own setup functions use the second; the AAC
// setup and setRecorderPortDefinition use the first.
template <typename T> void clear_v2(T* s) { TarselGraphBase_ClearOMXStructure(s, sizeof *s); }
template <typename T> void clear_v0(T* s) { TarselGraphBase_ClearDucatiOMXStructure(s, sizeof *s); }

// Reads a record from the component, lets `change` edit it and writes it back; the results
// are not examined (a refused value shows when the graph changes state).
template <typename T, typename F>
void update(TarselGraphComponent* c, OMX_INDEXTYPE index, T* record, F&& change)
{
    (void)c->getParameter(index, record);
    // The caller must have set the port index, which selects what is read. Fields that the
    // callback leaves alone go back as the component reported them, and the edited record stays
    // available to the caller afterwards.
    change(*record);
    (void)c->setParameter(index, record);
}

// Shared by the audio source, the audio encoder and the muxer. Buffer counts and sizes are not
// assigned, so each component keeps its own.
void audio_port_definition(
    OMX_PARAM_PORTDEFINITIONTYPE& d, OMX_DIRTYPE dir, bool concealment, OMX_AUDIO_CODINGTYPE coding)
{
    d.eDir = dir;
    d.bEnabled = OMX_TRUE;
    d.bPopulated = OMX_FALSE;
    d.eDomain = OMX_PortDomainAudio;
    d.format.audio.bFlagErrorConcealment = concealment ? OMX_TRUE : OMX_FALSE;
    d.format.audio.eEncoding = coding;
    d.bBuffersContiguous = OMX_FALSE;
    d.nBufferAlignment = 128;
}

} // namespace

// Fills the raw sound format for both the source and the encoder's input, so the two sides agree.
// With the default settings it describes one channel of 16-bit samples at 8000 Hz, which is 16000
// bytes per second.
void TarselGraphRecorderOMX::fillPcm(OMX_AUDIO_PARAM_PCMMODETYPE* pcm) const
{
    pcm->nChannels = static_cast<OMX_U32>(settings_.channels);
    pcm->eNumData = OMX_NumericalDataSigned;
    pcm->eEndian = OMX_EndianLittle;
    pcm->bInterleaved = OMX_TRUE;
    pcm->nBitPerSample = 16;
    pcm->nSamplingRate = static_cast<OMX_U32>(settings_.sampleRate);
    pcm->ePCMMode = OMX_AUDIO_PCMModeLinear;
}

// Mono at 48000 bits per second whatever the settings' channel count and audio bit rate.
void TarselGraphRecorderOMX::fillAac(OMX_AUDIO_PARAM_AACPROFILETYPE* aac) const
{
    aac->nChannels = static_cast<OMX_U32>(settings_.channels);
    aac->nSampleRate = static_cast<OMX_U32>(settings_.sampleRate);
    aac->nBitRate = 48000;
    // In OpenMAX a zero bandwidth or frame length leaves the choice to the encoder.
    aac->nAudioBandWidth = 0;
    aac->nFrameLength = 0;
    aac->nAACtools = 0x7FFFFFFF;
    aac->nAACERtools = 0;
    aac->eAACProfile = OMX_AUDIO_AACObjectLC;
    // The encoder's output and the muxer's audio port are both filled by this function, so they
    // name the same stream format whichever container was chosen.
    aac->eAACStreamFormat = OMX_AUDIO_AACStreamFormatMP4FF;
    aac->eChannelMode = OMX_AUDIO_ChannelModeMono;
}

// Configures the encoder from the outside in: the coding on each port, then the port definitions,
// then the PCM and AAC details. Port 0 takes PCM and port 1 delivers AAC. The only failure
// reported is a missing encoder, as refused parameters are not noticed here.
int TarselGraphRecorderOMX::setAACParameter()
{
    TarselGraphComponentPtr enc = findOnce(audio_encoder_, TARSEL_E_GRAPH_AUDIO_ENCODER);
    if (enc == nullptr) {
        return 1;
    }
    OMX_AUDIO_PARAM_PORTFORMATTYPE format;
    clear_v2(&format);
    format.nPortIndex = 0;
    update(enc.get(), OMX_IndexParamAudioPortFormat, &format, [](auto& f) {
        f.nIndex = 1;
        f.eEncoding = OMX_AUDIO_CodingPCM;
    });
    // The record is reused for the other port, so it is cleared again to keep values read from
    // port 0 out of port 1.
    clear_v2(&format);
    format.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamAudioPortFormat, &format, [](auto& f) {
        f.nIndex = 0;
        f.eEncoding = OMX_AUDIO_CodingAAC;
    });
    OMX_PARAM_PORTDEFINITIONTYPE def;
    clear_v2(&def);
    def.nPortIndex = 0;
    update(enc.get(), OMX_IndexParamPortDefinition, &def,
        [](auto& d) { audio_port_definition(d, OMX_DirInput, false, OMX_AUDIO_CodingPCM); });
    clear_v2(&def);
    def.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamPortDefinition, &def,
        [](auto& d) { audio_port_definition(d, OMX_DirOutput, true, OMX_AUDIO_CodingAAC); });
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    clear_v2(&pcm);
    pcm.nPortIndex = 0;
    update(enc.get(), OMX_IndexParamAudioPcm, &pcm, [this](auto& p) { fillPcm(&p); });
    OMX_AUDIO_PARAM_AACPROFILETYPE aac;
    clear_v2(&aac);
    aac.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamAudioAac, &aac, [this](auto& a) { fillAac(&a); });
    return 0;
}

// Sets up the encoder for AVC, with raw pictures on port 0 and the compressed stream on port 1. It
// returns 1 only if there is no encoder; a value the encoder refuses goes unreported here. The
// caller selects it only when the stored coding is AVC.
int TarselGraphRecorderOMX::setH264Parameter()
{
    TarselGraphComponentPtr enc = findOnce(video_encoder_, TARSEL_E_GRAPH_VIDEO_ENCODER);
    if (enc == nullptr) {
        return 1;
    }
    const char* name = enc->getComponentName();
    // Both limits equal the length of their pattern, so longer component names are recognised by
    // their beginning. In this function the two answers affect only the buffer counts.
    const bool visualon = name_is(name, kVisualOnVideoEncoder, 30);
    const bool ducati = name_is(name, kDucatiPrefix, 13);
    const Settings& s = settings_;
    // The port formats carry the rate at half the port definitions' scale, from its low 16 bits.
    const OMX_U32 half_rate = static_cast<OMX_U32>(static_cast<int16_t>(s.frameRate) * 32768);
    // Frame rates are fixed point with 16 fractional bits. At 20 frames per second this is
    // 1310720, while half_rate is 655360.
    const OMX_U32 rate = static_cast<OMX_U32>(s.frameRate) << 16;

    OMX_VIDEO_PARAM_PORTFORMATTYPE format;
    clear_v0(&format);
    format.nPortIndex = 0;
    update(enc.get(), OMX_IndexParamVideoPortFormat, &format, [&](auto& f) {
        f.nIndex = 0;
        f.eColorFormat = static_cast<OMX_COLOR_FORMATTYPE>(s.colorFormat);
        f.xFramerate = half_rate;
    });
    OMX_PARAM_PORTDEFINITIONTYPE def;
    clear_v0(&def);
    def.nPortIndex = 0;
    update(enc.get(), OMX_IndexParamPortDefinition, &def, [&](auto& d) {
        d.eDir = OMX_DirInput;
        d.eDomain = OMX_PortDomainVideo;
        // Encoders of neither family keep the buffer count they reported, because the record was
        // read from the component before this edit.
        if (visualon) {
            d.nBufferCountActual = 1;
        } else if (ducati) {
            d.nBufferCountActual = 2;
        }
        set_mime(&d, "yuv");
        d.format.video.pNativeRender = nullptr;
        d.format.video.nFrameWidth = static_cast<OMX_U32>(s.width);
        d.format.video.nFrameHeight = static_cast<OMX_U32>(s.height);
        d.format.video.nStride = 4096;
        d.format.video.nSliceHeight = 144;
        d.format.video.xFramerate = rate;
        d.format.video.bFlagErrorConcealment = OMX_FALSE;
        d.format.video.eColorFormat = static_cast<OMX_COLOR_FORMATTYPE>(s.colorFormat);
    });
    clear_v0(&format);
    format.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamVideoPortFormat, &format, [&](auto& f) {
        f.nIndex = 0;
        f.eCompressionFormat = OMX_VIDEO_CodingAVC;
        // The port carries compressed data, so only the compression format applies and the colour
        // format is marked as unused.
        f.eColorFormat = OMX_COLOR_FormatUnused;
        f.xFramerate = half_rate;
    });
    clear_v0(&def);
    def.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamPortDefinition, &def, [&](auto& d) {
        d.eDir = OMX_DirOutput;
        d.eDomain = OMX_PortDomainVideo;
        if (visualon) {
            d.nBufferCountActual = 1;
        } else if (ducati) {
            d.nBufferCountActual = 4;
        }
        set_mime(&d, "264");
        d.format.video.pNativeRender = nullptr;
        d.format.video.nFrameWidth = static_cast<OMX_U32>(s.width);
        d.format.video.nFrameHeight = static_cast<OMX_U32>(s.height);
        d.format.video.nSliceHeight = static_cast<OMX_U32>(s.height);
        // One output buffer holds as many bytes as the picture has pixels, for example 25344 for
        // 176x144.
        d.nBufferSize = static_cast<OMX_U32>(s.width * s.height);
        d.format.video.nBitrate = static_cast<OMX_U32>(s.videoBitRate);
        d.format.video.xFramerate = rate;
        d.format.video.bFlagErrorConcealment = OMX_FALSE;
        d.format.video.eCompressionFormat = static_cast<OMX_VIDEO_CODINGTYPE>(s.videoCoding);
    });
    OMX_VIDEO_PARAM_AVCTYPE avc;
    clear_v0(&avc);
    avc.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamVideoAvc, &avc, [&](auto& a) {
        a.nSliceHeaderSpacing = 0;
        a.nPFrames = 29;
        a.nBFrames = 0;
        a.bUseHadamard = OMX_TRUE;
        a.nRefFrames = 1;
        a.nRefIdx10ActiveMinus1 = 0;
        a.nRefIdx11ActiveMinus1 = 0;
        a.bEnableUEP = OMX_FALSE;
        a.bEnableFMO = OMX_FALSE;
        a.bEnableASO = OMX_FALSE;
        a.bEnableRS = OMX_FALSE;
        a.eProfile = OMX_VIDEO_AVCProfileHigh;
        if (s.width >= 640 || s.height >= 480) {
            a.eLevel = OMX_VIDEO_AVCLevel3;
        } else if (s.width >= 352 || s.height >= 288) {
            a.eLevel = OMX_VIDEO_AVCLevel2;
        } else {
            a.eLevel = OMX_VIDEO_AVCLevel4;
        }
        a.nAllowedPictureTypes = OMX_VIDEO_PictureTypeI | OMX_VIDEO_PictureTypeP;
        a.bFrameMBsOnly = OMX_TRUE;
        a.bMBAFF = OMX_FALSE;
        a.bEntropyCodingCABAC = OMX_FALSE;
        a.bWeightedPPrediction = OMX_FALSE;
        a.bconstIpred = OMX_FALSE;
        a.bDirect8x8Inference = OMX_FALSE;
        a.bDirectSpatialTemporal = OMX_FALSE;
        a.nCabacInitIdc = 0;
        a.eLoopFilterMode = OMX_VIDEO_AVCLoopFilterEnable;
    });
    OMX_VIDEO_PARAM_BITRATETYPE bitrate;
    clear_v0(&bitrate);
    bitrate.nPortIndex = 1;
    // The target repeats the bit rate from the output port definition and adds the control mode.
    // Both come from videoBitRate, so a change to one has to be made to the other.
    update(enc.get(), OMX_IndexParamVideoBitrate, &bitrate, [&](auto& b) {
        b.eControlRate = OMX_Video_ControlRateVariable;
        b.nTargetBitrate = static_cast<OMX_U32>(s.videoBitRate);
    });
    OMX_VIDEO_PARAM_MOTIONVECTORTYPE motion;
    clear_v0(&motion);
    motion.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamVideoMotionVector, &motion, [](auto& m) {
        m.eAccuracy = OMX_Video_MotionVectorQuarterPel;
        m.bUnrestrictedMVs = OMX_TRUE;
        m.bFourMV = OMX_FALSE;
    });
    OMX_VIDEO_PARAM_INTRAREFRESHTYPE refresh;
    clear_v0(&refresh);
    refresh.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamVideoIntraRefresh, &refresh, [](auto& r) {
        r.eRefreshMode = OMX_VIDEO_IntraRefreshBoth;
        r.nCirMBs = 0;
    });
    OMX_VIDEO_PARAM_VBSMCTYPE vbsmc;
    clear_v0(&vbsmc);
    vbsmc.nPortIndex = 1;
    // Leaves only whole 16x16 blocks for motion compensation; every smaller partition is switched
    // off.
    update(enc.get(), OMX_IndexParamVideoVBSMC, &vbsmc, [](auto& v) {
        v.b16x16 = OMX_TRUE;
        v.b16x8 = OMX_FALSE;
        v.b8x16 = OMX_FALSE;
        v.b8x8 = OMX_FALSE;
        v.b8x4 = OMX_FALSE;
        v.b4x8 = OMX_FALSE;
        v.b4x4 = OMX_FALSE;
    });
    return 0;
}

// Serves both MPEG-4 and H.263. Any coding other than H.263 is treated as MPEG-4, so the caller
// has to filter the coding first, as setRecorderPortDefinition does.
int TarselGraphRecorderOMX::setMpeg4Parameter()
{
    TarselGraphComponentPtr enc = findOnce(video_encoder_, TARSEL_E_GRAPH_VIDEO_ENCODER);
    if (enc == nullptr) {
        return 1;
    }
    const char* name = enc->getComponentName();
    const bool visualon = name_is(name, kVisualOnVideoEncoder, 30);
    const bool ducati = name_is(name, kDucatiPrefix, 13);
    const Settings& s = settings_;
    const bool h263 = s.videoCoding == OMX_VIDEO_CodingH263;
    // Here the port formats and the port definitions share this one rate, unlike in
    // setH264Parameter, where the port formats use half of it.
    const OMX_U32 rate = static_cast<OMX_U32>(s.frameRate) << 16;

    OMX_VIDEO_PARAM_PORTFORMATTYPE format;
    clear_v0(&format);
    format.nPortIndex = 0;
    update(enc.get(), OMX_IndexParamVideoPortFormat, &format, [&](auto& f) {
        f.nIndex = 0;
        f.eColorFormat = static_cast<OMX_COLOR_FORMATTYPE>(s.colorFormat);
        f.xFramerate = rate;
    });
    OMX_PARAM_PORTDEFINITIONTYPE def;
    clear_v0(&def);
    def.nPortIndex = 0;
    update(enc.get(), OMX_IndexParamPortDefinition, &def, [&](auto& d) {
        d.eDir = OMX_DirInput;
        d.eDomain = OMX_PortDomainVideo;
        if (visualon) {
            d.nBufferCountActual = 1;
        } else if (ducati) {
            d.nBufferCountActual = 2;
        }
        d.format.video.nStride = 4096;
        set_mime(&d, "yuv");
        d.format.video.pNativeRender = nullptr;
        d.format.video.bFlagErrorConcealment = OMX_FALSE;
        d.format.video.xFramerate = rate;
        d.format.video.eColorFormat = static_cast<OMX_COLOR_FORMATTYPE>(s.colorFormat);
        d.format.video.nFrameWidth = static_cast<OMX_U32>(s.width);
        d.format.video.nFrameHeight = static_cast<OMX_U32>(s.height);
    });
    clear_v0(&format);
    format.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamVideoPortFormat, &format, [&](auto& f) {
        f.eColorFormat = OMX_COLOR_FormatUnused;
        // The format index depends on the coding, 2 for H.263 and 0 for MPEG-4.
        // setRecorderPortDefinition uses the same pair when it reads this port back, so the two
        // places have to change together.
        f.nIndex = h263 ? 2 : 0;
        f.eCompressionFormat = h263 ? OMX_VIDEO_CodingH263 : OMX_VIDEO_CodingMPEG4;
        f.xFramerate = rate;
    });
    clear_v0(&def);
    def.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamPortDefinition, &def, [&](auto& d) {
        d.eDir = OMX_DirOutput;
        d.eDomain = OMX_PortDomainVideo;
        if (visualon) {
            d.nBufferCountActual = 1;
        } else if (ducati) {
            d.nBufferCountActual = 4;
        }
        d.nBufferSize = static_cast<OMX_U32>(s.width * s.height);
        set_mime(&d, h263 ? "263" : "mp4");
        d.format.video.pNativeRender = nullptr;
        d.format.video.nFrameWidth = static_cast<OMX_U32>(s.width);
        d.format.video.nFrameHeight = static_cast<OMX_U32>(s.height);
        d.format.video.nBitrate = static_cast<OMX_U32>(s.videoBitRate);
        d.format.video.bFlagErrorConcealment = OMX_FALSE;
        d.format.video.xFramerate = rate;
        d.format.video.eCompressionFormat = static_cast<OMX_VIDEO_CODINGTYPE>(s.videoCoding);
    });
    // Only the record that belongs to the chosen coding is written; the other one is never sent to
    // the encoder.
    if (h263) {
        OMX_VIDEO_PARAM_H263TYPE p;
        clear_v0(&p);
        p.nPortIndex = 1;
        update(enc.get(), OMX_IndexParamVideoH263, &p, [](auto& h) {
            h.nPFrames = 29;
            h.nBFrames = 0;
            h.eProfile = OMX_VIDEO_H263ProfileBaseline;
            h.eLevel = OMX_VIDEO_H263Level10;
            h.bPLUSPTYPEAllowed = OMX_FALSE;
            h.nPictureHeaderRepetition = 0;
            h.nGOBHeaderInterval = 0;
        });
    } else {
        OMX_VIDEO_PARAM_MPEG4TYPE p;
        clear_v0(&p);
        p.nPortIndex = 1;
        update(enc.get(), OMX_IndexParamVideoMpeg4, &p, [](auto& m) {
            m.nSliceHeaderSpacing = 0;
            // Short video header is MPEG-4's H.263-compatible mode. It stays off here because
            // H.263 has its own branch above.
            m.bSVH = OMX_FALSE;
            m.bGov = OMX_FALSE;
            m.nPFrames = 29;
            m.nBFrames = 0;
            m.nIDCVLCThreshold = 0;
            m.bACPred = OMX_TRUE;
            m.nMaxPacketSize = 4096;
            // Picture times are counted in steps of a thousandth of a second, so at 20 frames per
            // second one picture lasts 50 steps.
            m.nTimeIncRes = 1000;
            m.eProfile = OMX_VIDEO_MPEG4ProfileSimple;
            m.eLevel = OMX_VIDEO_MPEG4Level5;
            m.nAllowedPictureTypes = OMX_VIDEO_PictureTypeI | OMX_VIDEO_PictureTypeP;
            m.nHeaderExtension = 0;
            m.bReversibleVLC = OMX_FALSE;
        });
    }
    // DUCATI encoders are sent neither this rotation nor the intra refresh record further down,
    // and so keep their own values for both.
    if (!ducati) {
        OMX_CONFIG_ROTATIONTYPE rotation;
        clear_v0(&rotation);
        rotation.nPortIndex = 0;
        update(enc.get(), OMX_IndexConfigCommonRotate, &rotation,
            [&](auto& r) { r.nRotation = static_cast<OMX_S32>(s.rotation); });
    }
    OMX_VIDEO_PARAM_BITRATETYPE bitrate;
    clear_v0(&bitrate);
    bitrate.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamVideoBitrate, &bitrate, [&](auto& b) {
        b.eControlRate = OMX_Video_ControlRateVariable;
        b.nTargetBitrate = static_cast<OMX_U32>(s.videoBitRate);
    });
    OMX_VIDEO_PARAM_ERRORCORRECTIONTYPE errors;
    clear_v0(&errors);
    errors.nPortIndex = 1;
    // With resync markers, data partitioning and reversible codes all off, the stream carries none
    // of these aids for recovering from a damaged picture.
    update(enc.get(), OMX_IndexParamVideoErrorCorrection, &errors, [](auto& e) {
        e.bEnableHEC = OMX_FALSE;
        e.bEnableResync = OMX_FALSE;
        e.nResynchMarkerSpacing = 0;
        e.bEnableDataPartitioning = OMX_FALSE;
        e.bEnableRVLC = OMX_FALSE;
    });
    OMX_VIDEO_PARAM_MOTIONVECTORTYPE motion;
    clear_v0(&motion);
    motion.nPortIndex = 1;
    update(enc.get(), OMX_IndexParamVideoMotionVector, &motion, [](auto& m) {
        // Half-pel is the finest motion accuracy in H.263 baseline and MPEG-4 Simple, the profiles
        // chosen above; the AVC setup uses quarter-pel.
        m.eAccuracy = OMX_Video_MotionVectorHalfPel;
        m.bUnrestrictedMVs = OMX_TRUE;
        m.bFourMV = OMX_FALSE;
        m.sXSearchRange = 16;
        m.sYSearchRange = 16;
    });
    if (!ducati) {
        OMX_VIDEO_PARAM_INTRAREFRESHTYPE refresh;
        clear_v0(&refresh);
        refresh.nPortIndex = 1;
        update(enc.get(), OMX_IndexParamVideoIntraRefresh, &refresh, [](auto& r) {
            r.eRefreshMode = OMX_VIDEO_IntraRefreshBoth;
            r.nAirMBs = 5156;
            r.nAirRef = 1198421720;
            r.nCirMBs = 0;
        });
    }
    return 0;
}

// Applies the stored settings to all components, so it has to run after the setters. Missing
// components are looked for before any parameter is written, which means an absent one leaves the
// graph unconfigured and not half configured. Sound is set up before video; if the video part then
// fails, the sound parameters already written stay. On the muxer, port 0 is used for sound and
// port 1 for video.
int TarselGraphRecorderOMX::setRecorderPortDefinition()
{
    const bool audio = audio_source_flag_;
    const bool video = video_source_flag_;
    // These lookups also fill the kept members, which the code further down reads directly without
    // searching again.
    if (audio && findOnce(audio_source_, TARSEL_E_GRAPH_AUDIO_SOURCE) == nullptr) {
        return 1;
    }
    if (video && findOnce(video_source_, TARSEL_E_GRAPH_VIDEO_SOURCE) == nullptr) {
        return 1;
    }
    if (audio
        && (findOnce(audio_source_, TARSEL_E_GRAPH_AUDIO_SOURCE) == nullptr
            || findOnce(audio_encoder_, TARSEL_E_GRAPH_AUDIO_ENCODER) == nullptr)) {
        return 1;
    }
    if (video && findOnce(video_encoder_, TARSEL_E_GRAPH_VIDEO_ENCODER) == nullptr) {
        return 1;
    }
    TarselGraphComponentPtr muxer = getComponent(TARSEL_E_GRAPH_MUXER);
    if (muxer == nullptr) {
        return 1;
    }
    OMX_U32 mode = kMuxerModeValue;
    (void)muxer->setParameter(kIndexMuxerMode, &mode);

    if (audio) {
        TarselGraphComponent* source = audio_source_.get();
        OMX_AUDIO_PARAM_PORTFORMATTYPE format;
        clear_v2(&format);
        format.nPortIndex = 0;
        update(source, OMX_IndexParamAudioPortFormat, &format, [](auto& f) {
            f.nIndex = 1;
            f.eEncoding = OMX_AUDIO_CodingPCM;
        });
        OMX_AUDIO_PARAM_PCMMODETYPE pcm;
        clear_v2(&pcm);
        pcm.nPortIndex = 0;
        update(source, OMX_IndexParamAudioPcm, &pcm, [this](auto& p) { fillPcm(&p); });
        clear_v2(&format);
        format.nPortIndex = 0;
        update(muxer.get(), OMX_IndexParamAudioPortFormat, &format, [](auto& f) {
            f.nIndex = 1;
            f.eEncoding = OMX_AUDIO_CodingAAC;
        });
        OMX_PARAM_PORTDEFINITIONTYPE def;
        clear_v2(&def);
        def.nPortIndex = 0;
        update(source, OMX_IndexParamPortDefinition, &def,
            [](auto& d) { audio_port_definition(d, OMX_DirOutput, false, OMX_AUDIO_CodingPCM); });
        clear_v2(&def);
        def.nPortIndex = 0;
        update(muxer.get(), OMX_IndexParamPortDefinition, &def,
            [](auto& d) { audio_port_definition(d, OMX_DirOutput, true, OMX_AUDIO_CodingAAC); });
        OMX_AUDIO_PARAM_AACPROFILETYPE aac;
        clear_v2(&aac);
        aac.nPortIndex = 0;
        // Uses the same fill function as the encoder's output port, so the muxer expects the
        // profile, rate and stream format that the encoder is told to produce.
        update(muxer.get(), OMX_IndexParamAudioAac, &aac, [this](auto& a) { fillAac(&a); });
        // The result of the encoder setup that follows can be ignored: it fails only without an
        // audio encoder, and that case has already returned above.
        REC_LOG("AudioEncoder = %d", settings_.audioCoding);
        (void)setAACParameter();
    }

    if (video) {
        TarselGraphComponent* source = video_source_.get();
        if (source == nullptr) {
            return 1;
        }
        const Settings& s = settings_;
        const OMX_U32 rate = static_cast<OMX_U32>(s.frameRate) << 16;
        OMX_VIDEO_PARAM_PORTFORMATTYPE format;
        clear_v2(&format);
        format.nPortIndex = 0;
        update(source, OMX_IndexParamVideoPortFormat, &format, [&](auto& f) {
            f.eColorFormat = static_cast<OMX_COLOR_FORMATTYPE>(s.colorFormat);
            f.xFramerate = rate;
        });
        REC_LOG("xFramerate : %ld", static_cast<long>(format.xFramerate));
        // The encoder has to be configured before the rest of this block, which reads its ports
        // back and passes the values on. A coding outside these three, such as the auto-detect
        // value setVideoEncoder stores for unknown codes, ends the setup with 1.
        if (s.videoCoding == OMX_VIDEO_CodingH263 || s.videoCoding == OMX_VIDEO_CodingMPEG4) {
            const int r = setMpeg4Parameter();
            if (r != 0) {
                REC_LOG("setMpeg4Parameter fail: %d", r);
                return r;
            }
        } else if (s.videoCoding == OMX_VIDEO_CodingAVC) {
            const int r = setH264Parameter();
            if (r != 0) {
                REC_LOG("setH264Parameter fail: %d", r);
                return r;
            }
        } else {
            REC_LOG("Invalid compression format value.\n");
            return 1;
        }
        TarselGraphComponent* encoder = video_encoder_.get();

        // The source's output port takes the encoder's input buffer geometry.
        OMX_PARAM_PORTDEFINITIONTYPE def;
        // The encoder's input is its port 0 and the source is addressed by port 0 as well, so the
        // record read here can be written to the source without changing its index.
        clear_v2(&def);
        def.nPortIndex = 0;
        (void)encoder->getParameter(OMX_IndexParamPortDefinition, &def);
        REC_LOG("[setGraphComponent]1 OutPortDef.format.video.eColorFormat: %d",
            def.format.video.eColorFormat);
        // The requested size and colour format replace what the encoder reported, so the source is
        // given the settings even if the encoder kept other values.
        def.format.video.nFrameWidth = static_cast<OMX_U32>(s.width);
        def.format.video.nFrameHeight = static_cast<OMX_U32>(s.height);
        def.format.video.eColorFormat = static_cast<OMX_COLOR_FORMATTYPE>(s.colorFormat);
        set_mime(&def, "yuv");
        REC_LOG("[setGraphComponent]2 OutPortDef.format.video.eColorFormat: %d",
            def.format.video.eColorFormat);
        (void)source->setParameter(OMX_IndexParamPortDefinition, &def);

        clear_v2(&format);
        format.nPortIndex = 1;
        // The index selects which of the port's formats the encoder returns, so it must be set
        // before the read.
        format.nIndex = s.videoCoding == OMX_VIDEO_CodingH263 ? 2 : 0;
        (void)encoder->getParameter(OMX_IndexParamVideoPortFormat, &format);
        // The coding and rate are taken from the settings, because the encoder may have answered
        // with something else. The record still carries port index 1, which is also the muxer's
        // video port.
        format.eCompressionFormat = static_cast<OMX_VIDEO_CODINGTYPE>(s.videoCoding);
        format.xFramerate = rate;
        REC_LOG("VideoPort.nPortIndex: %ld", static_cast<long>(format.nPortIndex));
        REC_LOG("VideoPort.nIndex: %ld", static_cast<long>(format.nIndex));
        REC_LOG("VideoPort.eCompressionFormat: %d", format.eCompressionFormat);
        REC_LOG("VideoPort.eColorFormat: %d", format.eColorFormat);
        REC_LOG("VideoPort.xFramerate: %ld", static_cast<long>(format.xFramerate));
        (void)muxer->setParameter(OMX_IndexParamVideoPortFormat, &format);

        // The encoder's output definition is carried over field by field into the muxer's own.
        // Copying the whole record would also overwrite what has to remain the muxer's, such as
        // the direction of its port.
        OMX_PARAM_PORTDEFINITIONTYPE out;
        clear_v2(&out);
        out.nPortIndex = 1;
        (void)encoder->getParameter(OMX_IndexParamPortDefinition, &out);
        OMX_PARAM_PORTDEFINITIONTYPE mux;
        clear_v2(&mux);
        mux.nPortIndex = 1;
        (void)muxer->getParameter(OMX_IndexParamPortDefinition, &mux);
        // Buffer count and size follow the encoder's output, so both ends of the connection
        // describe the same buffers.
        mux.nBufferCountActual = out.nBufferCountActual;
        mux.nBufferCountMin = out.nBufferCountMin;
        mux.nBufferSize = out.nBufferSize;
        mux.bEnabled = out.bEnabled;
        mux.nBufferAlignment = 0;
        OMX_VIDEO_PORTDEFINITIONTYPE& mv = mux.format.video;
        const OMX_VIDEO_PORTDEFINITIONTYPE& ev = out.format.video;
        mv.pNativeRender = nullptr;
        mv.nFrameWidth = static_cast<OMX_U32>(s.width);
        mv.nFrameHeight = static_cast<OMX_U32>(s.height);
        mv.nStride = ev.nStride;
        mv.nSliceHeight = ev.nSliceHeight;
        mv.nBitrate = ev.nBitrate;
        mv.xFramerate = ev.xFramerate;
        mv.bFlagErrorConcealment = ev.bFlagErrorConcealment;
        mv.eCompressionFormat = ev.eCompressionFormat;
        mv.eColorFormat = ev.eColorFormat;
        if (s.videoCoding == OMX_VIDEO_CodingAVC) {
            set_mime(&mux, "264");
            // For AVC this replaces the size copied from the encoder: 176x144 gives 12672 + 256 =
            // 12928 bytes. The other codings keep the encoder's figure.
            mux.nBufferSize = static_cast<OMX_U32>(s.width * s.height / 2 + 256);
        } else if (s.videoCoding == OMX_VIDEO_CodingH263) {
            set_mime(&mux, "263");
        } else {
            set_mime(&mux, "mp4");
        }
        (void)muxer->setParameter(OMX_IndexParamPortDefinition, &mux);
    }
    return 0;
}
