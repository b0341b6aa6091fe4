// The graph manager: the one object through which an engine drives a graph. It owns the OMX
// adapter, the graph, its builder, controller, data flow and proxy, and turns every call into
// a request on the graph's command thread whose result it waits for.
#ifndef PLAYER_GRAPH_TARSEL_GRAPH_MANAGER_H
#define PLAYER_GRAPH_TARSEL_GRAPH_MANAGER_H

#include "tarsel_future.h"
#include "tarsel_graph_types.h"

#include "zjx/base/export.h"

// Declares the interface an engine calls to drive a graph, its implementation, two observers for
// asynchronous requests and the factory that hands out the interface. An engine gets an
// ITarselGraph from the factory and names the graph type through createGraphManager. The manager
// keeps the source, the graph parts and one util record with the shared objects and listeners. The
// observers hold plain pointers to such a record, so it has to outlive them. Classes that are used
// only through pointers are forward declared, which keeps their headers out of this one.
class TarselGraphBuilder;
class TarselGraphControler;
class TarselGraphDataFlow;
class TarselGraphOMX;
class TarselGraphProxy;

// Every operation is pure virtual, so a method added here must also be added to
// TarselGraphManager, or that class becomes abstract and can no longer be created. Results are
// TARSEL_ERRTYPE codes with 0 as TARSEL_OK.
class ITarselGraph {
public:
    // Virtual so that deleting through an ITarselGraph pointer runs the destructor of the real
    // object.
    virtual ~ITarselGraph() = default;
    [[nodiscard]] virtual TARSEL_ERRTYPE createGraphManager(TARSEL_E_TYPE type) = 0;
    // Both arguments are non-const char pointers, so a string literal or the result of c_str()
    // does not fit without a copy or a cast.
    [[nodiscard]] virtual TARSEL_ERRTYPE setDataSource(char* uri, char* headers) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setDataSource(int fd, int64_t offset, int64_t length) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE reset() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE init() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE initAsync() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE start() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE pause() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE stop() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE deinit() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE flush() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE cancelcommands() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE renderSingleFrame() = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setTimeScale(long value) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setPositionAsync(unsigned long ms) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setPosition(unsigned long ms) = 0;
    // Milliseconds in an unsigned long: where long has 32 bits the largest value is 4294967295,
    // about 49.7 days.
    [[nodiscard]] virtual TARSEL_ERRTYPE getPosition(unsigned long* ms) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE getDuration(unsigned long* ms) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setAudioSource(TARSEL_E_AUDIO_SOURCE_TYPE source) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setVideoSource(TARSEL_E_VIDEO_SOURCE_TYPE source) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setOutputFormat(int32_t format) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE codec) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE codec) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setVideoSize(int width, int height) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setVideoFrameRate(int fps) = 0;
    // The const covers the record's fields, not the bytes: pData still points to writable memory.
    [[nodiscard]] virtual TARSEL_ERRTYPE setVideoData(
        const TARSEL_DATA_BUFFERTYPE* data, int* result)
        = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setAudioData(
        const TARSEL_DATA_BUFFERTYPE* data, int* result)
        = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setOutputFile(const char* path) = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setOutputFile(int fd, int64_t offset, int64_t length) = 0;
    // Carries either kind of number in one call. The recorder puts 64-bit settings such as the
    // file size in value64 and the rest in value, with 0 in the field it does not use.
    [[nodiscard]] virtual TARSEL_ERRTYPE setParameter(
        TARSEL_E_RECODER_PARAMETER_TYPE key, long value, int64_t value64)
        = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setEventCallback(ITarselGraphStatusEvent* status,
        ITarselGraphInfoEvent* info, ITarselGraphAudRenderEvent* audRender,
        ITarselGraphVidRenderEvent* vidRender, ITarselGraphSurfaceInfo* surfaceInfo,
        ITarselGraphGetBuffer* getBuffer)
        = 0;
    // Same listeners without the surface and buffer ones. It is a separate pure virtual method
    // rather than default arguments, so an implementation has to supply both forms.
    [[nodiscard]] virtual TARSEL_ERRTYPE setEventCallback(ITarselGraphStatusEvent* status,
        ITarselGraphInfoEvent* info, ITarselGraphAudRenderEvent* audRender,
        ITarselGraphVidRenderEvent* vidRender)
        = 0;
    [[nodiscard]] virtual TARSEL_ERRTYPE setHarlenAudioEffect(int mode) = 0;
};

// Overrides both forms of each overloaded method. Overriding only one would hide the other from
// calls made through this class and leave it pure virtual.
class TarselGraphManager : public ITarselGraph {
public:
    TarselGraphManager();
    ~TarselGraphManager() override;
    // A copy would hold the same raw pointers as the original, with two managers claiming the same
    // parts. Deleting the copy operations also leaves the class without moves, so the address of
    // util_ stays fixed for the manager's life.
    TarselGraphManager(const TarselGraphManager&) = delete;
    TarselGraphManager& operator=(const TarselGraphManager&) = delete;

    // nodiscard is repeated on the overrides because it is not inherited: the compiler looks at
    // the declaration named by the static type of the call.
    [[nodiscard]] TARSEL_ERRTYPE createGraphManager(TARSEL_E_TYPE type) override;
    [[nodiscard]] TARSEL_ERRTYPE setDataSource(char* uri, char* headers) override;
    [[nodiscard]] TARSEL_ERRTYPE setDataSource(int fd, int64_t offset, int64_t length) override;
    [[nodiscard]] TARSEL_ERRTYPE reset() override;
    [[nodiscard]] TARSEL_ERRTYPE init() override;
    [[nodiscard]] TARSEL_ERRTYPE initAsync() override;
    [[nodiscard]] TARSEL_ERRTYPE start() override;
    [[nodiscard]] TARSEL_ERRTYPE pause() override;
    [[nodiscard]] TARSEL_ERRTYPE stop() override;
    [[nodiscard]] TARSEL_ERRTYPE deinit() override;
    [[nodiscard]] TARSEL_ERRTYPE flush() override;
    [[nodiscard]] TARSEL_ERRTYPE cancelcommands() override;
    [[nodiscard]] TARSEL_ERRTYPE renderSingleFrame() override;
    [[nodiscard]] TARSEL_ERRTYPE setTimeScale(long value) override;
    [[nodiscard]] TARSEL_ERRTYPE setPositionAsync(unsigned long ms) override;
    [[nodiscard]] TARSEL_ERRTYPE setPosition(unsigned long ms) override;
    [[nodiscard]] TARSEL_ERRTYPE getPosition(unsigned long* ms) override;
    [[nodiscard]] TARSEL_ERRTYPE getDuration(unsigned long* ms) override;
    [[nodiscard]] TARSEL_ERRTYPE setAudioSource(TARSEL_E_AUDIO_SOURCE_TYPE source) override;
    [[nodiscard]] TARSEL_ERRTYPE setVideoSource(TARSEL_E_VIDEO_SOURCE_TYPE source) override;
    [[nodiscard]] TARSEL_ERRTYPE setOutputFormat(int32_t format) override;
    [[nodiscard]] TARSEL_ERRTYPE setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE codec) override;
    [[nodiscard]] TARSEL_ERRTYPE setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE codec) override;
    [[nodiscard]] TARSEL_ERRTYPE setVideoSize(int width, int height) override;
    [[nodiscard]] TARSEL_ERRTYPE setVideoFrameRate(int fps) override;
    [[nodiscard]] TARSEL_ERRTYPE setVideoData(
        const TARSEL_DATA_BUFFERTYPE* data, int* result) override;
    [[nodiscard]] TARSEL_ERRTYPE setAudioData(
        const TARSEL_DATA_BUFFERTYPE* data, int* result) override;
    [[nodiscard]] TARSEL_ERRTYPE setOutputFile(const char* path) override;
    [[nodiscard]] TARSEL_ERRTYPE setOutputFile(int fd, int64_t offset, int64_t length) override;
    [[nodiscard]] TARSEL_ERRTYPE setParameter(
        TARSEL_E_RECODER_PARAMETER_TYPE key, long value, int64_t value64) override;
    [[nodiscard]] TARSEL_ERRTYPE setEventCallback(ITarselGraphStatusEvent* status,
        ITarselGraphInfoEvent* info, ITarselGraphAudRenderEvent* audRender,
        ITarselGraphVidRenderEvent* vidRender, ITarselGraphSurfaceInfo* surfaceInfo,
        ITarselGraphGetBuffer* getBuffer) override;
    [[nodiscard]] TARSEL_ERRTYPE setEventCallback(ITarselGraphStatusEvent* status,
        ITarselGraphInfoEvent* info, ITarselGraphAudRenderEvent* audRender,
        ITarselGraphVidRenderEvent* vidRender) override;
    [[nodiscard]] TARSEL_ERRTYPE setHarlenAudioEffect(int mode) override;

    // For the engine and tests: the graph this manager drives (null before creation).
    TarselGraphOMX* graph() const { return graph_; }
    // Like graph(), it is not part of ITarselGraph, so a caller needs the manager type to reach
    // it. The pointer is null until a builder is set.
    TarselGraphBuilder* builder() const { return builder_; }

private:
    [[nodiscard]] TARSEL_ERRTYPE create();
    [[nodiscard]] TARSEL_ERRTYPE destroy();
    // Static, so it can use only the future it is given and no manager state. One helper serves
    // every request whose result is a TARSEL_ERRTYPE.
    [[nodiscard]] static TARSEL_ERRTYPE wait(const TarselFuture<TARSEL_ERRTYPE>& future);

    int fd_ = 0;
    int64_t offset_ = 0;
    int64_t length_ = 0;
    char* uri_ = nullptr;
    char* headers_ = nullptr;
    // Stays at NONE until a type is chosen, which keeps a new manager distinct from a player or
    // recorder one.
    TARSEL_E_TYPE type_ = TARSEL_E_TYPE_NONE;
    // These classes are incomplete here. Code that deletes the objects must include their full
    // definitions, because deleting an incomplete type does not reliably run its destructor.
    TarselGraphBuilder* builder_ = nullptr;
    TarselGraphControler* controller_ = nullptr;
    TarselGraphDataFlow* data_flow_ = nullptr;
    TarselGraphOMX* graph_ = nullptr;
    TarselOMXAdapter* adapter_ = nullptr;
    TarselOA_FILE* file_ = nullptr;
    // The braces matter: the struct has no initialisers of its own, so without them its eight
    // pointers would start with indeterminate values instead of null.
    TARSEL_T_GRAPHUTIL util_{};
    TarselGraphProxy* proxy_ = nullptr;
};

// Observer for a future that carries a TARSEL_ERRTYPE; the future is passed to update by
// reference, so the outcome is read from there and not stored in this class.
class TarselGraphCompleteCallBackInitAsync : public TarselFutureObserver<TARSEL_ERRTYPE> {
public:
    explicit TarselGraphCompleteCallBackInitAsync(TARSEL_T_GRAPHUTIL* util) : util_(util) { }
    void update(const TarselFuture<TARSEL_ERRTYPE>& future) override;

private:
    // Borrowed: the class declares no destructor that frees it. The record must stay alive for as
    // long as update may still run.
    TARSEL_T_GRAPHUTIL* util_;
};

// Differs from the init observer by also holding the address of an int, through which it can share
// state with the code that made the request.
class TarselGraphCompleteCallBackSetPositionAsync : public TarselFutureObserver<TARSEL_ERRTYPE> {
public:
    TarselGraphCompleteCallBackSetPositionAsync(TARSEL_T_GRAPHUTIL* util, volatile int* flag)
        : util_(util), flag_(flag)
    { }
    void update(const TarselFuture<TARSEL_ERRTYPE>& future) override;

private:
    TARSEL_T_GRAPHUTIL* util_;
    // The address is kept, not the value, so a flag in a local variable of the requesting function
    // would be gone if the update came after its return.
    volatile int* flag_;
};

class TarselGraphFactory {
public:
    TarselGraphFactory() = default;
    // Static, so no factory object is needed. Callers see only the interface, which keeps them
    // independent of the manager class.
    static ITarselGraph* getGraphManagerInstance();
};

#endif
