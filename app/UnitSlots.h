#pragma once

// The unit slots of the main window: for each model (deck, mixer) and each of
// its slots one picture (DeviceImage) and one unit selector below it. The
// panel owns them; the unit binding drives them through these operations:
//   - the picture's state: getImage(model, slot)->setState(present, used)
//     (any thread);
//   - the selectors' entries: setUnitTexts(model, texts) after the known
//     units changed, then selectUnit(model, slot, serial) for each slot;
//   - which selectors can be used: updateEnabled(model, knownUnits);
//   - what the user chose: the panel's listener hears the selector change and
//     finds its slot with findSelector.
// Everything but setState runs on the message thread.

#include "app/DeviceImage.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace Tr {

class UnitSlots {
public:
    static constexpr const char* kSelectorName = "comboSelect";
    static constexpr const char* kNothingSelectedText = "detecting device...";
    static constexpr const char* kNoEntriesText = "no device plugged in";

    UnitSlots();
    ~UnitSlots();

    // Makes the picture and the selector of every slot (the pictures from the
    // resources: throws Exception when one is missing), deck first.
    void create(juce::ComboBox::Listener* listener);

    int getSlotCount(int model) const;
    DeviceImage* getImage(int model, int slot) const;
    juce::ComboBox* getSelector(int model, int slot) const;
    // The model and slot of a selector; false when it is none of these.
    bool findSelector(const juce::ComboBox* selector, int& model, int& slot) const;

    // Every selector of the model gets these entries (sorted byte by byte) and
    // no selection; nothing is notified.
    void setUnitTexts(int model, juce::StringArray texts);
    // Selects the slot's first entry containing the serial, or nothing for an
    // empty serial; nothing is notified.
    void selectUnit(int model, int slot, const juce::String& serial);
    // Slots at or above the number of known units of the model: disabled and
    // without selection; the others enabled.
    void updateEnabled(int model, int knownUnits);

private:
    std::vector<std::unique_ptr<DeviceImage>> images[2];
    std::vector<std::unique_ptr<juce::ComboBox>> selectors[2];
};

} // namespace Tr
