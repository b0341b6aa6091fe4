// The sensor records the engine takes, written to the engine log as a text line and as a
// compact log record (type 39, sub-type 1), and read back from such a record for a log replay.
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "TpExtSensorData.h"
#include "TpLog.h"
#include "TpUtlSlogCodec.h"
#include "tppe_dr.h"

namespace {

constexpr uint32_t kRecordType = 39;
constexpr uint32_t kRecordSubType = 1;

double GetDoubleAt(const TpExtSensorSample& s, int offset)
{
    double v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&s) + offset, sizeof v);
    return v;
}

void PutDoubleAt(TpExtSensorSample* s, int offset, double v)
{
    std::memcpy(reinterpret_cast<uint8_t*>(s) + offset, &v, sizeof v);
}

// The sample offsets of the doubles of a range (eight from 8) and a position change (seven: 8
// to 24 and 40 to 64) and a location (latitude, longitude, height, the four uncertainty fields).
constexpr int kRangeOffsets[] = {8, 16, 24, 32, 40, 48, 56, 64};
constexpr int kDeltaOffsets[] = {8, 16, 24, 40, 48, 56, 64};

enum class Layout { kRange, kDelta, kLocation, kValue, kState, kPlain };

Layout LayoutOf(int32_t kind)
{
    if (kind == TP_EXT_SENS_RANGE)
        return Layout::kRange;
    if (kind == TP_EXT_SENS_DELTA_POS)
        return Layout::kDelta;
    if (kind == TP_EXT_SENS_LOCATION)
        return Layout::kLocation;
    if (kind >= TP_EXT_SENS_ALTITUDE && kind <= TP_EXT_SENS_TURN_RATE)
        return Layout::kValue;
    if (TpExtSensorIsStateKind(kind))
        return Layout::kState;
    return Layout::kPlain;
}

// Bytes of one sample in the record (the offset word included).
uint32_t SampleBytes(Layout l)
{
    switch (l) {
    case Layout::kRange:
        return 2 + 8 * 8;
    case Layout::kDelta:
        return 2 + 7 * 8;
    case Layout::kLocation:
        return 2 + 7 * 8 + 2;
    case Layout::kValue:
        return 2 + 4 + 4;
    case Layout::kState:
        return 2 + 2;
    case Layout::kPlain:
        return 2 + 4;
    }
    return 0;
}

// The text line of a record grows in this buffer; what does not fit is cut.
struct Line {
    char text[2048];
    size_t used = 0;
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (used + 1 >= sizeof text)
            return;
        va_list ap;
        va_start(ap, format);
        const int n = std::vsnprintf(text + used, sizeof text - used, format, ap);
        va_end(ap);
        if (n > 0)
            used = used + static_cast<size_t>(n) < sizeof text ? used + static_cast<size_t>(n)
                                                               : sizeof text - 1;
    }
};

} // namespace

void TpPeDr::Report(const TpExtSensorData& r, TpUtlSlogOutput* sink)
{
    if (!TpUtlSlogCodec::IsWanted(sink))
        return;
    const int n = r.sampleCount;
    TP_LOG(6, "Sens%d %d [%d]", static_cast<int>(r.kind), static_cast<int>(r.timeKind), n);
    if (n < 1) {
        TP_LOG(3, " NO DATA\n");
        return;
    }
    const int count = n <= TpExtSensorData::kMaxSamples ? n : TpExtSensorData::kMaxSamples;
    TpUtlSlogCodec rec;
    rec.StartRecord(kRecordType, kRecordSubType);
    rec.PutU8(static_cast<uint8_t>(r.kind));
    if (r.timeKind == 1) {
        for (uint16_t f : r.utc)
            rec.PutU16(f);
        rec.PutS16(static_cast<int16_t>(r.utcMs));
        rec.PutU16(r.timeWord16);
        rec.PutU32(r.timeWord32);
    }
    rec.PutU8(static_cast<uint8_t>(count));
    const Layout layout = LayoutOf(r.kind);
    Line line;
    for (int i = 0; i < count; ++i) {
        const TpExtSensorSample& s = r.samples[i];
        const int off = s.timeOffsetMs;
        rec.PutS16(s.timeOffsetMs);
        line.Add(",%d", off);
        switch (layout) {
        case Layout::kRange:
            for (int o : kRangeOffsets) {
                rec.PutDouble(GetDoubleAt(s, o));
                line.Add(",%f", GetDoubleAt(s, o));
            }
            break;
        case Layout::kDelta:
            for (int o : kDeltaOffsets) {
                rec.PutDouble(GetDoubleAt(s, o));
                line.Add(",%f", GetDoubleAt(s, o));
            }
            break;
        case Layout::kLocation: {
            for (int o : kDeltaOffsets) {
                rec.PutDouble(GetDoubleAt(s, o));
                line.Add(",%f", GetDoubleAt(s, o));
            }
            const int32_t source = TpExtSensorGetInt(s.uncertainty + 32);
            rec.PutS16(static_cast<int16_t>(source));
            line.Add(",%d", static_cast<int>(source));
            break;
        }
        case Layout::kValue: {
            const float v = TpExtSensorGetFloat(s.value);
            const float u = TpExtSensorGetFloat(s.uncertainty);
            rec.PutU32(std::bit_cast<uint32_t>(v));
            rec.PutU32(std::bit_cast<uint32_t>(u));
            line.Add(",%.2f,%.2f", static_cast<double>(v), static_cast<double>(u));
            break;
        }
        case Layout::kState: {
            const int32_t state = TpExtSensorGetInt(s.uncertainty);
            rec.PutS16(static_cast<int16_t>(state));
            line.Add(",%d", static_cast<int>(state));
            break;
        }
        case Layout::kPlain: {
            const float v = TpExtSensorGetFloat(s.value);
            rec.PutU32(std::bit_cast<uint32_t>(v));
            line.Add(",%.2f", static_cast<double>(v));
            break;
        }
        }
    }
    TP_LOG(6, "%s\n", line.text);
    rec.WriteRecord(sink);
}

// reach-kept: the log replay's reader of these records; no part of this system replays a log
bool TpPeDr::DecodeReport(TpUtlSlogCodec& rec, TpExtSensorData* out)
{
    if (rec.Type() != kRecordType) {
        TpLog::AssertFailed("tppe_dr", 59);
        return false;
    }
    std::memset(out, 0, sizeof *out);
    const uint16_t length = rec.Length();
    out->kind = rec.GetU8();
    const Layout layout = LayoutOf(out->kind);
    // The record does not say its time kind: a calendar time stands before the count when the
    // record's length fits that layout and not the plain one. A location's source code may be
    // missing at the end of a record of an older writer, so its samples are read one by one.
    const uint32_t each = SampleBytes(layout);
    auto fits = [&](uint32_t countAt) {
        if (countAt >= length)
            return false;
        const uint32_t n = rec.Data()[countAt];
        const uint32_t body = length - countAt - 1;
        if (layout == Layout::kLocation)
            return body >= n * (each - 2) && body <= n * each;
        return body == n * each;
    };
    // The count follows the sub-type and the kind, or the 20 bytes of a calendar time after them.
    const bool calendar = !fits(2) && fits(22);
    out->timeKind = calendar ? 1 : 2;
    if (calendar) {
        for (uint16_t& f : out->utc)
            f = rec.GetU16();
        out->utcMs = static_cast<uint16_t>(rec.GetS16());
        out->timeWord16 = rec.GetU16();
        out->timeWord32 = rec.GetU32();
    }
    const int n = rec.GetU8();
    if (n > TpExtSensorData::kMaxSamples)
        return false;
    out->sampleCount = static_cast<int16_t>(n);
    for (int i = 0; i < n; ++i) {
        TpExtSensorSample& s = out->samples[i];
        s.timeOffsetMs = rec.GetS16();
        switch (layout) {
        case Layout::kRange:
            for (int o : kRangeOffsets)
                PutDoubleAt(&s, o, rec.GetDouble());
            break;
        case Layout::kDelta:
            for (int o : kDeltaOffsets)
                PutDoubleAt(&s, o, rec.GetDouble());
            break;
        case Layout::kLocation:
            for (int o : kDeltaOffsets)
                PutDoubleAt(&s, o, rec.GetDouble());
            if (length - rec.ReadPosition() >= 2) {
                const int16_t source = rec.GetS16();
                if (source >= 1 && source <= 3)
                    TpExtSensorPutInt(s.uncertainty + 32, source);
            }
            break;
        case Layout::kValue:
            TpExtSensorPutFloat(s.value, std::bit_cast<float>(rec.GetU32()));
            TpExtSensorPutFloat(s.uncertainty, std::bit_cast<float>(rec.GetU32()));
            break;
        case Layout::kState: {
            const int32_t state = rec.GetS16();
            TpExtSensorPutInt(s.value, state);
            TpExtSensorPutInt(s.uncertainty, state);
            break;
        }
        case Layout::kPlain:
            TpExtSensorPutFloat(s.value, std::bit_cast<float>(rec.GetU32()));
            break;
        }
    }
    return rec.CheckEnd(59);
}
