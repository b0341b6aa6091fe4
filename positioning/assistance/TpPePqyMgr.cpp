// The extended-ephemeris (PQY) manager: bad sets, file identifier, prediction periods and the
// file's satellite records, their NV records, and the forwarders the file reader applies a file
// through.
#include "TpPePqyMgr.h"

#include "TpPeGlnTimeMgr.h"
#include "TpPeGlnsEphMgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AlmMgr.h"
#include "TpAsstRecords.h"
#include "TpLog.h"
#include "TpPeEphMgr.h"
#include "TpPeUtcMgr.h"
#include "TpPeWaasMgr.h"
#include "TpUtlSlogCodec.h"

namespace {

// Stores what is known about the current PQY file: its 16-byte identifier, the satellites marked
// bad, the prediction period of each constellation and up to 32 satellite records. The file reader
// calls SetValidity while it parses and the other setters when it applies a file; those for
// ephemerides, almanacs and time parameters pass straight on to the manager concerned. loaded_
// tells whether the identifier is meaningful, and it gates both writing and restoring the bad
// sets. Constellations are indexed 0 GPS, 1 SBAS, 2 GLONASS and 3 QZSS throughout.
const char* ConstName(int i)
{
    static const char* const kNames[] = {"GPS", "SBAS", "GLONASS", "QZSS"};
    return i >= 0 && i < 4 ? kNames[i] : "unknownGnss";
}

} // namespace

TpPePqyMgr::TpPePqyMgr(
    AlmMgr* alm, TpPeEphMgr* gps, TpPeWaasMgr* sbas, TpPeEphMgr* qzss, TpPeUtcMgr* utc)
    : alm_(alm), gps_(gps), sbas_(sbas), qzss_(qzss), utc_(utc)
{
    ClearBadSets();
}

// Forgets the file identifier too, through loaded_, but keeps the prediction periods and the
// satellite records.
void TpPePqyMgr::ClearBadSets()
{
    for (TpPePqyConstRecord& c : consts_)
        c.bad.ClearAll();
    loaded_ = 0;
}

// An index outside the sets is ignored here and in ClearBad, and IsBad answers false for it.
void TpPePqyMgr::MarkBad(int32_t constellation, uint32_t satIndex)
{
    if (constellation >= 0 && constellation < kConsts && satIndex < 96)
        consts_[constellation].bad.Set(satIndex);
}

void TpPePqyMgr::ClearBad(int32_t constellation, uint32_t satIndex)
{
    if (constellation >= 0 && constellation < kConsts && satIndex < 96)
        consts_[constellation].bad.Reset(satIndex);
}

bool TpPePqyMgr::IsBad(int32_t constellation, uint32_t satIndex) const
{
    return constellation >= 0 && constellation < kConsts && satIndex < 96
        && consts_[constellation].bad.IsSet(satIndex);
}

// The pointer leads into consts_, so its holder sees later changes made through SetValidity or
// MarkBad.
const TpPePqyConstRecord* TpPePqyMgr::Record(int32_t constellation) const
{
    return constellation >= 0 && constellation < kConsts ? &consts_[constellation] : nullptr;
}

uint32_t TpPePqyMgr::GetFileId(uint8_t* out, uint32_t capacity) const
{
    if (loaded_ == 0 || capacity < 1 || out == nullptr)
        return 0;
    // A small buffer gets the leading bytes of the identifier, and the return value tells how
    // many; no terminator is added.
    const uint32_t n = std::min<uint32_t>(16, capacity);
    std::memcpy(out, fileId_, n);
    return n;
}

void TpPePqyMgr::SetFileId(const uint8_t* digest16)
{
    if (digest16 == nullptr)
        return;
    // Reading the same file again must not lose the bad marks gathered while using it, so an equal
    // identifier changes nothing.
    if (loaded_ != 0 && std::memcmp(digest16, fileId_, sizeof fileId_) == 0)
        return;
    // Marks made against another file's predictions do not apply to this one. The periods are left
    // alone because the reader has already set them from the new file when it gets here.
    for (TpPePqyConstRecord& c : consts_)
        c.bad.ClearAll();
    std::memcpy(fileId_, digest16, sizeof fileId_);
    loaded_ = 1;
}

void TpPePqyMgr::SetValidity(int32_t constellation, uint32_t startS, uint32_t endS)
{
    if (constellation < 0 || constellation >= kConsts)
        return;
    consts_[constellation].startS = startS;
    consts_[constellation].endS = endS;
}

// Numbers start at 1, so satellite 32 is sats_[31]. Null is returned for any selector but 0, and
// the callers use that as their range check.
TpPePqySatRecord* TpPePqyMgr::GetSatRecord(uint8_t selector, uint8_t number)
{
    if (selector != 0 || number < 1 || number > 32)
        return nullptr;
    return &sats_[number - 1];
}

void TpPePqyMgr::SetSatRecord(uint8_t selector, const TpPePqySatRecord* record)
{
    // Number 0 marks an empty slot, so a record with it is refused rather than stored.
    if (record == nullptr || record->number == 0)
        return;
    if (TpPePqySatRecord* e = GetSatRecord(selector, record->number))
        *e = *record;
}

int TpPePqyMgr::SetAsstEph(int32_t constellation, const TpAsstEph& eph)
{
    if (constellation == 2)
        return glns_ != nullptr ? glns_->SetAsstEph(eph, TP_EPH_SRC_ASSIST) : 0;
    // SBAS has no entry here because its data goes through SetSbasGeoEph. An index without a
    // manager gives 0.
    TpPeEphMgr* m = constellation == 0 ? gps_ : constellation == 3 ? qzss_ : nullptr;
    return m != nullptr ? m->SetAsstEph(eph, TP_EPH_SRC_ASSIST) : 0;
}

void TpPePqyMgr::SetGlnsTimeParams(const TpPeGlnsTimeParams& p)
{
    if (glnTime_ != nullptr)
        glnTime_->SetTimeParams(p.n4, p.dayNumber, p.tauC, p.tauGps, p.leap);
}

bool TpPePqyMgr::SetSbasGeoEph(const TpPeSbasGeoRecord* record)
{
    return record != nullptr && sbas_ != nullptr && sbas_->SetGeoEphem(*record, 3);
}

void TpPePqyMgr::SetSbasSatTable(const uint32_t* words, uint32_t count)
{
    // A table larger than the local array is refused whole, not cut.
    if (words == nullptr || count == 0 || count > TpPeWaasMgr::kSats || sbas_ == nullptr)
        return;
    TpPeSbasSatEntry table[TpPeWaasMgr::kSats];
    for (uint32_t i = 0; i < count; ++i) {
        table[i].prn = static_cast<uint8_t>(words[i] & 0xFFu);
        // The upper half of the word is a signed count of tenths of a degree and the low byte is
        // the PRN: 0xFB500085 gives PRN 133 at -120.0 degrees.
        table[i].longitudeDeg = static_cast<float>(static_cast<int16_t>(words[i] >> 16) / 10.0);
        table[i].companion = 0;
    }
    sbas_->SetSbasSatTable(table, count, 1);
}

void TpPePqyMgr::SetAsstUtc(const TpAsstUtc& utc, const TpGpsTime& gps)
{
    if (utc_ != nullptr)
        utc_->SetAsstUtc(utc, &gps);
}

int TpPePqyMgr::SetAsstAlm(const TpAsstAlm& alm)
{
    return alm_ != nullptr ? alm_->SetAsstAlm(alm) : 0;
}

void TpPePqyMgr::SerializeBadSets(TpUtlSlogOutput* sink) const
{
    // Without a loaded file there is no identifier to tie the marks to, so nothing is written or
    // logged.
    if (loaded_ == 0)
        return;
    if (TpUtlSlogCodec::IsWanted(sink)) {
        TpUtlSlogCodec rec;
        rec.StartRecord(kNvBadType, kNvBadVersion);
        // The order is sets, identifier, starts, ends, the layout DeserializeBadSets expects for
        // version 6.
        for (const TpPePqyConstRecord& c : consts_)
            rec.PutSet(c.bad);
        rec.PutBytes(fileId_, sizeof fileId_);
        for (const TpPePqyConstRecord& c : consts_)
            rec.PutU32(c.startS);
        for (const TpPePqyConstRecord& c : consts_)
            rec.PutU32(c.endS);
        rec.WriteRecord(sink);
    }
    if (!TpLog::IsEnabled(5))
        return;
    char line[160];
    int n = std::snprintf(line, sizeof line, "PQY_BAD {");
    // The log shows the first word of a set, and a constellation without marks is left out.
    for (int i = 0; i < kConsts; ++i)
        if (consts_[i].bad.Any())
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %s 0x%x",
                ConstName(i), static_cast<unsigned>(consts_[i].bad.GetWord(0)));
    TpLog::Printf(5, "%s }\n", line);
}

bool TpPePqyMgr::DeserializeBadSets(TpUtlSlogCodec& record, bool restoreTimes)
{
    // A file already loaded in this run takes precedence over the stored record, and a version
    // newer than this code's is refused.
    if (record.Type() != kNvBadType || loaded_ != 0 || record.SubType() > kNvBadVersion)
        return false;
    const uint32_t v = record.SubType();
    // Versions below 5 hold one set, for GPS, and later ones hold one per constellation. The set's
    // own encoding differs in versions 0 and 1, in 2, and from 3 on.
    const int sets = v >= 5 ? kConsts : 1;
    bool ok = true;
    for (int i = 0; i < sets && ok; ++i) {
        TpUtlSet& s = consts_[i].bad;
        s.ClearAll();
        ok = v <= 1 ? record.GetSet2(s) : v == 2 ? record.GetSet3(s) : record.GetSet(s);
    }
    uint8_t id[16] = {};
    if (ok)
        ok = record.GetBytes(id, sizeof id) == sizeof id;
    uint32_t start[kConsts] = {};
    uint32_t end[kConsts] = {};
    // Versions 4 and 5 carry one start time, for GPS; version 6 has starts and ends for all
    // constellations. They are read even when restoreTimes is false, or CheckEnd would find bytes
    // left over.
    if (ok && (v == 4 || v == 5))
        start[0] = record.GetU32();
    if (ok && v == 6) {
        for (uint32_t& t : start)
            t = record.GetU32();
        for (uint32_t& t : end)
            t = record.GetU32();
    }
    if (!ok || !record.CheckEnd(__LINE__)) {
        TpLog::AssertFailed("tppe_pqymgr", __LINE__);
        return false;
    }
    std::memcpy(fileId_, id, sizeof fileId_);
    if (restoreTimes && v >= 4) {
        for (int i = 0; i < (v == 6 ? kConsts : 1); ++i) {
            consts_[i].startS = start[i];
            if (v == 6)
                consts_[i].endS = end[i];
        }
    }
    // Raised last, so a record that fails to read does not count as a loaded file.
    loaded_ = 1;
    return true;
}

void TpPePqyMgr::SerializeSat(
    uint8_t selector, const TpPePqySatRecord& record, TpUtlSlogOutput* sink) const
{
    if (!TpUtlSlogCodec::IsWanted(sink))
        return;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvSatType, kNvSatVersion);
    rec.PutU32(sectionWord_);
    // The selector and number travel with the record, so DeserializeSat can find the slot whatever
    // order the records come back in.
    rec.PutU8(selector);
    rec.PutU8(record.number);
    for (int32_t t : record.terms)
        rec.PutS32(t);
    rec.WriteRecord(sink);
}

void TpPePqyMgr::SerializeSats(TpUtlSlogOutput* sink) const
{
    for (const TpPePqySatRecord& r : sats_)
        if (r.number != 0)
            SerializeSat(0, r, sink);
}

bool TpPePqyMgr::DeserializeSat(TpUtlSlogCodec& record)
{
    if (record.Type() != kNvSatType || record.SubType() > kNvSatVersion)
        return false;
    (void)record.GetU32(); // the section word of the file that carried it
    const uint8_t selector = record.GetU8();
    TpPePqySatRecord r;
    r.number = record.GetU8();
    for (int32_t& t : r.terms)
        t = record.GetS32();
    if (!record.CheckEnd(__LINE__))
        return false;
    // A record whose selector or number has no slot is dropped, yet the result is true because the
    // record itself was read correctly.
    if (TpPePqySatRecord* e = GetSatRecord(selector, r.number))
        *e = r;
    return true;
}
