// Creation of a MIP engine from an effect list: one stage per effect (runs of table effects
// merged into one stage by composing their tables), the row tables of every stage, and the
// release of all of it.
#include <cstring>

#include "mip_effects.h"
#include "mmem.h"

namespace {

// An identifier without an entry in the effect table counts as not mergeable, so an unknown effect
// ends a run.
bool mergesFirst(MDWord id)
{
    const MipEffectInfo* info = mip_EffectInfo(id);
    return info != nullptr && info->mergesFirst;
}

bool mergesSecond(MDWord id)
{
    const MipEffectInfo* info = mip_EffectInfo(id);
    return info != nullptr && info->mergesSecond;
}

// Nulls the pointers and zeroes the sizes as it frees, so releasing the same stage again, as
// MIPDestroyIn does after MIPFreeMemory, passes nulls and not stale pointers. The row block is
// left to the callers.
void freeStageMemory(MIP_STAGE* stage)
{
    MMemFree(nullptr, stage->table);
    stage->table = nullptr;
    stage->tableSize = 0;
    MMemFree(nullptr, stage->extra);
    stage->extra = nullptr;
    stage->extraSize = 0;
    for (auto*& k : stage->keep) {
        MMemFree(nullptr, k);
        k = nullptr;
    }
    stage->keepBytes[0] = stage->keepBytes[1] = 0;
    MMemFree(nullptr, stage->copy);
    stage->copy = nullptr;
    stage->copyBytes = 0;
}

// Relies on the stages lying without gaps from index 0, which the merge loop in MIPCreateIn keeps
// by moving later stages down.
MLong countStages(MIP_HANDLE h, MLong slots)
{
    MLong n = 0;
    while (n < slots && h[n] != nullptr)
        ++n;
    return n;
}

// The handle array is preceded by its slot count.
MIP_HANDLE allocHandle(MLong slots)
{
    auto* block = static_cast<MIP_STAGE**>(
        MMemAlloc(nullptr, static_cast<MLong>((slots + 1) * sizeof(MIP_STAGE*))));
    if (block == nullptr)
        return nullptr;
    // Null entries let destroyHandle skip the slots that were not filled when creation stops
    // halfway.
    MMemSet(block, 0, static_cast<MLong>((slots + 1) * sizeof(MIP_STAGE*)));
    block[0] = reinterpret_cast<MIP_STAGE*>(static_cast<intptr_t>(slots));
    // h[0] is the first stage and h[-1] the count, so the block must be freed through h - 1.
    return block + 1;
}

// Stays the length of the original effect list after merging, so loops over it must expect null
// entries behind the last stage.
MLong handleSlots(MIP_HANDLE h) { return static_cast<MLong>(reinterpret_cast<intptr_t>(h[-1])); }

void destroyHandle(MIP_HANDLE h)
{
    const MLong slots = handleSlots(h);
    for (MLong i = 0; i < slots; ++i) {
        if (h[i] == nullptr)
            continue;
        freeStageMemory(h[i]);
        MMemFree(nullptr, h[i]->rowBlock);
        MMemFree(nullptr, h[i]);
        h[i] = nullptr;
    }
    MMemFree(nullptr, h - 1);
}

// The row tables of every stage in one block owned by the first stage.
MRESULT layOutRowTables(MIP_HANDLE h, MLong stages)
{
    // This count must match the steps of next in the second loop. With 100 rows, one margin row on
    // either side and neither second picture nor mask, it is 3 * 102 + 3 * 100 = 606 pointers.
    size_t entries = 0;
    for (MLong s = 0; s < stages; ++s) {
        const MIP_STAGE* st = h[s];
        const MIP_EFFECTSLOT* slot = st->slot;
        entries += 3 * static_cast<size_t>(slot->lAbove + slot->lBelow + st->outH);
        entries += 3 * static_cast<size_t>(st->outH);
        if (st->secondFlag)
            entries += 3 * static_cast<size_t>(st->outH);
        if (st->maskFlag)
            entries += static_cast<size_t>(st->outH);
    }
    const size_t bytes = entries * sizeof(MByte*);
    // The size is handed on as an MLong, so larger totals are refused before the cast.
    if (bytes > 0x7FFFFFFF)
        return MERR_NO_MEMORY;
    auto* block = static_cast<MByte**>(MMemAlloc(nullptr, static_cast<MLong>(bytes)));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    MMemSet(block, 0, static_cast<MLong>(bytes));
    // Handed to the first stage at once, so destroyHandle releases it with the rest.
    h[0]->rowBlock = reinterpret_cast<MByte*>(block);
    MByte** next = block;
    for (MLong s = 0; s < stages; ++s) {
        MIP_STAGE* st = h[s];
        MIP_EFFECTSLOT* slot = st->slot;
        for (int p = 0; p < 3; ++p) {
            // Points lAbove entries into its run, so row indices from -lAbove to outH + lBelow - 1
            // are valid. The output and second tables have no margins and start at row 0.
            slot->in.ppRow[p] = next + slot->lAbove;
            next += slot->lAbove + slot->lBelow + st->outH;
            slot->out.ppRow[p] = next;
            next += st->outH;
            if (st->secondFlag) {
                slot->second.ppRow[p] = next;
                next += st->outH;
            }
        }
        if (st->maskFlag) {
            slot->ppMaskRow = next;
            next += st->outH;
        }
    }
    return MOK;
}

} // namespace

MipPlaneGeom mip_PlaneGeom(const MIP_PIXINFO& pix, int plane)
{
    switch (pix.dwKind) {
    case kLayoutPackedYuv:
        return {2, 1, 1};
    case kLayoutGrey:
        return {1, 1, 1};
    case kLayoutSemiPlanar:
        return plane == 0 ? MipPlaneGeom{1, 1, 1} : MipPlaneGeom{2, 2, 2};
    case kLayoutRgb:
        return {pix.lByteStep[0] > 0 ? pix.lByteStep[0] : 1, 1, 1};
    // Missing steps and subsamplings become 1, because callers divide by hor.
    default: {
        MipPlaneGeom g{pix.lByteStep[plane], pix.lHorSub[plane], pix.lVerSub[plane]};
        if (g.step <= 0)
            g.step = 1;
        if (g.hor <= 0)
            g.hor = 1;
        if (g.ver <= 0)
            g.ver = 1;
        return g;
    }
    }
}

int mip_PlaneCount(const MIP_PIXINFO& pix)
{
    if (pix.dwKind == kLayoutRgb || pix.dwKind == kLayoutGrey || pix.dwKind == kLayoutPackedYuv)
        return 1;
    return 3;
}

// Rounds up, so an odd last column keeps its chroma sample: width 5 with hor 2 and step 2 gives 3
// * 2 = 6 bytes.
MLong mip_RowBytes(const MIP_PIXINFO& pix, int plane, MLong width)
{
    const MipPlaneGeom g = mip_PlaneGeom(pix, plane);
    return ((width + g.hor - 1) / g.hor) * g.step;
}

// Needs 768 bytes. Read through table + 256, it clamps indices from -256 to 511: index -10 gives 0
// and index 300 gives 255.
void mip_FillClip(MByte* table)
{
    for (int i = 0; i < 768; ++i) {
        const int v = i - 256;
        table[i] = static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
}

// The order matters, since starting a run and following in one are separate flags.
MLong MIPIsSupEffMerge(MDWord first, MDWord second)
{
    return (mergesFirst(first) && mergesSecond(second)) ? 1 : 0;
}

MLong MIPMergeable(MDWord format, const MIP_EFFECTLIST* list)
{
    if (list == nullptr || (format & 0x70000000u) == 0 || list->lCount < 2
        || list->pEffects == nullptr)
        return 0;
    for (MLong i = 0; i < list->lCount; ++i)
        if (!mergesFirst(list->pEffects[i].dwEffect))
            return 0;
    return 1;
}

MRESULT MIPCreate(
    const MIP_IMGINFO* in, const MIP_IMGINFO* out, const MIP_EFFECTLIST* list, MHandle* handle)
{
    return MIPCreateIn(in, out, nullptr, nullptr, list, handle);
}

MRESULT MIPCreateMerge(const MIP_IMGINFO* in, const MIP_IMGINFO* out, const MIP_IMGINFO* second,
    const MIP_IMGINFO* mask, const MIP_EFFECTLIST* list, MHandle* handle)
{
    return MIPCreateIn(in, out, second, mask, list, handle);
}

MRESULT MIPCreateIn(const MIP_IMGINFO* in, const MIP_IMGINFO* out, const MIP_IMGINFO* second,
    const MIP_IMGINFO* mask, const MIP_EFFECTLIST* list, MHandle* handle)
{
    // Input and output must agree in format and size; a width or height of zero passes.
    if (in == nullptr || out == nullptr || handle == nullptr || in->dwFormat != out->dwFormat
        || in->lWidth != out->lWidth || in->lHeight != out->lHeight || in->lWidth < 0
        || in->lHeight < 0)
        return MERR_INVALID_PARAM;
    if (list == nullptr || list->lCount <= 0 || list->pEffects == nullptr)
        return MERR_INVALID_PARAM;
    const MLong count = list->lCount;
    MIP_HANDLE h = allocHandle(count);
    if (h == nullptr)
        return MERR_NO_MEMORY;
    const MDWord format = in->dwFormat == kFormatNv21 ? kFormatNv21Engine : in->dwFormat;
    MRESULT r = MOK;
    for (MLong i = 0; i < count && r == MOK; ++i) {
        auto* st = static_cast<MIP_STAGE*>(MMemAlloc(nullptr, sizeof(MIP_STAGE)));
        if (st == nullptr) {
            r = MERR_NO_MEMORY;
            break;
        }
        MMemSet(st, 0, sizeof(MIP_STAGE));
        // Stored before the calls that can fail, so destroyHandle finds the stage on an error.
        h[i] = st;
        st->inH = in->lHeight;
        st->inW = in->lWidth;
        st->outH = out->lHeight;
        st->outW = out->lWidth;
        if (second != nullptr) {
            st->secondH = second->lHeight;
            st->secondW = second->lWidth;
            st->secondFlag = 1;
        }
        if (mask != nullptr) {
            st->maskH = mask->lHeight;
            st->maskW = mask->lWidth;
            st->maskFlag = 1;
        }
        st->rgbToYuv = mbf_DefaultRgbToYuv();
        st->yuvToRgb = mbf_DefaultYuvToRgb();
        st->mode = list->lMode;
        // Points into the stage itself. Merging moves the stage pointers and not the structures,
        // so this address stays valid.
        st->slot = &st->ownSlot;
        r = mbf_GetPixInfo(format, &st->pix);
        const MIP_MATRIX34& m = *st->rgbToYuv;
        for (int k = 0; k < 3; ++k)
            st->luma[k] = m[0][k];
        st->luma[3] = m[0][3];
    }
    // Set-up in list order; a table effect followed by a mergeable one shares its stage.
    MLong merged = 0;
    // k counts effects and k - merged counts stages. If effects 0 and 1 merge, effect 2 is set up
    // in stage 1.
    for (MLong k = 0; k < count && r == MOK; ++k) {
        MIP_STAGE* st = h[k - merged];
        st->stageIndex = k - merged;
        r = mip_SetupEffect(st, &list->pEffects[k]);
        if (r != MOK)
            break;
        h[0]->windowSum += st->slot->lWindow;
        // Compares neighbours in the list, so a longer run folds into one stage pair by pair.
        while (k + 1 < count
            && MIPIsSupEffMerge(list->pEffects[k].dwEffect, list->pEffects[k + 1].dwEffect)) {
            // Free the stage made for effect k + 1 and move the later ones down.
            const MLong victim = k + 1 - merged;
            freeStageMemory(h[victim]);
            MMemFree(nullptr, h[victim]);
            for (MLong j = victim; j + 1 < count; ++j)
                h[j] = h[j + 1];
            // Without this the last stage would stand in two slots after the shift and be freed
            // twice.
            h[count - 1] = nullptr;
            ++merged;
            ++k;
            r = mip_SetupEffect(st, &list->pEffects[k]);
            if (r != MOK)
                break;
            h[0]->windowSum += st->slot->lWindow;
        }
    }
    if (r == MOK) {
        const MLong stages = countStages(h, count);
        h[0]->stageCount = stages;
        // A chain of several stages is accepted for RGB layouts alone.
        if (stages > 1 && h[0]->pix.dwKind != kLayoutRgb)
            r = MERR_UNSUPPORTED;
        else
            r = layOutRowTables(h, stages);
    }
    // Errors from all the steps above end here, and the caller's handle is left unwritten.
    if (r != MOK) {
        destroyHandle(h);
        return r;
    }
    *handle = h;
    return MOK;
}

MRESULT MIPDestroy(MHandle handle) { return MIPDestroyIn(handle); }
MRESULT MIPDestroyMerge(MHandle handle) { return MIPDestroyIn(handle); }

MRESULT MIPDestroyIn(MHandle handle)
{
    if (handle == nullptr)
        return MOK;
    destroyHandle(static_cast<MIP_HANDLE>(handle));
    return MOK;
}

// Releases tables, copies and row pointers but keeps the stage structures and the handle array, so
// the handle must still go to MIPDestroy.
MRESULT MIPFreeMemory(MHandle handle)
{
    if (handle == nullptr)
        return MOK;
    MIP_HANDLE h = static_cast<MIP_HANDLE>(handle);
    const MLong slots = handleSlots(h);
    for (MLong i = 0; i < slots; ++i) {
        if (h[i] == nullptr)
            continue;
        freeStageMemory(h[i]);
        MMemFree(nullptr, h[i]->rowBlock);
        // Nulled so that the later MIPDestroyIn does not free the row block again.
        h[i]->rowBlock = nullptr;
    }
    return MOK;
}
