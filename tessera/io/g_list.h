#pragma once

#include <cstdint>

// An intrusive doubly linked list with head and tail sentinels and a count.
// Elements derive from GNode; the registries of file objects and the section
// and INI containers are built on it. No lock of its own: the owner guards it.

class GList;

class GNode {
public:
    GNode() = default;
    GNode(const GNode&) = delete;
    GNode& operator=(const GNode&) = delete;

    // Takes the node out of its list (count - 1); an unlinked node stays as it is.
    void Unlink();

    GNode* next = nullptr;  // null for the tail sentinel and for an unlinked node
    GNode* prev = nullptr;  // null for the head sentinel and for an unlinked node
    GList* list = nullptr;  // the holding list; null when unlinked
};

class GList {
public:
    GList() { Init(); }
    GList(const GList&) = delete;
    GList& operator=(const GList&) = delete;

    // Makes the list empty: head and tail linked to each other, count 0.
    void Init();
    // Links node after the last element; nothing for a null node or a list
    // whose tail sentinel was never linked.
    void AddTail(GNode* node);

    GNode* First() const { return head.next; }
    // True for the tail sentinel, where iteration stops.
    static bool IsEnd(const GNode* node) { return node == nullptr || node->next == nullptr; }
    bool Empty() const { return count == 0; }

    GNode node;  // own node: a list can be an element of another list
    GNode head;
    GNode tail;
    int32_t count = 0;
};
