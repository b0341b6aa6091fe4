// Graph controller (state sequences for init, start, pause, stop, seek and deinit) and data
// flow (the OMX callbacks of every component of the graph).
#include "tarsel_graph_controller.h"

#include "tarsel_graph_component.h"
#include "tarsel_graph_port.h"

#include <android/log.h>

#define CTRL_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-Controller", __VA_ARGS__)
#define FLOW_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-DataFlow", __VA_ARGS__)

// The graph and util pointers are borrowed, so nothing is released here; the manager deletes the
// graph after this controller.
TarselGraphControler::~TarselGraphControler() = default;

TARSEL_ERRTYPE TarselGraphControler::init()
{
    int r = graph_->setState(OMX_StateIdle);
    if (r != 0) {
        CTRL_LOG("[init] OMX_StateIdle  Ret = %d \n", r);
    }
    return r;
}

TARSEL_ERRTYPE TarselGraphControler::start()
{
    // OMX has no direct step from Loaded to Executing, so a graph that is still Loaded goes
    // through Idle first. After stop() the graph is in Idle and this step is skipped.
    if (graph_->stateSyncGet(0ul) == OMX_StateLoaded) {
        int r = init();
        if (r != 0) {
            CTRL_LOG("[init] OMX_StateIdle  Ret = %d \n", r);
            return r;
        }
    }
    int r;
    // The demuxer may already be running while the rest is not. OMX answers a request for the
    // current state with an error, so the demuxer is left out of the change. A recorder has no
    // demuxer kind, hence the null test first.
    if (graph_->getComponent(TARSEL_E_GRAPH_DEMUXER) != nullptr
        && graph_->stateSyncGet(TARSEL_E_GRAPH_DEMUXER) == OMX_StateExecuting) {
        r = graph_->setStateWithout(TARSEL_E_GRAPH_DEMUXER, OMX_StateExecuting);
        if (r != 0) {
            CTRL_LOG("[Start] OMX_StateExecuting  Ret = %d \n", r);
            return r;
        }
    } else {
        r = graph_->setState(OMX_StateExecuting);
        if (r != 0) {
            CTRL_LOG("[Start] OMX_StateExecuting Ret = %d \n", r);
            return r;
        }
    }
    // A failure here returns before buffers are requested, with the components left in the state
    // just set.
    r = graph_->setClockParameter();
    if (r != 0) {
        CTRL_LOG("[Start] SetClockParameter Ret = %d \n", r);
        return r;
    }
    // These first requests set the data moving; from then on the buffer callbacks pass returned
    // buffers along.
    r = graph_->fillThisBuffer();
    if (r != 0) {
        CTRL_LOG("[Start] fillThisBuffer Ret = %d \n", r);
    }
    return r;
}

TARSEL_ERRTYPE TarselGraphControler::pause()
{
    int r = graph_->setState(OMX_StatePause);
    if (r != 0) {
        CTRL_LOG("[Pause] OMX_StatePause Ret = %d \n", r);
    }
    return r;
}

// Goes down to Idle and no further; leaving Idle for Loaded is the work of deinit().
TARSEL_ERRTYPE TarselGraphControler::stop()
{
    int r = graph_->setState(OMX_StateIdle);
    if (r != 0) {
        CTRL_LOG("[Stop] OMX_StateIdle Ret = %d \n", r);
    }
    return r;
}

// Walks down the OMX state ladder, where Loaded is reached through Idle. Executing and Pause take
// two steps, Idle takes one, and other states need none. Failures are logged but 0 is returned, so
// the caller's teardown goes on.
TARSEL_ERRTYPE TarselGraphControler::deinit()
{
    TARSEL_E_GRAPH_STATE state = graph_->stateSyncGet(0ul);
    if (state == OMX_StateExecuting || state == OMX_StatePause) {
        int r = graph_->setState(OMX_StateIdle);
        if (r != 0) {
            CTRL_LOG("[Deinit] OMX_StateIdle Ret = %d \n", r);
        }
        // Tried even when the step to Idle failed.
        r = graph_->setState(OMX_StateLoaded);
        if (r != 0) {
            CTRL_LOG("[Deinit] OMX_StateLoaded Ret = %d \n", r);
        }
    } else if (state == OMX_StateIdle) {
        int r = graph_->setState(OMX_StateLoaded);
        if (r != 0) {
            CTRL_LOG("[Deinit] OMX_StateLoaded Ret = %d \n", r);
        }
    }
    return 0;
}

TARSEL_ERRTYPE TarselGraphControler::flush()
{
    int r = graph_->flush();
    if (r != 0) {
        CTRL_LOG("[flush] Flush Ret = %d \n", r);
    }
    return r;
}

// Seeks in a fixed order: pause, flush, set the position, start again. A graph whose demuxer is
// not Executing is neither paused nor restarted, so a seek while paused stays paused.
TARSEL_ERRTYPE TarselGraphControler::setPosition(unsigned long ms)
{
    bool resume = false;
    if (graph_->getComponent(TARSEL_E_GRAPH_DEMUXER) != nullptr
        && graph_->stateSyncGet(TARSEL_E_GRAPH_DEMUXER) == OMX_StateExecuting) {
        pause();
        // The audio render listener is told separately, as the graph's state change does not go
        // through this interface.
        if (util_ != nullptr && util_->pAudRenderEvent != nullptr) {
            util_->pAudRenderEvent->HandleAudRenderEvent(TARSEL_MSG_AudRenderPause, nullptr, 0);
        }
        resume = true;
    }
    // The flush comes before the new position so that data from the old one does not remain
    // queued. A failed flush is logged and the seek is still tried; r is then overwritten, so the
    // caller gets the result of the seek.
    int r = graph_->flush();
    if (r != 0) {
        CTRL_LOG("[setPosition] Flush Ret = %d \n", r);
    }
    r = graph_->setPosition(ms);
    if (r != 0) {
        CTRL_LOG("[setPosition] setPosition Ret = %d \n", r);
    }
    if (resume) {
        // start() also sets the clock parameter and requests buffers again, which a bare state
        // change would not do.
        start();
    }
    return r;
}

TARSEL_ERRTYPE TarselGraphControler::prepareSetPosition(unsigned long ms)
{
    return graph_->prepareSetPosition(ms);
}
TARSEL_ERRTYPE TarselGraphControler::getPosition(unsigned long* ms)
{
    return graph_->getPosition(ms);
}
TARSEL_ERRTYPE TarselGraphControler::getDuration(unsigned long* ms)
{
    return graph_->getDuration(ms);
}
TARSEL_ERRTYPE TarselGraphControler::setTimeScale(long value)
{
    return graph_->setTimeScale(value);
}
TARSEL_ERRTYPE TarselGraphControler::renderSingleFrame() { return graph_->renderSingleFrame(); }
// The manager calls this from its own caller's thread before queueing a deinit, so it can run
// while a command is still in progress.
TARSEL_ERRTYPE TarselGraphControler::forceDisconnectStream()
{
    return graph_->forceDisconnectStream();
}

// With a null argument the object still exists, but its callbacks are not registered and the
// record stays zeroed.
TarselGraphDataFlow::TarselGraphDataFlow(TarselGraphOMX* graph, TARSEL_T_GRAPHUTIL* util)
    : graph_(graph)
{
    if (graph == nullptr || util == nullptr) {
        FLOW_LOG("TarselGraphDataFlow construction fail, parameter null \n");
        return;
    }
    setOMXCallback();
}

int TarselGraphDataFlow::setOMXCallback()
{
    callbacks_.EventHandler = &TarselGraphDataFlow::omxEventHandler;
    callbacks_.EmptyBufferDone = &TarselGraphDataFlow::omxEmptyBufferDone;
    callbacks_.FillBufferDone = &TarselGraphDataFlow::omxFillBufferDone;
    // The graph gets the address of a member, so this object must stay in place for as long as
    // components may call back.
    graph_->setOMXCallback(&callbacks_);
    return 0;
}

namespace {

// Shared by both buffer callbacks. The OMX header carries its TarselGraphBuffer in pAppPrivate,
// and that object passes the data to the connected side. A header without one is dropped quietly,
// and OMX_ErrorNone is returned in each case.
OMX_ERRORTYPE pass_buffer_on(const char* who, OMX_PTR appData, OMX_BUFFERHEADERTYPE* buffer)
{
    auto* data = static_cast<TarselGraphAppData*>(appData);
    if (data == nullptr) {
        FLOW_LOG("[%s] pAppData is NULL \n", who);
        return OMX_ErrorNone;
    }
    if (data->pComponent == nullptr) {
        FLOW_LOG("[%s] pComp is NULL \n", who);
        return OMX_ErrorNone;
    }
    if (buffer != nullptr && buffer->pAppPrivate != nullptr) {
        static_cast<TarselGraphBuffer*>(buffer->pAppPrivate)->sendConnectedBuffer();
    }
    return OMX_ErrorNone;
}

// The number travels inside the pointer argument and is not an address: a percentage of 45 arrives
// as the pointer value 45. The caller must have checked util.
void info(TARSEL_T_GRAPHUTIL* util, int32_t event, uintptr_t arg1, int32_t arg2)
{
    if (util->pInfoEvent != nullptr) {
        util->pInfoEvent->HandleInfoEvent(event, reinterpret_cast<void*>(arg1), arg2);
    }
}

} // namespace

// The consuming port has finished with the buffer, so it can go back to be filled;
// omxFillBufferDone is the opposite half of the loop, with fresh data going on to the consumer.
OMX_ERRORTYPE TarselGraphDataFlow::omxEmptyBufferDone(
    OMX_HANDLETYPE, OMX_PTR appData, OMX_BUFFERHEADERTYPE* buffer)
{
    return pass_buffer_on("omxEmptyBufferDone", appData, buffer);
}

OMX_ERRORTYPE TarselGraphDataFlow::omxFillBufferDone(
    OMX_HANDLETYPE, OMX_PTR appData, OMX_BUFFERHEADERTYPE* buffer)
{
    return pass_buffer_on("omxFillBufferDone", appData, buffer);
}

// OMX calls this from the component's side, so it may run alongside the command thread and should
// return quickly. The static function has no object of its own; graph, component and util come
// from appData.
OMX_ERRORTYPE TarselGraphDataFlow::omxEventHandler(
    OMX_HANDLETYPE, OMX_PTR appData, OMX_EVENTTYPE event, OMX_U32 data1, OMX_U32 data2, OMX_PTR)
{
    auto* data = static_cast<TarselGraphAppData*>(appData);
    if (data == nullptr) {
        FLOW_LOG("[omxEventHandler] pAppData is NULL \n");
        return OMX_ErrorNone;
    }
    TarselGraphOMX* graph = data->pGraph;
    TarselGraphComponent* comp = data->pComponent;
    TARSEL_T_GRAPHUTIL* util = data->pUtil;
    if (graph == nullptr || comp == nullptr || util == nullptr) {
        FLOW_LOG("[omxEventHandler] pOMX,pComp,pUtil are NULL \n");
        return OMX_ErrorNone;
    }
    // Placed before the switch so that events ignored below count too.
    comp->touch();
    // Codes from 0x7F000000 up belong to the OMX vendor range and are not in the enum, so the
    // switch works on a plain integer.
    const uint32_t code = static_cast<uint32_t>(event);
    switch (code) {
    case OMX_EventCmdComplete:
        if (data1 == OMX_CommandStateSet) {
            // Components complete a state change one by one; reporting just the last one gives the
            // listener one message per change.
            if (graph->getLastComponent().get() == comp) {
                // Relies on the status messages being numbered in the order of the OMX states:
                // Executing is 3, so it becomes TARSEL_MSG_StateInvalid + 3. A state above 4 is
                // sent as 0.
                int32_t status
                    = data2 <= 4 ? TARSEL_MSG_StateInvalid + static_cast<int32_t>(data2) : 0;
                graph->sendStatusEvent(status, 0, 0);
            }
            comp->stateSyncSet(static_cast<TARSEL_E_GRAPH_STATE>(data2));
        } else if (data1 == OMX_CommandFlush || data1 == OMX_CommandPortDisable) {
            // OMX completes these commands port by port, so the count rises by one per port:
            // starting from 0, two flushed ports bring it to 2.
            comp->portSyncSet(comp->portSyncGet() + 1);
        } else if (data1 == OMX_CommandPortEnable) {
            // The port is marked before the count rises, so whoever sees the new count finds the
            // port available.
            comp->setBufferAvailable(data2, 1);
            comp->portSyncSet(comp->portSyncGet() + 1);
        }
        break;
    case OMX_EventError:
        FLOW_LOG("TARSEL_MSG_EventError, %s, data1=%lu, data2=%lu",
            comp->getComponentName() != nullptr ? comp->getComponentName() : "",
            static_cast<unsigned long>(data1), static_cast<unsigned long>(data2));
        graph->componentError(comp, static_cast<unsigned long>(data1));
        graph->firstBufferSyncSet(0, 0);
        graph->sendStatusEvent(TARSEL_MSG_EventError, 0, 0);
        break;
    case OMX_EventPortSettingsChanged: {
        bool output = comp->getPortDirection(data1) == TARSEL_E_GRAPH_OUTPUT
            && comp->getPort(data1) != nullptr;
        if (comp->getComponentType() == TARSEL_E_GRAPH_VIDEO_DECODER && output) {
            // A crop change alters the visible rectangle and not the buffers, so the port does not
            // have to be set up again. The audio branch has no such exception.
            if (data2 != OMX_IndexConfigCommonOutputCrop) {
                graph->sendPortSettingChanged(TARSEL_E_GRAPH_VIDEO_DECODER, data1);
            }
        } else if (comp->getComponentType() == TARSEL_E_GRAPH_AUDIO_DECODER && output) {
            graph->sendPortSettingChanged(TARSEL_E_GRAPH_AUDIO_DECODER, data1);
        }
        break;
    }
    case OMX_EventBufferFlag:
        graph->componentBufferFlag(
            comp, static_cast<unsigned long>(data1), static_cast<unsigned long>(data2));
        // data2 is a set of flags, so end of stream is tested as a bit.
        if ((data2 & OMX_BUFFERFLAG_EOS) != 0) {
            graph->firstBufferSyncSet(0, 0);
            // End of stream passes through the decoders before the last data is played, so the
            // listener is told when a renderer reports it. Audio and video are reported
            // separately.
            if (graph->getComponent(TARSEL_E_GRAPH_AUDIO_RENDER).get() == comp) {
                graph->sendStatusEvent(TARSEL_MSG_EndOfStream, 0, TARSEL_E_GRAPH_AUDIO_RENDER);
            }
            if (graph->getComponent(TARSEL_E_GRAPH_VIDEO_RENDER).get() == comp) {
                graph->sendStatusEvent(TARSEL_MSG_EndOfStream, 0, TARSEL_E_GRAPH_VIDEO_RENDER);
            }
        }
        break;
    case 0x7F000002:
        // Container types 21 and 22 take their buffering percentage from different events; the
        // same event from another type is ignored.
        if (graph->getContainerType() == 21) {
            info(util, TARSEL_MSG_BufferingPercent, data1, 0);
        }
        break;
    case 0x7F000006:
        if (graph->getContainerType() == 22) {
            info(util, TARSEL_MSG_BufferingPercent, data1, 0);
        }
        break;
    case 0x7F000003:
        graph->firstBufferSyncSet(0, 0);
        graph->sendStatusEvent(TARSEL_MSG_StreamError, 0, 0);
        break;
    case 0x7F000004:
        // Set before the start message and cleared after the end message, so the mark covers the
        // whole time between the two.
        graph->firstBufferSyncSet(0, 1);
        info(util, TARSEL_MSG_BufferingStart, 0, 0);
        break;
    case 0x7F000005:
        info(util, TARSEL_MSG_BufferingEnd, 0, 0);
        graph->firstBufferSyncSet(0, 0);
        break;
    case 0x7F000018:
        info(util, TARSEL_MSG_NotSeekable, 0, 0);
        break;
    case 0x7F00001B:
        if (graph->getContainerType() == 3) {
            info(util, TARSEL_MSG_ContainerInfo, 3, 1);
        }
        break;
    case 0x7F00001F:
        FLOW_LOG("[omxEventHandler] VideoUnsupportedEvent %d %d \n", static_cast<int>(data1),
            static_cast<int>(data2));
        break;
    case 0x7F000020:
        info(util, TARSEL_MSG_ComponentError, data1, static_cast<int32_t>(data2));
        break;
    default:
        break;
    }
    return OMX_ErrorNone;
}
