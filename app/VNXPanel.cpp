// Main panel: its components and their layout, the activation, the options it
// takes, dropped folders and the end of the discovery. The unit binding is in
// VNXPanelBinding.cpp.

#include "app/VNXPanel.h"

#include "app/ActivityLights.h"
#include "app/ComponentUtils.h"
#include "app/EngineStatsLabel.h"
#include "app/EventMonitorTimer.h"
#include "app/ImageActive.h"
#include "app/ImageResources.h"
#include "app/LiveMaster.h"
#include "app/ProjectFiles.h"
#include "app/TextConversion.h"
#include "app/core/TCXMaster.h"
#include "app/core/UnitNames.h"
#include "foundation/FileUtils.h"
#include "foundation/TStringList.h"
#include "midi/MidiManager.h"
#include "midi/TMidiAlias.h"
#include "midi/TMidiAliasManager.h"
#include "midi/ZMIDIFactory.h"
#include "platform/win/UserDialogs.h"


namespace Tr {

namespace {

// Divides the width of the slot row. It has to equal the deck and mixer slots together, or the
// columns would leave a gap or run past the right margin.
constexpr int kSlotsInAll = 3;
constexpr float kLargeFont = 15.0f;
constexpr float kSmallFont = 12.0f;
// 0x80 is 128 of 255, so the separators and the frame are drawn about half transparent.
const juce::Colour kLineColour = juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x80));

// Addresses behind the two invisible link areas.
const char* const kProductPage = "https://www.zelvar.example/cantoflux";
const char* const kMakerSite = "https://www.corvane.example/";

// Made on first use and shared by all panels. The constructor passes it to discovery, so a test
// that wants other values from the start sets them before it creates the panel.
VNX7DiscoveryTiming& discoveryTiming()
{
    static VNX7DiscoveryTiming timing;
    return timing;
}

// Takes exactly one leading '-' or '/' and then an exact match, letter case included: "-autoload"
// and "/autoload" fit, "--autoload" and "-Autoload" do not. An empty argument fails at its
// terminator, before text + 1 is read.
bool isOptionWord(const TString& argument, const char* word)
{
    const char* text = argument.c_str();
    return (text[0] == '-' || text[0] == '/') && std::strcmp(text + 1, word) == 0;
}

} // namespace

void VNXPanel::setDiscoveryTimingForTesting(const VNX7DiscoveryTiming& timing)
{
    discoveryTiming() = timing;
}

// JUCE runs the callback of triggerAsyncUpdate later on the message thread, whichever thread asks
// for a binding pass.
VNXPanel::VNXPanel() : bindingPasses([this] { triggerAsyncUpdate(); }), discovery(discoveryTiming())
{
    binding.registerSerialMaps();
    // The program reaches its ports through its own aliases: the port and
    // alias sections of the settings are neither read nor written.
    MidiManager::getInstance()->setPortSettingsEnabled(false);
    TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
    aliases->setSettingsEnabled(false);
    panelAliases.addUnique(aliases->getAlias("From Application", TMidiAlias::MidiIn, /*create*/ true));
    panelAliases.addUnique(aliases->getAlias("To Application", TMidiAlias::MidiOut, /*create*/ true));
    for (int model = 0; model < kModelCount; ++model) {
        // Slot -1 gives each model one pair of aliases beyond those of its slots: with 2 slots the
        // loop runs for -1, 0 and 1 and makes three outputs and three inputs.
        for (int slot = -1; slot < slotsPerModel(model); ++slot) {
            panelAliases.addUnique(aliases->getAlias(unitAliasName(model, slot, false), TMidiAlias::MidiOut, true));
            panelAliases.addUnique(aliases->getAlias(unitAliasName(model, slot, true), TMidiAlias::MidiIn, true));
        }
    }
    // A panel made while the program is already closing leaves discovery disabled and asks for no
    // scan.
    const bool close = closeRequested();
    discovery.setEnabled(!close);
    if (!close)
        discovery.requestScan();
}

VNXPanel::~VNXPanel()
{
    // These steps partly repeat shutdown, so that a panel destroyed without it still ends its
    // discovery and leaves the lists it joined. Discovery goes first because its thread uses this
    // panel.
    stopDiscovery();
    discovery.removeListener(this);
    // The manager may already be gone at this point; then there is no list left to leave.
    if (listeningForDevices && MidiManager::hasInstance())
        MidiManager::getInstance()->removeDeviceListListener(this);
    listeningForDevices = false;
    binding.removeAll();
    // The timer was built with plain pointers to the three lights, so it is stopped and deleted
    // before they are.
    if (activityLight != nullptr)
        activityLight->stop();
    activityLight.reset();
    for (auto& light : lights)
        light.reset();
    links.clear();
    labels.clear();
    presetSelector.reset();
}

ImageActive* VNXPanel::getLight(int index) const
{
    return index >= 0 && index < 3 ? lights[index].get() : nullptr;
}

juce::Label* VNXPanel::findLabel(const juce::String& name) const
{
    for (juce::Label* label : labels) {
        if (label->getName() == name)
            return label;
    }
    return nullptr;
}

juce::Label* VNXPanel::makeLabel(const juce::String& name, const juce::String& text)
{
    return labels.add(new juce::Label(name, text));
}

// Styles and places a label that already exists. With addAndShow false it is not made a visible
// child here, as buildGui does with statisticsLabel.
void VNXPanel::createLabel(juce::Label* label, bool addAndShow, bool smallFont, int x, int y, int w, int h)
{
    label->setFont(juce::Font(smallFont ? kSmallFont : kLargeFont));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false, false, false);
    label->setColour(juce::Label::textColourId, juce::Colours::white);
    label->setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    label->setBounds(x, y, w, h);
    label->addMouseListener(this, false);  // dragging a label drags the window
    if (addAndShow)
        addAndMakeVisible(label);
}

// Lays the panel out from top to bottom, deriving the y of each section from the height of the
// pictures or lights above it. When closing is requested by the time the base class is done,
// nothing more is built; this is why other methods check presetSelector and activityLight for
// null.
void VNXPanel::buildGui()
{
    ZContentPanel::buildGui();
    if (closeRequested())
        return;
    const int panelWidth = getPanelWidth();

    createLabel(makeLabel("labelActivePreset", "Active Preset"), true, false, 16, 8, 150, 14);

    presetSelector.reset(ComboBoxPreset::create());
    presetSelector->setBrowseEnabled(true);
    presetSelector->rebuildItems();
    // The 112 taken off the width are the left margin of 16, then 3 + 53 for the reload button, 3
    // + 21 for the help button and a right margin of 16.
    presetSelector->setBounds(16, 25, panelWidth - 112, 24);
    presetSelector->setShowProjectDocs(false);
    presetSelector->setRememberRecentFiles(true);
    dimComboBox(presetSelector.get(), 0.5f);
    addAndMakeVisible(presetSelector.get());

    createReloadButton();
    reloadButton->setBounds(presetSelector->getRight() + 3, 25, 53, 24);
    createHelpButton();
    helpButton->setBounds(reloadButton->getRight() + 3, 25, 21, 24);
    for (juce::TextButton* button : {reloadButton.get(), helpButton.get()}) {
        button->setColour(juce::TextButton::buttonColourId, buttonColour());
        button->setColour(juce::TextButton::buttonOnColourId, buttonOnColour());
    }

    separators[0].clear();
    separators[0].addLineSegment(juce::Line<float>(16.0f, 57.0f, panelWidth - 16.0f, 57.0f), 0.0f);
    createLabel(makeLabel("labelDeviceConfig", "Device Configuration"), true, false, 16, 63, 150, 14);

    // Unit slots: the deck's first slots, then the mixer, then the other decks.
    unitSlots.create(this);
    // The 10 * 3 + 22 = 52 taken off are two gaps of 10 and two margins of 16. A width of 502
    // gives columns of 150 at x 16, 176 and 336, the last one ending at 486.
    const int column = (panelWidth - 10 * kSlotsInAll - 22) / kSlotsInAll;
    const int deckSlots = unitSlots.getSlotCount(kModelDeck);
    std::vector<std::pair<int, int>> order;  // (model, slot) per column
    // Halving the count puts the mixer between the decks: 2 deck slots and 1 mixer slot give the
    // columns deck 0, mixer 0, deck 1.
    for (int slot = 0; slot < deckSlots / 2; ++slot)
        order.emplace_back(kModelDeck, slot);
    for (int slot = 0; slot < unitSlots.getSlotCount(kModelMixer); ++slot)
        order.emplace_back(kModelMixer, slot);
    for (int slot = deckSlots / 2; slot < deckSlots; ++slot)
        order.emplace_back(kModelDeck, slot);
    // The first deck picture sets the selectors' y and everything below them. This needs at least
    // one deck slot, as getImage returns null without one.
    const int imageHeight = unitSlots.getImage(kModelDeck, 0)->getHeight();
    for (size_t i = 0; i < order.size(); ++i) {
        const int x = 16 + static_cast<int>(i) * (column + 10);
        DeviceImage* image = unitSlots.getImage(order[i].first, order[i].second);
        image->setTopLeftPosition(x + column / 2 - image->getWidth() / 2, 69);
        addAndMakeVisible(image);
        image->addMouseListener(this, false);
        juce::ComboBox* selector = unitSlots.getSelector(order[i].first, order[i].second);
        selector->setBounds(x, 69 + imageHeight, column, 24);
        addAndMakeVisible(selector);
    }

    // The selectors end at 69 + imageHeight + 24, so adding 101 leaves 8 pixels above the
    // separator.
    const int s = imageHeight + 101;
    separators[1].clear();
    separators[1].addLineSegment(juce::Line<float>(16.0f, float(s), panelWidth - 16.0f, float(s)), 0.0f);
    createLabel(makeLabel("labelActivity", "Activity Monitor"), true, false, 16, s + 3, 150, 23);
    createStatisticsLabel();
    createLabel(statisticsLabel.get(), false, true, 56, s + 3, panelWidth - 72, 23);
    statisticsLabel->setJustificationType(juce::Justification::topRight);

    const ActivityBits masks[3] = {kInputLightMask, kTranslatingLightMask, kOutputLightMask};
    ImageActive* lightList[3];
    for (int i = 0; i < 3; ++i) {
        lights[i] = std::make_unique<ImageActive>(masks[i]);
        lightList[i] = lights[i].get();
    }
    // The timer receives the lights in the order input, translating, output and does not own them;
    // lights keeps them alive.
    activityLight = std::make_unique<EventMonitorTimer>(lightList, kLightFrameBase, kLightFrameCount);
    for (int i = 0; i < 3; ++i) {
        lights[i]->setTopLeftPosition(147 + 60 * i, s + 6);
        addAndMakeVisible(lights[i].get());
        lights[i]->addMouseListener(this, false);
    }
    // The middle light takes its frames from a different base than the one given to the timer.
    lights[1]->loadFrames(kTranslatingFrameBase, kLightFrameCount);

    const int s3 = s + 6 + lights[0]->getHeight() + 8;
    separators[2].clear();
    separators[2].addLineSegment(juce::Line<float>(16.0f, float(s3), panelWidth - 16.0f, float(s3)), 0.0f);
    const int y = s3 + 3;
    corvaneLogo = loadImage("Corvane.png");
    zelvarLogo = loadImage("Zelvar.png");
    juce::Label* poweredBy = makeLabel("Powered by", "Powered by");
    createLabel(poweredBy, true, true, 330, y + 42, 150, 14);
    poweredBy->setJustificationType(juce::Justification::centred);
    juce::Label* product = makeLabel("Zelvar's Cantoflux", "Zelvar's Cantoflux");
    createLabel(product, true, true, 330, y + 54, 150, 14);
    product->setJustificationType(juce::Justification::centred);
    const struct {
        const char* address;
        juce::Rectangle<int> area;
    } linkAreas[] = {{kProductPage, {345, y, 150, 200}}, {kMakerSite, {5, y, 150, 50}}};
    for (const auto& area : linkAreas) {
        // A blank text in a fully transparent colour leaves a clickable area that hides nothing of
        // the logos painted beneath it.
        auto* link = links.add(new juce::HyperlinkButton(" ", juce::URL(area.address)));
        link->setColour(juce::HyperlinkButton::textColourId, juce::Colours::white.withAlpha(0.0f));
        link->setBounds(area.area);
        addAndMakeVisible(link);
    }
    createLabel(makeLabel("version", juce::String("v") + kVersion), true, true, 16, y + 52, 150, 14);

    // paint places the logos from the bottom edge: at this height, getHeight() - 76 is y again,
    // the top of the link areas, and getHeight() - 70 is y + 6.
    setPanelHeight(y + 76);
    presetSelector->addProjectsFromFolder(defaultProjectFolder());
}

// Until buildGui has run, the separator paths are empty and the logos invalid, so only the base
// class's painting and the frame appear.
void VNXPanel::paint(juce::Graphics& g)
{
    ZContentBase::paint(g);
    g.setColour(kLineColour);
    for (const juce::Path& line : separators)
        g.strokePath(line, juce::PathStrokeType(2.0f));
    g.setOpacity(1.0f);  // images take the current colour's opacity
    if (zelvarLogo.isValid())
        g.drawImageAt(zelvarLogo, 385, getHeight() - 76);
    if (corvaneLogo.isValid())
        g.drawImageAt(corvaneLogo, 12, getHeight() - 70);
    g.setColour(kLineColour);
    g.drawRect(getLocalBounds(), 1);
}

// Ignores its argument and activates on each call unless the program is closing. The unit binding
// starts before the master is activated, because its result is what activate and
// loadCurrentProject receive.
void VNXPanel::setActive(bool)
{
    if (closeRequested())
        return;
    updateApplicationAliases();
    discovery.addListener(this);
    MidiManager* manager = MidiManager::getInstance();
    // The flag keeps a repeated call from registering twice. Registering comes before the rescan
    // below, so that the panel hears of the devices it finds.
    if (!listeningForDevices) {
        manager->addDeviceListListener(this);
        listeningForDevices = true;
    }
    if (manager->isDisabled()) {
        manager->setDisabled(false);
        manager->rescanDevices(/*force*/ false, /*notify*/ true);
    }
    const bool enable = startUnitBinding();
    projectStarted = enable;
    TCXMaster* master = liveMaster();
    // Without a live master the light starts with no engine.
    if (activityLight != nullptr)
        activityLight->start(master != nullptr ? master->getEngine() : nullptr);
    active = true;
    if (master != nullptr)
        master->activate(enable);
    loadCurrentProject(enable);
    // The value from startUnitBinding may be out of date after loading. If projectStarted is still
    // false although at least one deck or mixer is known by now, the project is started again.
    if (!projectStarted && master != nullptr && getKnownUnitCount(kModelDeck) + getKnownUnitCount(kModelMixer) > 0)
        restartCurrentProject();
    if (presetSelector != nullptr)
        presetSelector->syncSelection();
}

void VNXPanel::shutdown()
{
    // Leaving discovery's listeners first keeps its notifications away while the panel is being
    // taken down.
    discovery.removeListener(this);
    // A worker thread waiting for the user's answer gets "No" now, so it can
    // be stopped before the master goes.
    Platform::abortQuestions();
    // The discovery thread uses the master, the MIDI manager's ports and this
    // panel: it ends here, before the master shuts down.
    stopDiscovery();
    // The light leaves the engine before the master's shutdown deletes it.
    if (activityLight != nullptr)
        activityLight->stop();
    ZContentPanel::shutdown();
    if (listeningForDevices && MidiManager::hasInstance())
        MidiManager::getInstance()->removeDeviceListListener(this);
    // Cleared so that the destructor does not remove the listener a second time.
    listeningForDevices = false;
}

// Called by shutdown and again by the destructor, so each step has to bear repeating. The binding
// passes end first, since they trigger updates on this panel; discovery is then disabled and
// signalled before stop is called.
void VNXPanel::stopDiscovery()
{
    bindingPasses.stop();
    discovery.setEnabled(false);
    discovery.signalStop();
    discovery.stop();
}

void VNXPanel::updateButtonStates()
{
    ZContentPanel::updateButtonStates();
    for (int model = 0; model < kModelCount; ++model)
        unitSlots.updateEnabled(model, getKnownUnitCount(model));
}

// Discovery looks again either way: a rescan that finds the same ports as before would otherwise
// lead to no pass.
void VNXPanel::rescanMidiDevices()
{
    // A rescan that changed the lists tells the discovery itself.
    if (!MidiManager::getInstance()->rescanDevices(/*force*/ true, /*notify*/ true))
        discovery.requestPass();
}

// Gives the first recent file, but only with autoload set, as handleArguments does for its option.
// The list is checked because front() on an empty one is undefined; an empty result means there is
// no fallback.
TString VNXPanel::getFallbackProject()
{
    if (autoload != 0 && presetSelector != nullptr && !presetSelector->getRecentFiles().empty())
        return presetSelector->getRecentFiles().front();
    return TString();
}

void VNXPanel::handleArguments(TStringList& arguments)
{
    // The index advances only past arguments that stay, because removeAt moves the next one into
    // place i. From "-dummy", "-autoload", "a.zcxp" both options are removed at index 0 and the
    // file remains for later handling.
    for (int i = 0; i < arguments.count();) {
        const TString& argument = arguments.at(i);
        if (isOptionWord(argument, "dummy")) {
            arguments.removeAt(i);
        } else if (isOptionWord(argument, "autoload")) {
            autoload = 1;
            arguments.removeAt(i);
        } else {
            ++i;
        }
    }
}

// Puts the files below each dropped folder in that folder's place, keeping the order of the drop,
// and passes the flat list to the base class. Nothing is filtered by extension here.
void VNXPanel::handleDroppedFiles(const std::vector<TString>& files)
{
    std::vector<TString> expanded;
    for (const TString& path : files) {
        if (directoryExists(path)) {
            for (const TString& inside : filesBelow(path))
                expanded.push_back(inside);
        } else {
            expanded.push_back(path);
        }
    }
    ZContentPanel::handleDroppedFiles(expanded);
}

void VNXPanel::comboBoxChanged(juce::ComboBox* selector)
{
    int model = 0;
    int slot = 0;
    // Id 0 means the selection was cleared, not that a unit was chosen. model and slot count only
    // once findSelector returns true, which also turns away boxes that are no unit selectors.
    if (selector->getSelectedId() == 0 || !unitSlots.findSelector(selector, model, slot))
        return;
    unitChosen(model, slot, selector->getText());
}

// Points each of the two application aliases at the first device listed for its direction. A
// direction without devices is skipped and tried again on the next call.
void VNXPanel::updateApplicationAliases()
{
    TMidiAliasManager* aliases = TMidiAliasManager::getInstance();
    ZMIDIFactory* factory = ZMIDIFactory::getInstance();
    const struct {
        // A reference to the panel's own flag, so setting it below lasts beyond this call and an
        // alias once assigned is not moved to another device here.
        bool& set;
        bool input;
        const char* alias;
        int32_t kind;
    } sides[] = {{applicationOutputAliasSet, false, "To Application", TMidiAlias::MidiOut},
                 {applicationInputAliasSet, true, "From Application", TMidiAlias::MidiIn}};
    for (const auto& side : sides) {
        if (side.set)
            continue;
        TStringList names;
        factory->getDeviceNames(side.input, names);
        if (names.count() == 0)
            continue;
        aliases->setAliasDevice(side.alias, side.kind, names.at(0));
        side.set = true;
    }
}

} // namespace Tr
