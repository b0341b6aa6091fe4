// Clear/copy of the hand-over records and the text dump of a signal measurement block.
#include "TpMePeRecords.h"

#include <cfloat>

#include "TpLog.h"
#include "TpUtlMath.h"

// Resets and copies a measurement header, and writes signal measurements to the engine log as
// text. The block's Log walks its array up to the end marker, prints a summary, then has each
// measurement print itself. The kinds of line have separate levels, each checked with
// TpLog::IsEnabled before formatting.
void TpMeasHeader::Clear()
{
    for (auto& f : field)
        f = 0;
    word = 0;
}

void TpMeasHeader::Assign(const TpMeasHeader& other)
{
    for (int i = 0; i < 5; ++i)
        field[i] = other.field[i];
    word = other.word;
}

namespace {

constexpr int kUnitTestLevel = TpLogLevel(10, TP_LOG_DEBUG); // 87
constexpr int kSigLevel = TpLogLevel(9, TP_LOG_INFO);        // 78
constexpr int kBlockLevel = TpLogLevel(9, TP_LOG_DEBUG);     // 79

// DBL_MAX prints as 9999999 unscaled, since multiplying it by 1e9 would overflow to infinity.
double ErrorOrNone(double error, double scale)
{
    return error >= DBL_MAX ? 9999999.0 : error * scale;
}

struct FlagName {
    uint32_t bit;
    const char* set;
    const char* clear;
};
// Bit 7 has no entry, so index and bit differ: "EP" is bit 8 at index 6. The order is the print
// order, and the count must match the array and the format in Log.
const FlagName kFlags[11] = {{1, "CL", "cl"}, {2, "SL", "sl"}, {3, "BL", "bl"}, {4, "FL", "fl"},
    {5, "STL", "stl"}, {6, "CSP", "csp"}, {8, "EP", "ep"}, {9, "SS", "ss"}, {10, "DLY", "dly"},
    {11, "XCOR", "xcor"}, {12, "ADR", "adr"}};

} // namespace

void TpMePeSigMeas::Log(const char* text) const
{
    // The bias split into whole seconds and three groups of three digits.
    const long seconds = static_cast<long>(rstBias);
    // A bias of 0.001953125 gives ms 1, us 953 and ns 125, printed as 0.001.953.125.
    const double msPart = (rstBias - static_cast<double>(seconds)) * 1000.0;
    const long ms = static_cast<long>(msPart);
    const double usPart = (msPart - static_cast<double>(ms)) * 1000.0;
    const long us = static_cast<long>(usPart);
    const long ns = static_cast<long>((usPart - static_cast<double>(us)) * 1000.0);
    // The casts truncate toward zero, so a bias of -0.25 gives ms -250 and is reported; the lines
    // are still printed.
    if (ms < 0 || ms > 1000 || us < 0 || us > 1000 || ns < 0 || ns > 1000) {
        TpLog::AssertFailed("tpmepe", __LINE__);
    }
    if (TpLog::IsEnabled(kUnitTestLevel)) {
        TpLog::Printf(kUnitTestLevel, "UnitTest %i %f %10.10f %f %f\n", static_cast<int>(sigId),
            cph, rstBias, static_cast<double>(ss), dop * 1e9);
    }
    if (TpLog::IsEnabled(kSigLevel)) {
        const char* f[11];
        for (int i = 0; i < 11; ++i)
            f[i] = flags.IsSet(kFlags[i].bit) ? kFlags[i].set : kFlags[i].clear;
        TpLog::Printf(kSigLevel,
            "<iDbgSig%i><%s> <SS=%i> <DOP(ppb)=%f,err=%f> <CPH(m)=%f,err=%f> "
            "<RSTbias(sec)=%li.%03li.%03li.%03li,err=%f> <EP=%lu> "
            "<%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s>\n",
            static_cast<int>(sigId), text, TpDoubleToS32(ss), dop * 1e9, ErrorOrNone(dopErr, 1e9),
            cph, ErrorOrNone(cphErr, 1.0), seconds, ms, us, ns, ErrorOrNone(rstBiasErr, 1e6),
            static_cast<unsigned long>(epochCount), f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7],
            f[8], f[9], f[10]);
    }
}

void TpMePeSigMeasBlock::Log() const
{
    int count = 0;
    int end = 0;
    // The bound is tested first, so a full block needs no end marker.
    while (end < kMaxMeas && meas[end].sigId != TP_SIG_ID_END) {
        // Only measurements with flag 1 are counted, yet all before the marker are logged: with
        // two of three flagged, the summary says 2 and three follow.
        if (meas[end].flags.IsSet(1))
            ++count;
        ++end;
    }
    if (TpLog::IsEnabled(kBlockLevel)) {
        TpLog::Printf(kBlockLevel, "<iDbgSig><PE> <TIMElms = %lu><NumSigMeas = %i>\n",
            static_cast<unsigned long>(timeLms), count);
    }
    for (int i = 0; i < end; ++i)
        meas[i].Log("PE");
}
