// Message names for traces and the linear look-ups over the controller's handler tables.
#ifndef ZJX_DLNA_MBM_MSGID_H
#define ZJX_DLNA_MBM_MSGID_H

#include <cstdint>

const char* MBM_MessageID2String(uint32_t id);

// One row of a handler table: the id and its handler. The tables of the message system have rows
// of this shape with the handler of their own type; the look-ups take any of them.
struct mediasys_handler_row {
    uint32_t id;
    void* function;
};

// The handler of the first row with the id, or none (also for a missing table).
template <typename Row>
auto mediasys_find_handler(uint32_t id, const Row* table, int count) -> decltype(table->function)
{
    if (table == nullptr)
        return nullptr;
    for (int i = 0; i < count; ++i)
        if (table[i].id == id)
            return table[i].function;
    return nullptr;
}

template <typename Row> auto mediasys_FindMsgHandler(uint32_t id, const Row* table, int count)
{
    return mediasys_find_handler(id, table, count);
}
template <typename Row> auto mediasys_FindNotiHandler(uint32_t id, const Row* table, int count)
{
    return mediasys_find_handler(id, table, count);
}
template <typename Row> auto mediasys_FindFreeHandler(uint32_t id, const Row* table, int count)
{
    return mediasys_find_handler(id, table, count);
}
template <typename Row> auto mediasys_FindControlHandler(uint32_t id, const Row* table, int count)
{
    return mediasys_find_handler(id, table, count);
}
template <typename Row> auto mediasys_FindResourceHandler(uint32_t id, const Row* table, int count)
{
    return mediasys_find_handler(id, table, count);
}

#endif
