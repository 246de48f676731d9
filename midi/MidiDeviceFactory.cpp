/*
 * Keeps the output and input descriptors of one kind of port and answers queries about them. The
 * query methods first call refreshDescriptors, which enumerates both directions unless another
 * request came shortly before, and then read a list under the factory's lock. Each enumeration is
 * followed by numberDuplicates under the same hold of the lock, so readers do not see names half
 * numbered. trimDescriptors and reportError work without a refresh.
 */
#include "midi/MidiDeviceFactory.h"

#include "foundation/Clock.h"
#include "midi/TMidiDeviceErrorListener.h"

#include <vector>

namespace Tr {

MidiDeviceFactory::MidiDeviceFactory() : lastRefreshRequest(0), errorListener(nullptr) {}

MidiDeviceFactory::~MidiDeviceFactory() = default;

// Builds the tag byte by byte, so it does not depend on the machine's byte order: "MIDI" gives
// 0x4944494D. A shorter string leaves the upper bytes zero. The pointer must not be null.
uint32_t MidiDeviceFactory::makeTypeTag(const char* fourChars)
{
    uint32_t tag = 0;
    for (int i = 0; i < 4 && fourChars[i] != '\0'; ++i)
        tag |= static_cast<uint32_t>(static_cast<unsigned char>(fourChars[i])) << (8 * i);
    return tag;
}

void MidiDeviceFactory::refreshDescriptors()
{
    const uint32_t now = getElapsedMillis();
    // Stored even when the request is then turned down, which is what restarts the quiet time.
    const uint32_t previous = lastRefreshRequest.exchange(now);
    // Zero means no request yet. With requests at 10000, 11000 and 12000 ms only the first
    // enumerates; the next to do so comes at 13500 or later. The unsigned difference stays right
    // when the counter wraps.
    if (previous != 0 && now - previous < kRefreshQuietMillis)
        return;

    ZLockGuard guard(lock);
    enumerateDevices(false, outputDescriptors);
    enumerateDevices(true, inputDescriptors);
    numberDuplicates();
}

namespace {

void numberList(MidiDescriptorList& list, std::vector<MidiDeviceDescriptor*>& toRename)
{
    // Each descriptor is noted once, because a second renaming would turn "X 1" into "X 1 0".
    auto noteForRenaming = [&toRename](MidiDeviceDescriptor* d) {
        for (MidiDeviceDescriptor* noted : toRename)
            if (noted == d)
                return;
        toRename.push_back(d);
    };
    // A numbered display name must not be the name of another device ("X (2)"
    // literally): such a number is skipped, so every device keeps a display
    // name of its own.
    auto isSomeonesName = [&list](const TString& text) {
        for (int i = 0; i < list.count; ++i)
            if (list.items[i] != nullptr && list.items[i]->getName().equals(text))
                return true;
        return false;
    };
    for (int j = 0; j < list.count; ++j) {
        MidiDeviceDescriptor* dj = list.items[j];
        if (dj == nullptr)
            continue;
        int previous = 0; // the number of the nearest earlier device of this name
        for (int k = 0; k < j; ++k) {
            MidiDeviceDescriptor* dk = list.items[k];
            if (dk == nullptr || !dk->getName().equals(dj->getName()))
                continue;
            // A device gets number 1 only when a second one of its name turns up; a lone device
            // stays at 0.
            if (dk->getDuplicateNumber() == 0)
                dk->setDuplicateNumber(1);
            previous = dk->getDuplicateNumber();
            if (!dj->getInterfacePath().isEmpty() && dj->matches(dk)) {
                noteForRenaming(dj);
                noteForRenaming(dk);
            }
        }
        int number = 0;
        if (previous > 0) {
            number = previous + 1;
            // Two devices "X" get 1 and 2; if a third is literally called "X (2)", the second "X"
            // gets 3 instead.
            while (isSomeonesName(TString::format("%s (%d)", dj->getName(), number)))
                ++number;
        }
        dj->setDuplicateNumber(number);
    }
}

} // namespace

void MidiDeviceFactory::numberDuplicates()
{
    // Several ports of one device that share a name are told apart by a
    // number in the name itself; different devices of one name keep the
    // name and get a duplicate number shown beside it.
    std::vector<MidiDeviceDescriptor*> toRename;
    numberList(outputDescriptors, toRename);
    numberList(inputDescriptors, toRename);
    // Renaming waits until both lists are numbered: a port is noted before its own number is set,
    // and the comparisons need the original names. Two ports "X" numbered 1 and 2 become "X 1" and
    // "X 2" with duplicate number 0.
    for (MidiDeviceDescriptor* d : toRename) {
        d->setName(TString::format("%s %d", d->getName(), d->getDuplicateNumber()));
        d->setDuplicateNumber(0);
    }

    // The two directions of one device carry the same number.
    for (int o = 0; o < outputDescriptors.count; ++o) {
        MidiDeviceDescriptor* out = outputDescriptors.items[o];
        if (out == nullptr || out->getInterfacePath().isEmpty())
            continue;
        // The first input of the same name and path decides, and its number replaces the output's
        // own.
        for (int i = 0; i < inputDescriptors.count; ++i) {
            MidiDeviceDescriptor* in = inputDescriptors.items[i];
            if (in != nullptr && in->getName().equals(out->getName()) &&
                in->getInterfacePath().equals(out->getInterfacePath())) {
                out->setDuplicateNumber(in->getDuplicateNumber());
                break;
            }
        }
    }
}

int MidiDeviceFactory::getDeviceCount(bool isInput)
{
    refreshDescriptors();
    ZLockGuard guard(lock);
    return listFor(isInput).count;
}

MidiDeviceDescriptor* MidiDeviceFactory::getDescriptor(int index, bool isInput)
{
    refreshDescriptors();
    ZLockGuard guard(lock);
    MidiDescriptorList& list = listFor(isInput);
    if (index < 0 || index >= list.count)
        return nullptr;
    // Still owned by the factory, so the pointer is good only while the list keeps this
    // descriptor; copyDescriptors hands out clones instead.
    return list.items[index];
}

void MidiDeviceFactory::copyDescriptors(bool isInput, MidiDescriptorList& target)
{
    refreshDescriptors();
    ZLockGuard guard(lock);
    MidiDescriptorList& list = listFor(isInput);
    for (int i = 0; i < list.count; ++i) {
        // An empty slot is copied as null, so positions in both lists agree.
        MidiDeviceDescriptor* copy = list.items[i] != nullptr ? list.items[i]->clone() : nullptr;
        if (i < target.count)
            target.set(i, copy);
        else
            target.add(copy);
    }
    while (target.count > list.count)
        target.removeAt(target.count - 1);
}

void MidiDeviceFactory::getDeviceNames(bool isInput, TStringList& names)
{
    refreshDescriptors();
    ZLockGuard guard(lock);
    names.clear();
    MidiDescriptorList& list = listFor(isInput);
    // Empty slots are skipped, so a line's position may differ from the device index stored with
    // it.
    for (int i = 0; i < list.count; ++i)
        if (list.items[i] != nullptr)
            names.add(list.items[i]->getDisplayName(), list.items[i]->getIndex());
}

void MidiDeviceFactory::getRawPortNames(bool isInput, TStringList& names)
{
    refreshDescriptors();
    ZLockGuard guard(lock);
    names.clear();
    MidiDescriptorList& list = listFor(isInput);
    for (int i = 0; i < list.count; ++i) {
        MidiDeviceDescriptor* d = list.items[i];
        if (d != nullptr && !d->getRawPortName().isEmpty())
            names.add(d->getRawPortName(), d->getIndex());
    }
}

void MidiDeviceFactory::trimDescriptors(bool isInput, int count)
{
    ZLockGuard guard(lock);
    MidiDescriptorList& list = listFor(isInput);
    // A negative count empties the list; one beyond its end changes nothing.
    if (count < 0)
        count = 0;
    while (list.count > count)
        list.removeAt(list.count - 1);
}

void MidiDeviceFactory::reportError(TMidiDeviceBase* port, const TString& text)
{
    // Read once, so the null test and the call see the same listener even if it is replaced
    // meanwhile.
    TMidiDeviceErrorListener* listener = errorListener.load();
    if (listener != nullptr)
        listener->onDeviceError(port, text);
}

} // namespace Tr
