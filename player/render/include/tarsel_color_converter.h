// The engine's colour conversions: planar, semi-planar, tiled and interleaved YUV to RGB565
// (BT.601 video range, 8 fractional bits, two pixels per 32-bit store) and two YUV repackings.
#ifndef PLAYER_RENDER_TARSEL_COLOR_CONVERTER_H
#define PLAYER_RENDER_TARSEL_COLOR_CONVERTER_H

#include <cstdint>

// Names the picture formats and turns a frame from one into another, with the pair fixed when the
// converter is built. A caller checks isValid once and then calls convert for each frame, which
// picks the private routine for the pair. The RGB565 routines for YUV sources share a clamp table
// that initClip builds on first use and the object keeps until it is destroyed.
enum TARSEL_COLORTYPE : uint32_t {
    TARSEL_COLOR_Monochrome = 1,
    TARSEL_COLOR_16bitRGB565 = 6,
    TARSEL_COLOR_YUV420Planar = 0x13,
    TARSEL_COLOR_YUV420SemiPlanar = 0x15,
    TARSEL_COLOR_CbYCrY = 0x1b,
    TARSEL_COLOR_YUV420PackedSemiPlanar = 0x27,
    TARSEL_COLOR_QCOM_YUV420SemiPlanar = 0x7fa30c00,
    TARSEL_COLOR_QCOM_NV12Tile = 0x7fa30c03,
    TARSEL_COLOR_None = 0x7fffffff,
};

namespace android {

class TarselColorConverter {
public:
    TarselColorConverter(uint32_t source, uint32_t destination);
    ~TarselColorConverter();
    // The object owns m_clip as a raw array, so a copy would delete the same table twice.
    TarselColorConverter(const TarselColorConverter&) = delete;
    TarselColorConverter& operator=(const TarselColorConverter&) = delete;

    bool isValid() const;
    void convert(int width, int height, const void* src, int srcSkip, void* dst, int dstSkip);

private:
    // Returns a pointer to the entry for 0, not to the start of the array, so it takes negative
    // indexes and must not be deleted.
    uint8_t* initClip();
    void convertYUV420Planar(
        int width, int height, const void* src, int srcSkip, void* dst, int dstSkip);
    void convertCbYCrY(int width, int height, const void* src, int srcSkip, void* dst, int dstSkip);
    void convertQCOMYUV420SemiPlanar(
        int width, int height, const void* src, int srcSkip, void* dst, int dstSkip);
    void convertNV12Tile(
        int width, int height, const void* src, int srcSkip, void* dst, int dstSkip);
    void convertYUV420PackedSemiPlanar(int, int, const void*, int, void*, int) { }
    void convertYUV420ToYUV422(int width, int height, const void* src, void* dst);
    void convertYUV420ToNV12(int width, int height, const void* src, void* dst);

    uint32_t m_source;
    uint32_t m_destination;
    uint8_t* m_clip = nullptr; // 814 bytes; the entry for 0 is at offset 278
};

} // namespace android

#endif
