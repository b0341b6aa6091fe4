// Grouping of the face searches' raw hits into faces while a search runs (two neighbouring
// hits make a merged face), association of merged faces with the tracked faces, new tracked
// faces in output-priority order, and the helpers that update a tracked face from a hit.
#pragma once

#include "af_storage.h"
#include "face_records.h"
#include "face_setup.h"

// Early-result callback: called once per detection frame as soon as faces are associated.

// Groups the newest raw hit; 1 with the merged face in *out when it completed a pair.
MLong GroupSeqElement(MHandle arena, afSeq* raw, FaceEngineContext* ctx, FaceCandidate* out);

// Groups the newest raw hit and, when it completed a pair, masks the merged face out of the
// search mask and associates all merged faces with the list. Returns 1 when the search may
// stop (every face not measured before took a candidate and the list is full).
MLong GroupSeqEleandDataAssociation(MHandle arena, afSeq* raw, afSeq* merged, afSeq* spare,
    FaceEngineContext* ctx, TrackedFaceList* list, FaceDetectResult* result,
    FaceResultCallback resultCallback, MPVoid resultParam);

// Removes merged-away hits from raw, sets the others' height to their width (order kept);
// spare is cleared first and left holding the same candidates.
void PurifyFaceSeqEle(MHandle arena, afSeq* raw, afSeq* spare);

// --- shared by the searches, the tracker and the post-processing ---

// Shifts face j's history with its current rectangle (before it is replaced).
void fpaf_ShiftFaceHistory(TrackedFaceList* list, MLong j);
// Score of a hit of width wc for a face of width w: confidence x (1 - ((wc^2/w^2) - 1)^2 / 5).
MLong fpaf_CandidateScore(MLong confidence, MLong wc, MLong w);
// Updates face j with hit c as a detection measurement (counters, second-hit rule with the
// confirmation rule, history, rectangle from c).
void fpaf_UpdateFaceWithCandidate(
    TrackedFaceList* list, MLong j, const FaceCandidate* c, const FaceEngineContext* ctx);
// Adds hit c as a new tracked face at index length.
void fpaf_AddFaceFromCandidate(TrackedFaceList* list, const FaceCandidate* c);
// Grows the claim region of a hit by d toward the chin of the orientation; 1 when the point
// lies in it (inclusive).
MLong fpaf_InClaimRegion(const FaceCandidate* c, MLong d, MLong orientation, MLong px, MLong py);
// Leftover grouping of n candidates (labels by area ratio and overlap, the member with most
// neighbours per label) pushed onto dst; then the containment rule from dst into dst2
// (both emptied first). Returns 0, or MERR_NO_MEMORY when the arena has no room.
MRESULT fpaf_GroupLeftovers(MHandle arena, const FaceCandidate* cands, MLong n,
    const FaceEngineContext* ctx, afSeq* dst, afSeq* dst2);
// Index among cands (label[i] == 2) picked by the output priority; -1 when none.
MLong fpaf_PickByPriority(
    const FaceCandidate* cands, const MLong* label, MLong n, const FaceEngineContext* ctx);
// Copies a sequence of FaceCandidate into an arena array (0 when empty or out of memory).
FaceCandidate* fpaf_CopyCandidates(MHandle arena, const afSeq* seq, MLong* n);
