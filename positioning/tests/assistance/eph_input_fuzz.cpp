// Fuzz target of the navigation inputs from outside: NV records (ephemeris 27, GLONASS
// ephemeris 29, almanac 32,
// ionosphere 33, UTC 35, assisted position 37 and 68, SBAS GEO 30) of any version and length,
// SBAS messages of any satellite and type (with the ionospheric grid they fill), decoded subframes with any satellite id, subframe
// number and words (straight to the ephemeris managers, through the navigation message parser
// and through the stitcher as on-air words), GLONASS strings for the almanac manager and the
// GLONASS ephemeris manager with its decoding and orbit integration, and the GLONASS time
// manager (the GLONASS ids of the subframe path), raw navigation bits for time-of-week recovery, and
// assistance ephemerides, on one container whose GPS time is known. The first byte chooses.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "LtsMgr.h"
#include "TpPeAsstMgr.h"
#include "TpMeas.h"
#include "TpPeGlnTimeMgr.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeEphStitchMgr.h"
#include "TpPeSatPos.h"
#include "TpPeTimeManager.h"
#include "TpUtlSlogCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TpPeTimeManager time(nullptr, 0);
    static bool once = [] {
        time.InitializeWithGpsTime(1000000, 2449, 345600000, 10);
        // Set-up of a fresh manager: always accepted.
        (void)time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel);
        time.InitializeWithGpsTime(1000000, 2449, 345600000, 10); // derives the GLONASS time
        time.SetGlnsCorrection(0.0);
        return true;
    }();
    (void)once;
    static TpPeAsstMgr asst(&time);
    static TpPeSatPos satPos(&asst);
    if (size < 2)
        return 0;
    const uint8_t path = data[0] % 8;
    data += 1;
    size -= 1;
    if (path == 0) {
        TpUtlSlogCodec record;
        const bool glonass = size > 1 && (data[1] & 0x80) != 0;
        record.StartRecord(glonass ? 29 : 27, glonass ? data[0] % 4 : data[0]);
        const size_t n = size - 1 > 200 ? 200 : size - 1;
        record.PutBytes(data + 1, static_cast<uint16_t>(n));
        asst.DeserializeEph(record, data[0] & 1);
    } else if (path == 1) {
        TpPeSubFrmMeas m;
        uint8_t raw[2 + 4 + 32] = {};
        std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
        m.svId = raw[0] % 72;
        m.subFrame = static_cast<uint8_t>(raw[1] % 4);
        std::memcpy(&m.towSec, raw + 2, 4);
        m.towSec %= 604800;
        std::memcpy(m.words, raw + 6, 32);
        asst.GpsEph().SetStitching((raw[1] & 0x80) != 0);
        if (m.svId != 0 && m.subFrame != 0 && (m.svId <= 32 || m.svId >= 66))
            asst.SetSubFrame(m);
        if (m.svId >= 52 && m.svId <= 65) {
            // A GLONASS string of that satellite: time of day (or none), chip count, 85 bits.
            TpPeGlnsString g;
            g.svId = m.svId;
            g.fcn = static_cast<int8_t>(m.svId - 59);
            g.timeKnown = (raw[1] & 0x40) != 0;
            g.timeMs = m.towSec * 1000u % 86400000u;
            g.refMs = static_cast<uint16_t>(m.towSec);
            std::memcpy(g.words, raw + 6, sizeof g.words);
            asst.Alm().SetGlonassString(g);
            // Straight to the ephemeris manager as a string 1..4 (past the check sums the
            // container applies), then decoded and integrated.
            static uint32_t lms = 1000000;
            lms += 2000u;
            g.words[0] = (g.words[0] & 0x87FFFFFFu) | ((1u + raw[1] % 4u) << 27);
            asst.GlnsEph().SetString(g, lms);
            asst.SetGlonassString(g, lms);
            // The GLONASS time manager takes any string number with the same bits.
            static TpPeOscModel osc;
            static TpPeMsmtMgr msmt(&time, &osc);
            static struct : TpPeGlnTimeLinks {
                uint8_t SlotOfChannel(int32_t k, uint32_t) override
                {
                    return static_cast<uint8_t>(k + 8);
                }
            } slots;
            static TpPeGlnTimeMgr glnTime(&msmt, &time);
            glnTime.SetLinks(&slots);
            // The satellite measured now, its time of day near the string's.
            TpMeas meas;
            meas.Clear();
            meas.timeLms = lms;
            meas.sv[0].Init(m.svId);
            meas.sv[0].flags.Set(TP_MEAS_CL);
            meas.sv[0].rstBias = (g.timeMs + static_cast<uint32_t>(raw[4]) * 10u) / 1000.0;
            meas.sv[0].rstBiasErr = 1e-8;
            msmt.CurrentDoppler(meas, 24);
            TpPeGlnTimeMgr::String gs;
            gs.svId = m.svId;
            gs.fcn = g.fcn;
            gs.number = static_cast<uint8_t>(raw[2] % 6 == 5 ? 14 : 1 + raw[2] % 6);
            gs.tagMs = g.timeMs;
            gs.counter = g.refMs;
            std::memcpy(gs.words, g.words, sizeof gs.words);
            glnTime.SetString(gs);
            glnTime.TauGps(static_cast<int8_t>(raw[3]) * 1e-9);
            TpUtlSet mask;
            mask.Set(TP_SATPOS_SRC_EPH);
            const double transit = 0.07;
            TpSatPos p;
            (void)satPos.GetGlnsSatPos(m.svId, lms + raw[2] * 10000u, &transit, mask, &p);
            TpPeRqdAsst required;
            asst.GetRequiredAsst(&required);
        }
    } else if (path == 3) {
        TpPeFrameMeas f;
        uint8_t raw[2 + 4 + 40] = {};
        std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
        f.svId = static_cast<uint16_t>(raw[0] % 2 ? 1 + raw[0] % 32 : 66 + raw[0] % 5);
        f.subFrame = static_cast<uint8_t>(raw[1] % 6);
        std::memcpy(&f.towSec, raw + 2, 4);
        f.towSec %= 604801;
        std::memcpy(f.words, raw + 6, 40);
        asst.SetFrameMeas(&f);
    } else if (path == 4) {
        TpUtlSlogCodec record;
        const uint8_t which = data[0] % 4;
        record.StartRecord(which == 0 ? 33
                : which == 1          ? 35
                : which == 2          ? 32
                                      : 37,
            data[0] / 4 % 7);
        const size_t n = size - 1 > 100 ? 100 : size - 1;
        record.PutBytes(data + 1, static_cast<uint16_t>(n));
        if (which == 0)
            asst.Iono().Deserialize(&record);
        else if (which == 1)
            asst.Utc().Deserialize(&record);
        else if (which == 2)
            asst.Alm().Deserialize(record, data[0] & 1);
        else
            asst.AsstPos().Deserialize(record, false, 0, data[0] & 1, true);
        double xyz[3];
        int32_t age = 0;
        (void)asst.AsstPos().GetEcef(xyz);
        (void)asst.AsstPos().GetAgeSec(&age);
        TpGpsTime g;
        g.week = 2449;
        int32_t offset = 0;
        (void)asst.Utc().GetUtcOffset(g, &offset);
    } else if (path == 2) {
        uint8_t raw[3 + 32] = {};
        std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
        const uint16_t sv = static_cast<uint16_t>(33 + raw[1] % 19);
        if (raw[0] & 1) {
            TpUtlSlogCodec record;
            record.StartRecord(30, raw[2] % 4);
            const size_t n = size - 1 > 100 ? 100 : size - 1;
            record.PutBytes(data + 1, static_cast<uint16_t>(n));
            asst.DeserializeEph(record, raw[0] & 2);
        } else {
            static uint32_t lms = 1000000;
            lms += 1000u * raw[2];
            asst.SetSbasMessage(sv, static_cast<uint8_t>(raw[0] >> 2), raw + 3, lms);
            // The ionospheric grid the masks and delays fill, placed anywhere on the earth
            // (the poles and the date line included), asked in a direction of the message.
            if (raw[0] & 2)
                asst.Waas().SetIonoGridOrigin(
                    raw[1] * (180.0 / 255.0) - 90.0, raw[2] * (360.0 / 255.0) - 180.0);
            double delay = 0.0, var = 0.0;
            (void)asst.Waas().GetIonoDelay(
                raw[3] * (360.0 / 255.0), raw[4] * (90.0 / 255.0), &delay, &var);
        }
        (void)asst.Waas().GetSbasSvSets(nullptr, nullptr, nullptr);
    } else if (path == 7) {
        static LtsMgr lts(&time);
        uint8_t raw[2 + 4 + 32] = {};
        std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
        uint32_t epoch = 0;
        std::memcpy(&epoch, raw + 2, 4);
        uint32_t words[8] = {};
        std::memcpy(words, raw + 6, 32);
        const uint8_t sv = static_cast<uint8_t>(raw[0] % 34);
        lts.Lms(sv, 1000000, epoch & 0xFFFF0000u);
        lts.Bit(sv, static_cast<uint16_t>(raw[1] % 257), words, epoch);
        (void)lts.IsTowValid(sv);
    } else if (path == 6) {
        static TpPeEphStitchMgr stitch(0);
        uint32_t words[8] = {};
        uint8_t raw[2 + 32] = {};
        std::memcpy(raw, data, size < sizeof raw ? size : sizeof raw);
        std::memcpy(words, raw + 2, 32);
        (void)stitch.SetSubframe(1 + raw[0] % 3, raw[1] * 6u, words, raw[1] * 1000000u);
    } else {
        TpAsstEph eph;
        std::memcpy(eph.words, data, size < sizeof eph.words ? size : sizeof eph.words);
        (void)asst.SetAsstEph(eph);
    }
    TpUtlSet mask;
    mask.Set(TP_SATPOS_SRC_EPH);
    const double zero = 0.0;
    TpSatPos p;
    mask.Set(TP_SATPOS_SRC_ALM);
    for (uint16_t id = 1; id <= 70; ++id)
        (void)satPos.GetSatPosBySvId(id, 1000000, &zero, mask, &p, true);
    return 0;
}
