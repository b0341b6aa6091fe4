// The viewfinder's 3A state a capture takes from the 3A server (any bytes: a status record, a
// settings record, then a maker note of any size) through the library's parameter conversion
// and the generator's commands that read and fill it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "icap_ctx.h"
#include "ivisora.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static icap_ctx ctx; // zero: no HAL, the conversion and the generator alone
    memset(&ctx, 0, sizeof ctx);
    ICam_Status status = {};
    SICam_Settings settings = {};
    const size_t records = sizeof status.bytes + sizeof settings.bytes;
    if (size >= records) {
        memcpy(status.bytes, data, sizeof status.bytes);
        memcpy(settings.bytes, data + sizeof status.bytes, sizeof settings.bytes);
        data += records;
        size -= records;
    }
    std::vector<uint8_t> note(data, data + size);
    SICam_MakerNote record = {note.data(), uint32_t(note.size()), uint32_t(note.size())};
    convert_cap_params(&ctx, &status, &settings, &record);
    // The generator writes only into a maker note of the full size.
    std::vector<uint8_t> full(KGEN_MAKERNOTE_SIZE, 0);
    memcpy(full.data(), data, size < full.size() ? size : full.size());
    ctx.vf_makernote = full.data();
    ctx.full_area = {1, 640, 488};
    // One generator for the whole run: creating its six algorithm instances for every input
    // would cost far more than the commands themselves. Every input runs every command, which
    // sets up what the next one reads from the input.
    static kgen_ctx* generator = [] {
        kgen_ctx* g = nullptr;
        kgen_create_in in = {nullptr, nullptr};
        return kgenerator_create(&g, &in) == 0 ? g : nullptr;
    }();
    if (!generator)
        return 0;
    ctx.kgenerator = generator;
    for (uint32_t command = 0; command <= 12; command++) {
        kgen_input input = {};
        kgen_output output = {};
        put_capture_params(&ctx);
        copy_ipipe_2_kgen(&ctx, &input);
        (void)kgenerator_control(ctx.kgenerator, command);
        (void)kgenerator_process(ctx.kgenerator, &input, &output);
        copy_kgen_2_ipipe(&output, &ctx.settings);
    }
    (void)icap_set_makernote_flash(&ctx);
    return 0;
}
