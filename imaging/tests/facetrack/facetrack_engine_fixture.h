// Test fixture of the face engine's tests: a real engine set up in an arena over a test
// buffer, with helpers to paint the detection image and build its integral images.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "af_memory.h"
#include "af_storage.h"
#include "face_classify.h"
#include "face_records.h"
#include "face_setup.h"
#include "mmem.h"

// A real engine for a 320 x 240 frame (detection image 160 x 120, zoom 2).
class EngineFixture : public testing::Test {
protected:
    virtual MLong maxFaces() const { return 4; }
    void SetUp() override
    {
        buffer_.resize(8u << 20);
        arena_ = MMemMgrCreate(buffer_.data(), static_cast<MLong>(buffer_.size()));
        const FaceImageInfo info = {320, 240, PAF_YUV420, 320};
        ASSERT_EQ(fpaf_SetupFaceEngine(arena_, &info, 16, maxFaces(), 1, &result_, &handle_), MOK);
        list_ = handle_->faceList;
        storage_ = fpaf_afCreateMemStorage(0, arena_);
        ASSERT_NE(storage_, nullptr);
        ctx_ = handle_->context;
    }
    void TearDown() override
    {
        fpaf_afReleaseMemStorage(&storage_, arena_);
        fpaf_ReleaseFaceEngine(arena_, &handle_);
        MMemMgrDestroy(arena_);
    }
    void fill(MByte v)
    {
        afImage* d = ctx_->detectionImage;
        std::memset(d->pixels, v, static_cast<size_t>(d->lineBytes) * d->height);
    }
    void box(MLong x0, MLong y0, MLong x1, MLong y1, MByte v)
    { // [x0, x1) x [y0, y1)
        afImage* d = ctx_->detectionImage;
        for (MLong y = y0; y < y1; ++y)
            std::memset(d->pixels + y * d->lineBytes + x0, v, x1 - x0);
    }
    void integrate() { fpaf_afIntegral(ctx_->detectionImage, ctx_->sumImage, ctx_->sqSumImage); }
    // A face-like pattern for a window of 20 at (x, y): dark eyes beside a bright bridge.
    void eyes(MLong x, MLong y)
    {
        box(x + 3, y + 3, x + 8, y + 7, 50);
        box(x + 12, y + 3, x + 17, y + 7, 50);
    }

    std::vector<uint8_t> buffer_;
    MHandle arena_ = nullptr;
    FaceDetectResult result_ = {};
    FaceEngineHandle* handle_ = nullptr;
    FaceEngineContext* ctx_ = nullptr;
    TrackedFaceList* list_ = nullptr;
    afMemStorage* storage_ = nullptr;

    afSeq* newSeq()
    {
        return fpaf_afCreateSeq(0, AF_SEQ_HEADER_BYTES(AF_SEQ_MIN_HEADER),
            static_cast<MLong>(sizeof(FaceCandidate)), storage_, arena_);
    }
    // Empties the face list as the compaction sees it (every entry unmeasured and unused).
    void clearList()
    {
        for (MLong j = 0; j < list_->maxFaces; ++j) {
            list_->updateFlag[j] = list_->state[j] = list_->outputFlag[j] = 0;
            list_->meanShiftFrames[j] = list_->histogramSlot[j] = list_->slotUsed[j] = 0;
        }
        list_->length = 0;
    }
    // Puts a tracked face with rectangle r at index j (list length grows to cover it).
    void track(MLong j, FaceRect r, MLong state = 2, MLong confirmed = 1)
    {
        list_->measured[j] = r;
        list_->state[j] = state;
        list_->outputFlag[j] = confirmed;
        if (list_->length <= j)
            list_->length = j + 1;
    }
};
