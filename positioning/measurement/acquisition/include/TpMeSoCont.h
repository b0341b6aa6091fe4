// The search object container: fixed storage for the 18 search objects of the engine (each
// with room for its largest signal-processing object), the free slots and the queries the
// acquisition machines ask across every live search object. A search object's slot is also
// its event-router index and fixes its pump priority (24 + slot).
#pragma once

#include <cstddef>
#include <cstdint>

#include "TpMeSrchObjIf.h"
#include "TpUtlPatchBase.h"
#include "TpUtlSet.h"

class TpMeAsicPcktCtx;
class TpMeChanMgr;
class TpMeEvtRouter;
class TpMeMeasAidFilter;

// What Create takes besides the channel and the satellite.
struct TpMeSoCreate {
    uint8_t signalByte = 0;
    uint32_t list1[8] = {};
    uint32_t list2[8] = {};
    bool bitNeeded = false;
    bool dataBitsNeeded = false;
    uint32_t trackMode = 0;
    bool aidOwner = false;
    uint32_t unused = 0;
    uint16_t pmmReportMs = 0;
    uint16_t pmmCorrMs = 0;
    int16_t parent = -1;
    bool force = false;
};

class TpMeSoCont : public TpUtlPatchBase {
public:
    static constexpr int16_t kSlots = 18;
    static constexpr uint8_t kLevel = 119;

    // Search objects are built by the factory (without one, no slot is ever taken).
    TpMeSoCont(const TpMeSrchObjFactory& factory, TpMeEvtRouter* router, TpMeChanMgr* chanMgr,
        TpMeAsicPcktCtx* chip, TpMeSrchObjHost* acqMgr, TpMeMeasAidFilter* aidFilter);
    ~TpMeSoCont() override;
    TpMeSoCont(const TpMeSoCont&) = delete;
    TpMeSoCont& operator=(const TpMeSoCont&) = delete;

    virtual void Destroy(int16_t index);
    virtual uint8_t GetSignalByte(int16_t index) const;
    virtual TpUtlSet GetSatSet(int16_t index) const;
    virtual TpMeSrchObjIf* Get(int16_t index, bool* marked) const;
    virtual uint8_t GetSatellite(int16_t index, int16_t* spare) const;
    [[nodiscard]] virtual bool GetAidOwner(int16_t index) const;
    [[nodiscard]] virtual bool IsInHacq(int16_t index) const;
    [[nodiscard]] virtual bool IsTracking(int16_t index) const;
    [[nodiscard]] virtual bool IsSynchronizing(int16_t index) const;
    [[nodiscard]] virtual bool IsUsed(int16_t index) const;
    [[nodiscard]] virtual bool IsMarked(int16_t index) const;
    // More than one live non-SBAS search object synchronising or tracking.
    [[nodiscard]] virtual bool MoreThanOneBusy() const;
    [[nodiscard]] virtual bool OtherTracking(uint8_t svId, int16_t except) const;
    [[nodiscard]] virtual bool OtherExists(uint8_t svId, int16_t except) const;
    // The new slot's index; -1 when no slot is free (or no factory is bound), -2 when the
    // satellite is refused.
    virtual int16_t Create(int16_t channel, uint8_t svId, const TpMeSoCreate& args);

    void SetAidFilter(TpMeMeasAidFilter* filter) { m_aidFilter = filter; }
    // The mark set (the container never sets a bit in it).
    TpUtlSet& Marks() { return m_marks; }
    const TpUtlSet& FreeSlots() const { return m_free; }

private:
    TpMeSrchObjIf* Live(int16_t index) const
    {
        return index >= 0 && index < kSlots ? m_objects[index] : nullptr;
    }

    TpMeSrchObjFactory m_factory;
    TpMeEvtRouter* m_router;
    TpMeChanMgr* m_chanMgr;
    TpMeAsicPcktCtx* m_chip;
    TpMeSrchObjHost* m_acqMgr;
    TpMeMeasAidFilter* m_aidFilter;
    TpUtlSet m_free;
    TpUtlSet m_marks;
    TpUtlSet m_further;
    TpMeSrchObjIf* m_objects[kSlots] = {};
    struct alignas(alignof(std::max_align_t)) Slot {
        unsigned char bytes[TpMeSrchObjFactory::kSlotBytes];
    };
    Slot m_storage[kSlots];
};
