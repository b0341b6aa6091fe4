// The depacketizer kinds by encoding name and the dispatch of a stream's slot to its family's
// operations and options.
#include "M4DEPACK_Depacketizer.h"

#include <cstring>

const M4OSA_Char string_3016[] = "MP4V-ES";
const M4OSA_Char string_SIMPLE[] = "mpeg4-generic";
const M4OSA_Char string_h263[] = "H263-2000";
const M4OSA_Char string_h264[] = "H264";
const M4OSA_Char string_h263_1998[] = "H263-1998";
const M4OSA_Char string_AMR_WB[] = "AMR-WB";
const M4OSA_Char string_AMR[] = "AMR";
const M4OSA_Char string_LATM[] = "MP4A-LATM";

const DepacketizerFunctions depackH264Functions
    = {M4DPAK_H264open, M4DPAK_H264start, M4DPAK_H264nextAU, M4DPAK_H264freeAU, M4DPAK_H264close};
const DepacketizerFunctions depackSimpleFunctions = {M4DPAK_SIMPLEopen, M4DPAK_SIMPLEstart,
    M4DPAK_SIMPLEnextAU, M4DPAK_SIMPLEfreeAU, M4DPAK_SIMPLEclose};
const DepacketizerFunctions depackAmrFunctions
    = {M4DPAK_AMRopen, M4DPAK_AMRstart, M4DPAK_AMRnextAU, M4DPAK_AMRfreeAU, M4DPAK_AMRclose};
const DepacketizerFunctions depack3016Functions
    = {M4DPAK_3016open, M4DPAK_3016start, M4DPAK_3016nextAU, M4DPAK_3016freeAU, M4DPAK_3016close};
const DepacketizerFunctions depackH263Functions
    = {M4DPAK_H263open, M4DPAK_3016start, M4DPAK_3016nextAU, M4DPAK_3016freeAU, M4DPAK_3016close};
const DepacketizerFunctions depackLatmFunctions
    = {M4DPAK_LATMopen, M4DPAK_LATMstart, M4DPAK_LATMnextAU, M4DPAK_LATMfreeAU, M4DPAK_LATMclose};
const DepacketizerFunctions depackNullFunctions = {nullptr, nullptr, nullptr, nullptr, nullptr};

namespace {

// The option access of a family, beside its five operations.
struct Family {
    M4OSA_UInt32 rtpInfo;
    M4OSA_UInt32 packetSource;
    M4OSA_UInt32 resumeTime;
    M4OSA_ERR (*set)(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*);
    M4OSA_ERR (*get)(M4OSA_Context, M4OSA_UInt32, M4OSA_Void*);
    M4OSA_ERR (*state)(M4OSA_Context, M4OSA_UInt32*);
};

const Family kH264 = {M4DPAK_H264_kOptionRtpInfo, M4DPAK_H264_kOptionPacketSource,
    M4DPAK_H264_kOptionResumeTime, M4DPAK_H264setOption, M4DPAK_H264getOption, M4DPAK_H264getState};

const Family kSimple = {M4DPAK_SIMPLE_kOptionRtpInfo, M4DPAK_SIMPLE_kOptionPacketSource,
    M4DPAK_SIMPLE_kOptionResumeTime, M4DPAK_SIMPLEsetOption, M4DPAK_SIMPLEgetOption,
    M4DPAK_SIMPLEgetState};

const Family kAmr = {M4DPAK_AMR_kOptionRtpInfo, M4DPAK_AMR_kOptionPacketSource,
    M4DPAK_AMR_kOptionResumeTime, M4DPAK_AMRsetOption, M4DPAK_AMRgetOption, M4DPAK_AMRgetState};

const Family k3016 = {M4DPAK_3016_kOptionRtpInfo, M4DPAK_3016_kOptionPacketSource,
    M4DPAK_3016_kOptionResumeTime, M4DPAK_3016setOption, M4DPAK_3016getOption, M4DPAK_3016getState};

const Family kH263 = {M4DPAK_H263_kOptionRtpInfo, M4DPAK_H263_kOptionPacketSource,
    M4DPAK_H263_kOptionResumeTime, M4DPAK_3016setOption, M4DPAK_3016getOption, M4DPAK_3016getState};

const Family kLatm = {M4DPAK_LATM_kOptionRtpInfo, M4DPAK_LATM_kOptionPacketSource,
    M4DPAK_LATM_kOptionResumeTime, M4DPAK_LATMsetOption, M4DPAK_LATMgetOption, M4DPAK_LATMgetState};

const Family* family(M4OSA_UInt32 kind)
{
    switch (kind) {
    case DepackKindH264:
        return &kH264;
    case DepackKindSimple:
        return &kSimple;
    case DepackKindAmr:
        return &kAmr;
    case DepackKind3016:
        return &k3016;
    case DepackKindH263:
    case DepackKindH263_1998:
        return &kH263;
    case DepackKindLatm:
        return &kLatm;
    default:
        return nullptr;
    }
}

void empty(Depacketizer* slot)
{
    slot->context = nullptr;
    slot->open = depackNullFunctions.open;
    slot->start = depackNullFunctions.start;
    slot->nextAU = depackNullFunctions.nextAU;
    slot->freeAU = depackNullFunctions.freeAU;
    slot->close = depackNullFunctions.close;
    slot->kind = DepackKindNone;
}

} // namespace

M4OSA_UInt32 M4STACK_getDepackType(const M4OSA_Char* encoding)
{
    if (encoding == nullptr) {
        return DepackKindNone;
    }
    static const struct {
        const M4OSA_Char* name;
        M4OSA_UInt32 kind;
    } kTable[] = {{string_3016, DepackKind3016}, {string_SIMPLE, DepackKindSimple},
        {string_h263, DepackKindH263}, {string_h264, DepackKindH264},
        {string_h263_1998, DepackKindH263_1998}, {string_AMR_WB, DepackKindAmr},
        {string_AMR, DepackKindAmr}, {string_LATM, DepackKindLatm}};
    for (const auto& e : kTable) {
        const char* name = reinterpret_cast<const char*>(e.name);
        if (std::strncmp(reinterpret_cast<const char*>(encoding), name, std::strlen(name)) == 0) {
            return e.kind;
        }
    }
    return DepackKindNone;
}

const DepacketizerFunctions* M4STACK_depacketizerGetFunctions(M4OSA_UInt32 kind)
{
    switch (kind) {
    case DepackKindH264:
        return &depackH264Functions;
    case DepackKindSimple:
        return &depackSimpleFunctions;
    case DepackKindAmr:
        return &depackAmrFunctions;
    case DepackKind3016:
        return &depack3016Functions;
    case DepackKindH263:
    case DepackKindH263_1998:
        return &depackH263Functions;
    case DepackKindLatm:
        return &depackLatmFunctions;
    default:
        return nullptr;
    }
}

M4OSA_ERR M4STACK_depacketizerOpen(
    Depacketizer* slot, M4OSA_UInt32 kind, M4SDP_Handler* media, DepackStreamInfo* info)
{
    if (slot == nullptr) {
        return M4ERR_PARAMETER;
    }
    const DepacketizerFunctions* f = M4STACK_depacketizerGetFunctions(kind);
    if (f == nullptr) {
        empty(slot);
        return M4ERR_DEPACK_NOT_IMPLEMENTED;
    }
    slot->kind = kind;
    slot->open = f->open;
    slot->start = f->start;
    slot->nextAU = f->nextAU;
    slot->freeAU = f->freeAU;
    slot->close = f->close;
    slot->context = nullptr;
    return slot->open(&slot->context, media, info);
}

M4OSA_ERR M4STACK_depacketizerGetState(Depacketizer* slot, M4OSA_UInt32* state)
{
    const Family* f = slot != nullptr ? family(slot->kind) : nullptr;
    return f == nullptr ? M4ERR_DEPACK_NOT_IMPLEMENTED : f->state(slot->context, state);
}

M4OSA_ERR M4STACK_depacketizerSetPacketHandler(Depacketizer* slot, M4RTPR_PacketSource* source)
{
    const Family* f = slot != nullptr ? family(slot->kind) : nullptr;
    return f == nullptr ? M4ERR_DEPACK_NOT_IMPLEMENTED
                        : f->set(slot->context, f->packetSource, source);
}

M4OSA_ERR M4STACK_depacketizerStart(Depacketizer* slot, M4RTPR_PacketSource* source)
{
    M4OSA_UInt32 state = 0;
    const M4OSA_ERR err = M4STACK_depacketizerGetState(slot, &state);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (state == M4DEPACK_kStarted) {
        return M4STACK_depacketizerSetPacketHandler(slot, source);
    }
    return slot->start(slot->context, source);
}

M4OSA_ERR M4STACK_depacketizerSetRtpInfo(Depacketizer* slot, M4NET_RTPinfo* info)
{
    const Family* f = slot != nullptr ? family(slot->kind) : nullptr;
    return f == nullptr ? M4ERR_DEPACK_NOT_IMPLEMENTED : f->set(slot->context, f->rtpInfo, info);
}

// reach-kept: the depacketizer's query; the stack does not ask it
M4OSA_ERR M4STACK_depacketizerGetResumeTime(Depacketizer* slot, M4OSA_UInt32* ticks)
{
    const Family* f = slot != nullptr ? family(slot->kind) : nullptr;
    return f == nullptr ? M4ERR_DEPACK_NOT_IMPLEMENTED
                        : f->get(slot->context, f->resumeTime, ticks);
}

M4OSA_ERR M4STACK_depacketizerGetFrameSize(Depacketizer* slot, M4OSA_UInt16 size[2])
{
    if (slot == nullptr || (slot->kind != DepackKindH263 && slot->kind != DepackKindH263_1998)) {
        return M4ERR_DEPACK_NOT_IMPLEMENTED;
    }
    return M4DPAK_3016getOption(slot->context, M4DPAK_H263_kOptionFrameSize, size);
}

M4OSA_ERR M4STACK_depacketizerNextAU(Depacketizer* slot, DepackAU* au)
{
    if (slot == nullptr || slot->nextAU == nullptr) {
        return M4ERR_DEPACK_NOT_IMPLEMENTED;
    }
    return slot->nextAU(slot->context, au);
}

M4OSA_ERR M4STACK_depacketizerFreeAU(Depacketizer* slot)
{
    if (slot == nullptr || slot->freeAU == nullptr) {
        return M4ERR_DEPACK_NOT_IMPLEMENTED;
    }
    return slot->freeAU(slot->context);
}

M4OSA_ERR M4STACK_depacketizerClose(Depacketizer* slot)
{
    if (slot == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR result = M4NO_ERROR;
    if (slot->context != nullptr && slot->close != nullptr) {
        result = slot->close(slot->context);
    }
    empty(slot);
    return result;
}
