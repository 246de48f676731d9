#pragma once

// ZOwnedList<T*>: a ZList that owns its elements and deletes them when they
// leave the list, unless they are detached.

#include "foundation/ZList.h"

#include <type_traits>

namespace Tr {

template <typename P>
class ZOwnedList : public ZList<P> {
    static_assert(std::is_pointer<P>::value, "ZOwnedList holds pointers: ZOwnedList<Foo*>");

public:
    ZOwnedList() = default;
    ZOwnedList(const ZOwnedList&) = delete;
    ZOwnedList& operator=(const ZOwnedList&) = delete;

    ~ZOwnedList() override
    {
        deleteAll();
    }

    // Deletes the element held at index, then stores value.
    void set(int index, const P& value) override
    {
        if (index < 0 || index >= this->count)
            return;
        P old = this->items[index];
        this->items[index] = value;
        if (old != value)
            delete old;
    }

    void clear(int newCapacity = 0) override
    {
        deleteAll();
        ZList<P>::setCapacity(newCapacity, false);
    }

    void removeAll() override
    {
        deleteAll();
    }

    void add(const P& value) override
    {
        ZList<P>::add(value);
    }

    bool removeAt(int index) override
    {
        if (index < 0 || index >= this->count)
            return false;
        P old = this->items[index];
        ZList<P>::removeAt(index);
        delete old;
        return true;
    }

    // With keep the elements at n and above are deleted; without keep all are.
    void setCapacity(int n, bool keep) override
    {
        if (n < 0)
            n = 0;
        if (keep) {
            while (this->count > n)
                removeAt(this->count - 1);
        } else {
            deleteAll();
        }
        ZList<P>::setCapacity(n, keep);
    }

    // Deletes and removes the first element equal to element; false when absent.
    virtual bool remove(P element)
    {
        int index = this->indexOf(element);
        if (index < 0)
            return false;
        return removeAt(index);
    }

    // Removes the first element equal to element without deleting it.
    virtual P detach(P element)
    {
        return detachAt(this->indexOf(element));
    }

    // Removes the element at index without deleting it; null when out of range.
    virtual P detachAt(int index)
    {
        if (index < 0 || index >= this->count)
            return nullptr;
        P element = this->items[index];
        ZList<P>::removeAt(index);
        return element;
    }

    // Deletes every element and empties the list; the array stays.
    void deleteAll()
    {
        // Each element leaves the list before it is deleted, so a destructor
        // that looks at the list finds no dangling pointer.
        while (this->count > 0) {
            P element = this->items[this->count - 1];
            ZList<P>::removeAt(this->count - 1);
            delete element;
        }
    }
};

} // namespace Tr
