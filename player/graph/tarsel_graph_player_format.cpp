// The playback graph's stream formats: the audio coding and PCM format along the audio chain,
// and the picture size, rotation and PCM format reported to the engine.
#include "tarsel_graph_omx.h"

#include <android/log.h>

#include <OMX_Audio.h>
#include <OMX_Video.h>

#include <cstring>
#include <strings.h>
#include <vector>

// Everything goes out at error priority, including results logged on success, such as the value of
// each definition read in the port loops. A line in the log is therefore no proof of failure; look
// at the code it prints, where 0x0 means the call succeeded.
#define PF_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-PlayerOMX", __VA_ARGS__)

namespace {

// Clears the whole struct, then fills in the header that OpenMAX IL expects in front of each
// parameter: size, version 1.1.2 and port. T must have an nPortIndex member. A second call on the
// same variable throws away all it held, which setMP3Type and setVideoResolution use to start
// afresh for another port.
template <typename T> void init_param(T* p, uint32_t port)
{
    memset(p, 0, sizeof *p);
    p->nSize = sizeof *p;
    p->nVersion.s.nVersionMajor = 1;
    p->nVersion.s.nVersionMinor = 1;
    p->nVersion.s.nRevision = 2;
    p->nPortIndex = port;
}

// This name is turned into an index at run time by getExtensionIndex in setAudioType, because
// OpenMAX IL gives vendor extensions no fixed index.
char kMp3FrameMode[] = "OMX.TI.index.config.Mp3DecFrameModeInfo";

} // namespace

// Takes an OMX_AUDIO_CODINGTYPE value as an int. PCM needs no decoder and returns 0 early; any
// other coding returns 1 when the decoder is absent or refuses one of the port calls below.
int TarselGraphPlayerOMX::setAudioType(int coding)
{
    TarselGraphComponentPtr render = getComponent(TARSEL_E_GRAPH_AUDIO_RENDER);
    if (render != nullptr) {
        uint32_t one = 1;
        (void)render->setParameter(kIndexAudioRenderSetUp, &one);
    }
    audio_end_ = 0;
    // The MP3 branch does not return. It first hands the stream's rate and channels along the
    // chain, then falls through so that the decoder's input port gets its coding like any other
    // format. The result is dropped, so an absent render does not keep the coding from being set.
    if (coding == OMX_AUDIO_CodingMP3) {
        (void)setMP3Type();
    } else if (coding == OMX_AUDIO_CodingPCM) {
        // PCM is already decoded, so the demuxer's format goes straight to the render's input. If
        // either one is absent the copy is skipped and the call still returns 0.
        TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
        if (demuxer != nullptr && render != nullptr) {
            OMX_AUDIO_PARAM_PCMMODETYPE pcm;
            init_param(&pcm, 0);
            (void)demuxer->getParameter(OMX_IndexParamAudioPcm, &pcm);
            // The struct has just been filled in by the demuxer, so the port is set again to make
            // sure it addresses the render's port 0.
            pcm.nPortIndex = 0;
            (void)render->setParameter(OMX_IndexParamAudioPcm, &pcm);
        }
        return 0;
    }
    TarselGraphComponentPtr decoder = getComponent(TARSEL_E_GRAPH_AUDIO_DECODER);
    if (decoder == nullptr) {
        return 1;
    }
    // Only decoders with this filter bit are asked for the extension. One that does not know the
    // name is left alone and the setup carries on.
    if (decoder->checkOddFilter(8)) {
        unsigned long index = 0;
        if (decoder->getExtensionIndex(kMp3FrameMode, &index) == 0) {
            uint32_t one = 1;
            (void)decoder->setConfig(static_cast<OMX_INDEXTYPE>(index), &one);
        }
    }
    // Both structs are read before either is written, so the fields not touched here keep the
    // decoder's own values. The coding is written to the port format and to the port definition so
    // that the two agree. The first failing step leaves r non-zero, which skips the steps after it
    // and ends in the log line and a return of 1.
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

// Carries the MP3 parameters from demuxer port 0 to decoder port 0, then copies rate and channels
// to the decoder's PCM output (port 1) and the render's input (port 0). For a 44100 Hz stereo
// stream both PCM ports get 44100 and 2, while the sample width stays whatever each component
// reported. A return of 1 for an absent render comes after the decoder has already been set.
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
    // The struct still holds the decoder's PCM values and port 1. Clearing it makes the render's
    // own settings the base for the change.
    init_param(&pcm, 0);
    (void)render->getParameter(OMX_IndexParamAudioPcm, &pcm);
    pcm.nChannels = mp3.nChannels;
    pcm.nSamplingRate = mp3.nSampleRate;
    (void)render->setParameter(OMX_IndexParamAudioPcm, &pcm);
    return 0;
}

// Writes *degrees only when the demuxer answers with 0. Without a demuxer it also returns 0 but
// leaves *degrees alone, so the caller must set a starting value, as checkVideoResolution does
// with 0. Any other result is the demuxer's error code.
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

// Accepts a new picture size and tells the engine about it. A zero side or a side above its limit
// gives -50 and changes nothing. An unchanged size returns 0 without events: with 1280x720 stored,
// a second 1280x720 is silent, while 720x1280, if within the limits, sends the rotation and then
// the size.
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
    // The rotation is sent before the size, so a listener already knows it when the new size
    // arrives. With no demuxer this reports 0 degrees. A failed read is only logged, and the size
    // is still stored and sent.
    if (getRotation(&degrees) == 0) {
        if (info != nullptr) {
            // The number itself travels in the pointer argument, widened through intptr_t to match
            // the pointer's size. The handler must convert it back and not dereference it; the
            // width below is passed the same way.
            info->HandleInfoEvent(TARSEL_MSG_VideoRotation,
                reinterpret_cast<void*>(static_cast<intptr_t>(degrees)), 0);
        }
    } else {
        PF_LOG("Cannot get rotation info.");
    }
    // The size is stored before the event goes out, so a handler that calls
    // getCurrentVideoResolution gets the new values.
    current_width_ = width;
    current_height_ = height;
    if (info != nullptr) {
        info->HandleInfoEvent(
            TARSEL_MSG_VideoSize, reinterpret_cast<void*>(static_cast<intptr_t>(width)), height);
    }
    return 0;
}

// Gives the size last accepted by checkVideoResolution, without asking a component;
// getVideoResolution reads it from the demuxer instead.
int TarselGraphPlayerOMX::getCurrentVideoResolution(int* width, int* height)
{
    if (width == nullptr || height == nullptr) {
        return 1;
    }
    *width = current_width_;
    *height = current_height_;
    return 0;
}

// Reads the size from the demuxer's first video port. The port count is refreshed before the loop
// that depends on it. The outputs are written only on success.
int TarselGraphPlayerOMX::getVideoResolution(int* width, int* height)
{
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (width == nullptr || height == nullptr || demuxer == nullptr) {
        return 1;
    }
    (void)demuxer->getPortNumByOMX();
    const int ports = static_cast<int>(demuxer->getOMXPortNum());
    for (int port = 0; port < ports; ++port) {
        TARSEL_T_GRAPH_PORTINFO pi{};
        // The domain is looked at only when the port information could be read; a port that fails
        // here is passed over. Once a video port has been chosen, a failed definition read ends
        // the search with 1 and no later port is tried.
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

// Stores and reports the format only when at least one of the three values differs. Going from
// 44100/2/16 to 48000/2/16 sends one event, and repeating 48000/2/16 sends none. The result is 0
// either way.
int TarselGraphPlayerOMX::checkAudioPCMParameter(int rate, int channels, int bits)
{
    if (rate == audio_format_.nSampleRate && channels == audio_format_.nChannels
        && bits == audio_format_.nBitsPerSample) {
        return 0;
    }
    audio_format_ = {rate, channels, bits};
    if (util_ != nullptr && util_->pInfoEvent != nullptr) {
        // Unlike the video events, this one passes a real address, that of the member itself. The
        // next change overwrites it, so a handler that needs the values later has to copy them.
        util_->pInfoEvent->HandleInfoEvent(TARSEL_MSG_AudioFormat, &audio_format_, 0);
    }
    return 0;
}

// Asks the decoder itself, not the stored audio_format_. The port is found by its direction, and
// the first output port decides; *format stays untouched when 1 is returned.
int TarselGraphPlayerOMX::getAudioPCMParameter(TARSEL_AUDIO_FORMAT* format)
{
    TarselGraphComponentPtr decoder = getComponent(TARSEL_E_GRAPH_AUDIO_DECODER);
    if (format == nullptr || decoder == nullptr) {
        return 1;
    }
    (void)decoder->getPortNumByOMX();
    const int ports = static_cast<int>(decoder->getOMXPortNum());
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

namespace {

constexpr OMX_INDEXTYPE kIndexRtspAvc = static_cast<OMX_INDEXTYPE>(0x7F000018);
constexpr OMX_INDEXTYPE kIndexDisplayArea = static_cast<OMX_INDEXTYPE>(0x7F000009);
constexpr OMX_INDEXTYPE kIndexDemuxerDucati = static_cast<OMX_INDEXTYPE>(0x7F000026);
constexpr OMX_INDEXTYPE kIndexInterlaced = static_cast<OMX_INDEXTYPE>(0x7F000030);
constexpr OMX_INDEXTYPE kIndexFourCC = static_cast<OMX_INDEXTYPE>(0x7F000031);
// Returned by setVideoResolution when the decoder refuses its output definition, so the caller can
// tell this from the plain 1 of the other failures.
constexpr int kUnsupportedCodec = -50;
constexpr unsigned long kXvidProfile = 0x7F000005;

// OpenMAX IL lets port parameters change while a component is in the Loaded state, so callers skip
// disabling and enabling ports for such a component. A failed state query counts as not loaded,
// and the port calls are then made.
bool loaded(TarselGraphComponent* c)
{
    OMX_STATETYPE s = OMX_StateInvalid;
    return c->getState(&s) == 0 && s == OMX_StateLoaded;
}

// The display area record: view handle, x, y, width, height.
struct DisplayArea {
    void* view;
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

// The components of the chain after a decoder, in type order.
std::vector<TARSEL_E_GRAPH_COMPONENT_TYPE> types_between(
    TARSEL_E_GRAPH_COMPONENT_TYPE first, TARSEL_E_GRAPH_COMPONENT_TYPE last)
{
    std::vector<TARSEL_E_GRAPH_COMPONENT_TYPE> types;
    // Both ends are included, so first heads the list. The loop counts through the enum's values,
    // so their numeric order has to be the order of the chain; if first is greater than last the
    // list is empty.
    for (int t = first; t <= last; ++t) {
        types.push_back(static_cast<TARSEL_E_GRAPH_COMPONENT_TYPE>(t));
    }
    return types;
}

} // namespace

// Makes the picture's full size, starting at 0,0, the display area. It needs both a surface handle
// and a video render and returns 1 without them; otherwise the render's own result is passed on.
int TarselGraphPlayerOMX::setDisplayArea(int width, int height)
{
    TarselGraphComponentPtr render = getComponent(TARSEL_E_GRAPH_VIDEO_RENDER);
    void* view = util_ != nullptr && util_->pSurfaceInfo != nullptr
        ? util_->pSurfaceInfo->HandleGetSurfaceInfo()
        : nullptr;
    if (view == nullptr || render == nullptr) {
        return 1;
    }
    PF_LOG(" display area setting hView=%p, nX=%lu, nY=%lu, nWidth=%lu, nHeight=%lu", view, 0ul,
        0ul, static_cast<unsigned long>(width), static_cast<unsigned long>(height));
    DisplayArea area{view, 0, 0, static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    const int r = render->setConfig(kIndexDisplayArea, &area);
    if (r != 0) {
        PF_LOG(" display area failed =%d", r);
    }
    return r;
}

// Sends the caller's size and coding down the chain: decoder input, decoder output, then the ports
// behind it. The order matters because the later ports copy what the decoder settled on for its
// output. A failure part of the way leaves the ports before it already changed.
int TarselGraphPlayerOMX::setVideoResolution(int width, int height, int coding)
{
    TarselGraphComponentPtr decoder = getComponent(TARSEL_E_GRAPH_VIDEO_DECODER);
    if (decoder == nullptr) {
        return 1;
    }
    if (container_type_ == 21 && coding == OMX_VIDEO_CodingAVC) {
        uint32_t zero = 0;
        (void)decoder->setParameter(kIndexRtspAvc, &zero);
    }
    video_end_ = 0;
    if (decoder->checkOddFilter(0x800)) {
        (void)setDisplayArea(width, height);
    }
    if (decoder->checkOddFilter(0x100000)) {
        TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
        if (demuxer != nullptr) {
            uint32_t one = 1;
            (void)demuxer->setParameter(kIndexDemuxerDucati, &one);
        }
    }
    video_configured_ = 1;

    // The decoder's input: the coding and the picture size.
    OMX_PARAM_PORTDEFINITIONTYPE def;
    init_param(&def, 0);
    OMX_VIDEO_PARAM_PORTFORMATTYPE format;
    init_param(&format, 0);
    int r = decoder->getParameter(OMX_IndexParamPortDefinition, &def);
    if (r == 0) {
        r = decoder->getParameter(OMX_IndexParamVideoPortFormat, &format);
    }
    if (r != 0) {
        PF_LOG("[setVideoResolution]  OMX_GetParameter = 0x%x \n", r);
        return 1;
    }
    // The port format is set before the definition. The definition was read earlier, so only its
    // coding and size are replaced and the rest goes back as the decoder gave it.
    format.eCompressionFormat = static_cast<OMX_VIDEO_CODINGTYPE>(coding);
    r = decoder->setParameter(OMX_IndexParamVideoPortFormat, &format);
    if (r != 0) {
        PF_LOG("[setVideoResolution]  OMX_SetParameter = 0x%x \n", r);
        return 1;
    }
    def.format.video.eCompressionFormat = static_cast<OMX_VIDEO_CODINGTYPE>(coding);
    def.format.video.nFrameWidth = static_cast<OMX_U32>(width);
    def.format.video.nFrameHeight = static_cast<OMX_U32>(height);
    r = decoder->setParameter(OMX_IndexParamPortDefinition, &def);
    if (r != 0) {
        PF_LOG("[setVideoResolution]  OMX_GetParameter = 0x%x \n", r);
        return 1;
    }

    // The decoder's output: the same size in its own colour format.
    OMX_PARAM_PORTDEFINITIONTYPE out;
    init_param(&out, 1);
    // The same variable held the input port's format with its coding; it is cleared and pointed at
    // port 1 before the output's colour format is read.
    init_param(&format, 1);
    r = decoder->getParameter(OMX_IndexParamPortDefinition, &out);
    if (r == 0) {
        r = decoder->getParameter(OMX_IndexParamVideoPortFormat, &format);
    }
    if (r != 0) {
        PF_LOG("[setVideoResolution]  OMX_GetParameter = 0x%x \n", r);
        return 1;
    }
    // Outside the Loaded state a port's definition may only be changed while the port is disabled.
    if (!loaded(decoder.get())) {
        (void)decoder->disablePort(1);
    }
    out.format.video.nFrameWidth = static_cast<OMX_U32>(width);
    out.format.video.nFrameHeight = static_cast<OMX_U32>(height);
    out.format.video.eColorFormat = format.eColorFormat;
    r = decoder->setParameter(OMX_IndexParamPortDefinition, &out);
    if (r != 0) {
        PF_LOG("[setVideoResolution] decoder port1 OMX_IndexParamPortDefinition = 0x%x \n", r);
        return kUnsupportedCodec;
    }
    // The port information takes the definition as the decoder now holds it (its buffer size
    // follows the picture size).
    (void)decoder->getParameter(OMX_IndexParamPortDefinition, &out);
    (void)decoder->setPortInfo(1, &out);

    // A graph may lack some of these components; an absent one is logged and skipped, and the next
    // still takes the decoder's output values.
    for (TARSEL_E_GRAPH_COMPONENT_TYPE type : {TARSEL_E_GRAPH_VIDEO_PROCESSOR,
             TARSEL_E_GRAPH_VIDEO_SCHEDULER, TARSEL_E_GRAPH_VIDEO_RENDER}) {
        TarselGraphComponentPtr c = getComponent(type);
        if (c == nullptr) {
            PF_LOG("[setVideoResolution] i = %lu, pComp is null, continue~~^^",
                static_cast<unsigned long>(type));
            continue;
        }
        // Only the render's input, port 0, is set up; the processor and the scheduler have an
        // input 0 and an output 1.
        const unsigned long ports = type == TARSEL_E_GRAPH_VIDEO_RENDER ? 1 : 2;
        for (unsigned long port = 0; port < ports; ++port) {
            OMX_PARAM_PORTDEFINITIONTYPE d;
            init_param(&d, static_cast<uint32_t>(port));
            r = c->getParameter(OMX_IndexParamPortDefinition, &d);
            PF_LOG("[setVideoResolution]  getparameter OMX_IndexParamPortDefinition = 0x%x \n", r);
            if (r != 0) {
                PF_LOG("[setVideoResolution]  OMX_GetParameter = 0x%x \n", r);
                return 1;
            }
            // These come from the definition read back from the decoder, not from the arguments.
            // If a decoder turned a height of 1080 into 1088, the ports behind it would get 1088
            // and still match its buffers.
            d.format.video.nFrameWidth = out.format.video.nFrameWidth;
            d.format.video.nFrameHeight = out.format.video.nFrameHeight;
            d.format.video.eColorFormat = out.format.video.eColorFormat;
            // Pictures behind the decoder are raw. OpenMAX IL describes such a port by its colour
            // format, with the compression format set to unused.
            d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
            if (!loaded(c.get())) {
                (void)c->disablePort(port);
            }
            OMX_VIDEO_PARAM_PORTFORMATTYPE f;
            init_param(&f, static_cast<uint32_t>(port));
            r = c->getParameter(OMX_IndexParamVideoPortFormat, &f);
            if (r != 0) {
                PF_LOG("[setVideoResolution] OMX_GetParameter comp=%lu, port=%lu ret= 0x%x\n",
                    static_cast<unsigned long>(type), port, r);
                return 1;
            }
            f.eCompressionFormat = OMX_VIDEO_CodingUnused;
            f.eColorFormat = out.format.video.eColorFormat;
            r = c->setParameter(OMX_IndexParamVideoPortFormat, &f);
            if (r == 0) {
                r = c->setParameter(OMX_IndexParamPortDefinition, &d);
            }
            if (r != 0) {
                PF_LOG("[setVideoResolution] OMX_SetParameter comp=%lu, port=%lu ret= 0x%x\n",
                    static_cast<unsigned long>(type), port, r);
                return 1;
            }
        }
    }
    return 0;
}

// Takes size and coding from the demuxer's video port instead of from arguments. One pass runs in
// chain order and hands values forward: the decoder's output gives colour, the processor's output
// gives saved, and the later components use whichever is there. It therefore depends on the
// decoder and processor being visited first.
int TarselGraphPlayerOMX::setVideoResolution()
{
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (demuxer == nullptr) {
        return 1;
    }
    (void)demuxer->getPortNumByOMX();
    OMX_PARAM_PORTDEFINITIONTYPE source;
    bool found = false;
    // The condition tests found before init_param could clear source again, so after the loop
    // source still holds the video port that matched.
    for (unsigned long port = 0; port < demuxer->getOMXPortNum() && !found; ++port) {
        init_param(&source, static_cast<uint32_t>(port));
        found = demuxer->getParameter(OMX_IndexParamPortDefinition, &source) == 0
            && source.eDomain == OMX_PortDomainVideo;
    }
    if (!found) {
        return 1;
    }
    // This default stays in use when there is no decoder or its port 1 is skipped below.
    OMX_COLOR_FORMATTYPE colour = OMX_COLOR_FormatYUV420Planar;
    OMX_PARAM_PORTDEFINITIONTYPE saved;
    init_param(&saved, 1);
    bool have_saved = false;
    for (TARSEL_E_GRAPH_COMPONENT_TYPE type :
        types_between(TARSEL_E_GRAPH_VIDEO_DECODER, TARSEL_E_GRAPH_VIDEO_RENDER)) {
        TarselGraphComponentPtr c = getComponent(type);
        if (c == nullptr) {
            PF_LOG("[setVideoResolution] i = %lu, pComp is null", static_cast<unsigned long>(type));
            continue;
        }
        for (unsigned long port = 0; port < c->getPortNum(); ++port) {
            if (type == TARSEL_E_GRAPH_VIDEO_RENDER && port != 0) {
                continue;
            }
            // Ports that already have a tunnel keep their definition. Skipping the processor's
            // port 1 for that reason leaves have_saved false, and the later components then take
            // the colour route at the end of the chain of cases.
            if (c->getPortDomain(port) != OMX_PortDomainVideo || c->getTunnel(port) != 0) {
                continue;
            }
            OMX_PARAM_PORTDEFINITIONTYPE d;
            init_param(&d, static_cast<uint32_t>(port));
            int r = c->getParameter(OMX_IndexParamPortDefinition, &d);
            if (r != 0) {
                PF_LOG("[setVideoResolution]  OMX_GetParameter = 0x%x \n", r);
                return 1;
            }
            d.format.video.nFrameWidth = source.format.video.nFrameWidth;
            d.format.video.nFrameHeight = source.format.video.nFrameHeight;
            if (type == TARSEL_E_GRAPH_VIDEO_DECODER) {
                d.format.video.eCompressionFormat = source.format.video.eCompressionFormat;
                // The colour is read from the decoder's own definition and not changed here; it
                // becomes the format for the components behind it.
                if (port == 1) {
                    colour = d.format.video.eColorFormat;
                }
            } else if (type == TARSEL_E_GRAPH_VIDEO_PROCESSOR) {
                d.format.video.eColorFormat = colour;
                if (port == 1) {
                    saved = d;
                    have_saved = true;
                }
            } else if (have_saved) {
                // The scheduler and the render take the processor's output definition.
                d = saved;
                // The copy brings along the processor's port number 1 and its direction, so both
                // must be corrected before it is set. The scheduler's port 1 becomes an output;
                // its port 0 and the render's port 0 become inputs.
                d.nPortIndex = static_cast<OMX_U32>(port);
                d.eDir = (type == TARSEL_E_GRAPH_VIDEO_SCHEDULER && port == 1) ? OMX_DirOutput
                                                                               : OMX_DirInput;
            } else {
                // Without a processor they take the decoder's picture as it is.
                d.format.video.eColorFormat = colour;
                d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
            }
            r = c->setParameter(OMX_IndexParamPortDefinition, &d);
            if (r != 0) {
                PF_LOG("[setVideoResolution] OMX_SetParameter comp=%lu, port=%lu ret= 0x%x\n",
                    static_cast<unsigned long>(type), port, r);
                return 1;
            }
        }
    }
    return 0;
}

// Reads profile and level from the demuxer for the given port. With no demuxer it returns 0 and
// writes nothing, so callers should set their variables first. A codec outside the four tested
// ones gives 1.
int TarselGraphPlayerOMX::getVideoProfile(TARSEL_E_VIDEO_CODEC_TYPE codec, unsigned long port,
    unsigned long* profile, unsigned long* level, int* interlaced)
{
    if (profile == nullptr || level == nullptr) {
        PF_LOG("[getVideoProfile] Error, Bad Parameter");
        return 1;
    }
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (demuxer == nullptr) {
        return 0;
    }
    if (codec != OMX_VIDEO_CodingH263 && codec != OMX_VIDEO_CodingMPEG4
        && codec != OMX_VIDEO_CodingWMV && codec != OMX_VIDEO_CodingAVC) {
        return 1;
    }
    // The flag is read even when the caller passes a null interlaced pointer, and a failed read
    // ends the call with 1 before any profile is looked up.
    uint32_t flag = 0;
    int r = demuxer->getParameter(kIndexInterlaced, &flag);
    if (r != 0) {
        PF_LOG(
            "[getVideoProfile]\tOMX_TARSEL_IndexInterlacedVideoCheck, OMX_GetParameter = 0x%x \n",
            r);
        return 1;
    }
    if (interlaced != nullptr) {
        *interlaced = static_cast<int>(flag);
    }
    // The buffer starts as zeros, so if the call writes nothing the comparison simply fails and
    // the normal profile query follows.
    char fourcc[8] = {};
    (void)demuxer->getParameter(kIndexFourCC, fourcc);
    // The comparison ignores case and stops after four characters, so "xvid" and "XviD" match too.
    // These streams get a private profile value in place of a queried one, and *level is left as
    // the caller set it.
    if (strncasecmp(fourcc, "XVID", 4) == 0) {
        *profile = kXvidProfile;
        return 0;
    }
    OMX_VIDEO_PARAM_PROFILELEVELTYPE pl;
    init_param(&pl, static_cast<uint32_t>(port));
    r = demuxer->getParameter(OMX_IndexParamVideoProfileLevelCurrent, &pl);
    if (r != 0) {
        PF_LOG("[getVideoProfile]\tOMX_IndexParamVideoProfileLevelCurrent, OMX_GetParameter = "
               "0x%x \n",
            r);
        return 1;
    }
    *profile = pl.eProfile;
    *level = pl.eLevel;
    return 0;
}

// Collects the ports touched by a format change and disables them; the same list later drives
// enableAffected. Entries are appended in chain order, so the caller passes an empty list. For a
// decoder reporting port 1, the list holds that port, then the matching ports of the processor,
// scheduler and render.
int TarselGraphPlayerOMX::disableAffected(const std::vector<TARSEL_E_GRAPH_COMPONENT_TYPE>& types,
    TARSEL_E_GRAPH_COMPONENT_TYPE reporter, unsigned long changed, int domain, const char* tag,
    std::vector<std::pair<TarselGraphComponentPtr, unsigned long>>* affected)
{
    for (TARSEL_E_GRAPH_COMPONENT_TYPE type : types) {
        TarselGraphComponentPtr c = getComponent(type);
        if (c == nullptr) {
            PF_LOG(
                "[%s] i = %lu, pComp is null, continue~~^^", tag, static_cast<unsigned long>(type));
            continue;
        }
        for (unsigned long port = 0; port < c->getPortNum(); ++port) {
            // The reporting component contributes only the port that changed, whatever its domain.
            // For the others, each port of the given domain counts.
            if (type == reporter ? port != changed : c->getPortDomain(port) != domain) {
                continue;
            }
            affected->emplace_back(c, port);
        }
    }
    // All disable requests go out before the first wait. Two tunnelled ports have to return each
    // other's buffers to finish, so waiting on one before its neighbour was asked could block.
    for (auto& [c, port] : *affected) {
        if (!loaded(c.get())) {
            (void)c->disablePortAsync(port);
        }
    }
    for (auto& [c, port] : *affected) {
        if (!loaded(c.get())) {
            (void)c->disablePortWait(port);
        }
    }
    return 0;
}

// Handles a new output format from the component given by type: disable the ports from there to
// the render, take over its new definition, copy that to the ports behind it, then enable them all
// again.
int TarselGraphPlayerOMX::videoPortSettingChanged(
    TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port)
{
    std::vector<std::pair<TarselGraphComponentPtr, unsigned long>> affected;
    const auto types = types_between(type, TARSEL_E_GRAPH_VIDEO_RENDER);
    (void)disableAffected(
        types, type, port, OMX_PortDomainVideo, "videoPortSettingChanged", &affected);
    TarselGraphComponentPtr decoder = getComponent(type);
    if (decoder == nullptr) {
        PF_LOG("[videoPortSettingChanged] video decoder, pComp is null, continue~~^^");
        return 1;
    }
    OMX_PARAM_PORTDEFINITIONTYPE def;
    init_param(&def, static_cast<uint32_t>(port));
    OMX_VIDEO_PARAM_PORTFORMATTYPE format;
    init_param(&format, static_cast<uint32_t>(port));
    int r = decoder->getParameter(OMX_IndexParamPortDefinition, &def);
    if (r == 0) {
        r = decoder->getParameter(OMX_IndexParamVideoPortFormat, &format);
    }
    if (r == 0) {
        // The colour format from the port format query is written into the definition, which is
        // then read back so that the stored port information and the copies below use what the
        // component really holds.
        def.format.video.eColorFormat = format.eColorFormat;
        r = decoder->setParameter(OMX_IndexParamPortDefinition, &def);
    }
    if (r != 0) {
        PF_LOG("[videoPortSettingChanged]  OMX_GetParameter = 0x%x \n", r);
        return 1;
    }
    (void)decoder->getParameter(OMX_IndexParamPortDefinition, &def);
    (void)decoder->setPortInfo(port, &def);
    for (auto& [c, p] : affected) {
        // The reporting component is the source of the values and was updated above.
        if (c == decoder) {
            continue;
        }
        const unsigned long t = static_cast<unsigned long>(c->getComponentType());
        OMX_PARAM_PORTDEFINITIONTYPE d;
        init_param(&d, static_cast<uint32_t>(p));
        r = c->getParameter(OMX_IndexParamPortDefinition, &d);
        PF_LOG("[videoPortSettingChanged]  getparameter OMX_IndexParamPortDefinition = 0x%x \n", r);
        if (r != 0) {
            PF_LOG("[videoPortSettingChanged]  OMX_GetParameter = 0x%x \n", r);
            return 1;
        }
        d.format.video.nFrameWidth = def.format.video.nFrameWidth;
        d.format.video.nFrameHeight = def.format.video.nFrameHeight;
        d.format.video.eColorFormat = def.format.video.eColorFormat;
        d.format.video.eCompressionFormat = OMX_VIDEO_CodingUnused;
        OMX_VIDEO_PARAM_PORTFORMATTYPE f;
        init_param(&f, static_cast<uint32_t>(p));
        r = c->getParameter(OMX_IndexParamVideoPortFormat, &f);
        if (r == 0) {
            f.eColorFormat = def.format.video.eColorFormat;
            r = c->setParameter(OMX_IndexParamVideoPortFormat, &f);
        }
        if (r == 0) {
            r = c->setParameter(OMX_IndexParamPortDefinition, &d);
        }
        if (r != 0) {
            PF_LOG("[videoPortSettingChanged] OMX_SetParameter comp=%lu, port=%lu ret= 0x%x\n", t,
                p, r);
            return 1;
        }
    }
    // With false, these ports are negotiated and readied one by one instead of being joined again
    // as tunnels.
    return enableAffected(affected, type, TARSEL_E_GRAPH_VIDEO_RENDER, false);
}

// Counterpart of disableAffected: prepares the buffers of the listed ports, enables the ports,
// then starts the buffer flow again for each component from first to last.
int TarselGraphPlayerOMX::enableAffected(
    std::vector<std::pair<TarselGraphComponentPtr, unsigned long>>& affected,
    TARSEL_E_GRAPH_COMPONENT_TYPE first, TARSEL_E_GRAPH_COMPONENT_TYPE last, bool tunnels)
{
    // With tunnels set, a tunnelled port is reconnected and the rest are only negotiated. Without
    // it, each port is negotiated and then readied, even if it has a tunnel.
    for (auto& [c, port] : affected) {
        if (tunnels && c->getTunnel(port) != 0) {
            (void)c->reconnectTunnel(port);
        } else {
            (void)c->negotiatePort(port);
        }
        if (!tunnels) {
            (void)c->readyPort(port);
        }
    }
    // As with disabling, all requests are sent before the first wait, because a port finishes
    // enabling only once it has its buffers, and those may come from a neighbour that must be
    // enabling too.
    for (auto& [c, port] : affected) {
        if (!loaded(c.get())) {
            (void)c->enablePortAsync(port);
        }
    }
    for (auto& [c, port] : affected) {
        if (!loaded(c.get())) {
            (void)c->enablePortWait(port);
        }
    }
    // This runs over the whole range, not just the affected list, and comes last because the ports
    // must be enabled before buffers can move. A loaded component is skipped, as it does not
    // process buffers in that state.
    for (TARSEL_E_GRAPH_COMPONENT_TYPE type : types_between(first, last)) {
        TarselGraphComponentPtr c = getComponent(type);
        if (c != nullptr && !loaded(c.get())) {
            (void)fillThisBuffer(type);
        }
    }
    return 0;
}

// Copies the reporter's new PCM format to the audio ports behind it. Errors on a single port are
// logged and the loop goes on. If the reporter is absent or its format cannot be read, the copy is
// left out, and the ports are still enabled again with the settings they had.
int TarselGraphPlayerOMX::audioPortSettingChanged(
    TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port)
{
    std::vector<std::pair<TarselGraphComponentPtr, unsigned long>> affected;
    const auto types = types_between(type, TARSEL_E_GRAPH_AUDIO_RENDER);
    (void)disableAffected(
        types, type, port, OMX_PortDomainAudio, "audioPortSettingChanged", &affected);
    TarselGraphComponentPtr decoder = getComponent(type);
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    init_param(&pcm, static_cast<uint32_t>(port));
    if (decoder != nullptr && decoder->getParameter(OMX_IndexParamAudioPcm, &pcm) == 0) {
        for (auto& [c, p] : affected) {
            if (c == decoder) {
                continue;
            }
            OMX_AUDIO_PARAM_PCMMODETYPE own;
            init_param(&own, static_cast<uint32_t>(p));
            int r = c->getParameter(OMX_IndexParamAudioPcm, &own);
            if (r != 0) {
                PF_LOG("[audioPortSettingChanged] get OMX_IndexParamAudioPcm = 0x%x \n", r);
            }
            // Only channels, sample width and rate are replaced. Other settings, such as byte
            // order and interleaving, stay as the component reported them.
            own.nPortIndex = static_cast<OMX_U32>(p);
            own.nChannels = pcm.nChannels;
            own.nBitPerSample = pcm.nBitPerSample;
            own.nSamplingRate = pcm.nSamplingRate;
            r = c->setParameter(OMX_IndexParamAudioPcm, &own);
            if (r != 0) {
                PF_LOG("[audioPortSettingChanged]  OMX_GetParameter = 0x%x \n", r);
            }
        }
    }
    // With true, audio ports that have a tunnel are reconnected rather than negotiated.
    return enableAffected(affected, type, TARSEL_E_GRAPH_AUDIO_RENDER, true);
}
