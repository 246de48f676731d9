/*
 * Holds a preset's translators and the per-type counts of their actions, and passes content
 * changes on to the handler. The counts change through countAction and return to zero in clear,
 * which also detaches the translators.
 */
#include "engine/TTransList.h"

#include "engine/TPresetHandler.h"
#include "engine/TTransMsg.h"

namespace Tr {

TTransList::TTransList() = default;

TTransList::~TTransList()
{
    clear();
    translators.clear();
    defaultInPorts.clear();
    defaultOutPorts.clear();
}

void TTransList::clear()
{
    bool removed = false;
    {
        // The inner block ends the guard before the handler is notified further down.
        TPresetContentGuard guard(owner);
        removed = translators.count > 0 || defaultInPorts.count > 0 || defaultOutPorts.count > 0;
        for (int i = 0; i < translators.count; ++i) {
            TTransMsg* translator = translators.items[i];
            if (translator == nullptr)
                continue;
            // A translator kept alive by queued actions outlives this preset and must not keep
            // pointing to it.
            if (translator->getOwner() == this)
                translator->setOwner(nullptr);
            // When the preset does not own its translators, the reference is not dropped either.
            if (ownsTranslators != 0 && translator->dropPresetReference())
                delete translator;
        }
        translators.removeAll();
        defaultInPorts.removeAll();
        defaultOutPorts.removeAll();
        for (int t = 0; t < kEventTypeCount; ++t) {
            incomingPerType[t] = 0;
            outgoingPerType[t] = 0;
        }
    }
    // Clearing an already empty preset sends no notification.
    if (removed && owner != nullptr)
        owner->notifyPresetContentChanged(this);
}

TString TTransList::getName() const
{
    if (name.isEmpty())
        return TString("(unnamed)");
    return name;
}

void TTransList::addTranslator(TTransMsg* translator)
{
    translators.add(translator);
    noteContentChanged();
}

void TTransList::noteContentChanged() const noexcept
{
    if (owner != nullptr)
        owner->noteContentChanged();
}

int32_t TTransList::getIncomingCount(TTransEventType type) const noexcept
{
    return isKnownEventType(type) ? incomingPerType[type] : 0;
}

int32_t TTransList::getOutgoingCount(TTransEventType type) const noexcept
{
    return isKnownEventType(type) ? outgoingPerType[type] : 0;
}

void TTransList::countAction(bool incoming, TTransEventType type, int32_t delta) noexcept
{
    // This comes before the type check, so incoming actions of unknown type are reported though
    // not counted.
    if (incoming)
        noteContentChanged();
    if (!isKnownEventType(type))
        return;
    if (incoming)
        incomingPerType[type] += delta;
    else
        outgoingPerType[type] += delta;
}

} // namespace Tr
