// The live filter's C API: the filter manager (KMLiveFilter_: items added by identifier, their
// properties, whole-picture and band processing) and the live effect wrapper (MLiveEffect_)
// between an item and the MIP effect engine. Results are MOK or an error code.
#pragma once

#include "mformat.h"

// Property identifiers.
constexpr MDWord KMLIVEFILTER_PROP_COM_SIZE = 1;
constexpr MDWord KMLIVEFILTER_PROP_COM_FORMAT = 2;
constexpr MDWord KMLIVEFILTER_PROP_COM_TARGET = 3;
constexpr MDWord KMLIVEFILTER_PROP_CARTOON = 0x8000000;

// Item identifiers the manager knows, one a slot.
constexpr MDWord kLiveItemCartoon = 2048;

struct LIVEEFFECT_HANDLE {
    MLong lWidth;
    MLong lHeight;
    MHandle hMip;
    MDWord dwFormat;
    MLong bBegun;
};

extern "C" {
[[nodiscard]] ZJX_EXPORT MRESULT MLiveEffect_Create(MLong width, MLong height, MDWord format,
    MLong type, const MPVoid params, MLong paramSize, LIVEEFFECT_HANDLE** handle);
[[nodiscard]] ZJX_EXPORT MRESULT MLiveEffect_Destroy(LIVEEFFECT_HANDLE* handle);
[[nodiscard]] ZJX_EXPORT MRESULT MLiveEffect_Begin(LIVEEFFECT_HANDLE* handle);
[[nodiscard]] ZJX_EXPORT MRESULT MLiveEffect_End(LIVEEFFECT_HANDLE* handle);
[[nodiscard]] ZJX_EXPORT MRESULT MLiveEffect_CalcRect(
    LIVEEFFECT_HANDLE* handle, MRECT* in, MRECT* out);
[[nodiscard]] ZJX_EXPORT MRESULT MLiveEffect_Process(
    LIVEEFFECT_HANDLE* handle, MRECT* srcRect, const MBITMAP* src, MRECT* dstRect, MBITMAP* dst);

ZJX_EXPORT MHandle KMLiveFilter_Create();
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_Destroy(MHandle handle);
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_AddItem(MHandle handle, MDWord id);
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_RemoveItem(MHandle handle, MDWord id);
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_SetProp(
    MHandle handle, MDWord id, MPVoid data, MLong size);
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_GetProp(
    MHandle handle, MDWord id, MPVoid data, MLong size);
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_ProcessEx(MHandle handle, MBITMAP* bitmap);
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_Begin(MHandle handle);
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_CalcRect(MHandle handle, MRECT* in, MRECT* out);
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_Process(
    MHandle handle, MRECT* srcRect, MBITMAP* src, MRECT* dstRect, MBITMAP* dst);
[[nodiscard]] ZJX_EXPORT MRESULT KMLiveFilter_End(MHandle handle);
ZJX_EXPORT MLong DUMPRAW2FILE(const char* path, const void* data, MLong length);
}
