// The almanac manager: one almanac entry per GPS (1..32), GLONASS (slots 1..24) and QZSS (1..5)
// satellite, filled from the built-in default almanacs, assistance, decoded ephemerides and the
// almanac pages of the navigation message; persisted as NV record 32; answers positions, rough
// elevations and ages. The engine core reaches only the built-in reference dates (defined here,
// in the engine core); the manager itself is built in the assistance-data library (tpasstmgr).
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"
#include "TpCalendarTime.h"
#include "TpUtlSet.h"

class TpNvMem;
class TpPeTimeManager;
class TpUtlSlogCodec;
class TpUtlSlogOutput;
struct TpPeEphRecord;
struct TpSatPos;

// One almanac, in the order of the built-in table rows.
struct TpPeAlmEntry {
    uint16_t id = 0;     // GPS PRN, QZSS PRN 193..197 or GLONASS slot
    int16_t health = -1; // -1 = not set
    double e = 0;
    int32_t toa = 0;     // s of week
    double i = 0;        // rad
    double omegaDot = 0; // rad/s
    double sqrtA = 0;
    double omega0 = 0, omega = 0, m0 = 0; // rad
    double af0 = 0, af1 = 0;
    uint16_t week = 0;      // 8-bit almanac week
    int32_t sourceKind = 4; // 1 navigation message, 2 built-in, 3 from an ephemeris, 4 none
    int8_t fcn = 0;         // GLONASS frequency channel
};

// A GLONASS almanac of one orbital slot as its strings carry it: slot n_A (1..24), C_A (1
// healthy), tau_A (s), lambda_A (semicircles), delta-i_A (semicircles), epsilon_A, omega_A
// (semicircles), t_lambda_A (s of the day), delta-T_A (s), delta-T'_A (s/orbit), H_A (frequency
// channel), N_A (day of the four-year period), N4 (the period: year 1992 + 4 N4) and the
// transmitting satellite.
struct TpPeGlnsAlm {
    uint8_t slot = 0;
    uint8_t healthy = 0;
    double tauA = 0.0;
    double lambdaA = 0.0;
    double deltaIA = 0.0;
    double epsA = 0.0;
    double omegaA = 0.0;
    double tLambdaA = 0.0;
    double deltaTA = 0.0;
    double deltaTDotA = 0.0;
    int8_t hA = 0;
    uint16_t nA = 0;
    uint8_t n4 = 0;
    uint16_t svId = 0;
};

// A checked GLONASS string as the navigation side hands it on: the transmitting satellite
// (engine id), its frequency channel (-7..6), whether the GLONASS time of day is known, the time
// of day (ms) and the chip's 16-bit millisecond count at the string's start, and the string from
// its idle bit on (idle bit in bit 31 of words[0], string number in bits 30..27).
struct TpPeGlnsString {
    uint16_t svId = 0;
    int8_t fcn = 0;
    bool timeKnown = false;
    uint32_t timeMs = 0;
    uint16_t refMs = 0;
    uint32_t words[3] = {};
};

// Search order under construction: up to 70 GPS satellite numbers, each at most once.
struct TpPeSearchList {
    static constexpr uint32_t kMax = 70;
    uint8_t count = 0;
    uint8_t ids[kMax] = {};
    TpUtlSet members;

    // Ignores numbers outside 1..32, members and anything past the 70th entry.
    void Append(uint32_t sv)
    {
        if (sv < 1 || sv > 32 || members.IsSet(sv) || count >= kMax)
            return;
        members.Set(sv);
        ids[count++] = static_cast<uint8_t>(sv);
    }
};

// A search order as handed to acquisition: the count, then {satellite id, tag} pairs (GPS
// numbers 1..32, GLONASS engine ids 52..65).
struct TpPeSearchOrder {
    static constexpr uint32_t kMax = TpPeSearchList::kMax + 14;
    struct Item {
        uint16_t id = 0;
        uint16_t tag = 0;
    };
    uint16_t count = 0;
    Item items[kMax];
};

class AlmMgr {
public:
    // Source kinds of an entry.
    enum : int32_t { kSrcNavMsg = 1, kSrcDefault = 2, kSrcEph = 3, kSrcNone = 4 };
    static constexpr uint32_t kNvType = 32;
    static constexpr uint32_t kNvVersion = 3;
    static constexpr uint32_t kMaxAgeS = 15724801u; // 26 weeks

    // Reference date (UTC) of the built-in default almanac of a constellation (0 GPS,
    // 2 GLONASS, 3 QZSS) as the engine settings read it; false when none is announced.
    [[nodiscard]] static bool GetDefaultAlmDate(int32_t constellation, TpCalendarTime* out);
    // The reference date the manager itself ages its built-in rows by.
    [[nodiscard]] static bool GetBuiltInAlmDate(int32_t constellation, TpCalendarTime* out);

    // time: the engine's time manager (may be null: no GPS time); nv: the NV image (may be
    // null: no data-to-ignore flags).
    AlmMgr(TpPeTimeManager* time, TpNvMem* nv);

    void Clear();
    void LoadDefaultAlm();

    [[nodiscard]] int GetAlm(
        int32_t kind, uint8_t number, TpPeAlmEntry* out, bool skipUnhealthy) const;
    [[nodiscard]] int GetFallbackAlm(
        int32_t kind, uint8_t number, TpPeAlmEntry* out, bool skipUnhealthy) const;
    [[nodiscard]] int GetHealthyAlm(int32_t kind, uint8_t number, TpPeAlmEntry* out) const;
    // index 0..31 GPS, 192..196 QZSS.
    [[nodiscard]] int GetAsstAlm(int32_t index, TpAsstAlm* out) const;
    static void ToAsstAlm(const TpPeAlmEntry& in, TpAsstAlm* out, int32_t kind);
    static void FromAsstAlm(const TpAsstAlm& in, TpPeAlmEntry* out, int32_t kind);
    [[nodiscard]] int SetAsstAlm(const TpAsstAlm& alm);
    void SetAlmFromEph(const TpPeEphRecord& eph);
    // Subframe 4 or 5 of satellite svId (1..32 GPS, 66..70 QZSS), words 3..10 (30-bit).
    void SetSubframe(uint16_t svId, uint8_t subFrame, const uint32_t* words3to10);

    [[nodiscard]] int GetSatPos(int32_t kind, uint8_t number, uint32_t lms, TpSatPos* out);
    static int8_t ComputeRoughElevation(int32_t kind, double secondsSinceToa, const double* user,
        const TpPeAlmEntry& entry, bool* valid);
    [[nodiscard]] static bool IsAboveHorizon(
        int32_t kind, double secondsSinceToa, const double* user, const TpPeAlmEntry& entry)
    {
        bool valid = false;
        return ComputeRoughElevation(kind, secondsSinceToa, user, entry, &valid) >= 0;
    }
    uint32_t GetAlmAgeSec(const TpPeAlmEntry& entry) const;

    // Search order of the GPS satellites (best first) from the orbital planes of the almanac or
    // from the satellites tracked; GLONASS ids interleaved when asked. 1 when a new order was
    // written to out, 0 when the previous order stands (out untouched).
    [[nodiscard]] int GetHighestElevSvs(const TpUtlSet& tracked, TpPeSearchOrder* out, uint16_t tag,
        bool withGps, bool withGlonass);
    [[nodiscard]] bool IsAlmFresh(int32_t kind, uint8_t number) const;
    // GPS satellites below the horizon at chip time lms for a user at latitude and longitude
    // (degrees) and height (m), for a search after a far move: nearest to the user first,
    // spread over the eight compass sectors around the user. list holds up to 32 numbers; with
    // skip set (or without GPS time) the outputs are only cleared. Answers the count.
    uint32_t GetBelowHorizonSvs(bool skip, uint32_t lms, double latDeg, double lonDeg,
        double heightM, uint32_t* count, TpUtlSet* set, uint8_t* list);

    // A GLONASS almanac as a Kepler entry of its slot (source: navigation message): 1 when it
    // is new (stored, valid, written to the compact log), 0 when the held entry is the same or
    // the slot or the time cannot be used.
    [[nodiscard]] int SetGlonassAlm(const TpPeGlnsAlm& alm);
    // A GLONASS string of the navigation message: string 5 gives the day and the four-year
    // period, strings 6..15 the almanac halves of a slot, paired per slot (the second from the
    // same satellite within 2 s of the first) and converted once both halves and string 5 are
    // there.
    void SetGlonassString(const TpPeGlnsString& s);
    void GetGlonassSlotsForFcn(int32_t fcn, int* count, uint8_t* slots) const;
    [[nodiscard]] int32_t GetGlonassFcnOfSlot(uint8_t slot) const;

    // Data word (bits 29..6) of an almanac page; 0x80000000 left when not known.
    [[nodiscard]] int GetAlmPageBits(uint32_t* word, int page, int subFrame, int wordNum) const;

    void Serialize(TpUtlSlogOutput* sink) const;
    void WriteNvRecord(int32_t kind, uint8_t number, TpUtlSlogOutput* sink) const;
    void Deserialize(TpUtlSlogCodec& record, int mode);

    const TpUtlSet& ValidSet(int32_t kind) const { return valid_[Slot(kind)]; }
    const TpUtlSet& FallbackSet(int32_t kind) const { return fallback_[Slot(kind)]; }
    const TpUtlSet& PendingSet(int32_t kind) const { return pending_[Slot(kind)]; }

private:
    [[nodiscard]] static int Slot(int32_t kind) { return kind >= 0 && kind <= 3 ? kind : 1; }
    TpPeAlmEntry* Entry(int32_t kind, uint8_t number);
    const TpPeAlmEntry* Entry(int32_t kind, uint8_t number) const;
    [[nodiscard]] bool TimeKnown() const;
    [[nodiscard]] bool SetAlmPage(int32_t kind, uint8_t number, const uint32_t* words);
    uint32_t SecondsSince(uint16_t week, int32_t towS) const;
    [[nodiscard]] bool BuildPlanes();
    void PlanSearchByPlanes(const bool excluded[6], TpPeSearchList* list) const;
    void PlanSearchByNeighbours(const TpUtlSet& tracked, TpPeSearchList* list) const;
    void PlanSearchByDistance(const TpUtlSet& tracked, TpPeSearchList* list);

    TpPeTimeManager* time_;
    TpNvMem* nv_;
    TpUtlSet pending_[4];
    TpUtlSet valid_[4];
    TpUtlSet fallback_[4];
    TpPeAlmEntry gps_[32];
    TpPeAlmEntry qzss_[5];
    TpPeAlmEntry glns_[24];
    bool planeBuilt_ = false;
    // Orbital planes 1..6 (index 0..5): satellites ordered by argument of latitude (whole
    // degrees 0..359).
    uint8_t planeSv_[6][6] = {};
    int32_t planeAngle_[6][6] = {};
    uint8_t planeCount_[6] = {};
    TpUtlSet lastTracked_; // tracked set of the last planning; all set = no planning yet
    TpUtlSet trackedHistory_;
    bool lastTimeKnown_ = false;
    uint32_t pendingWords_[37][8] = {};
    uint32_t refWord_[2] = {0xFFFFFFFFu, 0xFFFFFFFFu}; // GPS, QZSS page-25 reference word
    uint32_t rawPages_[3][8] = {};                     // stored 182-bit raw pages
    bool rawStored_[3] = {};
    // A GLONASS slot's almanac while its two strings arrive: both halves' fields and the
    // transmitting satellite in alm, the first half's times.
    struct GlnsSlotRecord {
        TpPeGlnsAlm alm;
        bool firstTimeKnown = false;
        uint32_t firstTimeMs = 0;
        uint16_t firstRefMs = 0;
        bool firstHalf = false;
        bool secondHalf = false;
    };
    void TakeGlonassFirstHalf(const TpPeGlnsString& s, int frame, int number);
    void TakeGlonassSecondHalf(const TpPeGlnsString& s, int frame, int number);
    void ConvertGlonassSlot(GlnsSlotRecord* record);
    GlnsSlotRecord glnsSlots_[24];
    uint8_t glnsLastSlot_ = 0; // slot of the last first half, 0 = none
    int16_t glnsNA_ = -1;      // day of the four-year period from string 5, -1 = none
    uint8_t glnsN4_ = 255;     // four-year period from string 5, 255 = none
    bool glnsStr5Seen_ = false;
};
