// The OMX graph: components in index order, moved together between Loaded, Idle, Executing and
// Pause with the buffer allocation and release OpenMAX IL demands, flushed, and forced back to
// Loaded on teardown. Media-specific operations belong to the derived graphs.
#ifndef PLAYER_GRAPH_TARSEL_GRAPH_OMX_H
#define PLAYER_GRAPH_TARSEL_GRAPH_OMX_H

#include "tarsel_graph_component.h"
#include "tarsel_graph_types.h"
#include "tarsel_sync.h"

#include <OMX_Component.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

class TarselGraphProxy;

class TarselGraphOMX {
public:
    // Parameters of the components that read or write a file: its descriptor, and the offset
    // and length of the part they use.
    static constexpr OMX_INDEXTYPE kIndexSourceID = static_cast<OMX_INDEXTYPE>(0x7F000003);
    static constexpr OMX_INDEXTYPE kIndexSourceOffset = static_cast<OMX_INDEXTYPE>(0x7F000005);
    static constexpr OMX_INDEXTYPE kIndexSourceLength = static_cast<OMX_INDEXTYPE>(0x7F000006);

    explicit TarselGraphOMX(TARSEL_T_GRAPHUTIL* util);
    virtual ~TarselGraphOMX();

    virtual int addComponent(unsigned long index);
    // Drops every component (their handles freed before), so the graph can be built anew.
    virtual void removeComponents();
    virtual unsigned long getComponentNum();
    virtual int checkConnection();
    virtual TarselGraphComponentPtr getComponent(unsigned long index);
    virtual TarselGraphComponentPtr getComponent(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual TarselGraphComponentPtr getLastComponent();
    virtual int setRecorderPortDefinition();
    virtual int getHandle();
    virtual int getHandle(unsigned long index);
    virtual int getHandle(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual int freeHandle();
    virtual int freeHandle(unsigned long index);
    virtual int freeHandle(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual int setState(OMX_STATETYPE target);
    virtual int setState(unsigned long index, OMX_STATETYPE target);
    virtual int setState(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_STATETYPE target);
    virtual int setStateWithout(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_STATETYPE target);
    virtual int setForceLoadedState();
    virtual TARSEL_E_GRAPH_STATE stateSyncGet(unsigned long index);
    virtual TARSEL_E_GRAPH_STATE stateSyncGet(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual int flush();
    virtual int flush(unsigned long index);
    virtual int flush(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual int flushWithout(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual int fillThisBuffer();
    virtual int fillThisBuffer(unsigned long index);
    virtual int fillThisBuffer(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual int allocateBuffer();
    virtual int allocateBuffer(unsigned long index);
    virtual int allocateBuffer(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual int useBuffer();
    virtual int useBuffer(unsigned long index);
    virtual int useBuffer(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual int freeBuffer();
    virtual int freeBuffer(unsigned long index);
    virtual int freeBuffer(TARSEL_E_GRAPH_COMPONENT_TYPE type);
    virtual int getParameter(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_INDEXTYPE index, void* data);
    virtual int setParameter(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_INDEXTYPE index, void* data);
    virtual int getConfig(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_INDEXTYPE index, void* data);
    virtual int setConfig(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_INDEXTYPE index, void* data);
    virtual int setContainerType(int32_t type);
    virtual int32_t getContainerType();
    virtual int setURI(char* uri, char* headers);
    virtual int setFD(int fd, int64_t offset, int64_t length);
    virtual int setVideoResolution();
    virtual int setVideoResolution(int width, int height, int codec);
    virtual int getVideoResolution(int* width, int* height);
    virtual int setAudioType(int codec);
    virtual int setClockParameter();
    virtual int setTimeScale(long value);
    virtual int prepareSetPosition(unsigned long ms);
    virtual int setPosition(unsigned long ms);
    virtual int getPosition(unsigned long* ms);
    virtual int getDuration(unsigned long* ms);
    virtual int setAudioPCMParameter(TARSEL_AUDIO_FORMAT* format);
    virtual int getAudioPCMParameter(TARSEL_AUDIO_FORMAT* format);
    virtual int setRenderCallback();
    virtual int checkVideoResolution(int width, int height);
    virtual int getCurrentVideoResolution(int* width, int* height);
    virtual int checkAudioPCMParameter(int rate, int channels, int bits);
    virtual int videoPortSettingChanged(TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port);
    virtual int audioPortSettingChanged(TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port);
    virtual int setAudioSource();
    virtual int setVideoSource();
    virtual int setOutputFormat(int32_t format);
    virtual int setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE codec);
    virtual int setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE codec);
    virtual int setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* result);
    virtual int setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* result);
    virtual int setVideoSize(int width, int height);
    virtual int setVideoFrameRate(int fps);
    virtual int setParameter(TARSEL_E_RECODER_PARAMETER_TYPE key, long value, int64_t value64);
    virtual int sendStatusEvent(int event, int arg1, int arg2);
    virtual int sendPortSettingChanged(TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port);
    virtual int setProxy(void* proxy);
    virtual int renderSingleFrame();
    virtual int forceDisconnectStream();
    virtual int checkSupportedVideoCodec();
    virtual int checkSupportedAudioCodec();
    virtual int getVideoProfile(TARSEL_E_VIDEO_CODEC_TYPE codec, unsigned long port,
        unsigned long* profile, unsigned long* level, int* interlaced);
    virtual int firstBufferSyncGet();
    virtual int firstBufferSyncSet(unsigned long value, unsigned long flag);
    virtual int firstBufferSyncWait(unsigned long value);
    virtual int setHarlenAudioEffect(int mode);
    // A component's error and buffer-flag events, on the component's own thread and before
    // they go on to the engine; the graph itself does nothing with them.
    virtual void componentError(TarselGraphComponent* component, unsigned long error);
    virtual void componentBufferFlag(
        TarselGraphComponent* component, unsigned long port, unsigned long flags);

    int setOMXCallback(OMX_CALLBACKTYPE* callbacks)
    {
        callbacks_ = callbacks;
        return 0;
    }
    TARSEL_T_GRAPHUTIL* getGraphUtil() const { return util_; }

protected:
    int flushSkipping(int skip);
    template <typename F> int forEach(F&& f, bool reverse = false);

    std::vector<TarselGraphComponentPtr> m_TGComponentContainer;
    TARSEL_T_GRAPHUTIL* util_;
    OMX_CALLBACKTYPE* callbacks_ = nullptr;
    TarselGraphProxy* proxy_ = nullptr;
    int32_t container_type_ = 0;
};

// The playback graph: hands the source to the demuxer, runs the clock, seeks directly or
// between two rendered buffers, reports position and duration, passes rendered PCM and
// pictures to the engine's listeners and merges the renders' ends of stream into one event.
class TarselGraphPlayerOMX : public TarselGraphOMX {
public:
    // The video render's picture record (the extra data of a video render callback).
    struct VideoBuffer {
        void* pY;
        void* pU;
        void* pV;
        uint32_t picture[3];
        uint32_t nWidth;
        uint32_t nHeight;
        uint32_t eColorFormat;
    };
    // What a render component is given to call back with each buffer.
    struct RenderContext {
        TarselGraphPlayerOMX* graph;
        TarselGraphComponent* render;
        TARSEL_T_GRAPHUTIL* util;
    };
    using RenderProc = OMX_ERRORTYPE (*)(void* unused, void* context, OMX_BUFFERHEADERTYPE* header,
        OMX_INDEXTYPE index, void* extra);
    struct RenderCallback {
        RenderProc proc;
        void* context;
        uint32_t word;
    };
    static constexpr OMX_INDEXTYPE kIndexRenderCallback = static_cast<OMX_INDEXTYPE>(0x7F000007);
    static constexpr OMX_INDEXTYPE kIndexDuration = static_cast<OMX_INDEXTYPE>(0x7F000008);
    static constexpr OMX_INDEXTYPE kIndexVideoPicture = static_cast<OMX_INDEXTYPE>(0x7F00000A);
    static constexpr OMX_INDEXTYPE kIndexSingleFrame = static_cast<OMX_INDEXTYPE>(0x7F000016);
    static constexpr OMX_INDEXTYPE kIndexSyncPoints = static_cast<OMX_INDEXTYPE>(0x7F000020);
    static constexpr OMX_INDEXTYPE kIndexRequestHeaders = static_cast<OMX_INDEXTYPE>(0x7F00001D);
    static constexpr OMX_INDEXTYPE kIndexAudioRenderSetUp = static_cast<OMX_INDEXTYPE>(0x7F000021);
    static constexpr OMX_INDEXTYPE kIndexRotation = static_cast<OMX_INDEXTYPE>(0x7F000023);
    static constexpr int kMaxPictureWidth = 1280;
    static constexpr int kMaxPictureHeight = 720;

    explicit TarselGraphPlayerOMX(TARSEL_T_GRAPHUTIL* util) : TarselGraphOMX(util) { }
    int setURI(char* uri, char* headers) override;
    int setFD(int fd, int64_t offset, int64_t length) override;
    int setState(OMX_STATETYPE target) override;
    using TarselGraphOMX::setState;
    int flush() override;
    using TarselGraphOMX::flush;
    int setRenderCallback() override;
    int setClockParameter() override;
    int setTimeScale(long scale) override;
    int setAudioType(int coding) override;
    int checkVideoResolution(int width, int height) override;
    int getCurrentVideoResolution(int* width, int* height) override;
    int getVideoResolution(int* width, int* height) override;
    int checkAudioPCMParameter(int rate, int channels, int bits) override;
    int getAudioPCMParameter(TARSEL_AUDIO_FORMAT* format) override;
    int prepareSetPosition(unsigned long ms) override;
    int setPosition(unsigned long ms) override;
    int getPosition(unsigned long* ms) override;
    int getDuration(unsigned long* ms) override;
    int sendStatusEvent(int event, int arg1, int arg2) override;
    int renderSingleFrame() override;
    int firstBufferSyncGet() override { return static_cast<int>(first_buffer_.get()); }
    int firstBufferSyncSet(unsigned long arm, unsigned long value) override;
    int firstBufferSyncWait(unsigned long wanted) override;
    int setIsRenderCB(int kind, int value);
    int setVideoResolution() override;
    int setVideoResolution(int width, int height, int coding) override;
    int getVideoProfile(TARSEL_E_VIDEO_CODEC_TYPE codec, unsigned long port, unsigned long* profile,
        unsigned long* level, int* interlaced) override;
    int videoPortSettingChanged(TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port) override;
    int audioPortSettingChanged(TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port) override;
    int setDisplayArea(int width, int height);

    // The request header lines for a streaming source: the operator's block for the container,
    // then the caller's headers.
    static std::string requestHeaders(int32_t container, const char* headers);
    // The position a seek to ms lands on, given the demuxer's sync points around it
    // (0x7FFFFFFFFFFFFFFF: none known): the nearer point, the earlier one on a tie.
    static unsigned long chooseSeekPosition(unsigned long ms, int64_t previous, int64_t next);
    // Gives the pending deferred seek to a render callback of side 0 (audio) or 1 (video).
    bool getPrepareSetPosition(int side, unsigned long* ms);
    int doSetPosition(unsigned long ms);
    int tarselRenderVideo(const VideoBuffer* picture, OMX_BUFFERHEADERTYPE* header);

    static OMX_ERRORTYPE audioRenderBufferProc(void* unused, void* context,
        OMX_BUFFERHEADERTYPE* header, OMX_INDEXTYPE index, void* extra);
    static OMX_ERRORTYPE videoRenderBufferProc(void* unused, void* context,
        OMX_BUFFERHEADERTYPE* header, OMX_INDEXTYPE index, void* extra);

    // Set by the stream format set-up when a stream of that kind is configured.
    void setStreamConfigured(bool audio, bool video)
    {
        audio_end_ = audio ? 0 : 1;
        video_end_ = video ? 0 : 1;
        video_configured_ = video ? 1 : 0;
    }

private:
    using AffectedPorts = std::vector<std::pair<TarselGraphComponentPtr, unsigned long>>;
    // A port-settings change: the ports of the chain it touches are disabled (components not
    // in Loaded), reconfigured, prepared and enabled again, and the chain refilled.
    int disableAffected(const std::vector<TARSEL_E_GRAPH_COMPONENT_TYPE>& types,
        TARSEL_E_GRAPH_COMPONENT_TYPE reporter, unsigned long changed, int domain, const char* tag,
        AffectedPorts* affected);
    int enableAffected(AffectedPorts& affected, TARSEL_E_GRAPH_COMPONENT_TYPE first,
        TARSEL_E_GRAPH_COMPONENT_TYPE last, bool tunnels);
    int setMP3Type();
    int getRotation(int* degrees);

    int current_width_ = 0;
    int current_height_ = 0;
    TARSEL_AUDIO_FORMAT audio_format_{};
    int clock_pending_ = 1;
    volatile int seek_in_progress_ = 0;
    volatile int prepared_valid_ = 0;
    volatile unsigned long prepared_ms_ = 0;
    volatile int prepared_pending_ = 0;
    int video_configured_ = 0;
    volatile int audio_busy_ = 0;
    volatile int video_busy_ = 0;
    volatile int audio_end_ = 1;
    volatile int video_end_ = 1;
    volatile int single_frame_wanted_ = 0;
    int first_buffer_armed_ = 0;
    RenderContext audio_context_{};
    RenderContext video_context_{};
    RenderCallback audio_callback_{};
    RenderCallback video_callback_{};
    TarselAsyncVariable<int> single_frame_;
    TarselAsyncVariable<unsigned long> first_buffer_;
};

// The recording graph: audio source, audio encoder, video source, video encoder and muxer. It
// keeps the recording's settings, hands the engine's chunks and frames to the audio source
// and the video encoder, gives the muxer the output descriptor, and sends state commands with
// the TI video encoder last.
class TarselGraphRecorderOMX : public TarselGraphOMX {
public:
    static constexpr OMX_INDEXTYPE kIndexAudioData = static_cast<OMX_INDEXTYPE>(0x7F00000B);
    static constexpr int kInvalidFrameRate = -5;
    // How long the move out of Executing waits for the streams' ends to reach the muxer.
    static constexpr int32_t kEndOfStreamWaitMs = 700;

    explicit TarselGraphRecorderOMX(TARSEL_T_GRAPHUTIL* util);
    ~TarselGraphRecorderOMX() override;
    TarselGraphRecorderOMX(const TarselGraphRecorderOMX&) = delete;
    TarselGraphRecorderOMX& operator=(const TarselGraphRecorderOMX&) = delete;

    // Back to the recording's defaults (AMR audio, H.263 176x144 at 20 frames per second).
    void reset();
    int setAudioSource() override;
    int setVideoSource() override;
    int setOutputFormat(int32_t format) override;
    int setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE codec) override;
    int setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE codec) override;
    int setVideoSize(int width, int height) override;
    int setVideoFrameRate(int fps) override;
    int setParameter(TARSEL_E_RECODER_PARAMETER_TYPE key, long value, int64_t value64) override;
    using TarselGraphOMX::setParameter;
    int setFD(int fd, int64_t offset, int64_t length) override;
    int setAudioData(const TARSEL_DATA_BUFFERTYPE* data, int* time) override;
    int setVideoData(const TARSEL_DATA_BUFFERTYPE* data, int* time) override;
    int setState(OMX_STATETYPE target) override;
    using TarselGraphOMX::setState;
    int setClockParameter() override { return 0; }
    // A component that raised an error while the graph moved to Idle fails the move; the
    // muxer's end-of-stream flags count the streams it has taken whole.
    void componentError(TarselGraphComponent* component, unsigned long error) override;
    void componentBufferFlag(
        TarselGraphComponent* component, unsigned long port, unsigned long flags) override;
    // Also forgets the components it looked up, the sources and the descriptor it was given.
    void removeComponents() override;
    // Port formats and definitions of the sources, the encoders and the muxer from the
    // settings; 1 when a component is missing or the video coding is unknown.
    int setRecorderPortDefinition() override;

    // The recording's settings, as the port and encoder configuration reads them.
    struct Settings {
        int32_t audioCoding;
        int32_t videoCoding;
        int32_t colorFormat;
        int32_t width;
        int32_t height;
        int32_t frameRate;
        long videoBitRate;
        long audioBitRate;
        long channels;
        long sampleRate;
        long interleave;
        long iFrameInterval;
        long cameraId;
        long profile;
        long level;
        long movieTimeScale;
        long videoTimeScale;
        long audioTimeScale;
        int64_t maxFileSize;
        int64_t maxDuration;
        int64_t trackTimeStatus;
        long rotation;
        int32_t askedAudioCodec; // the codec asked for; the encoder is set up as AAC whatever
    };
    const Settings& settings() const { return settings_; }
    int outputFd() const { return output_fd_; }
    bool hasAudioSource() const { return audio_source_flag_; }
    bool hasVideoSource() const { return video_source_flag_; }

private:
    TarselGraphComponentPtr findOnce(
        TarselGraphComponentPtr& kept, TARSEL_E_GRAPH_COMPONENT_TYPE t);
    void fillPcm(OMX_AUDIO_PARAM_PCMMODETYPE* pcm) const;
    void fillAac(OMX_AUDIO_PARAM_AACPROFILETYPE* aac) const;
    [[nodiscard]] int setAACParameter();
    [[nodiscard]] int setH264Parameter();
    [[nodiscard]] int setMpeg4Parameter();
    // Ends each stream at its source and waits (bounded) until the muxer has taken every one,
    // so that what the sources captured and the encoders still hold reaches the file.
    void endStreams();

    Settings settings_{};
    std::atomic<bool> setup_failed_{false};
    TarselAsyncVariable<int> ended_streams_;
    int output_fd_ = 0;
    OMX_BUFFERHEADERTYPE* video_header_;
    OMX_BUFFERHEADERTYPE* audio_header_;
    TarselGraphComponentPtr video_source_;
    TarselGraphComponentPtr audio_source_;
    TarselGraphComponentPtr video_encoder_;
    TarselGraphComponentPtr audio_encoder_;
    bool audio_source_flag_ = false;
    bool video_source_flag_ = false;
};

class TarselGraphOMXFactory {
public:
    static TarselGraphOMX* getGraphOMXInstance(int32_t type, TARSEL_T_GRAPHUTIL* util);
};

#endif
