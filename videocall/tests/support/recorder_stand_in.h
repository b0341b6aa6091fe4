// A call recorder for the video-call tests: it keeps the stream information and access units
// the engine hands it through the recorder's file-record interface.
#ifndef VIDEOCALL_TESTS_RECORDER_STAND_IN_H
#define VIDEOCALL_TESTS_RECORDER_STAND_IN_H

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "KBTVTELS_mux_api.h"

namespace videocall_test {

// A call recorder that keeps what it is given; it answers 1 to the first access unit and 2 to
// the later ones, as a recording that has begun does.
struct Recorder {
    struct Info {
        bool audio, video;
        std::vector<uint8_t> config; // the video's decoder configuration
        M4OSA_UInt32 height, width;
        M4OSA_Int32 skewFrames;
        std::vector<uint8_t> flags;
    };
    struct Unit {
        M4OSA_UInt32 kind;
        std::vector<uint8_t> data;
        M4OSA_UInt32 cts, dts;
        M4OSA_UInt8 attribute;
    };
    std::vector<Info> infos;
    std::vector<Unit> units;
    static M4OSA_ERR write(M4OSA_Context r, KBTVTELS_RecStreamDescription* stream,
        KBTVTELS_RecAccessUnit* unit, M4OSA_UInt32, M4OSA_UInt32* answer)
    {
        auto* self = static_cast<Recorder*>(r);
        EXPECT_EQ(unit->stream, stream);
        self->units.push_back(
            Unit{stream->streamKind, std::vector<uint8_t>(unit->data, unit->data + unit->size),
                unit->cts, unit->dts, unit->attribute});
        *answer = self->units.size() == 1 ? 1 : 2;
        return M4NO_ERROR;
    }
    static M4OSA_ERR set_info(M4OSA_Context r, KBTVTELS_RecStreamInfo* info)
    {
        std::vector<uint8_t> config;
        if (info->video && info->video->decoderConfig)
            config.assign(info->video->decoderConfig,
                info->video->decoderConfig + info->video->decoderConfigSize);
        static_cast<Recorder*>(r)->infos.push_back(
            Info{info->audio != nullptr, info->video != nullptr, config,
                info->video ? info->video->height : 0, info->video ? info->video->width : 0,
                info->skewFrames, std::vector<uint8_t>(info->flags, info->flags + 5)});
        return M4NO_ERROR;
    }
    void attach(KBTVTELS_mux_Context* mux)
    {
        M4OSA_Void* interface[3];
        fill(interface);
        ASSERT_EQ(KBTVTELS_mux_setFileRecordMgrContext(mux, this, interface), M4NO_ERROR);
    }
    // The interface as the engine takes it: write access unit, stream information, directory.
    void fill(M4OSA_Void* interface[3])
    {
        interface[0] = reinterpret_cast<M4OSA_Void*>(&write);
        interface[1] = reinterpret_cast<M4OSA_Void*>(&set_info);
        interface[2] = nullptr;
    }
};

} // namespace videocall_test

#endif
