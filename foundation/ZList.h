#pragma once

// ZList<T>: a growable array that never owns what its elements point to.
// Users iterate over `items` and `count` directly. Elements stored by value
// are copied on set and add, destroyed on removal and moved when the array
// grows.

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace Tr {

template <typename T>
class ZList {
public:
    T* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    ZList() = default;

    ZList(const ZList& other)
    {
        copyFrom(other);
    }

    ZList& operator=(const ZList& other)
    {
        if (this != &other) {
            ZList::setCapacity(0, false);
            copyFrom(other);
        }
        return *this;
    }

    virtual ~ZList()
    {
        destroyRange(0, count);
        count = 0;
        freeArray(items);
        items = nullptr;
        capacity = 0;
    }

    // items[index] = value; index must be below count (other indexes are ignored).
    virtual void set(int index, const T& value)
    {
        if (index < 0 || index >= count)
            return;
        items[index] = value;
    }

    // Empties the list and gives it the new capacity (0 releases the array).
    virtual void clear(int newCapacity = 0)
    {
        destroyRange(0, count);
        count = 0;
        setCapacity(newCapacity, false);
    }

    // Empties the list; the array stays.
    virtual void removeAll()
    {
        destroyRange(0, count);
        count = 0;
    }

    virtual void add(const T& value)
    {
        if (count == capacity) {
            T copy(value);  // value may live in the array that is about to move
            grow();
            new (&items[count]) T(std::move(copy));
        } else {
            new (&items[count]) T(value);
        }
        ++count;
    }

    // Removes the element at index, moving the later ones down.
    virtual bool removeAt(int index)
    {
        if (index < 0 || index >= count)
            return false;
        for (int i = index; i + 1 < count; ++i)
            items[i] = std::move(items[i + 1]);
        --count;
        items[count].~T();
        return true;
    }

    // A new array of n elements; with keep the first elements are carried
    // over (n below the count drops the rest), without keep the list is emptied.
    virtual void setCapacity(int n, bool keep)
    {
        if (n < 0)
            n = 0;
        if (n == capacity)
            return;
        if (n < count) {
            destroyRange(n, count);
            count = n;
        }
        T* fresh = allocateArray(n);
        if (keep) {
            for (int i = 0; i < count; ++i)
                new (&fresh[i]) T(std::move(items[i]));
        }
        destroyRange(0, count);
        if (!keep)
            count = 0;
        freeArray(items);
        items = fresh;
        capacity = n;
    }

    // Stores value at index, moving the elements from there up; any index
    // that is not below the count appends.
    void insert(int index, const T& value)
    {
        if (index < 0 || index >= count) {
            add(value);
            return;
        }
        T copy(value);
        if (count == capacity)
            grow();
        new (&items[count]) T(std::move(items[count - 1]));
        for (int i = count - 1; i > index; --i)
            items[i] = std::move(items[i - 1]);
        items[index] = std::move(copy);
        ++count;
    }

    // Appends unless an equal element is already present; true when appended.
    bool addIfAbsent(const T& value)
    {
        if (indexOf(value) >= 0)
            return false;
        add(value);
        return true;
    }

    // Position of the first element equal to value, -1 when absent.
    int indexOf(const T& value) const
    {
        for (int i = 0; i < count; ++i)
            if (items[i] == value)
                return i;
        return -1;
    }

    T& operator[](int index) { return items[index]; }
    const T& operator[](int index) const { return items[index]; }

protected:
    void grow()
    {
        setCapacity(capacity == 0 ? 16 : capacity * 2, true);
    }

private:
    static T* allocateArray(int n)
    {
        if (n == 0)
            return nullptr;
        return static_cast<T*>(::operator new(sizeof(T) * static_cast<size_t>(n)));
    }

    static void freeArray(T* array)
    {
        ::operator delete(static_cast<void*>(array));
    }

    void destroyRange(int from, int to)
    {
        for (int i = from; i < to; ++i)
            items[i].~T();
    }

    void copyFrom(const ZList& other)
    {
        if (other.count == 0)
            return;
        items = allocateArray(other.count);
        capacity = other.count;
        for (int i = 0; i < other.count; ++i) {
            new (&items[i]) T(other.items[i]);
            count = i + 1;
        }
    }
};

} // namespace Tr
