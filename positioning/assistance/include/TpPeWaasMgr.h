// The SBAS manager: the geostationary satellites to search (a table of PRNs and orbital
// longitudes), the GEO navigation data decoded from their messages (type 9) with the network
// time message (type 12), and their persistence as NV record 30. A GEO ephemeris serves for
// 2160 s around its reference time; a type 0 message ("do not use") voids the satellite's data
// and silences it for 60 s. Engine ids 33..51 stand for PRN 120..138. Around the user it keeps
// an ionospheric grid of 10 x 10 cells of 5 degrees from the grid-point masks (type 18) and the
// delay corrections (type 26), which give the vertical delay at a pierce point.
#pragma once

#include <cstdint>

#include "TpMeAidRecords.h"
#include "TpUtlSet.h"

class TpPeTimeManager;
struct TpSatPos;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

// A GEO ephemeris as kept (from a type 9 message or the NV image).
struct TpPeGeoEph {
    uint8_t valid = 0;  // URA index below 15
    int32_t source = 0; // 1 broadcast, 3 extended-ephemeris file, others as given
    uint16_t week = 0;  // full GPS week (0 when decoded without GPS time)
    uint32_t t0 = 0;    // reference time, seconds of the week
    uint8_t ura = 15;
    float accuracy = 0.0f; // metres, from the URA index
    double x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0; // m/s
    float ax = 0, ay = 0, az = 0; // m/s^2
    double agf0 = 0, agf1 = 0;    // s, s/s
};

// The network time/UTC parameters of a type 12 message.
struct TpPeSbasUtc {
    double a1 = 0, a0 = 0;
    uint32_t tot = 0;
    uint8_t wnT = 0;
    int8_t dtLs = 0;
    uint8_t wnLsf = 0, dn = 0;
    int8_t dtLsf = 0;
    uint8_t standard = 0;
};

// A GEO ephemeris as assistance or the extended-ephemeris file give it, in the broadcast
// integer scaling (t0 in units of 16 s, the week as its 10-bit field).
struct TpPeSbasGeoRecord {
    uint8_t id = 0; // engine id 33..51
    uint8_t spare = 0;
    uint16_t week = 0;
    int32_t t0 = 0;
    int32_t ura = 0;
    int32_t x = 0, y = 0, z = 0;    // 0.08 m, 0.08 m, 0.4 m
    int32_t vx = 0, vy = 0, vz = 0; // 0.000625, 0.000625, 0.004 m/s
    int32_t ax = 0, ay = 0, az = 0; // 0.0000125, 0.0000125, 0.0000625 m/s^2
    int32_t agf0 = 0;               // 2^-31 s
    int32_t agf1 = 0;               // 2^-40 s/s
};
static_assert(sizeof(TpPeSbasGeoRecord) == 56, "the SBAS GEO record is 56 bytes");

struct TpPeSbasSatEntry {
    uint8_t prn = 0;
    float longitudeDeg = 0.0f; // positive westward
    uint16_t companion = 0;
};

// One cell of the ionospheric grid.
struct TpPeIonoCell {
    uint16_t code = 255; // 255: no grid point of the mask; else position x 256 + band x 16 + block
    int16_t givei = 15;  // 15: not monitored
    uint16_t delay = 0;  // vertical delay, 0.125 m
};

class TpPeWaasMgr {
public:
    static constexpr uint32_t kNvType = 30;
    static constexpr uint32_t kNvVersion = 2;
    static constexpr uint32_t kSats = 19;
    static constexpr int32_t kLifeS = 2160;
    static constexpr int kGridCells = 10;
    static constexpr int kBands = 9;

    // time: the engine's time manager (may be null: no GPS time).
    explicit TpPeWaasMgr(TpPeTimeManager* time);

    void Clear();

    // One decoded message of satellite svId (33..51): type and the 250 message bits, first
    // bit in the most significant bit of bytes[0]; lms: chip millisecond of reception.
    // Answers the health a type 9 message gave (1 valid, 0 not), -1 for other messages.
    [[nodiscard]] int ProcessMessage(
        uint16_t svId, uint8_t type, const uint8_t* bytes, uint32_t lms);

    // A GEO ephemeris from assistance or the extended-ephemeris file (source 3): any term
    // beyond its limit refuses the whole record (false). The 10-bit week is taken nearest the
    // current GPS week (+1024 without one).
    [[nodiscard]] bool SetGeoEphem(const TpPeSbasGeoRecord& record, int32_t source);
    // The valid GEO ephemeris of a satellite, or null.
    const TpPeGeoEph* GetSbasSat(uint16_t svId) const;
    // The record held for a satellite, valid or not (null when none).
    const TpPeGeoEph* GetSbasRecord(uint16_t svId) const;
    [[nodiscard]] bool GetSbasSatSource(uint16_t svId, int32_t* out) const;
    uint32_t HasMsgType0(uint16_t svId) const;
    uint32_t GetMsgCount(uint16_t svId) const;
    // Seconds of use left to the satellite's ephemeris at the current time (0: none or spent).
    [[nodiscard]] int32_t GetSbasTimeLeft(uint16_t svId) const;
    // Satellites whose ephemeris still has time left, split by source 1, 2 and 3 (each out set
    // may be null; each given one is ORed); the union is returned.
    TpUtlSet GetSbasSvSets(TpUtlSet* source1, TpUtlSet* source2, TpUtlSet* source3) const;
    // Position, velocity and clock of a GEO at chip millisecond lms from its valid ephemeris,
    // within 2160 s of its reference time, rotated by the earth's turn during transitS; needs
    // GPS time and the UTC offset. 1 when out was filled.
    [[nodiscard]] int GetGeoPos(uint16_t svId, uint32_t lms, double transitS, TpSatPos* out) const;
    // Elevation (degrees) of a table GEO seen from latitude and longitude (degrees); -90 when
    // the satellite is not in the table.
    double GetTableElevation(uint16_t svId, double latDeg, double lonDeg) const;
    [[nodiscard]] bool HasUtc() const { return utcSet_; }
    const TpPeSbasUtc& Utc() const { return utc_; }

    // Satellite table: filled with the default GEOs when empty.
    void InitSbasSatTable();
    // A whole new table (at most 19 entries; fromFile 1 when an extended-ephemeris file gave
    // it); the GEOs' rough aids are rebuilt from it.
    void SetSbasSatTable(const TpPeSbasSatEntry* entries, uint32_t count, uint32_t fromFile);
    [[nodiscard]] bool FindSbasSat(uint16_t svId, TpPeSbasSatEntry* out) const;
    // Engine ids of the table entries; the count.
    uint32_t GetSbasSvIds(uint16_t* out) const;

    // Rough aids of the table GEOs (kind 1, azimuth and elevation from the table longitude)
    // seen from latitude and longitude (degrees); rebuilt when the user moved more than one
    // degree since the last build.
    void UpdateSbasAid(double latDeg, double lonDeg);
    // The aids of the table GEOs with azimuth and elevation 0 (no user position yet).
    void ResetSbasAids();
    const TpMeSatAidSet& SbasAids() const { return aids_; }

    // The ionospheric grid placed around the user (degrees): the origin is the 5-degree corner
    // 20 degrees south and west of the user's cell. A grid moved to another origin starts empty
    // (its cells would name other grid points); the next masks and delays fill it again.
    void SetIonoGridOrigin(double latDeg, double lonDeg);
    // The grid has a user position and a mask.
    [[nodiscard]] bool IonoGridUsable() const { return gridValid_ && iodi_ >= 0; }
    // Slant delay (m) and its variance (m^2) of a signal seen at azimuth and elevation
    // (degrees) from the user, interpolated at its pierce point; false when no correction can
    // be made there.
    [[nodiscard]] bool GetIonoDelay(double azDeg, double elDeg, double* delay, double* var) const;
    const TpPeIonoCell& IonoCell(int row, int column) const { return grid_[row][column]; }
    int32_t Iodi() const { return iodi_; }
    double GridOriginLat() const { return originLat_; }
    double GridOriginLon() const { return originLon_; }
    // The ionosphere-refresh byte: new ionosphere corrections are computed only while it is set.
    // The filter sets it at the end of every update, a grid delay clears it, and it is set when
    // the SBAS data are discarded.
    uint8_t IonoRefresh() const { return ionoRefresh_; }
    void SetIonoRefresh(uint8_t value) { ionoRefresh_ = value; }

    void Serialize(TpUtlSlogOutput* sink) const;
    void SerializeSv(uint16_t svId, TpUtlSlogOutput* sink) const;
    // A record 30; unless forced a satellite with a valid ephemeris keeps it. 1 taken.
    [[nodiscard]] int Deserialize(TpUtlSlogCodec& record, bool force);

private:
    struct Sat {
        uint32_t type0Lms = 0;
        uint32_t lastMsgLms = 0;
        uint32_t msgCount = 0;
        uint32_t lastNavLms = 0;
        bool has = false;
        TpPeGeoEph eph;
    };
    [[nodiscard]] static bool IsSbasId(uint16_t svId) { return svId >= 33 && svId <= 51; }
    Sat* SatOf(uint16_t svId);
    const Sat* SatOf(uint16_t svId) const;
    void DecodeGeoNav(uint16_t svId, Sat& s, const uint8_t* bytes, uint32_t lms);
    void ClearGrid();
    void ProcessMask(uint16_t svId, const uint8_t* bytes);
    void ProcessDelays(uint16_t svId, const uint8_t* bytes);
    // The grid cell of a grid point (latitude, meridian longitude), false when outside.
    [[nodiscard]] bool CellOf(double lat, double lon, int* row, int* column) const;

    // The grid points of a band, south to north along each of its eight meridians.
    struct Igp {
        int16_t lat;
        int16_t lon;
    };
    struct Band {
        uint32_t count = 0;
        Igp igp[8 * 28];
    };
    static const Band* Bands();

    TpPeTimeManager* time_;
    Sat sats_[kSats];
    TpUtlSet validSet_;
    TpPeSbasUtc utc_;
    bool utcSet_ = false;
    uint32_t tableCount_ = 0;
    TpPeSbasSatEntry table_[kSats];
    uint32_t tableFromFile_ = 0;
    TpMeSatAidSet aids_;
    bool aidsBuilt_ = false;
    double aidLat_ = 0.0;
    double aidLon_ = 0.0;
    TpPeIonoCell grid_[kGridCells][kGridCells];
    float userLat_ = 0.0f;
    float userLon_ = 0.0f;
    float originLat_ = 0.0f;
    float originLon_ = 0.0f;
    int32_t iodi_ = -1;
    bool gridValid_ = false;
    uint8_t ionoRefresh_ = 1;
};
