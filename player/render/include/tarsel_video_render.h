// Video renderers: the factory picks one for the picture colour format in force. The RGB565
// renderer converts into a two-frame shared heap registered once with the surface and posts
// frames by offset; the overlay renderer fills, queues and dequeues the overlay's buffers.
#ifndef PLAYER_RENDER_TARSEL_VIDEO_RENDER_H
#define PLAYER_RENDER_TARSEL_VIDEO_RENDER_H

#include "tarsel_color_converter.h"
#include "tarsel_graph_types.h"

#include <binder/MemoryHeapBase.h>
#include <surface/ISurface.h>

#include <cstdint>
#include <vector>

namespace android {

class TarselVideoRender {
public:
    virtual ~TarselVideoRender();
    virtual void SetVideoSurface(const sp<ISurface>& surface) = 0;
    virtual void SetVideoSize(int width, int height) = 0;
    virtual void SetRotation(int degrees) = 0;
    virtual void SetDispSize(int width, int height) = 0;
    virtual bool CheckColorType(uint32_t type) = 0;
    [[nodiscard]] virtual int Render(TARSEL_BUFFERTYPE* buffer) = 0;
};

class TarselVideoRender_Factory {
public:
    virtual ~TarselVideoRender_Factory();
    // A new renderer for the colour format, owned by the caller; null for an unknown format.
    virtual TarselVideoRender* CreateVideoRenderer(uint32_t type);
};

class TarselRGB565VideoRender : public TarselVideoRender {
public:
    TarselRGB565VideoRender() = default;
    ~TarselRGB565VideoRender() override;
    void SetVideoSurface(const sp<ISurface>& surface) override { m_pSurface = surface; }
    void SetVideoSize(int width, int height) override;
    void SetRotation(int degrees) override { m_nRotation = degrees; }
    void SetDispSize(int width, int height) override
    {
        m_nDispWidth = width;
        m_nDispHeight = height;
    }
    bool CheckColorType(uint32_t type) override { return type == TARSEL_COLOR_16bitRGB565; }
    [[nodiscard]] bool SetInputColorType(uint32_t type);
    [[nodiscard]] int Render(TARSEL_BUFFERTYPE* buffer) override;

    [[nodiscard]] int createMemHeap(uint32_t type);
    void releaseMemHeap();

    int width() const { return m_nWidth; }
    int height() const { return m_nHeight; }
    int frameSize() const { return m_nFrameSize; }
    int stride() const { return m_nStride; }
    bool hasConverter() const { return m_pConverter != nullptr; }

private:
    sp<ISurface> m_pSurface;
    sp<MemoryHeapBase> m_pHeap;
    TarselColorConverter* m_pConverter = nullptr;
    uint32_t m_nInputColorType = TARSEL_COLOR_None;
    int m_bRegistered = 0;
    int m_bMemError = 0;
    uint8_t* m_pHeapBase = nullptr;
    int m_nWidth = 320;
    int m_nHeight = 240;
    int m_nFrameSize = 0;
    int m_nBufferIndex = 0;
    int m_nDispWidth = 320;
    int m_nDispHeight = 240;
    int m_nRotation = 0;
    int m_nStride = 640;
};

// The planar 4:2:0 to YCbYCr 4:2:2 converter of the outside colour conversion library.
using TarselConv420To422 = int (*)(void* dst, void* y, void* u, void* v, uint32_t a, uint32_t b,
    int width, int height, int stride);

class TarselTIVideoRender : public TarselVideoRender {
public:
    static constexpr int kMaxBuffers = 6;

    TarselTIVideoRender() = default;
    ~TarselTIVideoRender() override;
    void SetVideoSurface(const sp<ISurface>& surface) override { m_pSurface = surface; }
    void SetVideoSize(int width, int height) override;
    void SetRotation(int degrees) override { m_nRotation = degrees; }
    void SetDispSize(int width, int height) override
    {
        m_nDispWidth = width;
        m_nDispHeight = height;
    }
    bool CheckColorType(uint32_t type) override
    {
        return type == TARSEL_COLOR_YUV420Planar || type == TARSEL_COLOR_CbYCrY;
    }
    [[nodiscard]] bool SetInputColorType(uint32_t) { return true; }
    [[nodiscard]] int Render(TARSEL_BUFFERTYPE* buffer) override;

    [[nodiscard]] int createMemHeap(uint32_t type);
    void releaseMemHeap();

    int bufferCount() const { return m_nBufferCount; }
    int currentBuffer() const { return m_nCurrentBuffer; }

    // Where the converter library is loaded from (the phone's path unless a test moves it).
    static const char* s_converterLibrary;

private:
    sp<Overlay> m_pOverlay;
    int m_nBufferCount = 0;
    int m_nFrameSize = 0;
    void* m_pLibHandle = nullptr;
    int m_nCurrentBuffer = 0;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nVideoWidth = 320;
    int m_nVideoHeight = 240;
    int m_nDispWidth = 320;
    int m_nDispHeight = 240;
    int m_nRotation = 0;
    sp<ISurface> m_pSurface;
    TarselConv420To422 m_pfn420To422 = nullptr;
    std::vector<sp<IMemory>> m_OverlayMemory;
    sp<MemoryHeapBase> m_OverlayHeaps[kMaxBuffers];
};

} // namespace android

#endif
