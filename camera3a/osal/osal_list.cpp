// Embedded circular lists (the configuration groups and options hang on these) and the
// trimmer for configuration lines.
#include "osal_list.h"

#include <cstring>

void list_init(osal_list* head)
{
    head->next = head;
    head->prev = head;
}

void list_insert(osal_list* node, osal_list* prev, osal_list* next)
{
    next->prev = node;
    node->next = next;
    node->prev = prev;
    prev->next = node;
}

void list_add_tail(osal_list* node, osal_list* head) { list_insert(node, head->prev, head); }

void list_link(osal_list* prev, osal_list* next)
{
    next->prev = prev;
    prev->next = next;
}

void list_del(osal_list* node)
{
    list_link(node->prev, node->next);
    node->next = OSAL_LIST_POISON_NEXT;
    node->prev = OSAL_LIST_POISON_PREV;
}

int list_empty(const osal_list* head) { return head->next == head; }

char* trim_text(char* text)
{
    size_t lead = strspn(text, " \t\n\r");
    size_t n = strlen(text);
    while (n > 0 && strchr(" \t\r\n", text[n - 1]) != nullptr)
        text[--n] = '\0';
    // A text of blanks only: everything was cut, the leading count no longer applies.
    return lead > n ? text + n : text + lead;
}
