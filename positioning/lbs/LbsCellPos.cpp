// The cell position algorithm: towers from the local cell databases (learned first, then
// downloaded), levels to distances by the Okumura-Hata model, the solution by the simplex
// minimiser in a local frame, the mean of too few towers, and the serving cell's position
// when nothing can be solved.
#include "LbsCellPos.h"

#include <cmath>

#include "LbsGeo.h"
#include "LbsLog.h"

namespace {

// With fewer towers than this, NMRComputePosition averages their positions instead of solving.
constexpr int kMinTowers = 3;
constexpr int kMaxSolvedTowers = 15;
// These two model inputs are used for every tower, GSM or WCDMA, whatever its channel.
constexpr double kCellFrequencyMhz = 900, kMobileHeight = 2;

// A tower of either database, in one form.
struct Tower {
    // The defaults matter: -1 marks a radio parameter that is not known, code 255 an uncertainty
    // that is not known, and txPower 40 is used when the record gives no power. Learned cells
    // always keep the 40.
    bool wcdma = false;
    uint16_t mcc = 0, mnc = 0;
    uint32_t identity = 0;
    int32_t arfcn = -1, bsic = -1, psc = -1;
    double lat = 0, lon = 0;
    int16_t altitude = 0;
    uint8_t code = 255;
    int8_t txPower = 40;
};

Tower from_learned(const LbsLearnedCell& c)
{
    Tower t;
    t.wcdma = c.wcdma();
    t.mcc = c.mcc;
    t.mnc = c.mnc;
    t.identity = c.identity;
    if (t.wcdma) {
        t.arfcn = c.channel;
        // Scrambling codes run from 0 to 511. Anything else becomes -1, which the neighbour search
        // excludes.
        t.psc = c.psc < 512 ? c.psc : -1;
    } else {
        // A GSM channel packs both parameters as bsic * 1024 + arfcn: 10277 gives arfcn 37 and
        // bsic 10.
        t.arfcn = c.channel % 1024;
        t.bsic = c.channel / 1024;
    }
    t.lat = Lbs1LatitudeDegrees(c.latitude);
    t.lon = Lbs1LongitudeDegrees(c.longitude);
    t.altitude = c.altitude;
    t.code = c.code;
    return t;
}

Tower from_downloaded(const LbsDownloadedCell& c)
{
    Tower t;
    t.wcdma = c.flags & 1;
    t.mcc = c.mcc;
    t.mnc = c.mnc;
    t.identity = c.identity;
    if (t.wcdma) {
        t.psc = c.radio < 512 ? c.radio : -1;
        // The channel is stored low byte first: 0x38, 0x29 gives 0x2938, which is 10552.
        t.arfcn = c.bytes26[0] | (c.bytes26[1] << 8);
        // 0xff means that no power is given and the default stays. Other values are read as a
        // signed byte, so 0xfe is -2.
        if (c.bytes26[3] != 0xff)
            t.txPower = static_cast<int8_t>(c.bytes26[3]);
    } else {
        t.arfcn = c.radio % 1024;
        t.bsic = c.radio / 1024;
        // For GSM the power sits in byte 1, which holds the high half of the channel in a WCDMA
        // record, so the two layouts must not be mixed.
        if (c.bytes26[1] != 0xff)
            t.txPower = static_cast<int8_t>(c.bytes26[1]);
    }
    t.lat = Lbs1LatitudeDegrees(c.latitude);
    t.lon = Lbs1LongitudeDegrees(c.longitude);
    t.altitude = c.altitude;
    t.code = c.code;
    return t;
}

// The first tower of the learned, then the downloaded database that matches.
template <typename Match> bool find_tower(LbsRilMgr& cells, Match match, Tower& out)
{
    // A linear scan that converts each record before the test, run once for each cell looked up.
    // out is written only on a match, so callers must not use it after a false return.
    LbsDbList& learned = cells.learned();
    for (uint32_t i = 0; i < learned.Count(); ++i) {
        const Tower t = from_learned(LbsLearnedCell::Read(learned.RecordAt(static_cast<int>(i))));
        if (match(t)) {
            out = t;
            return true;
        }
    }
    LbsDb& downloaded = cells.downloaded();
    for (uint32_t i = 0; i < downloaded.Count(); ++i) {
        const Tower t
            = from_downloaded(LbsDownloadedCell::Read(downloaded.RecordAt(static_cast<int>(i))));
        if (match(t)) {
            out = t;
            return true;
        }
    }
    return false;
}

// The first serving cell found in the databases. Both tower passes share it: neighbours are
// accepted only near it, and its position is the fallback when the solver gives none.
struct Primary {
    bool found = false;
    double lat = 0, lon = 0, altitude = 0;
};

void fill(LbsPosRecord& r, const Tower& t, int level)
{
    // The slot is reset first so that nothing of an earlier tower remains. Fields not set below,
    // such as antennaHeight, keep the record's defaults.
    r = LbsPosRecord{};
    r.kind = t.wcdma ? 1 : 0;
    r.mcc = t.mcc;
    r.mnc = t.mnc;
    r.ci = t.identity;
    r.channel = t.arfcn;
    r.code = t.wcdma ? t.psc : t.bsic;
    r.level = static_cast<int16_t>(level);
    // An unknown uncertainty code becomes 0, and the radius is capped at 32767 so that it fits the
    // 16-bit field.
    r.uncertainty = t.code == 255
        ? 0
        : static_cast<int16_t>(std::min(Lbs1UncertaintyRadius(t.code), 32767.0));
    r.txPower = t.txPower;
    r.latitude = t.lat;
    r.longitude = t.lon;
    r.altitude = t.altitude;
}

// Scrambling codes and arfcn/bsic pairs are reused across a network, so a match far from the
// serving cell is likely another tower. 0.08 degrees is about 8.9 km in latitude; in longitude it
// narrows to about 4.5 km at 60 degrees north or south.
bool near_primary(const Tower& t, const Primary& p)
{
    return std::fabs(t.lat - p.lat) <= 0.08 && std::fabs(t.lon - p.lon) <= 0.08;
}

// The level in dBm of an RSCP index; 0 (no measurement) gives none.
bool rscp_level(uint8_t index, int& dbm)
{
    if (index == 0)
        return false;
    // Index 1 gives -115 dBm and 91 gives -25 dBm; larger indexes are held at -25.
    dbm = index <= 91 ? index - 116 : -25;
    return dbm >= -120;
}

// Adds the serving WCDMA cell first, then the measured neighbours that can be placed near the
// primary. Without a primary from this pass or an earlier one it adds nothing, because a
// scrambling code alone does not identify a tower.
void wcdma_towers(LbsPosSolver& s, LbsRilMgr& cells, const LbsCellMeasurements& d, Primary& p)
{
    if (s.count >= kLbsPosRecords)
        return;
    int serving = -1;
    int32_t serving_psc = -1;
    if (d.servingPresent && d.serving.kind == kLbsCellWcdma) {
        const LbsRilCell& c = d.serving;
        Tower t;
        if (find_tower(
                cells,
                [&](const Tower& x) {
                    return x.wcdma && x.mcc == c.mcc && x.mnc == c.mnc && x.identity == c.ucid;
                },
                t)) {
            // The serving cell is entered with level 0 as a placeholder. Its index is kept so that
            // its own measurement, if the list below has one, can be written into the same record.
            serving = s.count;
            fill(s.records[s.count++], t, 0);
            serving_psc = t.psc;
            // A primary set by the GSM pass is not replaced.
            if (!p.found)
                p = Primary{true, t.lat, t.lon, static_cast<double>(t.altitude)};
        } else if (!p.found) {
            LbsLog(2, "MRL: Skip primary cell %d-%d-%d", c.mcc, c.mnc, static_cast<int>(c.ucid));
            return;
        }
    } else if (!p.found) {
        LbsLog(2, "MRL: Not primary cell in the cell list");
        return;
    }
    bool measured = false;
    // The reported count is limited to the array's size before it is used as a loop bound; the
    // cell count of each element is limited likewise.
    const int elements = d.mrlCount < kLbsMrlElements ? d.mrlCount : kLbsMrlElements;
    for (int f = 0; f < elements; ++f) {
        const LbsMrlElement& e = d.mrl[f];
        // Bit 2 of the flags (value 4) tells that the element carries a cell list; without it the
        // cell count is ignored.
        const int n = (e.flags & 4) == 0 ? 0
            : e.cellCount < kLbsMrlCells ? e.cellCount
                                         : kLbsMrlCells;
        LbsLog(2, "MRL: ELMT[%d].cellMeasuredResultsList.n = %d", f, n);
        for (int i = 0; i < n && s.count < kLbsPosRecords; ++i) {
            const LbsMrlCell& mc = e.cells[i];
            if (mc.mode != 1)
                continue; // no scrambling code
            if ((mc.flags & 2) == 0) {
                LbsLog(2, "MRL: Skip neighbor cell RSCP for psc %d not present", mc.psc);
                continue;
            }
            int level = 0;
            if (!rscp_level(mc.rscp, level))
                continue;
            // The serving cell can appear among the measured cells. Its level then goes into the
            // existing record, since a second record would give the same tower twice the weight in
            // the solution.
            if (serving >= 0 && mc.psc == serving_psc) {
                LbsPosRecord& r = s.records[serving];
                r.level = static_cast<int16_t>(level);
                measured = true;
                LbsLog(2, "MRL: FOUND PRIMARY in neighbor cell PSC %d cid %d lat %f lon %f", mc.psc,
                    static_cast<int>(r.ci), r.latitude, r.longitude);
                continue;
            }
            Tower t;
            if (!find_tower(
                    cells,
                    [&](const Tower& x) {
                        // A tower with an unknown scrambling code never matches, and towers with
                        // mnc 748 are not accepted as neighbours. The serving cell lookup above
                        // has no such exclusion, since it compares the full identity.
                        return x.wcdma && x.psc >= 0 && x.psc == mc.psc && x.mnc != 748
                            && near_primary(x, p);
                    },
                    t)) {
                LbsLog(2, "MRL: Skip neighbor cell psc %d", mc.psc);
                continue;
            }
            fill(s.records[s.count++], t, level);
            LbsLog(2, "MRL: Got neighbor cell psc %d cid %d lat %f lon %f", mc.psc,
                static_cast<int>(t.identity), t.lat, t.lon);
            if (serving >= 0 && !measured && t.identity == s.records[serving].ci) {
                LbsLog(2, "####### GOT Primary cid %d in MRL. psc %d arfcnDl %d. rscp = %d",
                    static_cast<int>(t.identity), mc.psc, t.arfcn, level);
                measured = true;
            }
        }
    }
}

// Works like wcdma_towers with arfcn and bsic as the neighbour key, and afterwards corrects the
// serving cell's level from the strongest level received.
void gsm_towers(LbsPosSolver& s, LbsRilMgr& cells, const LbsCellMeasurements& d, Primary& p)
{
    int serving = -1;
    int32_t serving_arfcn = -1, serving_bsic = -1;
    if (d.servingPresent && d.serving.kind == kLbsCellGsm && s.count < kLbsPosRecords) {
        const LbsRilCell& c = d.serving;
        // The databases hold a GSM identity with the area code in the low half and the cell in the
        // high half: lac 0x1234 and ci 0x5678 give 0x56781234.
        const uint32_t identity = c.lac | (static_cast<uint32_t>(c.ci) << 16);
        Tower t;
        if (find_tower(
                cells,
                [&](const Tower& x) {
                    return !x.wcdma && x.mcc == c.mcc && x.mnc == c.mnc && x.identity == identity;
                },
                t)) {
            serving = s.count;
            fill(s.records[s.count++], t, 0);
            serving_arfcn = t.arfcn;
            serving_bsic = t.bsic;
            if (!p.found)
                p = Primary{true, t.lat, t.lon, static_cast<double>(t.altitude)};
        } else if (!p.found) {
            LbsLog(2, "NMR: Not found primary cell %d-%d-%d-%d", c.mcc, c.mnc, c.lac, c.ci);
            return;
        }
    } else if (!p.found) {
        LbsLog(2, "NMR: Not primary cell in the cell list");
        return;
    }
    bool measured = false;
    int max_rx = 0;
    const uint32_t serving_identity = d.servingPresent && d.serving.kind == kLbsCellGsm
        ? d.serving.lac | (static_cast<uint32_t>(d.serving.ci) << 16)
        : 0;
    const int n = d.nmrCount < kLbsNmrElements ? d.nmrCount : kLbsNmrElements;
    for (int i = 0; i < n && s.count < kLbsPosRecords; ++i) {
        const LbsNmrElement& e = d.nmr[i];
        if (e.bsic == 0 && (e.arfcn == 0 || e.arfcn == 1023) && e.rxLev == 0)
            continue; // an empty element
        // The maximum includes elements whose tower is not in the databases, so the serving level
        // can be corrected even when no neighbour is placed.
        if (e.rxLev > max_rx)
            max_rx = e.rxLev;
        if (serving >= 0 && e.arfcn == serving_arfcn && e.bsic == serving_bsic) {
            // Converts the reported level to dBm: rxLev 30 becomes -80.
            s.records[serving].level = static_cast<int16_t>(e.rxLev - 110);
            measured = true;
            LbsLog(2, "NMR: FOUND PRIMARY in neighbor cell arfcn %d bsic %d cid %d lat %f lon %f",
                e.arfcn, e.bsic, static_cast<int>(s.records[serving].ci),
                s.records[serving].latitude, s.records[serving].longitude);
            continue;
        }
        Tower t;
        if (find_tower(
                cells,
                [&](const Tower& x) {
                    // The same restrictions as for WCDMA neighbours: an arfcn/bsic pair is only
                    // trusted near the primary.
                    return !x.wcdma && x.arfcn == e.arfcn && x.bsic == e.bsic && x.mnc != 748
                        && near_primary(x, p);
                },
                t)) {
            const int at = s.count;
            fill(s.records[s.count++], t, e.rxLev - 110);
            LbsLog(2, "NMR: Got neighbor cell arfcn %d bsic %d cid %d lat %f lon %f", e.arfcn,
                e.bsic, static_cast<int>(t.identity), t.lat, t.lon);
            if (serving >= 0 && !measured && t.identity == serving_identity) {
                LbsLog(2,
                    "ERROR:NMR: FOUND another PRIMARY in neighbor cell arfcn %d bsic %d cid %d lat "
                    "%f lon %f, idx %d",
                    e.arfcn, e.bsic, static_cast<int>(t.identity), t.lat, t.lon, at);
                serving = at;
                measured = true;
            }
        } else {
            LbsLog(2, "NMR: Skip neighbor cell arfcn %d bsic %d", e.arfcn, e.bsic);
        }
    }
    {
        // Without a serving record the line shows an empty one.
        const LbsPosRecord none;
        const LbsPosRecord& r = serving >= 0 ? s.records[serving] : none;
        // A measured serving cell weaker than the strongest cell is raised to 5 dB above that one.
        // With serving rxLev 30 (-80 dBm) and a maximum of 40 (-70 dBm), the level becomes 40 -
        // 105 = -65 dBm. The line is logged before the change, so it shows the old level.
        const bool adjust = serving >= 0 && measured && r.level + 110 < max_rx;
        LbsLog(2, "%sAdjust primary %d cid %d to rssi %d instead of %d. psc %d arfcn %d",
            adjust ? "" : "DO NOT ", serving, static_cast<int>(r.ci), max_rx - 105, r.level, r.code,
            r.channel);
        if (adjust)
            s.records[serving].level = static_cast<int16_t>(max_rx - 105);
    }
    // Handles a serving cell that was not in the measurements: its placeholder 0 is replaced by
    // the same estimate, 5 dB above the strongest cell. Without any received level there is
    // nothing to estimate from and the record is left alone.
    if (max_rx == 0 || measured)
        LbsLog(2, "####### DO NOT Add Primary cid to NMR");
    else if (serving >= 0)
        s.records[serving].level = static_cast<int16_t>(max_rx - 105);
}

// The difference between the model's distance and the record's distance, divided by the root of
// the model's distance so that far towers count less per metre. With factor 1, a 500 m difference
// gives 10 at 2500 m but 5 at 10000 m. The divisor falls back to 1 when the distance is not
// positive.
double tower_residual(const LbsPosSolverConfig& c, const LbsPosRecord& r, double factor)
{
    // The sector tables are not in force: no antenna gain at any bearing. The path loss is what
    // the tower sends less what arrives.
    const double gain = 0;
    const double loss = r.txPower - r.level - gain;
    const double m = LbsHataDistance(c, kCellFrequencyMhz, r.antennaHeight, kMobileHeight, loss, 0);
    const double root = m > 0 ? std::sqrt(m) : 1;
    return factor * (m - r.distance) / root;
}

void compute_unc(int towers, double r_to_neigh, LbsPosition& result)
{
    result.flags
        = static_cast<uint8_t>((result.flags | kLbsPosAccuracy | kLbsPosCellComputed) & ~4);
    // Both conditions are needed for a computed accuracy. The averaging path passes a spread of 0
    // and so always gets the fixed 3000.
    if (towers >= kMinTowers && r_to_neigh >= 1) {
        // A spread of 2400 gives accuracy 1000 and accuracy2 100. Spreads below 447.6 are held at
        // 186.5, stored as 186 in the integer field.
        const double u = std::max(r_to_neigh / 2.4, 186.5);
        result.accuracy = static_cast<uint32_t>(u);
        result.accuracy2 = u / 10;
        LbsLog(2, "***ComputeUNC: GOOD: numtow %d mintow %d rtn %f meters %f", towers, kMinTowers,
            r_to_neigh, u);
    } else {
        result.accuracy = 3000;
        result.accuracy2 = 300.0;
        LbsLog(2, "***ComputeUNC: numtow %d mintow %d rtn %f", towers, kMinTowers, r_to_neigh);
    }
}

} // namespace

// Solves the path loss formula for the distance and returns metres. f is in MHz, the heights in
// metres, the loss in dB; flag selects other constants in the formula. The configuration argument
// is not used.
double LbsHataDistance(
    const LbsPosSolverConfig&, double f, double hb, double hm, double loss, int flag)
{
    const double lf = std::log10(f), lf2 = lf * lf;
    // Heights of 1 or less count as a logarithm of 0, which keeps a zero height from giving minus
    // infinity.
    const double lhb = hb > 1 ? std::log10(hb) : 0;
    double a;
    if (hb < 10 && flag == 0)
        a = (1.1 * lf - 0.7) * hm - (1.56 * lf - 0.8);
    else if (hm == 2)
        a = 3.2 * std::pow(std::log10(23.5), 2) - 4.97;
    else
        a = 3.2 * std::pow(std::log10(11.75 * hm), 2) - 4.97;
    double x;
    if (f < 1500)
        x = flag ? loss - 69.55 - 26.16 * lf : loss - 110.34 - 4.78 * lf2 - 7.83 * lf;
    else
        x = loss - 46.3 - 33.9 * lf - (flag ? 3 : 0);
    // The divisor is the loss in dB per tenfold distance: 44.9 with the logarithm at 0, 38.35 for
    // a 10 m mast. The power of ten is in kilometres, hence the factor 1000.
    return 1000 * std::pow(10.0, (x + 13.82 * lhb + a) / (44.9 - 6.55 * lhb));
}

int NMRComputePosition(LbsPosSolver& s, LbsPosition& result)
{
    // Too many towers are refused outright, not cut down to the limit. The result is left
    // untouched and LbsCellPosition falls back to the primary cell.
    if (s.count > kMaxSolvedTowers) {
        LbsLog(2, "NMR: NMRComputePosition: number of stations %d is greater than %d.", s.count,
            kMaxSolvedTowers);
        return 0;
    }
    LbsLog(2, "NMR: NMRComputePosition: number of stations %d ", s.count);
    if (s.count <= 0) {
        LbsLog(2, "NMR: Error: EffectiveTowers[0] == NULL");
        return 0;
    }
    // One or two towers cannot fix a position from distances, so their plain mean is taken without
    // regard to level: latitudes 10.00 and 10.04 give 10.02. Dividing inside the loop needs no
    // final step.
    if (s.count < kMinTowers) {
        double lat = 0, lon = 0, alt = 0;
        for (int i = 0; i < s.count; ++i) {
            lat += s.records[i].latitude / s.count;
            lon += s.records[i].longitude / s.count;
            alt += s.records[i].altitude / s.count;
        }
        result.latitude = lat;
        result.longitude = lon;
        result.altitude = static_cast<int16_t>(alt);
        compute_unc(s.count, 0, result);
        return 1;
    }
    const LbsPosFrame frame = LbsPosLocalFrame(s);
    LbsLog(2, "NMR: rToNeigh %f towers %d", frame.spread, s.count);
    // The search starts from the frame's own start point. With startIsSolution set the minimiser
    // is skipped and that point becomes the answer.
    double solution[2] = {frame.start[0], frame.start[1]};
    if (!s.config.startIsSolution)
        LbsPosMinimise(s, frame, tower_residual,
            {"Nelder1 res: minX = %f minY = %f icount %d num %d fault %d qual %f) ",
                "NMR: Using init pos because of a %5.1f local min"},
            solution);
    LbsPosFromFrame(s.config, frame, solution, result);
    const double r_to_neigh = frame.spread;
    // Must follow LbsPosFromFrame, so that the accuracy and flags set here are the ones that stand
    // in the result.
    compute_unc(s.count, r_to_neigh, result);
    LbsLog(2, "NMR: NMRComputePosition: return TRUE. unc %d", result.accuracy);
    return 1;
}

// Returns 0 with a valid result, solved or taken from the primary cell, and -6 when no tower could
// be placed. The solver's records are rebuilt on each call; its configuration is only read.
int LbsCellPosition(LbsPosSolver& s, LbsRilMgr& cells, const LbsCellMeasurements& d,
    LbsPosition& result, bool* all_unknown)
{
    result = LbsPosition{};
    for (LbsPosRecord& r : s.records)
        r = LbsPosRecord{};
    s.count = 0;
    LbsLog(2, "%d NMR measurements. %d MRL measurements. Present N %d M %d", d.nmrCount, d.mrlCount,
        d.nmrPresent ? 1 : 0, d.mrlPresent ? 1 : 0);
    Primary primary;
    // The serving cell's technology goes first because that pass sets the primary. With a WCDMA
    // serving cell, running the GSM pass first would find no primary and drop all GSM neighbours.
    if (d.servingPresent && d.serving.kind == kLbsCellWcdma) {
        wcdma_towers(s, cells, d, primary);
        gsm_towers(s, cells, d, primary);
    } else {
        gsm_towers(s, cells, d, primary);
        wcdma_towers(s, cells, d, primary);
    }
    LbsLog(2, "\nGot meas. nmr %d mrl %d", d.nmrCount, d.mrlCount);
    LbsLog(2, "\n\n********************nMR_NUM = %d**********************************", s.count);
    // The flag is optional. It is true when neither the serving cell nor a neighbour gave a
    // record.
    if (all_unknown)
        *all_unknown = s.count == 0;
    bool solved = false;
    if (s.count == 0) {
        LbsLog(2, "FAILURE: No data to process");
    } else {
        for (int i = 0; i < s.count; ++i) {
            const LbsPosRecord& r = s.records[i];
            LbsLog(2,
                r.kind == 1 ? "%d. Got 3G tower (cid %d arfcnDl %d psc %d) lon %.10f lat %.10f az "
                              "%d bw %d txPower %d hght %f meas %d unc %d"
                            : "%d. Got 2G tower (cid %d arfcn %d bsic %d) lon %.10f lat %.10f az "
                              "%d bw %d erp %d hght %f meas %d unc %d",
                i, static_cast<int>(r.ci), r.channel, r.code, r.longitude, r.latitude, r.azimuth,
                r.beamWidth, r.txPower, r.antennaHeight, r.level, r.uncertainty);
        }
        LbsLog(2, "***************");
        solved = NMRComputePosition(s, result) == 1;
    }
    if (solved) {
        LbsLog(2, "NMR: Successfully computed NMRposition lat = %f lon = %f", result.latitude,
            result.longitude);
        result.valid = 1;
    } else if (primary.found) {
        LbsLog(
            2, "NMR: Cannot Compute NMR. Fallback to cid lat/lon %f/%f", primary.lat, primary.lon);
        // A found primary has also filled a record, so the solver's refusal that leads here is the
        // one for more than 15 towers. The serving tower's own position is given with the fixed
        // accuracy 3000.
        result.latitude = primary.lat;
        result.longitude = primary.lon;
        result.altitude = static_cast<int16_t>(primary.altitude);
        result.accuracy = 3000;
        result.flags
            = static_cast<uint8_t>((result.flags | kLbsPosAccuracy | kLbsPosCellComputed) & ~4);
        result.accuracy2 = 0;
        result.valid = 1;
    } else {
        return -6;
    }
    // Applies to solved and fallback results alike: the altitude field may have been written, but
    // its flag is cleared.
    result.flags = static_cast<uint8_t>(result.flags & ~(kLbsPosAltitude | 0x10 | 0x20));
    LbsLog(
        2, "#######NMR: Resulting position lat = %f lon = %f", result.latitude, result.longitude);
    return 0;
}
