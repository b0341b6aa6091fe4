// Graph ports and buffers: connected ports agree on buffers or an OMX tunnel; paired buffers
// share one memory block and circulate between the two components on every buffer return.
#ifndef PLAYER_GRAPH_TARSEL_GRAPH_PORT_H
#define PLAYER_GRAPH_TARSEL_GRAPH_PORT_H

#include "tarsel_graph_types.h"
#include "tarsel_sync.h"

#include <OMX_Component.h>
#include <utils/LightRefBase.h>
#include <utils/StrongPointer.h>

#include <vector>

class TarselGraphComponent;
class TarselGraphPort;

// Buffer supply modes: use the paired buffer's memory, supplied by the client, or allocate.
inline constexpr int32_t kTarselUseBuffer = 0;
inline constexpr int32_t kTarselClientBuffer = 0xFF;
// Ownership: at a component through the paired object, through this object, with the engine.
inline constexpr int32_t kTarselOwnPaired = 0;
inline constexpr int32_t kTarselOwnComponent = 1;
inline constexpr int32_t kTarselOwnEngine = 2;

class TarselGraphBuffer : public android::LightRefBase<TarselGraphBuffer> {
public:
    TarselGraphBuffer(TarselGraphPort* port, TARSEL_T_GRAPHUTIL* util);
    virtual ~TarselGraphBuffer();

    void setBufferIndex(uint32_t index) { index_ = index; }
    void setComponent(TarselGraphComponent* c) { component_ = c; }
    void setConnectedComponent(TarselGraphComponent* c) { connected_component_ = c; }
    void setPort(TarselGraphPort* p) { port_ = p; }
    void setConnectedBufferHeader(OMX_BUFFERHEADERTYPE* h) { m_pConnectedBufferHeader = h; }
    void setDirection(int32_t d) { direction_ = d; }
    OMX_BUFFERHEADERTYPE* getBufferHeader() const { return m_pBufferHeader; }
    OMX_BUFFERHEADERTYPE* getConnectedBufferHeader() const { return m_pConnectedBufferHeader; }
    uint8_t* getBufferPointer() const { return data_; }
    void setClientOwn(int32_t own) { ownership_ = own; }
    int32_t getClientOwn() const { return ownership_; }
    uint32_t getBufferIndex() const { return index_; }

    int setBuffer(int32_t supplyMode, uint32_t size);
    int allocateBuffer();
    int useBuffer();
    int useBufferByClient() { return 0; }
    int freeBuffer();
    int fillThisBuffer(OMX_HANDLETYPE handle, OMX_BUFFERHEADERTYPE* header);
    int emptyThisBuffer(OMX_HANDLETYPE handle, OMX_BUFFERHEADERTYPE* header);
    // Takes the buffer (and its pair) back after a component refused it.
    void returnToEngine();
    int fillThisBuffer();
    int emptyThisBuffer();
    int emptyThisBuffer(const OMX_BUFFERHEADERTYPE* source);
    int sendConnectedBuffer();

private:
    [[nodiscard]] bool pairWithConnected(const char* who);

    int32_t direction_ = 0;
    int32_t supply_ = 0;
    volatile int32_t ownership_ = kTarselOwnEngine;
    OMX_BUFFERHEADERTYPE* m_pBufferHeader = nullptr;
    uint8_t* data_ = nullptr;
    uint32_t index_ = 0;
    uint32_t size_ = 0;
    OMX_BUFFERHEADERTYPE* m_pConnectedBufferHeader = nullptr;
    TarselGraphComponent* component_ = nullptr;
    TarselGraphComponent* connected_component_ = nullptr;
    TarselGraphPort* port_ = nullptr;
    TARSEL_T_GRAPHUTIL* util_ = nullptr;
};

using TarselGraphBufferPtr = android::sp<TarselGraphBuffer>;

class TarselGraphPort : public android::LightRefBase<TarselGraphPort> {
public:
    TarselGraphPort(TarselGraphComponent* component, TARSEL_T_GRAPHUTIL* util);
    virtual ~TarselGraphPort();

    int getEOS() const { return eos_; }
    int setEOS(int eos)
    {
        eos_ = eos;
        return 0;
    }
    int setDirection(int32_t d)
    {
        direction_ = d;
        return 0;
    }
    int32_t getDirection() const { return direction_; }
    int setDomain(int32_t d)
    {
        domain_ = d;
        return 0;
    }
    int32_t getDomain() const { return domain_; }
    int setConnectedComponent(TarselGraphComponent* c)
    {
        connected_component_ = c;
        return 0;
    }
    TarselGraphComponent* getConnectedComponent() const { return connected_component_; }
    TarselGraphComponent* getComponent() const { return m_pComponent; }
    int setConnectedPort();
    int setConnectedPort(TarselGraphPort* port)
    {
        connected_port_ = port;
        return 0;
    }
    TarselGraphPort* getConnectedPort() const { return connected_port_; }
    int setPortIndex(uint32_t i)
    {
        index_ = i;
        return 0;
    }
    uint32_t getPortIndex() const { return index_; }
    int setConnectedPortIndex(uint32_t i)
    {
        connected_index_ = i;
        return 0;
    }
    uint32_t getConnectedPortIndex() const { return connected_index_; }
    int setTunnel(int t)
    {
        tunnel_ = t;
        return 0;
    }
    int getTunnel() const { return tunnel_; }
    int setIsAllocateBuffer(int32_t mode)
    {
        supply_ = mode;
        return 0;
    }
    int32_t getIsAllocateBuffer() const { return supply_; }
    int setBufferNum(uint32_t n)
    {
        count_ = n;
        return 0;
    }
    uint32_t getBufferNum() const { return count_; }
    int setBufferSize(uint32_t n)
    {
        size_ = n;
        return 0;
    }
    uint32_t getBufferSize() const { return size_; }
    int getBufferAvailable() const { return available_; }
    void setBufferAvailable(int value);

    TarselGraphBufferPtr getBuffer(uint32_t index) const;
    TarselGraphBufferPtr getConnectedBuffer(uint32_t index) const;
    size_t bufferObjectCount() const { return buffers_.size(); }
    int clientHasAllBuffer() const;

    int addBuffer(uint32_t index);
    int readyBuffers();
    int negotiatePort();
    int setBuffer();
    int freeBuffer();
    int emptyBuffer(const OMX_BUFFERHEADERTYPE* header);
    int emptyBuffer(uint32_t index);
    int emptyBuffer();
    int fillBuffer(uint32_t index);
    int fillBuffer();
    int flush();
    int enablePort();
    int disablePort();
    int waitAllBuffers();
    int reconnectTunnel();

private:
    int setupTunnel();

    uint32_t index_ = 0;
    uint32_t connected_index_ = 0;
    TarselGraphComponent* connected_component_ = nullptr;
    TarselGraphComponent* m_pComponent;
    TarselGraphPort* connected_port_ = nullptr;
    int32_t direction_ = 0;
    int32_t domain_ = 0;
    uint32_t count_ = 0;
    uint32_t size_ = 0;
    std::vector<TarselGraphBufferPtr> buffers_;
    TARSEL_T_GRAPHUTIL* util_;
    int32_t tunnel_ = 0;
    int32_t supply_ = 0;
    volatile int32_t available_ = 1;
    TarselMutex lock_;
    volatile int32_t eos_ = 0;
    uint32_t next_input_ = 0;
};

using TarselGraphPortPtr = android::sp<TarselGraphPort>;

// Longest time waitAllBuffers waits for a component to give its buffers back (engine time).
inline constexpr int kTarselBufferReturnLimitMs = 5000;

#endif
