// Statistics queues between the HAL events thread and the server's main thread. Buffers are
// made once per configuration; per frame only list links move and one small record is copied,
// each queue's lists and fills guarded by the queue's own mutex.
#include "hal_stat.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "hal_ipipe.h"
#include "hal_ipipe_ctrl.h"
#include "hal_log.h"
#include "hal_manager.h"

ZQT_DBG_VARIABLE(hal_stat, "HALSTAT", "HAL Public - Statistic", 7);

namespace {

bool valid_type(uint32_t type) { return type >= HAT_STAT_AEWB && type <= HAT_STAT_HIST; }

uint32_t type_object(uint32_t type)
{
    switch (type) {
    case HAT_STAT_AEWB:
        return HAT_IPIPE_OBJECT_AEWB;
    case HAT_STAT_AF:
        return HAT_IPIPE_OBJECT_AF;
    case HAT_STAT_HIST:
        return HAT_IPIPE_OBJECT_HIST;
    default:
        return HAT_IPIPE_OBJECT_NOTHING;
    }
}

uint32_t type_subdev(uint32_t type)
{
    switch (type) {
    case HAT_STAT_AEWB:
        return HAT_SUBDEV_AEWB;
    case HAT_STAT_AF:
        return HAT_SUBDEV_AF;
    default:
        return HAT_SUBDEV_HIST;
    }
}

hatp_stat_node* node_of(osal_list* link) { return osal_list_entry(link, hatp_stat_node, link); }

void free_list(osal_list* head)
{
    while (!list_empty(head)) {
        hatp_stat_node* node = node_of(head->next);
        list_del(&node->link);
        free(node->data);
        free(node);
    }
}

void free_queue_buffers(hatp_stat_queue* queue)
{
    free_list(&queue->locked);
    free_list(&queue->full);
    free_list(&queue->free);
}

void push(hatp_stat_node* node, osal_list* list, uint32_t type, const char* name)
{
    list_add_tail(&node->link, list);
    HAL_LINE(hal_stat_level, 0x100, ZQT_PRIO_DEBUG, "%4d:%s: Push buf=%08X of type=%d in %s list\n",
        (int)getpid(), "haip_stat", static_cast<unsigned>(reinterpret_cast<uintptr_t>(node)),
        (int)type, name);
}

// The statistics context of a public operation, found through the pipe so that the type's
// object must be configured in an enabled pipe.
int public_ctx(hat_handle* hal, uint32_t pipe, uint32_t type, hatp_stat_ctx** out, const char* func)
{
    void* ctx = nullptr;
    int result = haip_ipipe_get_devctx(
        hal, pipe, type_object(type), HAT_ENTITY_STATISTIC, nullptr, &ctx, nullptr);
    if (result != 0) {
        HAL_LINE(hal_stat_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid handle!\n",
            (int)getpid(), func);
        return -1;
    }
    if (!ctx) {
        HAL_LINE(hal_stat_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid context!\n",
            (int)getpid(), func);
        return -1;
    }
    *out = static_cast<hatp_stat_ctx*>(ctx);
    return 0;
}

int haips_stat_fill(hatp_stat_ctx* ctx, uint32_t type, hatp_stat_node* node, int32_t frame)
{
    ZQT_MSG(hal_stat_level,
        type == HAT_STAT_AEWB     ? "%4d:%s: AEWB buffer size %d\n"
            : type == HAT_STAT_AF ? "%4d:%s: AF buffer size %d\n"
                                  : "%4d:%s: HIST buffer size %d\n",
        (int)node->size);
    if (!valid_type(type)) {
        ZQT_ERR(hal_stat_level, "%4d:%s: Invalid arguments!\n");
        return -1;
    }
    int fd = -1;
    hat_iface* table = nullptr;
    int result = haip_mngr_get_devctx(
        ctx->hal, type_subdev(type), type_object(type), HAT_ENTITY_ISP, &fd, nullptr, &table);
    if (result != 0) {
        ZQT_ERR(hal_stat_level, "%4d:%s: Invalid handle!\n");
        return result;
    }
    if (!table)
        return -1;
    hat_iface_isp* isp = hat_iface_as<hat_iface_isp>(table);
    int (*current)(hat_iface*, int, uint16_t*) = nullptr;
    int (*read)(hat_iface*, int, hat_stat_buffer*, uint16_t) = nullptr;
    switch (type) {
    case HAT_STAT_AEWB:
        current = isp->current_aewb_statistic_number;
        read = isp->read_aewb_statistic;
        if (!read)
            ZQT_WARN(hal_stat_level, "%4d:%s: Not implemented read_aewb_statistic()\n");
        else if (!current)
            ZQT_WARN(hal_stat_level, "%4d:%s: Not implemented current_aewb_statistic_number()\n");
        break;
    case HAT_STAT_AF:
        current = isp->current_af_statistic_number;
        read = isp->read_focus_statistic;
        if (!read)
            ZQT_WARN(hal_stat_level, "%4d:%s: Not implemented read_focus_statistic()\n");
        else if (!current)
            ZQT_WARN(hal_stat_level, "%4d:%s: Not implemented current_af_statistic_number()\n");
        break;
    default:
        current = isp->current_hist_statistic_number;
        read = isp->read_histogram;
        if (!current)
            ZQT_WARN(hal_stat_level, "%4d:%s: Not implemented current_hist_statistic_number()\n");
        else if (!read)
            ZQT_WARN(hal_stat_level, "%4d:%s: Not implemented read_histogram()\n");
        break;
    }
    if (!current || !read)
        return -1;

    uint16_t n;
    if (frame == -1) {
        uint16_t c = 0;
        current(table, fd, &c);
        if (type == HAT_STAT_HIST)
            n = static_cast<uint16_t>((c <= 1 ? c - 2 : c - 1) & 0xFFF);
        else
            n = c == 0 ? 4094 : static_cast<uint16_t>(c - 1);
        if (type == HAT_STAT_AEWB)
            ZQT_LOG(hal_stat_level, 0x40, ZQT_PRIO_DEBUG,
                "%4d:%s: AEWB stat: current: %d, stat: %d\n", c, n);
        else if (type == HAT_STAT_AF)
            ZQT_LOG(hal_stat_level, 0x40, ZQT_PRIO_DEBUG,
                "%4d:%s: AF   stat: current: %d, stat: %d\n", c, n);
    } else {
        n = static_cast<uint16_t>(frame);
    }
    node->info.buffer = node->data;
    node->info.frame = n;
    node->info.size = node->size;
    if (type == HAT_STAT_HIST && n == 4095)
        return -1;
    result = read(table, fd, &node->info, n);
    if (result != 0 && type == HAT_STAT_AEWB)
        ZQT_WARN(hal_stat_level, "%4d:%s: Can't get AEWB statistic with number %d\n", n);
    if (result != 0 && type == HAT_STAT_AF)
        ZQT_WARN(hal_stat_level, "%4d:%s: Can't get AF statistic with number %d\n", n);
    if (hal_stat_level & 0x80) {
        const char* label = type == HAT_STAT_AEWB ? "AEWB" : type == HAT_STAT_AF ? "AF  " : "HIST";
        ZQT_LOG(hal_stat_level, 0x80, ZQT_PRIO_DEBUG,
            "%4d:%s: Stat %s: curr=%5d, frame=%5d, time=%6d:%06d, size=%d, update=%d\n", label,
            node->info.curr, node->info.frame, (int)node->info.time[0], (int)node->info.time[1],
            (int)node->info.size, node->info.update);
    }
    return result;
}

} // namespace

hatp_stat_ctx* haip_stat_create(hat_handle* hal)
{
    auto* ctx = static_cast<hatp_stat_ctx*>(calloc(1, sizeof(hatp_stat_ctx)));
    if (!ctx)
        return nullptr;
    ctx->hal = hal;
    for (auto& queue : ctx->queue) {
        list_init(&queue.free);
        list_init(&queue.full);
        list_init(&queue.locked);
        pthread_mutex_init(&queue.mutex, nullptr);
        queue.buffer_size = 0;
    }
    return ctx;
}

int haip_stat_destroy(hatp_stat_ctx* ctx)
{
    if (!ctx)
        return 0;
    for (auto& queue : ctx->queue) {
        free_queue_buffers(&queue);
        pthread_mutex_destroy(&queue.mutex);
    }
    free(ctx);
    return 0;
}

int haip_stat_add_stat(hat_handle* hal, uint32_t type, const hat_event* event)
{
    void* found = nullptr;
    int result = haip_mngr_get_ctx(hal, HAT_ENTITY_STATISTIC, &found, nullptr);
    if (result != 0) {
        ZQT_ERR(hal_stat_level, "%4d:%s: Invalid handle!\n");
        return result;
    }
    if (!found) {
        ZQT_ERR(hal_stat_level, "%4d:%s: Invalid context!\n");
        return -1;
    }
    if (!valid_type(type)) {
        ZQT_WARN(hal_stat_level, "%4d:%s: Incorrect type of statistic queue: %d\n", (int)type);
        return -1;
    }
    auto* ctx = static_cast<hatp_stat_ctx*>(found);
    hatp_stat_queue* queue = &ctx->queue[type - 1];
    pthread_mutex_lock(&queue->mutex);
    hatp_stat_node* node;
    if (!list_empty(&queue->free)) {
        node = node_of(queue->free.prev);
    } else if (!list_empty(&queue->full)) {
        node = node_of(queue->full.prev);
        ZQT_MSG(hal_stat_level, "%4d:%s: Preventing overwrite already filled stat\n");
    } else {
        ZQT_WARN(hal_stat_level, "%4d:%s: Skip available statistic. Don't exist free buffer\n");
        pthread_mutex_unlock(&queue->mutex);
        return -1;
    }
    list_del(&node->link);
    result = haips_stat_fill(ctx, type, node, event ? event->frame_index : -1);
    if (result == 0)
        push(node, &queue->full, type, "FULL");
    else
        push(node, &queue->free, type, "FREE");
    pthread_mutex_unlock(&queue->mutex);
    return result;
}

int hai_stat_config(hat_handle* hal, uint32_t pipe, uint32_t type, uint32_t count, uint32_t size)
{
    if (!valid_type(type)) {
        ZQT_WARN(hal_stat_level, "%4d:%s: Incorrect type of statistic queue: %d\n", (int)type);
        return -1;
    }
    hatp_stat_ctx* ctx;
    if (public_ctx(hal, pipe, type, &ctx, __func__) != 0)
        return -1;
    hatp_stat_queue* queue = &ctx->queue[type - 1];
    pthread_mutex_lock(&queue->mutex);
    free_queue_buffers(queue);
    queue->buffer_size = size;
    int result = 0;
    for (uint32_t i = 0; i < count; i++) {
        auto* node = static_cast<hatp_stat_node*>(calloc(1, sizeof(hatp_stat_node)));
        if (!node) {
            ZQT_WARN(
                hal_stat_level, "%4d:%s: Can't allocate memory for statistic buffer structure\n");
            result = -1;
            break;
        }
        node->data = size ? static_cast<uint8_t*>(calloc(1, size)) : nullptr;
        if (!node->data) {
            ZQT_WARN(hal_stat_level, "%4d:%s: Can't allocate memory for statistic buffer\n");
            free(node);
            result = -1;
            break;
        }
        node->size = size;
        list_add_tail(&node->link, &queue->free);
    }
    pthread_mutex_unlock(&queue->mutex);
    return result;
}

int hai_stat_clear(hat_handle* hal, uint32_t pipe, uint32_t type)
{
    if (!valid_type(type)) {
        ZQT_WARN(hal_stat_level, "%4d:%s: Incorrect type of statistic queue: %d\n", (int)type);
        return -1;
    }
    hatp_stat_ctx* ctx;
    if (public_ctx(hal, pipe, type, &ctx, __func__) != 0)
        return -1;
    hatp_stat_queue* queue = &ctx->queue[type - 1];
    pthread_mutex_lock(&queue->mutex);
    for (osal_list* list : {&queue->locked, &queue->full}) {
        while (!list_empty(list)) {
            hatp_stat_node* node = node_of(list->next);
            list_del(&node->link);
            list_add_tail(&node->link, &queue->free);
        }
    }
    pthread_mutex_unlock(&queue->mutex);
    return 0;
}

int hai_stat_reset(hat_handle* hal, uint32_t pipe)
{
    for (uint32_t type = HAT_STAT_AEWB; type <= HAT_STAT_HIST; type++) {
        if (haip_ipipe_check_object(hal, pipe, type_object(type)) != 0)
            continue;
        hatp_stat_ctx* ctx;
        if (public_ctx(hal, pipe, type, &ctx, __func__) != 0)
            return -1;
        hatp_stat_queue* queue = &ctx->queue[type - 1];
        pthread_mutex_lock(&queue->mutex);
        free_queue_buffers(queue);
        pthread_mutex_unlock(&queue->mutex);
    }
    return 0;
}

int hai_stat_pull_and_lock(hat_handle* hal, uint32_t pipe, uint32_t type, hat_stat_buffer* out)
{
    if (!valid_type(type)) {
        ZQT_WARN(hal_stat_level, "%4d:%s: Incorrect type of statistic queue: %d\n", (int)type);
        return -1;
    }
    hatp_stat_ctx* ctx;
    if (public_ctx(hal, pipe, type, &ctx, __func__) != 0)
        return -1;
    hatp_stat_queue* queue = &ctx->queue[type - 1];
    pthread_mutex_lock(&queue->mutex);
    int result = -1;
    if (list_empty(&queue->full)) {
        ZQT_WARN(hal_stat_level, "%4d:%s: Missign filled statistic\n");
    } else {
        hatp_stat_node* node = node_of(queue->full.next);
        list_del(&node->link);
        if (out)
            *out = node->info;
        push(node, &queue->locked, type, "LOCK");
        result = 0;
    }
    pthread_mutex_unlock(&queue->mutex);
    return result;
}

int hai_stat_push_and_unlock(hat_handle* hal, uint32_t pipe, uint32_t type, const hat_stat_buffer*)
{
    if (!valid_type(type)) {
        ZQT_WARN(hal_stat_level, "%4d:%s: Incorrect type of statistic queue: %d\n", (int)type);
        return -1;
    }
    hatp_stat_ctx* ctx;
    if (public_ctx(hal, pipe, type, &ctx, __func__) != 0)
        return -1;
    hatp_stat_queue* queue = &ctx->queue[type - 1];
    pthread_mutex_lock(&queue->mutex);
    int result = -1;
    if (list_empty(&queue->locked)) {
        ZQT_WARN(hal_stat_level, "%4d:%s: Missign lockled statistic\n");
    } else {
        hatp_stat_node* node = node_of(queue->locked.next);
        list_del(&node->link);
        push(node, &queue->free, type, "FREE");
        result = 0;
    }
    pthread_mutex_unlock(&queue->mutex);
    return result;
}
