// Parcel forms of the sensor service and motion daemon interfaces: the exact bytes of one
// sensor event, and servers that refuse garbled or oversized requests without touching the
// implementation.
#include "parcel_arrays.h"

#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <gui/ISensorEventConnection.h>
#include <qxr/IQxrConnection.h>
#include <qxr/IQxrSysConnection.h>
#include <string.h>

#include <vector>

using namespace android;

namespace {

// Checks the parcel code from the bottom up: first the layout of one event against bytes written
// out by hand, then the array readers with bad counts, and last whole requests sent through
// transact. The servers in the last step count the calls that get through, so a refusal is proved
// twice, by the status and by a count that stays at zero. A valid request at the end shows that
// the servers do not simply refuse everything.
TEST(SensorEventParcel, KnownBytesAndRoundTrip)
{
    ASensorEvent event;
    memset(&event, 0, sizeof event);
    event.version = sizeof(ASensorEvent);
    event.sensor = 3;
    event.type = 4;
    event.timestamp = 0x0102030405060708LL;
    // The twelve words not listed are zero. 0xfffffffe is a NaN when seen as a float, so the
    // payload has to travel as bits and not as numbers. The low byte of 0x000001fe is 0xfe, which
    // is -2 as a signed byte, and the 01 above it shows that the neighbouring byte survives.
    const uint32_t words[16] = {0x11223344u, 0xfffffffeu, 0, 0x000001feu};
    memcpy(event.data, words, sizeof words);
    event.reserved1[3] = -1;

    Parcel parcel;
    ASSERT_EQ(NO_ERROR, sensor_event_write(&parcel, event));
    // 16 bytes up to the timestamp, 8 for the timestamp, 64 for the sixteen payload words and 16
    // for the words after them.
    ASSERT_EQ(104u, parcel.dataSize());
    const uint8_t head[] = {
        0x68, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, // version, sensor, type, reserved
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,    // timestamp
        0x44, 0x33, 0x22, 0x11, 0xfe, 0xff, 0xff, 0xff,    // payload words 0 and 1
        0, 0, 0, 0, 0xfe, 0x01, 0, 0,                      // payload words 2 and 3
    };
    EXPECT_EQ(0, memcmp(head, parcel.data(), sizeof head));
    // reserved1[3] is the last word, bytes 100 to 103, so finding its -1 there shows that nothing
    // before it was left out.
    const uint8_t tail[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(0, memcmp(tail, parcel.data() + 100, sizeof tail));

    parcel.setDataPosition(0);
    ASensorEvent back;
    ASSERT_EQ(NO_ERROR, sensor_event_read(parcel, &back));
    EXPECT_EQ(0, memcmp(&event, &back, sizeof event));
    EXPECT_EQ(-2, back.vector.status); // the low byte of the fourth payload word
}

// Only the last word is cut off, so the reader can fail late, after most fields were read. The
// source event is all zero, so a target written too early would show 0 instead of 0x5a in its
// first byte.
TEST(SensorEventParcel, TruncatedEventLeavesTargetAlone)
{
    ASensorEvent event;
    memset(&event, 0, sizeof event);
    Parcel full;
    sensor_event_write(&full, event);
    Parcel cut;
    cut.setData(full.data(), full.dataSize() - 4);
    ASensorEvent target;
    memset(&target, 0x5a, sizeof target);
    EXPECT_NE(NO_ERROR, sensor_event_read(cut, &target));
    EXPECT_EQ(0x5a, reinterpret_cast<uint8_t*>(&target)[0]);
}

TEST(ParcelArrays, RefusesBadCounts)
{
    struct Case {
        const char* what;
        std::vector<int32_t> words; // as written
        size_t maxCount;
        status_t expected;
    };
    // The first word is the count. The row above the bound does hold its five words, so the bound
    // alone can refuse it. The row beyond the data is within the bound, but 4 bytes remain and 3 >
    // 4 / 4.
    const Case cases[] = {
        {"fits", {2, 7, 8}, 4, NO_ERROR},
        {"empty", {0}, 4, NO_ERROR},
        {"above the bound", {5, 1, 2, 3, 4, 5}, 4, BAD_VALUE},
        {"negative", {-1}, 4, BAD_VALUE},
        {"beyond the data", {3, 1}, 4, NOT_ENOUGH_DATA},
        {"no count", {}, 4, NOT_ENOUGH_DATA},
    };
    for (const Case& c : cases) {
        Parcel parcel;
        for (int32_t w : c.words)
            parcel.writeInt32(w);
        parcel.setDataPosition(0);
        std::vector<uint32_t> out;
        EXPECT_EQ(c.expected, parcel_arrays_read_words(parcel, &out, c.maxCount)) << c.what;
    }

    // Bytes: five announced, four present.
    Parcel parcel;
    // Under a bound of 16 the count 5 passes the first check and fails against the 4 bytes left.
    // Under a bound of 4 the same parcel gives BAD_VALUE, because the bound is checked before the
    // data.
    parcel.writeInt32(5);
    parcel.writeInt32(0x04030201);
    parcel.setDataPosition(0);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(NOT_ENOUGH_DATA, parcel_arrays_read_bytes(parcel, &bytes, 16));
    parcel.setDataPosition(0);
    EXPECT_EQ(BAD_VALUE, parcel_arrays_read_bytes(parcel, &bytes, 4));
}

// Counts the calls that reach the implementation.
class CountingQxr : public BnQxrConnection {
public:
    // Each method returns the new total, so the first call that gets through answers 1. Out
    // parameters are left alone.
    int calls = 0;
    int QXAddGlyph(uint16_t) override { return ++calls; }
    int QXBestGlyph(uint16_t*) override { return ++calls; }
    int QXSetGlyphSpeedThresh(uint16_t) override { return ++calls; }
    int QXStartGlyph() override { return ++calls; }
    int QXStopGlyph() override { return ++calls; }
    int QXGetGlyph(int, int32_t*, size_t, int32_t*, size_t) override { return ++calls; }
    int QXGetGlyphLength(uint16_t*) override { return ++calls; }
    int QXClearGlyph() override { return ++calls; }
    int QXLoadGlyphs(uint8_t*, size_t) override { return ++calls; }
    int QXStoreGlyphs(uint8_t*, size_t, uint16_t*) override { return ++calls; }
    int QXSetGlyphProbThresh(uint16_t) override { return ++calls; }
    int QXGetLibraryLength(uint16_t*) override { return ++calls; }
};

class CountingSys : public BnQxrSysConnection {
public:
    int calls = 0;
    int getBiases(float*, size_t) override { return ++calls; }
    int setBiases(const float*, size_t) override { return ++calls; }
    int setSensors(uint32_t) override { return ++calls; }
    int getSensors(uint32_t*, size_t) override { return ++calls; }
    int setBiasUpdateFunc(uint32_t) override { return ++calls; }
    int resetCal() override { return ++calls; }
    int selfTest() override { return ++calls; }
};

// The totals run over all rows and are checked after the loop; the status check inside it names
// the row that failed.
TEST(MotionServers, GarbledRequestsNeverReachTheDaemon)
{
    sp<CountingQxr> qxr = new CountingQxr();
    sp<CountingSys> sys = new CountingSys();
    struct Case {
        const char* what;
        bool glyph;
        uint32_t code;
        std::vector<int32_t> args; // after the interface token
        bool token;
    };
    // QX_START_GLYPH takes no arguments, so in the first row the absent token is the one thing to
    // refuse. The library row asks for 1048577 elements, one more than MAX_ELEMENTS.
    const Case cases[] = {
        {"no token", true, IQxrConnection::QX_START_GLYPH, {}, false},
        {"missing glyph id", true, IQxrConnection::QX_ADD_GLYPH, {}, true},
        {"huge point array", true, IQxrConnection::QX_GET_GLYPH, {0, 0x7fffffff}, true},
        {"points beyond data", true, IQxrConnection::QX_GET_GLYPH, {0, 3, 1}, true},
        {"negative library", true, IQxrConnection::QX_LOAD_GLYPHS, {-5}, true},
        {"huge library", true, IQxrConnection::QX_STORE_GLYPHS, {IQxrConnection::MAX_ELEMENTS + 1},
            true},
        {"biases beyond data", false, IQxrSysConnection::GET_BIASES, {100}, true},
        {"huge sensor words", false, IQxrSysConnection::GET_SENSORS, {0x7fffffff}, true},
        {"missing mask", false, IQxrSysConnection::SET_SENSORS, {}, true},
    };
    for (const Case& c : cases) {
        Parcel data, reply;
        if (c.token) {
            data.writeInterfaceToken(
                c.glyph ? IQxrConnection::descriptor : IQxrSysConnection::descriptor);
        }
        for (int32_t a : c.args)
            data.writeInt32(a);
        data.setDataPosition(0);
        // Both branches are turned into sp<IBinder> because the conditional needs one common type.
        // qxr and sys keep their own references, so the servers outlive each target.
        sp<IBinder> target = c.glyph ? sp<IBinder>(qxr.get()) : sp<IBinder>(sys.get());
        EXPECT_NE(NO_ERROR, target->transact(c.code, data, &reply)) << c.what;
    }
    EXPECT_EQ(0, qxr->calls);
    EXPECT_EQ(0, sys->calls);

    Parcel data, reply;
    data.writeInterfaceToken(IQxrConnection::descriptor);
    // Wider than the 16-bit glyph id, yet the request must be accepted and reach the
    // implementation.
    data.writeInt32(0x12345);
    data.setDataPosition(0);
    ASSERT_EQ(
        NO_ERROR, sp<IBinder>(qxr.get())->transact(IQxrConnection::QX_ADD_GLYPH, data, &reply));
    reply.setDataPosition(0);
    // The rows above left the count at 0, so this first real call answers 1, read back from the
    // reply.
    EXPECT_EQ(1, reply.readInt32());
}

} // namespace
