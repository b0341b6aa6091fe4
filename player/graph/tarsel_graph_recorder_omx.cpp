// The recording graph: its settings, the engine's chunks and frames into the audio source and
// the video encoder, the output descriptor for the muxer, and its state changes.
#include "tarsel_graph_omx.h"

#include <android/log.h>

#include <OMX_Audio.h>
#include <OMX_Video.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#define REC_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-RecorderOMX", __VA_ARGS__)

namespace {

constexpr OMX_INDEXTYPE kIndexSourceID = static_cast<OMX_INDEXTYPE>(0x7F000003);
constexpr OMX_INDEXTYPE kIndexSourceOffset = static_cast<OMX_INDEXTYPE>(0x7F000005);
constexpr OMX_INDEXTYPE kIndexSourceLength = static_cast<OMX_INDEXTYPE>(0x7F000006);
constexpr const char* kTiVideoEncoder = "OMX.TI.Video.Encoder";

// Compared over the name's length, at most 20 characters (a shorter name that begins the
// encoder's name counts as it).
bool is_ti_video_encoder(const char* name)
{
    if (name == nullptr) {
        return false;
    }
    return strncmp(name, kTiVideoEncoder, strnlen(name, 20)) == 0;
}

} // namespace

TarselGraphRecorderOMX::TarselGraphRecorderOMX(TARSEL_T_GRAPHUTIL* util)
    : TarselGraphOMX(util),
      video_header_(static_cast<OMX_BUFFERHEADERTYPE*>(calloc(1, sizeof(OMX_BUFFERHEADERTYPE)))),
      audio_header_(static_cast<OMX_BUFFERHEADERTYPE*>(calloc(1, sizeof(OMX_BUFFERHEADERTYPE))))
{
    reset();
}

TarselGraphRecorderOMX::~TarselGraphRecorderOMX()
{
    free(video_header_);
    free(audio_header_);
}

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

TarselGraphComponentPtr TarselGraphRecorderOMX::findOnce(
    TarselGraphComponentPtr& kept, TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    if (kept == nullptr) {
        kept = getComponent(type);
    }
    return kept;
}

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

int TarselGraphRecorderOMX::setVideoSource()
{
    video_source_flag_ = true;
    return 0;
}

int TarselGraphRecorderOMX::setOutputFormat(int32_t) { return 0; }

int TarselGraphRecorderOMX::setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE)
{
    settings_.audioCoding = OMX_AUDIO_CodingAAC;
    return 0;
}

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

int TarselGraphRecorderOMX::setVideoSize(int width, int height)
{
    settings_.width = width;
    settings_.height = height;
    REC_LOG(
        "mVideoWidth: %ld, mVideoHeight: %ld", static_cast<long>(width), static_cast<long>(height));
    return 0;
}

int TarselGraphRecorderOMX::setVideoFrameRate(int fps)
{
    if (fps < 1 || fps > 30) {
        REC_LOG("Invalid video frame rate: %d", fps);
        return kInvalidFrameRate;
    }
    settings_.frameRate = fps;
    return 0;
}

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

int TarselGraphRecorderOMX::setFD(int fd, int64_t offset, int64_t length)
{
    TarselGraphComponentPtr muxer = getComponent(TARSEL_E_GRAPH_MUXER);
    if (fd == 0 || muxer == nullptr) {
        return 1;
    }
    output_fd_ = fd;
    (void)lseek(fd, static_cast<off_t>(offset), SEEK_SET);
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
    r = muxer->setParameter(kIndexSourceID, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    if (r != 0) {
        REC_LOG("[setFD] OMX_TARSEL_IndexSourceID fail %d", r);
        return r;
    }
    return 0;
}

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
        const int r = c->setState(target);
        if (r != 0) {
            return r;
        }
    }
    TarselGraphComponentPtr first = getComponent(0ul);
    if (first != nullptr) {
        int r = 0;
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
    for (const TarselGraphComponentPtr& c : m_TGComponentContainer) {
        const int r = c->stateSyncWait(target, kTarselComponentWaitMs);
        if (r != 0) {
            return r;
        }
    }
    return 0;
}
