/*
 * Keeps elements between two sentinels, so linking at the tail needs no special case for an empty
 * list.
 */
#include "io/g_list.h"

void GNode::Unlink() {
    if (prev != nullptr) prev->next = next;
    if (next != nullptr) next->prev = prev;
    next = nullptr;
    prev = nullptr;
    if (list != nullptr) --list->count;
    list = nullptr;
}

void GList::Init() {
    head.next = &tail;
    head.prev = nullptr;
    head.list = this;
    tail.next = nullptr;
    tail.prev = &head;
    tail.list = this;
    count = 0;
}

// The element must be unlinked first: its old neighbours and old count are not updated here.
void GList::AddTail(GNode* element) {
    if (element == nullptr || tail.prev == nullptr) return;
    element->prev = tail.prev;
    element->next = &tail;
    tail.prev->next = element;
    tail.prev = element;
    element->list = this;
    ++count;
}
