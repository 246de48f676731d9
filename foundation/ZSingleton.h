#pragma once

#include "foundation/Exception.h"

#include <atomic>
#include <mutex>

namespace Tr {

// The "made on first use, refused once destroyed" accessor that the
// process-wide singletons share. Each singleton keeps one slot in a static
// that is never destroyed, so code running late in static destruction still
// finds it.
//
// get() makes the object under the creation lock. The lock is recursive:
// whatever the singleton must do before other threads may see it (running its
// initialisers, joining other objects' listener lists) happens inside the
// `make` it passes, and a get() from the creating thread meanwhile receives
// the object that adoptEarly announced. Other threads wait at the lock until
// the object is complete.
template <typename T>
class ZSingleton {
public:
    // The text of the Exception that a creation after destruction throws.
    explicit ZSingleton(const char* refusal) : refusalText(refusal) {}

    ZSingleton(const ZSingleton&) = delete;
    ZSingleton& operator=(const ZSingleton&) = delete;

    // The object; made by make() (which returns it) when there is none. A
    // make that throws leaves the slot empty, so a later call tries again.
    template <typename Make>
    T* get(Make&& make)
    {
        if (T* done = published.load(std::memory_order_acquire))
            return done;
        std::lock_guard<std::recursive_mutex> hold(creation);
        if (current != nullptr)
            return current;
        if (destroyed)
            throw Exception(refusalText);
        T* made = nullptr;
        try {
            made = make();
        } catch (...) {
            current = nullptr;
            throw;
        }
        current = made;
        published.store(made, std::memory_order_release);
        return made;
    }

    // The object when it is complete, or being made on this thread; else null.
    T* peek()
    {
        if (T* done = published.load(std::memory_order_acquire))
            return done;
        std::lock_guard<std::recursive_mutex> hold(creation);
        return current;
    }

    bool exists() { return peek() != nullptr; }

    // Called inside make (the creation lock is held): from here on, get() on
    // this thread returns the object although it is not complete yet.
    void adoptEarly(T* object)
    {
        std::lock_guard<std::recursive_mutex> hold(creation);
        current = object;
    }

    // From the object's destructor: the slot forgets it and refuses to make
    // another one.
    void release(T* object)
    {
        std::lock_guard<std::recursive_mutex> hold(creation);
        if (current == object) {
            current = nullptr;
            published.store(nullptr, std::memory_order_release);
        }
        destroyed = true;
    }

    bool wasDestroyed()
    {
        std::lock_guard<std::recursive_mutex> hold(creation);
        return destroyed;
    }

    // The creation lock, for registries that must not change while an object
    // is being made.
    std::recursive_mutex& creationLock() { return creation; }

private:
    std::recursive_mutex creation;
    std::atomic<T*> published{nullptr};
    T* current = nullptr; // under the creation lock
    bool destroyed = false;
    const char* refusalText;
};

} // namespace Tr
