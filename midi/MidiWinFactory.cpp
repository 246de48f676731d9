#include "midi/MidiWinFactory.h"

#include "foundation/ZSingleton.h"
#include "midi/MidiManager.h"
#include "midi/MidiManagerInitializer.h"
#include "midi/MidiWinDescriptor.h"
#include "midi/MidiWinInput.h"
#include "midi/MidiWinOutput.h"
#include "platform/win/WinMM.h"

namespace Tr {

namespace {

ZSingleton<MidiWinFactory>& slot()
{
    static auto* s = new ZSingleton<MidiWinFactory>("Cannot re-instanciate MidiWinFactory!");
    return *s;
}

// Adds the factory to the manager once the manager is ready.
class MidiPortWin_MMInit : public MidiManagerInitializer {
public:
    void managerReady() override { MidiManager::getInstance()->addFactory(MidiWinFactory::getInstance()); }
};

} // namespace

MidiWinFactory* MidiWinFactory::getInstance()
{
    return slot().get([] { return new MidiWinFactory(); });
}

bool MidiWinFactory::hasInstance()
{
    return slot().exists();
}

MidiWinFactory::MidiWinFactory() : mapper(true) {}

MidiWinFactory::~MidiWinFactory()
{
    slot().release(this);
    if (MidiManager::hasInstance())
        MidiManager::getInstance()->removeFactory(this);
}

int MidiWinFactory::getDeviceCount(bool isInput)
{
    if (isInput)
        return static_cast<int>(Platform::midiInGetNumDevs());
    const int count = static_cast<int>(Platform::midiOutGetNumDevs());
    return mapper && count > 0 ? count + 1 : count;
}

uint32_t MidiWinFactory::getTypeTag() const
{
    return makeTypeTag("MIDI");
}

TString MidiWinFactory::getTypeName(bool isInput) const
{
    return isInput ? "MIDI Input" : "MIDI Output";
}

void MidiWinFactory::enumerateDevices(bool isInput, MidiDescriptorList& list)
{
    // Devices come and go while the list is read, and every arrival or
    // removal shifts the indices behind it. The list stands once one whole
    // pass finds every device as the pass before left it, with the count
    // unchanged from its start to its end.
    for (int pass = 0; pass < kEnumerationPasses; ++pass) {
        const int count = getDeviceCount(isInput);
        bool changed = list.count != count;
        trimDescriptors(isInput, count);
        for (int i = 0; i < count; ++i) {
            if (i >= list.count) {
                list.add(new MidiDeviceDescriptorWin(isInput, i));
                changed = true;
                continue;
            }
            MidiDeviceDescriptorWin* existing = dynamic_cast<MidiDeviceDescriptorWin*>(list[i]);
            if (existing == nullptr) {
                list.set(i, new MidiDeviceDescriptorWin(isInput, i));
                changed = true;
            } else if (existing->queryDevice()) {
                changed = true;
            }
        }
        if (!changed && getDeviceCount(isInput) == count)
            return;
    }
}

TMidiDeviceBase* MidiWinFactory::createDevice(const MidiDeviceDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return nullptr;
    MidiDeviceDescriptor* copy = descriptor->clone();
    if (copy->isInput())
        return new TMidiInputWin(copy);
    return new TMidiOutputWin(copy);
}

void registerWindowsMidiPorts()
{
    // The manager keeps one initializer of each kind and drops a repeat.
    MidiManager::addInitializer(new MidiPortWin_MMInit());
}

} // namespace Tr
