// A camera application's session through the client library, for the demo: load the camera,
// start the preview, run one auto focus and read its status until it ends, read the maker
// note's focus section, then stop and release. Usage: ivisora_demo [AF_MODE]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ivisora.h"
#include "zjx/base/byte_order.h"

namespace {

const char* af_status_name(uint32_t s)
{
    static const char* const names[] = {"running", "fail", "success", "suspended", "idle"};
    return s < 5 ? names[s] : "unknown";
}

} // namespace

int main(int argc, char** argv)
{
    const uint32_t af_mode = argc > 1 ? uint32_t(strtoul(argv[1], nullptr, 10)) : 0;
    ICam_Handle* cam = nullptr;
    if (ICam_Create(&cam) != 0) {
        fprintf(stderr, "ivisora_demo: no client handle\n");
        return 1;
    }
    int failed = 0;
    if (ICam_Init(cam) != 0) {
        fprintf(stderr, "ivisora_demo: the server did not load the camera\n");
        (void)ICam_Destroy(cam); // the run has failed already
        return 1;
    }
    printf("camera loaded\n");
    SICam_Settings settings{};
    if (ICam_ReadSettings(cam, &settings) == 0) {
        zjx::store_le32(settings.bytes + 68, af_mode);
        failed |= ICam_WriteSettings(cam, &settings) != 0;
    }
    failed |= ICam_ViewFinder(cam, 1) != 0;
    printf("preview started\n");
    failed |= ICam_AFocus(cam, 1) != 0;
    printf("auto focus started (mode %u)\n", af_mode);
    uint32_t state = 0;
    for (int poll = 0; poll < 300; ++poll) {
        ICam_Status status{};
        if (ICam_ReadStatus(cam, &status) != 0)
            break;
        state = zjx::load_le32(status.bytes + 80);
        if (state == 1 || state == 2)
            break;
        timespec pause{0, 20 * 1000 * 1000}; // about a preview frame between polls
        nanosleep(&pause, nullptr);
    }
    printf("auto focus status: %s\n", af_status_name(state));
    SICam_MakerNote note{};
    if (ICam_ReadMakerNote(cam, &note) == 0 && note.received == note.size && note.size >= 1824) {
        const uint8_t* af = note.data + 400;
        printf("maker note: lens at %d after %u search steps over %u frames (%u skipped)\n",
            int(zjx::load_le32(af + 8)), af[12], af[13], af[14]);
    }
    free(note.data);
    failed |= state != 2;
    failed |= ICam_AFocus(cam, 0) != 0;
    failed |= ICam_ViewFinder(cam, 0) != 0;
    failed |= ICam_Release(cam, 1) != 0;
    failed |= ICam_Destroy(cam) != 0;
    printf("camera released\n");
    return failed ? 1 : 0;
}
