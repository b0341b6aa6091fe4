// Demo helper: drives the camera entities through a HAL object on the simulated OMAP3 ISP the
// way the 3A server does at start-up: binds the camera node, reads its identification and the
// sensor's parameters, then waits for AEWB statistics events and reads their buffers, and
// moves the focus lens through the public lens operations.
// Usage: ispcam_demo [DEVICE [FRAMES]]; exits 0 when FRAMES statistics arrived.
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "hal_entities.h"
#include "hal_events.h"
#include "hal_ipipe.h"
#include "hal_lens.h"
#include "hal_manager.h"
#include "hal_stat.h"

namespace {

int on_statistics(void* done, const hat_event* event)
{
    if (event->avail)
        sem_post(static_cast<sem_t*>(done));
    return 0;
}

bool wait_statistics(sem_t* done)
{
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    int result;
    while ((result = sem_timedwait(done, &deadline)) != 0 && errno == EINTR) { }
    return result == 0;
}

int run(hat_handle* hal, const char* device, int frames)
{
    if (hai_manager_configure(hal, HAT_SUBDEV_VIDEO, 0, device, 0) != 0) {
        printf("cannot bind %s\n", device);
        return 1;
    }
    hat_dev_id id = {};
    (void)hai_manager_get_id(hal, HAT_SUBDEV_VIDEO, &id);
    printf("camera node %s: card '%s' (sensor '%s', lens '%s', flash '%s')\n", device, id.Name,
        id.Key1, id.Key2, id.Key3);

    int fd = -1;
    hat_iface* table = nullptr;
    (void)haip_mngr_get_devctx(
        hal, HAT_SUBDEV_SENSOR, HAT_IPIPE_OBJECT_SENSOR_OUT, HAT_ENTITY_SENS, &fd, nullptr, &table);
    auto* sensor = hat_iface_as<hat_iface_sens>(table);
    hat_sensor_params params = {};
    if (sensor != nullptr && sensor->read_parameters != nullptr
        && sensor->read_parameters(table, fd, &params) == 0) {
        printf(
            "sensor: active %dx%d of %dx%d, pixel %dx%d, sensitivity 0x%05X, pixel clock %d Hz\n",
            params.active_width, params.active_height, params.full_width, params.full_height,
            params.pixel_width, params.pixel_height, params.sensitivity, params.pixel_clock);
    } else {
        printf("sensor: no parameters\n");
    }

    (void)hai_manager_configure(hal, HAT_SUBDEV_LENS, HAT_SUBDEV_VIDEO, nullptr, 0);
    hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_AEWB, HAT_SUBDEV_AEWB, 0},
        {HAT_IPIPE_OBJECT_AF, HAT_SUBDEV_AF, 0}, {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0},
        {HAT_IPIPE_OBJECT_LENS, HAT_SUBDEV_LENS, 0}};
    if (hai_ipipe_configure(hal, 0, 4, list) != 0 || hai_ipipe_enable(hal, 0) != 0
        || hai_stat_config(hal, 0, HAT_STAT_AEWB, 1, 4096) != 0) {
        printf("cannot set up the statistics pipe\n");
        return 1;
    }
    sem_t done;
    sem_init(&done, 0, 0);
    if (hai_events_register_event(hal, 0, HAT_EVENT_TYPE_AEWB, on_statistics, &done) != 0) {
        printf("cannot register for AEWB events\n");
        return 1;
    }
    int received = 0;
    for (; received < frames && wait_statistics(&done); received++) {
        hat_stat_buffer stat = {};
        if (hai_stat_pull_and_lock(hal, 0, HAT_STAT_AEWB, &stat) != 0)
            break;
        const uint16_t* words = static_cast<const uint16_t*>(stat.buffer);
        printf("AEWB statistics of frame %u at %u.%06u: first words %u %u\n", stat.frame,
            stat.time[0], stat.time[1], words != nullptr ? words[0] : 0,
            words != nullptr ? words[1] : 0);
        (void)hai_stat_push_and_unlock(hal, 0, HAT_STAT_AEWB, &stat);
    }
    (void)hai_events_unregister_event(hal, 0, HAT_EVENT_TYPE_AEWB);
    sem_destroy(&done);
    printf("%d of %d statistics received\n", received, frames);

    // The focus lens travels to a position; its state reads where it is on the way.
    int32_t target = 400;
    if (hai_lens_move(hal, 0, &target) == 0) {
        int32_t at = -1;
        timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do {
            (void)hai_lens_get_state(hal, 0, &at);
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while (at != target && now.tv_sec - start.tv_sec < 2);
        printf("lens: moved to %d, reads %d\n", target, at);
    }
    return received == frames ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* device = argc > 1 ? argv[1] : "/dev/video0";
    int frames = argc > 2 ? atoi(argv[2]) : 3;
    hal_entities_bind();
    hat_handle* hal = hai_manager_create();
    if (hal == nullptr) {
        printf("cannot create the HAL object\n");
        return 1;
    }
    int status = run(hal, device, frames);
    (void)hai_manager_destroy(hal);
    return status;
}
