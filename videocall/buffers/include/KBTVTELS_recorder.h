// The call recorder's records, shared by the parts of the media path that feed it: the
// multiplexer (received video, the skew) and the audio/video subsystem (a decoder that starts
// again on the negotiated configuration).
#ifndef KBTVTELS_RECORDER_H
#define KBTVTELS_RECORDER_H

#include "M4OSA_Types.h"

// The call recorder's records, as its file-record interface takes them.
struct KBTVTELS_RecStreamDescription {
    M4OSA_UInt32 streamKind; // 1 audio, 2 video
    M4OSA_UInt32 streamId;
    M4OSA_UInt8 profileLevel; // 255: none named
    M4OSA_UInt32 timeScale;   // units per second of the access units' time stamps
    M4OSA_UInt32 duration;
    M4OSA_UInt32 averageBitrate;
    M4OSA_UInt32 maxBitrate;
    M4OSA_Void* specific;
};
struct KBTVTELS_RecVideoInfo {
    M4OSA_UInt32 height;
    M4OSA_UInt32 width;
    double frameRate;
    M4OSA_UInt8* decoderConfig;
    M4OSA_UInt32 decoderConfigSize;
};
struct KBTVTELS_RecAudioInfo {
    M4OSA_UInt32 samplingRate;
    M4OSA_UInt16 word1;
    M4OSA_UInt16 word2;
    M4OSA_UInt8* decoderConfig;
    M4OSA_UInt32 decoderConfigSize;
};
struct KBTVTELS_RecAccessUnit {
    KBTVTELS_RecStreamDescription* stream;
    M4OSA_UInt8* data;
    M4OSA_UInt32 size;
    M4OSA_UInt32 cts; // ms
    M4OSA_UInt32 dts; // ms
    M4OSA_UInt8 attribute;
};
struct KBTVTELS_RecStreamInfo {
    KBTVTELS_RecAudioInfo* audio;
    KBTVTELS_RecVideoInfo* video;
    M4OSA_Int32 skewFrames; // audio skew in 20 ms frames
    // 0: always 1; 1: audio present; 2: take the picture size and rate; 3: insert the skew's
    // frames of audio; 4: take the decoder configuration.
    M4OSA_UInt8 flags[5];
};
// The first two functions of the recorder's interface. answer: 0 not taken, 1 the first frame of
// its stream in a new recording, 2 a later one.
typedef M4OSA_ERR (*KBTVTELS_RecWriteFct)(M4OSA_Context recorder,
    KBTVTELS_RecStreamDescription* stream, KBTVTELS_RecAccessUnit* unit, M4OSA_UInt32 reserved,
    M4OSA_UInt32* answer);
typedef M4OSA_ERR (*KBTVTELS_RecSetInfoFct)(M4OSA_Context recorder, KBTVTELS_RecStreamInfo* info);

#endif
