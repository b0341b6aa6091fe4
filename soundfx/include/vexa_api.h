// Shared declarations of the sound-effect engine: the frame configuration every
// plug-in receives, the plug-in operations table, the manager's registered plug-in
// record and the descriptor functions of the built-in plug-ins.
#pragma once

#include <cstdint>

extern "C" {

// Frame configuration: one static record filled by the API layer and handed to every
// plug-in operation.
struct VexaSetConfig {
    int32_t frameLength; // frames of the current call (1024 after initialisation)
    int32_t channels;    // channel count, input and output alike
    int32_t sampleRate;  // Hz
    int32_t blockMode;   // internal effect mode of the block being processed
    int32_t lastMode;    // internal effect mode of the last completed block
    int32_t device;      // 1 speaker, 2 headphone, 3 Bluetooth, 4 external speaker
    int32_t layout;      // 1 interleaved, 2 planar
    int32_t content;     // 1 music, 2 movie
    int16_t effectMode;  // internal effect mode of the current call (0..21)
};

// Plug-in operations in table order. Each returns 1 on success, 0 on refusal/failure
// (SetParams: the meaning of its result is the plug-in's own).
typedef int32_t (*VexaInitParamsFn)(VexaSetConfig* config);
typedef int32_t (*VexaInitFn)(void);
typedef int32_t (*VexaProcessParamsFn)(VexaSetConfig* config, int32_t subEffect, int32_t frames);
typedef int32_t (*VexaProcessFn)(int16_t* buffer, int16_t* scratch);
typedef int32_t (*VexaDeInitFn)(void);
typedef int32_t (*VexaSetParamsFn)(int32_t subEffect);

struct VexaApi_Func {
    VexaInitParamsFn InitParams;
    VexaInitFn Init;
    VexaProcessParamsFn ProcessParams;
    VexaProcessFn Process;
    VexaDeInitFn DeInit;
    VexaSetParamsFn SetParams;
};

// One registered plug-in of the manager (record 0 is the bypass plug-in).
struct VexaFeature {
    int16_t index;
    int16_t firstMode;
    int16_t lastMode; // 0: the single mode firstMode
    int32_t cascade;  // 0 own modes only, 1 every block after the selected one
    VexaApi_Func* ops;
    int16_t enabled;
    int16_t initParamsOk;
    int16_t initOk;
    int16_t processParamsOk;
    int16_t processOk;
    int16_t deInitOk;
};

// Plug-in descriptor functions: each fills its plug-in's static operations table and
// returns it.
VexaApi_Func* vexaApi_Bypass_PlugIn(void);
VexaApi_Func* vexaApi_Harlen_PlugIn(void);
VexaApi_Func* vexaApi_ZjEq_PlugIn(void);
VexaApi_Func* vexaApi_ZjSe1_PlugIn(void);

} // extern "C"

// Symbols the host may reach in the shared library.
#define VEXA_EXPORT __attribute__((visibility("default")))
