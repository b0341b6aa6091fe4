// Graph component: handle, quirks, checked state transitions with timed waits, port set-up,
// port commands and the buffer steps around state changes.
#include "tarsel_graph_component.h"

#include "tarsel_graph_omx.h"
#include "tarsel_media_type.h"
#include "tarsel_omx_adapter.h"

#include <android/log.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Wraps one OpenMAX component: it owns the names, makes and frees the handle, and drives state and
// port changes that finish asynchronously. A command is sent first, buffers are then supplied or
// freed, and the wait comes last, because the component may finish the change only after the
// buffers have moved. state_ holds the current state or a packed transition, state_pending_ tells
// the buffer steps that a change is under way, and port_counter_ is what port and flush commands
// wait on. Quirk bits chosen from the component's name and role alter some of these steps.
#define BASE_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-Base", __VA_ARGS__)

namespace {

std::atomic<bool> g_test_configuration{false};

// Keeps the low 32 bits of a pointer, for the log lines that print it with %x; it cannot be turned
// back into a pointer on a 64-bit system.
unsigned lo32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// The copy comes from malloc and must be released with free, as the setters and the destructor do.
// The string must not be null; a null result means there was no memory.
char* copy_string(const char* s)
{
    size_t n = strlen(s);
    auto* copy = static_cast<char*>(malloc(n + 1));
    if (copy != nullptr) {
        memcpy(copy, s, n + 1);
    }
    return copy;
}

constexpr uint32_t kColorYUV420Planar = 0x13;
constexpr uint32_t kColorYUV420SemiPlanarVendor = 0x7FA30C00;
constexpr uint32_t kColorRGB565 = 6;
constexpr uint32_t kColorUnknown = 0x7FFFFFFF;
// OpenMAX gives frame rates in 16.16 fixed point, so this limit is just over 30.5 frames a second:
// 30 fps is 30 * 65536 = 1966080 and stays below it, 60 fps is 3932160 and exceeds it.
constexpr OMX_U32 kHighFrameRateQ16 = 1999999;

// Reduces the component's colour format to the few values the graph tells apart: 0x15 becomes the
// vendor value, 0x13 and 6 stay as they are, and the rest become kColorUnknown.
uint32_t color_of(OMX_COLOR_FORMATTYPE f)
{
    switch (static_cast<uint32_t>(f)) {
    case 0x13:
        return kColorYUV420Planar;
    case 0x15:
        return kColorYUV420SemiPlanarVendor;
    case 6:
        return kColorRGB565;
    default:
        return kColorUnknown;
    }
}

} // namespace

bool tarsel_test_configuration() { return g_test_configuration.load(); }
// reach-kept: the device configuration's switch; nothing in this system turns it on
void tarsel_set_test_configuration(bool on) { g_test_configuration = on; }

// Compares as many characters as the shorter string has, so a match works in both directions:
// "OMX.TI.Video" matches "OMX.TI", and so does "OMX". An empty or null name therefore matches
// every pattern, as a null pattern matches every name.
bool tarsel_name_matches(const char* name, const char* pattern)
{
    if (pattern == nullptr) {
        return true;
    }
    if (name == nullptr) {
        name = "";
    }
    size_t n = strlen(name);
    size_t m = strlen(pattern);
    return strncmp(name, pattern, n < m ? n : m) == 0;
}

// Every OpenMAX IL structure starts with its size and its version. OMX_U32 is as wide as the
// host's long, so the header is written through its real layout, not as two 32-bit words.
struct OMXStructureHeader {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
};

static void clear_structure(void* structure, unsigned long size, uint8_t revision)
{
    // The whole structure is zeroed before the header is written, so fields the caller does not
    // set are 0. Callers fill in nPortIndex and the like afterwards, as this would wipe them.
    memset(structure, 0, size);
    // A block too small for the header is just zeroed; writing size and version would run past its
    // end.
    if (size < sizeof(OMXStructureHeader)) {
        return;
    }
    auto* header = static_cast<OMXStructureHeader*>(structure);
    header->nSize = static_cast<OMX_U32>(size);
    header->nVersion.s.nVersionMajor = 1;
    header->nVersion.s.nVersionMinor = 1;
    header->nVersion.s.nRevision = revision;
    header->nVersion.s.nStep = 0;
}

void TarselGraphBase_ClearOMXStructure(void* structure, unsigned long size)
{
    // Marks the structure as version 1.1.2, where the Ducati variant below writes 1.1.0.
    clear_structure(structure, size, 2);
}

void TarselGraphBase_ClearDucatiOMXStructure(void* structure, unsigned long size)
{
    clear_structure(structure, size, 0);
}

TarselGraphComponent::TarselGraphComponent(
    TARSEL_T_GRAPHUTIL* util, TarselGraphOMX* graph, const OMX_CALLBACKTYPE* callbacks)
    : util_(util), graph_(graph)
{
    // The table is copied, so the caller's structure need not outlive this call, and getHandle can
    // clear entries in the copy without touching other components.
    if (callbacks != nullptr) {
        callbacks_ = *callbacks;
    }
}

TarselGraphComponent::~TarselGraphComponent()
{
    // Both strings come from copy_string, hence free and not delete. The OpenMAX handle is not
    // released here; freeHandle has to be called for that.
    free(name_);
    free(role_);
    m_TGPortContainer.clear();
}

int TarselGraphComponent::setComponentName(const char* name)
{
    if (name == nullptr) {
        BASE_LOG("Error : component name pointer is NULL");
        return TARSEL_E_NAME;
    }
    if (*name == '\0') {
        BASE_LOG("Error : component name %s is NULL ", name);
        return TARSEL_E_NAME;
    }
    // The new string is copied before the old one is freed, so running out of memory keeps the
    // earlier name, and passing the current name itself works too.
    char* copy = copy_string(name);
    if (copy == nullptr) {
        return TARSEL_E_CREATE;
    }
    free(name_);
    name_ = copy;
    return 0;
}

int TarselGraphComponent::setRoleName(const char* role)
{
    if (role == nullptr) {
        BASE_LOG("Error : role name pointer is NULL");
        return TARSEL_E_NAME;
    }
    if (*role == '\0') {
        BASE_LOG("Error : role name %s is NULL", role);
        return TARSEL_E_NAME;
    }
    char* copy = copy_string(role);
    if (copy == nullptr) {
        return TARSEL_E_CREATE;
    }
    free(role_);
    role_ = copy;
    return 0;
}

// Ports are added in index order: with two ports present the next index has to be 2, or the result
// is 1.
int TarselGraphComponent::addPort(unsigned long index)
{
    m_TGPortContainer.push_back(new TarselGraphPort(this, util_));
    if (index != m_TGPortContainer.size() - 1) {
        BASE_LOG("Error... m_TGPortContainer vector size isn't match ");
        return 1;
    }
    return 0;
}

TarselGraphPortPtr TarselGraphComponent::getPort(unsigned long index) const
{
    // Null for an index beyond the ports the graph has added. The methods below rely on this for
    // their own range check, each with its own answer for a missing port.
    return index < m_TGPortContainer.size() ? m_TGPortContainer[index] : nullptr;
}

void TarselGraphComponent::setTunnel(int flag)
{
    // Reaches the ports present now; one added later does not get the flag.
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        p->setTunnel(flag);
    }
}

int TarselGraphComponent::getTunnel(unsigned long index) const
{
    TarselGraphPortPtr p = getPort(index);
    return p != nullptr ? p->getTunnel() : 0;
}

int TarselGraphComponent::getPortDirection(unsigned long index) const
{
    TarselGraphPortPtr p = getPort(index);
    // A missing port reads as 0, which is also OMX_DirInput, so the result alone does not show
    // that the port exists.
    return p != nullptr ? p->getDirection() : 0;
}

int TarselGraphComponent::getPortDomain(unsigned long index) const
{
    TarselGraphPortPtr p = getPort(index);
    return p != nullptr ? p->getDomain() : 0;
}

int TarselGraphComponent::setPortInfo(
    unsigned long index, const OMX_PARAM_PORTDEFINITIONTYPE* definition)
{
    TarselGraphPortPtr p = getPort(index);
    if (definition == nullptr || p == nullptr) {
        return 1;
    }
    p->setDomain(definition->eDomain);
    p->setDirection(definition->eDir);
    // A count of 0 becomes 1 and a size of 0 becomes 4096, so the later buffer steps have
    // something to work with. getPortsInfoByOMX applies the same minimums.
    p->setBufferNum(definition->nBufferCountActual != 0 ? definition->nBufferCountActual : 1);
    p->setBufferSize(definition->nBufferSize != 0 ? definition->nBufferSize : 4096);
    return 0;
}

// reach-kept: component interface; nothing in the engine calls it
int TarselGraphComponent::setOMXCallback(const OMX_CALLBACKTYPE* callbacks)
{
    if (callbacks == nullptr) {
        return 1;
    }
    callbacks_ = *callbacks;
    return 0;
}

// reach-kept: component interface; nothing in the engine calls it
int TarselGraphComponent::getVideoSize(int* width, int* height)
{
    if (graph_ != nullptr) {
        graph_->getCurrentVideoResolution(width, height);
    }
    return 0;
}

// flush and disablePortAsync set 0 on a port before flushing it and the flag goes back to 1 once
// the flush is over. A missing port is ignored.
void TarselGraphComponent::setBufferAvailable(unsigned long index, int value)
{
    TarselGraphPortPtr p = getPort(index);
    if (p != nullptr) {
        p->setBufferAvailable(value);
    }
}

int TarselGraphComponent::reconnectTunnel(unsigned long index)
{
    TarselGraphPortPtr p = getPort(index);
    return p != nullptr ? p->reconnectTunnel() : 1;
}

// reach-kept: component interface; the flush asks each port itself
int TarselGraphComponent::clientHasAllBuffer() const
{
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        if (p->clientHasAllBuffer() != 1) {
            return 0;
        }
    }
    return 1;
}

int TarselGraphComponent::clientHasAllBuffer(unsigned long index) const
{
    TarselGraphPortPtr p = getPort(index);
    // A missing port counts as having its buffers back, so nobody waits for it.
    return p != nullptr ? p->clientHasAllBuffer() : 1;
}

int TarselGraphComponent::getHandle()
{
    // A second call keeps the existing handle. The demuxer meets this case, since prepareDemuxer
    // gets its handle before the rest of the graph is loaded.
    if (handle_ != nullptr) {
        return 0;
    }
    if (util_ == nullptr || util_->pOMXAdapter == nullptr) {
        return 1;
    }
    if (name_ == nullptr) {
        BASE_LOG(" need component name (%s) --- error ", "");
        return 1;
    }
    // A component without input or output ports gets no callback for that direction. The demuxer
    // keeps both, because its handle is made before its ports are known.
    if (type_ != TARSEL_E_GRAPH_DEMUXER) {
        if (in_ports_ == 0) {
            callbacks_.EmptyBufferDone = nullptr;
        }
        if (out_ports_ == 0) {
            callbacks_.FillBufferDone = nullptr;
        }
    }
    // The component gives this address back with each callback, so it is a member and not a local:
    // it has to stay valid for as long as the handle lives.
    app_data_ = {graph_, this, util_};
    void* handle = nullptr;
    OMX_ERRORTYPE e = util_->pOMXAdapter->getHandle(&handle, name_, &app_data_, &callbacks_);
    if (e != OMX_ErrorNone || handle == nullptr) {
        BASE_LOG("[getHandle] %s, error 0x%x", name_, static_cast<unsigned>(e));
        return 1;
    }
    handle_ = handle;
    touch();
    // A new OpenMAX component starts in Loaded. checkState judges the first transition by this
    // value, so it must be recorded before any setState.
    stateSyncSet(OMX_StateLoaded);
    setRole();
    initOddFilter();
    getPortNumByOMX();
    return 0;
}

int TarselGraphComponent::setRole()
{
    // A role that is missing or written as "null" is not sent. The prefix comparison also takes a
    // longer role that starts with "null".
    if (role_ == nullptr || tarsel_name_matches(role_, "null")) {
        return 0;
    }
    OMX_PARAM_COMPONENTROLETYPE role;
    TarselGraphBase_ClearOMXStructure(&role, sizeof role);
    // The role field holds 127 characters and its terminator; a longer role is cut there.
    strncpy(reinterpret_cast<char*>(role.cRole), role_, sizeof role.cRole - 1);
    (void)OMX_SetParameter(handle_, OMX_IndexParamStandardComponentRole, &role);
    return 0;
}

int TarselGraphComponent::freeHandle()
{
    if (util_ == nullptr || util_->pOMXAdapter == nullptr) {
        return 1;
    }
    if (handle_ == nullptr) {
        return 0;
    }
    // Must come before the free: it waits out what is left of the quiet time after the component's
    // last activity.
    settleBeforeFree();
    OMX_ERRORTYPE e = util_->pOMXAdapter->freeHandle(handle_);
    if (e != OMX_ErrorNone) {
        BASE_LOG(
            "[freeHandle] %s, error 0x%x", name_ != nullptr ? name_ : "", static_cast<unsigned>(e));
    }
    // Cleared even when the free reports an error, which is logged, so the handle is neither used
    // nor freed a second time.
    handle_ = nullptr;
    return 0;
}

// Debian's OMX core crashes when a handle is freed while the component's own command thread is
// still starting, or still on its way back to wait after its last command (seen with every
// component, its own included). A handle is therefore freed no sooner than this after it was
// made and after the component last reported anything.
static constexpr int64_t kTarselHandleQuietMs = 50;

// Reads the monotonic clock, so setting the system time does not disturb the quiet period. 12 s
// and 345678901 ns give 12345.
static int64_t monotonic_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void TarselGraphComponent::touch() { last_activity_ms_.store(monotonic_ms()); }

void TarselGraphComponent::settleBeforeFree()
{
    int64_t quiet = monotonic_ms() - last_activity_ms_.load();
    // With 20 ms since the last activity this sleeps 30 ms, passed as 30000 microseconds; from 50
    // ms on it does not sleep. A negative difference means activity newer than the clock reading
    // and is not waited for.
    if (quiet >= 0 && quiet < kTarselHandleQuietMs) {
        usleep(static_cast<useconds_t>((kTarselHandleQuietMs - quiet) * 1000));
    }
}

int TarselGraphComponent::getParameter(OMX_INDEXTYPE index, void* data)
{
    // A missing handle is turned into OMX_ErrorInvalidComponent, so it takes the same logged path
    // as an error from the component. The three methods below work alike; each expects a structure
    // whose size and version are already filled in.
    OMX_ERRORTYPE e
        = handle_ != nullptr ? OMX_GetParameter(handle_, index, data) : OMX_ErrorInvalidComponent;
    if (e != OMX_ErrorNone) {
        BASE_LOG("[getParameter] comp=%s, paramIndex=0x%x, pData=0x%x, eRet = 0x%x \n", name_,
            static_cast<unsigned>(index), lo32(data), static_cast<unsigned>(e));
        return 1;
    }
    return 0;
}

int TarselGraphComponent::setParameter(OMX_INDEXTYPE index, void* data)
{
    OMX_ERRORTYPE e
        = handle_ != nullptr ? OMX_SetParameter(handle_, index, data) : OMX_ErrorInvalidComponent;
    if (e != OMX_ErrorNone) {
        BASE_LOG("[setParameter] comp=%s, paramIndex=0x%x, pData=0x%x, eRet = 0x%x \n", name_,
            static_cast<unsigned>(index), lo32(data), static_cast<unsigned>(e));
        return 1;
    }
    return 0;
}

int TarselGraphComponent::getConfig(OMX_INDEXTYPE index, void* data)
{
    OMX_ERRORTYPE e
        = handle_ != nullptr ? OMX_GetConfig(handle_, index, data) : OMX_ErrorInvalidComponent;
    if (e != OMX_ErrorNone) {
        BASE_LOG("[getConfig] comp=%s, paramIndex=0x%x, pData=0x%x, eRet = 0x%x \n", name_,
            static_cast<unsigned>(index), lo32(data), static_cast<unsigned>(e));
        return 1;
    }
    return 0;
}

int TarselGraphComponent::setConfig(OMX_INDEXTYPE index, void* data)
{
    OMX_ERRORTYPE e
        = handle_ != nullptr ? OMX_SetConfig(handle_, index, data) : OMX_ErrorInvalidComponent;
    if (e != OMX_ErrorNone) {
        BASE_LOG("[setConfig] comp=%s, paramIndex=0x%x, pData=0x%x, eRet = 0x%x \n", name_,
            static_cast<unsigned>(index), lo32(data), static_cast<unsigned>(e));
        return 1;
    }
    return 0;
}

int TarselGraphComponent::getExtensionIndex(char* name, unsigned long* index)
{
    if (index == nullptr || handle_ == nullptr) {
        return 1;
    }
    // Looked up in a local first, so *index changes on success only.
    OMX_INDEXTYPE found = OMX_IndexMax;
    OMX_ERRORTYPE e = OMX_GetExtensionIndex(handle_, name, &found);
    if (e != OMX_ErrorNone) {
        BASE_LOG("[getExtensionIndex] comp=%s, pParamName=%s, paramIndex=0x%x, eRet = 0x%x \n",
            name_, name, static_cast<unsigned>(found), static_cast<unsigned>(e));
        return 1;
    }
    *index = static_cast<unsigned long>(found);
    return 0;
}

int TarselGraphComponent::getState(OMX_STATETYPE* state)
{
    if (handle_ == nullptr || state == nullptr) {
        return 1;
    }
    // Asks the component itself, whereas stateSyncGet gives the state this class has recorded,
    // which may be a packed transition.
    OMX_ERRORTYPE e = OMX_GetState(handle_, state);
    if (e != OMX_ErrorNone) {
        BASE_LOG("[getState] %s, state=0x%x, error=0x%x", name_, static_cast<unsigned>(*state),
            static_cast<unsigned>(e));
        return 1;
    }
    return 0;
}

// Skips the transition check and does not set state_pending_. The allocate, use and free steps and
// stateSyncWait do nothing without that flag, so a caller of this method cannot count on them for
// the change.
int TarselGraphComponent::setForceState(OMX_STATETYPE state)
{
    if (handle_ == nullptr) {
        return 1;
    }
    OMX_ERRORTYPE e = OMX_SendCommand(handle_, OMX_CommandStateSet, state, nullptr);
    if (e != OMX_ErrorNone) {
        BASE_LOG("[setState] %s, state=0x%x, error=0x%x", name_, static_cast<unsigned>(state),
            static_cast<unsigned>(e));
        return 1;
    }
    return 0;
}

// Lets through the transitions listed for the current state and records the one chosen as old
// state times 256 plus new state: Idle (2) to Executing (3) becomes 0x203. Such a packed value
// matches no case, so another change is refused with TARSEL_E_TRANSITION until a plain state has
// been recorded. Asking for the current state again is refused too.
int TarselGraphComponent::checkState(OMX_STATETYPE wanted)
{
    TARSEL_E_GRAPH_STATE current = stateSyncGet();
    // Going to Invalid is accepted from any other state and leaves the recorded state as it is.
    if (wanted == OMX_StateInvalid && current != OMX_StateInvalid) {
        return 0;
    }
    bool allowed = false;
    switch (current) {
    case OMX_StateLoaded:
        allowed = wanted == OMX_StateIdle || wanted == OMX_StateWaitForResources;
        break;
    case OMX_StateIdle:
        allowed
            = wanted == OMX_StateLoaded || wanted == OMX_StateExecuting || wanted == OMX_StatePause;
        break;
    case OMX_StateExecuting:
        allowed = wanted == OMX_StateIdle || wanted == OMX_StatePause;
        break;
    case OMX_StatePause:
        allowed = wanted == OMX_StateIdle || wanted == OMX_StateExecuting;
        break;
    case OMX_StateWaitForResources:
        allowed = wanted == OMX_StateLoaded || wanted == OMX_StateIdle;
        break;
    default:
        break;
    }
    if (!allowed) {
        return TARSEL_E_TRANSITION;
    }
    stateSyncSet((current << 8) | static_cast<uint32_t>(wanted));
    return 0;
}

int TarselGraphComponent::setState(OMX_STATETYPE wanted)
{
    if (handle_ == nullptr) {
        return 1;
    }
    // Runs before the command is sent, so the packed value is in place when the component reports
    // completion from its own thread; recorded afterwards, it could overwrite the finished state.
    int r = checkState(wanted);
    if (r != 0) {
        return r;
    }
    // With quirk bit 0x100 the component is not told about pausing and resuming: 0x304 is
    // Executing to Pause, 0x403 the way back, and both are just recorded as done. Idle to Pause,
    // 0x204, still goes to the component.
    if (checkOddFilter(0x100) != 0) {
        TARSEL_E_GRAPH_STATE now = stateSyncGet();
        if (wanted == OMX_StatePause && now == 0x304) {
            stateSyncSet(OMX_StatePause);
            return 0;
        }
        if (wanted == OMX_StateExecuting && now == 0x403) {
            stateSyncSet(OMX_StateExecuting);
            return 0;
        }
    }
    OMX_ERRORTYPE e = OMX_SendCommand(handle_, OMX_CommandStateSet, wanted, nullptr);
    if (e != OMX_ErrorNone) {
        BASE_LOG("[setState] %s, state=0x%x, error=0x%x", name_, static_cast<unsigned>(wanted),
            static_cast<unsigned>(e));
        return 1;
    }
    // Opens the buffer steps for this change. allocateBuffer, useBuffer and freeBuffer belong
    // between here and stateSyncWait, which clears the flag.
    state_pending_ = 1;
    return 0;
}

int TarselGraphComponent::stateSyncSet(TARSEL_E_GRAPH_STATE state)
{
    state_.set(state);
    return 0;
}

int TarselGraphComponent::stateSyncWait(OMX_STATETYPE wanted, int32_t milliseconds)
{
    // With no command under way, as after a pause that was merely recorded, there is nothing to
    // wait for.
    if (state_pending_ == 0) {
        return 0;
    }
    int r = state_.waitValue(static_cast<TARSEL_E_GRAPH_STATE>(wanted), milliseconds);
    // Cleared on timeout and failure too, so a late buffer step does not run for a change nobody
    // waits for any more.
    state_pending_ = 0;
    if (r == TARSEL_E_TIMEOUT) {
        BASE_LOG("[stateSyncWait]-%s, go eWantedState %d timeout Error", name_,
            static_cast<int>(wanted));
    } else if (r != 0) {
        BASE_LOG("[stateSyncWait]-%s, go eWantedState %d fail ", name_, static_cast<int>(wanted));
    }
    return r;
}

int TarselGraphComponent::portSyncSet(unsigned long value)
{
    port_counter_.set(value);
    return 0;
}

int TarselGraphComponent::portSyncWait(unsigned long wanted, int32_t milliseconds)
{
    int r = port_counter_.waitValue(wanted, milliseconds);
    if (r == TARSEL_E_TIMEOUT) {
        BASE_LOG("[portSyncWait]-%s, go nWantedPortSyncNum %ld timeout Error", name_,
            static_cast<long>(wanted));
    } else if (r != 0) {
        BASE_LOG(
            "[portSyncWait]-%s, go nWantedPortSyncNum %ld fail ", name_, static_cast<long>(wanted));
    }
    return r;
}

// Waits for the given number of completions, then puts the counter back to 0 whatever the result,
// so the next group of commands counts from the start.
int TarselGraphComponent::waitPorts(unsigned long count)
{
    int r = portSyncWait(count, kTarselComponentWaitMs);
    portSyncSet(0);
    return r;
}

// In these two states the port commands move no buffers. A packed transition such as 0x102 is
// neither, so buffers are handled while the component is on its way to Idle.
bool TarselGraphComponent::loadedOrInvalid() const
{
    TARSEL_E_GRAPH_STATE s = stateSyncGet();
    return s == OMX_StateLoaded || s == OMX_StateInvalid;
}

// Builds the mask of quirk bits that checkOddFilter tests. In this class 0x100 affects setState,
// 0x2 disablePortAsync and 0x40000 flush. A name starting "OMX.qcom" gets 0x1D1. The order of the
// tests counts, since later ones change or replace what earlier ones set.
uint32_t TarselGraphComponent::oddFilterFor(const char* name, const char* role)
{
    const char* n = name != nullptr ? name : "";
    const char* r = role != nullptr ? role : "";
    uint32_t mask = 0;
    if (tarsel_name_matches(n, "OMX.qcom")) {
        mask = 0x1D1;
    }
    if (tarsel_name_matches(n, "OMX.TI")) {
        mask = 0x1D1;
        // A TI video decoder outside the DUCATI family ends with 0x1401D1, which includes the
        // 0x40000 bit that flush looks for.
        if (tarsel_name_matches(r, "video_decoder") && !tarsel_name_matches(n, "OMX.TI.DUCATI")) {
            mask |= 0x140000;
        }
        if (tarsel_name_matches(r, "audio_decoder")) {
            // Turns 0x1D1 into 0x1CB: it adds bits 0x8 and 0x2, so that disablePortAsync flushes
            // first, and drops 0x10.
            mask = (mask | 0xA) & ~0x10u;
        }
        if (tarsel_name_matches(r, "video_decoder.wmv")) {
            mask |= 0x4;
        }
        if (tarsel_name_matches(n, "OMX.TI.DUCATI")) {
            // Starting from 0x1D1 this gives 0x4961. A DUCATI video encoder then loses the whole
            // mask, so this has to follow the general TI rules.
            mask = (mask | 0x4820) & ~0x90u;
            if (tarsel_name_matches(r, "video_encoder")) {
                mask = 0;
            }
        }
    }
    if (tarsel_name_matches(n, "OMX.VisualOn.Audio.Encoder.XXX")) {
        mask = 0x10;
    }
    if (tarsel_name_matches(n, "OMX.VisualOn.Video.Encoder.XXX")) {
        mask = 0x10;
    }
    if (tarsel_name_matches(n, "OMX.Nvidia")) {
        mask = 0x1D1;
    }
    return mask;
}

void TarselGraphComponent::initOddFilter() { quirks_ = oddFilterFor(name_, role_); }

// Adds up the ports of the audio, video, image and other domains. A domain the component does not
// answer for counts as none, and without a handle the total is 0.
int TarselGraphComponent::getPortNumByOMX()
{
    const OMX_INDEXTYPE indexes[] = {OMX_IndexParamAudioInit, OMX_IndexParamVideoInit,
        OMX_IndexParamImageInit, OMX_IndexParamOtherInit};
    uint32_t total = 0;
    for (OMX_INDEXTYPE index : indexes) {
        OMX_PORT_PARAM_TYPE param;
        TarselGraphBase_ClearOMXStructure(&param, sizeof param);
        if (handle_ != nullptr && OMX_GetParameter(handle_, index, &param) == OMX_ErrorNone) {
            total += static_cast<uint32_t>(param.nPorts);
        }
    }
    omx_ports_ = total;
    return 0;
}

// Brings the component's ports in line with those the graph uses. With 2 graph ports and 4 on the
// component, ports 2 and 3 are disabled and two completions awaited; equal numbers need nothing.
int TarselGraphComponent::selectPortLife()
{
    uint32_t graph_ports = getPortNum();
    if (omx_ports_ < graph_ports) {
        return enableAllPorts();
    }
    if (omx_ports_ == graph_ports) {
        return 0;
    }
    unsigned long sent = 0;
    for (uint32_t index = graph_ports; index < omx_ports_; ++index) {
        // Sent directly to the handle because the surplus ports have no port object whose
        // disablePort could be called.
        if (OMX_SendCommand(handle_, OMX_CommandPortDisable, index, nullptr) != OMX_ErrorNone) {
            BASE_LOG("[selectPortLife] Error OMX_CommandPortDisable port = %lu",
                static_cast<unsigned long>(index));
            return 1;
        }
        ++sent;
    }
    return waitPorts(sent);
}

int TarselGraphComponent::getPortInfoByOMX(unsigned long index, TARSEL_T_GRAPH_PORTINFO* info)
{
    if (info == nullptr || handle_ == nullptr) {
        return 1;
    }
    OMX_PARAM_PORTDEFINITIONTYPE def;
    TarselGraphBase_ClearOMXStructure(&def, sizeof def);
    // Set after the clearing above, which would otherwise reset it to port 0.
    def.nPortIndex = index;
    OMX_ERRORTYPE e = OMX_GetParameter(handle_, OMX_IndexParamPortDefinition, &def);
    if (e != OMX_ErrorNone) {
        BASE_LOG("    *****ERR**** OMX_IndexParamPortDefinition, 0x%x", static_cast<unsigned>(e));
        return 1;
    }
    memset(info, 0, sizeof *info);
    info->eDomain = def.eDomain;
    info->eDir = def.eDir;
    info->nBufferCount = static_cast<uint32_t>(def.nBufferCountActual);
    info->nBufferCountMin = static_cast<uint32_t>(def.nBufferCountMin);
    info->nBufferSize = static_cast<uint32_t>(def.nBufferSize);
    info->eColorFormat = kColorUnknown;
    // Reading a port has a side effect: a disabled one is switched on, and this waits for it.
    // enablePort answers 0 without a command when the graph has no port object for that index.
    if (def.bEnabled == OMX_FALSE) {
        int r = enablePort(index);
        if (r != 0) {
            BASE_LOG("[getPortInfoByOMX] port enable Error %d", r);
            return r;
        }
    }
    switch (def.eDomain) {
    case OMX_PortDomainAudio:
        info->eAudioCoding = def.format.audio.eEncoding;
        break;
    case OMX_PortDomainVideo:
        // Fails the port when the block is on and the rate is above the limit; the demuxer scan
        // then treats it as unreadable and leaves the video out.
        if (def.format.video.xFramerate > kHighFrameRateQ16
            && TarselMediaType::blockHigh_fps_MKV != 0) {
            return 1;
        }
        info->nWidth = static_cast<uint32_t>(def.format.video.nFrameWidth);
        info->nHeight = static_cast<uint32_t>(def.format.video.nFrameHeight);
        info->eVideoCoding = def.format.video.eCompressionFormat;
        info->eColorFormat = color_of(def.format.video.eColorFormat);
        break;
    case OMX_PortDomainImage:
        info->eImageCoding = def.format.image.eCompressionFormat;
        info->nWidth = static_cast<uint32_t>(def.format.image.nFrameWidth);
        info->nHeight = static_cast<uint32_t>(def.format.image.nFrameHeight);
        info->eColorFormat = color_of(def.format.image.eColorFormat);
        break;
    case OMX_PortDomainOther:
        break;
    default:
        return 1;
    }
    return 0;
}

int TarselGraphComponent::getPortsInfoByOMX()
{
    for (uint32_t i = 0; i < m_TGPortContainer.size(); ++i) {
        TARSEL_T_GRAPH_PORTINFO info{};
        if (getPortInfoByOMX(i, &info) != 0) {
            // An unreadable definition leaves the builder's values; the port keeps a usable
            // count and size for the later steps.
            TarselGraphPortPtr p = m_TGPortContainer[i];
            if (p->getBufferNum() == 0) {
                p->setBufferNum(1);
            }
            if (p->getBufferSize() == 0) {
                p->setBufferSize(4096);
            }
            continue;
        }
        TarselGraphPortPtr p = m_TGPortContainer[i];
        p->setDomain(static_cast<int32_t>(info.eDomain));
        p->setDirection(static_cast<int32_t>(info.eDir));
        // The same minimums as in setPortInfo: a reported count of 0 becomes 1, a size of 0
        // becomes 4096.
        p->setBufferNum(info.nBufferCount != 0 ? info.nBufferCount : 1);
        p->setBufferSize(info.nBufferSize != 0 ? info.nBufferSize : 4096);
    }
    return 0;
}

int TarselGraphComponent::checkPorts()
{
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        // The connected port is set before negotiation. Negotiating from the output side alone
        // handles each link once, not again from its input.
        p->setConnectedPort();
        if (p->getDirection() == TARSEL_E_GRAPH_OUTPUT) {
            int r = p->negotiatePort();
            if (r != 0) {
                return r;
            }
        }
    }
    return 0;
}

int TarselGraphComponent::negotiatePort(unsigned long index)
{
    TarselGraphPortPtr p = getPort(index);
    // An input or missing port is not an error here; the work belongs to the output at the other
    // end.
    if (p == nullptr || p->getDirection() != TARSEL_E_GRAPH_OUTPUT) {
        return 0;
    }
    return p->negotiatePort();
}

int TarselGraphComponent::readyPorts()
{
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        int r = p->readyBuffers();
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

int TarselGraphComponent::readyPort(unsigned long index)
{
    TarselGraphPortPtr p = getPort(index);
    // A missing port is an error here, whereas enablePort and disablePort accept it with 0.
    return p != nullptr ? p->readyBuffers() : 1;
}

int TarselGraphComponent::enablePort(unsigned long index)
{
    TarselGraphPortPtr p = getPort(index);
    if (p == nullptr) {
        return 0;
    }
    int r = p->enablePort();
    if (r != 0) {
        return r;
    }
    // Outside Loaded the component finishes enabling a port only when it has its buffers, so they
    // are supplied between command and wait. Waiting first would run into the timeout.
    if (!loadedOrInvalid()) {
        (void)p->setBuffer();
    }
    return waitPorts(1);
}

int TarselGraphComponent::enablePortAsync(unsigned long index)
{
    TarselGraphPortPtr p = getPort(index);
    if (p == nullptr) {
        return 0;
    }
    int r = p->enablePort();
    if (r != 0) {
        return r;
    }
    if (!loadedOrInvalid()) {
        (void)p->setBuffer();
    }
    // Counts the command for a later enablePortWait, so that several ports can be changed and then
    // awaited together.
    ++pending_port_commands_;
    return 0;
}

// The index is not used: the wait covers every asynchronous enable and disable counted so far on
// this component. After two disablePortAsync calls it waits for two completions.
int TarselGraphComponent::enablePortWait(unsigned long)
{
    int r = waitPorts(pending_port_commands_);
    pending_port_commands_ = 0;
    return r;
}

int TarselGraphComponent::enableAllPorts()
{
    unsigned long sent = 0;
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        int r = p->enablePort();
        if (r != 0) {
            return r;
        }
        ++sent;
    }
    return waitPorts(sent);
}

int TarselGraphComponent::disablePort(unsigned long index)
{
    TarselGraphPortPtr p = getPort(index);
    if (p == nullptr) {
        return 0;
    }
    int r = p->disablePort();
    if (r != 0) {
        return r;
    }
    // The reverse of enabling: the component reports the port disabled only once its buffers are
    // freed, so this comes before the wait.
    if (!loadedOrInvalid()) {
        (void)p->freeBuffer();
    }
    return waitPorts(1);
}

int TarselGraphComponent::disablePortAsync(unsigned long index)
{
    TarselGraphPortPtr p = getPort(index);
    if (p == nullptr) {
        return 0;
    }
    // Components with quirk bit 0x2 have the port flushed and the flush awaited before the disable
    // command. The port is marked unavailable meanwhile, and available again afterwards.
    if (checkOddFilter(0x2) != 0) {
        p->setBufferAvailable(0);
        int r = p->flush();
        if (r != 0) {
            return r;
        }
        ++flush_count_;
        (void)waitPorts(flush_count_);
        flush_count_ = 0;
        p->setBufferAvailable(1);
    }
    int r = p->disablePort();
    if (r != 0) {
        return r;
    }
    if (!loadedOrInvalid()) {
        (void)p->freeBuffer();
    }
    ++pending_port_commands_;
    return 0;
}

int TarselGraphComponent::disablePortWait(unsigned long index) { return enablePortWait(index); }

// reach-kept: no caller in the engine: its graphs disable only the ports a format change touches.
int TarselGraphComponent::disableAllPorts()
{
    unsigned long sent = 0;
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        int r = p->disablePort();
        if (r != 0) {
            return r;
        }
        ++sent;
    }
    (void)waitPorts(sent);
    return 0;
}

int TarselGraphComponent::allocateBuffer()
{
    // Runs during a state change started by setState and does nothing otherwise. It takes the
    // ports that do not use kTarselUseBuffer, and useBuffer takes the others, so the caller can
    // finish one group before starting the next.
    if (state_pending_ == 0) {
        return 0;
    }
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        if (p->getIsAllocateBuffer() == kTarselUseBuffer) {
            continue;
        }
        int r = p->setBuffer();
        if (r != 0) {
            BASE_LOG("[allocateBuffer] %s, allocateBuffer port %lu error=%d", name_,
                static_cast<unsigned long>(p->getPortIndex()), r);
            return r;
        }
    }
    return 0;
}

int TarselGraphComponent::useBuffer()
{
    if (state_pending_ == 0) {
        return 0;
    }
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        if (p->getIsAllocateBuffer() != kTarselUseBuffer) {
            continue;
        }
        int r = p->setBuffer();
        if (r != 0) {
            BASE_LOG("[useBuffer] %s, useBuffer port %lu error=%d", name_,
                static_cast<unsigned long>(p->getPortIndex()), r);
            return r;
        }
    }
    return 0;
}

// reach-kept: no caller in the engine: buffers are set up by allocateBuffer/useBuffer and enablePort.
int TarselGraphComponent::setBuffer()
{
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        int r = p->setBuffer();
        if (r != 0) {
            BASE_LOG("[setBuffer] %s, setBuffer port %lu error=%d", name_,
                static_cast<unsigned long>(p->getPortIndex()), r);
            return r;
        }
    }
    return 0;
}

int TarselGraphComponent::freeBuffer()
{
    // Frees only while a state change is pending; forceFreeBuffer does the same work without that
    // condition.
    if (state_pending_ == 0) {
        return 0;
    }
    return forceFreeBuffer();
}

int TarselGraphComponent::forceFreeBuffer()
{
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        int r = p->freeBuffer();
        if (r != 0) {
            BASE_LOG("[freeBuffer] %s, freeBuffer port %lu error=%d", name_,
                static_cast<unsigned long>(p->getPortIndex()), r);
            return r;
        }
    }
    return 0;
}

int TarselGraphComponent::fillBuffer()
{
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        // Ports are served in order, and the first error ends the loop with the later ports not
        // yet served.
        int r = p->fillBuffer();
        if (r != 0) {
            BASE_LOG("[fillBuffer] %s, fillBuffer port %lu error=%d", name_,
                static_cast<unsigned long>(p->getPortIndex()), r);
            return r;
        }
    }
    return 0;
}

// reach-kept: component interface; the graphs feed their components through the ports
int TarselGraphComponent::emptyBuffer()
{
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        int r = p->emptyBuffer();
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

int TarselGraphComponent::emptyBuffer(const OMX_BUFFERHEADERTYPE* header)
{
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        // The header is offered to each port in turn; a port that returns anything but 0 ends the
        // search and its code is returned.
        int r = p->emptyBuffer(header);
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

int TarselGraphComponent::flush()
{
    flush_count_ = 0;
    // Invalid, Loaded and Idle are 0, 1 and 2 and leave nothing to flush. Packed transitions are
    // 0x100 or more and so do pass.
    if (stateSyncGet() <= OMX_StateIdle) {
        return 0;
    }
    if (clientHasAllBuffer() == 1) {
        // When the component holds no buffer there is normally nothing to flush. With quirk
        // 0x40000 it is flushed all the same, and port 0 is first asked to send a buffer, unless
        // it has reached the end of the stream.
        if (checkOddFilter(0x40000) == 0) {
            return 0;
        }
        TarselGraphPortPtr first = getPort(0);
        if (first != nullptr && first->getEOS() == 0) {
            first->emptyBuffer(0u);
        }
    }
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        // Marked before the flush command, so the port is already unavailable while the flush
        // brings its buffers back. flushDone restores the flag.
        p->setBufferAvailable(0);
        int r = p->flush();
        if (r != 0) {
            return r;
        }
        // Tells flushDone how many completions to expect, one for each port flushed.
        ++flush_count_;
    }
    return 0;
}

int TarselGraphComponent::flushDone()
{
    // Nothing was flushed, so there is nothing to wait for and no flag to restore.
    if (flush_count_ == 0) {
        return 0;
    }
    int r = waitPorts(flush_count_);
    flush_count_ = 0;
    // If the wait fails the ports stay marked unavailable; they are opened again only after every
    // flush has been reported.
    if (r != 0) {
        return r;
    }
    for (const TarselGraphPortPtr& p : m_TGPortContainer) {
        p->setBufferAvailable(1);
    }
    return 0;
}
