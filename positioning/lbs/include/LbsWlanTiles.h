// The downloaded WLAN database (sites from the location server, kept sorted by MAC address
// with the centre and range of the area they cover) and its tiles: earlier downloads saved as
// database files listed in a master file, one of them loaded when the device moves into its
// area or sees its access points (LbsWnmrMaster).
#ifndef TP_LBS_WLAN_TILES_H
#define TP_LBS_WLAN_TILES_H

#include <cstdint>

#include "LbsDb.h"
#include "LbsWlanRecords.h"

constexpr int kLbsDbDownloadedWlans = 5;
constexpr int kLbsWnmrMasterFile = 5;
constexpr int kLbsWnmrMaxTiles = 200;

class LbsWlanDownloadedDb : public LbsDb {
public:
    LbsWlanDownloadedDb();

    void Clear() override;
    // Takes one received Lbs1WlanSite (kLbs1OutOfMemory when full).
    int AddSite(const zjx::asn1::ValueTree& tree, int site);
    // The record with this MAC address (searched by halving once sorted), or null.
    const uint8_t* Find(const uint8_t mac[kLbsMacSize]);
    void Sort();
    int32_t centre_latitude() const { return centre_lat_; }
    int32_t centre_longitude() const { return centre_lon_; }
    // Metres from the centre to the last record in server order.
    uint32_t Range();
    void SetArea(int32_t lat, int32_t lon, uint32_t radius);
    // Whether a position lies outside the area (an empty database, or a position of 0, 0,
    // has none): less than half the radius, or 300 m, inside its edge.
    bool OutOfRange(double latitude, double longitude);
    // A tile file into the database (its content replaced) and the database as a tile file.
    [[nodiscard]] int LoadTile(int id);
    [[nodiscard]] int SaveTile(int id);

private:
    bool sorted_ = false;
    bool has_range_ = false;
    int32_t centre_lat_ = 0, centre_lon_ = 0;
    uint32_t radius_ = 0;
};

struct LbsWnmrTile {
    uint32_t saved = 0; // seconds since 1970
    uint32_t records = 0;
    uint32_t id = 0; // the tile file's index; 0 no tile
    int32_t latitude = 0, longitude = 0;
    uint32_t radius = 0;
};

class LbsWnmrMaster {
public:
    using Clock = uint32_t (*)();

    void Init();
    // The seconds clock (the C library's by default).
    void SetClock(Clock clock) { clock_ = clock; }
    [[nodiscard]] int LoadMaster(LbsWlanDownloadedDb* db);
    [[nodiscard]] int SaveMaster();
    int LoadTileForPosition(double latitude, double longitude);
    int loadTileByMeas(const LbsWlanScanEntry* scan, int count);
    [[nodiscard]] int LoadTile(LbsWnmrTile& entry);
    bool IsCovered(const LbsWnmrTile& entry, double latitude, double longitude);
    int CountHits(const LbsWlanScanEntry* scan, int count);
    [[nodiscard]] int ChooseTileAndSave();

    uint32_t count() const { return count_; }
    int32_t current() const { return current_; }
    LbsWnmrTile& tile(int index) { return tiles_[index]; }
    void set_count(uint32_t n) { count_ = n; }

private:
    uint32_t now() const;

    uint32_t saved_ = 0;
    uint32_t count_ = 0;
    int32_t current_ = -1;
    LbsWnmrTile tiles_[kLbsWnmrMaxTiles];
    LbsWlanDownloadedDb* db_ = nullptr;
    Clock clock_ = nullptr;
};

#endif
