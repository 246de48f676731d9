#pragma once

// Intrusive singly linked lists over the `next` pointer that each element
// carries. They own nothing and allocate nothing, so elements can move
// between a free stack, a queue and a sorted list without touching the heap.

#include <cstdint>
#include <type_traits>

namespace Tr {

namespace ZLinkedListDetail {

// Takes the first element off a list given by its head and count; null when empty.
template <typename P>
P unlinkHead(P& head, int32_t& count)
{
    P element = head;
    if (element != nullptr) {
        head = element->next;
        element->next = nullptr;
        --count;
    }
    return element;
}

} // namespace ZLinkedListDetail

// Kept in the order of a comparison; equal keys stay in insertion order.
template <typename P>
class ZLinkedListSorted {
    static_assert(std::is_pointer<P>::value, "ZLinkedListSorted links pointers: ZLinkedListSorted<Foo*>");

public:
    class Compare {
    public:
        virtual ~Compare() = default;
        // Negative, 0 or positive as existing sorts before, with or after added.
        virtual int32_t compare(P existing, P added) = 0;
    };

    P head = nullptr;
    int32_t count = 0;
    Compare* compare = nullptr;

    explicit ZLinkedListSorted(Compare* order = nullptr) : compare(order) {}

    void insert(P element)
    {
        if (element == nullptr)
            return;
        if (head == nullptr || compare->compare(head, element) > 0) {
            element->next = head;
            head = element;
        } else {
            P at = head;
            while (at->next != nullptr && compare->compare(at->next, element) <= 0)
                at = at->next;
            element->next = at->next;
            at->next = element;
        }
        ++count;
    }

    // Takes the first element off the list; null when empty.
    P popHead() { return ZLinkedListDetail::unlinkHead(head, count); }
};

// First in, first out.
template <typename P>
class ZLinkedListQueue {
    static_assert(std::is_pointer<P>::value, "ZLinkedListQueue links pointers: ZLinkedListQueue<Foo*>");

public:
    P head = nullptr;
    P tail = nullptr;
    int32_t count = 0;

    void append(P element)
    {
        if (element == nullptr)
            return;
        element->next = nullptr;
        if (tail != nullptr)
            tail->next = element;
        tail = element;
        if (head == nullptr)
            head = element;
        ++count;
    }

    // Takes the first element off the queue; null when empty.
    P popHead()
    {
        P element = ZLinkedListDetail::unlinkHead(head, count);
        if (element != nullptr && head == nullptr)
            tail = nullptr;
        return element;
    }
};

// Last in, first out.
template <typename P>
class ZLinkedListStack {
    static_assert(std::is_pointer<P>::value, "ZLinkedListStack links pointers: ZLinkedListStack<Foo*>");

public:
    P head = nullptr;
    int32_t count = 0;

    void push(P element)
    {
        if (element == nullptr)
            return;
        element->next = head;
        head = element;
        ++count;
    }

    // Null when empty.
    P pop() { return ZLinkedListDetail::unlinkHead(head, count); }
};

} // namespace Tr
