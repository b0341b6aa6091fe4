// The playback graph's stream formats: the audio coding and PCM format along the audio chain,
// and the picture size, rotation and PCM format reported to the engine.
#include "tarsel_graph_omx.h"

#include <android/log.h>

#include <OMX_Audio.h>

#include <cstring>

#define PF_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-PlayerOMX", __VA_ARGS__)

namespace {

template <typename T> void init_param(T* p, uint32_t port)
{
    memset(p, 0, sizeof *p);
    p->nSize = sizeof *p;
    p->nVersion.s.nVersionMajor = 1;
    p->nVersion.s.nVersionMinor = 1;
    p->nVersion.s.nRevision = 2;
    p->nPortIndex = port;
}

char kMp3FrameMode[] = "OMX.TI.index.config.Mp3DecFrameModeInfo";

} // namespace

int TarselGraphPlayerOMX::setAudioType(int coding)
{
    TarselGraphComponentPtr render = getComponent(TARSEL_E_GRAPH_AUDIO_RENDER);
    if (render != nullptr) {
        uint32_t one = 1;
        (void)render->setParameter(kIndexAudioRenderSetUp, &one);
    }
    audio_end_ = 0;
    if (coding == OMX_AUDIO_CodingMP3) {
        (void)setMP3Type();
    } else if (coding == OMX_AUDIO_CodingPCM) {
        TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
        if (demuxer != nullptr && render != nullptr) {
            OMX_AUDIO_PARAM_PCMMODETYPE pcm;
            init_param(&pcm, 0);
            (void)demuxer->getParameter(OMX_IndexParamAudioPcm, &pcm);
            pcm.nPortIndex = 0;
            (void)render->setParameter(OMX_IndexParamAudioPcm, &pcm);
        }
        return 0;
    }
    TarselGraphComponentPtr decoder = getComponent(TARSEL_E_GRAPH_AUDIO_DECODER);
    if (decoder == nullptr) {
        return 1;
    }
    if (decoder->checkOddFilter(8)) {
        unsigned long index = 0;
        if (decoder->getExtensionIndex(kMp3FrameMode, &index) == 0) {
            uint32_t one = 1;
            (void)decoder->setConfig(static_cast<OMX_INDEXTYPE>(index), &one);
        }
    }
    OMX_PARAM_PORTDEFINITIONTYPE def;
    init_param(&def, 0);
    OMX_AUDIO_PARAM_PORTFORMATTYPE format;
    init_param(&format, 0);
    int r = decoder->getParameter(OMX_IndexParamPortDefinition, &def);
    if (r == 0) {
        r = decoder->getParameter(OMX_IndexParamAudioPortFormat, &format);
    }
    if (r == 0) {
        format.eEncoding = static_cast<OMX_AUDIO_CODINGTYPE>(coding);
        r = decoder->setParameter(OMX_IndexParamAudioPortFormat, &format);
    }
    if (r == 0) {
        def.format.audio.eEncoding = static_cast<OMX_AUDIO_CODINGTYPE>(coding);
        r = decoder->setParameter(OMX_IndexParamPortDefinition, &def);
    }
    if (r != 0) {
        PF_LOG("[setAudioType]  OMX_GetParameter = 0x%x \n", r);
        return 1;
    }
    return 0;
}

int TarselGraphPlayerOMX::setMP3Type()
{
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (demuxer == nullptr) {
        return 1;
    }
    OMX_AUDIO_PARAM_MP3TYPE mp3;
    init_param(&mp3, 0);
    (void)demuxer->getParameter(OMX_IndexParamAudioMp3, &mp3);
    TarselGraphComponentPtr decoder = getComponent(TARSEL_E_GRAPH_AUDIO_DECODER);
    if (decoder == nullptr) {
        return 1;
    }
    mp3.nPortIndex = 0;
    (void)decoder->setParameter(OMX_IndexParamAudioMp3, &mp3);
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    init_param(&pcm, 1);
    (void)decoder->getParameter(OMX_IndexParamAudioPcm, &pcm);
    pcm.nChannels = mp3.nChannels;
    pcm.nSamplingRate = mp3.nSampleRate;
    (void)decoder->setParameter(OMX_IndexParamAudioPcm, &pcm);
    TarselGraphComponentPtr render = getComponent(TARSEL_E_GRAPH_AUDIO_RENDER);
    if (render == nullptr) {
        return 1;
    }
    init_param(&pcm, 0);
    (void)render->getParameter(OMX_IndexParamAudioPcm, &pcm);
    pcm.nChannels = mp3.nChannels;
    pcm.nSamplingRate = mp3.nSampleRate;
    (void)render->setParameter(OMX_IndexParamAudioPcm, &pcm);
    return 0;
}

int TarselGraphPlayerOMX::getRotation(int* degrees)
{
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (demuxer == nullptr) {
        return 0; // no demuxer: no rotation
    }
    uint32_t value = 0;
    const int r = demuxer->getParameter(kIndexRotation, &value);
    if (r == 0) {
        *degrees = static_cast<int>(value);
    }
    return r;
}

int TarselGraphPlayerOMX::checkVideoResolution(int width, int height)
{
    if (width == 0 || height == 0) {
        return -50;
    }
    if (width == current_width_ && height == current_height_) {
        return 0;
    }
    if (width > kMaxPictureWidth || height > kMaxPictureHeight) {
        return -50;
    }
    ITarselGraphInfoEvent* info = util_ != nullptr ? util_->pInfoEvent : nullptr;
    int degrees = 0;
    if (getRotation(&degrees) == 0) {
        if (info != nullptr) {
            info->HandleInfoEvent(TARSEL_MSG_VideoRotation,
                reinterpret_cast<void*>(static_cast<intptr_t>(degrees)), 0);
        }
    } else {
        PF_LOG("Cannot get rotation info.");
    }
    current_width_ = width;
    current_height_ = height;
    if (info != nullptr) {
        info->HandleInfoEvent(
            TARSEL_MSG_VideoSize, reinterpret_cast<void*>(static_cast<intptr_t>(width)), height);
    }
    return 0;
}

int TarselGraphPlayerOMX::getCurrentVideoResolution(int* width, int* height)
{
    if (width == nullptr || height == nullptr) {
        return 1;
    }
    *width = current_width_;
    *height = current_height_;
    return 0;
}

int TarselGraphPlayerOMX::getVideoResolution(int* width, int* height)
{
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (width == nullptr || height == nullptr || demuxer == nullptr) {
        return 1;
    }
    const int ports = demuxer->getPortNumByOMX();
    for (int port = 0; port < ports; ++port) {
        TARSEL_T_GRAPH_PORTINFO pi{};
        if (demuxer->getPortInfoByOMX(static_cast<unsigned long>(port), &pi) != 0
            || pi.eDomain != OMX_PortDomainVideo) {
            continue;
        }
        OMX_PARAM_PORTDEFINITIONTYPE def;
        init_param(&def, static_cast<uint32_t>(port));
        const int r = demuxer->getParameter(OMX_IndexParamPortDefinition, &def);
        if (r != 0) {
            PF_LOG("OMX_IndexParamPortDefinition fail = 0x%x\n", r);
            return 1;
        }
        *width = static_cast<int>(def.format.video.nFrameWidth);
        *height = static_cast<int>(def.format.video.nFrameHeight);
        return 0;
    }
    PF_LOG("[getVideoResolution] Error : Can not find video port \n");
    return 1;
}

int TarselGraphPlayerOMX::checkAudioPCMParameter(int rate, int channels, int bits)
{
    if (rate == audio_format_.nSampleRate && channels == audio_format_.nChannels
        && bits == audio_format_.nBitsPerSample) {
        return 0;
    }
    audio_format_ = {rate, channels, bits};
    if (util_ != nullptr && util_->pInfoEvent != nullptr) {
        util_->pInfoEvent->HandleInfoEvent(TARSEL_MSG_AudioFormat, &audio_format_, 0);
    }
    return 0;
}

int TarselGraphPlayerOMX::getAudioPCMParameter(TARSEL_AUDIO_FORMAT* format)
{
    TarselGraphComponentPtr decoder = getComponent(TARSEL_E_GRAPH_AUDIO_DECODER);
    if (format == nullptr || decoder == nullptr) {
        return 1;
    }
    const int ports = decoder->getPortNumByOMX();
    for (int port = 0; port < ports; ++port) {
        TARSEL_T_GRAPH_PORTINFO pi{};
        if (decoder->getPortInfoByOMX(static_cast<unsigned long>(port), &pi) != 0
            || pi.eDir != OMX_DirOutput) {
            continue;
        }
        OMX_AUDIO_PARAM_PCMMODETYPE pcm;
        init_param(&pcm, static_cast<uint32_t>(port));
        const int r = decoder->getParameter(OMX_IndexParamAudioPcm, &pcm);
        if (r != 0) {
            PF_LOG("OMX_IndexParamPortDefinition fail = 0x%x\n", r);
            return 1;
        }
        format->nSampleRate = static_cast<int32_t>(pcm.nSamplingRate);
        format->nChannels = static_cast<int32_t>(pcm.nChannels);
        format->nBitsPerSample = static_cast<int32_t>(pcm.nBitPerSample);
        return 0;
    }
    PF_LOG("[getAudioPCMParameter] Error : Can not find output port \n");
    return 1;
}
