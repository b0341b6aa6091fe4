// The events entity. Its thread sleeps in poll on a command pipe and on the ISP nodes of the
// subscribed event types; it carries out subscribe and unsubscribe commands (so the poll list
// and every V4L2 event request stay on this one thread), drains the ready nodes, keeps the
// newest event of each type and forwards it: statistics events only once their queue took the
// ISP's buffer. The distribution's callbacks run here.
#include "hal_ent_events.h"

#include <linux/omap3isp.h>

#include <linux/videodev2.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "hal_ent_log.h"
#include "hal_entities.h"
#include "hal_log.h"
#include "hal_ipipe_ctrl.h"
#include "hal_stat.h"

ZQT_DBG_VARIABLE(halevents, "halcamevn", "HAL Private - Events", 7);

namespace {

constexpr uint32_t kEventBase = V4L2_EVENT_OMAP3ISP_CLASS; // the OMAP3 ISP's private event class

uint32_t type_bit(uint32_t type)
{
    uint32_t shift = type & 0xFF;
    return shift < 32 ? 1u << shift : 0;
}

void set_flags(hatp_ent_events_ctx* ctx, uint32_t set, uint32_t clear)
{
    pthread_mutex_lock(&ctx->mutex);
    ctx->flags = (ctx->flags | set) & ~clear;
    pthread_mutex_unlock(&ctx->mutex);
}

int find_device(hatp_ent_events_ctx* ctx, uint32_t type, int* fd)
{
    const hatp_events_subscription& s = ctx->subscription[type];
    *fd = -1;
    return haip_ipipe_get_devctx(ctx->hal, s.pipe, s.object, HAT_ENTITY_ISP, fd, nullptr, nullptr);
}

void post(void* done)
{
    if (done != nullptr)
        sem_post(static_cast<sem_t*>(done));
}

} // namespace

const char* haips_events_type_name(uint32_t type)
{
    switch (type) {
    case HAT_EVENT_TYPE_AEWB:
        return "HAT_EVENT_TYPE_AEWB";
    case HAT_EVENT_TYPE_AF:
        return "HAT_EVENT_TYPE_AF";
    case HAT_EVENT_TYPE_HIST:
        return "HAT_EVENT_TYPE_HIST";
    case HAT_EVENT_TYPE_HS_VS:
        return "HAT_EVENT_TYPE_HS_VS";
    case HAT_EVENT_TYPE_TIMEOUT:
        return "HAT_EVENT_TYPE_TIMEOUT";
    default:
        return "None";
    }
}

uint32_t haips_events_hal_to_v4l2_event(uint32_t type)
{
    return type >= HAT_EVENT_TYPE_AEWB && type <= HAT_EVENT_TYPE_HS_VS ? kEventBase + type : 0;
}

uint32_t haips_events_v4l2_to_hal_event(uint32_t id)
{
    return id >= kEventBase + 1 && id <= kEventBase + 4 ? id - kEventBase : 0;
}

uint32_t haips_events_type_to_object(uint32_t type)
{
    switch (type) {
    case HAT_EVENT_TYPE_AEWB:
        return HAT_IPIPE_OBJECT_AEWB;
    case HAT_EVENT_TYPE_AF:
        return HAT_IPIPE_OBJECT_AF;
    case HAT_EVENT_TYPE_HIST:
        return HAT_IPIPE_OBJECT_HIST;
    default:
        return HAT_IPIPE_OBJECT_MEMORY_DST;
    }
}

int haips_events_send_cmd(
    hatp_ent_events_ctx* ctx, uint32_t cmd, uint32_t param1, uint32_t param2, int sync)
{
    sem_t done;
    hatp_events_cmd record = {cmd, param1, param2, 0, nullptr};
    if (sync) {
        sem_init(&done, 0, 0);
        record.done = &done;
    }
    // One write per record: records of several senders never interleave in the pipe.
    ssize_t written = write(ctx->pipe_write, &record, sizeof record);
    if (sync) {
        // A record that did not reach the pipe is never completed: waiting would hang the sender.
        if (written == static_cast<ssize_t>(sizeof record)) {
            while (sem_wait(&done) != 0 && errno == EINTR) { }
        } else {
            ZQT_ERR(halevents_level, "%4d:%s: Cannot send command %u\n", cmd);
        }
        sem_destroy(&done);
    }
    return 0;
}

int haips_events_destroy(hatp_ent_events_ctx* ctx)
{
    if (ctx->flags & HATP_EVENTS_FLAG_THREAD) {
        haips_events_send_cmd(ctx, HATP_EVENTS_CMD_EXIT, 0, 0, 1);
        (void)osal_thread_destroy(&ctx->thread);
        set_flags(ctx, 0, HATP_EVENTS_FLAG_THREAD);
        ZQT_MSG(halevents_level, "%4d:%s: Destroy Thread complete successful\n");
    }
    if (ctx->flags & HATP_EVENTS_FLAG_PIPE) {
        // raw: fields of a calloc'd C context; its PIPE flag says they are open.
        close(ctx->pipe_read);
        close(ctx->pipe_write);
        set_flags(ctx, 0, HATP_EVENTS_FLAG_PIPE);
        ZQT_MSG(halevents_level, "%4d:%s: Destroy PIPE complete successful\n");
    }
    pthread_mutex_destroy(&ctx->mutex);
    free(ctx);
    return 0;
}

hatp_ent_events_ctx* haip_ent_events_create(hat_handle* hal, hatp_events_ctx* events)
{
    ZQT_FUNC(halevents_level, "%4d:%s: Enter (hal=%p)\n", (void*)hal);
    auto* ctx = static_cast<hatp_ent_events_ctx*>(calloc(1, sizeof(hatp_ent_events_ctx)));
    if (ctx == nullptr) {
        ZQT_ERR(halevents_level, "%4d:%s: Cannot allocate memory for struct hatp_ent_events_ctx\n");
        return nullptr;
    }
    ctx->timeout_ms = -1;
    ctx->hal = hal;
    ctx->events = events;
    pthread_mutex_init(&ctx->mutex, nullptr);
    ctx->flags = 0;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ZQT_ERR(halevents_level, "%4d:%s: Cannot create pipe\n");
        haips_events_destroy(ctx);
        return nullptr;
    }
    ctx->pipe_read = ends[0];
    ctx->pipe_write = ends[1];
    set_flags(ctx, HATP_EVENTS_FLAG_PIPE, 0);
    ZQT_MSG(halevents_level, "%4d:%s: Make PIPE complete successful\n");
    if (osal_thread_create(&ctx->thread, ctx, haips_events_thread, nullptr) != 0) {
        haips_events_destroy(ctx);
        return nullptr;
    }
    set_flags(ctx, HATP_EVENTS_FLAG_THREAD, 0);
    ZQT_MSG(halevents_level, "%4d:%s: Make Thread complete successful\n");
    return ctx;
}

int haip_ent_events_destroy(hatp_ent_events_ctx* ctx)
{
    if (ctx == nullptr)
        return 0;
    return haips_events_destroy(ctx);
}

int haip_ent_events_register_event(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type)
{
    if (ctx == nullptr)
        return -1;
    uint32_t bit = type_bit(type);
    if ((ctx->flags & bit) == bit)
        return 0; // subscribed already (or a type without a bit)
    return haips_events_send_cmd(ctx, HATP_EVENTS_CMD_SUBSCRIBE, type, pipe, 1);
}

int haip_ent_events_unregister_event(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type)
{
    (void)pipe; // the thread unsubscribes the device the subscription recorded
    if (ctx == nullptr)
        return -1;
    uint32_t bit = type_bit(type);
    if (bit != 0 && (ctx->flags & bit) != 0)
        haips_events_send_cmd(ctx, HATP_EVENTS_CMD_UNSUBSCRIBE, type, 0, 1);
    return 0;
}

int haip_ent_events_set_timeout(hatp_ent_events_ctx* ctx, int32_t milliseconds)
{
    if (ctx == nullptr)
        return -1;
    ctx->timeout_ms = milliseconds; // read afresh at the thread's next poll
    return 0;
}

int haips_events_subscribe(hatp_ent_events_ctx* ctx, uint32_t pipe, uint32_t type)
{
    if (type > HAT_EVENT_TYPE_TIMEOUT)
        return -1;
    ctx->subscription[type] = {pipe, haips_events_type_to_object(type)};
    int fd;
    int result = find_device(ctx, type, &fd);
    if (result != 0) {
        ZQT_ERR(halevents_level, "%4d:%s: Invalid handle or arguments!\n");
        return result;
    }
    uint32_t id = haips_events_hal_to_v4l2_event(type);
    if (id != 0) {
        v4l2_event_subscription request;
        memset(&request, 0, sizeof request);
        request.type = id;
        result = ioctl(fd, VIDIOC_SUBSCRIBE_EVENT, &request);
        if (result != 0) {
            HAES_ERR_FN(halevents_level,
                "%s: fail ioctl VIDIOC_SUBSCRIBE_EVENT with event : 0x%08X (%s) - %s\n", id,
                haips_events_type_name(type), strerror(errno));
            return result;
        }
    }
    set_flags(ctx, type_bit(type), 0);
    return 0;
}

int haips_events_unsubscribe(hatp_ent_events_ctx* ctx, uint32_t type)
{
    if (type > HAT_EVENT_TYPE_TIMEOUT)
        return -1;
    int fd;
    int result = find_device(ctx, type, &fd);
    if (result != 0) {
        ZQT_ERR(halevents_level, "%4d:%s: Invalid handle or arguments!\n");
        return result;
    }
    uint32_t id = haips_events_hal_to_v4l2_event(type);
    if (id != 0) {
        v4l2_event_subscription request;
        memset(&request, 0, sizeof request);
        request.type = id;
        result = ioctl(fd, VIDIOC_UNSUBSCRIBE_EVENT, &request);
        if (result != 0) {
            HAES_ERR_FN(halevents_level,
                "%s: fail ioctl VIDIOC_UNSUBSCRIBE_EVENT with event : 0x%08X (%s) - %s\n", id,
                haips_events_type_name(type), strerror(errno));
            return result;
        }
    }
    set_flags(ctx, 0, type_bit(type));
    return 0;
}

int haips_events_check(const pollfd* list, int count, int fd)
{
    for (int i = 0; i < count; i++)
        if (list[i].fd == fd)
            return -1;
    return 0;
}

int haips_events_getpfd(hatp_ent_events_ctx* ctx, pollfd* list)
{
    list[0] = {ctx->pipe_read, POLLIN, 0};
    int count = 1;
    for (uint32_t type = HAT_EVENT_TYPE_AEWB; type <= HAT_EVENT_TYPE_HS_VS; type++) {
        if ((ctx->flags & type_bit(type)) == 0)
            continue;
        int fd;
        if (find_device(ctx, type, &fd) != 0 || fd < 0)
            continue;
        if (haips_events_check(list, count, fd) == 0 && count < HATP_EVENTS_POLL_MAX)
            list[count++] = {fd, POLLPRI, 0};
    }
    return count;
}

int haips_events_add_stat(hatp_ent_events_ctx* ctx, hat_event* event)
{
    event->frame_index = -1;
    int result;
    switch (event->type) {
    case HAT_EVENT_TYPE_AEWB:
    case HAT_EVENT_TYPE_AF:
    case HAT_EVENT_TYPE_HIST:
        result = haip_stat_add_stat(ctx->hal, event->type, event);
        event->avail = result == 0 ? 1 : 0;
        break;
    case HAT_EVENT_TYPE_HS_VS:
        event->time[0] = event->time[1] = 0;
        event->seq = 0;
        event->frame_index = 0;
        event->avail = 0;
        result = 0;
        break;
    default:
        ZQT_WARN(halevents_level, "%4d:%s: Receive event type %s, which is not expect\n",
            haips_events_type_name(event->type));
        result = -1;
        break;
    }
    if (result == 0) {
        (void)haip_events_send_event(ctx->events, event);
        ZQT_MSG(halevents_level, "%4d:%s: Send events: %s, seq=%d\n",
            haips_events_type_name(event->type), (int)event->seq);
    }
    return result;
}

void* haips_events_thread(void* argument)
{
    auto* ctx = static_cast<hatp_ent_events_ctx*>(argument);
    pollfd list[HATP_EVENTS_POLL_MAX];
    memset(list, 0, sizeof list);
    int count = haips_events_getpfd(ctx, list);
    hatp_events_cmd command;
    void* exit_done = nullptr;
    bool exit = false;
    while (!exit) {
        int ready = poll(list, count, ctx->timeout_ms);
        hat_event event;
        memset(&event, 0, sizeof event);
        if (ready == 0) {
            HAL_STAMPED(
                halevents_level, ZQT_DBG_MSG, "%4d:%010u:%06u:%s: Event WakeUp by Timeout\n");
            if (ctx->flags & type_bit(HAT_EVENT_TYPE_TIMEOUT)) {
                osal_time now;
                (void)osal_time_now(&now);
                event.type = HAT_EVENT_TYPE_TIMEOUT;
                event.time[0] = static_cast<uint32_t>(now.sec);
                event.time[1] = static_cast<uint32_t>(now.usec);
                event.frame_index = -1;
                (void)haip_events_send_event(ctx->events, &event);
            }
        }
        if (ready > 0 && (list[0].revents & POLLIN)) {
            ssize_t got = read(ctx->pipe_read, &command, sizeof command);
            if (got != static_cast<ssize_t>(sizeof command)) {
                ZQT_ERR(halevents_level, "%4d:%s: Incorrect reading of pipe message: size=%d\n",
                    (int)got);
                continue; // device events stay pending for the next poll
            }
            switch (command.cmd) {
            case HATP_EVENTS_CMD_SUBSCRIBE:
                command.result = static_cast<uint32_t>(
                    haips_events_subscribe(ctx, command.param2, command.param1));
                count = haips_events_getpfd(ctx, list);
                break;
            case HATP_EVENTS_CMD_UNSUBSCRIBE:
                command.result
                    = static_cast<uint32_t>(haips_events_unsubscribe(ctx, command.param1));
                count = haips_events_getpfd(ctx, list);
                break;
            case HATP_EVENTS_CMD_EXIT:
                exit = true;
                exit_done = command.done;
                continue; // completed after the loop
            default:
                break;
            }
            post(command.done);
        }
        hat_event slots[HATP_EVENTS_TYPES];
        memset(slots, 0, sizeof slots);
        for (int i = 1; ready > 0 && i < count; i++) {
            if ((list[i].revents & POLLPRI) == 0)
                continue;
            v4l2_event raw;
            memset(&raw, 0, sizeof raw);
            while (ioctl(list[i].fd, VIDIOC_DQEVENT, &raw) == 0) {
                hat_event& working = event;
                working.type = haips_events_v4l2_to_hal_event(raw.type);
                working.time[0] = static_cast<uint32_t>(raw.timestamp.tv_sec);
                working.time[1] = static_cast<uint32_t>(raw.timestamp.tv_nsec / 1000);
                working.seq = raw.sequence;
                working.frame_index = 0;
                working.avail = 1;
                if (working.type <= HAT_EVENT_TYPE_TIMEOUT)
                    slots[working.type] = working;
            }
        }
        for (uint32_t type = HAT_EVENT_TYPE_AEWB; type <= HAT_EVENT_TYPE_TIMEOUT; type++) {
            if (slots[type].avail == 0)
                continue;
            event = slots[type];
            if (ctx->flags & type_bit(type))
                haips_events_add_stat(ctx, &event);
        }
    }
    post(exit_done);
    return nullptr;
}

namespace {

const hatp_events_entity_ops kEventsEntityOps = {haip_ent_events_create, haip_ent_events_destroy,
    haip_ent_events_register_event, haip_ent_events_unregister_event, haip_ent_events_set_timeout};

} // namespace

void hal_entities_bind() { haip_events_bind_entity(&kEventsEntityOps); }
