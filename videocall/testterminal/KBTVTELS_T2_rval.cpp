// The test terminal's stack adapter over its own configuration text.
#include "KBTVTELS_T2_rval.h"

#include <cstring>

#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_CoreID kT2RvalCore = 0x100B;

} // namespace

int KBTVTELS_T2_rval_openConfigInterface(void* context)
{
    if (!context)
        return -1;
    static_cast<KBTVTELS_rval_Context*>(context)->readPosition = 0;
    return 0;
}

int KBTVTELS_T2_rval_closeConfigInterface(void* context)
{
    if (!context)
        return -1;
    static_cast<KBTVTELS_rval_Context*>(context)->readPosition = 0;
    return 0;
}

int KBTVTELS_T2_rval_readConfigLine(void* context, char* buffer, int size)
{
    auto* c = static_cast<KBTVTELS_rval_Context*>(context);
    if (!c || !buffer || size <= 0 || c->readPosition >= KBTVTELS_T2_rval_configSize)
        return -1;
    const char* text = KBTVTELS_T2_rval_configText;
    M4OSA_UInt32& pos = c->readPosition;
    int copied = 0;
    while (pos < KBTVTELS_T2_rval_configSize) {
        if (text[pos] == '\r' && pos + 1 < KBTVTELS_T2_rval_configSize && text[pos + 1] == '\n') {
            pos += 2;
            break;
        }
        // A line longer than the buffer is cut; the rest of it is skipped.
        if (copied < size - 1)
            buffer[copied++] = text[pos];
        ++pos;
    }
    buffer[copied] = 0;
    return 0;
}

M4OSA_ERR KBTVTELS_T2_rval_init(KBTVTELS_rval_Context** context)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_rval_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_rval_Context), kT2RvalCore, "RVAL Context"));
    if (!c)
        return M4ERR_ALLOC;
    std::memset(c, 0, sizeof *c);
    if (Rv3G324mInit() != RV_OK) {
        M4OSA_free(c);
        return M4ERR_ALLOC;
    }
    HCFGSRC source = ciCreateVirtualFileSource(c, KBTVTELS_T2_rval_openConfigInterface,
        KBTVTELS_T2_rval_readConfigLine, KBTVTELS_T2_rval_closeConfigInterface);
    if (Rv3G324mConstruct(source, &c->hStack) != RV_OK || !c->hStack) {
        (void)Rv3G324mEnd();
        M4OSA_free(c);
        return M4ERR_ALLOC;
    }
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_T2_rval_cleanup(KBTVTELS_rval_Context** context)
{
    if (!context || !*context)
        return M4ERR_PARAMETER;
    KBTVTELS_rval_Context* c = *context;
    if (Rv3G324mAttachThread(c->hStack, "APPLICATION") != RV_OK)
        return KBTVTELS_T2_RVAL_ERR_STACK;
    const bool destroyed = Rv3G324mDestruct(c->hStack) == RV_OK;
    (void)Rv3G324mDetachThread(c->hStack);
    if (!destroyed)
        return KBTVTELS_T2_RVAL_ERR_STACK;
    (void)Rv3G324mEnd();
    M4OSA_free(c);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_T2_rval_setVideoResolution(KBTVTELS_rval_Context* c, M4OSA_UInt32 frameSize)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The same edit as the engine's own H.263 channel entry.
    return KBTVTELS_rval_setVideoResolution(c, frameSize) == M4NO_ERROR
        ? M4NO_ERROR
        : KBTVTELS_T2_RVAL_ERR_STACK;
}
