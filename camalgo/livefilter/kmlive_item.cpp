// Live filter items: the base item with its geometry, parameter block and band machinery, the
// cartoon item that runs the MIP engine over a picture in bands, and the live effect wrapper.
// Traces of this layer go to a verbose trace that discards them.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <new>

#include "kmlive.h"
#include "mip_effects.h"
#include "mmem.h"
#include "mplat.h"

namespace {

void _LOGV(const char* /*format*/, ...) { }

MIP_PLANES planesOf(const MBITMAP* b)
{
    MIP_PLANES p{};
    for (int i = 0; i < 3; ++i) {
        p.pPlane[i] = b->pPlane[i];
        p.lPitch[i] = b->lPitch[i];
    }
    return p;
}

bool bandFormat(MDWord f) { return f == kFormatUyvy || f == kFormatI420 || f == kFormatNv21; }

} // namespace

// ---- live effect wrapper ----

MRESULT MLiveEffect_Create(MLong width, MLong height, MDWord format, MLong type,
    const MPVoid params, MLong paramSize, LIVEEFFECT_HANDLE** handle)
{
    if (handle == nullptr)
        return MERR_INVALID_PARAM;
    if (format != 0x16000777 && format != 0x16001777 && format != kFormatI420
        && format != kFormatNv21 && format != kFormatUyvy)
        return MERR_INVALID_PARAM;
    MDWord effect;
    if (type == 0x8000 && paramSize == 8)
        effect = kMipCartoon;
    else if (type == 0x8001 && paramSize == 4)
        effect = kMipMosaic;
    else if (type == 0x8002 && paramSize == 4)
        effect = kMipLens;
    else if (type == 0x8003 && paramSize == 4)
        effect = kMipUnbuilt2300;
    else
        return MERR_INVALID_PARAM;
    auto* record = static_cast<LIVEEFFECT_HANDLE*>(MMemAlloc(nullptr, sizeof(LIVEEFFECT_HANDLE)));
    if (record == nullptr)
        return MERR_NO_MEMORY;
    MMemSet(record, 0, sizeof(LIVEEFFECT_HANDLE));
    record->lWidth = width;
    record->lHeight = height;
    record->dwFormat = format;
    MIP_EFFECT entry{effect, params, paramSize};
    MIP_EFFECTLIST list{&entry, 1, 0};
    MIP_IMGINFO info{format, width, height};
    const MRESULT r = MIPCreate(&info, &info, &list, &record->hMip);
    _LOGV("MLiveEffect_Create res=%d", r);
    if (r != MOK) {
        MMemFree(nullptr, record);
        return r;
    }
    *handle = record;
    return MOK;
}

MRESULT MLiveEffect_Destroy(LIVEEFFECT_HANDLE* handle)
{
    if (handle == nullptr)
        return MOK;
    MRESULT r = MOK;
    if (handle->hMip != nullptr)
        r = MIPDestroy(handle->hMip);
    MMemFree(nullptr, handle);
    return r;
}

MRESULT MLiveEffect_Begin(LIVEEFFECT_HANDLE* handle)
{
    if (handle == nullptr)
        return MERR_INVALID_PARAM;
    if (handle->bBegun)
        return MERR_UNSUPPORTED;
    handle->bBegun = 1;
    return MOK;
}

MRESULT MLiveEffect_End(LIVEEFFECT_HANDLE* handle)
{
    if (handle == nullptr)
        return MERR_INVALID_PARAM;
    if (!handle->bBegun)
        return MERR_UNSUPPORTED;
    handle->bBegun = 0;
    return MOK;
}

MRESULT MLiveEffect_CalcRect(LIVEEFFECT_HANDLE* handle, MRECT* in, MRECT* out)
{
    if (handle == nullptr)
        return MERR_INVALID_PARAM;
    return MIPCalcRect(handle->hMip, in, out);
}

MRESULT MLiveEffect_Process(
    LIVEEFFECT_HANDLE* handle, MRECT* srcRect, const MBITMAP* src, MRECT* /*dstRect*/, MBITMAP* dst)
{
    if (handle == nullptr || src == nullptr || dst == nullptr)
        return MERR_INVALID_PARAM;
    if (dst->dwPixelArrayFormat != handle->dwFormat || src->dwPixelArrayFormat != handle->dwFormat)
        return MERR_INVALID_PARAM;
    if (!handle->bBegun)
        return MERR_UNSUPPORTED;
    const MIP_PLANES d = planesOf(dst);
    const MIP_PLANES s = planesOf(src);
    return MIPProcess(handle->hMip, &d, &s, srcRect);
}

// ---- base item ----

CKMLiveBase::CKMLiveBase(MLong kind) : m_lKind(kind) { }
// reach-kept: default constructor of the item base; every item is made with its kind
CKMLiveBase::CKMLiveBase() = default;
CKMLiveBase::~CKMLiveBase() { CKMLiveBase::Uninit(); }

MRESULT CKMLiveBase::Init(MLong width, MLong height, MDWord format, MPVoid target)
{
    m_lWidth = width;
    m_lHeight = height;
    m_dwPixelFormat = format;
    m_pTarget = target;
    return MOK;
}

MRESULT CKMLiveBase::Uninit() { return MOK; }

MRESULT CKMLiveBase::SetProp(MDWord id, MPVoid data, MLong size)
{
    if (data == nullptr)
        return MERR_INVALID_PARAM;
    if (id == KMLIVEFILTER_PROP_COM_SIZE) {
        if (size != 8)
            return MERR_INVALID_PARAM;
        std::memcpy(&m_lWidth, data, 4);
        std::memcpy(&m_lHeight, static_cast<MByte*>(data) + 4, 4);
        return MOK;
    }
    if (id == KMLIVEFILTER_PROP_COM_FORMAT) {
        if (size != 4)
            return MERR_INVALID_PARAM;
        std::memcpy(&m_dwPixelFormat, data, 4);
        return MOK;
    }
    return MERR_UNSUPPORTED;
}

MRESULT CKMLiveBase::GetProp(MDWord id, MPVoid data, MLong /*size*/)
{
    if (data == nullptr)
        return MERR_INVALID_PARAM;
    return (id >= 1 && id <= 3) ? MOK : MERR_UNSUPPORTED;
}

MRESULT CKMLiveBase::ProcessEx(MBITMAP*) { return MERR_UNSUPPORTED; }
MRESULT CKMLiveBase::Begin() { return MERR_UNSUPPORTED; }
MRESULT CKMLiveBase::CalcRect(MRECT*, MRECT*) { return MERR_UNSUPPORTED; }
MRESULT CKMLiveBase::Process(MRECT*, MBITMAP*, MRECT*, MBITMAP*) { return MERR_UNSUPPORTED; }
MRESULT CKMLiveBase::End() { return MERR_UNSUPPORTED; }

CKMLiveBase* CKMLiveBase::NewInstance(MLong kind, MDWord id)
{
    if (kind == 1)
        return new (std::nothrow) CKMLiveMDEffect(id);
    return nullptr;
}

MRESULT CKMLiveBase::MBitmapAlloc(MBITMAP* bitmap) { return ::MBitmapAlloc(bitmap); }
MRESULT CKMLiveBase::MBitmapFree(MBITMAP* bitmap) { return ::MBitmapFree(bitmap); }

MRESULT CKMLiveBase::InitBackupBitmap(MLong width, MLong height, MDWord format)
{
    (void)height;
    if (!m_bSetup)
        return MOK;
    m_lStep = width > 0 ? 32 * (9600 / width) : 0;
    _LOGV("InitBackupBitmap w=%d, step=%d", width, m_lStep);
    for (MBITMAP* block : {&m_bmpBlock1, &m_bmpBlock2}) {
        if (block->pPlane[0] != nullptr && block->dwPixelArrayFormat == format
            && block->lWidth == width && block->lHeight == m_lStep)
            continue;
        if (block->pPlane[0] != nullptr)
            (void)MBitmapFree(block);
        block->dwPixelArrayFormat = format;
        block->lWidth = width;
        block->lHeight = m_lStep;
        const MRESULT r = MBitmapAlloc(block);
        _LOGV("m_bmpBlock MBitmapAlloc res=%d", r);
        if (r != MOK)
            return r;
    }
    return MOK;
}

void CKMLiveBase::UninitBackupBitmap()
{
    m_bSetup = 0;
    (void)MBitmapFree(&m_bmpBlock1);
    (void)MBitmapFree(&m_bmpBlock2);
}

MRESULT CKMLiveBase::BuildBlcokBmpFromSrc(const MBITMAP* src, const MRECT* rect, MBITMAP* view)
{
    if (src == nullptr || rect == nullptr || view == nullptr)
        return MERR_INVALID_PARAM;
    const MDWord f = src->dwPixelArrayFormat;
    if (!bandFormat(f))
        return MOK;
    view->dwPixelArrayFormat = f;
    view->lWidth = rect->right - rect->left;
    view->lHeight = rect->bottom - rect->top;
    view->lPitch[0] = src->lPitch[0];
    view->pPlane[0] = src->pPlane[0] + static_cast<ptrdiff_t>(rect->top) * src->lPitch[0];
    if (f == kFormatUyvy) {
        view->lPitch[1] = view->lPitch[2] = 0;
        view->pPlane[1] = view->pPlane[2] = nullptr;
        return MOK;
    }
    for (int k = 1; k < 3; ++k) {
        view->lPitch[k] = src->lPitch[k];
        view->pPlane[k] = src->pPlane[k] + static_cast<ptrdiff_t>(rect->top / 2) * src->lPitch[k];
    }
    return MOK;
}

MRESULT CKMLiveBase::CopyBlcokBmpToSrc(MBITMAP* dst, const MBITMAP* block, MLong top)
{
    if (dst == nullptr || block == nullptr || dst->dwPixelArrayFormat != block->dwPixelArrayFormat)
        return MERR_INVALID_PARAM;
    const MDWord f = dst->dwPixelArrayFormat;
    if (!bandFormat(f))
        return MOK;
    const MLong lines = block->lHeight;
    auto copyPlane = [&](int p, bool chroma) {
        if (block->lPitch[p] == dst->lPitch[p]) {
            const ptrdiff_t start = static_cast<ptrdiff_t>(chroma ? top / 2 : top) * dst->lPitch[p];
            const size_t bytes = chroma ? static_cast<size_t>(block->lPitch[p]) * lines / 2
                                        : static_cast<size_t>(block->lPitch[p]) * lines;
            std::memcpy(dst->pPlane[p] + start, block->pPlane[p], bytes);
            return;
        }
        const MLong rowBytes = std::min(block->lPitch[p], dst->lPitch[p]);
        for (MLong i = 0; i < lines; ++i) {
            const MLong from = chroma ? i / 2 : i;
            const MLong to = chroma ? (top + i) / 2 : top + i;
            std::memcpy(dst->pPlane[p] + static_cast<ptrdiff_t>(to) * dst->lPitch[p],
                block->pPlane[p] + static_cast<ptrdiff_t>(from) * block->lPitch[p],
                static_cast<size_t>(rowBytes));
        }
    };
    copyPlane(0, false);
    if (f == kFormatI420) {
        copyPlane(1, true);
        copyPlane(2, true);
    } else if (f == kFormatNv21) {
        copyPlane(2, true);
    }
    return MOK;
}

// ---- cartoon item ----

CKMLiveMDEffect::CKMLiveMDEffect(MDWord id) : CKMLiveBase(static_cast<MLong>(id)) { }

CKMLiveMDEffect::~CKMLiveMDEffect()
{
    FilterUnint();
    MMemFree(nullptr, m_pParam);
    m_pParam = nullptr;
    UninitBackupBitmap();
}

MRESULT CKMLiveMDEffect::Init(MLong, MLong, MDWord, MPVoid) { return 1; }

MRESULT CKMLiveMDEffect::SetProp(MDWord id, MPVoid data, MLong size)
{
    if (data == nullptr)
        return MERR_INVALID_PARAM;
    if (id == KMLIVEFILTER_PROP_CARTOON) {
        if (size != 8)
            return MERR_INVALID_PARAM;
        if (m_pParam == nullptr) {
            m_pParam = static_cast<MByte*>(MMemAlloc(nullptr, 8));
            if (m_pParam == nullptr)
                return MERR_NO_MEMORY;
        }
        std::memcpy(m_pParam, data, 8);
        m_lSize = 8;
        return MOK;
    }
    if (id == 0x8010000 || id == 0x8020000 || id == 0x8030000)
        return MOK;
    return CKMLiveBase::SetProp(id, data, size);
}

MRESULT CKMLiveMDEffect::GetProp(MDWord id, MPVoid data, MLong size)
{
    if (id == KMLIVEFILTER_PROP_CARTOON || id == 0x8010000 || id == 0x8020000 || id == 0x8030000)
        return MOK;
    return CKMLiveBase::GetProp(id, data, size);
}

MRESULT CKMLiveMDEffect::FilterInit()
{
    if (m_hLiveEffect != nullptr)
        return MOK;
    MRESULT r = MERR_UNSUPPORTED;
    if (m_lKind == static_cast<MLong>(kLiveItemCartoon)) {
        m_lMEEffectType = 0x8000;
        _LOGV("lWidth=%d,lHeight=%d, dwPixelFormat=%d, m_lMEEffectType=%d", m_lWidth, m_lHeight,
            m_dwPixelFormat, m_lMEEffectType);
        r = MLiveEffect_Create(m_lWidth, m_lHeight, m_dwPixelFormat, m_lMEEffectType, m_pParam,
            m_lSize, &m_hLiveEffect);
    }
    m_bSetup = 1;
    return r;
}

void CKMLiveMDEffect::FilterUnint()
{
    if (m_hLiveEffect != nullptr)
        (void)MLiveEffect_Destroy(m_hLiveEffect);
    m_hLiveEffect = nullptr;
}

MRESULT CKMLiveMDEffect::Begin()
{
    _LOGV("CKMLiveMDEffect::Begin <----");
    if (m_hLiveEffect == nullptr)
        (void)FilterInit();
    if (m_hLiveEffect == nullptr)
        return MERR_UNSUPPORTED;
    return MLiveEffect_Begin(m_hLiveEffect);
}

MRESULT CKMLiveMDEffect::End()
{
    if (m_hLiveEffect == nullptr)
        return MERR_UNSUPPORTED;
    return MLiveEffect_End(m_hLiveEffect);
}

MRESULT CKMLiveMDEffect::CalcRect(MRECT* in, MRECT* out)
{
    if (m_hLiveEffect == nullptr)
        return MERR_UNSUPPORTED;
    if (in == nullptr || out == nullptr)
        return MERR_INVALID_PARAM;
    return MLiveEffect_CalcRect(m_hLiveEffect, in, out);
}

MRESULT CKMLiveMDEffect::Process(MRECT* srcRect, MBITMAP* src, MRECT* dstRect, MBITMAP* dst)
{
    if (m_hLiveEffect == nullptr)
        return MERR_UNSUPPORTED;
    if (srcRect == nullptr || src == nullptr || dstRect == nullptr || dst == nullptr)
        return MERR_INVALID_PARAM;
    return MLiveEffect_Process(m_hLiveEffect, srcRect, src, dstRect, dst);
}

MRESULT CKMLiveMDEffect::ProcessEx(MBITMAP* picture)
{
    if (picture == nullptr || picture->dwPixelArrayFormat != m_dwPixelFormat
        || picture->lWidth != m_lWidth || picture->lHeight != m_lHeight)
        return MERR_INVALID_PARAM;
    const MDWord started = MGetCurTimeStamp();
    if (m_hLiveEffect == nullptr) {
        const MRESULT r = FilterInit();
        if (r != MOK)
            return r;
    }
    MRESULT r = InitBackupBitmap(picture->lWidth, picture->lHeight, picture->dwPixelArrayFormat);
    if (r != MOK)
        return r;
    r = Begin();
    if (r != MOK)
        return r;
    const MLong step = m_lStep;
    const MLong height = picture->lHeight;
    for (MLong y = 0; y < height; y += step) {
        _LOGV("============= %d =============", y);
        MBITMAP view{};
        m_rcIn = MRECT{0, y, picture->lWidth, std::min(y + step, height)};
        m_rcSrc = MRECT{};
        (void)CalcRect(&m_rcIn, &m_rcSrc);
        (void)BuildBlcokBmpFromSrc(picture, &m_rcSrc, &view);
        MBITMAP* destination = &m_bmpBlock1;
        MBITMAP* pending = nullptr;
        if (y != 0) {
            if (y % (2 * step) == 0) {
                destination = &m_bmpBlock1;
                pending = &m_bmpBlock2;
            } else {
                destination = &m_bmpBlock2;
                pending = &m_bmpBlock1;
            }
        }
        const MLong lines = m_rcIn.bottom - m_rcIn.top;
        if (lines < step)
            destination->lHeight = lines;
        MRECT band = m_rcIn;
        (void)Process(&m_rcSrc, &view, &band, destination);
        if (pending != nullptr)
            (void)CopyBlcokBmpToSrc(picture, pending, y - step);
        if (m_rcIn.bottom == height)
            (void)CopyBlcokBmpToSrc(picture, destination, y);
    }
    r = End();
    _LOGV("CKMLiveMDEffect::ProcessEx $$$$ cost=%d ms ---->",
        static_cast<MLong>(MGetCurTimeStamp() - started));
    return r;
}
