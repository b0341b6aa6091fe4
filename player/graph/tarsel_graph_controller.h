// The graph controller runs the engine's verbs as state sequences on the command thread; the
// data flow is the graph's OMX callback record, turning component events and buffer returns
// into state updates, buffer circulation and engine events.
#ifndef PLAYER_GRAPH_TARSEL_GRAPH_CONTROLLER_H
#define PLAYER_GRAPH_TARSEL_GRAPH_CONTROLLER_H

#include "tarsel_graph_omx.h"
#include "tarsel_graph_types.h"

#include <OMX_Core.h>

class TarselGraphControler {
public:
    TarselGraphControler(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util)
        : graph_(graph), util_(util)
    { }
    virtual ~TarselGraphControler();

    TARSEL_ERRTYPE init();
    TARSEL_ERRTYPE start();
    TARSEL_ERRTYPE pause();
    TARSEL_ERRTYPE stop();
    TARSEL_ERRTYPE deinit();
    TARSEL_ERRTYPE flush();
    TARSEL_ERRTYPE setPosition(unsigned long ms);
    TARSEL_ERRTYPE prepareSetPosition(unsigned long ms);
    TARSEL_ERRTYPE getPosition(unsigned long* ms);
    TARSEL_ERRTYPE getDuration(unsigned long* ms);
    TARSEL_ERRTYPE setTimeScale(long value);
    TARSEL_ERRTYPE renderSingleFrame();
    TARSEL_ERRTYPE forceDisconnectStream();
    TARSEL_ERRTYPE cancelcommands() { return TARSEL_E_NOT_IMPLEMENTED; }

private:
    TarselGraphOMX* graph_;
    TARSEL_T_GRAPHUTIL* util_;
};

class TarselGraphDataFlow {
public:
    TarselGraphDataFlow(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util);
    int setOMXCallback();
    OMX_CALLBACKTYPE* callbacks() { return &callbacks_; }

    static OMX_ERRORTYPE omxEventHandler(OMX_HANDLETYPE component, OMX_PTR appData,
        OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR eventData);
    static OMX_ERRORTYPE omxEmptyBufferDone(
        OMX_HANDLETYPE component, OMX_PTR appData, OMX_BUFFERHEADERTYPE* buffer);
    static OMX_ERRORTYPE omxFillBufferDone(
        OMX_HANDLETYPE component, OMX_PTR appData, OMX_BUFFERHEADERTYPE* buffer);

private:
    OMX_CALLBACKTYPE callbacks_{};
    TarselGraphOMX* graph_;
};

#endif
