// What assistance the engine needs: the required-assistance record and its "<tpAid>" log.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "TpLog.h"
#include "TpPeAsstMgr.h"
#include "TpPeTimeManager.h"

// Works out which assistance data the engine still lacks and writes the result to the log.
// GetRequiredAsst fills one record with the position, time and oscillator state, then lets the Add
// methods go through the ephemeris, PQY and almanac stores. Each of them appends entries to the
// list of its source and may clear bits in the need masks, where a set bit marks a satellite still
// wanted. The masks must be set before they are cleared, so the order of those calls matters.
// LogAidRequest prints a finished record, and the helpers at the top turn ages and sources into
// text.
const char* TpFormatSeconds(int32_t seconds, char* buffer, int size)
{
    if (seconds == TpPeAidEntry::kInvalid) {
        std::snprintf(buffer, static_cast<size_t>(size), "invalid");
        return buffer;
    }
    const char* sign = seconds < 0 ? "-" : "";
    // Converted to double before the sign is removed, since the magnitude of the most negative
    // int32_t does not fit an int32_t.
    const double s = std::fabs(static_cast<double>(seconds));
    // The unit grows with the value: 1700 prints as 1700s, 7200 as 2.0h and 200000 as 2.3d, the
    // last two padded to four characters before the unit.
    if (s < 1701)
        std::snprintf(buffer, static_cast<size_t>(size), "%s%ds", sign, static_cast<int>(s));
    else if (s < 176401)
        std::snprintf(buffer, static_cast<size_t>(size), "%s%4.1fh", sign, s / 3600.0);
    else
        std::snprintf(buffer, static_cast<size_t>(size), "%s%4.1fd", sign, s / 86400.0);
    return buffer;
}

namespace {

const char* SourceText(int32_t s)
{
    static const char* const kTexts[] = {"BE", "ALM", "PQY", "CBEE"};
    return s >= 0 && s <= 3 ? kTexts[s] : "TP_AID_SOURCE_unknown";
}

void LogAidEntry(int32_t source, const TpPeAidEntry& e)
{
    if (!TpLog::IsEnabled(6))
        return;
    // Three separate buffers, because all three texts must be alive in the same Printf call.
    char age[16], exp[16], cal[16];
    TpFormatSeconds(e.ageS, age, sizeof age);
    TpFormatSeconds(e.expiresS, exp, sizeof exp);
    if (e.calAgeS != TpPeAidEntry::kInvalid)
        TpLog::Printf(6, "<tpAid> %-4s %-4s %4d %8s %8s %8s\n", SourceText(source),
            TpGnssText(e.gnss), e.sv, age, exp, TpFormatSeconds(e.calAgeS, cal, sizeof cal));
    else
        TpLog::Printf(6, "<tpAid> %-4s %-4s %4d %8s %8s\n", SourceText(source), TpGnssText(e.gnss),
            e.sv, age, exp);
}

} // namespace

// Lists the GPS or QZSS ephemerides that came by broadcast or assistance and returns how many were
// listed. It begins by marking every satellite as needed, so it must run before AddPqyEntries and
// AddAlmEntries for the same constellation, or the bits they cleared would be set again.
int TpPeAsstMgr::AddEphEntries(TpPeEphMgr& eph, TpPeRqdAsst* out, uint32_t towS)
{
    const bool gps = eph.Gnss() == TP_GNSS_GPS;
    if (gps)
        out->needGps = 0xFFFFFFFFu;
    else
        out->needQzss = 0xFFFFFFFFu;
    int count = 0;
    const uint8_t last = gps ? 32 : 5;
    for (uint8_t sv = 1; sv <= last; ++sv) {
        TpPeEphRecord r;
        if (!eph.GetEph(sv, &r, false)
            || (r.sourceKind != TP_EPH_SRC_BROADCAST && r.sourceKind != TP_EPH_SRC_ASSIST))
            continue;
        // Noted before the age test, so an ephemeris outside its fit interval still reports its
        // issue number.
        if (gps)
            out->iode[sv - 1] = static_cast<uint8_t>(r.iode);
        const int32_t half = static_cast<int32_t>(eph.GetFitIntervalSec(r) / 2u);
        int32_t n = static_cast<int32_t>(towS) - r.toe;
        // Both times count from the start of a week, so the difference is folded into half a week
        // either way. With towS 100 and toe 604000, n goes from -603900 to 900; a fit interval of
        // four hours makes half 7200, which leaves 6300 s and an age of 8100 s.
        if (n > 302400)
            n -= 604800;
        else if (n < -302400)
            n += 604800;
        const uint8_t toeByte = static_cast<uint8_t>((r.toe / 16) & 0xFF);
        if (gps
            && (r.week > out->newestWeek
                || (r.week == out->newestWeek && toeByte > out->newestToe))) {
            out->newestWeek = static_cast<uint16_t>(r.week);
            out->newestToe = toeByte;
        }
        // Beyond this test n lies strictly inside the fit interval, so the remaining time and the
        // age are both above zero.
        if (std::abs(n) >= half)
            continue;
        TpPeAidEntry e;
        e.gnss = static_cast<uint8_t>(eph.Gnss());
        e.sv = sv;
        e.expiresS = half - n;
        e.ageS = n + half;
        if (!out->list[0].Add(e))
            break;
        LogAidEntry(0, e);
        ++count;
        // An ephemeris with a minute or less left is listed and counted but stays requested, so
        // that its replacement can arrive.
        if (gps && e.expiresS > 60)
            out->needGps &= ~(1u << (sv - 1));
    }
    return count;
}

// Holding an almanac does not meet a need. It serves to drop satellites that are below the
// horizon, which takes a user position and a known age; with a null posEcef no need bit changes.
void TpPeAsstMgr::AddAlmEntries(int32_t gnss, TpPeRqdAsst* out, const double* posEcef)
{
    const uint8_t last = gnss == TP_GNSS_GPS ? 32 : gnss == TP_GNSS_GLNS ? 24 : 5;
    uint32_t* need = gnss == TP_GNSS_GPS ? &out->needGps
        : gnss == TP_GNSS_GLNS           ? &out->needGlns
                                         : &out->needQzss;
    for (uint8_t sv = 1; sv <= last; ++sv) {
        TpPeAlmEntry a;
        if (!almMgr_.GetHealthyAlm(gnss, sv, &a))
            continue;
        const int32_t age = static_cast<int32_t>(almMgr_.GetAlmAgeSec(a));
        TpPeAidEntry e;
        e.gnss = static_cast<uint8_t>(gnss);
        e.sv = sv;
        e.ageS = age;
        // An age of 778463 leaves 15000000 s. At or beyond the limit expiresS keeps the entry's
        // default.
        if (age < 15778463)
            e.expiresS = 15778463 - age;
        if (!out->list[1].Add(e))
            return;
        LogAidEntry(1, e);
        if (posEcef != nullptr && age != TpPeAidEntry::kInvalid) {
            bool valid = false;
            const int8_t el = AlmMgr::ComputeRoughElevation(gnss, age, posEcef, a, &valid);
            if ((*need & (1u << (sv - 1))) != 0 && valid && el < 0)
                *need &= ~(1u << (sv - 1));
        }
    }
}

// reach-kept: test seam: the extended-ephemeris validity window, as a read file sets it
void TpPeAsstMgr::SetPqyValidity(int32_t gnss, uint32_t startS, uint32_t endS)
{
    pqy_.SetValidity(gnss, startS, endS);
}

// nowS counts seconds on through the GPS weeks and must be on the same scale as the bounds of the
// period. The early return after its end also keeps endS - nowS from wrapping.
void TpPeAsstMgr::AddPqyEntries(int32_t gnss, TpPeRqdAsst* out, uint32_t nowS)
{
    const TpPePqyConstRecord* period = pqy_.Record(gnss);
    if (period == nullptr || nowS >= period->endS)
        return;
    TpUtlSet set;
    set.InitSmall();
    int32_t seconds[TpPeEphMgr::kMaxSv];
    int32_t calAge[TpPeEphMgr::kMaxSv];
    uint32_t* need = &out->needGps;
    uint8_t last = 0;
    if (gnss == TP_GNSS_SBAS) {
        need = &out->needSbas;
        for (uint16_t id = 33; id <= 51; ++id) {
            int32_t source = 0;
            if (waas_.GetSbasSatSource(id, &source) && source == 3) {
                // The set is indexed by satellite number from 1 but calAge from 0: id 33 is number
                // 1 in the set and element 0 in the array.
                set.Set(static_cast<uint32_t>(id - 32));
                calAge[id - 33] = 0;
            }
        }
        last = 19;
    } else if (gnss == TP_GNSS_GPS || gnss == TP_GNSS_QZSS) {
        TpPeEphMgr& eph = gnss == TP_GNSS_GPS ? gpsEph_ : qzssEph_;
        need = gnss == TP_GNSS_GPS ? &out->needGps : &out->needQzss;
        if (eph.GetUsablePqyEphSet(&set, seconds, calAge) == 0)
            return;
        last = gnss == TP_GNSS_GPS ? 32 : 5;
    } else if (gnss == TP_GNSS_GLNS) {
        // The Kepler-form orbits of the file, by orbital slot.
        need = &out->needGlns;
        if (glnsEph_.Kepler().GetUsablePqyEphSet(&set, seconds, calAge) == 0)
            return;
        last = 24;
    } else {
        return;
    }
    for (uint8_t sv = 1; sv <= last; ++sv) {
        if (!set.IsSet(sv))
            continue;
        *need &= ~(1u << (sv - 1));
        TpPeAidEntry e;
        e.gnss = static_cast<uint8_t>(gnss);
        e.sv = sv;
        // Expiry and age follow the period of the whole constellation, not the single satellite.
        // For a period from 1000000 to 1604800 and nowS 1086400, 518400 s are left and the age is
        // 86400 s; before the start the age is 0.
        e.expiresS = static_cast<int32_t>(period->endS - nowS);
        e.ageS = nowS > period->startS ? static_cast<int32_t>(nowS - period->startS) : 0;
        e.calAgeS = calAge[sv - 1];
        if (!out->list[2].Add(e))
            return;
        LogAidEntry(2, e);
    }
}

void TpPeAsstMgr::AddSbasEphEntries(TpPeRqdAsst* out)
{
    for (uint16_t id = 33; id <= 51; ++id) {
        int32_t source = 0;
        // Only source 1 belongs in this list; satellites with source 3 are picked up by
        // AddPqyEntries.
        if (!waas_.GetSbasSatSource(id, &source) || source != 1)
            continue;
        out->needSbas &= ~(1u << (id - 33));
        const int32_t left = waas_.GetSbasTimeLeft(id);
        if (left == 0)
            continue;
        TpPeAidEntry e;
        e.gnss = TP_GNSS_SBAS;
        e.sv = static_cast<uint8_t>(id - 32);
        e.expiresS = left;
        // The age is the part of 2160 s already used: 2000 s left gives an age of 160 s.
        e.ageS = 2160 - left;
        if (!out->list[0].Add(e))
            return;
        LogAidEntry(0, e);
    }
}

void TpPeAsstMgr::AddGlnsEphEntries(TpPeRqdAsst* out, uint32_t lms)
{
    for (uint8_t slot = 1; slot <= 24; ++slot) {
        const int32_t k = glnsStatus_.GetChannelOfSlot(slot, lms);
        if (k < -7 || k > 6)
            continue;
        TpPeGlnsEph eph;
        int32_t ageMs = 0;
        // The ephemeris is asked for by channel, and two GLONASS satellites on opposite sides of
        // the earth can share one. Comparing the slot keeps the data of one from counting for the
        // other.
        if (!glnsEph_.GetEph(static_cast<uint16_t>(59 + k), &eph, lms, &ageMs) || eph.slot != slot)
            continue;
        out->needGlns &= ~(1u << (slot - 1));
        TpPeAidEntry e;
        e.gnss = TP_GNSS_GLNS;
        e.sv = slot;
        // The window reaches 1800 s to either side of the reference time: an ageMs of 600000 gives
        // 1200 s left and an age of 2400 s.
        e.expiresS = 1800 - ageMs / 1000;
        e.ageS = ageMs / 1000 + 1800;
        if (!out->list[0].Add(e))
            return;
        LogAidEntry(0, e);
    }
}

void TpPeAsstMgr::AddSbasAlmEntries(TpPeRqdAsst* out)
{
    // These aids depend on the user position and are refreshed by UpdateSbasAid, so
    // GetRequiredAsst calls this method only when a position is held.
    for (const TpMeSatAid& a : waas_.SbasAids().aid) {
        if (a.svId < 33 || a.svId > 51 || !a.signals.IsSet(6) || !a.signals.IsSet(7))
            continue;
        TpPeAidEntry e;
        e.gnss = TP_GNSS_SBAS;
        e.sv = static_cast<uint8_t>(a.svId - 32);
        // Expiry and age are fixed figures here, not measured ones.
        e.expiresS = 15778463;
        e.ageS = 604800;
        if (!out->list[1].Add(e))
            return;
        LogAidEntry(1, e);
        if (a.elevation < 0)
            out->needSbas &= ~(1u << (a.svId - 33));
    }
}

void TpPeAsstMgr::GetRequiredAsst(TpPeRqdAsst* out)
{
    out->Init();
    // No age can be worked out without GPS time, so everything is requested through the flags, and
    // the lists and masks stay as Init left them.
    if (time_ == nullptr || !time_->IsTimeKnown()) {
        out->flags = TP_RQD_ANY | TP_RQD_POS | TP_RQD_NAV | TP_RQD_TIME;
        return;
    }
    TP_LOG(5, "<tpAid> SRC  GNSS   ID      Age  Expires  [Calib]\n");
    double ecef[3], lla[3];
    const bool havePos = asstPos_.GetEcef(ecef) != 0;
    const bool haveLla = asstPos_.GetLla(lla);
    // Must come before AddSbasAlmEntries, which reads the elevations from these aids.
    if (haveLla)
        waas_.UpdateSbasAid(lla[0], lla[1]);
    TpPeAsstPosRecord pos;
    const int32_t src = asstPos_.GetPos(&pos);
    if (havePos) {
        out->lat = pos.lat;
        out->lon = pos.lon;
        out->hgt = pos.hgt;
        out->hAcc = pos.hAcc;
        out->vAcc = pos.vAcc;
        int32_t age = -1;
        (void)asstPos_.GetAgeSec(&age);
        out->posAgeS = age;
    }
    // A position from storage still fills the record, but a better one is requested all the same.
    if (src != TpPeAsstPosMgr::FROM_KF && src != TpPeAsstPosMgr::FROM_AGPS)
        out->flags |= TP_RQD_POS;
    TpGpsTime now;
    time_->LmsToGpsTime(time_->GetCurrentLms(), &now, false);
    out->week = now.week;
    out->towMs = now.towMs;
    out->timeUncUs = now.uncertaintyUs;
    out->oscPpb = osc_.OffsetPpb();
    // Clamped before the cast, because -1 would turn into 65535.
    out->oscUncPpb = static_cast<uint16_t>(std::max<int16_t>(osc_.UncertaintyPpb(), 0));
    if (!links_->HasRangeAids())
        links_->RecomputeRangeAids(time_->GetCurrentLms());
    const uint32_t nowS = static_cast<uint32_t>(now.week) * 604800u + now.towMs / 1000u;
    // Null tells AddAlmEntries to leave the need masks alone, since no elevation can be computed
    // without a position.
    const double* at = havePos ? ecef : nullptr;
    // Within GPS this call comes first because it sets the mask that the next two clear. The calls
    // are also grouped by constellation, as LogAidRequest prints a name each time the
    // constellation changes within a list.
    const int c = AddEphEntries(gpsEph_, out, now.towMs / 1000u);
    AddPqyEntries(TP_GNSS_GPS, out, nowS);
    // The CBEE source holds no satellites: its list stays empty.
    AddAlmEntries(TP_GNSS_GPS, out, at);
    AddGlnsEphEntries(out, time_->GetCurrentLms());
    AddPqyEntries(TP_GNSS_GLNS, out, nowS);
    AddAlmEntries(TP_GNSS_GLNS, out, at);
    AddSbasEphEntries(out);
    AddPqyEntries(TP_GNSS_SBAS, out, nowS);
    if (haveLla)
        AddSbasAlmEntries(out);
    (void)AddEphEntries(qzssEph_, out, now.towMs / 1000u);
    AddPqyEntries(TP_GNSS_QZSS, out, nowS);
    AddAlmEntries(TP_GNSS_QZSS, out, at);
    // Only the GPS ephemerides listed by AddEphEntries count towards the six; the QZSS count is
    // discarded and PQY orbits are not included.
    if (c < 6)
        out->flags |= TP_RQD_NAV;
    TP_LOG(7, "<tpAid> REQUEST NAV 0x%x  %d  0x%x\n", out->flags, c, ~out->needGps);
    if (!havePos || out->posAgeS > 3600)
        out->flags |= TP_RQD_POS;
    // Derived last, once the position, navigation and time flags are final.
    if (out->flags & (TP_RQD_POS | TP_RQD_NAV | TP_RQD_TIME))
        out->flags |= TP_RQD_ANY;
}

void TpPeAsstMgr::LogAidRequest(const char* req, const char* cb, const TpPeRqdAsst& r) const
{
    if (!TpLog::IsEnabled(5))
        return;
    const char letters[] = "APNTM";
    char f[6];
    for (int i = 0; i < 5; ++i) {
        const char l = letters[i];
        // A set flag shows as a capital: with bits 0 and 2 set the text is ApNtm.
        f[i] = (r.flags & (1u << i)) ? l : static_cast<char>(l - 'A' + 'a');
    }
    f[5] = 0;
    TpLog::Printf(5, "<tpAid> REQUEST(%s,%s) {%s}\n", req, cb, f);
    TpLog::Printf(5, "<tpAid> need  %08x.%05x.%06x.%x\n", r.needGps, r.needSbas & 0x7FFFFu,
        r.needGlns & 0xFFFFFFu, r.needQzss & 7u);
    TpLog::Printf(5, "<tpAid> OSC %ld+/-%luppb\n", static_cast<long>(r.oscPpb),
        static_cast<unsigned long>(r.oscUncPpb));
    char age[16];
    TpLog::Printf(5, "<tpAid> LLA %.6f,%.6f,%.1f +/-%.1fm(H) %.1fm(V) %s\n", r.lat, r.lon, r.hgt,
        r.hAcc, r.vAcc, TpFormatSeconds(r.posAgeS, age, sizeof age));
    TpLog::Printf(5, "<tpAid> TIME %huw:%lums +/-%luus\n", r.week,
        static_cast<unsigned long>(r.towMs), static_cast<unsigned long>(r.timeUncUs));
    // Prints the lists as ephemeris, PQY, CBEE and almanac, which is not their index order.
    static const int kOrder[4] = {0, 2, 3, 1};
    for (int li : kOrder) {
        const TpPeAidList& l = r.list[li];
        char line[512];
        int n = std::snprintf(line, sizeof line, "<tpAid> %s[%d]", SourceText(l.source), l.count);
        int onLine = 0;
        // No gnss value equals -1, so the first entry always prints its constellation name.
        int lastGnss = -1;
        // snprintf returns the length it wanted, so n could run past the buffer. Stopping with 40
        // characters in reserve prevents this, as one pass adds fewer than that; entries beyond
        // this point are left out of the log.
        for (int i = 0; i < l.count && n < static_cast<int>(sizeof line) - 40; ++i) {
            const TpPeAidEntry& e = l.entry[i];
            // A new constellation starts a fresh line once more than 7 numbers stand on the
            // current one; otherwise its name follows after a space. Within one constellation the
            // line breaks after 15 numbers.
            if (e.gnss != lastGnss) {
                n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s%s",
                    onLine > 7 ? "\n<tpAid> +" : " ", TpGnssText(e.gnss));
                if (onLine > 7)
                    onLine = 0;
                lastGnss = e.gnss;
            }
            n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), " %d", e.sv);
            if (++onLine == 15) {
                n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), "\n<tpAid> +");
                onLine = 0;
            }
        }
        TpLog::Printf(5, "%s\n", line);
    }
    TpLog::Printf(5, "</tpAid>\n");
}
