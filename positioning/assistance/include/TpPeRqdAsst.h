// The required-assistance record: which assistance the engine needs (position, navigation
// model, time), the assisted position it holds, the newest ephemeris, the GPS time of the
// request, per-constellation need masks and four lists of the data it already has.
#pragma once

#include <cstdint>

struct TpPeAidEntry {
    static constexpr int32_t kInvalid = 0x7FFFFFFF;
    uint8_t gnss = 5;
    uint8_t sv = 0;
    int32_t expiresS = kInvalid;
    int32_t ageS = kInvalid;
    int32_t calAgeS = kInvalid;
};

struct TpPeAidList {
    static constexpr int kMax = 78;
    int32_t source = 0; // 0 BE, 1 ALM, 2 PQY, 3 CBEE
    uint8_t count = 0;
    TpPeAidEntry entry[kMax];

    // Adds an entry unless the list is full; false when full.
    [[nodiscard]] bool Add(const TpPeAidEntry& e)
    {
        if (count >= kMax)
            return false;
        entry[count++] = e;
        return true;
    }
};

// Need flag bits.
enum : uint32_t {
    TP_RQD_ANY = 1u << 0,  // A
    TP_RQD_POS = 1u << 1,  // P
    TP_RQD_NAV = 1u << 2,  // N
    TP_RQD_TIME = 1u << 3, // T
    TP_RQD_M = 1u << 4,    // M
};

struct TpPeRqdAsst {
    uint32_t flags = 0;
    uint32_t reserved[3] = {};
    int32_t posAgeS = -1;
    double lat = 0, lon = 0, hgt = 0;
    double hAcc = 99999999.9, vAcc = 99999999.9;
    uint16_t newestWeek = 0;
    uint8_t newestToe = 0;
    uint8_t preset2 = 2;
    uint8_t iode[32] = {};
    uint16_t week = 0;
    uint32_t towMs = 0;
    uint16_t spare[2] = {};
    uint32_t timeUncUs = 0;
    uint32_t needGps = 0xFFFFFFFFu;
    uint32_t needSbas = 0x7FFFFu;
    uint32_t needGlns = 0xFFFFFFu;
    uint32_t needQzss = 0x7u;
    int32_t oscPpb = 0;
    uint16_t oscUncPpb = 0;
    TpPeAidList list[4];

    void Init()
    {
        *this = TpPeRqdAsst();
        for (int i = 0; i < 4; ++i)
            list[i].source = i;
    }
};

// "invalid", "%ds" below 1701 s, "%4.1fh" below 176401 s, else "%4.1fd"; negative values with a
// leading "-".
const char* TpFormatSeconds(int32_t seconds, char* buffer, int size);
