// OMX graph: graph-wide operations over the components in a fixed order, the forced return to
// Loaded, and the hand-off of callback-thread work to the proxy's threads.
#include "tarsel_graph_omx.h"

#include "tarsel_graph_proxy.h"
#include "tarsel_oa.h"
#include "tarsel_operator.h"

#include "zjx/base/clock.h"

#include <android/log.h>

#include <OMX_Other.h>

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Drives a chain of OMX components as one unit: each graph-wide call walks m_TGComponentContainer
// through forEach, which stops at the first nonzero result, while the index and type variants act
// on one component and answer 1 when it is missing. Commands go out to the whole chain before
// anything is waited for, because neighbours depend on each other to finish a state change or a
// flush. The container, container_type_ and proxy_ are the shared state; the container type has to
// be set before setURI, which picks the request headers by it. Media operations here are stubs for
// derived graphs, and the player's source set-up and the graph factory close the code.
#define OMX_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-OMX", __VA_ARGS__)
#define PLAYER_OMX_LOG(...)                                                                        \
    __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-PlayerOMX", __VA_ARGS__)
// Ends the enclosing function through its own return, so it fits only functions that return an
// int. The name has to be a string literal, since it is pasted between two others at compile time.
#define NOT_IMPLEMENTED(name)                                                                      \
    do {                                                                                           \
        OMX_LOG("[" name "] If you use this method, implement in your class");                     \
        return TARSEL_E_NOT_IMPLEMENTED;                                                           \
    } while (0)

namespace {

constexpr int32_t kContainerRtsp = 21;
constexpr int32_t kContainerHttp = 22;
// Counts the sleeps, not the queries: poll_state asks 52 times with 51 pauses between, so one
// stuck component costs about 51 * 100 ms = 5.1 s.
constexpr int kForcePolls = 51;
constexpr unsigned long kForcePollMs = 100;
// Lies in the range from 0x7F000000 that OpenMAX IL leaves to vendors, so a component is free to
// refuse it.
constexpr OMX_INDEXTYPE kHarlenEffectIndex = static_cast<OMX_INDEXTYPE>(0x7F00001C);

// Polls the component's own state until it is one of the two, its query fails, or 51 polls of
// 100 ms have passed.
void poll_state(TarselGraphComponent* c, OMX_STATETYPE a, OMX_STATETYPE b)
{
    for (int i = 0; i <= kForcePolls; ++i) {
        OMX_STATETYPE s = OMX_StateInvalid;
        // A failed query ends the wait too: a component that cannot report its state would
        // otherwise hold up the teardown for the full 5.1 s.
        if (c->getState(&s) != 0 || s == a || s == b) {
            return;
        }
        // The last round only queries; sleeping after it would add 100 ms with no look at the
        // state afterwards.
        if (i == kForcePolls) {
            return;
        }
        TarselOA_UTIL::sleep(kForcePollMs);
    }
}

} // namespace

// Keeps the pointer without copying what it points to, so util has to outlive the graph. Null is
// tolerated by sendStatusEvent.
TarselGraphOMX::TarselGraphOMX(TARSEL_T_GRAPHUTIL* util) : util_(util) { }

// Components were built with a pointer to this graph, so they are dropped while its other members
// still exist. The derived part is already destroyed by now: a virtual call made from here on
// reaches the versions of this class.
TarselGraphOMX::~TarselGraphOMX() { m_TGComponentContainer.clear(); }

// Runs f on each component in index order, or from the last to the first, and returns the first
// nonzero result without visiting the rest; an empty graph gives 0. A lambda that must reach every
// component therefore has to return 0 itself. f must not add or remove components, because the
// count is taken once and c refers into the vector.
template <typename F> int TarselGraphOMX::forEach(F&& f, bool reverse)
{
    size_t n = m_TGComponentContainer.size();
    for (size_t k = 0; k < n; ++k) {
        // k counts upwards in both directions, which keeps the unsigned index from wrapping below
        // zero: with n = 3 the reverse walk gives 2, 1, 0.
        const TarselGraphComponentPtr& c = m_TGComponentContainer[reverse ? n - 1 - k : k];
        if (c == nullptr) {
            continue;
        }
        int r = f(c.get());
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

// The index is a check on the caller's order, not a position to insert at: with two components
// held, only 2 is accepted. callbacks_ is passed as it stands now, so setOMXCallback has to run
// before the first component is added.
int TarselGraphOMX::addComponent(unsigned long index)
{
    m_TGComponentContainer.push_back(new TarselGraphComponent(util_, this, callbacks_));
    if (index != m_TGComponentContainer.size() - 1) {
        OMX_LOG("Error... m_TGComponentContainer vector size isn't match ");
        return 1;
    }
    return 0;
}

void TarselGraphOMX::removeComponents() { m_TGComponentContainer.clear(); }

unsigned long TarselGraphOMX::getComponentNum() { return m_TGComponentContainer.size(); }

TarselGraphComponentPtr TarselGraphOMX::getComponent(unsigned long index)
{
    return index < m_TGComponentContainer.size() ? m_TGComponentContainer[index] : nullptr;
}

// Returns the first match in index order; if two components share a type, the second can be
// reached by index only.
TarselGraphComponentPtr TarselGraphOMX::getComponent(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    for (const TarselGraphComponentPtr& c : m_TGComponentContainer) {
        if (c != nullptr && c->getComponentType() == type) {
            return c;
        }
    }
    return nullptr;
}

TarselGraphComponentPtr TarselGraphOMX::getLastComponent()
{
    return m_TGComponentContainer.empty() ? nullptr : m_TGComponentContainer.back();
}

// Four passes, each completed over the whole graph before the next begins, so that checkPorts on
// one component can count on every other having been through selectPortLife and getPortsInfoByOMX.
// The first failure skips all later passes.
int TarselGraphOMX::checkConnection()
{
    int r = forEach([](TarselGraphComponent* c) { return c->selectPortLife(); });
    if (r == 0) {
        r = forEach([](TarselGraphComponent* c) { return c->getPortsInfoByOMX(); });
    }
    if (r == 0) {
        r = forEach([](TarselGraphComponent* c) { return c->checkPorts(); });
    }
    if (r == 0) {
        r = forEach([](TarselGraphComponent* c) { return c->readyPorts(); });
    }
    return r;
}

int TarselGraphOMX::setRecorderPortDefinition() { return TARSEL_E_NOT_IMPLEMENTED; }

int TarselGraphOMX::getHandle()
{
    return forEach([](TarselGraphComponent* c) { return c->getHandle(); });
}

int TarselGraphOMX::getHandle(unsigned long index)
{
    TarselGraphComponentPtr c = getComponent(index);
    return c != nullptr ? c->getHandle() : 1;
}

int TarselGraphOMX::getHandle(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->getHandle() : 1;
}

// The forced return to Loaded comes first because OpenMAX IL expects a component to be in Loaded
// when its handle is freed. Its result is dropped, as it is 0 in this class; a component that did
// not get there still has freeHandle called on it.
int TarselGraphOMX::freeHandle()
{
    (void)setForceLoadedState();
    return forEach([](TarselGraphComponent* c) { return c->freeHandle(); });
}

int TarselGraphOMX::freeHandle(unsigned long index)
{
    TarselGraphComponentPtr c = getComponent(index);
    return c != nullptr ? c->freeHandle() : 1;
}

int TarselGraphOMX::freeHandle(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->freeHandle() : 1;
}

// Moves the whole graph in three steps: send the command to all, do the buffer work the move
// needs, then wait for all. Waiting right after each command would stall on a move from Loaded to
// Idle, which a component completes only once its buffers are in place.
int TarselGraphOMX::setState(OMX_STATETYPE target)
{
    TarselGraphComponentPtr first = getComponent(0ul);
    if (first == nullptr) {
        return 1;
    }
    // The first component stands for the graph: if it is already in the target state nothing is
    // sent to the others, even if one of them was moved on its own. The cast works because settled
    // states use the OMX numbers.
    if (first->stateSyncGet() == static_cast<TARSEL_E_GRAPH_STATE>(target)) {
        return 0;
    }
    // A component that refuses the command stops the sending, but the components that took it
    // still get their buffers (or give them back) and are waited for: an OMX component stays
    // in the middle of a move to Idle or Loaded until that happens, and could not be freed.
    int refused = forEach([target](TarselGraphComponent* c) { return c->setState(target); });
    int r = 0;
    // Read again after sending, since the command may have changed it. The value chooses one
    // buffer step for all components: 0x102 allocates across the graph and then calls useBuffer,
    // 0x201 frees, and others, such as a move between Idle and Executing, need no buffer work.
    TARSEL_E_GRAPH_STATE pending = first->stateSyncGet();
    if (pending == 0x102) {
        r = allocateBuffer();
        if (r == 0) {
            r = useBuffer();
        }
    } else if (pending == 0x201) {
        r = freeBuffer();
    }
    // The refusal outranks a buffer error in r. The waits ignore their own results and the lambda
    // returns 0, so one component that fails to arrive does not cut short the wait for those after
    // it.
    if (refused != 0) {
        (void)forEach([target](TarselGraphComponent* c) {
            (void)c->stateSyncWait(target, kTarselComponentWaitMs);
            return 0;
        });
        return refused;
    }
    if (r != 0) {
        return r;
    }
    return forEach([target](TarselGraphComponent* c) {
        return c->stateSyncWait(target, kTarselComponentWaitMs);
    });
}

// Sends and waits for a single component. Unlike the graph-wide call, it performs no allocate, use
// or free step between the two.
int TarselGraphOMX::setState(unsigned long index, OMX_STATETYPE target)
{
    TarselGraphComponentPtr c = getComponent(index);
    if (c == nullptr) {
        return 1;
    }
    int r = c->setState(target);
    return r != 0 ? r : c->stateSyncWait(target, kTarselComponentWaitMs);
}

int TarselGraphOMX::setState(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_STATETYPE target)
{
    TarselGraphComponentPtr c = getComponent(type);
    if (c == nullptr) {
        return 1;
    }
    int r = c->setState(target);
    return r != 0 ? r : c->stateSyncWait(target, kTarselComponentWaitMs);
}

// Returning 0 for the excluded type keeps forEach going past it in both passes. Every component of
// that type is left out, not just the first, and a refused command returns before any waiting.
int TarselGraphOMX::setStateWithout(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_STATETYPE target)
{
    int r = forEach([type, target](TarselGraphComponent* c) {
        return c->getComponentType() == type ? 0 : c->setState(target);
    });
    if (r != 0) {
        return r;
    }
    return forEach([type, target](TarselGraphComponent* c) {
        return c->getComponentType() == type ? 0 : c->stateSyncWait(target, kTarselComponentWaitMs);
    });
}

// Works from the state each component reports through getState, not from the graph's tracked
// state, so it also serves after a failed or half-finished move. Commands go to all candidates
// before any is polled, and the polls then run one after another: three stuck components can take
// about 15.3 s in one phase. It returns 0 whatever happened, which lets teardown carry on.
int TarselGraphOMX::setForceLoadedState()
{
    std::vector<TarselGraphComponent*> moved;
    for (const TarselGraphComponentPtr& c : m_TGComponentContainer) {
        OMX_STATETYPE s = OMX_StateInvalid;
        if (c != nullptr && c->getState(&s) == 0
            && (s == OMX_StateExecuting || s == OMX_StatePause)) {
            c->setForceState(OMX_StateIdle);
            moved.push_back(c.get());
        }
    }
    for (TarselGraphComponent* c : moved) {
        // Passing OMX_StateInvalid as the second state ends the wait for a component that broke
        // down, as it will not reach Idle any more.
        poll_state(c, OMX_StateIdle, OMX_StateInvalid);
    }
    // Without this, a component that never reached Idle would be polled for Loaded as well,
    // costing another 5.1 s for a command it was not sent.
    moved.clear();
    // States are read afresh, so this phase takes in the components that just arrived in Idle
    // together with those that were there from the start. One still stuck elsewhere is passed over
    // and keeps its buffers.
    for (const TarselGraphComponentPtr& c : m_TGComponentContainer) {
        OMX_STATETYPE s = OMX_StateInvalid;
        if (c != nullptr && c->getState(&s) == 0 && s == OMX_StateIdle) {
            // The command has to precede the freeing: in OpenMAX IL a component gives up its
            // buffers as part of the move from Idle to Loaded, and completes that move only when
            // they are gone.
            c->setForceState(OMX_StateLoaded);
            c->forceFreeBuffer();
            moved.push_back(c.get());
        }
    }
    for (TarselGraphComponent* c : moved) {
        poll_state(c, OMX_StateLoaded, OMX_StateInvalid);
    }
    // For these two container types a demuxer already in Loaded is sent Loaded once more, the same
    // command forceDisconnectStream uses. No state change is expected from it, so there is no
    // poll.
    if (container_type_ == kContainerHttp || container_type_ == kContainerRtsp) {
        TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
        OMX_STATETYPE s = OMX_StateInvalid;
        if (demuxer != nullptr && demuxer->getState(&s) == 0 && s == OMX_StateLoaded) {
            demuxer->setForceState(OMX_StateLoaded);
        }
    }
    return 0;
}

// A missing component reads as 0, the numeric value of OMX_StateInvalid.
TARSEL_E_GRAPH_STATE TarselGraphOMX::stateSyncGet(unsigned long index)
{
    TarselGraphComponentPtr c = getComponent(index);
    return c != nullptr ? c->stateSyncGet() : 0;
}

TARSEL_E_GRAPH_STATE TarselGraphOMX::stateSyncGet(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->stateSyncGet() : 0;
}

int TarselGraphOMX::flushWithout(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    return flushSkipping(static_cast<int>(type));
}

// Flushes the clock first, then the others from the last to the first, then waits for each
// from the last to the first; components of type skip (-1: none) take no part.
int TarselGraphOMX::flushSkipping(int skip)
{
    if (skip != TARSEL_E_GRAPH_CLOCK) {
        TarselGraphComponentPtr clock = getComponent(TARSEL_E_GRAPH_CLOCK);
        if (clock != nullptr) {
            int r = clock->flush();
            if (r != 0) {
                return r;
            }
        }
    }
    int r = forEach(
        [skip](TarselGraphComponent* c) {
            int t = c->getComponentType();
            // The clock was dealt with above, so it is passed over here whatever its index. This
            // expects at most one clock, as the lookup above finds only the first.
            return (t == TARSEL_E_GRAPH_CLOCK || t == skip) ? 0 : c->flush();
        },
        true);
    if (r != 0) {
        return r;
    }
    // The clock is not singled out in this pass: its flush is waited for in its normal place,
    // unless it is the type being skipped.
    return forEach(
        [skip](
            TarselGraphComponent* c) { return c->getComponentType() == skip ? 0 : c->flushDone(); },
        true);
}

int TarselGraphOMX::flush() { return flushSkipping(-1); }

// The command and its completion belong together: the call returns success only after flushDone,
// so the caller needs no separate wait.
int TarselGraphOMX::flush(unsigned long index)
{
    TarselGraphComponentPtr c = getComponent(index);
    if (c == nullptr) {
        return 1;
    }
    int r = c->flush();
    return r != 0 ? r : c->flushDone();
}

int TarselGraphOMX::flush(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    TarselGraphComponentPtr c = getComponent(type);
    if (c == nullptr) {
        return 1;
    }
    int r = c->flush();
    return r != 0 ? r : c->flushDone();
}

int TarselGraphOMX::fillThisBuffer()
{
    return forEach([](TarselGraphComponent* c) { return c->fillBuffer(); });
}

int TarselGraphOMX::fillThisBuffer(unsigned long index)
{
    TarselGraphComponentPtr c = getComponent(index);
    return c != nullptr ? c->fillBuffer() : 1;
}

int TarselGraphOMX::fillThisBuffer(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->fillBuffer() : 1;
}

// Runs from the last component to the first, as useBuffer does, while freeBuffer runs from the
// first to the last. Graph-wide setState relies on this pass finishing everywhere before useBuffer
// starts.
int TarselGraphOMX::allocateBuffer()
{
    return forEach([](TarselGraphComponent* c) { return c->allocateBuffer(); }, true);
}

int TarselGraphOMX::allocateBuffer(unsigned long index)
{
    TarselGraphComponentPtr c = getComponent(index);
    return c != nullptr ? c->allocateBuffer() : 1;
}

int TarselGraphOMX::allocateBuffer(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->allocateBuffer() : 1;
}

int TarselGraphOMX::useBuffer()
{
    return forEach([](TarselGraphComponent* c) { return c->useBuffer(); }, true);
}

int TarselGraphOMX::useBuffer(unsigned long index)
{
    TarselGraphComponentPtr c = getComponent(index);
    return c != nullptr ? c->useBuffer() : 1;
}

int TarselGraphOMX::useBuffer(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->useBuffer() : 1;
}

int TarselGraphOMX::freeBuffer()
{
    return forEach([](TarselGraphComponent* c) { return c->freeBuffer(); });
}

int TarselGraphOMX::freeBuffer(unsigned long index)
{
    TarselGraphComponentPtr c = getComponent(index);
    return c != nullptr ? c->freeBuffer() : 1;
}

int TarselGraphOMX::freeBuffer(TARSEL_E_GRAPH_COMPONENT_TYPE type)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->freeBuffer() : 1;
}

// data is handed on unread, so it must have the layout the component expects for this index. A
// result of 1 may mean a missing component or be the component's own answer.
int TarselGraphOMX::getParameter(
    TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_INDEXTYPE index, void* data)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->getParameter(index, data) : 1;
}

int TarselGraphOMX::setParameter(
    TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_INDEXTYPE index, void* data)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->setParameter(index, data) : 1;
}

int TarselGraphOMX::getConfig(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_INDEXTYPE index, void* data)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->getConfig(index, data) : 1;
}

int TarselGraphOMX::setConfig(TARSEL_E_GRAPH_COMPONENT_TYPE type, OMX_INDEXTYPE index, void* data)
{
    TarselGraphComponentPtr c = getComponent(type);
    return c != nullptr ? c->setConfig(index, data) : 1;
}

// Only stores the value. It takes effect later, in the choice of request headers by setURI and in
// the extra demuxer command on teardown or disconnect.
int TarselGraphOMX::setContainerType(int32_t type)
{
    container_type_ = type;
    return 0;
}

int32_t TarselGraphOMX::getContainerType() { return container_type_; }

void TarselGraphOMX::componentError(TarselGraphComponent*, unsigned long) { }

void TarselGraphOMX::componentBufferFlag(TarselGraphComponent*, unsigned long, unsigned long) { }

// Needs an audio decoder that has a component name; otherwise it returns 1 and sends nothing.
int TarselGraphOMX::setHarlenAudioEffect(int mode)
{
    TarselGraphComponentPtr decoder = getComponent(TARSEL_E_GRAPH_AUDIO_DECODER);
    if (decoder == nullptr || decoder->getComponentName() == nullptr) {
        return 1;
    }
    // Mode 0 is sent as 2, so modes 0 and 2 have the same effect; 1 goes out as 1. The variable
    // lives only for the setConfig call.
    OMX_U32 value = mode == 0 ? 2 : static_cast<OMX_U32>(mode);
    return decoder->setConfig(kHarlenEffectIndex, &value);
}

// Without a proxy the event is dropped, and the result is 0 either way, so a caller cannot learn
// from it whether the event was delivered.
int TarselGraphOMX::sendStatusEvent(int event, int arg1, int arg2)
{
    if (proxy_ != nullptr) {
        proxy_->sendStatusEvent(
            util_ != nullptr ? util_->pStatusEvent : nullptr, event, arg1, arg2);
    }
    return 0;
}

int TarselGraphOMX::sendPortSettingChanged(TARSEL_E_GRAPH_COMPONENT_TYPE type, unsigned long port)
{
    if (proxy_ != nullptr) {
        proxy_->sendPortSettingChanged(this, type, port);
    }
    return 0;
}

// The pointer must have been a TarselGraphProxy* when it became void*, because the cast back makes
// no adjustment for base classes. The graph does not own the proxy; null stops the forwarding of
// events.
int TarselGraphOMX::setProxy(void* proxy)
{
    proxy_ = static_cast<TarselGraphProxy*>(proxy);
    return 0;
}

int TarselGraphOMX::renderSingleFrame() { return TARSEL_E_NOT_IMPLEMENTED; }

int TarselGraphOMX::forceDisconnectStream()
{
    if (container_type_ == kContainerHttp || container_type_ == kContainerRtsp) {
        TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
        OMX_STATETYPE s = OMX_StateInvalid;
        if (demuxer != nullptr && demuxer->getState(&s) == 0 && s == OMX_StateLoaded) {
            demuxer->setForceState(OMX_StateLoaded);
        }
    }
    // A virtual call made for every container type. Its result is ignored because a graph that
    // does not override it answers TARSEL_E_NOT_IMPLEMENTED, which is no failure of the
    // disconnect.
    firstBufferSyncSet(0, 0);
    return 0;
}

// From here on come defaults for operations that depend on the kind of graph. They are not pure
// virtual, so an override left out of a derived graph shows up as a log line and an error code at
// run time, not when compiling.
int TarselGraphOMX::getVideoProfile(
    TARSEL_E_VIDEO_CODEC_TYPE, unsigned long, unsigned long*, unsigned long*, int*)
{
    NOT_IMPLEMENTED("getVideoProfile");
}
int TarselGraphOMX::checkSupportedAudioCodec() { NOT_IMPLEMENTED("checkSupportedAudioCodec"); }
int TarselGraphOMX::checkSupportedVideoCodec() { NOT_IMPLEMENTED("checkSupportedVideoCodec"); }
int TarselGraphOMX::setParameter(TARSEL_E_RECODER_PARAMETER_TYPE, long, int64_t)
{
    NOT_IMPLEMENTED("setParameter");
}
int TarselGraphOMX::setVideoFrameRate(int) { NOT_IMPLEMENTED("setVideoFrameRate"); }
int TarselGraphOMX::setVideoSize(int, int) { NOT_IMPLEMENTED("setVideoSize"); }
int TarselGraphOMX::setAudioData(const TARSEL_DATA_BUFFERTYPE*, int*)
{
    NOT_IMPLEMENTED("setAudioData");
}
int TarselGraphOMX::setVideoData(const TARSEL_DATA_BUFFERTYPE*, int*)
{
    NOT_IMPLEMENTED("setVideoData");
}
int TarselGraphOMX::setVideoEncoder(TARSEL_E_VIDEO_CODEC_TYPE)
{
    NOT_IMPLEMENTED("setVideoEncoder");
}
int TarselGraphOMX::setAudioEncoder(TARSEL_E_AUDIO_CODEC_TYPE)
{
    NOT_IMPLEMENTED("setAudioEncoder");
}
int TarselGraphOMX::setOutputFormat(int32_t) { NOT_IMPLEMENTED("setOutputFormat"); }
int TarselGraphOMX::setVideoSource() { NOT_IMPLEMENTED("setVideoSource"); }
int TarselGraphOMX::setAudioSource() { NOT_IMPLEMENTED("setAudioSource"); }
int TarselGraphOMX::setRenderCallback() { NOT_IMPLEMENTED("setRenderCallback"); }
int TarselGraphOMX::getAudioPCMParameter(TARSEL_AUDIO_FORMAT*)
{
    NOT_IMPLEMENTED("getAudioPCMParameter");
}
int TarselGraphOMX::setAudioPCMParameter(TARSEL_AUDIO_FORMAT*)
{
    NOT_IMPLEMENTED("setAudioPCMParameter");
}
int TarselGraphOMX::getDuration(unsigned long*) { NOT_IMPLEMENTED("getDuration"); }
int TarselGraphOMX::getPosition(unsigned long*) { NOT_IMPLEMENTED("getPosition"); }
int TarselGraphOMX::setPosition(unsigned long) { NOT_IMPLEMENTED("setPosition"); }
int TarselGraphOMX::prepareSetPosition(unsigned long) { NOT_IMPLEMENTED("prepareSetPosition"); }
int TarselGraphOMX::setTimeScale(long) { NOT_IMPLEMENTED("setTimeScale"); }
int TarselGraphOMX::setClockParameter() { NOT_IMPLEMENTED("setClockParameter"); }
int TarselGraphOMX::setAudioType(int) { NOT_IMPLEMENTED("setAudioType"); }
int TarselGraphOMX::getVideoResolution(int*, int*) { NOT_IMPLEMENTED("getVideoResolution"); }
int TarselGraphOMX::setVideoResolution() { NOT_IMPLEMENTED("setVideoResolution"); }
int TarselGraphOMX::setVideoResolution(int, int, int) { NOT_IMPLEMENTED("setVideoResolution"); }
int TarselGraphOMX::setFD(int, int64_t, int64_t) { NOT_IMPLEMENTED("setFD"); }
int TarselGraphOMX::setURI(char*, char*) { NOT_IMPLEMENTED("setURI"); }
int TarselGraphOMX::audioPortSettingChanged(TARSEL_E_GRAPH_COMPONENT_TYPE, unsigned long)
{
    NOT_IMPLEMENTED("audioPortSettingChanged");
}
int TarselGraphOMX::videoPortSettingChanged(TARSEL_E_GRAPH_COMPONENT_TYPE, unsigned long)
{
    NOT_IMPLEMENTED("videoPortSettingChanged");
}
int TarselGraphOMX::checkAudioPCMParameter(int, int, int)
{
    NOT_IMPLEMENTED("checkAudioPCMParameter");
}
int TarselGraphOMX::getCurrentVideoResolution(int*, int*)
{
    NOT_IMPLEMENTED("getCurrentVideoResolution");
}
int TarselGraphOMX::checkVideoResolution(int, int) { NOT_IMPLEMENTED("checkVideoResolution"); }
// Returns 0 instead of the error code, since the result is read as the stored value.
int TarselGraphOMX::firstBufferSyncGet()
{
    OMX_LOG("[firstBufferSyncGet] If you use this method, implement in your class");
    return 0;
}
// Stays silent, unlike its neighbours, because forceDisconnectStream calls it on any graph.
int TarselGraphOMX::firstBufferSyncSet(unsigned long, unsigned long)
{
    return TARSEL_E_NOT_IMPLEMENTED;
}
int TarselGraphOMX::firstBufferSyncWait(unsigned long) { return TARSEL_E_NOT_IMPLEMENTED; }

namespace {

// Hands a content URI to the demuxer through the standard content-URI parameter.
int give_demuxer_uri(TarselGraphOMX* graph, const std::string& uri)
{
    TarselGraphComponentPtr demuxer = graph->getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (demuxer == nullptr) {
        return 1;
    }
    // The record's size counts its header, the characters and their terminating zero; the
    // allocation never falls short of the whole structure.
    const size_t size = offsetof(OMX_PARAM_CONTENTURITYPE, contentURI) + uri.size() + 1;
    // With an 8-byte header, a URI of 10 characters needs 8 + 10 + 1 = 19 bytes. An empty one
    // needs only 9, less than the padded structure, which is why the larger of the two sizes is
    // allocated.
    auto* param = static_cast<OMX_PARAM_CONTENTURITYPE*>(
        calloc(1, std::max(size, sizeof(OMX_PARAM_CONTENTURITYPE))));
    if (param == nullptr) {
        // A code of its own, so that setURI can tell a lack of memory from a refusal by the
        // demuxer.
        return TARSEL_E_CREATE;
    }
    TarselGraphBase_ClearOMXStructure(param, size);
    // The characters go in after the structure has been initialised, since that call is given the
    // size of the whole record, text included.
    memcpy(param->contentURI, uri.c_str(), uri.size() + 1);
    int r = demuxer->setParameter(OMX_IndexParamContentURI, param);
    free(param);
    return r;
}

} // namespace

// Joins the two parts with nothing in between, so the operator's block has to end its last line
// itself. Either part may be absent: no operator, a size of 0 or a failed getHeader leaves just
// the caller's headers, and with neither the result is empty and setURI sends nothing.
std::string TarselGraphPlayerOMX::requestHeaders(int32_t container, const char* headers)
{
    std::string text;
    android::sp<TarselOperatorBase> op = TarselOperatorService::getOperator();
    const int size = op != nullptr ? op->getHeaderSize(container) : 0;
    if (size > 0) {
        // The extra zeroed byte keeps the text terminated even if getHeader fills all size bytes;
        // the assignment below reads up to the first zero.
        std::vector<char> block(static_cast<size_t>(size) + 1, '\0');
        if (op->getHeader(container, block.data()) == 0) {
            text = block.data();
        }
    }
    if (headers != nullptr) {
        text += headers;
    }
    return text;
}

namespace {

constexpr OMX_INDEXTYPE kIndexBlockUnknownCodec = static_cast<OMX_INDEXTYPE>(0x7F000034);

// Both callers send this before they hand over the source, so the setting is in place when the
// demuxer opens it. A refusal is only logged, and playback set-up goes on without it.
void block_unknown_codec(TarselGraphComponent* demuxer)
{
    uint32_t one = 1;
    const int r = demuxer->setParameter(kIndexBlockUnknownCodec, &one);
    if (r != 0) {
        PLAYER_OMX_LOG("[setURI] OMX_VO_IndexBlockUnknownCodec fail %d", r);
    }
}

// The last step of both setURI and setFD, whose result it becomes; tag names the caller in the
// log.
int seek_mode_fast(TarselGraphComponent* demuxer, const char* tag)
{
    OMX_TIME_CONFIG_SEEKMODETYPE mode;
    TarselGraphBase_ClearOMXStructure(&mode, sizeof mode);
    mode.eType = OMX_TIME_SeekModeFast;
    const int r = demuxer->setConfig(OMX_IndexConfigTimeSeekMode, &mode);
    if (r != 0) {
        PLAYER_OMX_LOG("[%s] OMX_TIME_SeekModeFast fail %d", tag, r);
    }
    return r;
}

} // namespace

int TarselGraphPlayerOMX::setURI(char* uri, char* headers)
{
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    if (uri == nullptr || demuxer == nullptr) {
        return 1;
    }
    std::string text = requestHeaders(container_type_, headers);
    if (!text.empty()) {
        // The demuxer sends these lines with its requests; a demuxer without the index
        // simply does not.
        (void)demuxer->setParameter(kIndexRequestHeaders, text.data());
    }
    block_unknown_codec(demuxer.get());
    const int r = give_demuxer_uri(this, uri);
    // Running out of memory ends the set-up here and is reported as the general failure 1.
    if (r == TARSEL_E_CREATE) {
        return 1;
    }
    if (r != 0) {
        PLAYER_OMX_LOG("[setURI] OMX_IndexParamContentURI fail %d", r);
    }
    return seek_mode_fast(demuxer.get(), "setURI");
}

// The demuxer takes the range first, then the descriptor itself (passed as the pointer value),
// which opens the source.
int TarselGraphPlayerOMX::setFD(int fd, int64_t offset, int64_t length)
{
    TarselGraphComponentPtr demuxer = getComponent(TARSEL_E_GRAPH_DEMUXER);
    // 0 counts as no descriptor; passed on as a pointer value it would also be indistinguishable
    // from null.
    if (fd == 0 || demuxer == nullptr) {
        return 1;
    }
    block_unknown_codec(demuxer.get());
    // Offset and length are passed by address, and a failure of either returns before the
    // descriptor is handed over, so the source is not opened with only part of its range set.
    int r = demuxer->setParameter(kIndexSourceOffset, &offset);
    if (r != 0) {
        PLAYER_OMX_LOG("[setFD] OMX_TARSEL_IndexSourceOffset fail %d", r);
        return r;
    }
    r = demuxer->setParameter(kIndexSourceLength, &length);
    if (r != 0) {
        PLAYER_OMX_LOG("[setFD] OMX_TARSEL_IndexSourceLength fail %d", r);
        return r;
    }
    // The number itself travels in the pointer: descriptor 37 arrives as the address 37, which the
    // receiver must convert back and never dereference. The descriptor is not closed here.
    r = demuxer->setParameter(kIndexSourceID, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    if (r != 0) {
        PLAYER_OMX_LOG("[setFD] OMX_TARSEL_IndexSourceID fail %d", r);
        return r;
    }
    return seek_mode_fast(demuxer.get(), "setFD");
}

// The caller owns the returned graph and deletes it through the virtual destructor. Any type other
// than player or recorder gives null.
TarselGraphOMX* TarselGraphOMXFactory::getGraphOMXInstance(int32_t type, TARSEL_T_GRAPHUTIL* util)
{
    if (type == TARSEL_E_PLAYER) {
        return new TarselGraphPlayerOMX(util);
    }
    if (type == TARSEL_E_RECORDER) {
        return new TarselGraphRecorderOMX(util);
    }
    return nullptr;
}
