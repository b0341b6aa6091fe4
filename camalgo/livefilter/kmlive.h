// The live filter layer behind its C API (kmlive_api.h): the item manager CKMLiveMgr and the
// items (CKMLiveBase and the cartoon item CKMLiveMDEffect) over the MIP effect engine.
#pragma once

#include "kmlive_api.h"
#include "mip.h"

class CKMLiveBase {
public:
    explicit CKMLiveBase(MLong kind);
    CKMLiveBase();
    virtual ~CKMLiveBase();
    virtual MRESULT Init(MLong width, MLong height, MDWord format, MPVoid target);
    virtual MRESULT Uninit();
    virtual MRESULT SetProp(MDWord id, MPVoid data, MLong size);
    virtual MRESULT GetProp(MDWord id, MPVoid data, MLong size);
    virtual MRESULT ProcessEx(MBITMAP* bitmap);
    virtual MRESULT Begin();
    virtual MRESULT CalcRect(MRECT* in, MRECT* out);
    virtual MRESULT Process(MRECT* srcRect, MBITMAP* src, MRECT* dstRect, MBITMAP* dst);
    virtual MRESULT End();

    static CKMLiveBase* NewInstance(MLong kind, MDWord id);
    [[nodiscard]] static MRESULT MBitmapAlloc(MBITMAP* bitmap);
    static MRESULT MBitmapFree(MBITMAP* bitmap);

    MLong bandHeight() const { return m_lStep; }

protected:
    [[nodiscard]] MRESULT InitBackupBitmap(MLong width, MLong height, MDWord format);
    void UninitBackupBitmap();
    static MRESULT BuildBlcokBmpFromSrc(const MBITMAP* src, const MRECT* rect, MBITMAP* view);
    static MRESULT CopyBlcokBmpToSrc(MBITMAP* dst, const MBITMAP* block, MLong top);

    MLong m_lKind = 0;
    MLong m_lWidth = 0;
    MLong m_lHeight = 0;
    MDWord m_dwPixelFormat = 0;
    MPVoid m_pTarget = nullptr;
    MByte* m_pParam = nullptr;
    MLong m_lSize = 0;
    MLong m_lStep = 480;
    MLong m_bSetup = 0;
    MBITMAP m_bmpBlock1{};
    MBITMAP m_bmpBlock2{};
    MRECT m_rcIn{};
    MRECT m_rcSrc{};
};

class CKMLiveMDEffect : public CKMLiveBase {
public:
    explicit CKMLiveMDEffect(MDWord id);
    ~CKMLiveMDEffect() override;
    MRESULT Init(MLong width, MLong height, MDWord format, MPVoid target) override;
    MRESULT SetProp(MDWord id, MPVoid data, MLong size) override;
    MRESULT GetProp(MDWord id, MPVoid data, MLong size) override;
    MRESULT ProcessEx(MBITMAP* bitmap) override;
    MRESULT Begin() override;
    MRESULT CalcRect(MRECT* in, MRECT* out) override;
    MRESULT Process(MRECT* srcRect, MBITMAP* src, MRECT* dstRect, MBITMAP* dst) override;
    MRESULT End() override;

private:
    [[nodiscard]] MRESULT FilterInit();
    void FilterUnint();

    LIVEEFFECT_HANDLE* m_hLiveEffect = nullptr;
    MLong m_lMEEffectType = 0;
};

class CKMLiveMgr {
public:
    ~CKMLiveMgr();
    MRESULT AddItem(MDWord id);
    MRESULT RemoveItem(MDWord id);
    MRESULT SetProp(MDWord id, MPVoid data, MLong size);
    MRESULT GetProp(MDWord id, MPVoid data, MLong size);
    MRESULT ProcessEx(MBITMAP* bitmap);
    MRESULT Begin();
    MRESULT End();
    MRESULT CalcRect(MRECT* in, MRECT* out);
    MRESULT Process(MRECT* srcRect, MBITMAP* src, MRECT* dstRect, MBITMAP* dst);

    CKMLiveBase* item(int slot) const { return m_items[slot]; }

private:
    MLong m_lWidth = 0;
    MLong m_lHeight = 0;
    MDWord m_dwFormat = 0;
    MPVoid m_pTarget = nullptr;
    CKMLiveBase* m_items[4] = {nullptr, nullptr, nullptr, nullptr};
};
