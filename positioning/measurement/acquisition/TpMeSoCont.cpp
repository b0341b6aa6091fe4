// The search object container: creation in place with the SBAS and QZSS channel rule,
// destruction, and the queries across all live search objects.
#include "TpMeSoCont.h"

#include <new>

#include "TpDspBase.h"
#include "TpDspBinwmm.h"
#include "TpLog.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"

namespace {

const char kModule[] = "tpmeaseng/tpmarloctrl/acqmgr/tpme_so_cont";

// These two id ranges, 33 to 51 and 66 to 70, are the ones Create ties to channel 8.
bool IsSbas(uint8_t id) { return id >= 33 && id <= 51; }
bool IsQzss(uint8_t id) { return id >= 66 && id <= 70; }

} // namespace

TpMeSoCont::TpMeSoCont(const TpMeSrchObjFactory& factory, TpMeEvtRouter* router,
    TpMeChanMgr* chanMgr, TpMeAsicPcktCtx* chip, TpMeSrchObjHost* acqMgr,
    TpMeMeasAidFilter* aidFilter)
    : m_factory(factory),
      m_router(router),
      m_chanMgr(chanMgr),
      m_chip(chip),
      m_acqMgr(acqMgr),
      m_aidFilter(aidFilter)
{
    CheckHook(0x3114);
    TP_LOG(kLevel, "Size,alUnionSrchObjMem,%ld\n", static_cast<long>(sizeof(Slot)));
    TP_LOG(kLevel, "Size,TpMeSrchObj,%ld\n", static_cast<long>(m_factory.objectBytes));
    TP_LOG(kLevel, "Size,TpDspBase,%ld\n", static_cast<long>(sizeof(TpDspBase)));
    TP_LOG(kLevel, "Size,TpDspBinwmm,%ld\n", static_cast<long>(sizeof(TpDspBinwmm)));
    // A set bit in m_free means an empty slot, so all slots start out set.
    for (int16_t i = 0; i < kSlots; ++i)
        m_free.Set(static_cast<uint32_t>(i));
}

TpMeSoCont::~TpMeSoCont()
{
    for (int16_t i = 0; i < kSlots; ++i)
        Destroy(i);
}

// Safe to call for an empty slot, which the destructor relies on when it walks them all. The
// object lives in the container's own storage, so its destructor is called directly and nothing is
// deleted. The slot joins m_free last, so IsUsed still reports it while the object is being torn
// down.
void TpMeSoCont::Destroy(int16_t index)
{
    TpMeSrchObjIf* so = Live(index);
    if (so == nullptr)
        return;
    so->~TpMeSrchObjIf();
    m_objects[index] = nullptr;
    TP_LOG(kLevel, "Normal SO %d destroyed\n", index);
    m_free.Set(static_cast<uint32_t>(index));
}

uint8_t TpMeSoCont::GetSignalByte(int16_t index) const
{
    const TpMeSrchObjIf* so = Live(index);
    return so != nullptr ? so->GetSignalByte() : 0;
}

// Holds one satellite id, or nothing when the slot has no live object.
TpUtlSet TpMeSoCont::GetSatSet(int16_t index) const
{
    TpUtlSet set;
    const TpMeSrchObjIf* so = Live(index);
    if (so != nullptr)
        set.Set(so->GetSvId());
    return set;
}

// The mark is written even when the returned pointer is null, so callers must check the pointer
// separately.
TpMeSrchObjIf* TpMeSoCont::Get(int16_t index, bool* marked) const
{
    if (marked != nullptr)
        *marked = IsMarked(index);
    return Live(index);
}

// Returns 0 for a slot without a live object. The spare output is set to -1 whatever the slot
// holds.
uint8_t TpMeSoCont::GetSatellite(int16_t index, int16_t* spare) const
{
    if (spare != nullptr)
        *spare = -1;
    const TpMeSrchObjIf* so = Live(index);
    return so != nullptr ? so->GetSvId() : 0;
}

bool TpMeSoCont::GetAidOwner(int16_t index) const
{
    const TpMeSrchObjIf* so = Live(index);
    return so != nullptr && so->IsAidOwner();
}

bool TpMeSoCont::IsInHacq(int16_t index) const
{
    TpMeSrchObjIf* so = Live(index);
    return so != nullptr && so->IsInHacq();
}

bool TpMeSoCont::IsTracking(int16_t index) const
{
    const TpMeSrchObjIf* so = Live(index);
    return so != nullptr && so->GetPhase() == 3;
}

bool TpMeSoCont::IsSynchronizing(int16_t index) const
{
    const TpMeSrchObjIf* so = Live(index);
    return so != nullptr && so->GetPhase() == 2;
}

// Works from m_free, not from the object pointer, so a slot counts as used from the moment Create
// takes it, before the object is built. An index out of range is unused.
bool TpMeSoCont::IsUsed(int16_t index) const
{
    return index >= 0 && index < kSlots && !m_free.IsSet(static_cast<uint32_t>(index));
}

bool TpMeSoCont::IsMarked(int16_t index) const
{
    return index >= 0 && index < kSlots && m_marks.IsSet(static_cast<uint32_t>(index));
}

// Busy means phase 2 or 3, the phases IsSynchronizing and IsTracking test for. SBAS satellites and
// ids outside 1 to 70 are left out: ids 5 and 60 both tracking give 2 and true, ids 5 and 40 give
// 1 and false.
bool TpMeSoCont::MoreThanOneBusy() const
{
    int busy = 0;
    for (int16_t i = 0; i < kSlots; ++i) {
        const TpMeSrchObjIf* so = Live(i);
        if (so == nullptr || IsSbas(so->GetSvId()) || so->GetSvId() < 1 || so->GetSvId() > 70)
            continue;
        if (so->GetPhase() == 2 || so->GetPhase() == 3)
            ++busy;
    }
    return busy > 1;
}

// The caller passes its own slot as the exception so that it does not find itself; a negative
// value excludes no slot.
bool TpMeSoCont::OtherTracking(uint8_t svId, int16_t except) const
{
    for (int16_t i = 0; i < kSlots; ++i) {
        const TpMeSrchObjIf* so = Live(i);
        if (so != nullptr && i != except && so->GetSvId() == svId && so->GetPhase() == 3)
            return true;
    }
    return false;
}

// Like OtherTracking, but an object in whatever phase counts.
bool TpMeSoCont::OtherExists(uint8_t svId, int16_t except) const
{
    for (int16_t i = 0; i < kSlots; ++i) {
        const TpMeSrchObjIf* so = Live(i);
        if (so != nullptr && i != except && so->GetSvId() == svId)
            return true;
    }
    return false;
}

// Returns the slot index, -2 when the channel rule refuses the satellite, or -1 when there is no
// free slot or no factory function. Callers must treat every negative value as no object created.
int16_t TpMeSoCont::Create(int16_t channel, uint8_t svId, const TpMeSoCreate& c)
{
    if (m_free.IsEmpty())
        TpLog::AssertFailed(kModule, __LINE__);
    // Satellite 40 on channel 3 gets -2 unless forced; on channel 8 it is accepted. The test comes
    // before a slot is taken, so a refusal leaves nothing to undo.
    if (!c.force && channel != 8 && (IsSbas(svId) || IsQzss(svId)))
        return -2;
    int16_t index = -1;
    // The lowest free slot wins: with 0 and 1 in use and 2 free, the index is 2.
    for (int16_t i = 0; i < kSlots && index < 0; ++i)
        if (m_free.IsSet(static_cast<uint32_t>(i)))
            index = i;
    if (index < 0 || m_factory.create == nullptr)
        return -1;
    // Taken before the factory runs, so the slot already counts as used while the object is
    // constructed.
    m_free.Reset(static_cast<uint32_t>(index));
    TP_LOG(kLevel, "Normal SO %d created\n", index);
    TpMeSrchObjArgs a;
    a.channel = channel;
    a.svId = svId;
    a.signalByte = c.signalByte;
    a.index = index;
    a.parent = c.parent;
    for (int i = 0; i < 8; ++i) {
        a.list1[i] = c.list1[i];
        a.list2[i] = c.list2[i];
    }
    a.bitNeeded = c.bitNeeded;
    a.dataBitsNeeded = c.dataBitsNeeded;
    a.trackMode = c.trackMode;
    a.aidOwner = c.aidOwner;
    // Block tracking as the chip configuration selects it (the search object leaves it off
    // for SBAS satellites).
    const TpMeAsicCfg* cfg = m_chip != nullptr ? m_chip->Cfg() : nullptr;
    a.batTracking = cfg != nullptr && cfg->m_bBatTracking != 0;
    a.router = m_router;
    a.chanMgr = m_chanMgr;
    a.host = m_acqMgr;
    a.aidFilter = m_aidFilter;
    a.chip = m_chip;
    a.pmmReportMs = c.pmmReportMs;
    a.pmmCorrMs = c.pmmCorrMs;
    a.deferStart = false;
    // The factory builds the object inside this slot's storage, and the container keeps the
    // pointer to destroy it later through Destroy.
    m_objects[index] = m_factory.create(m_storage[index].bytes, a);
    return index;
}
