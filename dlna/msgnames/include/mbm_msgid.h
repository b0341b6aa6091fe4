// Message names for traces and the linear look-ups over the controller's handler tables.
#ifndef ZJX_DLNA_MBM_MSGID_H
#define ZJX_DLNA_MBM_MSGID_H

#include <cstdint>

const char* MBM_MessageID2String(uint32_t id);

// One row of a handler table: the id and its handler (of the table's own type).
struct mediasys_handler_row {
    uint32_t id;
    void* handler;
};

void* mediasys_FindMsgHandler(uint32_t id, const mediasys_handler_row* table, int count);
void* mediasys_FindNotiHandler(uint32_t id, const mediasys_handler_row* table, int count);
void* mediasys_FindFreeHandler(uint32_t id, const mediasys_handler_row* table, int count);
void* mediasys_FindControlHandler(uint32_t id, const mediasys_handler_row* table, int count);
void* mediasys_FindResourceHandler(uint32_t id, const mediasys_handler_row* table, int count);

#endif
