// Video renderers: the factory picks one for the picture colour format in force.
#include "tarsel_video_render.h"

#include <android/log.h>
#include <dlfcn.h>

#include <cstring>

// Each decoded buffer comes in through a renderer's Render, which builds its output memory with
// createMemHeap when there is none, fills it and passes it to the display. Render returns 1 when a
// frame was passed on and 0 when it was not. A surface and a video size must be set first. A new
// size can drop the memory through releaseMemHeap, and the next Render builds it again. The
// rotation is read only while the memory is being built.
#define VR_LOG(tag, ...) __android_log_print(ANDROID_LOG_ERROR, tag, __VA_ARGS__)

namespace android {

namespace {

constexpr const char* kRgbTag = "TarselRGB565VideoRender";
constexpr const char* kTiTag = "TarselTIVideoRender";

// Surface transform / overlay orientation for a rotation in degrees.
uint32_t orientation_of(int degrees)
{
    // Only these exact angles count: -90 or 450 falls to the default and gives 0.
    switch (degrees) {
    case 90:
        return 4;
    case 180:
        return 3;
    case 270:
        return 7;
    default:
        return 0;
    }
}

} // namespace

TarselVideoRender::~TarselVideoRender() = default;

TarselVideoRender_Factory::~TarselVideoRender_Factory() = default;

TarselVideoRender* TarselVideoRender_Factory::CreateVideoRenderer(uint32_t type)
{
    switch (type) {
    case TARSEL_COLOR_16bitRGB565:
        return new TarselRGB565VideoRender();
    case TARSEL_COLOR_Monochrome:
    case TARSEL_COLOR_YUV420Planar:
    case TARSEL_COLOR_CbYCrY:
    case TARSEL_COLOR_YUV420PackedSemiPlanar:
    case TARSEL_COLOR_QCOM_YUV420SemiPlanar:
    case TARSEL_COLOR_QCOM_NV12Tile:
        return new TarselTIVideoRender();
    default:
        VR_LOG("TarselVideoRender", "CreateVideoRenderer Can't make TarselVideoRender");
        return nullptr;
    }
}

// RGB565 renderer ---------------------------------------------------------------------------

TarselRGB565VideoRender::~TarselRGB565VideoRender()
{
    // Runs while m_pSurface is still held, because the buffers have to be unregistered from it.
    releaseMemHeap();
    delete m_pConverter;
    m_pConverter = nullptr;
    m_pSurface.clear();
}

void TarselRGB565VideoRender::SetVideoSize(int width, int height)
{
    if (width != m_nWidth || height != m_nHeight) {
        // The heap is sized and registered for the old dimensions, so it cannot be kept.
        releaseMemHeap();
    }
    // Width is rounded up to a multiple of 4 and height to a multiple of 2, which suits the
    // converter's pixel pairs and 4-byte rows: 322 x 241 becomes 324 x 242, with a frame of 324 *
    // 2 * 242 = 156816 bytes. m_nFrameSize is 0 until this has run, and createMemHeap depends on
    // it.
    m_nWidth = (width + 3) & ~3;
    m_nHeight = (height + 1) & ~1;
    m_nFrameSize = m_nWidth * 2 * m_nHeight;
}

bool TarselRGB565VideoRender::SetInputColorType(uint32_t type)
{
    // Render calls this for each frame; reusing the converter also keeps its clamp table.
    if (type == m_nInputColorType && m_pConverter != nullptr) {
        return true;
    }
    delete m_pConverter;
    m_pConverter = nullptr;
    switch (type) {
    case TARSEL_COLOR_CbYCrY:
    case TARSEL_COLOR_16bitRGB565:
    case TARSEL_COLOR_YUV420Planar:
    case TARSEL_COLOR_QCOM_YUV420SemiPlanar:
    case TARSEL_COLOR_QCOM_NV12Tile:
    case TARSEL_COLOR_YUV420PackedSemiPlanar: {
        m_pConverter = new TarselColorConverter(type, TARSEL_COLOR_16bitRGB565);
        m_nInputColorType = type;
        int bits = 0;
        if (type == TARSEL_COLOR_YUV420Planar || type == TARSEL_COLOR_QCOM_YUV420SemiPlanar) {
            bits = 12;
        } else if (type == TARSEL_COLOR_16bitRGB565) {
            bits = 16;
        }
        m_nStride = m_nWidth * bits / 8;
        if (!m_pConverter->isValid()) {
            delete m_pConverter;
            m_pConverter = nullptr;
        }
        return true;
    }
    default:
        VR_LOG(kRgbTag, "TarselRGB565VideoRender SetInputColorType Can't support this format[%d]",
            static_cast<int>(type));
        return false;
    }
}

int TarselRGB565VideoRender::createMemHeap(uint32_t)
{
    releaseMemHeap();
    if (m_pSurface == nullptr) {
        VR_LOG(kRgbTag, "TarselRGB565VideoRender m_pSurface is NULL");
        return 0;
    }
    // Room for two frames, so that one can be filled while the surface shows the other: 320 x 240
    // takes 2 * 153600 = 307200 bytes.
    const size_t bytes = 2 * static_cast<size_t>(m_nFrameSize);
    sp<MemoryHeapBase> heap = new MemoryHeapBase(bytes, 0, nullptr);
    if (heap == nullptr) {
        VR_LOG(kRgbTag, "TarselRGB565VideoRender createMemHeap Can't alloc MemoryHeapBase");
        // Nothing in this class clears the flag, so Render makes no further attempt after an
        // allocation failure. A missing surface does not set it and may be put right later.
        m_bMemError = 1;
        return 0;
    }
    if (heap->getHeapID() < 0) {
        m_bMemError = 1;
        return 0;
    }
    m_pHeap = heap;
    ISurface::BufferHeap buffers(static_cast<uint32_t>(m_nWidth), static_cast<uint32_t>(m_nHeight),
        m_nWidth, m_nHeight, PIXEL_FORMAT_RGB_565, orientation_of(m_nRotation), 0, m_pHeap);
    (void)m_pSurface->registerBuffers(buffers);
    VR_LOG(kRgbTag, "DDDD: register buffer to surface");
    m_pHeapBase = static_cast<uint8_t*>(m_pHeap->getBase());
    // Zero is black in RGB565, so both frames start black.
    memset(m_pHeapBase, 0, bytes);
    m_bRegistered = 1;
    return 1;
}

void TarselRGB565VideoRender::releaseMemHeap()
{
    // Makes repeated calls harmless and limits the work to a heap that createMemHeap finished
    // registering.
    if (m_bRegistered != 0) {
        if (m_pSurface != nullptr) {
            // The surface lets go of the heap before this object drops its own reference.
            m_pSurface->unregisterBuffers();
        }
        m_pHeap.clear();
        m_bRegistered = 0;
        m_pHeapBase = nullptr;
    }
}

int TarselRGB565VideoRender::Render(TARSEL_BUFFERTYPE* buffer)
{
    if (buffer == nullptr || m_pSurface == nullptr) {
        return 0;
    }
    if (!SetInputColorType(buffer->colorType)) {
        return 0;
    }
    if (m_pHeapBase == nullptr) {
        if (m_bMemError != 0) {
            VR_LOG(kRgbTag, "TarselRGB565VideoRender Render Mem Error was occured!! Return!");
            return 0;
        }
        if (createMemHeap(buffer->colorType) == 0) {
            m_pHeap.clear();
            return 0;
        }
    }
    // The index switches between 0 and 1, so for 320 x 240 the offsets alternate between 0 and
    // 153600.
    const size_t offset = static_cast<size_t>(m_nFrameSize) * static_cast<size_t>(m_nBufferIndex);
    if (m_pConverter != nullptr) {
        // Only pY is passed: the converter works out the chroma position itself, so the planes
        // must lie directly behind one another at the rounded size.
        m_pConverter->convert(
            m_nWidth, m_nHeight, buffer->pY, 0, m_pHeapBase + offset, m_nWidth * 2);
    }
    m_pSurface->postBuffer(static_cast<ssize_t>(offset));
    m_nBufferIndex ^= 1;
    return 1;
}

// Overlay renderer --------------------------------------------------------------------------

const char* TarselTIVideoRender::s_converterLibrary = "/system/lib/libvoConv420To422.so";

TarselTIVideoRender::~TarselTIVideoRender()
{
    releaseMemHeap();
    m_pSurface.clear();
}

void TarselTIVideoRender::SetVideoSize(int width, int height)
{
    // An overlay holds pictures of the size it was made for: a new size makes a new one with
    // the next frame.
    if (m_pOverlay != nullptr && (width != m_nVideoWidth || height != m_nVideoHeight)) {
        releaseMemHeap();
    }
    m_nWidth = width;
    m_nHeight = height;
    m_nVideoWidth = width;
    m_nVideoHeight = height;
    m_nFrameSize = width * 2 * height;
}

int TarselTIVideoRender::createMemHeap(uint32_t type)
{
    if (m_pSurface == nullptr) {
        VR_LOG(kTiTag, "TarselTIVideoRender m_pSurface is NULL");
        return 0;
    }
    releaseMemHeap();
    const int32_t orientation = static_cast<int32_t>(orientation_of(m_nRotation));
    sp<Overlay> overlay;
    // The overlay's byte order follows the input: CbYCrY pictures are copied as they are, while
    // planar ones go through the library's converter. Any other type leaves overlay null and fails
    // below.
    if (type == TARSEL_COLOR_CbYCrY) {
        VR_LOG(kTiTag, " createOverlay : OVERLAY_FORMAT_CbYCrY_422_I ");
        overlay = m_pSurface->createOverlay(static_cast<uint32_t>(m_nVideoWidth),
            static_cast<uint32_t>(m_nVideoHeight), OVERLAY_FORMAT_CbYCrY_422_I, orientation);
    } else if (type == TARSEL_COLOR_YUV420Planar) {
        VR_LOG(kTiTag, " createOverlay : OVERLAY_FORMAT_YCbYCr_422_I ");
        overlay = m_pSurface->createOverlay(static_cast<uint32_t>(m_nVideoWidth),
            static_cast<uint32_t>(m_nVideoHeight), OVERLAY_FORMAT_YCbYCr_422_I, orientation);
    }
    if (overlay == nullptr) {
        VR_LOG(kTiTag, "createOverlay NULL........");
        return 0;
    }
    m_pOverlay = overlay;
    if (m_pLibHandle == nullptr) {
        // A library that cannot be loaded is not an error here; m_pfn420To422 then stays null and
        // Render skips the conversion of planar frames. A library without the function does make
        // this method fail.
        m_pLibHandle = dlopen(s_converterLibrary, RTLD_NOW | RTLD_LOCAL);
        if (m_pLibHandle != nullptr) {
            m_pfn420To422
                = reinterpret_cast<TarselConv420To422>(dlsym(m_pLibHandle, "YUV420_YUYV422"));
            VR_LOG(kTiTag, "m_pfn420To422 %x........",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_pfn420To422)));
            if (m_pfn420To422 == nullptr) {
                return 0;
            }
        }
    }
    m_pOverlay->setCrop(
        0, 0, static_cast<uint32_t>(m_nVideoWidth), static_cast<uint32_t>(m_nVideoHeight));
    int count = m_pOverlay->getBufferCount();
    // Kept between 0 and kMaxBuffers, the size of m_OverlayHeaps: a count of 8 becomes 6 and a
    // negative one 0.
    m_nBufferCount = count > kMaxBuffers ? kMaxBuffers : (count < 0 ? 0 : count);
    for (int i = 0; i < m_nBufferCount; ++i) {
        const overlay_buffer_t* b = m_pOverlay->getBufferAddress(i);
        if (b == nullptr) {
            continue;
        }
        // Maps the overlay's own memory from its descriptor, so what Render writes lands in the
        // overlay without another copy.
        m_OverlayHeaps[i] = new MemoryHeapBase(b->fd, b->length, 0, b->offset);
        m_OverlayMemory.push_back(new MemoryBase(m_OverlayHeaps[i], 0, b->length));
    }
    m_nCurrentBuffer = 0;
    return 1;
}

void TarselTIVideoRender::releaseMemHeap()
{
    if (m_pOverlay != nullptr) {
        m_pOverlay->destroy();
        m_pOverlay.clear();
    }
    for (sp<MemoryHeapBase>& heap : m_OverlayHeaps) {
        heap.clear();
    }
    m_OverlayMemory.clear();
    if (m_pLibHandle != nullptr) {
        dlclose(m_pLibHandle);
        m_pLibHandle = nullptr;
    }
    // The pointer leads into the library just closed, so it must not outlive the handle.
    // createMemHeap loads both again.
    m_pfn420To422 = nullptr;
    m_nBufferCount = 0;
    m_nCurrentBuffer = 0;
}

int TarselTIVideoRender::Render(TARSEL_BUFFERTYPE* buffer)
{
    if (buffer == nullptr || m_pSurface == nullptr) {
        return 0;
    }
    if (m_pOverlay == nullptr && createMemHeap(buffer->colorType) == 0) {
        VR_LOG(kTiTag, "create overlay failed!!!!");
        return 0;
    }
    // Empty when the overlay gave no usable buffer, or when createMemHeap failed after m_pOverlay
    // was already set. Without this check the index below would read past the vector.
    if (m_OverlayMemory.empty()) {
        VR_LOG(kTiTag, "create overlay failed!!!!");
        return 0;
    }
    const sp<IMemory>& memory = m_OverlayMemory[static_cast<size_t>(m_nCurrentBuffer)];
    void* target = memory->pointer();
    if (target != nullptr) {
        if (buffer->colorType == TARSEL_COLOR_YUV420Planar) {
            if (m_pfn420To422 != nullptr) {
                // Here the three planes are passed separately, so they need not be adjacent as
                // they must for the RGB565 renderer.
                m_pfn420To422(target, buffer->pY, buffer->pU, buffer->pV, buffer->picture[0],
                    buffer->picture[1], m_nWidth, m_nHeight, m_nWidth);
            }
        } else if (buffer->pY != nullptr) {
            // Never past the overlay's buffer.
            const size_t frame = m_nFrameSize > 0 ? static_cast<size_t>(m_nFrameSize) : 0;
            // pY must hold at least the number of bytes copied: 153600 for 320 x 240, or less if
            // the overlay's buffer is smaller.
            memcpy(target, buffer->pY, frame < memory->size() ? frame : memory->size());
        }
    }
    // The filled buffer is queued by its index, and one is dequeued in return so the overlay does
    // not keep them all.
    m_pOverlay->queueBuffer(m_nCurrentBuffer);
    (void)m_pOverlay->dequeueBuffer();
    m_nCurrentBuffer += 1;
    // The buffers are used in turn; with three of them the order is 0, 1, 2, 0.
    if (static_cast<size_t>(m_nCurrentBuffer) >= m_OverlayMemory.size()) {
        m_nCurrentBuffer = 0;
    }
    return 1;
}

} // namespace android
