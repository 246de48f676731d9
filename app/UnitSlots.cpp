/*
 * Keeps pictures and selectors in parallel lists for each model, so one slot index finds both.
 * create fills the lists; the getters check the ranges and return null outside them, and the other
 * methods build on those checks. Selections are changed here without notification, so filling or
 * resetting a selector is not taken for the user's choice.
 */
#include "app/UnitSlots.h"

#include "app/ComponentUtils.h"
#include "app/TextConversion.h"
#include "app/core/UnitNames.h"
#include "foundation/TStringList.h"

namespace Tr {

UnitSlots::UnitSlots() = default;
UnitSlots::~UnitSlots() = default;

// Appends to the lists, so a second call would add further slots instead of replacing the first
// ones.
void UnitSlots::create(juce::ComboBox::Listener* listener)
{
    for (int model = 0; model < kModelCount; ++model) {
        for (int slot = 0; slot < slotsPerModel(model); ++slot) {
            images[model].push_back(std::make_unique<DeviceImage>(
                toJuceString(unitImageName(model, slot, true)), toJuceString(unitImageName(model, slot, false))));
            auto selector = std::make_unique<juce::ComboBox>(kSelectorName);
            dimComboBox(selector.get(), 0.5f);
            selector->setTooltip("Select unit");
            selector->setTextWhenNothingSelected(kNothingSelectedText);
            selector->setTextWhenNoChoicesAvailable(kNoEntriesText);
            if (listener != nullptr)
                selector->addListener(listener);
            selectors[model].push_back(std::move(selector));
        }
    }
}

int UnitSlots::getSlotCount(int model) const
{
    // An unknown model counts 0 slots, which makes getImage and getSelector return null for it and
    // the loops over its slots do nothing.
    return model >= 0 && model < kModelCount ? static_cast<int>(selectors[model].size()) : 0;
}

DeviceImage* UnitSlots::getImage(int model, int slot) const
{
    return slot >= 0 && slot < getSlotCount(model) ? images[model][static_cast<size_t>(slot)].get() : nullptr;
}

juce::ComboBox* UnitSlots::getSelector(int model, int slot) const
{
    return slot >= 0 && slot < getSlotCount(model) ? selectors[model][static_cast<size_t>(slot)].get() : nullptr;
}

bool UnitSlots::findSelector(const juce::ComboBox* selector, int& model, int& slot) const
{
    for (int m = 0; m < kModelCount; ++m) {
        for (int s = 0; s < getSlotCount(m); ++s) {
            // model and slot are written only on a match; otherwise the caller's values stay.
            if (getSelector(m, s) == selector) {
                model = m;
                slot = s;
                return true;
            }
        }
    }
    return false;
}

void UnitSlots::setUnitTexts(int model, juce::StringArray texts)
{
    // The byte order of the system's string lists, not the toolkit's collation.
    TStringList sorted;
    for (const juce::String& text : texts)
        sorted.add(toOwnString(text));
    sorted.sort();
    for (int slot = 0; slot < getSlotCount(model); ++slot) {
        // Not null here, because the loop stays below getSlotCount.
        juce::ComboBox* selector = getSelector(model, slot);
        selector->clear(juce::dontSendNotification);
        selector->setSelectedId(0, juce::dontSendNotification);
        // Ids are the sorted position plus 1, since JUCE uses id 0 for no selection: the first
        // entry gets id 1.
        for (int i = 0; i < sorted.count(); ++i)
            selector->addItem(toJuceString(sorted.at(i)), i + 1);
    }
}

void UnitSlots::selectUnit(int model, int slot, const juce::String& serial)
{
    juce::ComboBox* selector = getSelector(model, slot);
    if (selector == nullptr)
        return;
    if (serial.isNotEmpty()) {
        for (int i = 0; i < selector->getNumItems(); ++i) {
            // The serial may stand anywhere in the entry.
            if (selector->getItemText(i).contains(serial)) {
                selector->setSelectedItemIndex(i, juce::dontSendNotification);
                return;
            }
        }
    }
    // Reached for an empty serial and also for one that no entry contains.
    selector->setSelectedId(0, juce::dontSendNotification);
}

void UnitSlots::updateEnabled(int model, int knownUnits)
{
    for (int slot = 0; slot < getSlotCount(model); ++slot) {
        juce::ComboBox* selector = getSelector(model, slot);
        // With 1 known unit and 2 slots, slot 0 can be used, while slot 1 is disabled and cleared.
        const bool usable = slot < knownUnits;
        selector->setEnabled(usable);
        if (!usable)
            selector->setSelectedId(0, juce::dontSendNotification);
    }
}

} // namespace Tr
