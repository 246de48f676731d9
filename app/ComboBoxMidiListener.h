#pragma once

namespace Tr {

class ComboBoxMidi;

// Told on the message thread when the item a ComboBoxMidi shows has changed,
// by the user or because the lists or the aliases changed.
class ComboBoxMidiListener {
public:
    virtual void midiSelectionChanged(ComboBoxMidi* box) = 0;

protected:
    ~ComboBoxMidiListener() = default;
};

} // namespace Tr
