// The cell manager: serving cell, learned cells (learning, merging, upload states) and the
// downloaded cell sites a response streams in.
#include "LbsRilMgr.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "LbsConversions.h"
#include "LbsGeo.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "zjx/base/byte_order.h"

namespace {

using zjx::asn1::ValueTree;

// The LAC takes the low half and the CI the high half: LAC 0x1234 and CI 0x5678 give 0x56781234.
// cell_of and UploadElement split it the same way.
uint32_t gsm_identity(uint16_t lac, uint16_t ci) { return lac | (static_cast<uint32_t>(ci) << 16); }

// The cell part of a learned record from a radio cell.
LbsLearnedCell probe_of(const LbsRilCell& c)
{
    // Links, time and position keep their defaults here; the callers fill in what they need.
    LbsLearnedCell r;
    r.flags = c.kind == kLbsCellWcdma ? 1 : 0;
    r.mcc = c.mcc;
    r.mnc = c.mnc;
    if (c.kind == kLbsCellWcdma) {
        r.identity = c.ucid;
        r.channel = c.uarfcn;
        // 0xffff stands for an unknown code. It fails the test for less than 512 in cell_of and
        // UploadElement, so it is never passed on as a real one.
        r.psc = (c.presence & 2) ? c.psc : 0xffff;
        // A level outside the range becomes 255, which has_level rejects.
        r.level = c.has_level && c.level < 92 ? c.level : 255;
    } else {
        r.identity = gsm_identity(c.lac, c.ci);
        // Packs both values into 16 bits: ARFCN 100 and BSIC 5 give 5 * 1024 + 100 = 5220. A value
        // that was not reported counts as 0.
        r.channel = static_cast<uint16_t>(
            ((c.presence & 1) ? c.arfcn : 0) + ((c.presence & 2) ? c.bsic : 0) * 1024);
        r.psc = 0;
        r.level = c.has_level && c.level < 64 ? c.level : 255;
    }
    return r;
}

// The limits must match those in probe_of, which stores 255 for anything beyond them.
bool has_level(const LbsLearnedCell& r) { return r.level < (r.wcdma() ? 92 : 64); }

// Compares identities only if both records have one. An MCC of 0 on either side leaves just the
// radio values, which distant cells can share, so Find adds a distance check for that case.
bool same_cell(const LbsLearnedCell& a, const LbsLearnedCell& b)
{
    if (a.wcdma() != b.wcdma())
        return false;
    if (a.mcc == 0 || b.mcc == 0)
        return a.wcdma() ? a.psc == b.psc : a.channel == b.channel;
    return a.mcc == b.mcc && a.mnc == b.mnc && a.identity == b.identity;
}

// The radio cell a learned record describes.
LbsRilCell cell_of(const LbsLearnedCell& r)
{
    LbsRilCell c;
    c.kind = r.wcdma() ? kLbsCellWcdma : kLbsCellGsm;
    c.mcc = r.mcc;
    c.mnc = r.mnc;
    if (r.wcdma()) {
        c.ucid = r.identity;
        c.uarfcn = r.channel;
        c.psc = r.psc;
        // Codes from 512 up count as not reported, which covers the 0xffff of probe_of.
        c.presence = r.psc < 512 ? 2 : 0;
    } else {
        c.lac = static_cast<uint16_t>(r.identity);
        c.ci = static_cast<uint16_t>(r.identity >> 16);
        // Splits the packed channel again: 5220 gives ARFCN 100 and BSIC 5.
        c.arfcn = r.channel % 1024;
        c.bsic = static_cast<uint8_t>(r.channel / 1024);
        c.presence = 3;
    }
    c.has_level = has_level(r);
    c.level = r.level;
    c.latitude = Lbs1LatitudeDegrees(r.latitude);
    c.longitude = Lbs1LongitudeDegrees(r.longitude);
    c.has_altitude = true;
    c.altitude = r.altitude;
    // The time holds the week in the top 12 bits and the seconds of the week in the low 20, which
    // is enough as a week has 604800 seconds. The week was stored modulo 1024, so it comes back
    // that way.
    c.gps_week = static_cast<uint16_t>(r.time >> 20);
    c.tow_s = r.time & 0xfffff;
    return c;
}

// The uncertainty a sighting's signal level gives, as a code.
uint8_t code_from_signal(const LbsLearnedCell& r)
{
    // Stays in force for a record without a usable level.
    double metres = 3000;
    if (has_level(r)) {
        int l = r.wcdma() ? 45 + r.level : 155 - r.level;
        if (l > 0) {
            if (l <= 44)
                l = 45;
            metres = static_cast<uint16_t>(std::pow(10.0, (l - 101.7248501888) / 26 + 3));
            // Lower limit of the estimate: at l = 45 the formula yields only about 6 and is raised
            // to 50.
            if (metres < 50)
                metres = 50;
        }
    }
    return LbsUncertaintyCode(metres);
}

// A learned record filled from a sighting (its links kept).
void fill_from_sighting(LbsLearnedCell& r, const LbsRilCell& c)
{
    // Built in a separate record, because the final assignment replaces the whole of r. The two
    // links are carried over first; without them the record would drop out of the list's order.
    LbsLearnedCell p = probe_of(c);
    p.older = r.older;
    p.newer = r.newer;
    // Week 2200 is stored as 2200 % 1024 = 152, above the 20 bits for the seconds.
    p.time = (static_cast<uint32_t>(c.gps_week % 1024) << 20) + c.tow_s;
    p.latitude = Lbs1LatitudeSteps(c.latitude);
    p.longitude = Lbs1LongitudeSteps(c.longitude);
    p.altitude = c.has_altitude ? c.altitude : 0;
    // Reads the level that probe_of has put into p, so it must come after that call.
    p.code = code_from_signal(p);
    // 0 means a single sighting. AddCell turns it into 2 at the next one.
    p.samples = 0;
    p.set_upload_state(0);
    r = p;
}

void log_cell(const char* what, const LbsRilCell& c)
{
    if (c.kind == kLbsCellGsm)
        LbsLog(2, "%s GSM(%d,%d,%d,%d)(arfcn:%d,bsic:%d)", what, c.mcc, c.mnc, c.lac, c.ci,
            (c.presence & 1) ? c.arfcn : 0, (c.presence & 2) ? c.bsic : 0);
    else
        LbsLog(2, "%s WCDMA(%d,%d,%d)(psc:%d)", what, c.mcc, c.mnc, static_cast<int>(c.ucid),
            (c.presence & 2) ? c.psc : 0);
}

// Returns the value at the path, or the fallback if there is no such node. A caller cannot tell a
// missing field from one that really holds the fallback.
int child_value(const ValueTree& tree, int node, const char* path, int fallback)
{
    int n = tree.find(node, path);
    return n >= 0 ? tree.at(n).value : fallback;
}

} // namespace

// Decodes the little-endian record field by field, so the buffer needs no alignment. It must hold
// at least 36 bytes. The result is a copy: changes reach the database only through Write.
LbsLearnedCell LbsLearnedCell::Read(const uint8_t* b)
{
    LbsLearnedCell r;
    r.older = static_cast<int16_t>(zjx::load_le16(b));
    r.newer = static_cast<int16_t>(zjx::load_le16(b + 2));
    r.time = zjx::load_le32(b + 4);
    r.latitude = static_cast<int32_t>(zjx::load_le32(b + 8));
    r.longitude = static_cast<int32_t>(zjx::load_le32(b + 12));
    r.altitude = static_cast<int16_t>(zjx::load_le16(b + 16));
    r.code = b[18];
    r.flags = b[19];
    r.level = b[20];
    r.samples = b[21];
    r.mcc = zjx::load_le16(b + 24);
    r.mnc = zjx::load_le16(b + 26);
    r.identity = zjx::load_le32(b + 28);
    r.channel = zjx::load_le16(b + 32);
    r.psc = zjx::load_le16(b + 34);
    return r;
}

// Must keep the same offsets as Read, or stored records become unreadable. Bytes 22 and 23 have no
// field and are written as 0.
void LbsLearnedCell::Write(uint8_t* b) const
{
    zjx::store_le16(b, static_cast<uint16_t>(older));
    zjx::store_le16(b + 2, static_cast<uint16_t>(newer));
    zjx::store_le32(b + 4, time);
    zjx::store_le32(b + 8, static_cast<uint32_t>(latitude));
    zjx::store_le32(b + 12, static_cast<uint32_t>(longitude));
    zjx::store_le16(b + 16, static_cast<uint16_t>(altitude));
    b[18] = code;
    b[19] = flags;
    b[20] = level;
    b[21] = samples;
    b[22] = b[23] = 0;
    zjx::store_le16(b + 24, mcc);
    zjx::store_le16(b + 26, mnc);
    zjx::store_le32(b + 28, identity);
    zjx::store_le16(b + 32, channel);
    // Only WCDMA records have a code; others store 0 whatever the field holds.
    zjx::store_le16(b + 34, wcdma() ? psc : 0);
}

// Bytes 12 to 15 have no field here and are skipped. What the four bytes at 26 hold depends on the
// kind of cell, as TakeCellSite fills them.
LbsDownloadedCell LbsDownloadedCell::Read(const uint8_t* b)
{
    LbsDownloadedCell r;
    r.latitude = static_cast<int32_t>(zjx::load_le32(b));
    r.longitude = static_cast<int32_t>(zjx::load_le32(b + 4));
    r.altitude = static_cast<int16_t>(zjx::load_le16(b + 8));
    r.code = b[10];
    r.flags = b[11];
    r.mcc = zjx::load_le16(b + 16);
    r.mnc = zjx::load_le16(b + 18);
    r.identity = zjx::load_le32(b + 20);
    r.radio = zjx::load_le16(b + 24);
    std::memcpy(r.bytes26, b + 26, 4);
    return r;
}

void LbsDownloadedCell::Write(uint8_t* b) const
{
    // Clears first, so that bytes without a field do not keep data from an earlier use of the
    // slot.
    std::memset(b, 0, kLbsDownloadedCellSize);
    zjx::store_le32(b, static_cast<uint32_t>(latitude));
    zjx::store_le32(b + 4, static_cast<uint32_t>(longitude));
    zjx::store_le16(b + 8, static_cast<uint16_t>(altitude));
    b[10] = code;
    b[11] = flags;
    zjx::store_le16(b + 16, mcc);
    zjx::store_le16(b + 18, mnc);
    zjx::store_le32(b + 20, identity);
    zjx::store_le16(b + 24, radio);
    std::memcpy(b + 26, bytes26, 4);
}

// Adds the latitude and longitude differences, in stored steps: 3 and 4 give 7, not 5. The sum is
// formed in 64 bits and capped at INT32_MAX, so opposite ends of the range do not turn negative.
int32_t LbsPosDistance(int32_t lat_a, int32_t lon_a, int32_t lat_b, int32_t lon_b)
{
    int64_t d = std::llabs(static_cast<int64_t>(lat_a) - lat_b)
        + std::llabs(static_cast<int64_t>(lon_a) - lon_b);
    return d > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

LbsRilMgr::LbsRilMgr()
    : downloaded_(kLbsDbDownloadedCells, "VORNNMR", 2, kLbsDownloadedCellSize, 12, "NMR"),
      learned_(kLbsDbLearnedCells, "VORNLBS", 2, kLbsLearnedCellSize, "LBS")
{
    Reset();
}

// Detaches both databases without saving them; Destroy is the call that saves. The request
// callback is dropped too, so Init has to run again.
void LbsRilMgr::Reset()
{
    periodic_ = false;
    replace_on_download_ = false;
    downloaded_.SetBuffer(nullptr, 0);
    learned_.SetBuffer(nullptr, 0);
    serving_ = LbsRilCell{};
    serving_time_ = 0;
    measurements_ = LbsCellMeasurements{};
    measurement_time_ = 0;
    request_ = nullptr;
    owner_ = nullptr;
}

// Each database works only if its buffer has room for more than the header, and either can be off
// while the other runs. The databases are pointed at the caller's memory, which must stay valid
// until Destroy or Reset.
void LbsRilMgr::Init(DataRequest request, void* owner, uint8_t* downloaded, size_t downloaded_size,
    uint8_t* learned, size_t learned_size)
{
    request_ = request;
    owner_ = owner;
    if (learned && learned_size > learned_.HeaderSize() + 4) {
        learned_.SetBuffer(learned, learned_size);
        // If loading fails the database starts empty, so that whatever lay in the buffer is not
        // read as records.
        if (learned_.Load(0) != 0)
            learned_.Clear();
    } else {
        LbsLog(1, "learnedCells disabled");
    }
    if (downloaded && downloaded_size > downloaded_.HeaderSize()) {
        downloaded_.SetBuffer(downloaded, downloaded_size);
        if (downloaded_.Load(0) != 0)
            downloaded_.Clear();
    } else {
        LbsLog(1, "neighborCells disabled");
    }
}

void LbsRilMgr::Save()
{
    if (learned_.HasMemory())
        static_cast<void>(learned_.Save(0)); // logged by the database; kept in memory
    if (downloaded_.HasMemory())
        static_cast<void>(downloaded_.Save(0));
}

void LbsRilMgr::Destroy()
{
    // Must come first: without their buffers the databases have nothing left to save.
    Save();
    downloaded_.SetBuffer(nullptr, 0);
    learned_.SetBuffer(nullptr, 0);
}

// Asks the platform for radio data through the callback given to Init. Without one the request is
// only logged.
void LbsRilMgr::RequestData(int kind)
{
    if (!request_) {
        LbsLog(0, "cbLbsRilDataReq is NULL");
        return;
    }
    LbsLog(3, "CB: cbLbsRilDataReq(%d)", kind);
    request_(owner_, kind);
}

// reach-kept: runs for an application's periodic session, which no application asks for
void LbsRilMgr::StartPeriodic()
{
    if (periodic_)
        return;
    // Set before the request, so that a callback which calls back into this method returns at
    // once. A second start sends no second request.
    periodic_ = true;
    RequestData(3);
}

// The counterpart of StartPeriodic: kind 4 ends what kind 3 began, and is sent only if a start
// came before.
void LbsRilMgr::StopPeriodic()
{
    if (!periodic_)
        return;
    periodic_ = false;
    RequestData(4);
}

// Tells whether a position lies outside the area of the downloaded cells, judged only by the first
// and the last record. No cells, or a position of exactly 0, 0, count as outside.
bool LbsRilMgr::OutOfCellRange(double latitude, double longitude)
{
    const uint32_t n = downloaded_.Count();
    if (n == 0 || (latitude == 0 && longitude == 0))
        return true;
    const LbsDownloadedCell first = LbsDownloadedCell::Read(downloaded_.RecordAt(0));
    const LbsDownloadedCell last
        = LbsDownloadedCell::Read(downloaded_.RecordAt(static_cast<int>(n - 1)));
    // LbsDistanceFixed takes longitude before latitude, the reverse of LbsPosDistance above.
    const int32_t d1
        = LbsDistanceFixed(first.longitude, first.latitude, last.longitude, last.latitude);
    const int32_t d2 = LbsDistanceFixed(first.longitude, first.latitude,
        Lbs1LongitudeSteps(longitude), Lbs1LatitudeSteps(latitude));
    // Inside means within 3000 of the first cell, or nearer to it than the last cell by more than
    // 2999. With d1 = 10000 a d2 of 7000 is inside and 7001 is outside. The subtraction is done in
    // 64 bits so that it cannot overflow.
    const bool out = !(d2 <= 3000 || static_cast<int64_t>(d1) - d2 > 2999);
    LbsLog(3, "CELL out of range(%s) d1=%d d2=%d", out ? "true" : "false", d1, d2);
    return out;
}

// Returns 1 if the cell was taken and 0 if not. A refused cell leaves the previous serving cell
// and its time in place.
int LbsRilMgr::SetCellId(const LbsRilCell& cell)
{
    if (cell.kind == kLbsCellGsm) {
        if (cell.mcc > 999 || cell.mnc > 999)
            return 0;
        LbsLog(2, "SetCellId GSM(%d, %d, %d, %d)", cell.mcc, cell.mnc, cell.lac, cell.ci);
    } else if (cell.kind == kLbsCellWcdma) {
        // 268435455 is 2^28 - 1, the largest value of a 28-bit cell identity.
        if (cell.mcc > 999 || cell.mnc > 999 || cell.ucid > 268435455)
            return 0;
        LbsLog(2, "SetCellId WCDMA(%d, %d, %d)", cell.mcc, cell.mnc, static_cast<int>(cell.ucid));
    } else {
        return 0;
    }
    serving_time_ = LbsOsGetMsTime();
    serving_ = cell;
    return 1;
}

// True for a serving cell set at most 9999 ms ago. SetCellId accepts an MCC of 0, but such a cell
// never counts as recent here.
bool LbsRilMgr::HasRecentCell() const
{
    return (serving_.kind == kLbsCellGsm || serving_.kind == kLbsCellWcdma) && serving_.mcc != 0
        && serving_time_ != 0 && LbsOsGetMsTime() - serving_time_ <= 9999;
}

void LbsRilMgr::StoreMeasurements(const LbsCellMeasurements& measurements)
{
    measurements_ = measurements;
    measurement_time_ = LbsOsGetMsTime();
}

// The pointer leads into the manager itself, so the next StoreMeasurements changes what it shows.
// It is null if nothing was stored or the data is older than 9999 ms.
const LbsCellMeasurements* LbsRilMgr::RecentMeasurements() const
{
    if (measurement_time_ == 0 || LbsOsGetMsTime() - measurement_time_ > 9999)
        return nullptr;
    return &measurements_;
}

// Walks from the most recent record to the oldest, so the latest of several matches wins. Returns
// its index, or -1.
int LbsRilMgr::Find(const LbsLearnedCell& probe) const
{
    // The step count ends the walk after as many records as exist, even if damaged links form a
    // loop.
    uint32_t steps = 0;
    for (int i = learned_.Newest(); i >= 0 && steps < learned_.Count();
         i = learned_.Older(i), ++steps) {
        LbsLearnedCell r = LbsLearnedCell::Read(learned_.RecordAt(i));
        if (!same_cell(r, probe))
            continue;
        // A match by radio values alone counts only within 10000 steps of the probe, because other
        // cells reuse the same channel or code. If both have an MCC, the distance does not matter.
        if (LbsPosDistance(r.latitude, r.longitude, probe.latitude, probe.longitude) > 10000
            && (r.mcc == 0 || probe.mcc == 0))
            continue;
        return i;
    }
    return -1;
}

// Not a pure look-up: a match becomes the most recent record, which AddCell relies on. out may be
// null; otherwise it is reset first, so a miss leaves it empty.
bool LbsRilMgr::QueryLearnedCell(const LbsRilCell& cell, LbsRilCell* out)
{
    log_cell("Query Cell", cell);
    if (out)
        *out = LbsRilCell{};
    LbsLog(2, "Query Learned Cell count=%d", static_cast<int>(learned_.Count()));
    LbsLearnedCell probe = probe_of(cell);
    probe.latitude = Lbs1LatitudeSteps(cell.latitude);
    probe.longitude = Lbs1LongitudeSteps(cell.longitude);
    int found = Find(probe);
    if (found < 0)
        return false;
    learned_.MoveToTail(found);
    if (out)
        *out = cell_of(LbsLearnedCell::Read(learned_.RecordAt(found)));
    return true;
}

// Merges the sighting into a matching learned record or stores a new one. Returns 0 when that is
// done and also when learning is off, and -2 for an unknown kind of cell or when no record can be
// had.
int LbsRilMgr::AddCell(const LbsRilCell& cell)
{
    if (!learned_.HasMemory())
        return 0;
    if (cell.kind != kLbsCellGsm && cell.kind != kLbsCellWcdma) {
        LbsLog(2, "Add Cell: unknown type");
        return -2;
    }
    log_cell("Add", cell);
    LbsLog(2, "Pos(%lf,%lf)", cell.latitude, cell.longitude);
    LbsLearnedCell sighting;
    fill_from_sighting(sighting, cell);
    if (QueryLearnedCell(cell, nullptr)) {
        int at = learned_.Newest(); // the found record is the most recent now
        uint8_t* bytes = learned_.RecordAt(at);
        LbsLearnedCell r = LbsLearnedCell::Read(bytes);
        // If WeakerThan holds for the stored record against the new one, the sighting replaces it
        // outright instead of being averaged in, and the sample count starts again.
        if (WeakerThan(cell_of(r), cell_of(sighting))) {
            fill_from_sighting(r, cell);
        } else {
            r.time = sighting.time;
            // The first sighting was stored as 0, so the second makes 2. The cap at 255 fits the
            // byte, and from then on each new sighting keeps a weight of 1/255.
            r.samples = r.samples == 0 ? 2 : static_cast<uint8_t>(std::min(255, r.samples + 1));
            int n = r.samples;
            // The distance in 64 bits: two stored positions far apart must not wrap.
            if (std::llabs(int64_t{sighting.latitude} - r.latitude) > 50
                || std::llabs(int64_t{sighting.longitude} - r.longitude) > 50) {
                // A running mean: with n = 4, a stored 1000 and a new 1400 give (1000 * 3 + 1400)
                // / 4 = 1100. The product needs 64 bits, as the stored value alone may fill 32.
                r.latitude = static_cast<int32_t>(
                    (static_cast<int64_t>(r.latitude) * (n - 1) + sighting.latitude) / n);
                r.longitude = static_cast<int32_t>(
                    (static_cast<int64_t>(r.longitude) * (n - 1) + sighting.longitude) / n);
                if (cell.has_altitude)
                    r.altitude = static_cast<int16_t>((r.altitude * (n - 1) + cell.altitude) / n);
                // The position has moved, so the record must be uploaded again even if it was
                // before. A sighting within 50 steps on both axes leaves the upload state alone.
                r.set_upload_state(0);
            }
        }
        r.Write(bytes);
        learned_.MarkDirty();
        return 0;
    }
    int index = learned_.NewRecord();
    if (index < 0)
        return -2;
    uint8_t* bytes = learned_.RecordAt(index);
    // Read back before filling, since the links of the new record must survive the Write below.
    LbsLearnedCell r = LbsLearnedCell::Read(bytes);
    fill_from_sighting(r, cell);
    r.Write(bytes);
    return 0;
}

// Counts the records not yet uploaded, which includes those already prepared for the running
// upload.
uint32_t LbsRilMgr::CountWaiting() const
{
    uint32_t waiting = 0, steps = 0;
    for (int i = learned_.Newest(); i >= 0 && steps < learned_.Count();
         i = learned_.Older(i), ++steps)
        if (LbsLearnedCell::Read(learned_.RecordAt(i)).upload_state() != 2)
            ++waiting;
    return waiting;
}

// Marks waiting records, the most recent first, with state 1, which UploadElement then hands out.
// A negative maximum means no limit.
void LbsRilMgr::PrepareUpload(int maximum)
{
    LbsLog(2, "Upload cells %d / %d", static_cast<int>(CountWaiting()),
        static_cast<int>(learned_.Count()));
    static_cast<void>(learned_.Save(0)); // a failed save keeps the records in memory
    int prepared = 0;
    uint32_t steps = 0;
    for (int i = learned_.Newest(); i >= 0 && steps < learned_.Count();
         i = learned_.Older(i), ++steps) {
        uint8_t* bytes = learned_.RecordAt(i);
        LbsLearnedCell r = LbsLearnedCell::Read(bytes);
        // Records still marked from an earlier call use up part of the maximum: with a limit of 5
        // and two of them met first, three more can be marked.
        if (r.upload_state() == 1) {
            ++prepared;
        } else if (r.upload_state() == 0 && (maximum < 0 || prepared < maximum)) {
            r.set_upload_state(1);
            r.Write(bytes);
            learned_.MarkDirty();
            ++prepared;
        }
    }
}

// Closes the upload: marked records become 2 on success, or 0 on failure, so that the next
// PrepareUpload takes them again. A record that AddCell has moved meanwhile is back at 0 and is
// left alone, so its new position still gets sent.
void LbsRilMgr::FinishUpload(bool success)
{
    for (uint32_t i = 0; i < learned_.Count(); ++i) {
        uint8_t* bytes = learned_.RecordAt(static_cast<int>(i));
        LbsLearnedCell r = LbsLearnedCell::Read(bytes);
        if (r.upload_state() == 1) {
            r.set_upload_state(success ? 2 : 0);
            r.Write(bytes);
            learned_.MarkDirty();
        }
    }
}

int LbsRilMgr::TakeCellSite(const ValueTree& tree, int site)
{
    // The old cells are cleared when the first new site arrives, not before, so a response without
    // sites leaves them in place. The flag is dropped at once; otherwise each site would erase the
    // one before it.
    if (replace_on_download_) {
        downloaded_.Clear();
        replace_on_download_ = false;
    }
    int gsm = tree.child(site, zjx::asn1::field_id("gsmCellSite"));
    int wcdma = tree.child(site, zjx::asn1::field_id("wcdmaCellSite"));
    int s = gsm >= 0 ? gsm : wcdma;
    if (s < 0)
        return 0; // a kind of site this client does not know
    // Reserved only after the kind of site is known, so an unknown kind uses up no record.
    uint8_t* bytes = downloaded_.AllocRecord();
    if (!bytes)
        return kLbs1OutOfMemory;
    LbsDownloadedCell r;
    {
        r.latitude = child_value(tree, s, "position.latitude", 0);
        r.longitude = child_value(tree, s, "position.longitude", 0);
        r.altitude = static_cast<int16_t>(child_value(tree, s, "position.altitude", 0));
        // A missing uncertainty is stored as 255, while a missing position or identity becomes 0.
        r.code = static_cast<uint8_t>(child_value(tree, s, "position.uncertainty", 255));
        r.mcc = static_cast<uint16_t>(child_value(tree, s, "cellRef.cellId.refMCC", 0));
        r.mnc = static_cast<uint16_t>(child_value(tree, s, "cellRef.cellId.refMNC", 0));
    }
    if (gsm >= 0) {
        r.identity
            = gsm_identity(static_cast<uint16_t>(child_value(tree, s, "cellRef.cellId.refLAC", 0)),
                static_cast<uint16_t>(child_value(tree, s, "cellRef.cellId.refCI", 0)));
        // The same packing as in learned records, ARFCN plus 1024 times BSIC.
        r.radio = static_cast<uint16_t>(child_value(tree, s, "cellRef.radioId.aRFCN", 0)
            + child_value(tree, s, "cellRef.radioId.bSIC", 0) * 1024);
        r.bytes26[0] = static_cast<uint8_t>(child_value(tree, s, "siteInfo.rxLev", 255));
        r.bytes26[1] = static_cast<uint8_t>(child_value(tree, s, "siteInfo.txPower", 255));
    } else if (wcdma >= 0) {
        r.flags = 1;
        r.identity = static_cast<uint32_t>(child_value(tree, s, "cellRef.cellId.refUC", 0));
        r.radio
            = static_cast<uint16_t>(child_value(tree, s, "cellRef.primaryScramblingCode", 0xffff));
        uint16_t uarfcn = static_cast<uint16_t>(child_value(tree, s, "siteInfo.uarfcn-DL", 0xffff));
        // For WCDMA the first two bytes hold the channel, low byte first, and the level and power
        // follow. For GSM the level and power come first, so a reader must check flags before
        // using these bytes.
        r.bytes26[0] = static_cast<uint8_t>(uarfcn);
        r.bytes26[1] = static_cast<uint8_t>(uarfcn >> 8);
        r.bytes26[2] = static_cast<uint8_t>(child_value(tree, s, "siteInfo.rscp", 255));
        r.bytes26[3] = static_cast<uint8_t>(child_value(tree, s, "siteInfo.txPower", 255));
    }
    r.Write(bytes);
    return 0;
}

// The number of records in state 1, which are the ones UploadElement hands out.
int LbsRilMgr::PreparedCount() const
{
    int prepared = 0;
    uint32_t steps = 0;
    for (int i = learned_.Newest(); i >= 0 && steps < learned_.Count();
         i = learned_.Older(i), ++steps)
        prepared += LbsLearnedCell::Read(learned_.RecordAt(i)).upload_state() == 1 ? 1 : 0;
    return prepared;
}

// Builds the tree node for the index-th prepared record and returns it, -1 when there are no more,
// or kLbs1OutOfMemory. The position is kept between calls, so asking in turn walks the list only
// once.
int LbsRilMgr::UploadElement(int index, ValueTree& tree, int parent)
{
    // The encoder asks for the records in turn: each walk goes on from the record after the
    // last one given; any other index starts again from the most recent record.
    if (index == 0 || index != upload_next_) {
        upload_at_ = learned_.Newest();
        upload_steps_ = 0;
        upload_next_ = 0;
    }
    while (upload_at_ >= 0 && upload_steps_ < learned_.Count()) {
        const LbsLearnedCell r = LbsLearnedCell::Read(learned_.RecordAt(upload_at_));
        // Moved on before any check, so that the next call continues behind this record whichever
        // way this one ends.
        upload_at_ = learned_.Older(upload_at_);
        ++upload_steps_;
        // The counter rises only for prepared records, as the first test short-circuits. For index
        // 2 on a fresh walk two prepared records are passed over, and the third is returned with
        // upload_next_ at 3.
        if (r.upload_state() != 1 || upload_next_++ < index)
            continue;
        // A negative parent makes the record a root of its own instead of a child in a list.
        const int rec = parent < 0 ? tree.add_root(zjx::asn1::list_element_field())
                                   : tree.add(parent, zjx::asn1::list_element_field());
        if (rec < 0)
            return kLbs1OutOfMemory;
        int info = tree.make(rec, r.wcdma() ? "cellInfo.wcdmaCell" : "cellInfo.gsmCell");
        tree.set_value(tree.make(info, "refMCC"), r.mcc);
        tree.set_value(tree.make(info, "refMNC"), r.mnc);
        if (r.wcdma()) {
            tree.set_value(tree.make(info, "refUC"), static_cast<int32_t>(r.identity));
            // A channel or code outside its range is left out of the message, which also covers
            // the 0xffff for an unknown code.
            if (r.channel < 16384)
                tree.set_value(
                    tree.make(info, "frequencyInfo.modeSpecificInfo.fdd.uarfcn-DL"), r.channel);
            if (r.psc < 512)
                tree.set_value(tree.make(info, "primaryScramblingCode"), r.psc);
        } else {
            tree.set_value(tree.make(info, "refLAC"), static_cast<uint16_t>(r.identity));
            tree.set_value(tree.make(info, "refCI"), static_cast<uint16_t>(r.identity >> 16));
            // A cell heard with its channel (a neighbour learned from a measurement list has
            // nothing else) carries it as its one measurement.
            if (r.channel != 0) {
                int nmr = tree.add(tree.make(info, "nMR"), zjx::asn1::list_element_field());
                if (nmr < 0)
                    return kLbs1OutOfMemory;
                tree.set_value(tree.make(nmr, "aRFCN"), r.channel % 1024);
                // The mask keeps the value within six bits, the size of a BSIC.
                tree.set_value(tree.make(nmr, "bSIC"), (r.channel / 1024) & 63);
                tree.set_value(tree.make(nmr, "rxLev"), has_level(r) ? r.level : 0);
            }
        }
        int learned = tree.make(rec, "learnedCell");
        const int time = tree.make(learned, "gpsTime");
        // The stored seconds become milliseconds. Even the largest 20-bit value times 1000 fits in
        // 32 bits.
        if (time < 0 || !TimeToLbs1(r.time >> 20, (r.time & 0xfffff) * 1000, tree, time))
            return kLbs1OutOfMemory;
        tree.set_value(tree.make(learned, "positionSource"), 3); // tpPosAutonomous
        tree.set_value(tree.make(learned, "position.latitude"), r.latitude);
        tree.set_value(tree.make(learned, "position.longitude"), r.longitude);
        tree.set_value(tree.make(learned, "position.altitude"), r.altitude);
        // Codes of 128 and more are left out instead of being sent as a real uncertainty.
        if (r.code < 128)
            tree.set_value(tree.make(learned, "position.uncertainty"), r.code);
        // The stored count goes up to 255, but the message gets 63 at most.
        tree.set_value(tree.make(learned, "avrgFactor"), std::min<int>(r.samples, 63));
        tree.set_value(tree.make(learned, "uploadState"), 1);
        return rec;
    }
    return -1;
}

// reach-kept: test hook: the tests hand cell sites to the manager directly
int LbsRilMgr::TakeCellSiteOp(void* owner, const ValueTree& tree, int site)
{
    // owner must be the LbsRilMgr itself passed as a plain pointer, since the cast does not check
    // it. Null gives kLbs1NoManager.
    return owner ? static_cast<LbsRilMgr*>(owner)->TakeCellSite(tree, site) : kLbs1NoManager;
}
