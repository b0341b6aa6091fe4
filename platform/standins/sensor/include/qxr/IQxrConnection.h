// The motion daemon's glyph (handwritten shape) recogniser as other processes reach it: the
// operations in the daemon's declaration order, each answering an int. Out data (ids,
// lengths, point arrays, library bytes) comes back in the reply; callers pass the capacity
// of each buffer so a reply never writes past it.
#ifndef ZJX_PLATFORM_QXR_IQXRCONNECTION_H
#define ZJX_PLATFORM_QXR_IQXRCONNECTION_H

#include <binder/IInterface.h>
#include <stddef.h>
#include <stdint.h>

namespace android {

class IQxrConnection : public IInterface {
public:
    DECLARE_META_INTERFACE(QxrConnection)

    virtual int QXAddGlyph(uint16_t glyphId) = 0;
    virtual int QXBestGlyph(uint16_t* glyphId) = 0;
    virtual int QXSetGlyphSpeedThresh(uint16_t threshold) = 0;
    virtual int QXStartGlyph() = 0;
    virtual int QXStopGlyph() = 0;
    // x and y get up to xCount and yCount points of glyph index.
    virtual int QXGetGlyph(int index, int32_t* x, size_t xCount, int32_t* y, size_t yCount) = 0;
    virtual int QXGetGlyphLength(uint16_t* length) = 0;
    virtual int QXClearGlyph() = 0;
    // The library bytes go in, and the daemon's version of them comes back in place.
    virtual int QXLoadGlyphs(uint8_t* library, size_t size) = 0;
    // The library comes back in place (up to capacity bytes), and its length.
    virtual int QXStoreGlyphs(uint8_t* library, size_t capacity, uint16_t* length) = 0;
    virtual int QXSetGlyphProbThresh(uint16_t threshold) = 0;
    virtual int QXGetLibraryLength(uint16_t* length) = 0;

    enum {
        QX_ADD_GLYPH = IBinder::FIRST_CALL_TRANSACTION,
        QX_BEST_GLYPH,
        QX_SET_GLYPH_SPEED_THRESH,
        QX_START_GLYPH,
        QX_STOP_GLYPH,
        QX_GET_GLYPH,
        QX_GET_GLYPH_LENGTH,
        QX_CLEAR_GLYPH,
        QX_LOAD_GLYPHS,
        QX_STORE_GLYPHS,
        QX_SET_GLYPH_PROB_THRESH,
        QX_GET_LIBRARY_LENGTH,
    };

    // Largest buffer one call carries, in elements.
    enum { MAX_ELEMENTS = 1 << 20 };
};

class BnQxrConnection : public BnInterface<IQxrConnection> {
public:
    virtual status_t onTransact(
        uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags = 0);
};

} // namespace android

#endif
