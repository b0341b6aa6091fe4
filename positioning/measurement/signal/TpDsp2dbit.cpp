// The 2-D bit synchronisation object: programming of the grid search, the per-row energy and
// mini correlation sums, the clock-drift upkeep of the carrier NCO and the grid verdict.
#include "TpDsp2dbit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "TpLog.h"
#include "TpMeAidParams.h"
#include "TpMeAsicCfg.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeMkf.h"
#include "TpMeSignals.h"
#include "TpMeSrchObjServices.h"
#include "TpUtlMath.h"

namespace {

const char kModule[] = "tpmarloctrl/dsp/tpdsp_2dbit";

// Grid peak (energy per block and symbol millisecond) against signal strength.
const float kPeakGps[15] = {2363, 2520, 2785, 3221, 3904, 4920, 6357, 8331, 11002, 14592, 19399,
    25824, 34403, 45853, 61127};
// Matched index by index with kPeakDbm, as kPeakGps is, so the three tables must keep the same
// length and order. A peak of 2602 is entry 4 and stands for -150 dBm.
const float kPeakGlns[15] = {
    1575, 1680, 1856, 2147, 2602, 3280, 4238, 5554, 7334, 9728, 12932, 17216, 22935, 30568, 40751};
const float kPeakDbm[15] = {-160.0f, -157.5f, -155.0f, -152.5f, -150.0f, -147.5f, -145.0f, -142.5f,
    -140.0f, -137.5f, -135.0f, -132.5f, -130.0f, -127.5f, -125.0f};

// The clock drift the aid filter's rate monitor sees: drift rate (s/s per second) and the
// count of high-rate samples. A quiet clock needs no correction.
struct Drift {
    double rate = 0.0;
    uint16_t high = 0;
    // Either sign of trouble is enough to ask for a correction: three high-rate samples with a
    // rate of 1 ppb/s are not quiet, and neither is a rate of 5 ppb/s with no such sample.
    bool Quiet() const { return high < 3 && std::fabs(rate * 1e9) <= 4.0; }
};

// Without a filter the result is a zero drift, which Quiet() accepts, so callers skip their
// corrections and need no null check of their own.
Drift ClockDrift(TpMeMeasAidFilter* filter)
{
    Drift d;
    if (filter != nullptr) {
        const TpMeClkRateStatus& s = filter->GetClkRateStatus();
        d.rate = s.filteredRate;
        d.high = s.highRateCount;
    }
    return d;
}

} // namespace

TpDsp2dbit::TpDsp2dbit(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
    TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
    const TpUtlSet& sigSet, bool aidOwner, uint8_t energyParam, double lssBinTrigTime)
    : TpDspBase(
        &Initial, svId, chan, false, 0, aidOwner, soIdx, router, aidFilter, srchObj, chip, sigSet)
{
    CheckHook(0x4103);
    // A nonzero algorithm number is what makes the base class's Shutdown log the end, take the
    // channel out of its group and send the stop packet.
    m_ulAlgo = 19;
    m_dProgDop = 0.0;
    m_ucEnergyParam = energyParam;
    m_dLssBinTrigTime = lssBinTrigTime;
    m_dElapsed = 0.0;
    m_bTimeAdjusted = 0;
    // Comes last so that the fields above are set before the state machine starts; StartValues
    // depends on the energy parameter and the binning time.
    StartAndRegister();
}

// The timer is disarmed first because it is armed with this object as its target. The grid buffer
// then returns to the configuration that lent it in EnterRunning, and the base destructor runs
// Shutdown after this body.
TpDsp2dbit::~TpDsp2dbit()
{
    m_otBitTimer.Disarm();
    if (m_p2dBitBuf != nullptr) {
        TpMeAsicCfg* cfg = Cfg();
        if (cfg != nullptr)
            cfg->Free2dBitBuffer(m_p2dBitBuf);
        m_p2dBitBuf = nullptr;
    }
}

const TpMeRspPckt* TpDsp2dbit::Response() const
{
    return m_pChip != nullptr ? m_pChip->GetResponse() : nullptr;
}

// Undoes the alternating order in which the rows are coded around the centre row 15: code 0 gives
// row 15, 1 gives 16, 2 gives 14, 29 gives 30 and 30 gives 0. Larger codes fall outside the grid,
// and the caller has to check for that.
int TpDsp2dbit::RowOfCode(uint32_t u)
{
    const int o = (u & 1) != 0 ? static_cast<int>((u + 1) / 2) : -static_cast<int>(u / 2);
    return o + 15;
}

// --- Programming ---

void TpDsp2dbit::Start2dBit(double t, double dop, float unc, TpDspBitParams& params)
{
    params.ucCoh = 1;
    params.ucMode = m_bGlns ? 7 : 9;
    // The time for the code to slip 0.6 chip at the Doppler uncertainty, counted in blocks, plus
    // ten. With 6e-7 the slip takes about 978 ms, so blocks of 100 ms would give about 19 cycles.
    // Both the uncertainty and the block length must be nonzero here.
    const double cycles = (0.6 / 1023.0) / unc / m_usBlockMs + 10.0;
    const uint16_t drift = static_cast<uint16_t>(TpDoubleToU32(cycles));
    // Whatever the uncertainty allows, the grid is limited to 30 s of blocks.
    params.usMaxCycles = std::min<uint16_t>(drift, static_cast<uint16_t>(30000 / m_usBlockMs));
    m_fDopUnc = unc;
    const double carrier = CarrierHz();
    const double floorHz = m_bSbas ? 500.0 : (m_bGlns ? 100.0 : 50.0);
    // Twice the uncertainty in Hz, held between the floor and 1000 Hz. At 6e-7 on 1575.42 MHz it
    // would be about 1890 Hz, so 1000 Hz is used and the 31 rows lie about 32.3 Hz apart.
    const double range = std::max(std::min(2.0 * unc * carrier, 1000.0), floorHz);
    const double step = range / 31.0;
    params.lFreqStep = static_cast<int32_t>(step * 33554432.0 / (1000.0 / params.ucCoh) + 0.5);
    // The same row step as a fraction of the carrier, about 2.05e-8 in that case; Report2dBit
    // turns a row number into Doppler with it.
    m_fRowStep = static_cast<float>(step / carrier);
    // Must be set before ClearGrid below, which zeroes as many mini correlation sums as this count
    // says.
    m_ucM3Dlys = 3;
    ProgramTrack(1, 0, 3, dop);
    if (m_pChip != nullptr) {
        const uint8_t ch = static_cast<uint8_t>(m_scChan);
        if (m_bGlns) {
            TpMeCmdPckt55 k(m_pChip, m_scGlnsK, false, 0);
            k.Send(ch);
        }
        Send2dBitCmd(params);
        if (m_otSigSet.IsSet(3)) {
            TpMeCmdPckt32 test(m_pChip, true);
            test.Send(ch);
        }
        // The packet with the start time follows the programming packets, so the channel has its
        // carrier, code and grid settings before it is told when to begin.
        TpMeCmdPckt29 start(m_pChip, t, 1);
        start.Send(ch);
    }
    ClearGrid();
}

void TpDsp2dbit::Send2dBitCmd(const TpDspBitParams& params)
{
    if (m_pChip == nullptr)
        return;
    const uint16_t perBlock
        = static_cast<uint16_t>(params.ucCoh != 0 ? m_usBlockMs / params.ucCoh : 0);
    TpMeCmdPckt16 grid(m_pChip, perBlock, kRows, 0, params.ucMode, false, params.lFreqStep);
    grid.Send(static_cast<uint8_t>(m_scChan));
}

// --- Sums ---

void TpDsp2dbit::Accumulate2dBitRow(const TpMeRspPckt& rsp)
{
    const uint32_t u = TpMeRsp2dBit::GetW0B0L8(rsp);
    uint32_t n = TpMeRsp2dBit::GetW0B16L8(rsp);
    const int row = RowOfCode(u);
    // Code 31 would give row 31 and code 32 row -1. AddToGrid does not check its indices, so such
    // a row has to be dropped here.
    if (row < 0 || row >= static_cast<int>(kRows)) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    TpMeBitValues values[kCols / 4];
    const uint16_t records = TpMeRsp2dBit::GetBitValues(rsp, values, kCols / 4);
    // The packet's own count is not enough: the loop is also held to the grid width and to the
    // values unpacked, four to a record. A count of 10 with two records adds 8 columns.
    n = std::min<uint32_t>({n, kCols, records * 4u});
    for (uint32_t k = 0; k < n; ++k)
        AddToGrid(row, k, static_cast<uint32_t>(values[k / 4].v[k % 4]));
    // Code 30, the outermost row, is taken as the end of the block's grid and lifts the wait that
    // the channel-time response set.
    if (u > 29)
        ClearAwait6();
}

void TpDsp2dbit::AccumulateMiniCv(const TpMeRspPckt& rsp)
{
    ClearAwait4();
    // Packets of more than 300 words are not unpacked and count as having no values, which keeps
    // the writes within this array.
    uint32_t values[600] = {};
    uint8_t n = rsp.GetWordCount() <= 300 ? rsp.GetCorrVec16(values) : 0;
    if (n > kMaxMcv) {
        TpLog::AssertFailed(kModule, __LINE__);
        n = kMaxMcv;
    }
    m_ucM3Dlys = n;
    for (uint8_t i = 0; i < n; ++i)
        m_afMcvSum[i] += static_cast<float>(values[i]);
}

static_assert(
    TpDsp2dbit::kRows * TpDsp2dbit::kCols * sizeof(uint32_t) <= TpMeAsicCfg::k2dBitBufferBytes,
    "the grid fits the shared 2-D buffer");

// A cell outside the grid, or a grid without a buffer, reads as 0. The copy through memcpy lets
// the byte buffer be read whatever its alignment.
uint32_t TpDsp2dbit::GetGrid(uint32_t row, uint32_t col) const
{
    uint32_t v = 0;
    if (m_p2dBitBuf != nullptr && row < kRows && col < kCols)
        std::memcpy(&v, m_p2dBitBuf + 4 * (row * kCols + col), sizeof v);
    return v;
}

// Row and column must already be in range, since just the buffer is checked; Accumulate2dBitRow
// sees to both.
void TpDsp2dbit::AddToGrid(uint32_t row, uint32_t col, uint32_t value)
{
    if (m_p2dBitBuf == nullptr)
        return;
    uint8_t* at = m_p2dBitBuf + 4 * (row * kCols + col);
    uint32_t v = 0;
    std::memcpy(&v, at, sizeof v);
    v += value; // 32-bit wrap
    std::memcpy(at, &v, sizeof v);
}

// Sums and cycle count are cleared together because the verdict divides the peak by the count. A
// count of zero also makes UpdateCarrierDrift apply the full drift rate.
void TpDsp2dbit::ClearGrid()
{
    if (m_p2dBitBuf != nullptr)
        std::memset(m_p2dBitBuf, 0, kRows * kCols * sizeof(uint32_t));
    std::fill(m_afMcvSum, m_afMcvSum + std::min<uint32_t>(m_ucM3Dlys, kMaxMcv), 0.0f);
    m_usGridCycles = 0;
}

float TpDsp2dbit::GridPeakToSigStr(float x) const
{
    return Interpolate(x, m_bGlns ? kPeakGlns : kPeakGps, kPeakDbm, 15, false);
}

// --- Clock drift ---

void TpDsp2dbit::UpdateCarrierDrift()
{
    // With a rate of 10 ppb/s the programmed Doppler falls by 10 ppb on a tick while no cycle is
    // counted, and by 5 ppb on a tick after that.
    const Drift drift = ClockDrift(m_pAidFilter);
    if (drift.Quiet())
        return;
    // The timer runs every 500 ms; a running grid takes half the second's drift.
    m_dProgDop -= m_usGridCycles == 0 ? drift.rate : drift.rate / 2.0;
    // Report2dBit computes the grid's base Doppler from this word, so it has to change together
    // with the programmed value.
    m_ulCarrierInc = CarrierNcoInc(m_dProgDop);
    if (m_pChip != nullptr) {
        TpMeCmdPckt11 nco(m_pChip, 1, 5, m_ulCarrierInc);
        nco.Send(static_cast<uint8_t>(m_scChan));
    }
    TP_LOG(95, "LssBit: m_ulCarrierInc updated %lu, %f, %f, %f\n",
        static_cast<unsigned long>(m_ulCarrierInc), m_dProgDop * 1e9, drift.rate * 1e9,
        CarrierIncToFreq(m_ulCarrierInc) / CarrierHz() * 1e9);
}

void TpDsp2dbit::StartValues()
{
    TpMeAidParams aid;
    if (m_pAidFilter != nullptr && m_pSrchObj != nullptr)
        (void)m_pAidFilter->GetMeAcqWindow(
            m_ucSvId, &aid, static_cast<double>(m_pSrchObj->GetTargetTimeLms()), TpUtlSet());
    m_bTimeTagBitAligned = aid.flags.IsSet(TP_AIDPAR_BIT_TIME) ? 1 : 0;
    // An uncertainty above 6e-7 is cut to that value before it sets the grid's width and cycle
    // limit.
    const double unc = std::min(aid.dopUnc, 6e-7);
    double t = GetAidTime(aid);
    double d = aid.dop;
    const Drift drift = ClockDrift(m_pAidFilter);
    const double r = drift.rate;
    TP_LOG(95,
        "LssBit before change: In running: ProgDopPpb:%f,trigTime:%lf,ClkRatePpbPerSec:%f,"
        "CntHighClkRate:%d,LssBinTrigTimeS:%e\n",
        d * 1e9, t, r * 1e9, drift.high, m_dLssBinTrigTime);
    if (!drift.Quiet()) {
        bool correct = false;
        // DBL_MAX means that no binning time was handed over. A held measurement then takes its
        // elapsed time from t alone, and other objects start without a correction.
        if (m_dLssBinTrigTime != DBL_MAX) {
            m_dElapsed = t - m_dLssBinTrigTime + 1.0;
            correct = m_dElapsed > 0.0 && m_ucEnergyParam == 0;
        } else if (m_bHeldMeas) {
            m_dElapsed = t - 1.0;
            correct = m_dElapsed > 0.0;
        }
        if (correct) {
            // Doppler drifted by the rate over the time since the binning; the code time by
            // its integral, from one second after the binning on.
            d -= m_dElapsed * r;
            // For a binning at 100 s and a start at 103 s the elapsed time is 4 s, so Doppler
            // drops by 4r. With the one second removed, e is 3 and t grows by 3 * (r + 1.5r) =
            // 7.5r, the integral of r times time from 1 s to 4 s.
            m_dElapsed -= 1.0;
            const double e = m_dElapsed;
            if (e > 0.0) {
                t += e * (r + 0.5 * r * e);
                // Tells Report2dBit that the code time already carries the drift, so that it is
                // not corrected a second time.
                m_bTimeAdjusted = 1;
            }
        }
    }
    m_dProgDop = d;
    TP_LOG(95,
        "LssBit: In running: ProgDopPpb:%f,trigTime:%lf,ClkRatePpbPerSec:%f,CntHighClkRate:%d,"
        "LssBinTrigTimeS:%e\n",
        d * 1e9, t, r * 1e9, drift.high, m_dLssBinTrigTime);
    Start2dBit(t, d, static_cast<float>(unc), m_otBitParams);
    LogAlgoStart(&aid);
}

// --- Verdict ---

int TpDsp2dbit::Report2dBit()
{
    const uint32_t cols = Columns();
    // Counted before the sums are judged, so the cycle count is at least 1 wherever it divides
    // below.
    ++m_usGridCycles;
    const uint32_t cycles = m_usGridCycles;
    uint32_t best = GetGrid(0, 0);
    uint32_t row = 0;
    uint32_t col = 0;
    for (uint32_t r = 0; r < kRows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            if (GetGrid(r, c) > best) {
                best = GetGrid(r, c);
                row = r;
                col = c;
            }
    // The column half a symbol away, where the energy should be weakest if there is a real edge.
    // Of 20 columns, column 13 is set against 3 and column 4 against 14.
    const uint32_t opposite = col >= cols / 2 ? col - cols / 2 : col + cols / 2;
    uint32_t second = 0;
    for (uint32_t c = 0; c < cols; ++c)
        if (c != col && GetGrid(row, c) > second)
            second = GetGrid(row, c);
    const uint32_t atOpposite = GetGrid(row, opposite);
    // The peak must lead the next column by more than 5% of its height over the opposite one. With
    // a peak of 1000 and 600 opposite, the lead must exceed 20. An empty or flat grid fails too,
    // since 0 is not above 0.
    if (!(static_cast<float>(best - second) > 0.05f * static_cast<float>(best - atOpposite)))
        return 0;

    // The demanded contrast falls by 0.012 a cycle, from 1.328 at the first to 1.064 at the 23rd.
    // From the 24th on it sits at its floor and is set to 1.05.
    float thresholdJ = std::max(1.34f - 0.012f * static_cast<float>(cycles), 1.06f);
    if (cycles > 6 && thresholdJ <= 1.06f)
        thresholdJ = 1.05f;
    const float contrast = static_cast<float>(best) / static_cast<float>(atOpposite);
    float rowSums[kCols];
    for (uint32_t c = 0; c < cols; ++c)
        rowSums[c] = static_cast<float>(GetGrid(row, c));
    const float shape = ComputeBitContrast(rowSums, cols);
    const float thresholdPeak = GetNoiseK2();
    const bool accepted
        = static_cast<float>(best) >= thresholdPeak && (contrast >= thresholdJ || shape >= 0.95f);
    if (TpLog::IsEnabled(95)) {
        TpLog::Printf(95, "TpDsp2dbit::Report2dBit ");
        for (uint32_t c = 0; c < cols; ++c)
            TpLog::Printf(95, "%lu ", static_cast<unsigned long>(GetGrid(row, c)));
        TpLog::Printf(95, "\nJ: %.4f<=%.4f   New: %.4f<=%.4f  Max: %lu<=%f\n", contrast, thresholdJ,
            shape, 0.95, static_cast<unsigned long>(best), thresholdPeak);
        TpLog::Printf(95, "CorrVec:  ");
        for (uint32_t i = 0; i < m_ucM3Dlys && i < kMaxMcv; ++i)
            TpLog::Printf(95, "%f ", m_afMcvSum[i]);
        TpLog::Printf(95, "\n");
    }
    // Whole symbols in a block, less one: 200 ms over 20 columns gives 9. The block must be at
    // least as long as the column count, or the unsigned subtraction wraps.
    const uint32_t perSymbol = m_usBlockMs / cols - 1;
    const float peak = static_cast<float>(best) / static_cast<float>(cycles) * 16.0f
        / static_cast<float>(perSymbol != 0 ? perSymbol : 1);
    if (!accepted) {
        if (shape <= 0.3f && GridPeakToSigStr(peak) >= -150.0f && !m_bGlns)
            ClearGrid(); // a strong signal without a symbol edge: start the sums again
        return 0;
    }

    TpMeSigMeas meas;
    meas.Init(255);
    meas.svId = m_ucSvId;
    meas.groupFlag = m_ucGroup;
    meas.channel = static_cast<uint8_t>(m_scChan);
    meas.refWord = 0;
    meas.flags.Reset(TP_SIGMEAS_NAV);
    const float ss = GridPeakToSigStr(peak);
    meas.ss = ss;
    meas.flags.Set(TP_SIGMEAS_SS);
    meas.acqMode = 7;
    TP_LOG(95, "LssBit:  SigStr %10.5f   GridPeak  %10.5f \n", ss, peak);
    // Weak peaks must last longer: -160 dBm needs 14 cycles and -157 dBm needs 10, while anything
    // under -155 dBm waits for a first fix. The sums are kept, so the next block can still pass.
    if (ss < -162.5f || (ss < -158.0f && cycles < 14)
        || (ss >= -158.0f && ss < -155.0f && cycles < 10) || (!HasFirstFix() && ss < -155.0f))
        return 0;

    const TpMeAsicCfg* cfg = Cfg();
    const double base = CarrierIncToFreq(m_ulCarrierInc) / CarrierHz();
    // Row 15 is the programmed Doppler. Row 18 lies three steps off, and m_bIDP decides to which
    // side.
    const double offset = (static_cast<double>(row) - 15.0) * m_fRowStep;
    const double dop = cfg != nullptr && cfg->m_bIDP ? base - offset : base + offset;
    meas.dop = dop;
    meas.dopUnc = m_fRowStep;
    meas.flags.Set(TP_SIGMEAS_DOP);
    meas.flags.Set(TP_SIGMEAS_BITSYNC);
    const uint32_t symbol = m_bGlns ? 10 : 20;
    // Column 5 of a 20 ms symbol becomes an offset of 15, which moves the time stamp back by about
    // 15 ms. The modulo keeps column 0 at no shift instead of a whole symbol.
    m_dTimeStampSecs += BitOffsetToTime(static_cast<uint8_t>((symbol - col) % symbol), dop);
    meas.flags.Set(TP_SIGMEAS_BITTIME);

    // Code peak from the summed mini correlation vector, scaled to its largest value.
    const uint32_t n = std::min<uint32_t>(m_ucM3Dlys, kMaxMcv);
    float largest = 0.0f;
    for (uint32_t i = 0; i < n; ++i)
        largest = std::max(largest, m_afMcvSum[i]);
    // Stays zero when no sum is positive, which avoids a division by zero. Otherwise sums of 2, 4
    // and 1 become 2^30, 2^31 and 2^29, keeping their ratios as integers for PeakFit.
    uint32_t values[kMaxMcv] = {};
    if (largest > 0.0f)
        for (uint32_t i = 0; i < n; ++i)
            values[i] = static_cast<uint32_t>(
                std::max(0.0, 2147483648.0 / largest * static_cast<double>(m_afMcvSum[i])));
    float fitPeak = 0.0f;
    m_otPeakFitValidResult = PeakFit(values, n, 5, &m_fPkPos, &fitPeak, nullptr);
    float pos = m_fPkPos;
    if (m_bTrigFlagB)
        pos -= static_cast<float>(m_ucM3Dlys / 2);
    float codePeak = static_cast<float>(pos / GetSampleRate());
    const uint32_t ranMs = static_cast<uint32_t>(m_usBlockMs) * cycles;
    if (m_bHeldMeas && ranMs >= 500) {
        const double delta = dop - m_dProgDop;
        // The code ran at the programmed Doppler while the signal had the one found. A difference
        // of 50 ppb over 2 s takes off 100 ns for the run and 75 ns for a further 1.5 s.
        if (std::fabs(delta) >= 2.5e-8 && !m_bTimeAdjusted) {
            codePeak -= static_cast<float>(delta * ranMs * 0.001);
            codePeak -= static_cast<float>(1.5 * delta);
            TP_LOG(95,
                "Change 2dBit pkOff: timeran%lf,DopChangeppb%lf(%lf, %lf),PkOffChgInUs:%lf\n",
                ranMs / 1000.0, delta * 1e9, dop * 1e9, m_dProgDop * 1e9,
                delta * ranMs * 1000.0 + 1.5 * delta * 1e6);
        }
    }
    meas.codePeak = codePeak;
    // The slip that the Doppler uncertainty allows over the run, 1.2 us for 2 s at 6e-7, but no
    // less than 0.45 us.
    meas.codePeakUnc = std::max(
        static_cast<float>(m_usBlockMs) * static_cast<float>(cycles) * m_fDopUnc / 1000.0f,
        4.5e-7f);
    meas.flags.Set(TP_SIGMEAS_PEAK);
    meas.measTime = m_dTimeStampSecs;
    meas.flags.Set(TP_SIGMEAS_TIME);
    meas.flags.Set(TP_SIGMEAS_OUT);
    SetDspMeas(meas);
    if (!m_bHeldMeas)
        ReportEnergyFound(255);
    return 1;
}

// --- States ---

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpDsp2dbit::StateName() const
{
    if (GetState() == &Running)
        return "Bit2DRunning";
    if (GetState() == &WaitHereToBeKilled)
        return "2DBitWaitHereToBeKilled";
    return "Bit2d_initial";
}

TpHsmState TpDsp2dbit::Initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&Running);
    return nullptr;
}

void TpDsp2dbit::EnterRunning()
{
    TpMeAsicCfg* cfg = Cfg();
    m_p2dBitBuf = cfg != nullptr ? cfg->Alloc2dBitBuffer() : nullptr;
    if (m_p2dBitBuf == nullptr) {
        // An entry action makes no transition here, so the object stays in Running without timers
        // until OnResponse sees the missing buffer and moves it on.
        ReportNoEnergy();
        return;
    }
    ClearGrid();
    // Has to precede StartValues, because Start2dBit divides by the block length.
    m_usBlockMs = m_usFirstBlockMs = kBlockMs;
    ArmChanTimeout(3000);
    m_otBitTimer.Arm(this, DSP2DSP_SIG21, 0, 400);
    StartValues();
}

void TpDsp2dbit::OnResponse(TpHsm* me)
{
    if (m_p2dBitBuf == nullptr) {
        me->Tran(&WaitHereToBeKilled);
        return;
    }
    const TpMeRspPckt* rsp = Response();
    if (rsp == nullptr)
        return;
    switch (rsp->GetCode()) {
    case 0x2106:
        ProcessTrig(*rsp);
        ArmChanTimeoutBlocks(3);
        return;
    // Channel time opens the cycle. The verdict waits until the mini correlation vector and the
    // last grid row have lifted the two waits set here.
    case 0x210C:
        ProcessChanTime(*rsp);
        StartCycle();
        SetAwait4();
        SetAwait6();
        return;
    case 0x2101:
        AccumulateMiniCv(*rsp);
        break;
    case 0x2111:
        Accumulate2dBitRow(*rsp);
        break;
    default:
        break;
    }
    if (!IsCycleComplete())
        return;
    if (m_dTrigTime < 0.0) {
        me->Tran(&WaitHereToBeKilled);
        return;
    }
    if (Report2dBit() == 1) {
        // The state does not change on success: the object goes on summing, and later blocks may
        // report again.
        PostToSo(DSP2SO_FREQ_BIT_YES, 255);
    } else if (m_otBitParams.usMaxCycles < m_usGridCycles) {
        // The limit itself is still allowed: with 19 cycles the object gives up after an
        // unsuccessful 20th.
        ReportNoEnergy();
        me->Tran(&WaitHereToBeKilled);
    }
    ArmChanTimeoutBlocks(3);
}

TpHsmState TpDsp2dbit::Running(TpHsm* me, const TpHsmEvent* e)
{
    TpDsp2dbit* s = Self(me);
    me->Log().Trace("Bit2DRunning", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->EnterRunning();
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2DSP_SIG21:
        s->UpdateCarrierDrift();
        s->m_otBitTimer.Arm(s, DSP2DSP_SIG21, 0, 500);
        return nullptr;
    case DSP2DSP_CHAN_TIMEOUT:
        s->ReportNoEnergy();
        me->Tran(&WaitHereToBeKilled);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK:
        s->OnResponse(me);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_NO:
        s->ReportSeqError();
        return nullptr;
    case AI2DSP_SIG54:
        TP_LOG(79, "LssBit (ch %d sv %d) IQ dump 0x%x\n", s->m_scChan, s->m_ucSvId, 0xFFFF);
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpDsp2dbit::WaitHereToBeKilled(TpHsm* me, const TpHsmEvent* e)
{
    return WaitToBeKilled(me, e, "2DBitWaitHereToBeKilled");
}
