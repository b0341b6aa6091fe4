// One record per camera algorithm: what the facade's registry needs of it (its key, the object it
// owns, the extension data keys routed to it, its part in handing the faces of a still over) and,
// for an algorithm that runs a per-still engine, that engine's glue family (create, start,
// process, stop, destroy and the settings behind camera parameter keys). Each algorithm's area
// defines its record; the facade registers them in order, and CameraAlgoStillEffect drives the
// glue of any engine from its record alone, so a new per-still engine is its glue functions and
// one record.
#pragma once

#include <cstdint>

#include "CameraAlgoBase.h"
#include "algo_records.h"

namespace android {

constexpr int kEngineMaxSettings = 8;

struct AlgoEngine {
    // The registry.
    const char* key = nullptr;           // registry key, as the facade's logs show it ("LOMO")
    CameraAlgoBase* (*make)() = nullptr; // a new algorithm object, owned by the facade
    const char* const* setDataKeys
        = nullptr; // setExtData keys routed here, null-terminated (null: none)
    const char* const* getDataKeys = nullptr; // getExtData keys routed here, likewise
    // The faces of the latest still: the algorithm that detects them writes them out, the effects
    // that work on them take them before their processStill (null: no part in it).
    int32_t (*readStillFaces)(const CameraAlgoBase* algo, FaceArray* faces) = nullptr;
    int32_t (*takeStillFaces)(CameraAlgoBase* algo, const FaceArray* faces) = nullptr;

    // A per-still engine behind its glue family (null create: the class has bodies of its own).
    const char* className
        = nullptr; // the algorithm class's name in its log lines ("CameraAlgoLomo")
    int32_t (*create)(void** context) = nullptr;
    int32_t (*destroy)(void* context) = nullptr;
    int32_t (*start)(void* context) = nullptr; // null, with stop: nothing to start
    int32_t (*stop)(void* context) = nullptr;
    int32_t (*process)(void* context, uint8_t* still, int32_t width, int32_t height) = nullptr;
    // The settings, one 32-bit word each, as camera parameter keys in the order of the glue's
    // GetConfig and SetConfig.
    const char* const* keys = nullptr;
    int32_t settingCount = 0; // at most kEngineMaxSettings
    int32_t (*getConfig)(void* context, int32_t* settings) = nullptr;
    int32_t (*setConfig)(void* context, const int32_t* settings) = nullptr;
    uint32_t gate = 0; // bit i set: setting i must be above 0 for a still to be processed
    bool processWhenStartFails = false; // the processing function runs even when Start failed
};

// An algorithm that applies its engine to every still: Create with the object and Destroy with
// it; per still the gating settings are checked, then Start, the processing function (when Start
// succeeded, or always where the record says so) and Stop. Glue results never reach the facade:
// processStill reports 0.
class ZJX_EXPORT CameraAlgoStillEffect : public CameraAlgoBase {
public:
    explicit CameraAlgoStillEffect(const AlgoEngine& engine);
    ~CameraAlgoStillEffect() override;
    [[nodiscard]] int32_t processStill(uint8_t* image, int32_t width, int32_t height) override;
    void initDefaultParameters() override;
    // The glue's settings, each key read as an integer replacing its setting when 0 or more; the
    // OR of the glue's results (GetConfig's alone when it fails).
    [[nodiscard]] int32_t setParameters(const CameraParameters& params) override;
    [[nodiscard]] int32_t getParameters(CameraParameters& params) const override;

protected:
    const AlgoEngine& engine_;
    void* context_ = nullptr;
    int32_t settings_[kEngineMaxSettings] = {}; // as last set, 0 until then

private:
    bool gateOpen() const;
};

} // namespace android
