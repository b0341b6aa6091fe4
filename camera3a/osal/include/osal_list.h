// Circular doubly linked list embedded in the caller's records, and the line trimmer used by
// the configuration reader.
#ifndef CAMERA3A_OSAL_LIST_H
#define CAMERA3A_OSAL_LIST_H

#include <cstddef>
#include <cstdint>

struct osal_list {
    osal_list* next;
    osal_list* prev;
};

// Values left in a removed node so a stale use shows.
#define OSAL_LIST_POISON_NEXT ((osal_list*)(uintptr_t)0x00100100)
#define OSAL_LIST_POISON_PREV ((osal_list*)(uintptr_t)0x00200200)

void list_init(osal_list* head);
void list_insert(osal_list* node, osal_list* prev, osal_list* next);
void list_add_tail(osal_list* node, osal_list* head);
void list_link(osal_list* prev, osal_list* next);
void list_del(osal_list* node);
[[nodiscard]] int list_empty(const osal_list* head);

// The record that holds `node` as its member `member`.
#define osal_list_entry(node, type, member)                                                        \
    reinterpret_cast<type*>(reinterpret_cast<char*>(node) - offsetof(type, member))

// Cuts trailing " \t\r\n" in place; returns the text past the leading ones.
char* trim_text(char* text);

#endif
