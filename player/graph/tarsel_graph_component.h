// One node of a graph: an OMX component opened by name through the graph's core adapter, its
// quirks, its state moves with checked transitions and timed waits, and its graph ports.
#ifndef PLAYER_GRAPH_TARSEL_GRAPH_COMPONENT_H
#define PLAYER_GRAPH_TARSEL_GRAPH_COMPONENT_H

#include "tarsel_graph_port.h"
#include "tarsel_graph_types.h"
#include "tarsel_sync.h"

#include <OMX_Component.h>
#include <utils/LightRefBase.h>
#include <utils/StrongPointer.h>

#include <atomic>
#include <vector>

class TarselGraphOMX;

// The application data every component hands to the OMX core: graph, component, util record.
struct TarselGraphAppData {
    TarselGraphOMX* pGraph;
    class TarselGraphComponent* pComponent;
    TARSEL_T_GRAPHUTIL* pUtil;
};

// How long the graph waits for a component's state or port command (engine time).
inline constexpr int32_t kTarselComponentWaitMs = 5000;

class TarselGraphComponent : public android::LightRefBase<TarselGraphComponent> {
public:
    TarselGraphComponent(
        TARSEL_T_GRAPHUTIL* util, TarselGraphOMX* graph, const OMX_CALLBACKTYPE* callbacks);
    virtual ~TarselGraphComponent();

    int setComponentName(const char* name);
    int setRoleName(const char* role);
    const char* getComponentName() const { return name_; }
    const char* getRoleName() const { return role_; }
    int setComponentType(TARSEL_E_GRAPH_COMPONENT_TYPE type)
    {
        type_ = type;
        return 0;
    }
    TARSEL_E_GRAPH_COMPONENT_TYPE getComponentType() const { return type_; }
    int setInPortNum(uint32_t n)
    {
        in_ports_ = n;
        return 0;
    }
    int setOutPortNum(uint32_t n)
    {
        out_ports_ = n;
        return 0;
    }
    uint32_t getInPortNum() const { return in_ports_; }
    uint32_t getOutPortNum() const { return out_ports_; }
    uint32_t getPortNum() const { return in_ports_ + out_ports_; }
    uint32_t getOMXPortNum() const { return omx_ports_; }
    int addPort(unsigned long index);
    TarselGraphPortPtr getPort(unsigned long index) const;
    OMX_HANDLETYPE handle() const { return handle_; }
    TarselGraphOMX* getGraph() const { return graph_; }
    void setTunnel(int flag);
    int getTunnel(unsigned long index) const;
    int getPortDirection(unsigned long index) const;
    int getPortDomain(unsigned long index) const;
    int setPortInfo(unsigned long index, const OMX_PARAM_PORTDEFINITIONTYPE* definition);
    int setOMXCallback(const OMX_CALLBACKTYPE* callbacks);
    int checkOddFilter(int bits) const { return (quirks_ & static_cast<uint32_t>(bits)) != 0; }
    uint32_t oddFilter() const { return quirks_; }
    int getVideoSize(int* width, int* height);
    int markBuffer(unsigned long, void*) { return TARSEL_E_NOT_IMPLEMENTED; }
    void setBufferAvailable(unsigned long index, int value);
    int reconnectTunnel(unsigned long index);
    int clientHasAllBuffer() const;
    int clientHasAllBuffer(unsigned long index) const;

    int getHandle();
    int freeHandle();
    // Notes that the component just reported something (its callbacks call this).
    void touch();

    int getParameter(OMX_INDEXTYPE index, void* data);
    int setParameter(OMX_INDEXTYPE index, void* data);
    int getConfig(OMX_INDEXTYPE index, void* data);
    int setConfig(OMX_INDEXTYPE index, void* data);
    int getExtensionIndex(char* name, unsigned long* index);
    int getState(OMX_STATETYPE* state);
    int setForceState(OMX_STATETYPE state);

    int checkState(OMX_STATETYPE wanted);
    int setState(OMX_STATETYPE wanted);
    int stateSyncSet(TARSEL_E_GRAPH_STATE state);
    TARSEL_E_GRAPH_STATE stateSyncGet() const { return state_.get(); }
    int stateSyncWait(OMX_STATETYPE wanted, int32_t milliseconds);

    int selectPortLife();
    int getPortInfoByOMX(unsigned long index, TARSEL_T_GRAPH_PORTINFO* info);
    int getPortsInfoByOMX();
    int getPortNumByOMX();
    int checkPorts();
    int negotiatePort(unsigned long index);
    int readyPorts();
    int readyPort(unsigned long index);
    int enablePort(unsigned long index);
    int enablePortAsync(unsigned long index);
    int enablePortWait(unsigned long index);
    int enableAllPorts();
    int disablePort(unsigned long index);
    int disablePortAsync(unsigned long index);
    int disablePortWait(unsigned long index);
    int disableAllPorts();
    int portSyncSet(unsigned long value);
    unsigned long portSyncGet() const { return port_counter_.get(); }
    int portSyncWait(unsigned long wanted, int32_t milliseconds);

    int allocateBuffer();
    int useBuffer();
    int setBuffer();
    int freeBuffer();
    int forceFreeBuffer();
    int fillBuffer();
    int emptyBuffer();
    int emptyBuffer(const OMX_BUFFERHEADERTYPE* header);
    int flush();
    int flushDone();

    // Quirk mask from name and role.
    void initOddFilter();
    static uint32_t oddFilterFor(const char* name, const char* role);

private:
    int waitPorts(unsigned long count);
    void settleBeforeFree();
    bool loadedOrInvalid() const;
    int setRole();

    std::vector<TarselGraphPortPtr> m_TGPortContainer;
    OMX_HANDLETYPE handle_ = nullptr;
    char* name_ = nullptr;
    char* role_ = nullptr;
    TARSEL_T_GRAPHUTIL* util_;
    TARSEL_E_GRAPH_COMPONENT_TYPE type_ = TARSEL_E_GRAPH_COMPONENT_NONE;
    uint32_t omx_ports_ = 0;
    uint32_t in_ports_ = 0;
    uint32_t out_ports_ = 0;
    OMX_CALLBACKTYPE callbacks_{};
    TarselGraphAppData app_data_{};
    TarselGraphOMX* graph_;
    int32_t state_pending_ = 0;
    TarselAsyncVariable<TARSEL_E_GRAPH_STATE> state_;
    TarselAsyncVariable<unsigned long> port_counter_;
    uint32_t flush_count_ = 0;
    uint32_t pending_port_commands_ = 0;
    uint32_t quirks_ = 0;
    std::atomic<int64_t> last_activity_ms_{0};
};

using TarselGraphComponentPtr = android::sp<TarselGraphComponent>;

#endif
