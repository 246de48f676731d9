#pragma once

namespace Tr {

// Base of the process-wide singletons. Each one registers itself when it is
// made, so the master can delete them all, in the order they were first made,
// at the end of the process (deleteAll). The registry takes no lock:
// singletons are made and deleted on the message thread only.
class AutoDelete {
public:
    AutoDelete();
    virtual ~AutoDelete();

    AutoDelete(const AutoDelete&) = delete;
    AutoDelete& operator=(const AutoDelete&) = delete;

    // Appends the object unless it is present already. Ignored while
    // deleteAll runs: objects made then are not deleted by it.
    static void registerObject(AutoDelete* object);

    // Removes the object's entry (the registry shrinks). Ignored while
    // deleteAll runs or when there is no registry.
    static void unregister(AutoDelete* object);

    // True when the registry exists and holds entries (blanked ones count).
    static bool hasObjects();

    // Deletes every registered object in registration order, then drops the
    // registry. Does nothing when there is no registry or when it is already
    // running.
    static void deleteAll();
};

// A base with a virtual destructor only, kept for code that wants one.
class RefCounted {
public:
    virtual ~RefCounted() = default;
};

} // namespace Tr
