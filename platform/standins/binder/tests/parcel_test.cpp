// Parcel layout against known bytes, round trips, and reads of short or corrupt parcels.
#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <stdint.h>

#include <functional>
#include <vector>

#include "test_service_interface.h"

using namespace android;

namespace {

// Checks Parcel from both ends: which bytes a write produces, and what a read returns when the
// bytes are good, short or corrupt. The layout and bounds tables hold one lambda per row, run on a
// fresh parcel, with the row's name printed on failure. The later tests build parcels by hand to
// follow the read position through seeks, resizes, appends and reply headers. The last one sends
// transactions to a binder object living in the same process.
std::vector<uint8_t> bytesOf(const Parcel& p)
{
    return std::vector<uint8_t>(p.data(), p.data() + p.dataSize());
}

// One row of the layout table: `write` fills an empty parcel and `bytes` is the complete expected
// content, padding included.
struct LayoutCase {
    const char* name;
    std::function<void(Parcel&)> write;
    std::vector<uint8_t> bytes;
};

TEST(ParcelLayout, KnownBytes)
{
    // The "int32 array" row captures this by reference, so it has to live as long as the table
    // does.
    const int32_t array[] = {1, -2};
    // Words are little-endian: 1.0f is 0x3f800000 and so appears as 00 00 80 3f. For strings the
    // closing 0 unit counts towards the padding: "ab" takes 4 + 3 * 2 = 10 bytes and is padded to
    // 12, while "abc" takes 4 + 4 * 2 = 12 and needs none.
    const LayoutCase cases[] = {
        {"int32", [](Parcel& p) { p.writeInt32(0x01020304); }, {0x04, 0x03, 0x02, 0x01}},
        {"negative int32", [](Parcel& p) { p.writeInt32(-2); }, {0xfe, 0xff, 0xff, 0xff}},
        {"int64", [](Parcel& p) { p.writeInt64(0x0102030405060708LL); },
            {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"float", [](Parcel& p) { p.writeFloat(1.0f); }, {0x00, 0x00, 0x80, 0x3f}},
        {"double", [](Parcel& p) { p.writeDouble(-2.0); }, {0, 0, 0, 0, 0, 0, 0x00, 0xc0}},
        // Length in units, the units, a 0 unit, padded to 4 bytes.
        {"String16 padded", [](Parcel& p) { p.writeString16(String16("ab")); },
            {0x02, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0}},
        {"String16 unpadded", [](Parcel& p) { p.writeString16(String16("abc")); },
            {0x03, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}},
        {"String16 empty", [](Parcel& p) { p.writeString16(String16()); },
            {0, 0, 0, 0, 0, 0, 0, 0}},
        {"String16 non-ASCII", [](Parcel& p) { p.writeString16(String16(u"\u00e9\u4e2d")); },
            {0x02, 0, 0, 0, 0xe9, 0x00, 0x2d, 0x4e, 0, 0, 0, 0}},
        {"null String16", [](Parcel& p) { p.writeString16(nullptr, 0); }, {0xff, 0xff, 0xff, 0xff}},
        // Strict-mode word (penalty-gather bit), then the descriptor.
        {"interface token", [](Parcel& p) { p.writeInterfaceToken(String16("x.I")); },
            {0x00, 0x01, 0, 0, 0x03, 0, 0, 0, 'x', 0, '.', 0, 'I', 0, 0, 0}},
        {"int32 array", [&](Parcel& p) { p.writeInt32Array(2, array); },
            {0x02, 0, 0, 0, 0x01, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}},
        {"null int32 array", [](Parcel& p) { p.writeInt32Array(3, nullptr); },
            {0xff, 0xff, 0xff, 0xff}},
        {"String8", [](Parcel& p) { p.writeString8(String8("hi")); },
            {0x02, 0, 0, 0, 'h', 'i', 0, 0}},
        {"CString", [](Parcel& p) { p.writeCString("abcd"); }, {'a', 'b', 'c', 'd', 0, 0, 0, 0}},
        {"raw bytes padded", [](Parcel& p) { p.write("\x01\x02\x03\x04\x05", 5); },
            {1, 2, 3, 4, 5, 0, 0, 0}},
        {"no exception", [](Parcel& p) { p.writeNoException(); }, {0, 0, 0, 0}},
    };
    for (const LayoutCase& c : cases) {
        Parcel p;
        c.write(p);
        EXPECT_EQ(bytesOf(p), c.bytes) << c.name;
        // The position has to move past the padding too, so that the next write starts on a word:
        // five raw bytes leave it at 8.
        EXPECT_EQ(p.dataPosition(), c.bytes.size()) << c.name;
    }
}

TEST(ParcelLayout, RoundTrip)
{
    Parcel p;
    const int32_t array[] = {7, 8, 9};
    // These values carry no field names, so the reads further down must follow exactly this order.
    p.writeInterfaceToken(String16("zjx.IThing"));
    p.writeInt32(-5);
    p.writeInt64(-1234567890123LL);
    p.writeFloat(2.5f);
    p.writeDouble(3.25);
    p.writeString16(String16("héllo"));
    p.writeString16(nullptr, 0);
    p.writeString8(String8("utf8"));
    p.writeCString("c");
    p.writeInt32Array(3, array);
    p.writeStrongBinder(NULL);

    // Writing leaves the position at the end; without this the reads would find nothing.
    p.setDataPosition(0);
    // Consumes the whole token, both the strict-mode word and the descriptor, which is why the
    // next read yields -5.
    EXPECT_TRUE(p.enforceInterface(String16("zjx.IThing")));
    EXPECT_EQ(p.readInt32(), -5);
    EXPECT_EQ(p.readInt64(), -1234567890123LL);
    EXPECT_EQ(p.readFloat(), 2.5f);
    EXPECT_EQ(p.readDouble(), 3.25);
    EXPECT_EQ(String8(p.readString16()), String8("héllo"));
    // Starts at a value the call would not produce, so the 0 checked below proves that a null
    // string also sets the length.
    size_t len = 99;
    EXPECT_EQ(p.readString16Inplace(&len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(p.readString8(), String8("utf8"));
    EXPECT_STREQ(p.readCString(), "c");
    // The array comes back as plain words: its count first, then the three elements.
    EXPECT_EQ(p.readInt32(), 3);
    EXPECT_EQ(p.readInt32(), 7);
    EXPECT_EQ(p.readInt32(), 8);
    EXPECT_EQ(p.readInt32(), 9);
    const size_t beforeBinder = p.dataPosition();
    EXPECT_EQ(p.readStrongBinder(), nullptr);
    EXPECT_GT(p.dataPosition(), beforeBinder); // a null binder is read, not refused
    EXPECT_EQ(p.dataAvail(), 0u);
    int32_t v;
    EXPECT_EQ(p.readInt32(&v), NOT_ENOUGH_DATA);
}

TEST(ParcelLayout, WrongInterfaceTokenIsRefused)
{
    Parcel p;
    // Both names have eight characters, so the refusal has to come from comparing the text and not
    // just the length.
    p.writeInterfaceToken(String16("zjx.IOne"));
    p.setDataPosition(0);
    EXPECT_FALSE(p.enforceInterface(String16("zjx.ITwo")));
    // With no bytes at all there is no token to read, and that must count as a mismatch.
    Parcel empty;
    EXPECT_FALSE(empty.enforceInterface(String16("zjx.IOne")));
}

// Each parcel is corrupt or short; every read must fail cleanly and keep the position.
struct ShortCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // Returns true when the read failed in the expected way, so a true result is a pass.
    std::function<bool(const Parcel&)> readFails;
    // Cleared only for the row whose binder names a path; there the position after the refusal is
    // left unchecked.
    bool keepsPosition = true;
};

TEST(ParcelBounds, ShortAndCorruptInputFailsCleanly)
{
    // The corrupt string lengths are little-endian counts: e8 03 00 00 claims 1000 units where
    // four bytes follow, and fb ff ff ff is -5.
    const ShortCase cases[] = {
        {"int32 from 2 bytes", {1, 2},
            [](const Parcel& p) {
                int32_t v;
                return p.readInt32(&v) == NOT_ENOUGH_DATA;
            }},
        {"int32 value from 2 bytes", {1, 2}, [](const Parcel& p) { return p.readInt32() == 0; }},
        {"int64 from 4 bytes", {1, 2, 3, 4},
            [](const Parcel& p) {
                int64_t v;
                return p.readInt64(&v) == NOT_ENOUGH_DATA;
            }},
        {"double from 4 bytes", {1, 2, 3, 4}, [](const Parcel& p) { return p.readDouble() == 0; }},
        {"String16 longer than the data", {0xe8, 0x03, 0, 0, 'a', 0, 0, 0},
            [](const Parcel& p) { return p.readString16().size() == 0; }},
        {"String16 huge length", {0xff, 0xff, 0xff, 0x7f, 'a', 0, 0, 0},
            [](const Parcel& p) {
                // The claimed length is 0x7fffffff units. Adding the 0 unit and doubling gives
                // 2^32 bytes, which would wrap to 0 in 32-bit arithmetic and seem to fit.
                size_t n;
                return p.readString16Inplace(&n) == nullptr;
            }},
        {"String16 negative length", {0xfb, 0xff, 0xff, 0xff, 'a', 0, 0, 0},
            [](const Parcel& p) { return p.readString16().size() == 0; }},
        {"String16 without its 0 unit", {0x01, 0, 0, 0, 'a', 0, 'b', 0},
            [](const Parcel& p) {
                // One unit is claimed, so the second must be 0; here it is 'b', and the string is
                // refused although its bytes are all present.
                size_t n;
                return p.readString16Inplace(&n) == nullptr;
            }},
        {"String8 without its 0", {0x02, 0, 0, 0, 'a', 'b', 'c', 'd'},
            [](const Parcel& p) { return p.readString8().isEmpty(); }},
        {"CString without its 0", {'a', 'b', 'c', 'd'},
            [](const Parcel& p) { return p.readCString() == nullptr; }},
        {"inplace of SIZE_MAX", {1, 2, 3, 4},
            [](const Parcel& p) { return p.readInplace(SIZE_MAX) == nullptr; }},
        {"read of more than there is", {1, 2, 3, 4},
            [](const Parcel& p) {
                // Asks for eight bytes where four exist; the call has to report the shortage
                // rather than succeed with a part.
                uint8_t b[8];
                return p.read(b, sizeof b) == NOT_ENOUGH_DATA;
            }},
        {"binder of the wrong type", {1, 2, 3, 4, 0, 0, 0, 0},
            [](const Parcel& p) { return p.readStrongBinder() == nullptr; }},
        {"truncated binder", {0x85, '*', 'b', 's', 0, 0, 0, 0},
            [](const Parcel& p) { return p.readStrongBinder() == nullptr; }},
        {"binder naming a path",
            {0x85, '*', 'b', 's', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x05, 0, 0, 0, '.', '.', '/',
                'x', 'y', 0, 0, 0},
            [](const Parcel& p) { return p.readStrongBinder() == nullptr; }, false},
    };
    for (const ShortCase& c : cases) {
        Parcel p;
        ASSERT_EQ(p.setData(c.bytes.data(), c.bytes.size()), NO_ERROR);
        EXPECT_TRUE(c.readFails(p)) << c.name;
        if (c.keepsPosition) {
            // Value-returning reads give 0 or an empty string on failure, which valid data could
            // also give; the unmoved position shows that nothing was consumed.
            EXPECT_EQ(p.dataPosition(), 0u) << c.name;
        }
    }
}

TEST(ParcelBounds, PositionAndSizeStayConsistent)
{
    Parcel p;
    p.writeInt32(1);
    p.writeInt32(2);
    p.setDataPosition(100);
    EXPECT_EQ(p.dataPosition(), 8u); // clamped to the end
    EXPECT_EQ(p.dataAvail(), 0u);
    p.setDataPosition(4);
    p.writeInt32(3); // overwrites in place
    EXPECT_EQ(p.dataSize(), 8u);
    // The last write left the position at 8, so shrinking to 4 has to pull it back to the new end.
    ASSERT_EQ(p.setDataSize(4), NO_ERROR);
    EXPECT_EQ(p.dataPosition(), 4u);
    p.setDataPosition(0);
    EXPECT_EQ(p.readInt32(), 1);
    // The 3 written earlier was cut off by the resize, so this read runs past the end and yields
    // 0.
    EXPECT_EQ(p.readInt32(), 0);
    p.freeData();
    EXPECT_EQ(p.dataSize(), 0u);

    Parcel src, dst;
    src.writeInt32(10);
    src.writeInt32(20);
    // Offset 4, length 4 selects just the second word, the 20 read back below.
    EXPECT_EQ(dst.appendFrom(&src, 4, 4), NO_ERROR);
    // 6 + 4 = 10 reaches past the 8 bytes of the source, so the range is refused.
    EXPECT_EQ(dst.appendFrom(&src, 6, 4), BAD_VALUE);
    dst.setDataPosition(0);
    EXPECT_EQ(dst.readInt32(), 20);
}

TEST(ParcelBounds, PositionOffTheGridGoesToTheWordThatHoldsIt)
{
    Parcel p;
    p.writeInt32(0x11223344);
    p.writeString16(String16("hi")); // count at 4, units at 8
    // A position inside a word settles at that word's start: 7 becomes 4 and 9 becomes 8.
    struct Case {
        size_t asked, settled;
    } cases[] = {{0, 0}, {1, 0}, {3, 0}, {4, 4}, {5, 4}, {7, 4}, {9, 8}};
    for (const Case& c : cases) {
        p.setDataPosition(c.asked);
        EXPECT_EQ(p.dataPosition(), c.settled) << c.asked;
    }
    // Byte 6 is in the middle of the string's count. Settling at 4 lets the read below start with
    // the whole count instead of half of it.
    p.setDataPosition(6);
    size_t len = 0;
    const char16_t* units = p.readString16Inplace(&len);
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(units) % alignof(char16_t), 0u);
    EXPECT_EQ(String16(units, len), String16("hi"));

    // The end of unpadded data stays where it is, so appending there loses no byte.
    Parcel u;
    u.writeUnpadded("abc", 3);
    u.setDataPosition(3);
    EXPECT_EQ(u.dataPosition(), 3u);
    // Lands at offset 3 and completes the word; had the position gone back to 0, 'd' would have
    // replaced 'a'.
    u.writeUnpadded("d", 1);
    // Stops the test on a wrong size, because the comparison below reads four bytes.
    ASSERT_EQ(u.dataSize(), 4u);
    EXPECT_EQ(memcmp(u.data(), "abcd", 4), 0);
}

TEST(ParcelBounds, ExceptionCodeSkipsAReplyHeader)
{
    Parcel p;
    p.writeInt32(-128);
    p.writeInt32(8); // header size, counting this word
    p.writeInt32(0x55);
    p.writeInt32(42);
    p.setDataPosition(0);
    // The header size is counted from its own word at offset 4, so 4 + 8 = 12 is where reading
    // resumes; 0x55 is skipped and 42 comes next.
    EXPECT_EQ(p.readExceptionCode(), 0);
    EXPECT_EQ(p.readInt32(), 42);

    // A header size off the 4-byte grid still skips whole words, so what follows it stays
    // aligned and a UTF-16 string after it reads back whole.
    Parcel odd;
    odd.writeInt32(-128);
    odd.writeInt32(6);
    odd.writeInt32(0x55);
    odd.writeString16(String16("hi"));
    odd.setDataPosition(0);
    EXPECT_EQ(odd.readExceptionCode(), 0);
    // 4 + 6 = 10 is not on a word boundary, so the position moves up to 12, where the string's
    // count begins.
    EXPECT_EQ(odd.dataPosition(), 12u);
    EXPECT_EQ(odd.readString16(), String16("hi"));
}

// In-process: the local object answers directly, no socket involved.
class LocalSensor : public BnTestSensor {
public:
    status_t read(String16* name, int32_t* value) override
    {
        *name = String16("local");
        *value = 5;
        return NO_ERROR;
    }
};

TEST(LocalBinder, AnswersBuiltInCallsAndRefusesUnknownCodes)
{
    const sp<LocalSensor> sensor = new LocalSensor();
    const sp<IBinder> binder = sensor->asBinder();
    // The descriptors match, so the cast returns the object itself and not a proxy around it.
    EXPECT_EQ(interface_cast<ITestSensor>(binder).get(), sensor.get());
    // Another interface over the same object is a proxy whose calls the object refuses.
    const sp<ITestService> wrong = interface_cast<ITestService>(binder);
    ASSERT_NE(wrong, nullptr);
    ITestService::Echo out;
    // The proxy sends its own interface's token, which the sensor object does not accept.
    EXPECT_EQ(wrong->echo(String16("x"), {}, &out), PERMISSION_DENIED);
    EXPECT_EQ(interface_cast<ITestSensor>(NULL), nullptr);
    EXPECT_EQ(binder->localBinder(), static_cast<BBinder*>(sensor.get()));
    EXPECT_EQ(binder->remoteBinder(), nullptr);
    EXPECT_EQ(binder->getInterfaceDescriptor(), String16("zjx.test.ITestSensor"));

    // `data` stays empty: the built-in calls below succeed without an interface token.
    Parcel data, reply;
    EXPECT_EQ(binder->transact(IBinder::INTERFACE_TRANSACTION, data, &reply), NO_ERROR);
    EXPECT_EQ(reply.readString16(), String16("zjx.test.ITestSensor"));
    EXPECT_EQ(binder->pingBinder(), NO_ERROR);
    // An unknown code is reported as such even with no token in the parcel, which sets it apart
    // from the refusal below.
    EXPECT_EQ(binder->transact(0x4242, data, &reply), UNKNOWN_TRANSACTION);

    // A call without the right token is refused before the implementation runs.
    Parcel bad;
    bad.writeInterfaceToken(String16("zjx.test.IOther"));
    EXPECT_EQ(binder->transact(ITestSensor::READ, bad, &reply), PERMISSION_DENIED);
    // A local object does not take death links.
    EXPECT_EQ(binder->linkToDeath(NULL), INVALID_OPERATION);
}

} // namespace
