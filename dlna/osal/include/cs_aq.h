// Circular array queue over caller storage: fixed-size elements copied in and out. It takes no
// lock; the task runtime guards the queues it keeps.
#ifndef ZJX_DLNA_CS_AQ_H
#define ZJX_DLNA_CS_AQ_H

struct cs_aq {
    int capacity;
    int element_size;
    int count;
    int read_index;
    int write_index;
    unsigned char* storage; // capacity x element_size bytes, owned by the caller
    int valid;
};

[[nodiscard]] int cs_aq_create(cs_aq* queue, int capacity, int element_size, void* storage);
[[nodiscard]] int cs_aq_push(cs_aq* queue, const void* element);
[[nodiscard]] int cs_aq_push_first(cs_aq* queue, const void* element);
void* cs_aq_pop(cs_aq* queue, void* destination);
void* cs_aq_peek(cs_aq* queue);
void* cs_aq_get_pushptr(cs_aq* queue);
[[nodiscard]] int cs_aq_reset(cs_aq* queue);
int cs_aq_delete(cs_aq* queue);

#endif
