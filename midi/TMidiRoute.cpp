/*
 * Ties an input alias to an output alias and tells whether the route works and which device feeds
 * it. The two pointers are atomic, so queries may run while another thread sets or invalidates the
 * route.
 */
#include "midi/TMidiRoute.h"

#include "foundation/TIniFile.h"
#include "midi/TMidiAliasManager.h"

namespace Tr {

TMidiRoute::TMidiRoute(int32_t number_) : source(nullptr), target(nullptr), number(number_), reportedValid(false) {}

TMidiRoute::~TMidiRoute() = default;

void TMidiRoute::load(const TIniFile& file, int n)
{
    const TString digits = TString::fromInt(n);
    setAliases(file.readString("MIDI.routes", "In" + digits, TString()),
               file.readString("MIDI.routes", "Out" + digits, TString()));
}

void TMidiRoute::setAliases(const TString& inputName, const TString& outputName)
{
    // Both names are checked before either alias is fetched, so a bad output name does not leave a
    // newly made input alias behind.
    if (!isValidAliasName(inputName) || !isValidAliasName(outputName)) {
        source.store(nullptr, std::memory_order_release);
        target.store(nullptr, std::memory_order_release);
        return;
    }
    TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
    TMidiAlias* in = aliases->getAlias(inputName, TMidiAlias::MidiIn, true);
    TMidiAlias* out = aliases->getAlias(outputName, TMidiAlias::MidiOut, true);
    // Target first: a reader that sees the new source then also sees its target.
    target.store(out, std::memory_order_release);
    source.store(in, std::memory_order_release);
}

void TMidiRoute::invalidate()
{
    // Clearing the source is enough for isValid. The target stays, so a reader that has just
    // matched the source index still gets a target.
    source.store(nullptr, std::memory_order_release);
}

bool TMidiRoute::isValid() const
{
    const TMidiAlias* in = getSource();
    const TMidiAlias* out = getTarget();
    return in != nullptr && out != nullptr && in->getKind() != TMidiAlias::None &&
           out->getKind() != TMidiAlias::None;
}

int32_t TMidiRoute::getSourceDeviceIndex() const
{
    // Read once: the route may be cleared on another thread meanwhile.
    const TMidiAlias* in = getSource();
    const TMidiAlias* out = getTarget();
    if (in == nullptr || out == nullptr || in->getKind() == TMidiAlias::None || out->getKind() == TMidiAlias::None)
        return -1;
    return in->getResolvedIndex();
}

} // namespace Tr
