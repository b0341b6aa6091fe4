// The smile engine's record behind the handle of the exported interface (smile_engine.cpp).
#pragma once

#include "fd_storage.h"
#include "pixmora/smile_detection.h"
#include "smile_cascade.h"
#include "smile_search.h"

namespace smile {

struct SmileEngine {
    SmileCascade* smile;
    SmileCascade* kids;
    SmileEngineState* state;
    MPVoid spare;
    SmileRect* resultRects;
    MLong* resultFlags;
    afImage* patch;
    afImage* sum;
    afImage* square;
    afMemStorage* storage;
    MLong zero;
    SmileFaceHistory* history;
};

} // namespace smile
