// Inert chip control: one static object that accepts and counts what the engine hands it.
#include "TpMarloCtrl.h"

#include <new>

#include "TpLog.h"
#include "TpPosEng.h"

namespace {
alignas(TpMarloCtrl) unsigned char gStorage[sizeof(TpMarloCtrl)];
TpMarloCtrl* gCtrl = nullptr;
} // namespace

TpMarloCtrl* TpMarloCtrl::Create(TpHsmEventPump* /*pump*/, TpPosEng* posEng, TpAllocFn /*alloc*/,
    TpDeallocFn /*dealloc*/, uint8_t /*loadOption*/, uint32_t /*psf*/)
{
    if (gCtrl == nullptr)
        gCtrl = new (gStorage) TpMarloCtrl();
    gCtrl->posEng_ = posEng;
    return gCtrl;
}

void TpMarloCtrl::TurnAsicOn()
{
    ++powerOns_;
    if (posEng_ != nullptr)
        posEng_->PostChipEvent(true);
}

void TpMarloCtrl::AsicToStandby()
{
    ++standbys_;
    if (posEng_ != nullptr)
        posEng_->PostChipEvent(false);
}

void TpMarloCtrl::Destroy(TpDeallocFn /*dealloc*/)
{
    if (gCtrl == nullptr)
        return;
    gCtrl->~TpMarloCtrl();
    gCtrl = nullptr;
}

TpMarloCtrl* TpMarloCtrl::Get() { return gCtrl; }

void TpMarloCtrl::Receive(const uint8_t* /*bytes*/, uint32_t length)
{
    if (length > kMaxRxChunk)
        TpLog::AssertFailed("tpmarloctrl", __LINE__);
    rxBytes_ += length;
    ++rxChunks_;
}

void TpMarloCtrl::OnInput(uint32_t /*value*/, uint32_t /*length*/) { ++inputs_; }
