// LCS socket records: every bound is checked in 64-bit arithmetic so a hostile length word can
// neither wrap nor reach past the bytes received; structures are laid out byte by byte.
#include "GpsHalLcsApiProto.h"

#include "TpPe_FixStatus.h"
#include "tpsupl_api.h"
#include "zjx/base/byte_order.h"

#include <cstring>

// Little-endian fields over the shared byte-order helpers.
void LcsApiPut16(uint8_t* at, uint16_t value) { zjx::store_le16(at, value); }

void LcsApiPut32(uint8_t* at, uint32_t value) { zjx::store_le32(at, value); }

// reach-kept: the tests' LCS client and the simulator's client write 64-bit fields with it
void LcsApiPut64(uint8_t* at, uint64_t value) { zjx::store_le64(at, value); }

// The double is stored as its 64-bit pattern, low byte first, so 1.0 (0x3FF0000000000000) ends in
// the bytes F0 3F. LcsApiGetDouble reverses this exactly, with no rounding.
void LcsApiPutDouble(uint8_t* at, double value)
{
    static_assert(sizeof(double) == 8, "doubles are binary64");
    uint64_t bits;
    // The bits are copied with memcpy because reading a double through an integer pointer would
    // break the aliasing rules.
    memcpy(&bits, &value, sizeof bits);
    zjx::store_le64(at, bits);
}

uint16_t LcsApiGet16(const uint8_t* at) { return zjx::load_le16(at); }

uint32_t LcsApiGet32(const uint8_t* at) { return zjx::load_le32(at); }

uint64_t LcsApiGet64(const uint8_t* at) { return zjx::load_le64(at); }

double LcsApiGetDouble(const uint8_t* at)
{
    uint64_t bits = zjx::load_le64(at);
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// ---- Codec ----

namespace {

// Total size of a valid record, -1 otherwise.
int64_t RecordSize(const uint8_t* record, int64_t available)
{
    // The header must be wholly present before the length word at offset 8 is read.
    if (record == nullptr || available < LCSAPI_HEADER_SIZE)
        return -1;
    // The length is widened from unsigned, so 0xFFFFFFFF counts as about four billion and fails
    // the comparison below instead of turning into -1. Bytes after the record are allowed: only a
    // size above `available` is refused.
    int64_t size = LCSAPI_HEADER_SIZE + (int64_t)LcsApiGet32(record + 8);
    return size <= available ? size : -1;
}

// Size of the argument at `arg` when it lies wholly before `end`, else 0.
int32_t ArgSizeWithin(const uint8_t* arg, const uint8_t* end)
{
    int64_t size = RecordSize(arg, end - arg);
    return size < 0 ? 0 : (int32_t)size;
}

} // namespace

// Returns 0 for a valid record with an empty payload and -1 for an invalid one, so callers have to
// tell the two apart.
int32_t vorn_marshall_get_payload_len(const uint8_t* record, int64_t available)
{
    int64_t size = RecordSize(record, available);
    return size < 0 ? -1 : (int32_t)(size - LCSAPI_HEADER_SIZE);
}

int32_t vorn_marshall_get_record_size(const uint8_t* record, int64_t available)
{
    int64_t size = RecordSize(record, available);
    return size < 0 ? -1 : (int32_t)size;
}

// Only the header has to be present; the length word is not checked. A record that is too short
// gives 0, which looks the same as a stored value of 0.
int32_t vorn_marshall_get_value(const uint8_t* record, int64_t available)
{
    if (record == nullptr || available < LCSAPI_HEADER_SIZE)
        return 0;
    return (int32_t)LcsApiGet32(record + 4);
}

// Reads the same word as vorn_marshall_get_value, but only if the kind word marks a message. Like
// that function it does not check that the payload has arrived in full.
int32_t vorn_marshall_get_msg_id(const uint8_t* record, int64_t available)
{
    if (record == nullptr || available < LCSAPI_HEADER_SIZE
        || (int32_t)LcsApiGet32(record) != LCSAPI_KIND_MESSAGE)
        return -1;
    return (int32_t)LcsApiGet32(record + 4);
}

// Copies the first `wanted` bytes but returns the full payload length. With a 20-byte payload,
// wanted = 8 copies 8 bytes and returns 20, while wanted = 24 copies nothing and returns -1.
int32_t vorn_marshall_get_payload(
    const uint8_t* record, int64_t available, void* dest, int32_t wanted)
{
    int32_t length = vorn_marshall_get_payload_len(record, available);
    if (length < 0 || wanted < 0 || length < wanted)
        return -1;
    // With wanted = 0 the call just queries the length, and `dest` is not touched.
    if (wanted > 0)
        memcpy(dest, record + LCSAPI_HEADER_SIZE, (size_t)wanted);
    return length;
}

// Starts a walk over the argument records packed back to back in the message payload;
// vorn_marshall_func_next_arg continues it. If the first argument does not fit in the payload, its
// address is still returned with *argSize set to 0, so callers must check the size as well as the
// pointer.
const uint8_t* vorn_marshall_func_first_arg(
    const uint8_t* message, int64_t available, int32_t* argSize)
{
    int32_t length = vorn_marshall_get_payload_len(message, available);
    // An invalid message and one without arguments both end here, with *argSize left unwritten.
    if (length <= 0)
        return nullptr;
    const uint8_t* first = message + LCSAPI_HEADER_SIZE;
    *argSize = ArgSizeWithin(first, first + length);
    return first;
}

// Finds the argument after `current`, which must be a pointer obtained from this walk over the
// same message. For arguments of 16 and 20 bytes, the payload is 36 bytes long: the first call
// moves to offset 16, and the next reaches offset 36, the end, and returns nullptr. *argSize is
// written only on success.
const uint8_t* vorn_marshall_func_next_arg(
    const uint8_t* message, int64_t available, const uint8_t* current, int32_t* argSize)
{
    int32_t length = vorn_marshall_get_payload_len(message, available);
    if (length <= 0 || current == nullptr)
        return nullptr;
    const uint8_t* begin = message + LCSAPI_HEADER_SIZE;
    const uint8_t* end = begin + length;
    // `current` has to lie inside this payload before its header is read.
    if (current < begin || current >= end)
        return nullptr;
    // The size of the current argument is checked again, since it decides how far the walk moves.
    // A nonzero size covers at least a header, so each step goes forward.
    int32_t currentSize = ArgSizeWithin(current, end);
    if (currentSize == 0)
        return nullptr;
    const uint8_t* next = current + currentSize;
    if (next >= end)
        return nullptr;
    int32_t size = ArgSizeWithin(next, end);
    if (size == 0)
        return nullptr;
    *argSize = size;
    return next;
}

// Starts an empty message and returns its size. It must run before vorn_marshall_append_arg, which
// takes the end of the message from the length word set to zero here.
int32_t vorn_marshall_begin_msg(uint8_t* buffer, int32_t capacity, int32_t messageId)
{
    if (buffer == nullptr || capacity < LCSAPI_HEADER_SIZE)
        return -1;
    LcsApiPut32(buffer, LCSAPI_KIND_MESSAGE);
    LcsApiPut32(buffer + 4, (uint32_t)messageId);
    LcsApiPut32(buffer + 8, 0);
    return LCSAPI_HEADER_SIZE;
}

// Adds one argument at the end of the message and returns the new total size. Every check comes
// before the first write, so a -1 leaves the buffer as it was.
int32_t vorn_marshall_append_arg(uint8_t* buffer, int32_t capacity, int32_t kind, int32_t value,
    const void* payload, int32_t length)
{
    // The message must already be valid within `capacity`; its present size is where the new
    // argument goes.
    int64_t current = RecordSize(buffer, capacity);
    if (current < 0 || length < 0 || (length > 0 && payload == nullptr))
        return -1;
    // The sum is 64-bit, so a `length` near the int32_t maximum cannot overflow before it is
    // compared with the capacity.
    int64_t total = current + LCSAPI_HEADER_SIZE + length;
    if (total > capacity)
        return -1;
    uint8_t* arg = buffer + current;
    LcsApiPut32(arg, (uint32_t)kind);
    LcsApiPut32(arg + 4, (uint32_t)value);
    LcsApiPut32(arg + 8, (uint32_t)length);
    if (length > 0)
        memcpy(arg + LCSAPI_HEADER_SIZE, payload, (size_t)length);
    // The message length grows by the argument's header plus its payload: appending 4 bytes adds
    // LCSAPI_HEADER_SIZE + 4. The message's own header is not counted.
    LcsApiPut32(buffer + 8, (uint32_t)(total - LCSAPI_HEADER_SIZE));
    return (int32_t)total;
}

// ---- Structures ----

void LcsApiVersionWrite(const LcsApiVersion& version, uint8_t out[LCSAPI_VERSION_SIZE])
{
    LcsApiPut16(out, version.major);
    LcsApiPut16(out + 2, version.minor);
    LcsApiPut32(out + 4, version.build);
}

LcsApiVersion LcsApiVersionRead(const uint8_t in[LCSAPI_VERSION_SIZE])
{
    return {LcsApiGet16(in), LcsApiGet16(in + 2), LcsApiGet32(in + 4)};
}

namespace {

// Satellite number in the client's combined numbering, computed in 8 bits as the phone does.
uint16_t CombinedNumber(uint8_t kind, uint8_t number)
{
    switch (kind) {
    case TP_GNSS_GPS:
    case TP_GNSS_QZSS:
        return number;
    case TP_GNSS_SBAS:
        return (uint8_t)(number + 32);
    case TP_GNSS_GLONASS:
        return (uint8_t)(number + 64);
    default:
        return 0;
    }
}

bool UsedInFix(const TpPe_FixStatus& fix, uint8_t kind, uint8_t number)
{
    // `kind` indexes usedMask and `number` sets the shift, so both are limited first. Satellite 1
    // is bit 0 and satellite 32 is bit 31.
    if (kind > TP_GNSS_QZSS || number == 0 || number > 32)
        return false;
    return (fix.usedMask[kind] >> (number - 1)) & 1u;
}

} // namespace

void LcsApiLocationWrite(const TpPe_FixStatus& fix, uint8_t out[LCSAPI_LOCATION_SIZE])
{
    // Clearing first gives the gaps between fields and the unused satellite entries a defined
    // value of zero.
    memset(out, 0, LCSAPI_LOCATION_SIZE);
    // A valid position sets the four low flag bits together; speed and course add one bit each,
    // and only bit 0 of their valid fields counts. Position and speed without course give 0x1F.
    uint8_t flags = fix.positionValid != 0 ? 0x0F : 0x00;
    if (fix.speedValid & 1)
        flags |= 0x10;
    if (fix.courseValid & 1)
        flags |= 0x20;
    out[0] = flags;
    out[1] = fix.positionValid;
    LcsApiPut16(out + 2, fix.usedSvCount);
    const int16_t utc[8] = {fix.utc.year, fix.utc.month, fix.utc.day, fix.utc.hour, fix.utc.minute,
        fix.utc.second, fix.utc.millisecond, fix.utc.microsecond};
    // Eight 16-bit values fill offsets 4 to 19, right up to the uncertainty at 20.
    for (int i = 0; i < 8; ++i)
        LcsApiPut16(out + 4 + 2 * i, (uint16_t)utc[i]);
    LcsApiPut32(out + 20, fix.utcUncertaintyUs);
    LcsApiPut16(out + 24, fix.gpsTime.week);
    LcsApiPut32(out + 28, fix.gpsTime.towMs);
    LcsApiPutDouble(out + 32, fix.latitude);
    LcsApiPutDouble(out + 40, fix.longitude);
    LcsApiPut16(out + 48, (uint16_t)(int16_t)fix.height);
    LcsApiPut32(out + 52, (uint32_t)(int64_t)fix.estAccuracy);
    LcsApiPut16(out + 56, (uint16_t)(int64_t)fix.accuracy3);
    LcsApiPutDouble(out + 64, fix.dop[0]);
    // Knots are converted to metres per second: 10 knots are sent as about 5.144.
    LcsApiPutDouble(out + 72, fix.speedKnots * 0.514444444);
    LcsApiPutDouble(out + 80, fix.courseDeg);
    LcsApiPut32(out + 88, fix.fixType >= 0 && fix.fixType <= 3 ? (uint32_t)fix.fixType : 0);
    // The count is held between 0 and LCSAPI_LOCATION_MAX_SV, because it bounds the writes into
    // `out`; further satellites are dropped.
    int count = fix.svCount < 0 ? 0 : fix.svCount;
    if (count > LCSAPI_LOCATION_MAX_SV)
        count = LCSAPI_LOCATION_MAX_SV;
    out[96] = (uint8_t)count;
    for (int i = 0; i < count; ++i) {
        const TpPeFixSv& sv = fix.sv[i];
        uint8_t* entry = out + 98 + LCSAPI_LOCATION_SV_SIZE * i;
        entry[0] = UsedInFix(fix, sv.constellation, sv.number) ? 1 : 0;
        entry[1] = sv.signalPresent;
        LcsApiPut16(entry + 2, CombinedNumber(sv.constellation, sv.number));
        LcsApiPut16(entry + 4, (uint16_t)sv.elevation);
        LcsApiPut16(entry + 6, (uint16_t)sv.azimuth);
        // Without a signal cn0 is reported as 0, whatever the fix still holds.
        LcsApiPut16(entry + 8, sv.signalPresent != 0 ? (uint16_t)sv.cn0 : 0);
        LcsApiPut16(entry + 10, (uint16_t)sv.power);
        LcsApiPut16(entry + 12, (uint16_t)sv.measPower);
        LcsApiPut16(entry + 14, (uint16_t)sv.measCn0Tenths);
        LcsApiPut16(entry + 16, (uint16_t)sv.measPowerTenths);
    }
}
// Ties the offsets above to the buffer size: 98 bytes before the satellite entries, then the
// entries, then 6 trailing bytes that stay zero.
static_assert(98 + LCSAPI_LOCATION_MAX_SV * LCSAPI_LOCATION_SV_SIZE + 6 == LCSAPI_LOCATION_SIZE,
    "location report layout");

namespace {

// An absent text is reported as format 8, and a present one with a format outside 1 to 7 as 0.
uint32_t TextFormat(bool present, uint32_t format)
{
    if (!present)
        return 8;
    return format >= 1 && format <= 7 ? format : 0;
}

void PutText(uint8_t* at, bool present, uint32_t length, const uint8_t* bytes)
{
    if (!present)
        return; // length 0, empty text
    LcsApiPut16(at, (uint16_t)length);
    // The copy is clipped so that a long text cannot overrun its field into the format word behind
    // it.
    uint32_t copied
        = length < (uint32_t)LCSAPI_NOTIFICATION_TEXT ? length : (uint32_t)LCSAPI_NOTIFICATION_TEXT;
    memcpy(at + 2, bytes, copied);
}

} // namespace

// Each bit of n.flags says whether one optional field is present: 0x01 encoding, 0x02 and 0x04 the
// requestor's text and format, 0x08 and 0x10 the client name's. Absent texts write nothing and
// rely on the memset.
void LcsApiNotificationWrite(const TpSuplNotification& n, uint8_t out[LCSAPI_NOTIFICATION_SIZE])
{
    memset(out, 0, LCSAPI_NOTIFICATION_SIZE);
    LcsApiPut32(out, n.notificationType);
    LcsApiPut32(out + 4, (n.flags & 0x01) ? n.encodingType : 3);
    PutText(out + 8, (n.flags & 0x02) != 0, n.requestorIdLength, n.requestorId);
    LcsApiPut32(out + 60, TextFormat((n.flags & 0x04) != 0, n.requestorIdType));
    PutText(out + 64, (n.flags & 0x08) != 0, n.clientNameLength, n.clientName);
    LcsApiPut32(out + 116, TextFormat((n.flags & 0x10) != 0, n.clientNameType));
}

LcsApiCellInfo LcsApiCellInfoRead(const uint8_t in[LCSAPI_CELLINFO_SIZE])
{
    LcsApiCellInfo cell = {};
    cell.networkType = LcsApiGet32(in);
    cell.flags = in[4];
    cell.mcc = LcsApiGet16(in + 8);
    cell.mnc = LcsApiGet16(in + 10);
    cell.lac = LcsApiGet16(in + 12);
    cell.cellId = LcsApiGet16(in + 14);
    // This word covers the same four bytes as lac and cellId, and both readings are always filled.
    // Bytes 34 12 78 56 give lac 0x1234, cellId 0x5678 and cellIdentity 0x56781234.
    cell.cellIdentity = LcsApiGet32(in + 12);
    cell.status = LcsApiGet32(in + 56);
    return cell;
}

LcsApiSetId LcsApiSetIdRead(const uint8_t in[LCSAPI_SETID_SIZE])
{
    LcsApiSetId id = {};
    id.type = LcsApiGet32(in);
    memcpy(id.bytes, in + 4, sizeof id.bytes);
    return id;
}

LcsApiRefPos LcsApiRefPosRead(const uint8_t in[LCSAPI_REFPOS_SIZE])
{
    LcsApiRefPos pos = {};
    pos.flags = in[0];
    pos.latitude = LcsApiGetDouble(in + 8);
    pos.longitude = LcsApiGetDouble(in + 16);
    // The cast restores the sign: 0xFFFE is read as -2.
    pos.altitude = (int16_t)LcsApiGet16(in + 24);
    pos.uncertainty = LcsApiGet16(in + 26);
    return pos;
}

LcsApiCapabilities LcsApiCapabilitiesRead(const uint8_t in[LCSAPI_CAPABILITIES_SIZE])
{
    // Byte 3 is skipped; the fourth member comes from byte 4.
    return {in[0], in[1], in[2], in[4]};
}

void LcsApiFactTestWrite(const LcsApiFactTest& r, uint8_t out[LCSAPI_FACTTEST_SIZE])
{
    // Offsets 60, 100, 116 and 140 each start a four-byte gap that no write below touches, so they
    // stay zero.
    memset(out, 0, LCSAPI_FACTTEST_SIZE);
    // A state outside 1 to 4 is sent as 1.
    LcsApiPut32(out, r.itemState >= 1 && r.itemState <= 4 ? r.itemState : 1);
    LcsApiPut32(out + 4, (uint32_t)r.satellite);
    LcsApiPut32(out + 8, (uint32_t)r.measured);
    LcsApiPut32(out + 12, (uint32_t)r.averaged);
    LcsApiPutDouble(out + 16, r.firstPower);
    LcsApiPutDouble(out + 24, r.averagePower);
    LcsApiPutDouble(out + 32, r.firstCn0);
    LcsApiPutDouble(out + 40, r.averageCn0);
    LcsApiPutDouble(out + 48, r.reference);
    LcsApiPut32(out + 56, (uint32_t)r.frequencyValid);
    LcsApiPutDouble(out + 64, r.frequencyOffset);
    LcsApiPutDouble(out + 72, r.frequencyUncertainty);
    LcsApiPut32(out + 80, (uint32_t)r.bitErrorValid);
    LcsApiPut32(out + 84, r.bitErrors);
    LcsApiPut32(out + 88, r.bits);
    LcsApiPut32(out + 92, r.cntinStatus);
    LcsApiPut32(out + 96, (uint32_t)r.cntinOk);
    LcsApiPutDouble(out + 104, r.cntinOffset);
    // Going through int32_t keeps the sign in the wider field: -2 is sent as 0xFFFFFFFE.
    LcsApiPut32(out + 112, (uint32_t)(int32_t)r.status16);
    LcsApiPutDouble(out + 120, r.statusDouble);
    LcsApiPut32(out + 128, r.status8);
    LcsApiPut32(out + 132, r.lostCount);
    LcsApiPut32(out + 136, (uint32_t)(int32_t)r.cwValue16);
    for (int i = 0; i < 4; ++i)
        LcsApiPut32(out + 144 + 4 * i, r.cwValues[i]);
    LcsApiPutDouble(out + 160, r.cwDouble);
}
