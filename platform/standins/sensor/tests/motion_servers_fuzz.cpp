// Requests from another process into the motion daemon's two interfaces and a sensor event
// connection: any bytes are refused or answered, and the implementation only ever sees
// buffers as large as the sizes it is handed (it fills every one of them).
#include <binder/Parcel.h>
#include <gui/ISensorEventConnection.h>
#include <qxr/IQxrConnection.h>
#include <qxr/IQxrSysConnection.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace android;

namespace {

// Turns one input into one binder request: the first byte picks the server and whether a token is
// written, the second picks the operation, and the rest is the request body. The implementations
// write or read the full size they are told, so a server that passed a size larger than its buffer
// would cause an out-of-bounds access that a memory checker can report. The servers are kept from
// one input to the next.
class FillingQxr : public BnQxrConnection {
public:
    int QXAddGlyph(uint16_t) override { return 0; }
    int QXBestGlyph(uint16_t* id) override
    {
        *id = 1;
        return 0;
    }
    int QXSetGlyphSpeedThresh(uint16_t) override { return 0; }
    int QXStartGlyph() override { return 0; }
    int QXStopGlyph() override { return 0; }
    int QXGetGlyph(int, int32_t* x, size_t xCount, int32_t* y, size_t yCount) override
    {
        // The two counts are independent, so either array may be empty. The guards keep memset
        // away from a pointer that may be null when its count is zero.
        if (xCount > 0)
            memset(x, 0x11, xCount * sizeof *x);
        if (yCount > 0)
            memset(y, 0x22, yCount * sizeof *y);
        return 0;
    }
    int QXGetGlyphLength(uint16_t* length) override
    {
        *length = 3;
        return 0;
    }
    int QXClearGlyph() override { return 0; }
    int QXLoadGlyphs(uint8_t* library, size_t size) override
    {
        if (size > 0)
            memset(library, 0x33, size);
        return 0;
    }
    int QXStoreGlyphs(uint8_t* library, size_t capacity, uint16_t* length) override
    {
        if (capacity > 0)
            memset(library, 0x44, capacity);
        *length = static_cast<uint16_t>(capacity);
        return 0;
    }
    int QXSetGlyphProbThresh(uint16_t) override { return 0; }
    int QXGetLibraryLength(uint16_t* length) override
    {
        *length = 9;
        return 0;
    }
};

class FillingSys : public BnQxrSysConnection {
public:
    int getBiases(float* biases, size_t count) override
    {
        for (size_t i = 0; i < count; ++i)
            biases[i] = 0.5f;
        return 0;
    }
    int setBiases(const float* biases, size_t count) override
    {
        // The sum decides the result, so all count elements really have to be read.
        float sum = 0;
        for (size_t i = 0; i < count; ++i)
            sum += biases[i];
        return sum > 0 ? 1 : 0;
    }
    int setSensors(uint32_t) override { return 0; }
    int getSensors(uint32_t* words, size_t count) override
    {
        if (count > 0)
            memset(words, 0x55, count * sizeof *words);
        return 0;
    }
    int setBiasUpdateFunc(uint32_t) override { return 0; }
    int resetCal() override { return 0; }
    int selfTest() override { return 0; }
};

class FillingEvents : public BnSensorEventConnection {
public:
    status_t enableDisable(int32_t, bool) override { return NO_ERROR; }
    status_t setEventRate(int32_t, nsecs_t) override { return NO_ERROR; }
    ssize_t readEvents(ASensorEvent* events, size_t count) override
    {
        if (count > 0)
            memset(events, 0x66, count * sizeof *events);
        // Reports a full buffer, so the server has to handle as many events as it made room for.
        return static_cast<ssize_t>(count);
    }
    status_t waitForEvent(int32_t) override { return NO_ERROR; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Two bytes are needed for the choices below; an input of exactly two gives an empty body.
    if (size < 2) {
        return 0;
    }
    // Built once, on the first input that gets here. The order must match descriptors, as one
    // index serves both arrays.
    static const sp<IBinder> servers[] = {new FillingQxr(), new FillingSys(), new FillingEvents()};
    static const String16* descriptors[] = {&IQxrConnection::descriptor,
        &IQxrSysConnection::descriptor, &ISensorEventConnection::descriptor};
    // Byte 0: the server, and whether a right interface token goes first; byte 1: the code.
    const size_t which = data[0] % 3;
    Parcel request;
    // The top bit also counts in the modulo: 0x81 is 129, which picks server 0 with a token, while
    // 0x01 picks server 1 without one.
    if (data[0] & 0x80) {
        request.writeInterfaceToken(*descriptors[which]);
    }
    request.write(data + 2, size - 2);
    // Writing left the position at the end; the server has to read from the start.
    request.setDataPosition(0);
    // Modulo 16 covers the 12 glyph and 7 system operations as well as codes past them. The status
    // is dropped because a refusal is as good an outcome as an answer.
    Parcel reply;
    (void)servers[which]->transact(IBinder::FIRST_CALL_TRANSACTION + data[1] % 16, request, &reply);
    return 0;
}
