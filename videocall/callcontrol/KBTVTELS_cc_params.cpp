// Call control's context: creation with the engine's vendor identification and feature
// switches, clean-up, and the call options the engine's configuration options change.
#include <cstring>

#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

#define CC_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_CC, (level), __VA_ARGS__)

namespace {

constexpr M4OSA_CoreID kCcCore = 0x1002;

// An owned, NUL-terminated copy of length bytes of text (or of the whole text when length is
// 0); null when there is no text.
M4OSA_Char* copy_text(const M4OSA_Char* text, M4OSA_UInt32 length, const char* label)
{
    if (!text)
        return nullptr;
    // A zero length means "measure it", so "" gives a one-byte copy holding just the terminator,
    // not null. Null is left to mean no text or a failed allocation.
    if (length == 0)
        length = static_cast<M4OSA_UInt32>(std::strlen(text));
    // The extra byte holds the terminator: for a length of 5, six bytes are allocated and copy[5]
    // ends the text.
    auto* copy = static_cast<M4OSA_Char*>(M4OSA_malloc(length + 1, kCcCore, label));
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

} // namespace

M4OSA_ERR KBTVTELS_cc_init(KBTVTELS_CcContext** context, const KBTVTELS_CcInitParams* p,
    const KBTVTELS_CcCallbackTable* callbacks)
{
    if (!context || !p)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_CcContext*>(
        M4OSA_malloc(sizeof(KBTVTELS_CcContext), kCcCore, "pCcIntContext"));
    if (!c) {
        CC_TRACE(1, "CC: context allocation failed");
        return M4ERR_ALLOC;
    }
    // Zeroing leaves the text pointers null and the lengths 0, so a later failure can hand the
    // half-filled context to KBTVTELS_cc_cleanUp.
    std::memset(c, 0, sizeof *c);
    c->state = KBTVTELS_CC_STATE_INIT;
    // From here to linkGoneFlag the pointers are borrowed: clean-up doesn't free them, so the
    // caller keeps ownership.
    c->ctrlContext = p->ctrlContext;
    c->userParams = p->userParams;
    c->rvalContext = p->rvalContext;
    c->clock = p->clock;
    c->dropFlag = p->dropFlag;
    c->linkGoneFlag = p->linkGoneFlag;
    // Any non-zero kind is folded to 1, so 7 is stored as 1 and the object identifier is then left
    // out.
    c->vendorIdKind = p->vendorIdKind != 0 ? 1 : 0;
    if (c->vendorIdKind == 0) {
        c->objectId = copy_text(p->objectId, p->objectIdLength, "CC vendor object identifier");
        // Counted from the copy, because the caller may have passed 0: nine characters with length
        // 0 are stored as length 9.
        c->objectIdLength = c->objectId ? static_cast<M4OSA_UInt32>(std::strlen(c->objectId)) : 0;
    }
    c->t35CountryCode = p->t35CountryCode;
    c->t35Extension = p->t35Extension;
    c->manufacturerCode = p->manufacturerCode;
    c->productNumber = copy_text(p->productNumber, 0, "CC vendor product number");
    c->version = copy_text(p->version, 0, "CC vendor version");
    // A null copy counts as a failure only when its source text was given; absent texts are
    // allowed, as is an object identifier skipped for T.35.
    if ((p->objectId && c->vendorIdKind == 0 && !c->objectId)
        || (p->productNumber && !c->productNumber) || (p->version && !c->version)) {
        // Clean-up clears the pointer it is given, so it gets a local one; the caller's is already
        // null.
        KBTVTELS_CcContext* partial = c;
        (void)KBTVTELS_cc_cleanUp(&partial);
        return M4ERR_ALLOC;
    }
    c->vendorIdConfiguration = p->vendorIdConfiguration;
    c->muxReconfigurationSupport = p->muxReconfigurationSupport;
    c->tstoSupport = p->tstoSupport;
    c->fastCallSetup = 1;
    c->callbacks = callbacks;
    // Must come before KBTVTELS_rval_ccInit, which receives the addresses of these tables inside
    // the context.
    KBTVTELS_cc_fillEventTables(c);
    // The engine never offers G.723.1.
    if (c->rvalContext)
        (void)KBTVTELS_rval_removeAVCodecSupport(c->rvalContext, 3);
    // Without a stack context this step is skipped and creation still succeeds. Any stack error is
    // returned as M4ERR_PARAMETER.
    if (c->rvalContext
        && KBTVTELS_rval_ccInit(
               c->rvalContext, c, &c->callEvents, &c->channelEvents, &c->controlEvents)
            != M4NO_ERROR) {
        KBTVTELS_CcContext* partial = c;
        (void)KBTVTELS_cc_cleanUp(&partial);
        return M4ERR_PARAMETER;
    }
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_cleanUp(KBTVTELS_CcContext** context)
{
    if (!context || !*context)
        return KBTVTELS_CC_ERR_NULL_CONTEXT;
    KBTVTELS_CcContext* c = *context;
    // Comes first because it still needs the context, which is freed last.
    KBTVTELS_cc_releaseCall(c);
    M4OSA_free(c->objectId);
    M4OSA_free(c->productNumber);
    M4OSA_free(c->version);
    M4OSA_free(c);
    *context = nullptr;
    return M4NO_ERROR;
}

// reach-kept: call control's request in its interface; nothing in the system makes it
M4OSA_ERR KBTVTELS_cc_getState(KBTVTELS_CcContext* c, M4OSA_UInt32* state)
{
    if (!c || !state)
        return M4ERR_PARAMETER;
    *state = c->state;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_getMuxLevel(KBTVTELS_CcContext* c, M4OSA_UInt32* muxLevel)
{
    if (!c || !muxLevel)
        return M4ERR_PARAMETER;
    *muxLevel = c->muxLevel;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_setFastCallSetupScheme(KBTVTELS_CcContext* c, M4OSA_UInt32 scheme)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->fastCallSetup = scheme == 1 ? 1 : 0;
    // Traces the scheme as requested, not as stored: 2 is traced as 2 but stored as 0.
    CC_TRACE(2, "CC: fast call setup scheme %u", scheme);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_changeVendorIDConfiguration(KBTVTELS_CcContext* c, M4OSA_UInt32 configuration)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->vendorIdConfiguration = configuration;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_disableMuxLevelChangeSupport(KBTVTELS_CcContext* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    // Overrides the value taken at creation.
    c->muxReconfigurationSupport = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_cc_disableTSTOSupport(KBTVTELS_CcContext* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->tstoSupport = 0;
    return M4NO_ERROR;
}
