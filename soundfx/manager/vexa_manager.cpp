// Effect manager: one static record per process, no locks (the audio framework serialises
// every call). A failed stage leaves its flag at 0, which turns the later stages into no-ops.
#include "vexa_manager.h"

#include <cstring>

#include "vexa_bypass.h"

// Keeps the list of plug-ins and runs each audio block through the one whose mode range matches,
// then through the cascade ones. The calls build on each other: register, vexa_InitParams,
// vexa_Init, then vexa_ProcessParams and vexa_Process for each block, and vexa_DeInit at the end.
// They share gVexaManager, where vexa_ProcessParams leaves the mode and block size that
// vexa_Process picks up.
VexaManager gVexaManager;
// Scratch space for callers that pass none; 2048 samples hold 1024 stereo frames.
int16_t gBuffer[2048];

namespace {

// Both ends count: firstMode 3 with lastMode 7 takes modes 3 to 7, with lastMode 0 only mode 3.
bool matches(const VexaFeature& f, int32_t mode)
{
    if (f.lastMode == 0)
        return mode == f.firstMode;
    return f.firstMode <= mode && mode <= f.lastMode;
}

bool has_all_ops(const VexaApi_Func* ops)
{
    return ops != nullptr && ops->InitParams && ops->Init && ops->ProcessParams && ops->Process
        && ops->DeInit && ops->SetParams;
}

} // namespace

extern "C" {

// Mode 1 must come first because it opens the list; a second registration of mode 1 is refused.
// The operations table is stored unchecked, and vexa_InitParams refuses an incomplete one.
int32_t vexa_Reg_Features(int32_t firstMode, VexaApi_Func* ops, int32_t lastMode, int32_t cascade)
{
    VexaManager& m = gVexaManager;
    if (m.listOpen != 1) {
        if (firstMode != 1)
            return 0;
        m.count = 1; // record 0 stays reserved for the bypass plug-in
        m.listOpen = 1;
    } else if (firstMode == 1 || m.count >= kVexaMaxFeatures) {
        return 0;
    }
    VexaFeature& f = m.features[m.count];
    f.index = static_cast<int16_t>(m.count);
    f.firstMode = static_cast<int16_t>(firstMode);
    f.lastMode = static_cast<int16_t>(lastMode);
    f.ops = ops;
    f.cascade = cascade;
    f.enabled = 1;
    m.count++;
    m.registered = 1;
    return 1;
}

// Goes through the whole list, so the last registered match wins. No match gives 0, the bypass
// record.
int32_t vexa_SearchSubBlock(int32_t mode)
{
    int32_t found = 0;
    for (int32_t i = 1; i < gVexaManager.count; i++)
        if (matches(gVexaManager.features[i], mode))
            found = gVexaManager.features[i].index;
    return found;
}

// Position of the mode within the first matching range, counted from 1: mode 7 in a range starting
// at 5 gives 7 - 5 + 1 = 3. 0 means no match.
int32_t vexa_SearchSubEffect(int32_t mode)
{
    for (int32_t i = 1; i < gVexaManager.count; i++)
        if (matches(gVexaManager.features[i], mode))
            return mode - gVexaManager.features[i].firstMode + 1;
    return 0;
}

int32_t vexa_Check_DefaultConfig(const VexaSetConfig* c)
{
    if (c->frameLength < 1)
        return 0;
    // The output carry of the block buffering holds at most two channels.
    if (c->channels < 1 || c->channels > 2)
        return 0;
    if (c->layout < 1 || c->layout > 2)
        return 0;
    if (c->content < 1 || c->content > 2)
        return 0;
    if (c->device < 1 || c->device > 4)
        return 0;
    switch (c->sampleRate) {
    case 8000:
    case 11025:
    case 12000:
    case 16000:
    case 22050:
    case 24000:
    case 32000:
    case 36000:
    case 44100:
    case 48000:
        return 1;
    default:
        return 0;
    }
}

int32_t vexa_InitParams(VexaSetConfig* config)
{
    VexaManager& m = gVexaManager;
    // Read before the flag is cleared, because the check below needs the old value. A call after a
    // successful one returns 0 and leaves the flag at 0.
    const int16_t wasInitialised = m.paramsInitialised;
    m.paramsInitialised = 0;
    if (m.registered == 0 || wasInitialised == 1 || config == nullptr)
        return 0;
    m.config = config;
    if (!vexa_Check_DefaultConfig(config))
        return 0;

    // Filled here because registration starts at record 1, while a mode without a match is sent to
    // record 0 and needs its operations.
    VexaFeature& bypass = m.features[0];
    bypass.index = 0;
    bypass.firstMode = 0;
    bypass.lastMode = 0;
    bypass.ops = vexaApi_Bypass_PlugIn();
    bypass.cascade = 0;
    bypass.enabled = 1;

    int32_t result = 0;
    for (int32_t i = 1; i < m.count; i++) {
        VexaFeature& f = m.features[i];
        if (!has_all_ops(f.ops))
            return 0;
        result = f.ops->InitParams(config);
        f.initParamsOk = result != 0;
        if (result == 0)
            return 0;
    }
    m.paramsInitialised = 1;
    return result;
}

int32_t vexa_Init(void)
{
    VexaManager& m = gVexaManager;
    m.initialised = 0;
    if (m.paramsInitialised != 1)
        return 0;
    for (int32_t i = 1; i < m.count; i++) {
        VexaFeature& f = m.features[i];
        if (f.ops == nullptr)
            return 0;
        const int32_t result = f.ops->Init();
        f.initOk = result != 0;
        if (result == 0)
            return 0;
    }
    m.initialised = 1;
    return 1;
}

int32_t vexa_ProcessParams(VexaSetConfig* config, int32_t mode, int32_t frames)
{
    VexaManager& m = gVexaManager;
    m.paramsReady = 0;
    if (m.initialised != 1 || config == nullptr)
        return 0;
    m.config = config;
    // Whole 32-frame blocks only: 1024 passes, 1000 is refused and paramsReady stays 0, so
    // vexa_Process leaves the buffer alone.
    if (frames <= 0 || frames % 32 != 0)
        return 0;
    m.mode = mode;
    m.blockFrames = frames;
    m.paramsReady = 1;
    return 1;
}

int32_t vexa_ProcessParallel(void)
{
    VexaManager& m = gVexaManager;
    m.config->blockMode = m.mode;
    VexaFeature& f = m.features[vexa_SearchSubBlock(m.mode)];
    const int32_t subEffect = vexa_SearchSubEffect(m.mode);
    if (f.ops == nullptr)
        return 0;
    // A cascade plug-in is skipped here, since vexa_ProcessCascade runs it on this same block and
    // it would otherwise run twice.
    if (f.cascade == 0) {
        int32_t result = f.ops->ProcessParams(m.config, subEffect, m.blockFrames);
        f.processParamsOk = result != 0;
        if (result == 0)
            return 0;
        result = f.ops->Process(m.buffer, m.scratch);
        f.processOk = result != 0;
        if (result == 0)
            return 0;
    }
    // Set only on success, so the selected plug-in still sees the previous completed block's mode,
    // while cascade plug-ins already see the current one.
    m.config->lastMode = m.mode;
    return 1;
}

int32_t vexa_ProcessCascade(void)
{
    VexaManager& m = gVexaManager;
    m.config->blockMode = m.mode;
    for (int32_t i = 1; i < m.count; i++) {
        VexaFeature& f = m.features[i];
        if (f.ops == nullptr)
            return 0;
        if (f.cascade != 1)
            continue;
        // Cascade plug-ins get sub-effect 1 whatever the mode, and run in registration order on
        // the same buffer.
        int32_t result = f.ops->ProcessParams(m.config, 1, m.blockFrames);
        f.processParamsOk = result != 0;
        if (result == 0)
            return 0;
        result = f.ops->Process(m.buffer, m.scratch);
        f.processOk = result != 0;
        if (result == 0)
            return 0;
    }
    m.config->lastMode = m.mode;
    return 1;
}

int32_t vexa_Process(int16_t* buffer, int16_t* scratch)
{
    VexaManager& m = gVexaManager;
    m.processed = 0;
    if (m.paramsReady != 1 || buffer == nullptr)
        return 0;
    m.buffer = buffer;
    m.scratch = scratch != nullptr ? scratch : gBuffer;
    if (!vexa_ProcessParallel())
        return 0;
    // A failure here returns 0, but what earlier plug-ins wrote to the buffer stays.
    if (!vexa_ProcessCascade())
        return 0;
    m.processed = 1;
    return 1;
}

int32_t vexa_DeInit(void)
{
    VexaManager& m = gVexaManager;
    m.deInitialised = 0;
    int32_t result = 1;
    for (int32_t i = 1; i < m.count; i++) {
        VexaFeature& f = m.features[i];
        if (f.ops == nullptr)
            continue;
        result = f.ops->DeInit();
        f.deInitOk = result != 0;
        // Plug-ins before the failing one are already released, and a repeated call releases them
        // again.
        if (result == 0)
            return 0; // the record is kept
    }
    // Empties the list too, so registration starts over with mode 1. deInitialised is set
    // afterwards or it would be wiped.
    memset(&m, 0, sizeof m);
    m.deInitialised = 1;
    return result;
}

int32_t vexa_SetParams(int32_t mode)
{
    if (mode <= 0)
        return 0;
    VexaFeature& f = gVexaManager.features[vexa_SearchSubBlock(mode)];
    if (f.ops == nullptr)
        return 0;
    return f.ops->SetParams(vexa_SearchSubEffect(mode));
}

} // extern "C"
