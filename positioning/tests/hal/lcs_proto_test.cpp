// The LCS record codec and argument layouts, checked against byte strings written out by hand.
#include "GpsHalLcsApiProto.h"
#include "TpPe_FixStatus.h"
#include "tpsupl_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds LCS records by hand and holds the codec and the fixed argument layouts against them. A
// record is three 32-bit words, low byte first, for kind, value and payload length, with the
// payload after them; a message is a record of kind 8 whose value is its id and whose payload is
// the argument records in a row. Codec tests compare whole byte strings or feed damaged ones to
// the readers. Layout tests fill a structure, write it and read single fields back at offsets
// spelled out in the test, or go the other way for structures that a client sends.
void Add32(Bytes& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back((uint8_t)(value >> (8 * i)));
}

// The length is given apart from the payload, so a test can make a record whose header claims more
// bytes than follow.
Bytes Record(uint32_t kind, uint32_t value, const Bytes& payload, uint32_t length)
{
    Bytes out;
    Add32(out, kind);
    Add32(out, value);
    Add32(out, length);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Record(uint32_t kind, uint32_t value, const Bytes& payload = {})
{
    return Record(kind, value, payload, (uint32_t)payload.size());
}

TEST(LcsCodec, BuildsMessageByteForByte)
{
    uint8_t buffer[64];
    // Each call returns the total message size so far: 12 for the header, 24 after an argument
    // without payload, 39 after one with 3 payload bytes. Nothing is padded to a multiple of 4.
    ASSERT_EQ(vorn_marshall_begin_msg(buffer, sizeof buffer, LCSAPI_ONSTART), 12);
    EXPECT_EQ(
        vorn_marshall_append_arg(buffer, sizeof buffer, LCSAPI_KIND_ID, 0x1234, nullptr, 0), 24);
    const uint8_t text[] = {'a', 'b', 'c'};
    EXPECT_EQ(vorn_marshall_append_arg(buffer, sizeof buffer, LCSAPI_KIND_DATA, 0, text, 3), 39);
    // The length word of the message is 27, that is 12 + 15 for the two arguments, so each append
    // must also update the header written first.
    const Bytes expected = {8, 0, 0, 0, 19, 0, 0, 0, 27, 0, 0, 0, //
        6, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0,                 //
        0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(Bytes(buffer, buffer + 39), expected);
    EXPECT_EQ(vorn_marshall_get_msg_id(buffer, 39), LCSAPI_ONSTART);
    EXPECT_EQ(vorn_marshall_get_record_size(buffer, 39), 39);
}

TEST(LcsCodec, RefusesAppendsThatDoNotFit)
{
    uint8_t buffer[30];
    ASSERT_GT(vorn_marshall_begin_msg(buffer, sizeof buffer, 1), 0);
    const uint8_t four[4] = {1, 2, 3, 4};
    // 12 for the header plus 12 + 4 for this argument makes 28 of the 30 bytes.
    EXPECT_EQ(vorn_marshall_append_arg(buffer, sizeof buffer, 0, 0, four, 4), 28);
    EXPECT_EQ(vorn_marshall_append_arg(buffer, sizeof buffer, 6, 1, nullptr, 0), -1); // 40 > 30
    EXPECT_EQ(vorn_marshall_get_record_size(buffer, sizeof buffer), 28);              // unchanged
    // The stated size of 64 leaves room for 28 + 14 = 42 bytes, so the refusal comes from the null
    // payload alone. Nothing may be written, as the array has only 30 bytes.
    EXPECT_EQ(vorn_marshall_append_arg(buffer, 64, 0, 0, nullptr, 2), -1); // length without bytes
    uint8_t small[8];
    EXPECT_EQ(vorn_marshall_begin_msg(small, sizeof small, 1), -1);
}

TEST(LcsCodec, InvalidRecordsReadAsNothing)
{
    // A 12-byte header around one 12-byte argument, 24 bytes in all.
    const Bytes whole = Record(8, 7, Record(6, 42));
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t size, payloadLength, value, id;
    } cases[] = {
        {"whole message", whole, 24, 12, 7, 7},
        {"eleven bytes", Bytes(whole.begin(), whole.begin() + 11), -1, -1, 0, -1},
        {"length past the bytes", Bytes(whole.begin(), whole.end() - 1), -1, -1, 7, 7},
        {"length that would wrap", Record(8, 3, {}, 0xFFFFFFF8u), -1, -1, 3, 3},
        {"other kind first", Record(6, 7), 12, 0, 7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t n = (int64_t)c.bytes.size();
        EXPECT_EQ(vorn_marshall_get_record_size(c.bytes.data(), n), c.size);
        EXPECT_EQ(vorn_marshall_get_payload_len(c.bytes.data(), n), c.payloadLength);
        EXPECT_EQ(vorn_marshall_get_value(c.bytes.data(), n), c.value);
        EXPECT_EQ(vorn_marshall_get_msg_id(c.bytes.data(), n), c.id);
    }
}

TEST(LcsCodec, WalksArgumentsAndStopsAtTheMessageEnd)
{
    Bytes payload = Record(6, 11);
    Bytes data = Record(0, 0, {9, 8, 7});
    payload.insert(payload.end(), data.begin(), data.end());
    Bytes message = Record(8, 7, payload);
    // Trailing bytes after the message are not arguments of it.
    Bytes withTrailer = message;
    Bytes extra = Record(6, 99);
    withTrailer.insert(withTrailer.end(), extra.begin(), extra.end());

    // Starts at a value that no call returns, so a size that was never set would show.
    int32_t size = -5;
    const uint8_t* first
        = vorn_marshall_func_first_arg(withTrailer.data(), (int64_t)withTrailer.size(), &size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(size, 12);
    EXPECT_EQ(vorn_marshall_get_value(first, size), 11);
    const uint8_t* second = vorn_marshall_func_next_arg(
        withTrailer.data(), (int64_t)withTrailer.size(), first, &size);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(size, 15);
    uint8_t out[3] = {};
    EXPECT_EQ(vorn_marshall_get_payload(second, size, out, 3), 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{9, 8, 7}));
    uint8_t tooMuch[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    // Asking for 4 bytes of a 3-byte payload is refused as a whole, not answered with a shorter
    // copy.
    EXPECT_EQ(vorn_marshall_get_payload(second, size, tooMuch, 4), -1);
    EXPECT_EQ(tooMuch[0], 0xAA); // nothing copied
    // The second argument ends where the message ends, at byte 39. The 12 bytes behind it would
    // parse as a record, but the walk goes by the message's own length and not by the buffer's.
    EXPECT_EQ(
        vorn_marshall_func_next_arg(withTrailer.data(), (int64_t)withTrailer.size(), second, &size),
        nullptr);
    // A pointer outside the message is no current argument.
    EXPECT_EQ(vorn_marshall_func_next_arg(withTrailer.data(), (int64_t)withTrailer.size(),
                  withTrailer.data() + message.size(), &size),
        nullptr);

    // An empty message has no first argument; a cut-short first argument has size 0 and reads 0.
    Bytes empty = Record(8, 10);
    EXPECT_EQ(vorn_marshall_func_first_arg(empty.data(), (int64_t)empty.size(), &size), nullptr);
    // The payload has 8 bytes, less than a record header. The caller still gets a pointer, but
    // with size 0, so a value read from it is 0 and the next step ends the walk.
    Bytes cut = Record(8, 9, Bytes{6, 0, 0, 0, 5, 0, 0, 0});
    first = vorn_marshall_func_first_arg(cut.data(), (int64_t)cut.size(), &size);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(vorn_marshall_get_value(first, size), 0);
    EXPECT_EQ(vorn_marshall_func_next_arg(cut.data(), (int64_t)cut.size(), first, &size), nullptr);
}

// Gives a fix in which fields differ from each other, so that a swapped offset shows up.
// Satellites are numbered from 1 and have strengths from 30 upwards. The count is stored as given,
// while the loop stays within the array.
TpPe_FixStatus SampleFix(int svCount)
{
    TpPe_FixStatus fix;
    fix.positionValid = 1;
    fix.speedValid = 1;
    fix.courseValid = 0;
    fix.usedSvCount = 7;
    fix.utc = {2026, 12, 16, 22, 48, 5, 250, 0};
    fix.utcUncertaintyUs = 1500;
    fix.gpsTime.week = 2449;
    fix.gpsTime.towMs = 341303250;
    fix.latitude = 48.1173;
    fix.longitude = -11.5167;
    fix.height = -12.9;
    fix.estAccuracy = 14.99;
    fix.accuracy3 = 22.7;
    fix.dop[0] = 1.25;
    fix.speedKnots = 10.0;
    fix.courseDeg = 271.5;
    fix.fixType = 7;
    fix.svCount = (int16_t)svCount;
    for (int i = 0; i < svCount && i < TP_PE_FIX_MAX_SV; ++i) {
        fix.sv[i].constellation = TP_GNSS_GPS;
        fix.sv[i].number = (uint8_t)(i + 1);
        fix.sv[i].signalPresent = 1;
        fix.sv[i].cn0 = (int16_t)(30 + i);
    }
    return fix;
}

TEST(LcsLocation, CarriesTheFixFieldByField)
{
    TpPe_FixStatus fix = SampleFix(3);
    // Bit n - 1 of the mask stands for satellite number n: 0x5 has bits 0 and 2 set, which gives
    // the used flags 1, 0, 1 below.
    fix.usedMask[TP_GNSS_GPS] = 0x5; // numbers 1 and 3
    uint8_t out[LCSAPI_LOCATION_SIZE];
    // A non-zero fill shows each byte that the writer leaves untouched, and so proves that padding
    // and unused entries are set to zero.
    memset(out, 0xEE, sizeof out);
    LcsApiLocationWrite(fix, out);
    // A valid position sets the low four bits, 0x0F, and speed adds 0x10. Course would add 0x20
    // but is not valid here.
    EXPECT_EQ(out[0], 0x1F);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(LcsApiGet16(out + 2), 7);
    EXPECT_EQ(LcsApiGet16(out + 4), 2026);
    EXPECT_EQ(LcsApiGet16(out + 16), 250);
    EXPECT_EQ(LcsApiGet32(out + 20), 1500u);
    EXPECT_EQ(LcsApiGet16(out + 24), 2449);
    EXPECT_EQ(LcsApiGet32(out + 28), 341303250u);
    EXPECT_DOUBLE_EQ(LcsApiGetDouble(out + 32), 48.1173);
    EXPECT_DOUBLE_EQ(LcsApiGetDouble(out + 40), -11.5167);
    EXPECT_EQ((int16_t)LcsApiGet16(out + 48), -12); // truncated toward zero
    EXPECT_EQ(LcsApiGet32(out + 52), 14u);
    EXPECT_EQ(LcsApiGet16(out + 56), 22);
    EXPECT_DOUBLE_EQ(LcsApiGetDouble(out + 64), 1.25);
    // Speed goes out in metres per second: 10 knots * 1852 / 3600 = 5.1444.
    EXPECT_DOUBLE_EQ(LcsApiGetDouble(out + 72), 5.14444444);
    EXPECT_DOUBLE_EQ(LcsApiGetDouble(out + 80), 271.5);
    EXPECT_EQ(LcsApiGet32(out + 88), 0u); // fix type 7 is sent as 0
    EXPECT_EQ(out[96], 3);
    const uint8_t used[3] = {1, 0, 1};
    for (int i = 0; i < 3; ++i) {
        // Satellite entries start at offset 98 and are 20 bytes long.
        const uint8_t* entry = out + 98 + 20 * i;
        EXPECT_EQ(entry[0], used[i]) << i;
        EXPECT_EQ(LcsApiGet16(entry + 2), i + 1);
        EXPECT_EQ(LcsApiGet16(entry + 8), 30 + i);
    }
    // After three entries, from byte 158 to the end, the record must be zero.
    for (int i = 98 + 60; i < LCSAPI_LOCATION_SIZE; ++i)
        ASSERT_EQ(out[i], 0) << "byte " << i;
    for (int pad : {26, 27, 50, 51, 58, 63, 92, 95, 97})
        EXPECT_EQ(out[pad], 0) << "pad " << pad;
}

TEST(LcsLocation, FlagBitsCountsAndWholeMetresAtTheirEdges)
{
    uint8_t out[LCSAPI_LOCATION_SIZE];
    // Speed and course take bit 0 of their valid bytes.
    const struct {
        // The values 2 and 0xFE have bit 0 clear and count as not valid for speed and course,
        // while 3 and 0xFF have it set. For the position 1 and 2 both give 0x0F, and the byte
        // itself is passed on in out[1].
        uint8_t positionValid, speedValid, courseValid, flags;
    } flags[] = {{1, 0, 0, 0x0F}, {1, 1, 0, 0x1F}, {1, 2, 2, 0x0F}, {1, 3, 1, 0x3F},
        {2, 0, 3, 0x2F}, {0, 1, 0, 0x10}, {0, 0xFF, 0xFE, 0x10}};
    for (const auto& c : flags) {
        TpPe_FixStatus fix = SampleFix(0);
        fix.positionValid = c.positionValid;
        fix.speedValid = c.speedValid;
        fix.courseValid = c.courseValid;
        LcsApiLocationWrite(fix, out);
        EXPECT_EQ(out[0], c.flags)
            << (int)c.positionValid << " " << (int)c.speedValid << " " << (int)c.courseValid;
        EXPECT_EQ(out[1], c.positionValid);
    }
    // At most 12 satellite entries; the count says how many follow.
    for (const auto& [count, sent] :
        std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {11, 11}, {12, 12}, {13, 12}, {-1, 0}}) {
        TpPe_FixStatus fix = SampleFix(count < 0 ? 0 : count);
        // Set again after SampleFix, because a count of -1 must reach the writer without being
        // used to fill the array.
        fix.svCount = static_cast<int16_t>(count);
        LcsApiLocationWrite(fix, out);
        EXPECT_EQ(out[96], sent) << count;
        // The last entry sent must have the number equal to the count. With nothing sent, entry 0
        // is looked at and must be zero.
        EXPECT_EQ(
            LcsApiGet16(out + 98 + 20 * (sent - 1 < 0 ? 0 : sent - 1) + 2), sent == 0 ? 0 : sent)
            << count;
    }
    // Height and accuracies in whole metres, truncated toward zero on either side.
    for (const auto& [metres, whole] : std::vector<std::pair<double, int>>{
             {12.99, 12}, {-12.99, -12}, {0.5, 0}, {-0.5, 0}, {32767.9, 32767}}) {
        TpPe_FixStatus fix = SampleFix(0);
        fix.height = metres;
        // The accuracies take the size of the height without its sign, so -12.99 expects -12 for
        // the height and 12 for both accuracies. 32767.9 must be cut to 32767, as rounding up
        // would leave the signed 16-bit range.
        fix.estAccuracy = metres < 0 ? -metres : metres;
        fix.accuracy3 = fix.estAccuracy;
        LcsApiLocationWrite(fix, out);
        EXPECT_EQ((int16_t)LcsApiGet16(out + 48), whole) << metres;
        EXPECT_EQ(LcsApiGet32(out + 52), (uint32_t)(whole < 0 ? -whole : whole)) << metres;
        EXPECT_EQ(LcsApiGet16(out + 56), whole < 0 ? -whole : whole) << metres;
    }
}

TEST(LcsLocation, SatelliteNumberingAndLimits)
{
    TpPe_FixStatus fix = SampleFix(15);
    uint8_t out[LCSAPI_LOCATION_SIZE];
    LcsApiLocationWrite(fix, out);
    EXPECT_EQ(out[96], 12);

    struct Case {
        uint8_t kind, number, present;
        uint32_t usedMask;
        uint16_t reported;
        uint8_t used;
        int16_t strength;
    } cases[] = {
        {TP_GNSS_GLONASS, 5, 1, 1u << 4, 69, 1, 40}, {TP_GNSS_SBAS, 3, 1, 1u << 2, 35, 1, 40},
        {TP_GNSS_QZSS, 2, 1, 0, 2, 0, 40}, {4, 7, 1, 0xFFFFFFFF, 0, 0, 40},
        {TP_GNSS_GLONASS, 0, 1, 0xFFFFFFFF, 64, 0, 40},
        {TP_GNSS_GPS, 9, 0, 1u << 8, 9, 1, 0}, // no signal: strength 0
    };
    for (const Case& c : cases) {
        TpPe_FixStatus one = SampleFix(1);
        one.sv[0].constellation = c.kind;
        one.sv[0].number = c.number;
        one.sv[0].signalPresent = c.present;
        one.sv[0].cn0 = 40;
        // Masks are stored for kinds up to TP_GNSS_QZSS only, so the unknown kind does not become
        // an index into the array.
        if (c.kind <= TP_GNSS_QZSS)
            one.usedMask[c.kind] = c.usedMask;
        LcsApiLocationWrite(one, out);
        SCOPED_TRACE(testing::Message() << "kind " << (int)c.kind << " number " << (int)c.number);
        EXPECT_EQ(out[98], c.used);
        EXPECT_EQ(out[99], c.present);
        EXPECT_EQ(LcsApiGet16(out + 100), c.reported);
        EXPECT_EQ((int16_t)LcsApiGet16(out + 106), c.strength);
    }

    TpPe_FixStatus invalid = SampleFix(0);
    invalid.positionValid = 0;
    invalid.speedValid = 0;
    invalid.courseValid = 1;
    invalid.fixType = 2;
    LcsApiLocationWrite(invalid, out);
    // Course alone gives 0x20: the flags do not depend on a valid position.
    EXPECT_EQ(out[0], 0x20);
    // Type 2 is passed on as it is, unlike the 7 from SampleFix, which is sent as 0.
    EXPECT_EQ(LcsApiGet32(out + 88), 2u);
}

TEST(LcsNotification, MapsTheSuplRecord)
{
    TpSuplNotification n = {};
    n.flags
        = 0x02 | 0x04 | 0x08; // requestor id with format, client name without format, no encoding
    n.notificationType = 2;
    n.encodingType = 1;
    n.requestorIdLength = 60; // longer than the field: 50 bytes carried, length as given
    memset(n.requestorId, 'r', sizeof n.requestorId);
    n.requestorIdType = 9; // present but unknown: 0
    n.clientNameLength = 3;
    memcpy(n.clientName, "abc", 3);
    uint8_t out[LCSAPI_NOTIFICATION_SIZE];
    LcsApiNotificationWrite(n, out);
    EXPECT_EQ(LcsApiGet32(out), 2u);
    // An encoding that is not flagged as present is sent as 3, even though encodingType holds 1.
    EXPECT_EQ(LcsApiGet32(out + 4), 3u);
    EXPECT_EQ(LcsApiGet16(out + 8), 60);
    EXPECT_EQ(out[10], 'r');
    // Bytes 10 to 59 are the 50 carried characters; the type follows directly at 60, so a longer
    // copy would run into it.
    EXPECT_EQ(out[59], 'r');
    EXPECT_EQ(LcsApiGet32(out + 60), 0u);
    EXPECT_EQ(LcsApiGet16(out + 64), 3);
    EXPECT_EQ(memcmp(out + 66, "abc", 3), 0);
    EXPECT_EQ(out[69], 0);
    // The client name has no format flag, which is sent as 8.
    EXPECT_EQ(LcsApiGet32(out + 116), 8u);

    // Encoding is now present and so is the requestor's format, but without the requestor id
    // itself. The format still goes out as 3, while length and text must be empty.
    n.flags = 0x01 | 0x04;
    n.requestorIdType = 3;
    LcsApiNotificationWrite(n, out);
    EXPECT_EQ(LcsApiGet32(out + 4), 1u);
    EXPECT_EQ(LcsApiGet16(out + 8), 0);
    // The same output buffer is used again, so the earlier 'r' bytes have to be overwritten with
    // zeros.
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(LcsApiGet32(out + 60), 3u);
}

TEST(LcsRecords, ReadsClientStructures)
{
    uint8_t cell[LCSAPI_CELLINFO_SIZE] = {};
    LcsApiPut32(cell, 2);
    cell[4] = 3;
    LcsApiPut16(cell + 8, 262);
    LcsApiPut16(cell + 10, 2);
    LcsApiPut32(cell + 12, 0x0ABCDEF1);
    LcsApiPut32(cell + 56, 1);
    LcsApiCellInfo info = LcsApiCellInfoRead(cell);
    EXPECT_EQ(info.networkType, 2u);
    EXPECT_EQ(info.flags, 3);
    EXPECT_EQ(info.mcc, 262);
    EXPECT_EQ(info.mnc, 2);
    EXPECT_EQ(info.cellIdentity, 0x0ABCDEF1u);
    // Both parts come from the one 32-bit identity 0x0ABCDEF1: lac is its low half, 0xDEF1, and
    // cellId its high half, 0x0ABC.
    EXPECT_EQ(info.lac, 0xDEF1);
    EXPECT_EQ(info.cellId, 0x0ABC);
    EXPECT_EQ(info.status, 1u);

    uint8_t pos[LCSAPI_REFPOS_SIZE] = {};
    pos[0] = 3;
    LcsApiPutDouble(pos + 8, 52.5);
    LcsApiPutDouble(pos + 16, 13.4);
    // The altitude travels as 16 bits in two's complement, 0xFFEC for -20, and must be read back
    // with its sign.
    LcsApiPut16(pos + 24, (uint16_t)-20);
    LcsApiPut16(pos + 26, 1500);
    LcsApiRefPos ref = LcsApiRefPosRead(pos);
    EXPECT_EQ(ref.flags, 3);
    EXPECT_DOUBLE_EQ(ref.latitude, 52.5);
    EXPECT_DOUBLE_EQ(ref.longitude, 13.4);
    EXPECT_EQ(ref.altitude, -20);
    EXPECT_EQ(ref.uncertainty, 1500);

    // The single 0 in second place shows whether neighbouring fields have been mixed up.
    const uint8_t caps[LCSAPI_CAPABILITIES_SIZE] = {1, 0, 1, 1, 1, 1, 1};
    LcsApiCapabilities c = LcsApiCapabilitiesRead(caps);
    EXPECT_EQ(c.setAssisted, 1);
    EXPECT_EQ(c.setBased, 0);
    EXPECT_EQ(c.autonomous, 1);
    EXPECT_EQ(c.enhancedCellId, 1);

    uint8_t version[LCSAPI_VERSION_SIZE];
    LcsApiVersionWrite(LCSAPI_SERVER_VERSION, version);
    EXPECT_EQ(Bytes(version, version + 8), (Bytes{1, 0, 2, 0, 0x04, 0x03, 0, 0}));
}

TEST(LcsFactTest, ItemStateAndWidening)
{
    LcsApiFactTest result = {};
    // Negative 16-bit values must keep their sign when they are written into 32-bit fields: -3 has
    // to arrive as 0xFFFFFFFD, not as 0x0000FFFD.
    result.status16 = -3;
    result.cwValue16 = -200;
    result.cwDouble = -200.0;
    uint8_t out[LCSAPI_FACTTEST_SIZE];
    for (uint32_t state : {0u, 1u, 3u, 4u, 5u}) {
        result.itemState = state;
        LcsApiFactTestWrite(result, out);
        // States 1 to 4 pass unchanged; 0 and 5, just outside that range on either side, are sent
        // as 1.
        EXPECT_EQ(LcsApiGet32(out), state >= 1 && state <= 4 ? state : 1u) << state;
    }
    EXPECT_EQ((int32_t)LcsApiGet32(out + 112), -3);
    EXPECT_EQ((int32_t)LcsApiGet32(out + 136), -200);
    EXPECT_DOUBLE_EQ(LcsApiGetDouble(out + 160), -200.0);
}

} // namespace
