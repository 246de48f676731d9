/*
 * Keeps two lists of port names, inputs and outputs, behind one mutex in a single process-wide
 * record. Callers add and remove names, and readers get a copy they can walk without the lock.
 * Once freeOpenDeviceNames has run, the freed flag makes adding and removing do nothing.
 */
#include "midi/OpenDeviceNames.h"

#include "foundation/TStringList.h"

#include <mutex>

namespace Tr {

namespace {

struct OpenNameRecord {
    std::mutex mutex;
    TStringList* inputs = nullptr;
    TStringList* outputs = nullptr;
    bool freed = false;
};

// Never destroyed: ports may close during static destruction.
OpenNameRecord& record()
{
    static OpenNameRecord* instance = new OpenNameRecord();
    return *instance;
}

int findExact(const TStringList& list, const TString& name)
{
    for (int i = 0; i < list.count(); ++i)
        if (list.at(i).equals(name))
            return i;
    return -1;
}

} // namespace

void registerOpenDeviceName(bool isInput, const TString& name)
{
    OpenNameRecord& r = record();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.freed)
        return;
    // A reference to the pointer, so that a list made here is stored in the record itself.
    TStringList*& list = isInput ? r.inputs : r.outputs;
    if (list == nullptr)
        list = new TStringList();
    // A name is held once: registering it twice leaves one entry, and one unregister removes it.
    if (findExact(*list, name) < 0)
        list->add(name);
}

void unregisterOpenDeviceName(bool isInput, const TString& name)
{
    OpenNameRecord& r = record();
    std::lock_guard<std::mutex> guard(r.mutex);
    if (r.freed)
        return;
    TStringList* list = isInput ? r.inputs : r.outputs;
    if (list == nullptr)
        return;
    const int i = findExact(*list, name);
    if (i >= 0)
        list->removeAt(i);
}

void freeOpenDeviceNames()
{
    OpenNameRecord& r = record();
    std::lock_guard<std::mutex> guard(r.mutex);
    delete r.inputs;
    delete r.outputs;
    // Cleared so that a second call deletes null and copyOpenDeviceNames finds no list.
    r.inputs = nullptr;
    r.outputs = nullptr;
    r.freed = true;
}

void copyOpenDeviceNames(bool isInput, TStringList& names)
{
    OpenNameRecord& r = record();
    std::lock_guard<std::mutex> guard(r.mutex);
    // Emptied first, so a missing list gives an empty result instead of the caller's old names.
    names.clear();
    const TStringList* list = isInput ? r.inputs : r.outputs;
    if (list != nullptr)
        names.addAll(*list);
}

} // namespace Tr
