// Event distribution of the HAL: registrations per event type and pipe, and the delivery of
// each event from the events thread to every callback of its type. The events entity is
// asked to subscribe a type at its first registration and to drop it after its last.
#include "hal_events.h"

#include <atomic>
#include <cstdlib>

#include "hal_ipipe_ctrl.h"
#include "hal_log.h"
#include "hal_manager.h"

ZQT_DBG_VARIABLE(hal_events, "HALEVENTS", "HAL Public - Events", 7);

namespace {

struct hatp_events_reg {
    osal_list link;
    uint32_t type;
    uint32_t pipe;
    hat_event_cb callback;
    void* priv;
    uint32_t owner;
};

std::atomic<const hatp_events_entity_ops*> g_entity_ops{nullptr};

hatp_events_reg* reg_of(osal_list* link) { return osal_list_entry(link, hatp_events_reg, link); }

// The distribution context, reachable only through a pipe that is enabled and holds
// MEMORY_DST.
hatp_events_ctx* find_ctx(hat_handle* hal, uint32_t pipe, const char* func)
{
    void* ctx = nullptr;
    int result = haip_ipipe_get_devctx(
        hal, pipe, HAT_IPIPE_OBJECT_MEMORY_DST, HAT_ENTITY_EVENTS, nullptr, &ctx, nullptr);
    if (result != 0 || !ctx) {
        HAL_LINE(hal_events_level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, "%4d:%s: Invalid arguments!",
            (int)getpid(), func);
        return nullptr;
    }
    return static_cast<hatp_events_ctx*>(ctx);
}

} // namespace

void haip_events_bind_entity(const hatp_events_entity_ops* ops) { g_entity_ops.store(ops); }

hatp_events_ctx* haip_events_create(hat_handle* hal)
{
    auto* ctx = static_cast<hatp_events_ctx*>(calloc(1, sizeof(hatp_events_ctx)));
    if (!ctx) {
        ZQT_ERR(hal_events_level, "%4d:%s: Cannot allocate memory for struct hatp_events_ctx");
        return nullptr;
    }
    pthread_mutex_init(&ctx->mutex, nullptr);
    ctx->hal = hal;
    list_init(&ctx->list);
    ctx->entity_ops = g_entity_ops.load();
    if (ctx->entity_ops)
        ctx->entity = ctx->entity_ops->create(hal, ctx);
    else
        ZQT_WARN(
            hal_events_level, "%4d:%s: No events entity bound: the HAL has no events thread\n");
    return ctx;
}

int haip_events_destroy(hatp_events_ctx* ctx)
{
    if (!ctx)
        return 0;
    if (ctx->entity)
        ctx->entity_ops->destroy(ctx->entity);
    ctx->entity = nullptr;
    // Registrations left behind by their owners go with the context.
    while (!list_empty(&ctx->list)) {
        hatp_events_reg* reg = reg_of(ctx->list.next);
        list_del(&reg->link);
        free(reg);
    }
    pthread_mutex_destroy(&ctx->mutex);
    free(ctx);
    return 0;
}

int haip_events_send_event(hatp_events_ctx* ctx, hat_event* event)
{
    if (!ctx || !event) {
        ZQT_ERR(hal_events_level, "%4d:%s: Invalid arguments!");
        return -1;
    }
    event->seq = ctx->seq;
    int result = 0;
    pthread_mutex_lock(&ctx->mutex);
    for (osal_list* link = ctx->list.next; link != &ctx->list; link = link->next) {
        hatp_events_reg* reg = reg_of(link);
        if (reg->callback && reg->type == event->type)
            result = reg->callback(reg->priv, event);
    }
    pthread_mutex_unlock(&ctx->mutex);
    ctx->seq++;
    return result;
}

int haip_events_register_event(hat_handle* hal, uint32_t pipe, uint32_t type, hat_event_cb callback,
    void* priv, uint32_t owner)
{
    hatp_events_ctx* ctx = find_ctx(hal, pipe, __func__);
    if (!ctx)
        return -1;
    if (!ctx->entity) {
        // Without an events thread no event would ever arrive: refuse instead of pretending.
        ZQT_WARN(
            hal_events_level, "%4d:%s: No events thread: type %d can't be registered\n", (int)type);
        return -1;
    }
    auto* reg = static_cast<hatp_events_reg*>(calloc(1, sizeof(hatp_events_reg)));
    if (!reg) {
        ZQT_ERR(hal_events_level, "%4d:%s: Can't allocate memory");
        return -1;
    }
    reg->type = type;
    reg->pipe = pipe;
    reg->callback = callback;
    reg->priv = priv;
    reg->owner = owner;
    pthread_mutex_lock(&ctx->mutex);
    list_add_tail(&reg->link, &ctx->list);
    pthread_mutex_unlock(&ctx->mutex);
    return ctx->entity_ops->register_event(ctx->entity, pipe, type);
}

int haip_events_unregister_event(hat_handle* hal, uint32_t pipe, uint32_t type, uint32_t owner)
{
    hatp_events_ctx* ctx = find_ctx(hal, pipe, __func__);
    if (!ctx)
        return -1;
    int count = 0;
    pthread_mutex_lock(&ctx->mutex);
    for (osal_list *link = ctx->list.next, *next; link != &ctx->list; link = next) {
        next = link->next;
        hatp_events_reg* reg = reg_of(link);
        if (reg->type != type)
            continue;
        count++;
        if (reg->pipe == pipe && reg->owner == owner) {
            list_del(&reg->link);
            free(reg);
            count--;
        }
    }
    pthread_mutex_unlock(&ctx->mutex);
    if (count != 0)
        return 0;
    if (!ctx->entity)
        return 0;
    return ctx->entity_ops->unregister_event(ctx->entity, pipe, type);
}

int haip_events_reset(hat_handle* hal, uint32_t pipe, uint32_t)
{
    // Registrations stay: their owners unregister them explicitly, and the server must never
    // lose a callback it still counts as registered.
    return find_ctx(hal, pipe, __func__) ? 0 : -1;
}

int hai_events_register_event(
    hat_handle* hal, uint32_t pipe, uint32_t type, hat_event_cb callback, void* priv)
{
    return haip_events_register_event(hal, pipe, type, callback, priv, HATP_EVENTS_OWNER_PUBLIC);
}

int hai_events_unregister_event(hat_handle* hal, uint32_t pipe, uint32_t type)
{
    return haip_events_unregister_event(hal, pipe, type, HATP_EVENTS_OWNER_PUBLIC);
}

int hai_events_reset(hat_handle* hal, uint32_t pipe)
{
    hatp_events_ctx* ctx = find_ctx(hal, pipe, __func__);
    if (!ctx)
        return -1;
    ctx->seq = 0;
    return haip_events_reset(hal, pipe, HATP_EVENTS_OWNER_PUBLIC);
}

// reach-kept: HAL interface; no component calls it through the HAL object
int hai_events_set_timeout(hat_handle* hal, uint32_t pipe, uint32_t milliseconds)
{
    hatp_events_ctx* ctx = find_ctx(hal, pipe, __func__);
    if (!ctx)
        return -1;
    if (milliseconds == 0)
        milliseconds = 1;
    if (milliseconds > 10000)
        milliseconds = 10000;
    if (!ctx->entity) {
        ZQT_WARN(hal_events_level, "%4d:%s: No events thread: time-out not set\n");
        return -1;
    }
    return ctx->entity_ops->set_timeout(ctx->entity, static_cast<int32_t>(milliseconds));
}
