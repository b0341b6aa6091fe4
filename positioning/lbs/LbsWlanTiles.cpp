// The downloaded WLAN database and its tiles. The master file is read into fixed fields with
// the tile count held to the table's size, and every tile that fails to load or disagrees with
// its entry is dropped (its place recycled later), so a damaged master or tile costs the tiles
// it names and nothing else.
#include "LbsWlanTiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <vector>

#include "Lbs1Codec.h"
#include "LbsGeo.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "zjx/base/byte_order.h"

namespace {

// Sizes in bytes of the master file's two parts, all little-endian 32-bit words: a head of three
// (save time, tile count, current index) and, per tile, an entry of six. Three tiles give 12 + 3 *
// 24 = 84 bytes. LoadMaster and SaveMaster spell out the offsets separately, so a layout change
// has to be made in both.
constexpr size_t kHead = 12, kEntry = 24;
// Seconds in seven days, 7 * 24 * 3600; a tile saved longer ago than this may be overwritten.
constexpr uint32_t kWeek = 604800;

} // namespace

LbsWlanDownloadedDb::LbsWlanDownloadedDb()
    : LbsDb(kLbsDbDownloadedWlans, "VORNNWL", 4, kLbsWlanDownloadedRecordSize, 12, "WNMR")
{ }

void LbsWlanDownloadedDb::Clear()
{
    LbsDb::Clear();
    sorted_ = false;
    has_range_ = false;
    centre_lat_ = centre_lon_ = 0;
    radius_ = 0;
}

// Builds the record in place in the database's own buffer. Only a full database is an error; a
// site that cannot be filled gives 0, which by the site sink's rule lets decoding go on to the
// next site.
int LbsWlanDownloadedDb::AddSite(const zjx::asn1::ValueTree& tree, int site)
{
    uint8_t* bytes = AllocRecord();
    if (!bytes)
        return kLbs1OutOfMemory;
    LbsWlanDownloadedHandle h;
    // The new record is already counted, so its index is count_ - 1.
    static_cast<void>(h.Bind(bytes, static_cast<int>(count_ - 1)));
    if (!h.FillFromLbs1(tree, site)) {
        // Giving the count back frees the slot, and the next site overwrites the half-filled
        // bytes.
        --count_; // not a whole site: dropped
        return 0;
    }
    sorted_ = false;
    // The centre is the position of record 0, picked up when the second record arrives. It is read
    // while the records still lie in arrival order, because Sort moves them.
    if (count_ == 2) {
        LbsWlanDownloadedRecord first = LbsWlanDownloadedRecord::Read(RecordAt(0));
        centre_lat_ = first.latitude;
        centre_lon_ = first.longitude;
    }
    return 0;
}

// The radius is worked out lazily as the distance from the centre to the record added last. That
// only has meaning in arrival order, so once sorted_ is set the stored radius_ is returned as it
// stands.
uint32_t LbsWlanDownloadedDb::Range()
{
    if (!has_range_ && count_ > 0 && !sorted_) {
        LbsWlanDownloadedRecord last
            = LbsWlanDownloadedRecord::Read(RecordAt(static_cast<int>(count_ - 1)));
        // A negative distance is raised to 0 first, since the cast to unsigned would turn it into
        // a huge radius.
        radius_ = static_cast<uint32_t>(
            std::max(0, LbsDistanceFixed(centre_lon_, centre_lat_, last.longitude, last.latitude)));
        has_range_ = true;
    }
    return radius_;
}

// Supplies the area from outside for records whose arrival order is gone, as with a loaded tile.
// Setting has_range_ stops Range from replacing the radius. Latitude comes first here, while
// LbsDistanceFixed takes longitude first.
void LbsWlanDownloadedDb::SetArea(int32_t lat, int32_t lon, uint32_t radius)
{
    centre_lat_ = lat;
    centre_lon_ = lon;
    radius_ = radius;
    has_range_ = true;
}

bool LbsWlanDownloadedDb::OutOfRange(double latitude, double longitude)
{
    if (count_ == 0)
        return true;
    // Exactly 0, 0 stands for no known position, and the database then counts as out of range.
    if (latitude == 0 && longitude == 0) {
        LbsLog(3, "out of range - no last known pos");
        return true;
    }
    const int64_t radius = Range();
    const int32_t d2 = LbsDistanceFixed(
        centre_lon_, centre_lat_, Lbs1LongitudeSteps(longitude), Lbs1LatitudeSteps(latitude));
    // The position must lie inside the circle by a margin of half the radius, at most 300. With
    // radius 1000 the margin is 300: distance 700 leaves 300 and is still in range, 701 leaves 299
    // and is out. The 64-bit radius lets the difference go negative when the position is outside
    // the circle.
    const bool out = radius - d2 < std::min<int64_t>(radius / 2, 300);
    LbsLog(3, "WLAN out of range(%s) m_radius=%d d2=%d", out ? "true" : "false",
        static_cast<int>(radius), d2);
    return out;
}

// Orders the records by MAC address, which the binary search in Find depends on. It returns at
// once when already sorted, so callers may run it before every use.
void LbsWlanDownloadedDb::Sort()
{
    if (count_ == 0 || sorted_)
        return;
    // The radius has to be taken before the records move, because Range needs the one that arrived
    // last.
    Range();
    LbsLog(3, "WNMR before sort %d records", static_cast<int>(count_));
    // Records are raw bytes in the database's buffer, so they are copied into fixed-size arrays
    // that the sort can move whole, then written back.
    std::vector<std::array<uint8_t, kLbsWlanDownloadedRecordSize>> records(count_);
    for (uint32_t i = 0; i < count_; ++i)
        std::memcpy(records[i].data(), RecordAt(static_cast<int>(i)), kLbsWlanDownloadedRecordSize);
    // A stable sort keeps records with the same MAC in arrival order, so Find returns the earliest
    // of them.
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
        return std::memcmp(a.data() + LbsWlanDownloadedHandle::kKeyOffset,
                   b.data() + LbsWlanDownloadedHandle::kKeyOffset, kLbsMacSize)
            < 0;
    });
    for (uint32_t i = 0; i < count_; ++i)
        std::memcpy(RecordAt(static_cast<int>(i)), records[i].data(), kLbsWlanDownloadedRecordSize);
    sorted_ = true;
    LbsLog(3, "WNMR after sort %d records", static_cast<int>(count_));
}

// Looks for the first record whose key is not below mac, then checks that it is equal. With keys
// A, B, C and B wanted, mid 1 sets hi to 1, mid 0 sets lo to 1, and record 1 matches. The result
// points into the database's buffer, so it holds only until the records are next sorted, cleared
// or loaded.
const uint8_t* LbsWlanDownloadedDb::Find(const uint8_t mac[kLbsMacSize])
{
    Sort();
    uint32_t lo = 0, hi = count_;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (std::memcmp(RecordAt(static_cast<int>(mid)) + LbsWlanDownloadedHandle::kKeyOffset, mac,
                kLbsMacSize)
            < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // When every key is below mac, or there are no records, lo ends at count_, one past the last
    // record; r is tested before it is compared.
    const uint8_t* r = RecordAt(static_cast<int>(lo));
    return r && std::memcmp(r + LbsWlanDownloadedHandle::kKeyOffset, mac, kLbsMacSize) == 0
        ? r
        : nullptr;
}

// Replaces the database's content with one tile file; a failed load leaves it empty. On success
// the area is left blank, and the caller has to follow with SetArea, as LbsWnmrMaster::LoadTile
// does.
int LbsWlanDownloadedDb::LoadTile(int id)
{
    int result = Load(id);
    if (result != 0) {
        Clear();
        return result;
    }
    // A tile's records were saved sorted; its area comes from the master's entry.
    sorted_ = false;
    // Sort calls Range, which may compute a radius from the previous centre. The resets below must
    // therefore come after it, or that radius would pass for the tile's own.
    Sort();
    has_range_ = false;
    centre_lat_ = centre_lon_ = 0;
    radius_ = 0;
    // What was just read is not a change that needs saving.
    dirty_ = false;
    return 0;
}

int LbsWlanDownloadedDb::SaveTile(int id)
{
    // The file is to hold sorted records, and sorting also fixes the radius that SaveMaster stores
    // afterwards.
    Sort();
    // The same records may be going to a different tile's file than before, so they are marked as
    // changed even if nothing was added.
    MarkDirty();
    return Save(id);
}

void LbsWnmrMaster::Init()
{
    saved_ = 0;
    count_ = 0;
    current_ = -1;
    std::fill(std::begin(tiles_), std::end(tiles_), LbsWnmrTile{});
    db_ = nullptr;
}

// Seconds from the clock set in clock_, or else from the system; cut to 32 bits to match the
// stored save times.
uint32_t LbsWnmrMaster::now() const
{
    return clock_ ? clock_() : static_cast<uint32_t>(std::time(nullptr));
}

// Reads the head, then the entries, then the tile that was current when the master was saved. With
// such a tile the result is that tile's load status, so a nonzero result can also mean that the
// master was read and only the tile failed.
int LbsWnmrMaster::LoadMaster(LbsWlanDownloadedDb* db)
{
    LbsLog(2, "Load master file and tile");
    if (!db)
        return -2;
    // Kept before the file is opened, so a first run with no master file can still save later. The
    // pointer is not owned, and the database has to outlive its use here.
    db_ = db;
    if (LbsOsNvsFileOpen(kLbsWnmrMasterFile, 0, kLbsFileRead) != 1) {
        LbsLog(1, "Open WNMR master file for read failed");
        return -6;
    }
    uint8_t head[kHead];
    if (LbsOsNvsFileRead(kLbsWnmrMasterFile, 0, head, kHead) != static_cast<int>(kHead)) {
        LbsOsNvsFileClose(kLbsWnmrMasterFile, 0);
        LbsLog(1, "Invalid master file");
        return -6;
    }
    saved_ = zjx::load_le32(head);
    // Capping the count bounds both the buffer below and the writes into tiles_, whatever number
    // the file holds.
    count_ = std::min<uint32_t>(zjx::load_le32(head + 4), kLbsWnmrMaxTiles);
    // Stored as unsigned; 0xFFFFFFFF comes back as -1, meaning no current tile.
    current_ = static_cast<int32_t>(zjx::load_le32(head + 8));
    std::vector<uint8_t> entries(count_ * kEntry);
    int want = static_cast<int>(entries.size());
    if (want > 0 && LbsOsNvsFileRead(kLbsWnmrMasterFile, 0, entries.data(), want) != want) {
        LbsOsNvsFileClose(kLbsWnmrMasterFile, 0);
        LbsLog(1, "Invalid master tile info");
        return -6; // the head read stays; the entries keep what they held
    }
    LbsOsNvsFileClose(kLbsWnmrMasterFile, 0);
    for (uint32_t i = 0; i < count_; ++i) {
        const uint8_t* e = entries.data() + i * kEntry;
        tiles_[i] = {zjx::load_le32(e), zjx::load_le32(e + 4), zjx::load_le32(e + 8),
            static_cast<int32_t>(zjx::load_le32(e + 12)),
            static_cast<int32_t>(zjx::load_le32(e + 16)), zjx::load_le32(e + 20)};
    }
    if (current_ >= 0 && current_ < static_cast<int32_t>(count_))
        return LoadTile(tiles_[current_]);
    current_ = -1;
    return 0;
}

// Loads the entry's file into the shared database and puts the entry's area on it. The entry is
// taken by reference because a failure sets its id to 0, which marks the place as deleted and free
// for ChooseTileAndSave.
int LbsWnmrMaster::LoadTile(LbsWnmrTile& entry)
{
    if (entry.id == 0 || !db_)
        return -2;
    int result = db_->LoadTile(static_cast<int>(entry.id));
    if (result != 0) {
        entry.id = 0;
        return result;
    }
    // The record count ties the tile file to its master entry: a tile written without its master
    // shows up here when the counts differ.
    if (db_->Count() == entry.records) {
        db_->SetArea(entry.latitude, entry.longitude, entry.radius);
        return 0;
    }
    LbsLog(1, "loaded tile size %d != info.size %d, drop tile", static_cast<int>(db_->Count()),
        static_cast<int>(entry.records));
    entry.id = 0;
    return -6;
}

bool LbsWnmrMaster::IsCovered(const LbsWnmrTile& entry, double latitude, double longitude)
{
    if (entry.id == 0)
        return false;
    int32_t d = LbsDistanceFixed(entry.longitude, entry.latitude, Lbs1LongitudeSteps(longitude),
        Lbs1LatitudeSteps(latitude));
    int64_t margin = std::min<int64_t>(entry.radius / 2, 300);
    // Uses the margin of OutOfRange but with a strict test. At radius 1000, distance 699 is
    // covered and 700 is not, though OutOfRange still accepts 700, so a tile is picked a little
    // more strictly than it is kept.
    bool covered = static_cast<int64_t>(entry.radius) - d > margin;
    LbsLog(3, "tile id=%d coverage(%s) radius=%d distToCenter=%d", static_cast<int>(entry.id),
        covered ? "true" : "false", static_cast<int>(entry.radius), d);
    return covered;
}

int LbsWnmrMaster::LoadTileForPosition(double latitude, double longitude)
{
    if (db_ && db_->Count() == 0)
        return 0;
    if (latitude == 0 && longitude == 0) {
        LbsLog(3, "not covered - no last known pos");
        return 0;
    }
    // The first tile in table order that covers the position and loads is taken, not the nearest
    // one.
    for (uint32_t i = 0; i < count_; ++i) {
        if (!IsCovered(tiles_[i], latitude, longitude))
            continue;
        if (LoadTile(tiles_[i]) == 0) {
            current_ = static_cast<int32_t>(i);
            LbsLog(3, "tile[%d] loaded", static_cast<int>(i));
            return 1;
        }
        tiles_[i].id = 0;
    }
    LbsLog(3, "not covered by tiles");
    return 0;
}

// Counts the scan entries found in the loaded tile; a MAC listed twice in the scan counts twice. A
// missing scan or database gives 0.
int LbsWnmrMaster::CountHits(const LbsWlanScanEntry* scan, int count)
{
    int hits = 0;
    for (int i = 0; db_ && scan && i < count; ++i)
        if (db_->Find(scan[i].mac))
            ++hits;
    return hits;
}

// Finds a tile by what the scan sees when position does not help. It loads the tiles other than
// the current one in turn into the one database and counts hits in each, so it costs a file read
// per tile.
int LbsWnmrMaster::loadTileByMeas(const LbsWlanScanEntry* scan, int count)
{
    LbsLog(3, "loadTileByMeas count=%d", static_cast<int>(count_));
    int best = -1, most = 0, last = -1;
    for (uint32_t i = 0; i < count_; ++i) {
        if (static_cast<int32_t>(i) == current_)
            continue;
        if (LoadTile(tiles_[i]) != 0) {
            LbsLog(3, "tile[%d] not found (deleted)!", static_cast<int>(i));
            continue;
        }
        last = static_cast<int>(i);
        int hits = CountHits(scan, count);
        LbsLog(3, "tile[%d] %d hits", static_cast<int>(i), hits);
        // Strictly greater, so the earliest tile wins a tie and one without hits is not chosen:
        // hits of 2, 5, 5 pick the second.
        if (hits > most) {
            most = hits;
            best = static_cast<int>(i);
        }
    }
    if (best < 0)
        return 0;
    current_ = best;
    LbsLog(3, "tile[%d] has %d hits - max", best, most);
    // Later loads replaced the best tile's records in the database, so they are read back from its
    // file.
    if (best != last && LoadTile(tiles_[best]) != 0)
        return 0;
    return 1;
}

// Picks a place for the current database, writes the tile file and sets current_. The first place
// that is deleted, over a week old or centred almost the same is reused; failing that a new one is
// added, and failing that the farthest is overwritten.
int LbsWnmrMaster::ChooseTileAndSave()
{
    if (!db_ || db_->Count() == 0)
        return -2;
    uint32_t range = db_->Range();
    int32_t lat = db_->centre_latitude(), lon = db_->centre_longitude();
    uint32_t t = now();
    int chosen = -1, farthest = -1;
    int32_t far_distance = -1;
    for (uint32_t i = 0; i < count_ && chosen < 0; ++i) {
        LbsWnmrTile& e = tiles_[i];
        int32_t d = LbsDistanceFixed(e.longitude, e.latitude, lon, lat);
        // Checked first, because the other fields of a deleted entry no longer describe a tile.
        // Ids are index + 1, which keeps 0 free as the deleted mark.
        if (e.id == 0) {
            LbsLog(3, "recycled deleted tile[%d]", static_cast<int>(i));
            e.id = i + 1;
            chosen = static_cast<int>(i);
        } else if (t - e.saved > kWeek) {
            LbsLog(3, "recycled tile[%d] ts=%d now=%d", static_cast<int>(i),
                static_cast<int>(e.saved), static_cast<int>(t));
            chosen = static_cast<int>(i);
        } else if (d <= 9) {
            LbsLog(3, "recycled equal tile[%d] dist=%d, radius=%d/%d", static_cast<int>(i), d,
                static_cast<int>(range), static_cast<int>(e.radius));
            chosen = static_cast<int>(i);
        } else if (d > far_distance) {
            far_distance = d;
            farthest = static_cast<int>(i);
        }
    }
    if (chosen < 0) {
        // The table grows only while the new tile's number is at most 199. The count goes up after
        // the save has succeeded, so a failed write adds no entry.
        if (count_ + 1 <= 199) {
            uint32_t id = count_ + 1;
            if (db_->SaveTile(static_cast<int>(id)) == 0) {
                tiles_[count_].id = id;
                current_ = static_cast<int32_t>(count_);
                ++count_;
                LbsLog(3, "saved db to empty tile[%d]", static_cast<int>(current_));
                return 0;
            }
        }
        if (farthest >= 0) {
            LbsLog(3, "recycled farthest tile[%d] max distance=%d", farthest, far_distance);
            chosen = farthest;
        } else {
            LbsLog(3, "recycled tile[%d]", 0);
            chosen = 0;
            if (tiles_[0].id == 0)
                tiles_[0].id = 1;
        }
    }
    current_ = chosen;
    LbsLog(3, "Saved db to recycled tile[%d]", chosen);
    return db_->SaveTile(static_cast<int>(tiles_[chosen].id));
}

// Saves the tile first, since that decides current_, then fills in its entry, then writes the
// master. If the tile cannot be saved, the master file is left as it was.
int LbsWnmrMaster::SaveMaster()
{
    if (!db_)
        return -2;
    LbsLog(2, "Save master file and tile");
    if (ChooseTileAndSave() != 0)
        return -6;
    LbsWnmrTile& e = tiles_[current_];
    e.radius = db_->Range();
    e.records = db_->Count();
    e.latitude = db_->centre_latitude();
    e.longitude = db_->centre_longitude();
    e.saved = now();
    if (LbsOsNvsFileOpen(kLbsWnmrMasterFile, 0, kLbsFileWrite) != 1) {
        LbsLog(0, "Open WNMR master file for write failed");
        return -6;
    }
    saved_ = now();
    uint8_t head[kHead];
    zjx::store_le32(head, saved_);
    zjx::store_le32(head + 4, count_);
    zjx::store_le32(head + 8, static_cast<uint32_t>(current_));
    if (LbsOsNvsFileWrite(kLbsWnmrMasterFile, 0, head, kHead) != static_cast<int>(kHead)) {
        LbsOsNvsFileClose(kLbsWnmrMasterFile, 0);
        LbsLog(0, "Failed to write master file");
        return -6;
    }
    std::vector<uint8_t> entries(count_ * kEntry);
    for (uint32_t i = 0; i < count_; ++i) {
        uint8_t* p = entries.data() + i * kEntry;
        const LbsWnmrTile& t = tiles_[i];
        zjx::store_le32(p, t.saved);
        zjx::store_le32(p + 4, t.records);
        zjx::store_le32(p + 8, t.id);
        zjx::store_le32(p + 12, static_cast<uint32_t>(t.latitude));
        zjx::store_le32(p + 16, static_cast<uint32_t>(t.longitude));
        zjx::store_le32(p + 20, t.radius);
    }
    int want = static_cast<int>(entries.size());
    if (want > 0 && LbsOsNvsFileWrite(kLbsWnmrMasterFile, 0, entries.data(), want) != want) {
        LbsOsNvsFileClose(kLbsWnmrMasterFile, 0);
        LbsLog(0, "Failed to write master tile info");
        return -6;
    }
    LbsOsNvsFileClose(kLbsWnmrMasterFile, 0);
    return 0;
}
