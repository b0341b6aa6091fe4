// Builder base, builder factory and the player builder: the demuxer first, from the source's
// container type; then the graph kind from the demuxer's ports, and the rest of the graph from
// the connection and component files.
#include "tarsel_graph_builder.h"

#include "tarsel_graph_config.h"
#include "tarsel_media_type.h"

#include <android/log.h>

// Turns a media source, or a set of recording settings, into a connected graph of OpenMAX
// components. For playback, setFD or setURI must come first: it creates the demuxer, gives it the
// source and learns codecs, picture size and graph kind from its ports. createGraph then uses
// these stored values to choose the configuration files and section tags. For recording, most
// setters just store values, and prepare builds the graph and hands them over in a fixed order.
// The configuration loaders return 0 on failure, the reverse of the builders' own methods, so
// their checks read the other way round.
#define BUILDER_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-Builder", __VA_ARGS__)
#define PLAYER_LOG(...)                                                                            \
    __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-PlayerBuilder", __VA_ARGS__)

namespace {

// The text is printed through "%s", so a percent sign in it would come out as it stands. The
// player builder has no prepare of its own, for example, so prepare on it logs "[prepare]" and
// answers TARSEL_E_NOT_IMPLEMENTED.
int not_implemented(const char* text)
{
    BUILDER_LOG("%s", text);
    return TARSEL_E_NOT_IMPLEMENTED;
}

// A number without a case, 0 included, gives "demuxer_default", so the result is never null.
// Containers 21 and 22 are tested by number further down as well: 21 fixes the decoder variant in
// tagOf, and 22 turns on the first-buffer wait.
const char* demuxer_tag(int32_t container)
{
    switch (container) {
    case 2:
        return "demuxer_mp3";
    case 3:
        return "demuxer_ogg";
    case 4:
        return "demuxer_aac";
    case 14:
        return "demuxer_3gp";
    case 15:
        return "demuxer_mpeg4";
    case 21:
        return "demuxer_rtsp";
    case 22:
        return "demuxer_http";
    case 23:
        return "demuxer_sdp";
    case 25:
        return "demuxer_fd";
    default:
        return "demuxer_default";
    }
}

// Works in two steps: codecs whose section has no variants return from the first switch and ignore
// the variant; the four in the second switch get the variant put before their name. Codec 7 with
// variant 3 gives "video_decoder_hw1_avc", while codec 8 gives "video_decoder_mjpeg" whatever the
// variant.
std::string video_decoder_tag(int32_t codec, int variant)
{
    switch (codec) {
    case 2:
        return "video_decoder_mpeg2";
    case 6:
        return "video_decoder_rv";
    case 8:
        return "video_decoder_mjpeg";
    case 0x7F000001:
        return "video_decoder_s263";
    case 0x7F000002:
        return "video_decoder_vp6";
    case 0x7F000003:
        return "video_decoder_div3";
    case 0x7F000004:
        return "video_decoder_vp8";
    default:
        break;
    }
    const char* name = nullptr;
    switch (codec) {
    case 3:
        name = "h263";
        break;
    case 4:
        name = "mpeg4";
        break;
    case 5:
        name = "wmv";
        break;
    case 7:
        name = "avc";
        break;
    default:
        return "video_decoder_default";
    }
    static const char* const kVariants[] = {"", "sw1_", "sw2_", "hw1_", "hw2_"};
    // A variant outside 0 to 4 falls back to the plain name, as variant 0 does, so the table is
    // not read past its five entries.
    const char* v = (variant >= 0 && variant <= 4) ? kVariants[variant] : "";
    return std::string("video_decoder_") + v + name;
}

std::string audio_decoder_tag(int32_t codec)
{
    // clang-format off
    static const char* const kTags[] = {
        "adpcm", "amr", "gsmfr", "gsmefr", "gsmhr", "pdcfr", "pdcefr", "pdchr", "tdmafr",
        "tdmaefr", "qcelp8", "qcelp13", "evrc", "smv", "g711", "g723", "g726", "g729", "aac",
        "mp3", "sbc", "vorbis", "wma", "ra"};
    // clang-format on
    if (codec >= 3 && codec <= 26) {
        return std::string("audio_decoder_") + kTags[codec - 3];
    }
    switch (codec) {
    case 0x7F000001:
        return "audio_decoder_ac3";
    case 0x7F000004:
        return "audio_decoder_eac3";
    case 0x7F000007:
        return "audio_decoder_dts";
    case 0x7F000008:
        return "audio_decoder_flac";
    default:
        return "audio_decoder_default";
    }
}

} // namespace

TarselGraphBuilder::~TarselGraphBuilder() = default;

// These defaults let a builder override just the calls that make sense for it. The recorder
// overrides all of them except setHarlenAudioEffect; the player overrides that one alone.
int TarselGraphBuilder::prepare() { return not_implemented("[prepare]"); }
int TarselGraphBuilder::setAudioSource(TARSEL_E_AUDIO_SOURCE_TYPE)
{
    return not_implemented("[setAudioSource]");
}
int TarselGraphBuilder::setVideoSource(TARSEL_E_VIDEO_SOURCE_TYPE)
{
    return not_implemented("[setVideoSource]");
}
int TarselGraphBuilder::setOutputFormat(int32_t)
{
    return not_implemented("[setOutputFormat] If you use this method, implement in your class");
}
int TarselGraphBuilder::setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE)
{
    return not_implemented("[setAudioEncoder] If you use this method, implement in your class");
}
int TarselGraphBuilder::setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE)
{
    return not_implemented("[setVideoEncoder] If you use this method, implement in your class");
}
int TarselGraphBuilder::setVideoData(const TARSEL_DATA_BUFFERTYPE*, int*)
{
    return not_implemented("[setVideoData] If you use this method, implement in your class");
}
int TarselGraphBuilder::setAudioData(const TARSEL_DATA_BUFFERTYPE*, int*)
{
    return not_implemented("[setAudioData] If you use this method, implement in your class");
}
int TarselGraphBuilder::setVideoSize(int, int)
{
    return not_implemented("[setVideoSize] If you use this method, implement in your class");
}
int TarselGraphBuilder::setVideoFrameRate(int)
{
    return not_implemented("[setVideoFrameRate] If you use this method, implement in your class");
}
int TarselGraphBuilder::setParameter(TARSEL_E_RECODER_PARAMETER_TYPE, int32_t, int64_t)
{
    return not_implemented("[setParameter] If you use this method, implement in your class");
}
int TarselGraphBuilder::setHarlenAudioEffect(int)
{
    return not_implemented(
        "[setHarlenAudioEffect] If you use this method, implement in your class");
}

// config_ is the one object the player builder owns; graph_ and util_ belong to whoever passed
// them in and are left alone.
TarselGraphPlayerBuilder::~TarselGraphPlayerBuilder() { delete config_; }

int TarselGraphPlayerBuilder::setGraphOMX(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util)
{
    // Both pointers are checked before either is stored, so a refused call leaves the earlier pair
    // in place.
    if (graph == nullptr || util == nullptr) {
        return 1;
    }
    graph_ = graph;
    util_ = util;
    return 0;
}

// Used for the demuxer's section and for the rest of the graph, so both come from the same file as
// long as the switch is not changed in between. The recorder does not ask here.
const char* TarselGraphPlayerBuilder::componentFile() const
{
    if (tarsel_test_configuration()) {
        PLAYER_LOG("WDJ select test-configure-files in sdcard\n");
        return kTarselComponentFileTest;
    }
    return kTarselComponentFile;
}

// Depends on container_, the two codecs and config_, so the answers are meaningful once setFD or
// setURI has read the source. The component must not be null. A type with no case gives an empty
// tag.
std::string TarselGraphPlayerBuilder::tagOf(const TarselGraphComponent* component) const
{
    switch (component->getComponentType()) {
    case TARSEL_E_GRAPH_DEMUXER:
        return demuxer_tag(container_);
    case TARSEL_E_GRAPH_CLOCK:
        return "clock";
    case TARSEL_E_GRAPH_VIDEO_DECODER: {
        int variant = config_ != nullptr ? config_->getSelectedTag() : 0;
        // Container 21 overrules the configured variant: codec 7 then gives
        // "video_decoder_sw1_avc" whatever config_ has selected. Without a config_ the variant is
        // 0, the plain name.
        if (container_ == 21) {
            variant = 1;
        }
        return video_decoder_tag(video_codec_, variant);
    }
    case TARSEL_E_GRAPH_VIDEO_PROCESSOR:
        return "video_processor";
    case TARSEL_E_GRAPH_VIDEO_SCHEDULER:
        return "video_scheduler";
    case TARSEL_E_GRAPH_VIDEO_RENDER:
        return "video_render";
    case TARSEL_E_GRAPH_AUDIO_DECODER:
        return audio_decoder_tag(audio_codec_);
    case TARSEL_E_GRAPH_AUDIO_PROCESSOR:
        return "audio_processor";
    case TARSEL_E_GRAPH_AUDIO_RENDER:
        return "audio_render";
    default:
        return "";
    }
}

int TarselGraphPlayerBuilder::loadDemuxerName(int32_t containerType, TarselGraphComponent* demuxer)
{
    // Stored before the null check, because createGraph takes a container_ of 0 to mean that no
    // source has been set, and tagOf reads it for the demuxer's tag.
    container_ = containerType;
    if (demuxer == nullptr) {
        return 1;
    }
    // A missing section is reported later, by the demuxer's missing handle.
    (void)tarsel_load_component_section(
        util_->pFile, componentFile(), demuxer_tag(containerType), demuxer, &demuxer_tunnel_);
    return 0;
}

// Gives the demuxer its tunnel flag now because a component's setTunnel reaches just the ports
// that exist at that moment, and the flag was read back in loadDemuxerName, before the connection
// file was loaded. createGraph therefore calls this after loadGraphConfigure. A result of 0 means
// failure.
int TarselGraphPlayerBuilder::loadComponentConfigure()
{
    TarselGraphComponentPtr demuxer = graph_->getComponent(0ul);
    if (demuxer != nullptr) {
        demuxer->setTunnel(demuxer_tunnel_);
    }
    // The flag serves one graph; the next loadDemuxerName fills it again for its own source.
    demuxer_tunnel_ = 0;
    return tarsel_load_all_component_sections(util_->pFile, componentFile(), graph_, 1,
        [this](TarselGraphComponent* c) { return tagOf(c); });
}

// kind_ and audio_codec_ choose the connection file, so readDemuxerPorts must have run before. As
// with the component sections, 0 is the failure value.
int TarselGraphPlayerBuilder::loadGraphConfigure()
{
    return tarsel_load_graph_configure(util_->pFile, tarsel_connection_file(kind_, audio_codec_),
        kind_, graph_, TarselGraphConfigOwner::player);
}

// Brings the demuxer up ahead of the rest of the graph, since its ports decide what that rest is.
// It always sits at index 0, where readDemuxerPorts and loadComponentConfigure look for it. The
// first step that fails ends the sequence and its code is returned.
int TarselGraphPlayerBuilder::prepareDemuxer(int32_t containerType)
{
    graph_->setContainerType(containerType);
    int r = graph_->addComponent(0);
    if (r != 0) {
        PLAYER_LOG("addComponent(0) fail %d", r);
        return r;
    }
    TarselGraphComponentPtr demuxer = graph_->getComponent(0ul);
    if (demuxer == nullptr) {
        PLAYER_LOG("getComponent(0) fail");
        return 1;
    }
    // The type has to be set before getHandle, which keeps both buffer callbacks for a demuxer
    // even when its port counts are still 0; any other type would lose them.
    r = demuxer->setComponentType(TARSEL_E_GRAPH_DEMUXER);
    if (r != 0) {
        PLAYER_LOG("setComponentType fail %d", r);
        return r;
    }
    // The section read here supplies the component name, and getHandle refuses a component without
    // one.
    r = loadDemuxerName(containerType, demuxer.get());
    if (r != 0) {
        PLAYER_LOG("loadDemuxerName fail %d", r);
        return r;
    }
    r = demuxer->getHandle();
    if (r != 0) {
        PLAYER_LOG("getHandle fail %d", r);
    }
    return r;
}

// Needs the demuxer at index 0 with its source already set. Each readable port updates the codec
// fields, so with two ports of one domain the later one counts. Codec values 0 and 1 are refused,
// for audio with TARSEL_E_UNSUPPORTED_AUDIO and for video with 1.
int TarselGraphPlayerBuilder::readDemuxerPorts()
{
    TarselGraphComponentPtr demuxer = graph_->getComponent(0ul);
    demuxer->getPortNumByOMX();
    bool audio = false;
    bool video = false;
    for (unsigned long port = 0; port < demuxer->getOMXPortNum(); ++port) {
        TARSEL_T_GRAPH_PORTINFO info{};
        // A port that cannot be read is passed over, not treated as an error. getPortInfoByOMX
        // also fails for a video port above its frame-rate limit while blockHigh_fps_MKV is set,
        // so such a source with a good audio port ends up as an audio graph.
        if (demuxer->getPortInfoByOMX(port, &info) != 0) {
            continue;
        }
        if (info.eDomain == OMX_PortDomainAudio) {
            audio_codec_ = static_cast<int32_t>(info.eAudioCoding);
            if (audio_codec_ == 0 || audio_codec_ == 1) {
                PLAYER_LOG("audio codec %d fail", audio_codec_);
                return TARSEL_E_UNSUPPORTED_AUDIO;
            }
            audio = true;
        } else if (info.eDomain == OMX_PortDomainVideo) {
            video_codec_ = static_cast<int32_t>(info.eVideoCoding);
            width_ = static_cast<int32_t>(info.nWidth);
            height_ = static_cast<int32_t>(info.nHeight);
            if (video_codec_ == 0 || video_codec_ == 1) {
                PLAYER_LOG("video codec %d fail", video_codec_);
                return 1;
            }
            video = true;
        }
    }
    // An audio port with codec 21 and a video port with codec 7 give TARSEL_E_GRAPH_PLAY_BOTH;
    // audio alone gives TARSEL_E_GRAPH_PLAY_AUDIO. With neither the kind is TARSEL_E_GRAPH_NONE
    // and the method still returns 0.
    kind_ = audio && video ? TARSEL_E_GRAPH_PLAY_BOTH
        : audio            ? TARSEL_E_GRAPH_PLAY_AUDIO
        : video            ? TARSEL_E_GRAPH_PLAY_VIDEO
                           : TARSEL_E_GRAPH_NONE;
    return 0;
}

// Asks the player configuration whether it accepts the stream's size, codec, profile and level.
// Video is looked up on port 0 when it is alone and on port 1 beside audio; a graph without video
// passes at once with 0.
int TarselGraphPlayerBuilder::checkVideoCodec()
{
    unsigned long port;
    if (kind_ == TARSEL_E_GRAPH_PLAY_VIDEO) {
        port = 0;
    } else if (kind_ == TARSEL_E_GRAPH_PLAY_BOTH) {
        port = 1;
    } else {
        return 0;
    }
    unsigned long profile = 0;
    unsigned long level = 0;
    int interlaced = 0;
    (void)graph_->getVideoProfile(video_codec_, port, &profile, &level, &interlaced);
    // Each source gets a fresh configuration object. It is kept after the check because tagOf asks
    // it for the decoder variant when createGraph loads the component sections.
    delete config_;
    config_ = TarselGraphPlayerConfigFactory::getPlayerConfig();
    if (config_ == nullptr) {
        return 1;
    }
    return config_->checkVideoCodec(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_),
        video_codec_, static_cast<uint32_t>(profile), static_cast<uint32_t>(level), interlaced);
}

// The order matters: the container type picks the demuxer, the demuxer must have its handle before
// it can take the source, and its ports are read after it has the source. A descriptor of 0 counts
// as no source. pFile is required because the configuration loaders read through it.
int TarselGraphPlayerBuilder::setFD(int fd, int64_t offset, int64_t length)
{
    if (fd == 0) {
        return TARSEL_E_NAME;
    }
    if (graph_ == nullptr || util_ == nullptr || util_->pFile == nullptr) {
        return 1;
    }
    TarselMediaType media;
    int r = prepareDemuxer(media.getFileType(fd, offset, length));
    if (r != 0) {
        return r;
    }
    r = graph_->setFD(fd, offset, length);
    if (r != 0) {
        PLAYER_LOG("setFD fail %d", r);
        return r;
    }
    r = readDemuxerPorts();
    if (r != 0) {
        return r;
    }
    r = checkVideoCodec();
    // Two answers stop the source, unsupported resolution and unsupported profile. Any other
    // result of checkVideoCodec, such as 1 when there is no configuration object, lets it go on.
    if (r == TARSEL_E_UNSUPPORTED_RESOLUTION) {
        PLAYER_LOG("Not Supported RESOLUTION");
        return r;
    }
    if (r == TARSEL_E_UNSUPPORTED_PROFILE) {
        PLAYER_LOG("Not Supported Codec");
        return r;
    }
    return 0;
}

// Follows the same path as setFD, with the container type found from the address instead of the
// descriptor; the extra step for container 22 is the difference.
int TarselGraphPlayerBuilder::setURI(char* uri, char* headers)
{
    if (uri == nullptr) {
        return TARSEL_E_NAME;
    }
    if (graph_ == nullptr || util_ == nullptr || util_->pFile == nullptr) {
        return 1;
    }
    TarselMediaType media;
    int32_t container = media.getFileType(uri);
    int r = prepareDemuxer(container);
    if (r != 0) {
        return r;
    }
    // For container 22 the first-buffer sync is set before the address is passed on, and
    // createGraph waits on it as its last step. Changing the container number here means changing
    // it there too.
    if (container == 22) {
        graph_->firstBufferSyncSet(1, 0);
    }
    r = graph_->setURI(uri, headers);
    if (r != 0) {
        PLAYER_LOG("setURI fail %d", r);
        return r;
    }
    r = readDemuxerPorts();
    if (r != 0) {
        return r;
    }
    r = checkVideoCodec();
    if (r == TARSEL_E_UNSUPPORTED_RESOLUTION) {
        PLAYER_LOG("Not Supported RESOLUTION");
        return r;
    }
    if (r == TARSEL_E_UNSUPPORTED_PROFILE) {
        PLAYER_LOG("Not Supported Codec");
        return r;
    }
    return 0;
}

// Needs a source first: container_ is 0 until loadDemuxerName has run. The connection file comes
// before the component sections, and these before the handles, because a component needs its name
// to get a handle. After a failure the parts already built stay until destroyGraph.
int TarselGraphPlayerBuilder::createGraph()
{
    if (container_ == 0 || graph_ == nullptr) {
        return 1;
    }
    if (loadGraphConfigure() == 0) {
        PLAYER_LOG("createGraph fail, GraphConfigure \n");
        return 1;
    }
    if (loadComponentConfigure() == 0) {
        PLAYER_LOG("createGraph fail, loadComponentConfigure \n");
        return 1;
    }
    if (graph_->getHandle() != 0) {
        PLAYER_LOG("createGraph fail, getHandle \n");
        return 1;
    }
    if (graph_->setRenderCallback() != 0) {
        PLAYER_LOG("createGraph fail, setRenderCallback \n");
        return 1;
    }
    if (kind_ == TARSEL_E_GRAPH_PLAY_VIDEO || kind_ == TARSEL_E_GRAPH_PLAY_BOTH) {
        // A refused resolution or audio type is logged and the graph is still built; the steps
        // above and checkConnection below end the call with 1.
        if (graph_->setVideoResolution(width_, height_, video_codec_) != 0) {
            PLAYER_LOG("createGraph , setVideoResolution fail\n");
        }
    }
    if (kind_ == TARSEL_E_GRAPH_PLAY_AUDIO || kind_ == TARSEL_E_GRAPH_PLAY_BOTH) {
        if (graph_->setAudioType(audio_codec_) != 0) {
            PLAYER_LOG("createGraph , setAudioType fail\n");
        }
    }
    if (graph_->checkConnection() != 0) {
        PLAYER_LOG("createGraph fail, checkConnection \n");
        return 1;
    }
    if (video_codec_ != 0) {
        (void)graph_->checkVideoResolution(width_, height_);
    }
    // Done last, when the connections have been checked, and just for the container that setURI
    // armed the sync for.
    if (container_ == 22) {
        graph_->firstBufferSyncWait(0);
    }
    return 0;
}

int TarselGraphPlayerBuilder::destroyGraph()
{
    if (graph_ == nullptr) {
        return 0;
    }
    // Without a graph there is nothing to free, which counts as success. graph_ is kept, so the
    // builder still refers to the same graph afterwards.
    if (graph_->freeHandle() != 0) {
        PLAYER_LOG("destroyGraph fail, freeHandle \n");
        return 1;
    }
    return 0;
}

int TarselGraphPlayerBuilder::setHarlenAudioEffect(int mode)
{
    return graph_ != nullptr ? graph_->setHarlenAudioEffect(mode) : 1;
}

#define RECORDER_LOG(...)                                                                          \
    __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-RecorderBuilder", __VA_ARGS__)

// Puts back the size, frame rate, source flags and the 17 parameters, and clears created_ so that
// prepare builds again. Codecs, output format, kind_ and the output descriptor keep their values;
// the descriptor is released by setFD or destroyGraph.
int TarselGraphRecorderBuilder::reset()
{
    width_ = 640;
    height_ = 480;
    frame_rate_ = 0;
    audio_source_ = false;
    video_source_ = false;
    // Position is the parameter type: type 2 starts at 8000 and type 4 at 192000. The table has to
    // hold kParameterCount entries in type order.
    static constexpr int64_t kDefaults[kParameterCount]
        = {12200, 1, 8000, -1, 192000, 1, -1, -1, 0, -1, 0, 0, 0, 0, 0, 0, -1};
    for (int i = 0; i < kParameterCount; ++i) {
        params_[i] = kDefaults[i];
    }
    tunnel_ = 0;
    created_ = false;
    return 0;
}

int TarselGraphRecorderBuilder::setGraphOMX(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util)
{
    if (graph == nullptr || util == nullptr) {
        return 1;
    }
    graph_ = graph;
    util_ = util;
    return 0;
}

// The source value is not stored; what prepare needs is the flag, which decides whether the graph
// has a video side. Source 2 is answered with -5.
int TarselGraphRecorderBuilder::setVideoSource(TARSEL_E_VIDEO_SOURCE_TYPE source)
{
    video_source_ = true;
    if (source == 2) {
        return -5;
    }
    if (graph_ == nullptr || util_ == nullptr || util_->pFile == nullptr) {
        return 1;
    }
    RECORDER_LOG("[setVideoSource %d]", source);
    return 0;
}

// Mirrors setVideoSource for the audio side; here the value answered with -5 is 7.
int TarselGraphRecorderBuilder::setAudioSource(TARSEL_E_AUDIO_SOURCE_TYPE source)
{
    RECORDER_LOG("[setAudioSource]");
    audio_source_ = true;
    if (source == 7) {
        return -5;
    }
    if (graph_ == nullptr || util_ == nullptr || util_->pFile == nullptr) {
        return 1;
    }
    RECORDER_LOG("[setAudioSource %d]", source);
    return 0;
}

// Like the size, codec and format setters, this stores the value and leaves the graph alone.
// prepare passes it on, so a change made after prepare takes effect when the graph is destroyed
// and prepared again.
int TarselGraphRecorderBuilder::setVideoFrameRate(int fps)
{
    frame_rate_ = fps;
    RECORDER_LOG("[setVideoFrameRate] %d", fps);
    return 0;
}

int TarselGraphRecorderBuilder::setVideoSize(int width, int height)
{
    width_ = width;
    height_ = height;
    RECORDER_LOG("[setVideoSize] width: %d, height %d", width, height);
    return 0;
}

// Used twice in prepare: tagOf picks the encoder's section by it (3, 4 or 7), and the graph
// receives it through setVideoEncoder.
int TarselGraphRecorderBuilder::setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE codec)
{
    video_codec_ = codec;
    RECORDER_LOG("[setVideoEncoder] %d", codec);
    return 0;
}

// Besides the encoder's section this also takes part in choosing the connection file, so it must
// be set before prepare.
int TarselGraphRecorderBuilder::setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE codec)
{
    audio_codec_ = codec;
    RECORDER_LOG("[setAudioEncoder] %d", codec);
    return 0;
}

int TarselGraphRecorderBuilder::setOutputFormat(int32_t format)
{
    output_format_ = format;
    RECORDER_LOG("[setOutputFormat] %d", format);
    return 0;
}

int TarselGraphRecorderBuilder::setParameter(
    TARSEL_E_RECODER_PARAMETER_TYPE key, int32_t value, int64_t value64)
{
    // A type outside 0 to 16 is ignored and still answered with 0. Types 11, 14 and 15 take
    // value64 and the others take value: type 4 with value 96000 stores 96000 and disregards
    // value64.
    if (key >= 0 && key < kParameterCount) {
        params_[key] = wide(key) ? value64 : static_cast<int64_t>(value);
    }
    return 0;
}

int TarselGraphRecorderBuilder::setFD(int fd, int64_t offset, int64_t length)
{
    RECORDER_LOG("[setFD] fd = %d", fd);
    TarselOA_FILE* file = util_ != nullptr ? util_->pFile : nullptr;
    if (file == nullptr) {
        return 1;
    }
    // The builder works on its own duplicate, so the caller keeps its descriptor. An earlier
    // duplicate is closed before the new one replaces it, else repeated calls would leak
    // descriptors; 0 stands for none held.
    if (fd_ != 0) {
        (void)file->fileDupClose(fd_);
        fd_ = 0;
    }
    fd_ = file->fileDup(fd);
    RECORDER_LOG("[setFD] new fd = %d", fd_);
    offset_ = offset;
    length_ = length;
    return 0;
}

int TarselGraphRecorderBuilder::setURI(char* uri, char* headers)
{
    RECORDER_LOG("[setURI]");
    // Goes straight to the graph, unlike setFD, whose values wait for prepare.
    return graph_ != nullptr ? graph_->setURI(uri, headers) : 1;
}

int TarselGraphRecorderBuilder::setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* time)
{
    // The graph's answer is dropped and 0 is returned in any case; without a graph *time is left
    // untouched.
    if (graph_ != nullptr) {
        (void)graph_->setVideoData(data, time);
    }
    return 0;
}

int TarselGraphRecorderBuilder::setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* time)
{
    if (graph_ != nullptr) {
        (void)graph_->setAudioData(data, time);
    }
    return 0;
}

// The video encoder has sections for codecs 4, 7 and 3, and another codec gives an empty tag.
// Audio has a fallback instead: 21 is AAC, 29 is AMR wide band, and the rest, 0 included, use the
// AMR narrow band section.
std::string TarselGraphRecorderBuilder::tagOf(const TarselGraphComponent* component) const
{
    if (component == nullptr) {
        return "";
    }
    switch (component->getComponentType()) {
    case TARSEL_E_GRAPH_MUXER:
        return "muxer_mpeg4";
    case TARSEL_E_GRAPH_VIDEO_SOURCE:
        return "video_source";
    case TARSEL_E_GRAPH_VIDEO_ENCODER:
        switch (video_codec_) {
        case 4:
            return "video_encoder_mpeg4";
        case 7:
            return "video_encoder_avc";
        case 3:
            return "video_encoder_h263";
        default:
            return "";
        }
    case TARSEL_E_GRAPH_AUDIO_SOURCE:
        return "audio_source";
    case TARSEL_E_GRAPH_AUDIO_ENCODER:
        if (audio_codec_ == 21) {
            return "audio_encoder_aac";
        }
        return audio_codec_ == 29 ? "audio_encoder_amrwb" : "audio_encoder_amrnb";
    default:
        return "";
    }
}

// Connection file, component sections and handles (1 on failure, logged).
int TarselGraphRecorderBuilder::loadConfiguration()
{
    if (tarsel_load_graph_configure(util_->pFile, tarsel_connection_file(kind_, audio_codec_),
            kind_, graph_, TarselGraphConfigOwner::recorder)
        == 0) {
        RECORDER_LOG("createGraph fail, GraphConfigure\n");
        return 1;
    }
    // The recorder always reads the system's component file.
    if (tarsel_load_all_component_sections(
            util_->pFile, kTarselComponentFile, graph_, 0,
            [this](TarselGraphComponent* c) { return tagOf(c); }, TarselGraphConfigOwner::recorder)
        == 0) {
        RECORDER_LOG("createGraph fail, loadComponentConfigure \n");
        return 1;
    }
    // Comes after the sections, since they give the components the names getHandle asks for.
    if (graph_->getHandle() != 0) {
        RECORDER_LOG("createGraph fail, getHandle \n");
        return 1;
    }
    return 0;
}

int TarselGraphRecorderBuilder::prepare()
{
    // created_ is shared with createGraph, so whichever of the two runs first does the work and
    // the other returns 0. reset and destroyGraph clear it.
    if (created_) {
        return 0;
    }
    // The kind follows from the source flags, so the source setters must be called first. With
    // neither flag kind_ keeps its value, which is 0 in a new builder, and 0 ends the call with 1.
    if (audio_source_ && video_source_) {
        kind_ = TARSEL_E_GRAPH_RECORD_BOTH;
    } else if (audio_source_) {
        kind_ = TARSEL_E_GRAPH_RECORD_AUDIO;
    } else if (video_source_) {
        kind_ = TARSEL_E_GRAPH_RECORD_VIDEO;
    }
    created_ = true;
    RECORDER_LOG("[createGraph] graph type = %d", kind_);
    if (kind_ == 0) {
        return 1;
    }
    if (kind_ != TARSEL_E_GRAPH_RECORD_BOTH && kind_ != TARSEL_E_GRAPH_RECORD_AUDIO
        && kind_ != TARSEL_E_GRAPH_RECORD_VIDEO) {
        RECORDER_LOG("createGraph fail");
        return 1;
    }
    if (graph_ == nullptr || util_ == nullptr) {
        return 1;
    }
    if (loadConfiguration() != 0) {
        return 1;
    }
    int r = 0;
    if (audio_source_) {
        // The chain stops at the first step that fails, and r carries that step's code out to the
        // caller.
        if ((r = graph_->setAudioSource()) != 0
            || (r = graph_->setAudioEncoder(audio_codec_)) != 0) {
            return r;
        }
    }
    if (video_source_) {
        if ((r = graph_->setVideoSource()) != 0 || (r = graph_->setVideoEncoder(video_codec_)) != 0
            || (r = graph_->setVideoSize(width_, height_)) != 0
            || (r = graph_->setVideoFrameRate(frame_rate_)) != 0) {
            return r;
        }
    }
    // Type 2 is sent ahead of types 0 and 1, and the rest follow in number order. Each of the 17
    // types appears once, so a new parameter needs an entry here as well as in the defaults.
    static constexpr int kOrder[kParameterCount]
        = {2, 0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int type : kOrder) {
        // A wide type travels in the last argument with 0 in the middle one, and a narrow type the
        // other way round. The graph's answers are dropped, so a refused parameter does not stop
        // the recording.
        if (wide(type)) {
            (void)graph_->setParameter(type, 0L, params_[type]);
        } else {
            (void)graph_->setParameter(type, static_cast<long>(params_[type]), int64_t{0});
        }
    }
    if ((r = graph_->setOutputFormat(output_format_)) != 0) {
        return r;
    }
    if ((r = graph_->setRecorderPortDefinition()) != 0) {
        return r;
    }
    // Passes the builder's own duplicate, not the descriptor the caller gave to setFD.
    if ((r = graph_->setFD(fd_, offset_, length_)) != 0) {
        return r;
    }
    if (graph_->checkConnection() != 0) {
        RECORDER_LOG("createGraph fail, checkConnection \n");
        return 1;
    }
    return 0;
}

int TarselGraphRecorderBuilder::createGraph()
{
    if (created_) {
        return 0;
    }
    created_ = true;
    RECORDER_LOG("[createGraph] graph type = %d", kind_);
    // kind_ is worked out in prepare and not here, so a new builder that skips prepare gets 1.
    // This path loads the configuration but hands over none of the stored settings.
    if (kind_ != TARSEL_E_GRAPH_RECORD_BOTH || graph_ == nullptr || util_ == nullptr) {
        return 1;
    }
    if (loadConfiguration() != 0) {
        return 1;
    }
    if (graph_->checkConnection() != 0) {
        RECORDER_LOG("createGraph fail, checkConnection \n");
        return 1;
    }
    return 0;
}

int TarselGraphRecorderBuilder::destroyGraph()
{
    // When the handles cannot be freed the components, created_ and the descriptor are left as
    // they are, so the call can be repeated.
    if (graph_ != nullptr && graph_->freeHandle() != 0) {
        RECORDER_LOG("destroyGraph fail, freeHandle \n");
        return 1;
    }
    // The next prepare reads the connection file again, which adds the components anew.
    if (graph_ != nullptr) {
        graph_->removeComponents();
    }
    created_ = false;
    // The duplicate from setFD ends with the graph, so another recording needs a new setFD before
    // prepare. Codecs, sizes and parameters are kept.
    if (fd_ != 0 && util_ != nullptr && util_->pFile != nullptr) {
        (void)util_->pFile->fileDupClose(fd_);
    }
    fd_ = 0;
    return 0;
}

// The caller owns the returned builder and deletes it through the base pointer, which the virtual
// destructor allows. An engine type other than player or recorder gives null.
TarselGraphBuilder* TarselGraphBuilderFactory::getGraphBuilderInstance(
    int32_t engineType, TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util)
{
    if (engineType == TARSEL_E_PLAYER) {
        return new TarselGraphPlayerBuilder(graph, util);
    }
    if (engineType == TARSEL_E_RECORDER) {
        return new TarselGraphRecorderBuilder(graph, util);
    }
    return nullptr;
}
