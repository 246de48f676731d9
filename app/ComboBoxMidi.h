#pragma once

#include "app/ComboBoxMidiListener.h"
#include "app/Runnable.h"
#include "foundation/TString.h"
#include "foundation/ZList.h"
#include "midi/MidiManagerDeviceControlListener.h"
#include "midi/TMidiAliasChangeListener.h"
#include "midi/TMidiDeviceListListener.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Tr {

class TMidiAlias;

// A combo box of the present MIDI devices of one direction, "(none)" first,
// that binds one port name (alias) to the device the user picks. It follows
// the device lists, the ports' states and the aliases by itself.
//
// Bound to an alias, a pick points the alias at the device (the empty device
// for "(none)") and has the master open the ports the aliases and the preset
// need; without an alias the box only keeps the pick, for its owner to read.
// Either way the box's listeners are told.
//
// Lives on the message thread; the lists may change on any thread, which only
// triggers a refill there.
class ComboBoxMidi : public juce::ComboBox,
                     private juce::ComboBox::Listener,
                     public TMidiDeviceListListener,
                     public MidiManagerDeviceControlListener,
                     public TMidiAliasChangeListener,
                     public Runnable {
public:
    enum class Direction { Input, Output };

    explicit ComboBoxMidi(Direction direction);
    // Stops following the MIDI manager and the aliases first.
    ~ComboBoxMidi() override;
    ComboBoxMidi(const ComboBoxMidi&) = delete;
    ComboBoxMidi& operator=(const ComboBoxMidi&) = delete;

    Direction getDirection() const { return direction; }
    bool isInput() const { return direction == Direction::Input; }

    // The alias the box binds (not owned; null for none); the box shows its
    // device. Changes nothing about the alias.
    void setAlias(TMidiAlias* aliasToBind);
    TMidiAlias* getAlias() const { return alias; }

    // Shows the device of that name, "(none)" for an empty name or a device
    // that is not present; no alias changes, no notification but the box's
    // own listeners'. For a box without an alias the name is kept as its pick.
    void setSelectedDeviceName(const TString& deviceName);
    // The name of the device shown; empty for "(none)".
    TString getSelectedDeviceName() const;

    void addBoxListener(ComboBoxMidiListener* listener);
    void removeBoxListener(ComboBoxMidiListener* listener);

    // Rebuilds the items; from another thread it is done on the message
    // thread a little later.
    void refill();

    // TMidiDeviceListListener, MidiManagerDeviceControlListener,
    // TMidiAliasChangeListener: any thread.
    void midiDeviceListChanged() override { refill(); }
    void deviceStateChanged(int, bool) override { refill(); }
    void deviceChanged(int, bool) override { refill(); }
    void aliasesChanged() override { refill(); }

    // Runnable: the refill, on the message thread.
    void run(int32_t, int32_t) override { fillOnMessageThread(); }

    static constexpr int kNoneItemId = 1;
    static const char* const kNoneText;
    static const char* const kNoDevicesText;

private:
    class Refill : public juce::AsyncUpdater {
    public:
        explicit Refill(ComboBoxMidi& box) : owner(box) {}
        ~Refill() override { cancelPendingUpdate(); }
        void handleAsyncUpdate() override { owner.run(0, 0); }

    private:
        ComboBoxMidi& owner;
    };

    void comboBoxChanged(juce::ComboBox* box) override;
    void fillOnMessageThread();
    void bindPickToAlias(const TString& deviceName);
    void tellListeners();
    // The device index behind an item id; -1 for "(none)".
    static int deviceIndexOfItem(int itemId) { return itemId > kNoneItemId ? itemId - kNoneItemId - 1 : -1; }
    static int itemOfDeviceIndex(int index) { return index + kNoneItemId + 1; }

    const Direction direction;
    bool rebuilding = false;      // items are being replaced: no pick can come from the user now
    bool ignoreUserChanges = false; // a pick is being carried out
    TMidiAlias* alias = nullptr;
    TString noneText;
    TString pickedName;           // the pick of a box without an alias
    ZList<ComboBoxMidiListener*> listeners;
    int lastSelectedId = 0;
    Refill refiller{*this};
};

} // namespace Tr
