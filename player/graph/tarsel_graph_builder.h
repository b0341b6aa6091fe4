// Graph builders: the base fixes the interface (with "not implemented" answers), the factory
// picks the player or recorder builder, and the player builder turns a data source into a
// playback graph from the configuration files.
#ifndef PLAYER_GRAPH_TARSEL_GRAPH_BUILDER_H
#define PLAYER_GRAPH_TARSEL_GRAPH_BUILDER_H

#include "tarsel_graph_omx.h"
#include "tarsel_graph_types.h"
#include "tarsel_player_config.h"

#include <string>

// Defines one interface through which an engine sets up a player or recorder graph without knowing
// which it has. Calls every builder must answer are pure virtual; the rest have defaults that
// report "not implemented". The player learns its settings from the source, so setFD or setURI
// precedes createGraph, while the recorder is told them by setters before prepare. Both builders
// borrow the graph and utility pointers, which must outlive their use here.
class TarselGraphBuilder {
public:
    virtual ~TarselGraphBuilder();
    virtual int reset() = 0;
    virtual int setGraphOMX(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util) = 0;
    virtual int createGraph() = 0;
    virtual int destroyGraph() = 0;
    virtual int setURI(char* uri, char* headers) = 0;
    virtual int setFD(int fd, int64_t offset, int64_t length) = 0;
    virtual int prepare();
    virtual int setAudioSource(TARSEL_E_AUDIO_SOURCE_TYPE source);
    virtual int setVideoSource(TARSEL_E_VIDEO_SOURCE_TYPE source);
    virtual int setOutputFormat(int32_t format);
    virtual int setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE codec);
    virtual int setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE codec);
    virtual int setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* result);
    virtual int setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* result);
    virtual int setVideoSize(int width, int height);
    virtual int setVideoFrameRate(int fps);
    virtual int setParameter(TARSEL_E_RECODER_PARAMETER_TYPE key, int32_t value, int64_t value64);
    virtual int setHarlenAudioEffect(int mode);
};

class TarselGraphPlayerBuilder : public TarselGraphBuilder {
public:
    TarselGraphPlayerBuilder(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util)
        : graph_(graph), util_(util)
    { }
    ~TarselGraphPlayerBuilder() override;
    // The player has no settings to put back: what it knows comes from the source and is replaced
    // by the next setFD or setURI.
    int reset() override { return 0; }
    int setGraphOMX(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util) override;
    int createGraph() override;
    int destroyGraph() override;
    int setURI(char* uri, char* headers) override;
    int setFD(int fd, int64_t offset, int64_t length) override;
    int setHarlenAudioEffect(int mode) override;

    // Also records the container type, which tagOf and createGraph rely on.
    int loadDemuxerName(int32_t containerType, TarselGraphComponent* demuxer);
    int loadComponentConfigure();
    int loadGraphConfigure();
    std::string tagOf(const TarselGraphComponent* component) const;
    // Holds a real kind once setFD or setURI has read the demuxer's ports; before that it is 0.
    int32_t graphKind() const { return kind_; }
    int32_t audioCodec() const { return audio_codec_; }

private:
    int prepareDemuxer(int32_t containerType);
    int readDemuxerPorts();
    int checkVideoCodec();
    const char* componentFile() const;

    TarselGraphOMX* graph_;
    TARSEL_T_GRAPHUTIL* util_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t kind_ = 0;
    // 0 until a demuxer has been prepared; createGraph refuses to run while it is 0.
    int32_t container_ = 0;
    int32_t audio_codec_ = 0;
    int32_t video_codec_ = 0;
    // Carries the demuxer's tunnel flag from loadDemuxerName to loadComponentConfigure, where it
    // is handed on and cleared.
    int32_t demuxer_tunnel_ = 0;
    // Owned. Replaced by each video check, read by tagOf for the decoder variant, deleted in the
    // destructor.
    TarselGraphPlayerConfig* config_ = nullptr;
};

// The recorder's builder: keeps the recording settings the engine passes and, in prepare,
// builds the recording graph from the configuration files and hands it every setting.
class TarselGraphRecorderBuilder : public TarselGraphBuilder {
public:
    TarselGraphRecorderBuilder(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util)
        : graph_(graph), util_(util)
    {
        // Fills the parameter table with its defaults, which the member initialisers leave at
        // zero. Called from the constructor, so it runs this class's own version.
        reset();
    }
    int reset() override;
    int setGraphOMX(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util) override;
    int createGraph() override;
    int destroyGraph() override;
    int setURI(char* uri, char* headers) override;
    int setFD(int fd, int64_t offset, int64_t length) override;
    int prepare() override;
    int setAudioSource(TARSEL_E_AUDIO_SOURCE_TYPE source) override;
    int setVideoSource(TARSEL_E_VIDEO_SOURCE_TYPE source) override;
    int setOutputFormat(int32_t format) override;
    int setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE codec) override;
    int setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE codec) override;
    int setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* time) override;
    int setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* time) override;
    int setVideoSize(int width, int height) override;
    int setVideoFrameRate(int fps) override;
    int setParameter(TARSEL_E_RECODER_PARAMETER_TYPE key, int32_t value, int64_t value64) override;

    // The component file's section tag for a component of this recording ("" for none).
    std::string tagOf(const TarselGraphComponent* component) const;
    int32_t graphKind() const { return kind_; }
    int outputFd() const { return fd_; }
    // Sizes the parameter array as well as the default and order tables in reset and prepare, so
    // all three change together.
    static constexpr int kParameterCount = 17;
    // The type must be 0 to 16; it is used directly as the index.
    int64_t parameter(int type) const { return params_[type]; }

private:
    [[nodiscard]] int loadConfiguration();
    // Types whose value is 64 bits wide. setParameter and prepare both ask here, so a value is
    // stored and sent in the same form.
    static bool wide(int type) { return type == 11 || type == 14 || type == 15; }

    TarselGraphOMX* graph_;
    TARSEL_T_GRAPHUTIL* util_;
    int32_t kind_ = 0;
    // Set by the source setters; together the two flags decide the graph kind in prepare.
    bool audio_source_ = false;
    bool video_source_ = false;
    int32_t output_format_ = 0;
    int32_t audio_codec_ = 0;
    int32_t video_codec_ = 0;
    int32_t width_ = 640;
    int32_t height_ = 480;
    int32_t frame_rate_ = 0;
    int64_t params_[kParameterCount] = {};
    // A duplicate owned by the builder, with 0 for none. setFD and destroyGraph close it.
    int fd_ = 0;
    int64_t offset_ = 0;
    int64_t length_ = 0;
    int tunnel_ = 0;
    // Set when prepare or createGraph starts its work, and makes later calls to either return 0
    // until reset or destroyGraph.
    bool created_ = false;
};

// Hands out builders made with new; deleting them is up to the caller.
class TarselGraphBuilderFactory {
public:
    static TarselGraphBuilder* getGraphBuilderInstance(
        int32_t engineType, TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util);
};

#endif
