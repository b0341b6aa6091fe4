// The live filter C API and its item manager: a handle cell holding the manager, four item
// slots (2048, 2064, 2080, 2096), common properties kept and fanned out to every item.
#include <cstdio>
#include <new>

#include "kmlive.h"
#include "mmem.h"

namespace {

void _LOGV(const char* /*format*/, ...) { }

constexpr MDWord kSlotIds[4] = {2048, 2064, 2080, 2096};

int slotOf(MDWord id)
{
    for (int i = 0; i < 4; ++i)
        if (kSlotIds[i] == id)
            return i;
    return -1;
}

CKMLiveMgr* managerOf(MHandle handle)
{
    return handle == nullptr ? nullptr : *static_cast<CKMLiveMgr**>(handle);
}

} // namespace

CKMLiveMgr::~CKMLiveMgr()
{
    for (MDWord id : kSlotIds)
        RemoveItem(id);
}

MRESULT CKMLiveMgr::AddItem(MDWord id)
{
    _LOGV("CKMLiveMgr::AddItem dwFilterID=%d <----", id);
    const int slot = slotOf(id);
    MRESULT r = MOK;
    if (slot >= 0 && m_items[slot] == nullptr) {
        m_items[slot] = CKMLiveBase::NewInstance(slot + 1, id);
        if (m_items[slot] != nullptr
            && m_items[slot]->Init(m_lWidth, m_lHeight, m_dwFormat, m_pTarget) != 1)
            r = MERR_UNSUPPORTED;
    }
    _LOGV("CKMLiveMgr::AddItem res=%d ---->", r);
    return r;
}

MRESULT CKMLiveMgr::RemoveItem(MDWord id)
{
    _LOGV("CKMLiveMgr::RemoveItem dwFilterID=%d <----", id);
    const int slot = slotOf(id);
    if (slot >= 0) {
        delete m_items[slot];
        m_items[slot] = nullptr;
    }
    _LOGV("CKMLiveMgr::RemoveItem ---->");
    return MOK;
}

MRESULT CKMLiveMgr::SetProp(MDWord id, MPVoid data, MLong size)
{
    if (data == nullptr)
        return MERR_INVALID_PARAM;
    if (id == KMLIVEFILTER_PROP_COM_SIZE) {
        if (size != 8)
            return MERR_INVALID_PARAM;
        m_lWidth = static_cast<const MLong*>(data)[0];
        m_lHeight = static_cast<const MLong*>(data)[1];
    } else if (id == KMLIVEFILTER_PROP_COM_FORMAT) {
        if (size != 4)
            return MERR_INVALID_PARAM;
        m_dwFormat = *static_cast<const MDWord*>(data);
    } else if (id == KMLIVEFILTER_PROP_COM_TARGET) {
        if (size != 4)
            return MERR_INVALID_PARAM;
        m_pTarget = data;
    }
    if (id >= 1 && id <= 65534) {
        MRESULT r = MOK;
        for (CKMLiveBase* item : m_items)
            if (item != nullptr)
                r = item->SetProp(id, data, size);
        return r;
    }
    if (id == KMLIVEFILTER_PROP_CARTOON)
        return m_items[0] != nullptr ? m_items[0]->SetProp(id, data, size) : MOK;
    if (id == 0x8100000)
        return m_items[1] != nullptr ? m_items[1]->SetProp(id, data, size) : MOK;
    return MOK;
}

MRESULT CKMLiveMgr::GetProp(MDWord, MPVoid, MLong) { return MOK; }

MRESULT CKMLiveMgr::ProcessEx(MBITMAP* bitmap)
{
    MRESULT r = MOK;
    for (CKMLiveBase* item : m_items)
        if (item != nullptr)
            r = item->ProcessEx(bitmap);
    return r;
}

MRESULT CKMLiveMgr::Begin()
{
    MRESULT r = MOK;
    for (CKMLiveBase* item : m_items)
        if (item != nullptr)
            r = item->Begin();
    return r;
}

MRESULT CKMLiveMgr::End()
{
    MRESULT r = MOK;
    for (CKMLiveBase* item : m_items)
        if (item != nullptr)
            r = item->End();
    return r;
}

MRESULT CKMLiveMgr::CalcRect(MRECT* in, MRECT* out)
{
    MRESULT r = MOK;
    for (CKMLiveBase* item : m_items)
        if (item != nullptr)
            r = item->CalcRect(in, out);
    return r;
}

MRESULT CKMLiveMgr::Process(MRECT* srcRect, MBITMAP* src, MRECT* dstRect, MBITMAP* dst)
{
    MRESULT r = MOK;
    for (CKMLiveBase* item : m_items)
        if (item != nullptr)
            r = item->Process(srcRect, src, dstRect, dst);
    return r;
}

MHandle KMLiveFilter_Create()
{
    _LOGV("KMLiveFilter_Create <----");
    auto** cell = static_cast<CKMLiveMgr**>(MMemAlloc(nullptr, sizeof(CKMLiveMgr*)));
    if (cell == nullptr) {
        _LOGV("KMLiveFilter_Create  failed ---->");
        return nullptr;
    }
    *cell = new (std::nothrow) CKMLiveMgr();
    if (*cell == nullptr) {
        MMemFree(nullptr, cell);
        _LOGV("KMLiveFilter_Create  failed ---->");
        return nullptr;
    }
    _LOGV("KMLiveFilter_Create  ---->");
    return cell;
}

MRESULT KMLiveFilter_Destroy(MHandle handle)
{
    _LOGV("KMLiveFilter_Destroy <----");
    if (handle == nullptr)
        return MERR_INVALID_PARAM;
    auto** cell = static_cast<CKMLiveMgr**>(handle);
    delete *cell;
    *cell = nullptr;
    MMemFree(nullptr, cell);
    _LOGV("KMLiveFilter_Destroy ---->");
    return MOK;
}

#define KMLIVE_FORWARD(Name, call)                                                                 \
    CKMLiveMgr* mgr = managerOf(handle);                                                           \
    _LOGV(Name " <----");                                                                          \
    const MRESULT r = mgr == nullptr ? MERR_INVALID_PARAM : mgr->call;                             \
    _LOGV(Name " res=%d ---->", r);                                                                \
    return r;

MRESULT KMLiveFilter_AddItem(MHandle handle, MDWord id){KMLIVE_FORWARD("KMLiveFilter_AddItem",
    AddItem(id))} MRESULT KMLiveFilter_RemoveItem(MHandle handle, MDWord id){
    KMLIVE_FORWARD("KMLiveFilter_RemoveItem", RemoveItem(id))} MRESULT
    KMLiveFilter_SetProp(MHandle handle, MDWord id, MPVoid data, MLong size){
        KMLIVE_FORWARD("KMLiveFilter_SetProp", SetProp(id, data, size))} MRESULT
    KMLiveFilter_GetProp(MHandle handle, MDWord id, MPVoid data, MLong size){
        KMLIVE_FORWARD("KMLiveFilter_GetProp", GetProp(id, data, size))} MRESULT
    KMLiveFilter_ProcessEx(MHandle handle, MBITMAP* bitmap){
        KMLIVE_FORWARD("KMLiveFilter_ProcessEx", ProcessEx(bitmap))} MRESULT
    KMLiveFilter_Begin(MHandle handle){KMLIVE_FORWARD("KMLiveFilter_Begin", Begin())} MRESULT
    KMLiveFilter_End(MHandle handle){KMLIVE_FORWARD("KMLiveFilter_End", End())} MRESULT
    KMLiveFilter_CalcRect(MHandle handle, MRECT* in, MRECT* out){
        KMLIVE_FORWARD("KMLiveFilter_CalcRect", CalcRect(in, out))} MRESULT
    KMLiveFilter_Process(MHandle handle, MRECT* srcRect, MBITMAP* src, MRECT* dstRect,
        MBITMAP* dst){KMLIVE_FORWARD("KMLiveFilter_Process", Process(srcRect, src, dstRect, dst))}

MLong DUMPRAW2FILE(const char* path, const void* data, MLong length)
{
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr)
        return 0;
    if (length > 0)
        (void)std::fwrite(data, 1, static_cast<size_t>(length), f);
    return std::fclose(f);
}
