// GLONASS inter-channel biases and their NV record.
#include "TpPeGlnsIcbMgr.h"

#include "TpLog.h"
#include "TpUtlSlogCodec.h"

void TpPeGlnsIcbMgr::Clear()
{
    for (Entry& e : entries_)
        e = Entry();
}

// Index 0 stands for channel -7 and index 13 for channel 6.
bool TpPeGlnsIcbMgr::CheckIndex(int index)
{
    if (index >= 0 && index < kChannels)
        return true;
    TpLog::AssertFailed("tppe_glnsicbmgr", __LINE__);
    return false;
}

// A set value of 0 stores the numbers but leaves the channel unset for IsSet, Get and Serialize.
void TpPeGlnsIcbMgr::Set(int index, uint32_t set, double bias, double variance)
{
    if (!CheckIndex(index))
        return;
    entries_[index] = Entry{set, bias, variance};
}

bool TpPeGlnsIcbMgr::IsSet(int index) const
{
    return CheckIndex(index) && entries_[index].set != 0;
}

// On false, for a bad index or an unset channel, the three outputs keep their old values.
bool TpPeGlnsIcbMgr::Get(int index, uint32_t* set, double* bias, double* variance) const
{
    if (!IsSet(index))
        return false;
    *set = entries_[index].set;
    *bias = entries_[index].bias;
    *variance = entries_[index].variance;
    return true;
}

// Writes one record per set channel, tagged with the channel number and not the index.
void TpPeGlnsIcbMgr::Serialize(TpUtlSlogOutput* sink) const
{
    if (!TpUtlSlogCodec::IsWanted(sink))
        return;
    for (int i = 0; i < kChannels; ++i) {
        const Entry& e = entries_[i];
        if (e.set == 0)
            continue;
        TpUtlSlogCodec rec;
        rec.StartRecord(kNvType, kNvVersion);
        rec.PutS8(static_cast<int8_t>(i - 7));
        rec.PutU32(e.set);
        rec.PutDouble(e.bias);
        rec.PutDouble(e.variance);
        rec.WriteRecord(sink);
    }
}

// Reads the fields in the order Serialize writes them. The entry is stored only after the length
// and the channel have been checked, so a bad record leaves the existing bias in place.
bool TpPeGlnsIcbMgr::Deserialize(TpUtlSlogCodec& record)
{
    if (record.Type() != kNvType || record.SubType() != kNvVersion)
        return false;
    const int k = record.GetS8();
    Entry e;
    e.set = record.GetU32();
    e.bias = record.GetDouble();
    e.variance = record.GetDouble();
    if (!record.CheckEnd(__LINE__))
        return false;
    if (k < -7 || k > 6) {
        TpLog::AssertFailed("tppe_glnsicbmgr", __LINE__);
        return false;
    }
    entries_[k + 7] = e;
    return true;
}
