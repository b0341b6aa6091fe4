// Graph ports and buffers: negotiation of count, size, supplier and tunnel between connected
// ports, allocation and pairing of buffers, and passing a returned buffer on to its peer.
#include "tarsel_graph_port.h"

#include "tarsel_graph_component.h"
#include "tarsel_oa.h"
#include "tarsel_omx_adapter.h"

#include "zjx/base/clock.h"

#include <android/log.h>

#include <cstdlib>
#include <cstring>

#define BASE_LOG(...) __android_log_print(ANDROID_LOG_ERROR, "TarselGraph-Base", __VA_ARGS__)

namespace {

// Pointers appear in the log as the 32-bit words they are on the phone.
unsigned lo32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

constexpr OMX_U32 kEndOfStream = OMX_BUFFERFLAG_EOS;
constexpr OMX_U32 kCodecConfig = 0x80;
// A marker found in pBuffer in place of an address; sendConnectedBuffer() compares against it and
// does not pass such a buffer on.
constexpr uintptr_t kNotReady = 0xDEADBEEF;
constexpr size_t kConfigPrefix = 11;

// Gives a null handle for a null component, so setupTunnel() can pass both ends without testing
// them.
OMX_HANDLETYPE handle_of(TarselGraphComponent* c) { return c != nullptr ? c->handle() : nullptr; }

} // namespace

// One header on one port, paired with the object of the same index on the connected port. Only
// port and util are set here; readyBuffers() adds index, direction and components, and the header
// comes with setBuffer().
TarselGraphBuffer::TarselGraphBuffer(TarselGraphPort* port, TARSEL_T_GRAPHUTIL* util)
    : port_(port), util_(util)
{ }

// Does not give the header back to the component, so freeBuffer() has to run before the object
// goes.
TarselGraphBuffer::~TarselGraphBuffer() = default;

// Any mode other than the two tested here means that the component allocates the memory.
int TarselGraphBuffer::setBuffer(int32_t supplyMode, uint32_t size)
{
    supply_ = supplyMode;
    size_ = size;
    if (supplyMode == kTarselClientBuffer) {
        return useBufferByClient();
    }
    if (supplyMode == kTarselUseBuffer) {
        return useBuffer();
    }
    return allocateBuffer();
}

// Tells the peer object about this side's header. Each side does this for the other, so the link
// works both ways only after both have their headers. A tunnelled or shorter peer port has no
// object at this index, and that is a failure.
bool TarselGraphBuffer::pairWithConnected(const char* who)
{
    TarselGraphPort* peer = port_->getConnectedPort();
    TarselGraphBufferPtr paired = peer != nullptr ? peer->getBuffer(index_) : nullptr;
    if (paired == nullptr) {
        BASE_LOG("[%s] connected buffer is failed", who);
        return false;
    }
    paired->setConnectedBufferHeader(m_pBufferHeader);
    return true;
}

// The component supplies header and memory. If only the pairing fails, the header is kept, so
// freeBuffer() can still return it.
int TarselGraphBuffer::allocateBuffer()
{
    if (component_ == nullptr || port_ == nullptr) {
        BASE_LOG(
            "[allocateBuffer] m_pComponent = 0x%x, m_pPort=0x%x", lo32(component_), lo32(port_));
        return 1;
    }
    OMX_BUFFERHEADERTYPE* header = nullptr;
    // The object passes itself as application data; OMX stores it in the header's pAppPrivate,
    // which is how the code later gets from a header back to its object.
    OMX_ERRORTYPE e
        = OMX_AllocateBuffer(component_->handle(), &header, port_->getPortIndex(), this, size_);
    if (e != OMX_ErrorNone || header == nullptr) {
        BASE_LOG("[allocateBuffer] fail ret = 0x%x", static_cast<unsigned>(e));
        BASE_LOG("[allocateBuffer] component(%s), portindex=%lu, bufferheader=0x%x",
            component_->getComponentName(), static_cast<unsigned long>(port_->getPortIndex()),
            lo32(header));
        return 1;
    }
    m_pBufferHeader = header;
    data_ = header->pBuffer;
    return pairWithConnected("allocateBuffer") ? 0 : 1;
}

// Shares the peer's memory under a header of its own. The peer must have run its allocation first,
// because that is what fills m_pConnectedBufferHeader.
int TarselGraphBuffer::useBuffer()
{
    if (component_ == nullptr || port_ == nullptr || m_pConnectedBufferHeader == nullptr) {
        BASE_LOG("[useBuffer] m_pComponent = 0x%x, m_pPort=0x%x, m_pConnectedBufferHeader=0x%x",
            lo32(component_), lo32(port_), lo32(m_pConnectedBufferHeader));
        return 1;
    }
    OMX_BUFFERHEADERTYPE* header = nullptr;
    // size_ must not exceed what the peer allocated; negotiatePort() gives both ports the same
    // size for this reason.
    OMX_ERRORTYPE e = OMX_UseBuffer(component_->handle(), &header, port_->getPortIndex(), this,
        size_, m_pConnectedBufferHeader->pBuffer);
    if (e != OMX_ErrorNone || header == nullptr) {
        BASE_LOG("[useBuffer] fail ret = 0x%x", static_cast<unsigned>(e));
        BASE_LOG("[useBuffer] component(%s), portindex=%lu, bufferheader=0x%x, pConnectedBuffer = "
                 "0x%x",
            component_->getComponentName(), static_cast<unsigned long>(port_->getPortIndex()),
            lo32(header), lo32(m_pConnectedBufferHeader->pBuffer));
        return 1;
    }
    m_pBufferHeader = header;
    data_ = header->pBuffer;
    return pairWithConnected("useBuffer") ? 0 : 1;
}

int TarselGraphBuffer::freeBuffer()
{
    if (component_ == nullptr || port_ == nullptr) {
        BASE_LOG("[freeBuffer] m_pComponent = 0x%x, m_pPort=0x%x", lo32(component_), lo32(port_));
        return 1;
    }
    // Nothing allocated, or already freed, counts as success, so the call can be repeated after a
    // partial failure.
    if (m_pBufferHeader == nullptr) {
        return 0;
    }
    OMX_ERRORTYPE e = OMX_FreeBuffer(component_->handle(), port_->getPortIndex(), m_pBufferHeader);
    if (e != OMX_ErrorNone) {
        BASE_LOG("[freeBuffer] fail ret = 0x%x", static_cast<unsigned>(e));
        BASE_LOG("[freeBuffer] component(%s), portindex=%lu, bufferheader=0x%x, buffer=0x%x ",
            component_->getComponentName(), static_cast<unsigned long>(port_->getPortIndex()),
            lo32(m_pBufferHeader), lo32(data_));
        // The header is kept on failure, so a later call can try again.
        return 1;
    }
    // The header is gone with the component's buffer; the object waits for the next allocation.
    m_pBufferHeader = nullptr;
    data_ = nullptr;
    ownership_ = kTarselOwnEngine;
    return 0;
}

// Marks both objects of the pair, since they stand for one piece of memory and a wait on either
// port must see it as returned.
void TarselGraphBuffer::returnToEngine()
{
    ownership_ = kTarselOwnEngine;
    if (m_pConnectedBufferHeader != nullptr && m_pConnectedBufferHeader->pAppPrivate != nullptr) {
        static_cast<TarselGraphBuffer*>(m_pConnectedBufferHeader->pAppPrivate)->ownership_
            = kTarselOwnEngine;
    }
}

// Hands a header to a component for filling. The header may be the peer's: sendConnectedBuffer()
// calls this on its own object, which is then marked as with the component and the peer as paired.
// Neither counts as the engine's, so both ports see the buffer as out.
int TarselGraphBuffer::fillThisBuffer(OMX_HANDLETYPE handle, OMX_BUFFERHEADERTYPE* header)
{
    // A buffer that is already out is skipped as a success, so it is not queued twice.
    if (ownership_ != kTarselOwnEngine) {
        return 0;
    }
    // Ownership changes before the call because the component may return the buffer from another
    // thread before OMX_FillThisBuffer comes back; setting it afterwards could overwrite that
    // return.
    ownership_ = kTarselOwnComponent;
    if (m_pConnectedBufferHeader != nullptr && m_pConnectedBufferHeader->pAppPrivate != nullptr) {
        static_cast<TarselGraphBuffer*>(m_pConnectedBufferHeader->pAppPrivate)->ownership_
            = kTarselOwnPaired;
    }
    OMX_ERRORTYPE e = OMX_FillThisBuffer(handle, header);
    if (e != OMX_ErrorNone) {
        // The component did not take it (a port being disabled, a state change): the buffer
        // stays with the engine, so that waits for returned buffers can end.
        returnToEngine();
        BASE_LOG("[fillThisBuffer] fail ret = 0x%x", static_cast<unsigned>(e));
        BASE_LOG("[fillThisBuffer] pComponentHandle=0x%x, pBufferHeader=0x%x ", lo32(handle),
            lo32(header));
        return 1;
    }
    return 0;
}

// The counterpart of the two-argument fillThisBuffer(), with the same ownership guard, marking
// order and return to the engine on refusal.
int TarselGraphBuffer::emptyThisBuffer(OMX_HANDLETYPE handle, OMX_BUFFERHEADERTYPE* header)
{
    if (ownership_ != kTarselOwnEngine) {
        return 0;
    }
    ownership_ = kTarselOwnComponent;
    if (m_pConnectedBufferHeader != nullptr && m_pConnectedBufferHeader->pAppPrivate != nullptr) {
        static_cast<TarselGraphBuffer*>(m_pConnectedBufferHeader->pAppPrivate)->ownership_
            = kTarselOwnPaired;
    }
    OMX_ERRORTYPE e = OMX_EmptyThisBuffer(handle, header);
    if (e != OMX_ErrorNone) {
        // The component did not take it (a port being disabled, a state change): the buffer
        // stays with the engine, so that waits for returned buffers can end.
        returnToEngine();
        BASE_LOG("[emptyThisBuffer] fail ret = 0x%x", static_cast<unsigned>(e));
        BASE_LOG("[emptyThisBuffer] pComponentHandle=0x%x, pBufferHeader=0x%x ", lo32(handle),
            lo32(header));
        return 1;
    }
    return 0;
}

// Gives this object's own header to its component. Input buffers are skipped as a success, and
// length, offset, time and flags are cleared so that nothing from the last use is read as new
// data.
int TarselGraphBuffer::fillThisBuffer()
{
    if (direction_ != TARSEL_E_GRAPH_OUTPUT) {
        return 0;
    }
    if (component_ == nullptr || m_pBufferHeader == nullptr) {
        BASE_LOG("[fillThisBuffer] m_pComponent = 0x%x, m_pBufferHeader=0x%x", lo32(component_),
            lo32(m_pBufferHeader));
        return 1;
    }
    m_pBufferHeader->nFilledLen = 0;
    m_pBufferHeader->nOffset = 0;
    m_pBufferHeader->nTimeStamp = 0;
    m_pBufferHeader->nFlags = 0;
    return fillThisBuffer(component_->handle(), m_pBufferHeader);
}

// Sends the header with whatever length, time and flags it holds; unlike the fill case nothing is
// reset, as these fields describe the data.
int TarselGraphBuffer::emptyThisBuffer()
{
    if (direction_ != TARSEL_E_GRAPH_INPUT) {
        return 0;
    }
    if (component_ == nullptr || m_pBufferHeader == nullptr) {
        BASE_LOG("[emptyThisBuffer] m_pComponent = 0x%x, m_pBufferHeader=0x%x", lo32(component_),
            lo32(m_pBufferHeader));
        return 1;
    }
    return emptyThisBuffer(component_->handle(), m_pBufferHeader);
}

int TarselGraphBuffer::emptyThisBuffer(const OMX_BUFFERHEADERTYPE* source)
{
    if (direction_ != TARSEL_E_GRAPH_INPUT) {
        return 0;
    }
    if (component_ == nullptr || m_pBufferHeader == nullptr) {
        BASE_LOG("[emptyThisBuffer] m_pComponent = 0x%x, m_pBufferHeader=0x%x", lo32(component_),
            lo32(m_pBufferHeader));
        return 1;
    }
    // Only the pointer is taken over, not the bytes, so the source memory must stay valid until
    // the component has given the buffer back.
    m_pBufferHeader->pBuffer = source->pBuffer;
    m_pBufferHeader->nTimeStamp = source->nTimeStamp;
    m_pBufferHeader->nOffset = source->nOffset;
    m_pBufferHeader->nFilledLen = source->nFilledLen;
    m_pBufferHeader->nFlags = source->nFlags; // an end of stream goes with the data
    ownership_ = kTarselOwnEngine;
    return emptyThisBuffer(component_->handle(), m_pBufferHeader);
}

// Passes on a buffer that this object's component has finished with. An input buffer is empty, so
// the peer's header goes back to the producer for refilling; an output buffer is full, so its
// description is copied to the peer's header, which goes to the consumer. Many early returns give
// 0 and leave the pair with the engine.
int TarselGraphBuffer::sendConnectedBuffer()
{
    if (connected_component_ == nullptr || m_pConnectedBufferHeader == nullptr) {
        BASE_LOG("[sendConnectedBuffer] m_pConnectedComponent = 0x%x, "
                 "m_pConnectedBufferHeader=0x%x",
            lo32(connected_component_), lo32(m_pConnectedBufferHeader));
        return 1;
    }
    auto* paired = static_cast<TarselGraphBuffer*>(m_pConnectedBufferHeader->pAppPrivate);
    // Both sides are marked as returned before the checks below, so a port that is being disabled
    // still sees its buffers come home and waitAllBuffers() can end.
    ownership_ = kTarselOwnEngine;
    if (paired != nullptr) {
        paired->ownership_ = kTarselOwnEngine;
    }
    if (port_ == nullptr || port_->getBufferAvailable() == 0) {
        return 0;
    }
    // Nor to a peer port that is being disabled: its component would refuse the buffer.
    if (paired != nullptr && paired->port_ != nullptr && paired->port_->getBufferAvailable() == 0) {
        return 0;
    }
    OMX_BUFFERHEADERTYPE* own = m_pBufferHeader;
    OMX_BUFFERHEADERTYPE* peer = m_pConnectedBufferHeader;
    if (direction_ == TARSEL_E_GRAPH_INPUT) {
        // The consumer has taken the last data, so the producer is not asked for more and the
        // cycle stops for this buffer.
        if ((own->nFlags & kEndOfStream) != 0) {
            return 0;
        }
        peer->nFilledLen = 0;
        peer->nOffset = 0;
        peer->nTimeStamp = 0;
        peer->nFlags = 0;
        peer->hMarkTargetComponent = nullptr;
        peer->pMarkData = nullptr;
        // The whole state word is compared, so a component with a move still pending (0x203, say)
        // is not given the buffer either. A video source is not refilled from here.
        if (connected_component_->stateSyncGet() != OMX_StateExecuting
            || connected_component_->getComponentType() == TARSEL_E_GRAPH_VIDEO_SOURCE) {
            return 0;
        }
        return fillThisBuffer(connected_component_->handle(), peer);
    }
    // A component may return its header with another address in it. The peer header must follow,
    // or the consumer would read the old memory; an address that is not ready yet is never passed
    // on.
    if (peer->pBuffer != own->pBuffer || reinterpret_cast<uintptr_t>(peer->pBuffer) == kNotReady) {
        if (reinterpret_cast<uintptr_t>(own->pBuffer) == kNotReady) {
            BASE_LOG(" 0x%x... not ready pBuffer -> skip~ ", lo32(own->pBuffer));
            return 0;
        }
        peer->pBuffer = own->pBuffer;
    }
    if ((own->nFlags & kCodecConfig) != 0 && connected_component_->checkOddFilter(0x4) != 0) {
        size_t length = own->nFilledLen;
        // The block is built aside because after the step above both headers point at the same
        // memory, and writing there directly would run over the source. calloc leaves the 11
        // leading bytes at zero: 30 bytes of config make a block of 41. If the allocation fails,
        // the data goes on unchanged.
        auto* block = static_cast<uint8_t*>(calloc(1, length + kConfigPrefix));
        if (block != nullptr) {
            memcpy(block + kConfigPrefix, own->pBuffer + own->nOffset, length);
            // The paired buffer is as large as this one: what does not fit is cut off.
            size_t room = peer->nAllocLen;
            size_t copy = length + kConfigPrefix;
            // An nAllocLen of 0 is taken as unknown and sets no limit.
            if (room != 0 && copy > room) {
                copy = room;
            }
            memcpy(peer->pBuffer, block, copy);
            free(block);
        }
    }
    // Lets one end of stream through. The first sets the port's mark, further ones are dropped,
    // and a buffer without the flag clears the mark, so a stream that starts again can end again.
    if ((own->nFlags & kEndOfStream) == 0) {
        port_->setEOS(0);
    } else {
        if (port_->getEOS() == 1) {
            return 0;
        }
        port_->setEOS(1);
    }
    peer->nFilledLen = own->nFilledLen;
    peer->nOffset = own->nOffset;
    peer->nTimeStamp = own->nTimeStamp;
    peer->nFlags = own->nFlags;
    peer->hMarkTargetComponent = own->hMarkTargetComponent;
    peer->pMarkData = own->pMarkData;
    // Only this side's flags are cleared, after the copy; the peer keeps the end-of-stream flag,
    // which its own object tests when that buffer comes back.
    own->nFlags = 0;
    // For decoded pictures the platform data goes along with the buffer; other components' private
    // data stays on their own header.
    if (component_ != nullptr && component_->getComponentType() == TARSEL_E_GRAPH_VIDEO_DECODER) {
        peer->pPlatformPrivate = own->pPlatformPrivate;
    }
    // A consumer that is not fully in Executing gets nothing now; the filled pair stays with the
    // engine and the call still succeeds.
    if (connected_component_->stateSyncGet() != OMX_StateExecuting) {
        return 0;
    }
    return emptyThisBuffer(connected_component_->handle(), peer);
}

TarselGraphPort::TarselGraphPort(TarselGraphComponent* component, TARSEL_T_GRAPHUTIL* util)
    : m_pComponent(component), util_(util)
{ }

// The buffer objects go while the lock still exists; the lock is destroyed last.
TarselGraphPort::~TarselGraphPort()
{
    buffers_.clear();
    lock_.destroy();
}

// Opens or closes the port for passing buffers. Taking the lock means that a running fill or empty
// call finishes first, and later ones see the new value. Tunnelled ports ignore it, as their
// components exchange buffers directly.
void TarselGraphPort::setBufferAvailable(int value)
{
    if (tunnel_ != 0) {
        return;
    }
    lock_.lock();
    available_ = value;
    lock_.unlock();
}

int TarselGraphPort::setConnectedPort()
{
    if (connected_component_ == nullptr) {
        return 0;
    }
    TarselGraphPortPtr peer = connected_component_->getPort(connected_index_);
    // Kept as a plain pointer, so the peer's component has to keep the port alive. An unknown port
    // leaves null here, which negotiatePort() reports later.
    connected_port_ = peer.get();
    return 0;
}

// Null covers both a tunnelled port, which has no buffer objects, and an index past the end.
TarselGraphBufferPtr TarselGraphPort::getBuffer(uint32_t index) const
{
    if (tunnel_ != 0 || index >= buffers_.size()) {
        return nullptr;
    }
    return buffers_[index];
}

// reach-kept: port interface; nothing in the engine calls it
TarselGraphBufferPtr TarselGraphPort::getConnectedBuffer(uint32_t index) const
{
    if (tunnel_ != 0 || connected_port_ == nullptr) {
        return nullptr;
    }
    return connected_port_->getBuffer(index);
}

// Gives 1 when as many buffers are with the engine as were negotiated. It compares with count_, so
// a port whose objects have not been made yet answers 0, unless the count is 0. A tunnelled port
// answers 0.
int TarselGraphPort::clientHasAllBuffer() const
{
    if (tunnel_ != 0) {
        return 0;
    }
    uint32_t held = 0;
    for (const TarselGraphBufferPtr& b : buffers_) {
        if (b->getClientOwn() == kTarselOwnEngine) {
            ++held;
        }
    }
    return held == count_ ? 1 : 0;
}

// Buffers must be added in order, with index equal to the old size. On a mismatch the new object
// is already in the list when the error is returned.
int TarselGraphPort::addBuffer(uint32_t index)
{
    if (tunnel_ != 0) {
        return 0;
    }
    buffers_.push_back(new TarselGraphBuffer(this, util_));
    if (index != buffers_.size() - 1) {
        BASE_LOG("Error... m_TGBufferContainer vector size isn't match ");
        return 1;
    }
    return 0;
}

int TarselGraphPort::setupTunnel()
{
    if (connected_port_ == nullptr || util_ == nullptr || util_->pOMXAdapter == nullptr) {
        BASE_LOG("setupTunnel fail 0x%x", static_cast<unsigned>(OMX_ErrorUndefined));
        return 1;
    }
    OMX_ERRORTYPE e = util_->pOMXAdapter->setupTunnel(
        handle_of(m_pComponent), index_, handle_of(connected_component_), connected_index_);
    if (e != OMX_ErrorNone) {
        BASE_LOG("setupTunnel fail 0x%x", static_cast<unsigned>(e));
        return 1;
    }
    return 0;
}

// Prepares the connection after negotiation: a tunnel between the components, or one buffer object
// for each negotiated buffer. No OMX memory is allocated yet; setBuffer() does that.
int TarselGraphPort::readyBuffers()
{
    if (tunnel_ != 0) {
        // The output side makes the tunnel for both ends, so it is set up once per connection.
        if (direction_ != TARSEL_E_GRAPH_OUTPUT) {
            return 0;
        }
        if (connected_port_ == nullptr || connected_port_->getDomain() != domain_) {
            BASE_LOG("setupTunnel The domain was not same");
            return 1;
        }
        return setupTunnel();
    }
    // An unchanged count keeps the existing objects and the headers they hold. Otherwise all are
    // replaced, so their headers have to be freed beforehand.
    if (buffers_.size() == count_) {
        return 0;
    }
    buffers_.clear();
    for (uint32_t i = 0; i < count_; ++i) {
        if (addBuffer(i) != 0) {
            return 1;
        }
        TarselGraphBufferPtr b = buffers_.back();
        b->setBufferIndex(i);
        b->setDirection(direction_);
        b->setComponent(m_pComponent);
        b->setConnectedComponent(connected_component_);
    }
    return 0;
}

// Settles count, size, supplier and tunnel for both ends and stores the result in both ports.
// setConnectedPort() must have run. Normally the larger value wins: 4 buffers of 1000 bytes
// against 6 of 800 become 6 of 1000.
int TarselGraphPort::negotiatePort()
{
    if (connected_component_ == nullptr) {
        BASE_LOG("[negotiatePort] connected component pointer fail ");
        return 1;
    }
    if (connected_port_ == nullptr) {
        BASE_LOG("[negotiatePort] connected port pointer fail ");
        return 1;
    }
    TarselGraphPort* peer = connected_port_;
    uint32_t peer_count = peer->getBufferNum();
    uint32_t peer_size = peer->getBufferSize();
    int peer_tunnel = peer->getTunnel();
    uint32_t own_count = count_;
    uint32_t own_size = size_;

    // For such components the roles are fixed: the peer allocates and this port uses that memory.
    // The component is told that the input side supplies; a refusal is ignored.
    if (connected_component_->checkOddFilter(0x10) != 0
        || m_pComponent->checkOddFilter(0x20) != 0) {
        peer->setIsAllocateBuffer(1);
        supply_ = kTarselUseBuffer;
        OMX_PARAM_BUFFERSUPPLIERTYPE supplier;
        TarselGraphBase_ClearOMXStructure(&supplier, sizeof supplier);
        supplier.nPortIndex = index_;
        supplier.eBufferSupplier = OMX_BufferSupplyInput;
        (void)m_pComponent->setParameter(OMX_IndexParamCompBufferSupplier, &supplier);
    }
    // With this mark the peer's count stands even if it is smaller, as 4 against 6 would otherwise
    // become 6. The size is still the larger one.
    uint32_t count = connected_component_->checkOddFilter(0x40) != 0
        ? peer_count
        : (own_count > peer_count ? own_count : peer_count);
    uint32_t size = own_size > peer_size ? own_size : peer_size;
    // Comes last, so this port's own count and size override the choice above.
    if (m_pComponent->checkOddFilter(0x80) != 0) {
        count = own_count;
        size = own_size;
    }
    // One end asking for a tunnel is enough, and both ports are set, since they must agree on
    // whether buffer objects exist.
    int tunnel = (tunnel_ == 1 || peer_tunnel == 1) ? 1 : 0;
    tunnel_ = tunnel;
    peer->setTunnel(tunnel);

    // Reads the definition, changes count and perhaps size, and writes it back, so the component's
    // other settings survive. If it cannot be read, nothing is written and negotiation goes on.
    auto rewrite = [&](TarselGraphComponent* c, uint32_t port, bool with_size) {
        OMX_PARAM_PORTDEFINITIONTYPE def;
        TarselGraphBase_ClearOMXStructure(&def, sizeof def);
        def.nPortIndex = port;
        if (c->getParameter(OMX_IndexParamPortDefinition, &def) != 0) {
            return;
        }
        def.nBufferCountActual = count;
        if (with_size) {
            def.nBufferSize = size;
        }
        (void)c->setParameter(OMX_IndexParamPortDefinition, &def);
    };
    // In a tunnel the components arrange the memory themselves, so only the count is written. In
    // both cases a component whose values already match is left alone.
    if (tunnel != 0) {
        if (count != own_count) {
            rewrite(m_pComponent, index_, false);
        }
        if (count != peer_count) {
            rewrite(connected_component_, connected_index_, false);
        }
    } else {
        if (count != own_count || size != own_size) {
            rewrite(m_pComponent, index_, true);
        }
        if (count != peer_count || size != peer_size) {
            rewrite(connected_component_, connected_index_, true);
        }
    }
    // Equal values on both ports are what pairing relies on: each index exists on both sides, and
    // a shared buffer is as large as its user expects.
    count_ = count;
    size_ = size;
    peer->setBufferNum(count);
    peer->setBufferSize(size);
    return 0;
}

// Gets an OMX header for each buffer by the negotiated supply mode. A port that uses its peer's
// memory must come after that peer. The first failure stops the loop, and buffers already set up
// keep their headers until freeBuffer().
int TarselGraphPort::setBuffer()
{
    if (tunnel_ != 0) {
        return 0;
    }
    for (const TarselGraphBufferPtr& b : buffers_) {
        int r = b->setBuffer(supply_, size_);
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

// Stops at the first failure. A second call passes over the buffers already freed, because their
// headers are null.
int TarselGraphPort::freeBuffer()
{
    if (tunnel_ != 0) {
        return 0;
    }
    for (const TarselGraphBufferPtr& b : buffers_) {
        int r = b->freeBuffer();
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

// Feeds input from outside the graph, using the port's buffers in turn. A closed port or a null
// header gives 0 with nothing sent, so success does not prove that data was accepted.
int TarselGraphPort::emptyBuffer(const OMX_BUFFERHEADERTYPE* header)
{
    if (tunnel_ != 0 || direction_ != TARSEL_E_GRAPH_INPUT) {
        return 0;
    }
    if (lock_.lock() != 0) {
        return 1;
    }
    int result = 0;
    if (available_ != 0 && header != nullptr) {
        if (buffers_.empty()) {
            // No buffer objects: outside input has nowhere to go.
            result = 1;
        } else {
            // The list may have become shorter since the last call, so a stale index starts again
            // at 0.
            if (next_input_ >= buffers_.size()) {
                next_input_ = 0;
            }
            result = buffers_[next_input_]->emptyThisBuffer(header);
            // The turn moves on only after success, so a refused input is tried again on the same
            // buffer. With 3 buffers the turn goes 0, 1, 2, 0.
            if (result == 0) {
                next_input_ = (next_input_ + 1) % buffers_.size();
            }
        }
    }
    lock_.unlock();
    return result;
}

int TarselGraphPort::emptyBuffer(uint32_t index)
{
    if (tunnel_ != 0 || direction_ != TARSEL_E_GRAPH_INPUT) {
        return 0;
    }
    if (lock_.lock() != 0) {
        return 1;
    }
    int result = 0;
    if (available_ != 0 && index < buffers_.size()) {
        result = buffers_[index]->emptyThisBuffer();
    }
    lock_.unlock();
    return result;
}

// Sends the input buffers in order and stops at the first failure; those before it are already
// with the component. Buffers that are still out are skipped by the ownership guard.
int TarselGraphPort::emptyBuffer()
{
    if (tunnel_ != 0 || direction_ != TARSEL_E_GRAPH_INPUT) {
        return 0;
    }
    if (lock_.lock() != 0) {
        return 1;
    }
    int result = 0;
    if (available_ != 0) {
        for (const TarselGraphBufferPtr& b : buffers_) {
            result = b->emptyThisBuffer();
            if (result != 0) {
                break;
            }
        }
    }
    lock_.unlock();
    return result;
}

// reach-kept: port interface; the graphs hand buffers over one index at a time
int TarselGraphPort::fillBuffer(uint32_t index)
{
    // On a tunnelled or input port this is a harmless no-op, so a caller need not test the port
    // kind first; an index past the end is ignored too.
    if (tunnel_ != 0 || direction_ != TARSEL_E_GRAPH_OUTPUT) {
        return 0;
    }
    if (lock_.lock() != 0) {
        return 1;
    }
    int result = 0;
    if (available_ != 0 && index < buffers_.size()) {
        result = buffers_[index]->fillThisBuffer();
    }
    lock_.unlock();
    return result;
}

// Gives the component all output buffers the engine holds, which starts the flow; after that
// sendConnectedBuffer() keeps them moving one by one.
int TarselGraphPort::fillBuffer()
{
    if (tunnel_ != 0 || direction_ != TARSEL_E_GRAPH_OUTPUT) {
        return 0;
    }
    if (lock_.lock() != 0) {
        return 1;
    }
    int result = 0;
    if (available_ != 0) {
        for (const TarselGraphBufferPtr& b : buffers_) {
            result = b->fillThisBuffer();
            if (result != 0) {
                break;
            }
        }
    }
    lock_.unlock();
    return result;
}

// Only sends the command for this one port; OMX carries it out later, so a 0 here does not mean
// that the flush has finished.
int TarselGraphPort::flush()
{
    if (m_pComponent == nullptr) {
        BASE_LOG("[flush] m_pComponent = 0x%x ", 0u);
        return 1;
    }
    OMX_ERRORTYPE e = OMX_SendCommand(m_pComponent->handle(), OMX_CommandFlush, index_, nullptr);
    if (e != OMX_ErrorNone) {
        BASE_LOG("[flush] fail ret = 0x%x", static_cast<unsigned>(e));
        BASE_LOG("[flush] component(%s), portindex=%lu  ", m_pComponent->getComponentName(),
            static_cast<unsigned long>(index_));
        return 1;
    }
    return 0;
}

// Sends the command but leaves available_ as it is. After disablePort() the port passes buffers
// again only when setBufferAvailable(1) is called as well.
int TarselGraphPort::enablePort()
{
    if (m_pComponent == nullptr) {
        BASE_LOG("[enablePort] m_pComponent = 0x%x", 0u);
        return 1;
    }
    OMX_ERRORTYPE e
        = OMX_SendCommand(m_pComponent->handle(), OMX_CommandPortEnable, index_, nullptr);
    if (e != OMX_ErrorNone) {
        BASE_LOG("[enablePort] fail ret = 0x%x", static_cast<unsigned>(e));
        BASE_LOG("[enablePort] component(%s), portindex=%lu  ", m_pComponent->getComponentName(),
            static_cast<unsigned long>(index_));
        return 1;
    }
    return 0;
}

int TarselGraphPort::disablePort()
{
    if (m_pComponent == nullptr) {
        BASE_LOG("[disablePort] m_pComponent = 0x%x ", 0u);
        return 1;
    }
    // Closed before the command goes out, so that returned buffers stay with the engine instead of
    // being sent round again, which would keep the wait below from ending.
    setBufferAvailable(0);
    OMX_ERRORTYPE e
        = OMX_SendCommand(m_pComponent->handle(), OMX_CommandPortDisable, index_, nullptr);
    if (e != OMX_ErrorNone) {
        BASE_LOG("[disablePort] fail ret = 0x%x", static_cast<unsigned>(e));
        BASE_LOG("[disablePort] component(%s), portindex=%lu  ", m_pComponent->getComponentName(),
            static_cast<unsigned long>(index_));
        // The port was not disabled, so it is opened again and the flow can go on.
        setBufferAvailable(1);
        return 1;
    }
    // The port counts as done only when its buffers are back. On a timeout this gives 1, with the
    // command already sent and the port still closed.
    return waitAllBuffers();
}

// Polls until all negotiated buffers are with the engine. They are marked as returned elsewhere,
// mainly in sendConnectedBuffer(), so this must not run on the thread that delivers those returns.
int TarselGraphPort::waitAllBuffers()
{
    if (tunnel_ != 0) {
        return 0;
    }
    // A component that never gives a buffer back must not hold the command thread for ever.
    int64_t deadline = zjx::now_ms() + kTarselBufferReturnLimitMs;
    for (;;) {
        uint32_t held = 0;
        for (const TarselGraphBufferPtr& b : buffers_) {
            if (b->getClientOwn() == kTarselOwnEngine) {
                ++held;
            }
        }
        // Tested before the deadline, so buffers that came back during the last sleep still count
        // as success.
        if (held == count_) {
            return 0;
        }
        if (zjx::now_ms() >= deadline) {
            BASE_LOG("[waitAllBuffers] %s port %lu: %u of %u buffers back",
                m_pComponent != nullptr ? m_pComponent->getComponentName() : "",
                static_cast<unsigned long>(index_), held, count_);
            return 1;
        }
        TarselOA_UTIL::sleep(10);
    }
}

// Makes the tunnel again with the stored handles and indexes. As in readyBuffers(), only the
// output side acts, so calling it on both ends sets up one tunnel.
int TarselGraphPort::reconnectTunnel()
{
    if (tunnel_ == 0 || direction_ != TARSEL_E_GRAPH_OUTPUT) {
        return 0;
    }
    return setupTunnel();
}
