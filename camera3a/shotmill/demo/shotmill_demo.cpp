// Demo of the still-capture library on the simulated camera: one high-quality capture of
// 320 x 240 with a 160 x 120 snapshot, written to OUT_DIR/main.yuv and OUT_DIR/snapshot.yuv,
// with the bar levels of the main image printed. Frames come from the camera's trigger FIFO.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ivisora.h"
#include "shotmill.h"

namespace {

// Runs one capture in the order the library needs: create, common configuration, tuning, buffer
// push, process, destroy. The callbacks copy the frame records, not the pixels, into a result that
// main writes to disk while the buffers are still alive. The exit code is 0 when capture, files
// and teardown succeed, 1 on a failure and 2 for a wrong call.
struct result {
    icap_frame main, snapshot;
};

int write_file(const std::string& path, const icap_frame& f)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return -1;
    size_t size = size_t(f.bytes_per_line) * f.height;
    // A short write counts as a failure, and the descriptor is still closed.
    bool ok = write(fd, f.address, size) == ssize_t(size);
    return close(fd) == 0 && ok ? 0 : -1; // raw: the close result decides success
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: shotmill_demo OUT_DIR\n");
        return 2;
    }
    icap_ctx* ctx = nullptr;
    if (icap_create(&ctx) != 0) {
        fprintf(stderr, "icap_create failed\n");
        return 1;
    }
    icap_res_entry limits = {};
    (void)icap_query_enumerate(ctx, 0, &limits);
    printf("high quality: %ux%u to %ux%u, step %u\n", limits.min_width, limits.min_height,
        limits.max_width, limits.max_height, limits.step_width);
    result r = {};
    icap_config cfg = {};
    cfg.width = 320, cfg.height = 240, cfg.snapshot_width = 160, cfg.snapshot_height = 120;
    cfg.zoom_x = cfg.zoom_y = 0x10000;
    cfg.user = &r;
    cfg.yuv_cb
        = [](void* u, void* d) { static_cast<result*>(u)->main = *static_cast<icap_frame*>(d); };
    cfg.snapshot_cb = [](void* u, void* d) {
        static_cast<result*>(u)->snapshot = *static_cast<icap_frame*>(d);
    };
    // The snapshot size follows icap_image_size: 160 * 2 * 120 + 8192 = 46592, rounded up to
    // 49152. The same sum for the main image gives 163840, so its buffer has room to spare.
    std::vector<uint8_t> note(16480), main_buffer(180224), snap_buffer(49152);
    SICam_MakerNote vf = {note.data(), uint32_t(note.size()), uint32_t(note.size())};
    icap_tuning tuning = {nullptr, nullptr, &vf};
    icap_buffer mb = {main_buffer.data(), uint32_t(main_buffer.size()), 0};
    icap_buffer sb = {snap_buffer.data(), uint32_t(snap_buffer.size()), 0};
    uint32_t state = 0;
    int err = icap_config_common(ctx, &cfg);
    err = err ? err : icap_config_tuning(ctx, &tuning);
    err = err ? err : icap_push_buffer(ctx, &mb, &sb);
    err = err ? err : icap_process(ctx, 0, &state);
    printf("capture: %s (task state %u)\n", err == 0 ? "done" : "failed", state);
    if (err == 0) {
        std::string dir = argv[1];
        // The single bar, unlike a short-circuit test, has both files written even if one fails.
        err = write_file(dir + "/main.yuv", r.main) | write_file(dir + "/snapshot.yuv", r.snapshot);
        printf("main %ux%u, snapshot %ux%u\nbar luma:", r.main.width, r.main.height,
            r.snapshot.width, r.snapshot.height);
        // Samples row 40 at pixels 20, 61, 102 and so on. Pixel p has its luma at byte 2p + 1, so
        // bar 0 reads byte 41.
        for (int bar = 0; bar < 8; bar++)
            printf(" %u", main_buffer[40 * r.main.bytes_per_line + ((bar * 82 + 41) / 2) * 2 + 1]);
        printf("\n");
    }
    if (icap_destroy(ctx) != 0)
        err = -1;
    return err == 0 ? 0 : 1;
}
